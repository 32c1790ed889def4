#!/usr/bin/env bash
# Builds everything and runs every test. --sanitize builds and runs the same
# suite with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh" "$@")
if [[ " $* " == *" --sanitize "* ]]; then
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cd "$dir"
ctest --output-on-failure -j "$(nproc)" --timeout 600
