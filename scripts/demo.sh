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
    exec build/bin/czetlina-batch --server "$demo_db" --user demo --company 1 --pdf build/demo/pdf
fi
echo "El proceso por lotes aún no existe en esta versión: se construyó todo lo demás y se generó la base de demostración si el generador existe."
