#!/usr/bin/env bash
# Files per second of a PDF batch over HTTP spread over 1, 2 and 4 vzetlina-server daemons of one
# PostgreSQL database (--server given once per daemon), each daemon pinned with taskset to two cores
# of its own. One line of JSON per run; a table (min / median files per second) at the end.
#
#   bench/batch/daemons.sh [--bin DIR] [--employees 4000] [--daemons "1 2 4"] [--jobs "4 8"]
#                          [--runs 3] [--pg-uri URI] [--out DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$root/build-benchbatch/bin
employees=4000
daemons="1 2 4"
jobs="4 8"
runs=3
uri=
out=
while [ $# -gt 0 ]; do
    case "$1" in
    --bin) bin=$2; shift ;;
    --employees) employees=$2; shift ;;
    --daemons) daemons=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --runs) runs=$2; shift ;;
    --pg-uri) uri=$2; shift ;;
    --out) out=$2; shift ;;
    -h | --help) sed -n 2,8p "$0"; exit 0 ;;
    *) echo "bench/batch/daemons: opción desconocida $1" >&2; exit 2 ;;
    esac
    shift
done
out=${out:-$bin/../bench-daemons}
mkdir -p "$out"
export CZETLINA_PASSWORD=demo
export QT_QPA_PLATFORM=offscreen
results=$out/daemons.jsonl
: >"$results"

pids=()
pgdir=
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
    pids=()
    if [ -n "$pgdir" ]; then "$root/scripts/pg-cluster.sh" stop "$pgdir" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
if [ -z "$uri" ]; then
    pgdir=$out/pg
    "$root/scripts/pg-cluster.sh" stop "$pgdir" >/dev/null 2>&1 || true
    uri=$("$root/scripts/pg-cluster.sh" start "$pgdir")
fi
"$bin/czetlina-demo-db" --employees "$employees" --seed 1 "$uri" >&2
# The daemons log in as the installation's server role (the test cluster trusts loopback).
server_uri=${uri/postgres@/czetlina_servidor@}
cores=$(nproc)

free_port() {
    local port=$1
    while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
    echo "$port"
}

for d in $daemons; do
    servers=()
    port=18300
    for i in $(seq 0 $((d - 1))); do
        port=$(free_port $((port + 1)))
        # Daemon i on cores 2i and 2i+1.
        c0=$(((2 * i) % cores)) c1=$(((2 * i + 1) % cores))
        taskset -c "$c0,$c1" "$bin/vzetlina-server" --db "$server_uri" --listen "127.0.0.1:$port" \
            2>"$out/server-$d-$i.log" &
        pids+=($!)
        for _ in $(seq 100); do (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
        servers+=(--server "127.0.0.1:$port")
    done
    for j in $jobs; do
        for r in $(seq "$runs"); do
            dir=$out/pdf
            rm -rf "$dir"
            load=$(cut -d' ' -f1 /proc/loadavg)
            start=$(date +%s.%N)
            "$bin/czetlina-batch" --protocol http "${servers[@]}" --user demo --company 1 --concept 90 \
                --prototype 1 --pdf "$dir" --jobs "$j" >"$out/log-$d-$j-$r.txt" 2>&1 ||
                { echo "bench/batch/daemons: $d daemons, --jobs $j: error (ver $out/log-$d-$j-$r.txt)" >&2; continue; }
            end=$(date +%s.%N)
            files=$(find "$dir" -maxdepth 1 -name '*.pdf' | wc -l)
            python3 -c "import json,sys; d,j,r,f,s,e,l=sys.argv[1:]; w=float(e)-float(s)
print(json.dumps({'daemons':int(d),'jobs':int(j),'run':int(r),'files':int(f),'wall_s':w,
                  'files_per_s':int(f)/w,'load':float(l)}))" "$d" "$j" "$r" "$files" "$start" "$end" "$load" \
                >>"$results"
            tail -1 "$results" >&2
        done
    done
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
    pids=()
done
rm -rf "$out/pdf"

python3 - "$results" <<'PY'
import json, sys, statistics
rows = [json.loads(l) for l in open(sys.argv[1])]
print("| daemons | --jobs | files | files/s min / median / max | runs | load average |")
print("|---|---|---|---|---|---|")
for d, j in sorted({(r["daemons"], r["jobs"]) for r in rows}):
    rs = [r for r in rows if r["daemons"] == d and r["jobs"] == j]
    f = [r["files_per_s"] for r in rs]
    loads = [r["load"] for r in rs]
    print(f"| {d} | {j} | {rs[0]['files']} | {min(f):.1f} / {statistics.median(f):.1f} / {max(f):.1f} | "
          f"{len(rs)} | {min(loads):.1f}–{max(loads):.1f} |")
PY
