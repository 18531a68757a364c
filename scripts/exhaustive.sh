#!/usr/bin/env bash
# The frame step's per-sample path (input float -> scaled float -> AD code)
# over float bit patterns, every wide path against the scalar path: once
# with the caller in the default floating-point environment, once with the
# caller in a hostile one (x86-64: FTZ, DAZ, rounding toward zero, every
# exception unmasked; aarch64: FZ, default NaN, rounding toward zero), which
# each path must set aside and restore.
#
#   exhaustive.sh          x86-64: all 2^32 patterns; aarch64 (neon, under
#                          qemu-user): every AARCH64_STRIDE-th (default 61)
#   exhaustive.sh aarch64  aarch64 only (AARCH64_STRIDE=1: all 2^32 patterns)
#
# Called by `make exhaustive` and `make exhaustive-aarch64` after the release
# build.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-2}"
AARCH64_STRIDE="${AARCH64_STRIDE:-61}"
if [ "${1:-}" != aarch64 ]; then
  cmake --build build/release -j "$JOBS" --target palvex_exhaustive_check
  check=build/release/tests/palvex/palvex_exhaustive_check
  "$check" --stride 1 --threads "$JOBS"
  "$check" --stride 1 --threads "$JOBS" --caller-mxcsr E040
fi
cmake --build build/release -j "$JOBS" --target palvex_kernels_aarch64
arm=(qemu-aarch64 -L /usr/aarch64-linux-gnu build/release/tests/palvex/aarch64/palvex_exhaustive_check)
"${arm[@]}" --stride "$AARCH64_STRIDE" --threads "$JOBS"
"${arm[@]}" --stride "$AARCH64_STRIDE" --threads "$JOBS" --caller-fpcr 03C00000
