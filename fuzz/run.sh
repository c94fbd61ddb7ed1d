#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a while, growing the corpus kept in
# fuzz/corpus/. Usage: fuzz/run.sh [SECONDS_PER_TARGET]; TARGETS="xls paths" picks targets;
# RUNS=1000000 runs each target for that many inputs instead of for a time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
export DEBIAN_FRONTEND=noninteractive
for p in clang-14 libfuzzer-14-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        apt-get install -y -qq "$p" >/dev/null
done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
out=build/fuzz/fuzz
targets=${TARGETS:-textopen paths xlsxwrite workbook xls}
for target in $targets; do
    fuzzer="$out/${target}_fuzzer"
    mkdir -p "fuzz/corpus/$target" "$out/$target-new"
    # Each input gets 10 s and 2 GB; a slower or larger one is a finding (timeout-*, oom-*),
    # written to build/fuzz/fuzz/ like a crash.
    if [[ -n ${RUNS:-} ]]; then limit=(-runs="$RUNS"); else limit=(-max_total_time="$seconds"); fi
    "$fuzzer" "${limit[@]}" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$out/" "$out/$target-new" "fuzz/corpus/$target" \
        2>&1 | tail -20
    # Keep a minimal corpus that covers what the run found.
    "$fuzzer" -merge=1 -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        "fuzz/corpus/$target" "$out/$target-new" >/dev/null 2>&1
done
