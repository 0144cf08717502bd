#!/usr/bin/env bash
# The test command: installs what is missing, builds, checks formatting, starts a throw-away
# PostgreSQL cluster and runs every test with CTest. Its last line is CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
bash scripts/build.sh dev

bash scripts/check-format.sh

pgdir=$(mktemp -d /tmp/czetlina-pg.XXXXXX)
trap 'bash "$root/scripts/pg-cluster.sh" stop "$pgdir"' EXIT
CZ_TEST_PG_URI=$(bash scripts/pg-cluster.sh start "$pgdir")
export CZ_TEST_PG_URI

cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600
