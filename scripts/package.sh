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
made=$work/dist
dist=$root/dist
jobs=${JOBS:-$(nproc)}

version=$(sed -n 's/^project(Zentor VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "package: no project version in CMakeLists.txt" >&2
  exit 1
fi

# dist/ may hold only an earlier release's artefacts, the names its SHA256SUMS
# lists; anything else in it is the user's, and the step stops before building.
earlier=()
if [ -e "$dist" ]; then
  if [ ! -d "$dist" ] || [ -L "$dist" ]; then
    echo "package: $dist is not a folder of ours; move it away first" >&2
    exit 1
  fi
  if [ -f "$dist/SHA256SUMS" ]; then
    mapfile -t earlier < <(awk '{ sub(/^\*/, "", $2); print $2 }' "$dist/SHA256SUMS")
  fi
  for name in "${earlier[@]}"; do
    case $name in
      */* | . | .. | "")
        echo "package: $dist/SHA256SUMS lists '$name', which is no artefact's name; move dist/ away first" >&2
        exit 1 ;;
    esac
  done
  while IFS= read -r -d '' name; do
    name=${name#"$dist"/}
    [ "$name" = SHA256SUMS ] && continue
    if ! printf '%s\n' "${earlier[@]}" | grep -qxF -- "$name"; then
      echo "package: $dist/$name is not an artefact an earlier make package listed; move it away first" >&2
      exit 1
    fi
  done < <(find "$dist" -mindepth 1 -print0)
fi

# The build folder is this step's own: made afresh.
rm -rf "$work"
mkdir -p "$work/src" "$work/debs" "$made"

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
cp "$work"/debs/*.deb "$made"/
dpkg-deb --fsys-tarfile "$work"/debs/zentor-fmu_"$version"_all.deb |
  tar -xOf - ./usr/share/zentor/ZentorCamera.fmu > "$made/ZentorCamera.fmu"

echo "package: sdist and wheel"
/usr/bin/python3 -m build --sdist --wheel --no-isolation --outdir "$made" "$work/src"
for artefact in "zentor-$version.tar.gz" "zentor-$version-"*.whl; do
  if ! compgen -G "$made/$artefact" >/dev/null; then
    echo "package: no $artefact in $made" >&2
    exit 1
  fi
done
(cd "$made" && sha256sum -- *.deb *.tar.gz *.whl ZentorCamera.fmu > SHA256SUMS)

# Published into dist/: the earlier release's artefacts, by the names its
# SHA256SUMS recorded, give way to this one's.
mkdir -p "$dist"
for name in "${earlier[@]}" SHA256SUMS; do
  rm -f -- "$dist/$name"
done
cp -- "$made"/* "$dist"/
echo "package: dist/"
ls -l "$dist"
