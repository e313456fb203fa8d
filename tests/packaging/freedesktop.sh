#!/usr/bin/env bash
# The desktop entry and the AppStream metadata as the build makes them: both
# validators pass with nothing to say (a warning fails too), and the entry,
# the metadata, the window class and the icon all carry the one id.
# Usage: freedesktop.sh BUILD_DIR APP_ID
set -uo pipefail
build=${1:?build dir}
id=${2:?application id}
desktop=$build/data/$id.desktop
metainfo=$build/data/$id.metainfo.xml
status=0
fail() { echo "FAIL: $*"; status=1; }

if ! out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
  fail "desktop-file-validate: $out"
fi
out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"

grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's Icon is not $id"
grep -qx "StartupWMClass=$id" "$desktop" || fail "the desktop entry's StartupWMClass is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $id.desktop"
for size in 16 22 24 32 48 64 128 256; do
  png=$build/data/icons/${size}x$size/$id.png
  [ "$(file -b "$png" 2>/dev/null | grep -o '[0-9]* x [0-9]*')" = "$size x $size" ] ||
    fail "$png is not a $size pixel PNG"
done
[ "$status" -eq 0 ] && echo "PASS: $id.desktop, $id.metainfo.xml and the icons"
exit "$status"
