#!/usr/bin/env bash
# The whole PDF batch (bin/czetlina-batch --pdf) through the runner: embedded SQLite for each N,
# HTTP to vzetlina-server on PostgreSQL, and --jobs on the largest N; a table and a JSON summary.
#
#   bench/batch/run.sh [--no-build] [--sizes "100 1000 10000"] [--http-n 1000] [--jobs "1 2 4 8"]
#                      [--jobs-n 10000] [--skip-http] [--max-seconds 1800] [--out DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-benchbatch
out=$build/bench-batch
sizes="100 1000 10000"
http_n=1000
jobs="1 2 4 8"
jobs_n=10000
skip_http=0
do_build=1
max_seconds=1800
while [ $# -gt 0 ]; do
    case "$1" in
    --no-build) do_build=0 ;;
    --sizes) sizes=$2; shift ;;
    --http-n) http_n=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --jobs-n) jobs_n=$2; shift ;;
    --skip-http) skip_http=1 ;;
    --max-seconds) max_seconds=$2; shift ;;
    --out) out=$2; shift ;;
    -h | --help) sed -n 2,6p "$0"; exit 0 ;;
    *) echo "bench/batch: opción desconocida $1" >&2; exit 2 ;;
    esac
    shift
done

if [ "$do_build" = 1 ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
    cmake --build "$build" --target czetlina-batch czetlina-demo-db vzetlina-server -j4 >/dev/null
fi
bin=$build/bin
cache=$build/bench-cache
mkdir -p "$out" "$cache"
results=$out/cases.jsonl
: >"$results"
export CZETLINA_PASSWORD=demo
export QT_QPA_PLATFORM=offscreen
# The batch runs company 1, which the demo data gives about half of the contracts: a database of
# 2N contracts gives a selection of about N; the figures use the files really written.
company=1

# The demo database of a size, written once per size (seed 1).
demo_db() {
    local n=$1 f=$cache/batch-$1.sqlite
    if [ ! -s "$f" ]; then
        timeout "$max_seconds" "$bin/czetlina-demo-db" --employees $((2 * n)) --seed 1 "$f.partial" >&2
        mv "$f.partial" "$f"
    fi
    echo "$f"
}

# run_case NAME N JOBS PROTOCOL SERVER: one bounded run, its timing files and /usr/bin/time output.
run_case() {
    local name=$1 n=$2 njobs=$3 protocol=$4 server=$5
    local dir=$out/pdf-$name timing=$out/timing-$name.json
    rm -rf "$dir" "$timing" "$timing".worker-*
    echo "bench/batch: $name (N=$n, --jobs $njobs, $protocol), load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    local load_before
    load_before=$(cut -d' ' -f1 /proc/loadavg)
    local rc=0
    CZETLINA_BATCH_TIMING=$timing /usr/bin/time -v -o "$out/time-$name.txt" \
        timeout --signal=INT --kill-after=30 "$max_seconds" \
        "$bin/czetlina-batch" --protocol "$protocol" --server "$server" --user demo --company $company \
        --concept 90 --prototype 1 --pdf "$dir" --jobs "$njobs" >"$out/log-$name.txt" 2>&1 || rc=$?
    if [ "$rc" != 0 ]; then
        echo "bench/batch: $name ended with status $rc (see $out/log-$name.txt)" >&2
        tail -5 "$out/log-$name.txt" >&2
        return 1
    fi
    python3 - "$name" "$n" "$njobs" "$protocol" "$dir" "$timing" "$out/time-$name.txt" "$load_before" \
        "$(cut -d' ' -f1 /proc/loadavg)" >>"$results" <<'PY'
import glob, json, os, re, sys
name, n, njobs, protocol, folder, timing, timefile, load0, load1 = sys.argv[1:]
main = json.load(open(timing))
workers = [json.load(open(f)) for f in sorted(glob.glob(timing + ".worker-*"))]
procs = [main] + workers
stages = {k: sum(p["stages_ms"][k] for p in procs) for k in main["stages_ms"]}
files = sum(p["files"] for p in procs)
pdfs = len(glob.glob(os.path.join(folder, "*.pdf")))
pdf_bytes = sum(os.path.getsize(f) for f in glob.glob(os.path.join(folder, "*.pdf")))
maxrss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(timefile).read()).group(1))
wall = main["wall_ms"]
# The process time the run had: the main process, plus every worker's own wall time.
busy = wall + sum(w["wall_ms"] for w in workers)
print(json.dumps({
    "case": name, "n_db": 2 * int(n), "contracts": files, "pdf_files": pdfs, "jobs": int(njobs),
    "protocol": protocol, "wall_s": wall / 1000, "contracts_per_s": files / (wall / 1000),
    "ms_per_contract": wall / files, "stages_ms": stages,
    "stages_ms_per_contract": {k: v / files for k, v in stages.items()},
    "progress_share": stages["progress"] / busy,
    "peak_kib_sum": sum(p["peak_kib"] for p in procs), "peak_kib_main": main["peak_kib"],
    "peak_kib_workers": [w["peak_kib"] for w in workers], "time_maxrss_kib": maxrss,
    "pdf_kib_mean": pdf_bytes / 1024 / max(pdfs, 1), "load_before": float(load0), "load_after": float(load1),
}))
PY
}

