#!/usr/bin/env bash
# The camera at work: runs simhost on the built-in sky scene for a few seconds
# of frames (250 steps, a 50 Hz camera's five seconds) with the demo build (the preset demo),
# keeps every fifth frame as PNG in out/demo/ and prints where the contact
# sheet is. Called by `make demo` after building simhost.
set -euo pipefail
cd "$(dirname "$0")/.."

simhost=build/demo/host/simhost
if [ ! -x "$simhost" ]; then
  echo "demo: $simhost is missing; build it with 'cmake --build --preset demo --target simhost'" >&2
  exit 1
fi

out=out/demo
rm -rf "$out"
"$simhost" run --scene sky --frames 250 --every 5 --out "$out"
echo
echo "demo: frames in $out/, contact sheet: $(pwd)/$out/contact_sheet.png"
