#!/usr/bin/env bash
# simhost's pace on a stream in the page cache: `simhost run --input FILE
# --raw OUT` on 2,000 frames against the machine's floor for the same work,
# `cat FILE > /dev/null` plus the frame step's own time (the hooks' time the
# summary reports), measured alternately in one loop; and beside it the
# same frames written as PNG frames (`--out DIR`), as a share of the raw
# run's frames per second. Prints each round and the median ratios.
# Arguments: the simhost programs to compare (default:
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
png_dir=$(mktemp -d "$WORK_DIR/png.XXXXXX")  # this script's own, removed at the end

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
declare -A ratios png_shares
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
    start=$(now)
    "$simhost" run --input "$input" --out "$png_dir" --quiet >/dev/null
    png_s=$(calc "$(now) - $start")
    share=$(calc "$run_s / $png_s")
    png_shares[$simhost]+="$share "
    printf 'round %d, %s: PNG frames %.3f s, %.0f frames/s, 1/%.1f of the raw run'"'"'s frames/s\n' \
      "$round" "$simhost" "$png_s" "$(calc "$FRAMES / $png_s")" "$(calc "1 / $share")"
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | sed -n "$(((ROUNDS + 1) / 2))p"; }
for simhost in "$@"; do
  printf 'median, %s: %.2fx the floor; PNG frames 1/%.1f of the raw run'"'"'s frames/s\n' "$simhost" \
    "$(median "${ratios[$simhost]}")" "$(calc "1 / $(median "${png_shares[$simhost]}")")"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$output"
rm -rf "$png_dir"
