#!/usr/bin/env bash
# simhost's pace on a stream in the page cache: `simhost run --input FILE
# --raw OUT` on 2,000 frames against the machine's floor for the same work,
# `cat FILE > /dev/null` plus the frame step's own time (the hooks' time the
# summary reports), measured alternately in one loop. Prints each round and
# the median ratio. Arguments: the simhost programs to compare (default:
# build/release/host/simhost), each measured in every round; ROUNDS, FRAMES
# and WORK_DIR from the environment.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then set -- build/release/host/simhost; fi
ROUNDS="${ROUNDS:-5}"
FRAMES="${FRAMES:-2000}"
WORK_DIR="${WORK_DIR:-build/simhost-pace}"
mkdir -p "$WORK_DIR"
input="$WORK_DIR/frames.raw"
output="$WORK_DIR/grey.raw"

# Ramps with a little structure, 0.8 V to 3.2 V: a scene-like stream of 16
# frames over and over.
if [ ! -f "$input" ] || [ "$(stat -c %s "$input")" -ne $((FRAMES * 327680)) ]; then
  python3 - "$input" "$FRAMES" <<'PY'
import math, sys
from array import array
path, frames = sys.argv[1], int(sys.argv[2])
# 16 distinct frames, repeated.
cycle = []
for t in range(16):
    v = array("f", (0.8 + 2.4 * ((x + 20 * t) % 320) / 320 + 0.05 * math.sin((y + t) / 9.0)
                    for y in range(256) for x in range(320)))
    if sys.byteorder != "little":
        v.byteswap()
    cycle.append(v.tobytes())
with open(path, "wb") as f:
    for t in range(frames):
        f.write(cycle[t % 16])
PY
fi
cat "$input" > /dev/null  # into the page cache

now() { date +%s.%N; }
calc() { awk "BEGIN { print $* }"; }
declare -A ratios
for round in $(seq 1 "$ROUNDS"); do
  for simhost in "$@"; do
    start=$(now); cat "$input" > /dev/null; cat_s=$(calc "$(now) - $start")
    start=$(now)
    summary=$("$simhost" run --input "$input" --raw "$output" --quiet)
    run_s=$(calc "$(now) - $start")
    hooks_per_s=$(sed -n 's/^  steps\/s *\([0-9]*\) in the hooks.*/\1/p' <<<"$summary")
    hooks_s=$(calc "$FRAMES / $hooks_per_s")
    ratio=$(calc "$run_s / ($cat_s + $hooks_s)")
    ratios[$simhost]+="$ratio "
    printf 'round %d, %s: %.3f s, cat %.3f s, frame step %.3f s: %.2fx the floor\n' \
      "$round" "$simhost" "$run_s" "$cat_s" "$hooks_s" "$ratio"
  done
done
for simhost in "$@"; do
  printf 'median, %s: %.2fx\n' "$simhost" \
    "$(tr ' ' '\n' <<<"${ratios[$simhost]}" | grep . | sort -g | sed -n "$(((ROUNDS + 1) / 2))p")"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$output"
