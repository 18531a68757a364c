#!/usr/bin/env bash
# Installs what the project needs from Debian's packages; a no-op when all is
# there. Run as root (or with sudo available) on a fresh machine.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
  qtbase5-dev
  valgrind clang-14 libclang-rt-14-dev
  libxml2-utils
  # Cross builds of the FMU and the programs that run them here.
  g++-mingw-w64-x86-64-posix wine wine64
  g++-aarch64-linux-gnu qemu-user
  # The Python package, its tests and the Dask example.
  python3-dev python3-venv python3-pip python3-pybind11 pybind11-dev
  python3-numpy python3-pytest python3-dask python3-distributed
  # The Python package's type stubs checked against its examples.
  python3-mypy
  # simhost's command line.
  libcli11-dev
)

# The Python extension's aarch64 tests unpack Debian's arm64 Python and numpy
# into a sysroot in the build tree (apt-get download, no installation): apt
# needs the arm64 architecture in its lists.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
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

