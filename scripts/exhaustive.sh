#!/usr/bin/env bash
# The frame step's per-sample path (input float -> scaled float -> AD code)
# over all 2^32 float bit patterns, every wide path against the scalar path.
# Called by `make exhaustive` after the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-2}"
cmake --build build/release -j "$JOBS" --target palvex_exhaustive_check
exec build/release/tests/palvex/palvex_exhaustive_check --stride 1 --threads "$JOBS"
