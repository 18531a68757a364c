#!/usr/bin/env bash
# Builds the preset `bench` (build/bench) and runs the Google Benchmark
# suite: each case beside its baseline in one process, then the ratios.
# Extra arguments go to the suite (e.g. --benchmark_filter=frame).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-2}"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$JOBS" --target zentor_bench
exec build/bench/bench/zentor_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=false "$@"
