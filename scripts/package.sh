#!/usr/bin/env bash
# make package: the release's artefacts, gathered in dist/ as a release page
# carries them:
#   the Debian packages (debian/, built with debhelper from a copy of the
#     sources; each checked with lintian, which must report no error),
#   zentor-VERSION.tar.gz and the wheel (python3 -m build --no-isolation),
#   ZentorCamera.fmu (the one the zentor-fmu package installs),
#   SHA256SUMS of them all.
# The version is the CMake project's; every artefact's name and each
# package's control file must carry it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$root/build/package
dist=$root/dist
jobs=${JOBS:-$(nproc)}

version=$(sed -n 's/^project(Zentor VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "package: no project version in CMakeLists.txt" >&2
  exit 1
fi

# Both folders are this step's own: made afresh.
rm -rf "$work" "$dist"
mkdir -p "$work/src" "$work/debs" "$dist"

# The sources a clone holds (tracked and new files, nothing ignored).
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "package: $root is no git checkout; the packages are built from its tracked files" >&2
  exit 1
fi
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$work/src"
sed "s/@VERSION@/$version/" debian/changelog.in > "$work/src/debian/changelog"

echo "package: Debian packages of zentor $version"
(cd "$work/src" &&
  DEB_BUILD_OPTIONS="noautodbgsym parallel=$jobs" ZENTOR_DEB_DIR="$work/debs" debian/rules binary)

echo "package: lintian"
lintian --fail-on error --info "$work"/debs/*.deb

for deb in "$work"/debs/*.deb; do
  got=$(dpkg-deb -f "$deb" Version)
  if [ "$got" != "$version" ]; then
    echo "package: $(basename "$deb") has version $got, not $version" >&2
    exit 1
  fi
done
cp "$work"/debs/*.deb "$dist"/
dpkg-deb --fsys-tarfile "$work"/debs/zentor-fmu_"$version"_all.deb |
  tar -xOf - ./usr/share/zentor/ZentorCamera.fmu > "$dist/ZentorCamera.fmu"

echo "package: sdist and wheel"
/usr/bin/python3 -m build --sdist --wheel --no-isolation --outdir "$dist" "$work/src"
for made in "zentor-$version.tar.gz" "zentor-$version-"*.whl; do
  if ! compgen -G "$dist/$made" >/dev/null; then
    echo "package: no $made in $dist" >&2
    exit 1
  fi
done

(cd "$dist" && sha256sum -- *.deb *.tar.gz *.whl ZentorCamera.fmu > SHA256SUMS)
echo "package: dist/"
ls -l "$dist"
