#!/usr/bin/env bash
# Installs what the project needs from Debian's packages; a no-op when all is
# there. Run as root (or with sudo available) on a fresh machine.
#
#   bash scripts/setup.sh            the full set: every build, test and release step
#   bash scripts/setup.sh demo       only what `make demo` needs (simhost and its plug-in)
#   bash scripts/setup.sh --list [demo]   print the set's packages, install nothing
set -euo pipefail

list_only=0
if [ "${1:-}" = "--list" ]; then
  list_only=1
  shift
fi
set_name=${1:-full}
case "$set_name" in
  demo|full) ;;
  *) echo "setup: unknown set '$set_name' (demo or full)" >&2; exit 2 ;;
esac

# make demo: the release build of simhost and the plug-in, without tests,
# Python package or the FMU's cross builds (the preset demo).
demo_packages=(
  build-essential                # the C and C++ compilers and make
  cmake                          # the build
  ninja-build                    # the presets' generator
  pkg-config                     # simhost's build finds libdeflate through it; the install tests build a host through zentor.pc
  libdeflate-dev                 # simhost's PNG frames and contact sheet (deflate)
  qtbase5-dev                    # Qt 5 Core, which the plug-in links (ZENTOR_WITH_QT)
)

packages=(
  "${demo_packages[@]}"
  libgtest-dev                   # the test suites (GoogleTest)
  googletest                     # its sources, built for aarch64 for the kernel tests under qemu-user
  libbenchmark-dev               # make bench (Google Benchmark)
  libpng-dev                     # simhost's tests decode its PNGs with libpng
  valgrind                       # make memcheck
  clang-14                       # the fuzz preset's compiler
  libclang-rt-14-dev             # libFuzzer, the fuzz targets' run-time
  libxml2-utils                  # xmllint: validates the FMUs' modelDescription.xml against the FMI 3.0 schema (tests/fmu/schema)
  g++-mingw-w64-x86-64-posix     # cross-compiler of the FMU's Windows binary
  wine                           # runs the Windows FMU in the FMU tests
  wine64                         # wine's loader of 64-bit Windows programs
  g++-aarch64-linux-gnu          # cross-compiler of the FMU's aarch64 binary
  qemu-user                      # runs the aarch64 FMU and kernel tests, and x86-64 models without AVX2
  libzip-dev                     # the FMU tests' importer: reads the archive
  libexpat1-dev                  # the FMU tests' importer: parses modelDescription.xml
  python3-dev                    # the Python extension's headers
  python3-venv                   # the Python package's install test in a virtual environment
  python3-pip                    # installs the package in that test
  python3-setuptools             # the Python package's build backend (pyproject.toml)
  python3-pybind11 pybind11-dev  # the Python extension's bindings
  python3-numpy                  # the arrays the Python package takes and gives
  python3-pytest                 # the Python tests
  python3-mypy                   # the Python package's type stubs checked against its examples
  python3-dask python3-distributed  # the Dask frame-sweep example and its test
  python3-zarr                   # the Dask example's Zarr arrays beside .npy stacks
  python3-build                  # make package and the sdist test: python3 -m build --no-isolation
  python3-packaging              # the sdist test reads the installed requirements
  python3-wheel                  # setuptools' bdist_wheel, for the wheel
  debhelper                      # make package: the Debian packages (debian/, dh)
  dpkg-dev                       # dpkg-shlibdeps, dpkg-deb: the packages' dependencies and archives
  lintian                        # make package: every package checked, no errors
  man-db                         # the installed-package test reads simhost's manual page
)
if [ "$set_name" = "demo" ]; then
  packages=("${demo_packages[@]}")
fi
if [ "$list_only" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# The Python extension's aarch64 tests unpack Debian's arm64 Python and numpy
# into a sysroot in the build tree (apt-get download, no installation): apt
# needs the arm64 architecture in its lists.
if [ "$set_name" = "full" ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "setup: adding the arm64 architecture to apt's lists"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO dpkg --add-architecture arm64
  $SUDO apt-get update -qq
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

