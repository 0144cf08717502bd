#!/usr/bin/env bash
# The performance targets measured side by side in one run: the batch per contract on four paths against
# the bare drawing of the same page, --jobs 8 against --jobs 1, each process's peak memory at two sizes,
# one daemon against two (and four) on one PostgreSQL, and bench/preview's figures when that program
# exists. Prints one table (figure / target / met) and writes a JSON file.
#
#   bench/targets.sh [--no-build] [--build DIR] [--only "paths jobs memory daemons preview"] [--quick]
#                    [--n 1000] [--rounds 3] [--jobs-n 10000] [--jobs-rounds 1] [--mem-sizes "1000 100000"]
#                    [--mem-jobs 8] [--daemons "1 2 4"] [--cores-per-daemon 2] [--sessions 50]
#                    [--contracts 200] [--max-seconds 1800] [--out DIR] [--json FILE]
#
# --quick: small sizes for a look in a few minutes (N 100, 2 rounds, --jobs at 1 000, memory at 100 and
# 1 000, 10 sessions × 40 contracts); the targets are judged the same way but mean little at those sizes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release
only="paths jobs memory daemons preview"
do_build=1
n=1000
rounds=3
jobs_n=10000
jobs_rounds=1
mem_sizes="1000 100000"
mem_jobs=8
preview_contracts=50000
daemon_counts="1 2 4"
cores_per_daemon=2
sessions=50
contracts=200
max_seconds=1800
out=
json=
while [ $# -gt 0 ]; do
    case "$1" in
    --no-build) do_build=0 ;;
    --build) build=$(realpath -m "$2"); shift ;;
    --only) only=$2; shift ;;
    --quick) n=100 rounds=2 jobs_n=1000 mem_sizes="100 1000" sessions=10 contracts=40 preview_contracts=2000 ;;
    --n) n=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --jobs-n) jobs_n=$2; shift ;;
    --jobs-rounds) jobs_rounds=$2; shift ;;
    --mem-sizes) mem_sizes=$2; shift ;;
    --mem-jobs) mem_jobs=$2; shift ;;
    --daemons) daemon_counts=$2; shift ;;
    --cores-per-daemon) cores_per_daemon=$2; shift ;;
    --sessions) sessions=$2; shift ;;
    --contracts) contracts=$2; shift ;;
    --max-seconds) max_seconds=$2; shift ;;
    --out) out=$(realpath -m "$2"); shift ;;
    --json) json=$(realpath -m "$2"); shift ;;
    -h | --help) sed -n 2,14p "$0"; exit 0 ;;
    *) echo "bench/targets: opción desconocida $1" >&2; exit 2 ;;
    esac
    shift
done
for v in "$n" "$rounds" "$jobs_n" "$jobs_rounds" "$mem_jobs" "$cores_per_daemon" "$sessions" "$contracts" \
    "$max_seconds" $mem_sizes $daemon_counts; do
    [[ "$v" =~ ^[0-9]+$ ]] && [ "$v" -gt 0 ] || { echo "bench/targets: '$v' no es un número positivo" >&2; exit 2; }
done
wants() { [[ " $only " == *" $1 "* ]]; }

