#!/usr/bin/env bash
# Peak memory (VmHWM) of czetlina-batch's main process and of its workers over demo databases of
# growing size: the embedded protocol on SQLite, company 1 (about half of the contracts), every
# contract written. One line of JSON per run; a table at the end.
#
#   bench/batch/memory.sh [--bin DIR] [--sizes "1000 10000 100000"] [--jobs "1 8"] [--runs 1]
#                         [--cache DIR] [--out DIR] [--max-seconds 3600]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$root/build-benchbatch/bin
sizes="1000 10000 100000"
jobs="1 8"
runs=1
cache=
out=
max_seconds=3600
while [ $# -gt 0 ]; do
    case "$1" in
    --bin) bin=$2; shift ;;
    --sizes) sizes=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --runs) runs=$2; shift ;;
    --cache) cache=$2; shift ;;
    --out) out=$2; shift ;;
    --max-seconds) max_seconds=$2; shift ;;
    -h | --help) sed -n 2,8p "$0"; exit 0 ;;
    *) echo "bench/batch/memory: opción desconocida $1" >&2; exit 2 ;;
    esac
    shift
done
cache=${cache:-$bin/../bench-cache}
out=${out:-$bin/../bench-memory}
mkdir -p "$cache" "$out"
export CZETLINA_PASSWORD=demo
export QT_QPA_PLATFORM=offscreen
results=$out/memory.jsonl
: >"$results"

for n in $sizes; do
    db=$cache/demo-$n.sqlite
    if [ ! -s "$db" ]; then
        "$bin/czetlina-demo-db" --employees "$n" --seed 1 "$db.partial" >&2
        mv "$db.partial" "$db"
    fi
    for j in $jobs; do
        for r in $(seq "$runs"); do
            dir=$out/pdf-$n-$j
            timing=$out/timing-$n-$j.json
            rm -rf "$dir" "$timing" "$timing".worker-*
            load=$(cut -d' ' -f1 /proc/loadavg)
            start=$(date +%s.%N)
            CZETLINA_BATCH_TIMING=$timing timeout --signal=INT "$max_seconds" \
                "$bin/czetlina-batch" --server "$db" --user demo --company 1 --concept 90 --prototype 1 \
                --pdf "$dir" --jobs "$j" >"$out/log-$n-$j.txt" 2>&1 ||
                { echo "bench/batch/memory: N=$n --jobs $j terminó con error (ver $out/log-$n-$j.txt)" >&2; continue; }
            end=$(date +%s.%N)
            python3 - "$n" "$j" "$r" "$dir" "$timing" "$load" "$start" "$end" >>"$results" <<'PY'
import glob, json, os, sys
n, j, r, folder, timing, load, start, end = sys.argv[1:]
main = json.load(open(timing))
workers = [json.load(open(f)) for f in sorted(glob.glob(timing + ".worker-*"))]
files = len(glob.glob(os.path.join(folder, "*.pdf")))
print(json.dumps({"n_db": int(n), "jobs": int(j), "run": int(r), "files": files,
                  "main_peak_kib": main["peak_kib"],
                  "worker_peak_kib": max([w["peak_kib"] for w in workers], default=None),
                  "wall_s": float(end) - float(start), "load": float(load)}))
PY
            tail -1 "$results" >&2
            rm -rf "$dir"
        done
    done
done

python3 - "$results" <<'PY'
import json, sys, statistics
rows = [json.loads(l) for l in open(sys.argv[1])]
print("| N (database) | files | --jobs | main VmHWM MiB (min / median) | worker VmHWM MiB (max) | runs |")
print("|---|---|---|---|---|---|")
keys = sorted({(r["n_db"], r["jobs"]) for r in rows})
for n, j in keys:
    rs = [r for r in rows if r["n_db"] == n and r["jobs"] == j]
    m = [r["main_peak_kib"] / 1024 for r in rs]
    w = [r["worker_peak_kib"] / 1024 for r in rs if r["worker_peak_kib"]]
    print(f"| {n} | {rs[0]['files']} | {j} | {min(m):.1f} / {statistics.median(m):.1f} | "
          f"{max(w):.1f} | {len(rs)} |" if w else
          f"| {n} | {rs[0]['files']} | {j} | {min(m):.1f} / {statistics.median(m):.1f} | - | {len(rs)} |")
PY
