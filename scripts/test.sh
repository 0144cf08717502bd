#!/usr/bin/env bash
# The test command: installs what is missing, builds, checks formatting, starts a throw-away
# PostgreSQL cluster and runs every test with CTest, then the same tests built with AddressSanitizer
# and UndefinedBehaviorSanitizer, after a bounded run of the fuzz targets. Its last line is CTest's
# summary of the sanitizer run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
bash scripts/check-format.sh
bash scripts/build.sh dev
bash scripts/build.sh asan
bash scripts/fuzz-smoke.sh "${CZ_FUZZ_SECONDS:-10}"

pgdir=$(mktemp -d /tmp/czetlina-pg.XXXXXX)
trap 'bash "$root/scripts/pg-cluster.sh" stop "$pgdir"' EXIT
CZ_TEST_PG_URI=$(bash scripts/pg-cluster.sh start "$pgdir")
export CZ_TEST_PG_URI

jobs=$(nproc)
echo "== Pruebas (build/) =="
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)

echo "== Pruebas con AddressSanitizer y UndefinedBehaviorSanitizer (build-asan/) =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
cd build-asan
ctest --output-on-failure -j"$jobs" --timeout 900