out=${out:-$build/bench-targets}
json=${json:-$out/targets.json}
if [ "$do_build" = 1 ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
    cmake --build "$build" --target czetlina-batch czetlina-demo-db vzetlina-server bench-bare bench-report \
        bench-load bench-preview -j4 >/dev/null
fi
bin=$build/bin
cache=$build/bench-cache
mkdir -p "$out" "$cache"
cases=$out/cases.jsonl
: >"$cases"
export CZETLINA_PASSWORD=demo
export QT_QPA_PLATFORM=offscreen
log() { echo "bench/targets: $*, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2; }

# The demo database of E employees (seed 1), written once per size; the batch runs company 1, about
# half of them.
demo_db() {
    local e=$1 f=$cache/batch-$1.sqlite
    if [ ! -s "$f" ]; then
        log "escribiendo la base de demostración de $e empleados"
        timeout "$max_seconds" "$bin/czetlina-demo-db" --employees "$e" --seed 1 "$f.partial" >&2
        mv "$f.partial" "$f"
    fi
    echo "$f"
}

pgdir=$out/pg
uri=
server_pids=()
cleanup() {
    for p in "${server_pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
    [ -n "$uri" ] && "$root/scripts/pg-cluster.sh" stop "$pgdir" >/dev/null 2>&1
    return 0
}
trap cleanup EXIT
cluster() {
    if [ -z "$uri" ]; then
        "$root/scripts/pg-cluster.sh" stop "$pgdir" >/dev/null 2>&1 || true
        uri=$("$root/scripts/pg-cluster.sh" start "$pgdir")
    fi
}
# The URI of a database of the cluster, logged in as the installation's server role.
server_uri() { local u=${uri%/*}/$1; echo "${u/postgres@/czetlina_servidor@}"; }

# start_daemon VAR TARGET LOGNAME: a vzetlina-server on a free loopback port; VAR gets its host:port.
# (Not in a command substitution: the daemon would hold its pipe open, and its pid would be lost.)
start_daemon() {
    local port=18311
    while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1 + RANDOM % 10)); done
    "$bin/vzetlina-server" --db "$2" --listen "127.0.0.1:$port" >/dev/null 2>"$out/$3.log" &
    server_pids+=($!)
    local up=0
    for _ in $(seq 200); do
        grep -q "escuchando en" "$out/$3.log" 2>/dev/null && { up=1; break; }
        sleep 0.1
    done
    [ "$up" = 1 ] || { echo "bench/targets: el servidor de $3 no arrancó (ver $out/$3.log)" >&2; exit 1; }
    printf -v "$1" '127.0.0.1:%s' "$port"
}

# batch GROUP NAME ROUND JOBS PROTOCOL SERVER [czetlina-batch options...]: one bounded run; a line of
# cases.jsonl with the figures of every process (the main process and each worker).
batch() {
    local group=$1 name=$2 round=$3 njobs=$4 protocol=$5 server=$6
    shift 6
    local dir=$out/pdf-$name timing=$out/timing-$name.json rc=0
    rm -rf "$dir" "$timing" "$timing".worker-*
    log "$name, vuelta $round (--jobs $njobs, $protocol)"
    local load0
    load0=$(cut -d' ' -f1 /proc/loadavg)
    CZETLINA_BATCH_TIMING=$timing timeout --signal=INT --kill-after=30 "$max_seconds" \
        "$bin/czetlina-batch" --protocol "$protocol" --server "$server" --user demo --company 1 \
        --concept 90 --prototype 1 --pdf "$dir" --jobs "$njobs" "$@" >"$out/log-$name.txt" 2>&1 || rc=$?
    if [ "$rc" != 0 ]; then
        echo "bench/targets: $name terminó con estado $rc (ver $out/log-$name.txt)" >&2
        tail -5 "$out/log-$name.txt" >&2
        return 1
    fi
    python3 - "$group" "$name" "$round" "$njobs" "$timing" "$load0" >>"$cases" <<'PY'
import glob, json, sys
group, name, rnd, njobs, timing, load0 = sys.argv[1:]
main = json.load(open(timing))
workers = [json.load(open(f)) for f in sorted(glob.glob(timing + ".worker-*"))]
files = sum(p["files"] for p in [main] + workers)
wall = main["wall_ms"]
print(json.dumps({"group": group, "case": name, "round": int(rnd), "jobs": int(njobs), "contracts": files,
                  "wall_s": wall / 1000, "ms_per_contract": wall / max(files, 1),
                  "contracts_per_s": files / (wall / 1000), "peak_kib_main": main["peak_kib"],
                  "peak_kib_workers": [w["peak_kib"] for w in workers], "load": float(load0)}))
PY
    rm -rf "$dir"
}

# --- the four paths and the bare drawing, interleaved ------------------------------------------------
if wants paths; then
    # The pages of N contracts as the engine prepared them (bench-report's own demo database of N
    # contracts, the same template and fonts), cached with four of the engine's files for the check.
    prepared=$cache/report/prepared-$n.czprep
    engine_dir=$cache/report/engine-$n
    if [ ! -s "$prepared" ] || [ ! -d "$engine_dir" ]; then
        log "preparando las páginas de $n contratos (bench-report)"
        rm -rf "$out/report" "$engine_dir"
        timeout "$max_seconds" "$bin/bench-report" --run "$n" --cache "$cache/report" --out "$out/report" \
            --prepared "$prepared.partial" >"$out/bench-report-$n.json"
        mv "$prepared.partial" "$prepared"
        mv "$out/report/n$n/engine" "$engine_dir"
    fi
    sqlite_db=$(demo_db $((2 * n)))
    served_db=$out/served-$n.sqlite
    cp "$sqlite_db" "$served_db"
    cluster
    log "escribiendo la base de demostración de $((2 * n)) empleados en PostgreSQL"
    timeout "$max_seconds" "$bin/czetlina-demo-db" --employees $((2 * n)) --seed 1 "${uri%/*}/czb_paths" >&2
    pg_local=$(server_uri czb_paths)
    start_daemon http_sqlite "$served_db" daemon-sqlite
    start_daemon http_pg "$pg_local" daemon-pg
    # A first pass warms the page cache, the cluster's statistics and the daemons; it is not counted.
    batch warmup warm-local-sqlite 0 1 local "$sqlite_db"
    batch warmup warm-http-pg 0 1 http "$http_pg"
    for r in $(seq "$rounds"); do
        log "dibujo desnudo, vuelta $r"
        "$bin/bench-bare" --prepared "$prepared" --out "$out/bare" --rounds 1 --keep 4 >"$out/bare-$r.json"
        python3 - "$out/bare-$r.json" "$r" >>"$cases" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))
print(json.dumps({"group": "paths", "case": "bare", "round": int(sys.argv[2]), "contracts": b["pages"],
                  "ms_per_contract": b["msPerPage"]["median"], "bare": b}))
PY
        batch paths local-sqlite "$r" 1 local "$sqlite_db"
        batch paths local-pg "$r" 1 local "$pg_local"
        batch paths http-sqlite "$r" 1 http "$http_sqlite"
        batch paths http-pg "$r" 1 http "$http_pg"
    done
    for p in "${server_pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
    server_pids=()
    # The bare drawing draws what the engine draws: the same text and the same raster at 50 dpi.
    same=0 checked=0
    for f in "$engine_dir"/*.pdf; do
        b=$out/bare/$(basename "$f")
        [ -f "$b" ] || continue
        checked=$((checked + 1))
        if cmp -s <(pdftotext -layout "$f" -) <(pdftotext -layout "$b" -) &&
            cmp -s <(pdftoppm -r 50 -png "$f") <(pdftoppm -r 50 -png "$b"); then
            same=$((same + 1))
        else
            echo "bench/targets: $(basename "$f"): el dibujo desnudo difiere del motor" >&2
        fi
    done
    echo "{\"group\": \"check\", \"case\": \"bare-vs-engine\", \"checked\": $checked, \"same\": $same}" >>"$cases"
fi

# --- --jobs 8 against --jobs 1 --------------------------------------------------------------------------
if wants jobs; then
    db=$(demo_db $((2 * jobs_n)))
    batch warmup warm-jobs 0 8 local "$db"
    for r in $(seq "$jobs_rounds"); do
        batch jobs jobs1 "$r" 1 local "$db"
        batch jobs jobs8 "$r" 8 local "$db"
    done
fi

# --- peak memory of every process at two sizes ------------------------------------------------------------
if wants memory; then
    for m in $mem_sizes; do
        # Company 1 of a database of 2M contracts (the batch runs one company); the demo writer stops
        # at 250 000 contracts, so a larger M is capped.
        e=$((2 * m))
        if [ "$e" -gt 250000 ]; then
            echo "bench/targets: la memoria de $m contratos se mide en la empresa 1 de 250000 contratos (el máximo del generador)" >&2
            e=250000
        fi
        batch memory "mem-$m" 1 "$mem_jobs" local "$(demo_db "$e")"
    done
fi

# --- one, two and four daemons on one PostgreSQL, each on two cores of its own -------------------------
if wants daemons; then
    cluster
    for k in $daemon_counts; do
        log "bench-load con $k servidores"
        rc=0
        timeout $((max_seconds + 60)) "$bin/bench-load" --pg "$uri" --daemons "$k" \
            --cores-per-daemon "$cores_per_daemon" --sessions "$sessions" --contracts "$contracts" \
            --max-seconds "$max_seconds" >"$out/load-$k.txt" 2>&1 || rc=$?
        python3 - "$out/load-$k.txt" "$k" "$rc" >>"$cases" <<'PY'
import json, re, sys
text = open(sys.argv[1]).read()
m = re.search(r"solicitudes/s: ([0-9.]+)", text)
a = re.search(r"a la vez solicitudes/s: ([0-9.]+)", text)
print(json.dumps({"group": "daemons", "case": "daemons-" + sys.argv[2], "daemons": int(sys.argv[2]),
                  "requests_per_s": float(m.group(1)) if m else None,
                  "all_at_once_per_s": float(a.group(1)) if a else None, "status": int(sys.argv[3]),
                  "failures": "resultado: ninguna falla" not in text}))
PY
        [ "$rc" = 0 ] || { echo "bench/targets: bench-load con $k servidores: estado $rc" >&2; tail -5 "$out/load-$k.txt" >&2; }
    done
fi

# --- the preview's own figures, when that benchmark is built ---------------------------------------------
if wants preview; then
    if [ -x "$bin/bench-preview" ]; then
        # The preview of the whole selection of a database of 50 000 contracts (--quick: 2 000).
        preview_db=$(demo_db "$preview_contracts")
        log "bench-preview ($preview_contracts contratos en la base)"
        rc=0
        timeout "$max_seconds" "$bin/bench-preview" --db "$preview_db" >"$out/preview.txt" 2>"$out/preview.log" || rc=$?
        # Its one JSON line, judged against the targets: first page within 1 s, peak under 300 MiB.
        python3 - "$out/preview.txt" "$out/preview.json" <<'PY' || rc=1
import json, sys
r = json.loads(open(sys.argv[1]).read().strip().splitlines()[-1])
first, peak = r["first_page_ms"], r["vmhwm_kib"] / 1024
json.dump({"result": r, "targets": [
    {"figure": f"first page of {r['selection']} employees, ms", "value": f"{first:.0f}",
     "target": "≤ 1000 ms", "met": 0 <= first <= 1000},
    {"figure": f"peak memory ({r['pages']} pages), MiB", "value": f"{peak:.1f}",
     "target": "< 300 MiB", "met": peak < 300},
    {"figure": "whole preview, s", "value": f"{r['total_ms'] / 1000:.1f}", "target": "(no target)",
     "met": None}]}, open(sys.argv[2], "w"))
PY
        echo "{\"group\": \"preview\", \"case\": \"bench-preview\", \"status\": $rc, \"json\": \"$out/preview.json\"}" >>"$cases"
    else
        echo "{\"group\": \"preview\", \"case\": \"bench-preview\", \"status\": null}" >>"$cases"
    fi
fi

cleanup
uri=
trap - EXIT

python3 "$root/bench/targets_summary.py" "$cases" "$json" \
    --meta "n=$n rounds=$rounds jobs_n=$jobs_n mem_sizes=$mem_sizes mem_jobs=$mem_jobs sessions=$sessions contracts=$contracts cores_per_daemon=$cores_per_daemon"
