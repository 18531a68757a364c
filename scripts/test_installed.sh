#!/usr/bin/env bash
# The release as users install it: the Debian packages of dist/ installed on
# this machine with apt-get, then used from their installed files only:
#   simhost --version, its manual page, simhost check on the installed
#   plug-in and a short simhost run;
#   examples/host built against /usr through find_package(Zentor) and
#   through pkg-config, each run on the installed plug-in;
#   a C program linked against libPalvex shared (pkg-config) and static
#   (libPalvex.a), the same results from both;
#   /usr/bin/python3 -c 'import zentor' from the system's directory, giving
#   the build tree's bits (BUILD_DIR, default build/release);
#   the installed ZentorCamera.fmu with its three platforms' binaries,
#   loaded and stepped through the frame table, bit for bit the build
#   tree's FMU.
# Then every package is purged, with the dependencies apt added for them,
# and nothing of them may be left. The machine is left as it was found, also
# when a step fails (trap); packages of these names installed beforehand are
# refused, never replaced.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-$root/build/release}
dist=$root/dist
version=$(sed -n 's/^project(Zentor VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

shopt -s nullglob
debs=("$dist"/*.deb)
if [ ${#debs[@]} -eq 0 ]; then
  echo "test-installed: no packages in $dist; run make package" >&2
  exit 1
fi
for needed in "$build/python/stage/zentor" "$build/Y8_320X256/Fmu/ZentorCamera.fmu" \
              "$build/tests/fmu/crosscheck/fmu_crosscheck"; do
  if [ ! -e "$needed" ]; then
    echo "test-installed: $needed is missing; build the release tree first (make release)" >&2
    exit 1
  fi
done

names=()
for deb in "${debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
for name in "${names[@]}"; do
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'installed'; then
    echo "test-installed: $name is installed on this machine already; remove it first" >&2
    exit 1
  fi
done

work=$(mktemp -d /tmp/zentor-installed.XXXXXX)
before=$work/packages-before
dpkg-query -W -f='${Package}:${Architecture}\n' | sort > "$before"
# Every path the packages hold that this machine does not have yet: none of
# them may remain after the purge.
: > "$work/new-paths"
for deb in "${debs[@]}"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -tf - | sed 's|^\./|/|; s|/$||' | while read -r path; do
    [ -n "$path" ] && [ "$path" != "/" ] && [ ! -e "$path" ] && [ ! -L "$path" ] && echo "$path"
  done >> "$work/new-paths"
done

purge() {
  local status=$?
  trap - EXIT INT TERM
  echo "test-installed: purging the packages and what apt added for them"
  dpkg-query -W -f='${Package}:${Architecture}\n' | sort > "$work/packages-after"
  mapfile -t added < <(comm -13 "$before" "$work/packages-after")
  if [ ${#added[@]} -gt 0 ]; then
    $SUDO apt-get purge -y -qq "${added[@]}" >/dev/null || status=1
  fi
  dpkg-query -W -f='${Package}:${Architecture}\n' | sort > "$work/packages-purged"
  if ! cmp -s "$before" "$work/packages-purged"; then
    echo "test-installed: the installed packages differ from before:" >&2
    diff "$before" "$work/packages-purged" >&2 || true
    status=1
  fi
  local left=0
  while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      echo "test-installed: left behind: $path" >&2
      left=1
    fi
  done < "$work/new-paths"
  [ $left -eq 0 ] || status=1
  rm -rf "$work"
  if [ $status -eq 0 ]; then
    echo "test-installed: passed; the machine holds none of the packages"
  else
    echo "test-installed: FAILED" >&2
  fi
  exit $status
}
trap purge EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step() { echo "test-installed: $*"; }

step "apt-get install ${debs[*]##*/}"
$SUDO apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null

# Nothing of the build tree or the sources from here on: a scratch
# directory, the system's paths, the installed files.
cd "$work"
unset PYTHONPATH LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# pkg-config's paths are relative to the .pc file's own place: resolved.
plugin=$(realpath -e -s "$(pkg-config --variable=plugin zentor)")
libdir=$(realpath -e -s "$(pkg-config --variable=libdir palvex)")

step "simhost --version, its manual page"
[ "$(command -v simhost)" = /usr/bin/simhost ]
simhost --version | grep -qx "simhost $version (processor level [a-z0-9]*)"
[ "$(man -w simhost)" = /usr/share/man/man1/simhost.1.gz ]

step "simhost check on the installed plug-in ($plugin)"
simhost check --plugin "$plugin" > check.txt || { cat check.txt; exit 1; }
simhost check > check-default.txt || { cat check-default.txt; exit 1; }
step "simhost run"
simhost run --scene bars --frames 5 --out run --quiet
[ -s run/contact_sheet.png ] && [ -s run/frame_000004.png ]

step "examples/host against /usr: find_package(Zentor)"
cmake -S "$root/examples/host" -B host-cmake -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build host-cmake >/dev/null
host-cmake/minimal_host | tee host-cmake.txt
grep -q "minimal_host: ok through $plugin" host-cmake.txt
step "examples/host against /usr: pkg-config zentor"
# shellcheck disable=SC2046
c++ -std=c++17 "$root/examples/host/minimal_host.cpp" -o host-pc $(pkg-config --cflags --libs zentor)
./host-pc "$plugin" | tee host-pc.txt
grep -q "minimal_host: ok through $plugin" host-pc.txt

step "a C program against libPalvex, shared and static"
cat > palvex_app.c <<'C'
#include <stdio.h>
#include "Palvex.h"
#if PALVEX_VERSION_NUMBER < 1000000
#error "PALVEX_VERSION_NUMBER"
#endif
int main(void) {
  float volts[256];
  uint16_t codes[256];
  uint8_t grey[256];
  float count, v3, eta;
  for (int i = 0; i < 256; ++i) volts[i] = 0.0001f * (float)i;
  MapVotageToAD(codes, volts, 3.33f, 256);
  Map16BitToGrey8(grey, codes, 256, 50, 50);
  SignalConvert(1e-7f, 0.01f, &count, &v3, &eta);
  unsigned long sum = 0;
  for (int i = 0; i < 256; ++i) sum = sum * 31u + codes[i] * 7u + grey[i];
  printf("%s %lu %a %a %a\n", PALVEX_VERSION_STRING, sum, count, v3, eta);
  return 0;
}
C
# shellcheck disable=SC2046
cc -std=c99 palvex_app.c -o palvex-shared $(pkg-config --cflags --libs palvex)
cc -std=c99 palvex_app.c -o palvex-static "$libdir/libPalvex.a" -lm
loaded=$(ldd palvex-shared | awk '$1 == "libPalvex.so.1" { print $3 }')
[ "$(realpath -e "$loaded")" = "$(realpath -e "$libdir/libPalvex.so.1")" ]
if ldd palvex-static | grep -q libPalvex; then echo "palvex-static loads libPalvex" >&2; exit 1; fi
./palvex-shared > palvex-shared.txt
./palvex-static > palvex-static.txt
cat palvex-shared.txt
cmp palvex-shared.txt palvex-static.txt
grep -q "^$version " palvex-shared.txt

step "/usr/bin/python3 -c 'import zentor': the build tree's bits"
frames='
import hashlib, sys, numpy as np, zentor
volts = np.random.default_rng(7).uniform(-0.5, 3.8, (8, 256, 320)).astype(np.float32)
volts[0, 0, :4] = [np.nan, np.inf, -np.inf, 1e-40]
r = zentor.frame_step(volts, brightness=70, contrast=90)
codes = zentor.map_voltage_to_ad(volts, 3.33)
h = hashlib.sha256()
for a in (r.grey, r.ad, r.scaled, codes, zentor.map_to_grey8(codes)):
    h.update(np.ascontiguousarray(a).tobytes())
print(zentor.__version__, h.hexdigest())
'
/usr/bin/python3 -c 'import sys, zentor; assert zentor.__file__.startswith("/usr/lib/python3/dist-packages/zentor/"), zentor.__file__'
installed=$(/usr/bin/python3 -c "$frames")
from_build=$(PYTHONPATH="$build/python/stage" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c "$frames")
echo "installed: $installed"
[ "$installed" = "$from_build" ] || { echo "build tree: $from_build" >&2; exit 1; }
[ "${installed%% *}" = "$version" ]

step "the installed ZentorCamera.fmu: three platforms, loaded, the build tree's frames"
fmu=/usr/share/zentor/ZentorCamera.fmu
/usr/bin/python3 - "$fmu" <<'PY'
import sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
want = {"modelDescription.xml", "binaries/x86_64-linux/ZentorCamera.so", "binaries/x86_64-windows/ZentorCamera.dll",
        "binaries/aarch64-linux/ZentorCamera.so", "documentation/licenses/license.txt", "sources/buildDescription.xml"}
missing = want - names
assert not missing, f"the installed FMU lacks {sorted(missing)}"
PY
"$build/tests/fmu/crosscheck/fmu_crosscheck" write "$build/Y8_320X256/Fmu/ZentorCamera.fmu" reference.frames >/dev/null
"$build/tests/fmu/crosscheck/fmu_crosscheck" compare "$fmu" reference.frames
