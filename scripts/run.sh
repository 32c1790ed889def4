#!/usr/bin/env bash
# Builds and runs the host program: boots the stand-in kernel and loads every
# module of the build by name.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh")
exec "$dir/tools/xqhost" "$@"
