#!/usr/bin/env bash
# Configures and builds into build/ (or build-sanitize/ with --sanitize).
# Build output goes to standard error; the build folder is printed last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2
dir="$root/build"
opts=()
for a in "$@"; do
  case "$a" in
    --sanitize) dir="$root/build-sanitize"; opts+=(-DXQ_SANITIZE=ON) ;;
    --bench) opts+=(-DXQ_BENCH=ON) ;;
    *) opts+=("$a") ;;
  esac
done
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${opts[@]}" >&2
jobs=$(nproc)
cmake --build "$dir" -j "$jobs" >&2
echo "$dir"
