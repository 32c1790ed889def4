#!/usr/bin/env bash
# Builds everything and runs every test. --sanitize builds and runs the same
# suite with AddressSanitizer and UndefinedBehaviorSanitizer; --tsan builds
# with ThreadSanitizer and runs the tests that run several threads at once
# (the label "threads"; the JNI tests, label "jni", run none under it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh" "$@")
if [[ " $* " == *" --sanitize "* ]]; then
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cd "$dir"
if [[ " $* " == *" --tsan "* ]]; then
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  ctest --output-on-failure -j "$(nproc)" --timeout 600 -L threads -LE jni
  exit
fi
ctest --output-on-failure -j "$(nproc)" --timeout 600
