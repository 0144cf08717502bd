#!/usr/bin/env bash
# The preview of the whole selection: time to the first page shown and peak memory (VmHWM) of the
# preview window fed page by page and prepared whole, and of czetlina-batch --preview FILE.
#
#   bench/preview/run.sh [--build DIR] [--employees 50000] [--runs 3] [--no-whole] [--out DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-benchpreview
employees=50000
runs=3
whole=1
out=
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift ;;
    --employees) employees=$2; shift ;;
    --runs) runs=$2; shift ;;
    --no-whole) whole=0 ;;
    --out) out=$2; shift ;;
    -h | --help) sed -n 2,5p "$0"; exit 0 ;;
    *) echo "bench/preview: opción desconocida $1" >&2; exit 2 ;;
    esac
    shift
done
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset release -B "$build" >/dev/null
fi
cmake --build "$build" --target bench-preview czetlina-batch czetlina-demo-db -j4 >/dev/null
bin=$build/bin
out=${out:-$build/bench-preview}
cache=$build/bench-cache
mkdir -p "$out" "$cache"
export QT_QPA_PLATFORM=offscreen
export CZETLINA_PASSWORD=demo

db=$cache/preview-$employees.sqlite
if [ ! -s "$db" ]; then
    "$bin/czetlina-demo-db" --employees "$employees" --seed 1 "$db.partial" >&2
    mv "$db.partial" "$db"
fi

results=$out/preview.jsonl
: >"$results"
for i in $(seq "$runs"); do
    modes="feed"
    [ "$whole" = 1 ] && modes="feed whole"
    for mode in $modes; do
        echo "bench/preview: $mode, run $i, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
        args=(--db "$db")
        [ "$mode" = whole ] && args+=(--whole)
        load=$(cut -d' ' -f1 /proc/loadavg)
        line=$("$bin/bench-preview" "${args[@]}" 2>>"$out/log-bench-preview.txt")
        echo "${line%\}},\"load\":$load}" >>"$results"
    done
    # The batch's one PDF of the selection; the first page is its first PDF page on the disk.
    echo "bench/preview: batch --preview, run $i, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    load=$(cut -d' ' -f1 /proc/loadavg)
    rm -f "$out/preliminar.pdf"
    start=$(date +%s.%N)
    /usr/bin/time -v -o "$out/time-batch.txt" "$bin/czetlina-batch" --protocol local --server "$db" \
        --user demo --company 1 --concept 90 --prototype 1 --preview "$out/preliminar.pdf" \
        >"$out/log-batch.txt" 2>&1
    end=$(date +%s.%N)
    hwm=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out/time-batch.txt")
    pages=$(pdfinfo "$out/preliminar.pdf" | sed -n 's/^Pages: *//p')
    python3 -c "import json,sys; print(json.dumps({'mode':'batch','pages':int(sys.argv[1]),'total_ms':(float(sys.argv[3])-float(sys.argv[2]))*1000,'vmhwm_kib':int(sys.argv[4]),'load':float(sys.argv[5])}))" \
        "$pages" "$start" "$end" "$hwm" "$load" >>"$results"
done

python3 - "$results" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
print("| mode | runs | pages | first page ms (min / median) | total s (min / median) | VmHWM MiB (min / median) | load |")
print("|---|---|---|---|---|---|---|")
for mode in ("feed", "whole", "batch"):
    r = [x for x in rows if x["mode"] == mode]
    if not r:
        continue
    def mm(key, scale=1.0):
        v = [x[key] * scale for x in r if key in x]
        return "%.0f / %.0f" % (min(v), statistics.median(v)) if scale == 1.0 else "%.2f / %.2f" % (min(v), statistics.median(v))
    first = mm("first_page_ms") if "first_page_ms" in r[0] else "–"
    print("| %s | %d | %d | %s | %s | %s | %s |" % (mode, len(r), r[0]["pages"], first, mm("total_ms", 0.001),
          mm("vmhwm_kib", 1 / 1024), "%.1f–%.1f" % (min(x["load"] for x in r), max(x["load"] for x in r))))
PY
