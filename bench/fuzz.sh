#!/usr/bin/env bash
# Long fuzzing run: every libFuzzer target of tests/fuzz for the given time each (seconds, default
# 600), all at once, on the corpus that earlier runs grew in build-fuzz/corpus/.
#   bench/fuzz.sh [seconds] [target names...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
exec bash scripts/fuzz-smoke.sh "$seconds" "$@"
