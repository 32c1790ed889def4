#!/usr/bin/env bash
# Configures and builds into build/ (or build-sanitize/ with --sanitize,
# build-tsan/ with --tsan for ThreadSanitizer).
# Build output goes to standard error; the build folder is printed last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2
dir="$root/build"
# The version records' build date is the last commit's, so that building again
# with nothing changed compiles and links nothing.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)
  [ -n "$SOURCE_DATE_EPOCH" ] && export SOURCE_DATE_EPOCH || unset SOURCE_DATE_EPOCH
fi
opts=()
for a in "$@"; do
  case "$a" in
    --sanitize) dir="$root/build-sanitize"; opts+=(-DXQ_SANITIZE=ON) ;;
    --tsan)
      dir="$root/build-tsan"
      tsan="-fsanitize=thread -fno-omit-frame-pointer"
      opts+=("-DCMAKE_C_FLAGS=$tsan" "-DCMAKE_CXX_FLAGS=$tsan" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread"
             "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread" "-DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread") ;;
    --bench) opts+=(-DXQ_BENCH=ON) ;;
    *) opts+=("$a") ;;
  esac
done
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${opts[@]}" >&2
jobs=${XQ_JOBS:-$(nproc)}
cmake --build "$dir" -j "$jobs" >&2
echo "$dir"
