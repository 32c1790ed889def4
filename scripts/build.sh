#!/usr/bin/env bash
# Configures and builds into build/ (or build-sanitize/ with --sanitize).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir="$root/build"
opts=()
for a in "$@"; do
  case "$a" in
    --sanitize) dir="$root/build-sanitize"; opts+=(-DXQ_SANITIZE=ON) ;;
    --bench) opts+=(-DXQ_BENCH=ON) ;;
    *) opts+=("$a") ;;
  esac
done
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${opts[@]}" >/dev/null
jobs=$(nproc)
cmake --build "$dir" -j "$jobs"
echo "$dir"
