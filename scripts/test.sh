#!/usr/bin/env bash
# The test command: installs what is missing, builds, checks formatting, runs clang-tidy on the dev
# build, starts a throw-away PostgreSQL cluster and runs every test with CTest, then the same tests
# built with AddressSanitizer and UndefinedBehaviorSanitizer, after a bounded run of the fuzz targets.
# A clang-tidy finding fails the command, but the tests still run, so that one run reports both. Its
# last line is CTest's summary of the sanitizer run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
bash scripts/check-format.sh
bash scripts/build.sh dev
# After the dev build: its compile database and generated sources are what clang-tidy reads.
tidy_status=0
bash scripts/tidy.sh build || tidy_status=$?
bash scripts/build.sh asan
bash scripts/fuzz-smoke.sh "${CZ_FUZZ_SECONDS:-10}"

pgdir=$(mktemp -d /tmp/czetlina-pg.XXXXXX)
# A real X server for the desktop tests (they skip without CZ_TEST_X_DISPLAY).
xdisplay=$((100 + $$ % 800))
while [ -e "/tmp/.X$xdisplay-lock" ]; do xdisplay=$((xdisplay + 1)); done
Xvfb ":$xdisplay" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export CZ_TEST_X_DISPLAY=":$xdisplay"
trap 'kill "$xvfb_pid" 2>/dev/null; bash "$root/scripts/pg-cluster.sh" stop "$pgdir"' EXIT
CZ_TEST_PG_URI=$(bash scripts/pg-cluster.sh start "$pgdir")
export CZ_TEST_PG_URI
export CZ_TEST_PG_DIR=$pgdir

jobs=$(nproc)
echo "== Pruebas (build/) =="
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)

echo "== Pruebas con AddressSanitizer y UndefinedBehaviorSanitizer (build-asan/) =="
# intercept_tls_get_addr=0: the leak checker of this compiler's sanitizer runtime takes a heap block
# of dynamic TLS that happens to start at a certain page offset for an old glibc layout and reads a
# wild range from it; its tracer then dies with "Tracer caught signal 11" at exit, depending only on
# where the heap put that block. Without the interception, dynamic TLS of loaded libraries is not
# scanned; the heap, the stacks and the static TLS still are.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
if ((tidy_status != 0)); then
    echo "clang-tidy falló (ver más arriba): la orden de pruebas termina con error" >&2
fi
cd build-asan
ctest_status=0
ctest --output-on-failure -j"$jobs" --timeout 900 || ctest_status=$?
((ctest_status == 0)) || exit "$ctest_status"
exit "$tidy_status"
