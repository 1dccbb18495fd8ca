#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR). CI sets WERROR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
werror=OFF; [ "${CI:-}" = "true" ] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DWERROR=$werror >/dev/null
cmake --build "$build" -j "$(nproc)"
