#!/usr/bin/env bash
# Runs clang-tidy 14 (.clang-tidy) on every project .cpp of a build's compile database, in parallel:
# scripts/tidy.sh [build folder, default build]. Fails on any finding; prints a summary and the time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
start=$(date +%s)

tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
[ -n "$tidy" ] || { echo "falta clang-tidy (paquete clang-tidy-14)" >&2; exit 2; }
"$tidy" --version | grep -q 'version 14\.' || { echo "$tidy no es clang-tidy 14" >&2; exit 2; }

db=$build/compile_commands.json
if [ ! -f "$db" ] && [ "$build" = build ]; then
    cmake --preset dev >/dev/null
fi
[ -f "$db" ] || { echo "falta $db (cmake --preset dev lo genera)" >&2; exit 2; }

# The project's own sources: not build folders (moc, resources), not the fuzz targets.
mapfile -t files < <(sed -n 's/^ *"file": *"\(.*\)",\{0,1\}$/\1/p' "$db" | sort -u | while read -r f; do
    rel=${f#"$root"/}
    [ "$rel" != "$f" ] || continue
    case $rel in build/* | build-*/* | tests/fuzz/*) continue ;; esac
    [ -f "$f" ] && echo "$f"
done)
((${#files[@]})) || { echo "no hay archivos .cpp del proyecto en $db" >&2; exit 2; }

# The configuration's header filter, anchored at this checkout: generated headers in build folders
# stay out. The folder list is the one in .clang-tidy.
folders=$(sed -n "s|^HeaderFilterRegex: '/(\([^)]*\))/.*|\1|p" .clang-tidy)
[ -n "$folders" ] || { echo "no se encontró HeaderFilterRegex en .clang-tidy" >&2; exit 2; }
root_re=$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')
header_filter="^$root_re/($folders)/"

logs=$build/tidy-logs
rm -rf "$logs"
mkdir -p "$logs"
export tidy build logs header_filter
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -I{} sh -c '
    f=$1
    log=$logs/$(printf %s "$f" | tr / _).log
    if "$tidy" -p "$build" --quiet --header-filter="$header_filter" "$f" >"$log" 2>&1; then
        rm -f "$log"
    else
        echo "$f" >"$log.failed"
    fi
' _ {} || true

# A header included by several files is reported once per file: count each finding once.
findings=$logs/findings.txt
cat "$logs"/*.log 2>/dev/null | grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): .*\]$' | sort -u >"$findings" || true
failed=$(find "$logs" -name '*.failed' | wc -l)
count=$(wc -l <"$findings")
elapsed=$(($(date +%s) - start))

if ((count > 0)); then
    sed "s|^$root/||" "$findings"
    echo
    echo "Hallazgos por regla:"
    grep -oE '\[[^]]+\]$' "$findings" | sort | uniq -c | sort -rn
fi
echo "clang-tidy: ${#files[@]} archivos, $count hallazgos, $failed archivos con fallos, ${elapsed} s"
if ((count > 0 || failed > 0)); then
    ((count > 0)) || cat "$logs"/*.log >&2
    echo "registros: $root/$logs" >&2
    exit 1
fi
