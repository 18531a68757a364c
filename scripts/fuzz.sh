#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`, clang 14) and runs each for
# FUZZ_SECONDS (default 300) from the committed seed corpus. New inputs are
# kept under fuzz/corpus-work/ (not committed); crashes under fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-300}
jobs=$(nproc)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

status=0
for exe in build/fuzz/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  seeds=fuzz/corpus/${name#fuzz_}
  work=fuzz/corpus-work/${name#fuzz_}
  findings=fuzz/findings/${name#fuzz_}
  mkdir -p "$work" "$findings"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  echo "fuzz: $name for ${seconds}s"
  if ! "$exe" "$work" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
       -artifact_prefix="$findings/" -print_final_stats=1 2>"$work.log"; then
    tail -40 "$work.log"
    echo "fuzz: $name FOUND A FAILURE (inputs in $findings)"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$work.log" | tail -2 || true
  fi
done
[ "$status" -eq 0 ] && echo "fuzz: no findings"
exit "$status"