for n in $sizes; do
    run_case "local-$n" "$n" 1 local "$(demo_db "$n")"
done

if [ "$skip_http" = 0 ]; then
    pgdir=$out/pg
    "$root/scripts/pg-cluster.sh" stop "$pgdir" >/dev/null 2>&1 || true
    uri=$("$root/scripts/pg-cluster.sh" start "$pgdir")
    server_pid=
    cleanup() {
        [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
        "$root/scripts/pg-cluster.sh" stop "$pgdir" >/dev/null 2>&1 || true
    }
    trap cleanup EXIT
    timeout "$max_seconds" "$bin/czetlina-demo-db" --employees $((2 * http_n)) --seed 1 "$uri" >&2
    port=18211
    while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
    # The daemon logs in as the installation's server role (the cluster trusts loopback).
    "$bin/vzetlina-server" --db "${uri/postgres@/czetlina_servidor@}" --listen "127.0.0.1:$port" 2>"$out/server.log" &
    server_pid=$!
    for _ in $(seq 100); do (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
    run_case "http-$http_n" "$http_n" 1 http "127.0.0.1:$port"
    cleanup
    server_pid=
    trap - EXIT
fi

for j in $jobs; do
    # --jobs 1 is the embedded run of the same size when that was measured above.
    if [ "$j" = 1 ] && grep -q "\"case\": \"local-$jobs_n\"" "$results"; then
        python3 -c "import json,sys
for l in open(sys.argv[1]):
    r=json.loads(l)
    if r['case']=='local-'+sys.argv[2]: r['case']='jobs1-'+sys.argv[2]; print(json.dumps(r))" \
            "$results" "$jobs_n" >>"$results"
        continue
    fi
    run_case "jobs$j-$jobs_n" "$jobs_n" "$j" local "$(demo_db "$jobs_n")"
done

python3 - "$results" "$out/bench-batch.json" <<'PY'
import json, sys
cases = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
json.dump({"cases": cases}, open(sys.argv[2], "w"), indent=2)
st = ["server", "detail", "filter", "prepare", "export", "progress", "manifest"]
print("| case | contracts | jobs | s | contracts/s | ms/contract | " + " | ".join(st) +
      " | setup s | progress % | peak MiB (sum) | load |")
print("|" + "---|" * (11 + len(st)))
for c in cases:
    per = c["stages_ms_per_contract"]
    print(f"| {c['case']} | {c['contracts']} | {c['jobs']} | {c['wall_s']:.1f} | {c['contracts_per_s']:.1f} | "
          f"{c['ms_per_contract']:.2f} | " + " | ".join(f"{per[k]:.2f}" for k in st) +
          f" | {c['stages_ms']['setup'] / 1000:.2f} | {100 * c['progress_share']:.1f} | "
          f"{c['peak_kib_sum'] / 1024:.1f} | {c['load_before']:.1f} |")
byc = {c["case"]: c for c in cases}
loc = sorted((c for c in cases if c["case"].startswith("local-")), key=lambda c: c["contracts"])
if len(loc) >= 2:
    print(f"peak at N={loc[-1]['contracts']} / N={loc[0]['contracts']}: "
          f"{loc[-1]['peak_kib_sum'] / loc[0]['peak_kib_sum']:.3f} (target <= 1.25)")
j1 = next((c for k, c in byc.items() if k.startswith("jobs1-")), None)
j4 = next((c for k, c in byc.items() if k.startswith("jobs4-")), None)
if j1 and j4:
    print(f"--jobs 4 / --jobs 1: {j4['contracts_per_s'] / j1['contracts_per_s']:.2f} x (target >= 3.5)")
print("(stage columns: ms per contract, summed over all processes; JSON: " + sys.argv[2] + ")")
PY
