#!/usr/bin/env bash
# The main command: installs what is missing, builds, writes the embedded demo database and runs the
# module's main job on it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh dev

demo_db=build/demo/czetlina-demo.sqlite
mkdir -p build/demo
if [ -x build/bin/czetlina-demo-db ]; then
    build/bin/czetlina-demo-db "$demo_db"
    echo "Base de datos de demostración: $demo_db"
fi
if [ -x build/bin/czetlina-batch ]; then
    # The demo user's password (the demo database is written with "demo"); concept 90 and prototype 1
    # are the demo data's base concept and statutory deductions prototype of company 1.
    status=0
    CZETLINA_PASSWORD=demo build/bin/czetlina-batch --server "$demo_db" --user demo --company 1 \
        --concept 90 --prototype 1 --pdf build/demo/pdf || status=$?
    echo "Archivos PDF (uno por contrato) y manifest.tsv en: $(pwd)/build/demo/pdf"
    exit "$status"
fi
echo "No se encontró build/bin/czetlina-batch: la compilación no lo produjo." >&2
exit 1
