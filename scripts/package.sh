#!/usr/bin/env bash
# Builds the Debian packages the Debian way (dpkg-buildpackage with the
# debhelper files of debian/) and puts every .deb, the -dbgsym ones
# included, with the .buildinfo and .changes into dist/. Installs the
# packaging tools and the build dependencies first when they are missing
# (apt-get update runs only then). The build runs in a copy of the tree in a
# temporary folder, because dpkg-buildpackage writes its results beside the
# source tree and leaves its work in it.
#   scripts/package.sh                  build into dist/
# Then: lintian --fail-on error,warning dist/*.changes
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
TOOLS=(dpkg-dev debhelper lintian)
missing=()
for p in "${TOOLS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})) || ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  echo "Installing the packaging tools and build dependencies"
  $SUDO apt-get update -qq
  ((${#missing[@]})) && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get build-dep -y -qq --no-install-recommends "$root" >/dev/null
fi

version=$(dpkg-parsechangelog -S Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/vantorix-v3-$version
mkdir "$src"
# The tree as dpkg-source would take it (debian/source/options): no version
# control data, no build folders, no earlier results.
tar -cf - --exclude-vcs --exclude=./build --exclude='./build-*' --exclude=./dist . | tar -xf - -C "$src"

jobs=$(nproc)
(cd "$src" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$jobs" \
  dpkg-buildpackage -us -uc -b)

mkdir -p dist
rm -f dist/*.deb dist/*.buildinfo dist/*.changes
mv "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes dist/
echo "Packages in dist/:"
ls -1 dist/
