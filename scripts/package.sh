#!/usr/bin/env bash
# Makes the Debian packages orvanth_<version>_<arch>.deb and orvanth-dev_<version>_<arch>.deb
# from the release build (build/release, made here when it is missing) with debhelper, and
# checks them with lintian. The version is CMake's project() version; the changelog must name
# it. The packages land in build/packages (or $ORVANTH_PACKAGE_DIR).
#   ORVANTH_BUILD_DIR   the CMake build to package (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE=$(pwd)
bash scripts/install-deps.sh

BUILD=$(realpath -m "${ORVANTH_BUILD_DIR:-build/release}")
OUT=$(realpath -m "${ORVANTH_PACKAGE_DIR:-build/packages}")
# The library goes into Debian's multiarch folder. Setting it changes where files are
# installed, nothing that is compiled: an existing build stays as it is.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
if [ -f "$BUILD/CMakeCache.txt" ]; then
  cmake -B "$BUILD" -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" >/dev/null
else
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" >/dev/null
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
changelog=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [ "$version" != "$changelog" ]; then
  echo "packaging/debian/changelog is at $changelog but project() says $version:" \
    "add a changelog entry (dch -v $version)" >&2
  exit 1
fi

# debhelper works in a copy of the packaging folder, so nothing it makes lands in the tree.
work="$OUT/work"
rm -rf "$work"
mkdir -p "$work/src"
cp -r packaging/debian "$work/src/debian"
rm -f "$OUT"/orvanth*_"$version"_*.deb "$OUT"/orvanth_"$version"_*.{changes,buildinfo}
(cd "$work/src" && ORVANTH_BUILD_DIR="$BUILD" ORVANTH_SOURCE_DIR="$SOURCE" \
  DEB_BUILD_OPTIONS="noautodbgsym nocheck" dpkg-buildpackage -b -us -uc -d >"$work/build.log" 2>&1) || {
  tail -40 "$work/build.log" >&2
  echo "dpkg-buildpackage failed; the whole log: $work/build.log" >&2
  exit 1
}
mv "$work"/orvanth*_"$version"_* "$OUT"/
rm -rf "$work"

changes=$(ls "$OUT"/orvanth_"$version"_*.changes)
# Errors fail; warnings are printed (the README lists the ones kept and why).
lintian --fail-on error "$changes"
ls -1 "$OUT"/*_"$version"_*.deb
