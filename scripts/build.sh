#!/usr/bin/env bash
# Configures (once) and builds a preset: scripts/build.sh [dev|asan|release]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
dir=build
[ "$preset" = dev ] || dir=build-$preset
if [ ! -f "$dir/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null
fi
cmake --build "$dir" -j"$(nproc)"
