#!/usr/bin/env bash
# valgrind memcheck of the host-boundary tests and of simhost against the
# release build: no errors, nothing definitely or indirectly lost.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
# somalloc=nouserintercepts: valgrind keeps to its own allocator in libc and
# libstdc++ only, so a test program's replacement of operator new[] (the model's
# allocation-failure tests) stays in place.
vg=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
    --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect
    --track-origins=yes --quiet --soname-synonyms=somalloc=nouserintercepts)

failed=0
run() {
  echo "memcheck: $*"
  if ! "${vg[@]}" "$@" >/tmp/memcheck.$$.log 2>&1; then
    cat /tmp/memcheck.$$.log
    echo "memcheck: FAILED: $*"
    failed=1
  fi
}

# Every test program of the plug-in's host boundary, and of the FMU.
shopt -s nullglob
for exe in "$build"/tests/model/* "$build"/tests/fmu/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  run "$exe" --gtest_brief=1
done

# simhost driving the plug-in for a few dozen frames.
if [ -x "$build/host/simhost" ]; then
  out=$(mktemp -d)
  run "$build/host/simhost" run --frames 40 --quiet --every 10 --out "$out/frames" --raw "$out/grey.raw"
  # Each check loads the plug-in afresh in a process of its own, slow under
  # valgrind: a time limit well above that.
  run "$build/host/simhost" check --timeout 300
  # Straight into a device, a rerun into the same directory, the hooks-only plug-in.
  run "$build/host/simhost" run --frames 3 --quiet --out "$out/frames" --raw /dev/null
  if [ -f "$build/tests/model/plugins/libsimhost_hooks_only_plugin.so" ]; then
    run "$build/host/simhost" check --timeout 300 --plugin "$build/tests/model/plugins/libsimhost_hooks_only_plugin.so"
  fi
  rm -rf "$out"
fi
rm -f /tmp/memcheck.$$.log

if [ "$failed" -ne 0 ]; then
  echo "memcheck: errors or leaks found"
  exit 1
fi
echo "memcheck: clean"
