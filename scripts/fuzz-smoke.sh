#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, build-fuzz/) and runs each one for a bounded time on its
# corpus, all at once: scripts/fuzz-smoke.sh [seconds per target, default 10] [target names...]
# Fails when a target crashes, hangs, leaks or trips a sanitizer, and prints the input that does it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-10}
shift || true

if [ ! -f build-fuzz/build.ninja ]; then
    cmake --preset fuzz >/dev/null
fi
cmake --build build-fuzz --target fuzz_all -j"$(nproc)" >build-fuzz/fuzz-build.log 2>&1 || { cat build-fuzz/fuzz-build.log >&2; exit 2; }

if (($#)); then
    names=("$@")
else
    names=()
    for src in tests/fuzz/fuzz_*.cpp; do
        n=$(basename "$src" .cpp)
        names+=("${n#fuzz_}")
    done
fi

# New inputs go to a work corpus in the build folder; the seeds in the repository stay as they are.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export QT_QPA_PLATFORM=offscreen
logs=build-fuzz/fuzz-logs
mkdir -p "$logs"
pids=()
for n in "${names[@]}"; do
    bin=build-fuzz/bin/fuzz_$n
    seeds=tests/fuzz/corpus/$n
    [ -x "$bin" ] || { echo "falta el objetivo $bin" >&2; exit 2; }
    [ -d "$seeds" ] || { echo "falta el corpus $seeds" >&2; exit 2; }
    work=build-fuzz/corpus/$n
    artifacts=build-fuzz/artifacts/$n
    mkdir -p "$work" "$artifacts"
    "$bin" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "$seeds" >"$logs/$n.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!names[@]}"; do
    n=${names[$i]}
    if wait "${pids[$i]}"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$n.log" | grep -o '[0-9]*$' || true)
        echo "fuzz_$n: ok (${runs:-?} entradas en ${seconds} s)"
    else
        failed=1
        reproducer=$(grep -o "Test unit written to [^ ]*" "$logs/$n.log" | tail -1 | sed 's/Test unit written to //')
        echo "fuzz_$n: FALLA; registro $root/$logs/$n.log" >&2
        grep -m1 -E "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|SUMMARY" "$logs/$n.log" >&2 || true
        if [ -n "$reproducer" ]; then
            echo "  reproducir: $root/build-fuzz/bin/fuzz_$n $root/$reproducer" >&2
        fi
    fi
done
exit $failed
