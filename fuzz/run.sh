#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for the given number of seconds (default 60)
# on its seed corpus. New inputs that reach new code go to build/fuzz/corpus/<target>/ (the seeds
# in fuzz/corpus/ are not changed); crashes, leaks and timeouts are written to
# build/fuzz/findings/<target>/. Usage: fuzz/run.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(composition_loader isf_document unit_properties preferences)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${ZELT_FUZZ_BUILD_JOBS:-4}"

# Debug output of the unit stays off: the store points at an empty folder.
export ZELT_PREFERENCES_DIR="$PWD/build/fuzz/preferences"
mkdir -p "$ZELT_PREFERENCES_DIR"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
for target in "${targets[@]}"; do
    work="build/fuzz/corpus/$target"
    findings="build/fuzz/findings/$target"
    mkdir -p "$work" "$findings"
    echo "== $target: ${seconds} s"
    if ! "build/fuzz/fuzz/fuzz_$target" "$work" "fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -max_len=8192 \
        -artifact_prefix="$findings/" -print_final_stats=1 2>"build/fuzz/$target.log"; then
        echo "   finding in $findings (log: build/fuzz/$target.log)"
        status=1
    fi
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)" "build/fuzz/$target.log" || true
done
exit $status
