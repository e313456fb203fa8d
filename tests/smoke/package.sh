#!/usr/bin/env bash
# The Debian packages that scripts/package.sh built into dist/: their content
# and declared dependencies are checked, both are unpacked into one
# temporary root (dpkg -x), and the installed program is started there the
# way the desktop entry starts it, through its launcher, against the
# installed simulator: the pump-address prompt is answered with xdotool, the
# main window must appear under the application's window class while the
# simulator has seen the identification. The desktop is a Russian one: the
# program must speak Russian from the installed catalog, which it finds
# relative to itself, and the launcher must remove the catalog link an
# earlier launcher left in the per-user directory (which gave every desktop
# Russian).
# Usage: package.sh SRC_DIR [DIST_DIR]   (DIST_DIR: SRC_DIR/dist; uses
# DISPLAY, or starts its own Xvfb)
set -uo pipefail
src=${1:?source dir}
dist=${2:-$src/dist}
app_id=io.github.vantorix.VantorixV3
. "$src/tests/smoke/lib/common.sh"
# The one .deb of a package in dist/, into $deb.
one_deb() {
  local found
  found=$(ls "$dist"/"$1"_*.deb 2>/dev/null)
  [ "$(echo "$found" | grep -c .)" -eq 1 ] || fail "dist/ holds no single $1 package: ${found:-none}"
  deb=$found
}

one_deb vantorix-v3-dbgsym
one_deb vantorix-sim-dbgsym
one_deb vantorix-sim
simdeb=$deb
one_deb vantorix-v3
app=$deb
version=$(dpkg-deb -f "$app" Version)

# Each package's files: the first word names the package.
while read -r pkg files; do
  deb=$app
  [ "$pkg" = sim ] && deb=$simdeb
  content=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
  for f in $files; do
    echo "$content" | grep -qx "./$f" || fail "$(basename "$deb") lacks /$f"
  done
done <<EOF
app usr/bin/vantorix_v3 usr/bin/vantorix_cli usr/libexec/vantorix-v3/vantorix_v3-launch
app usr/share/locale/ru/LC_MESSAGES/vantorix_v3.mo
app usr/share/applications/$app_id.desktop usr/share/metainfo/$app_id.metainfo.xml
app usr/share/icons/hicolor/scalable/apps/$app_id.svg usr/share/icons/hicolor/16x16/apps/$app_id.png
app usr/share/icons/hicolor/256x256/apps/$app_id.png
app usr/share/man/man1/vantorix_v3.1.gz usr/share/man/man1/vantorix_cli.1.gz
app usr/share/bash-completion/completions/vantorix_cli
app usr/share/doc/vantorix-v3/copyright usr/share/doc/vantorix-v3/changelog.gz
sim usr/bin/zove_sim usr/share/man/man1/zove_sim.1.gz usr/share/bash-completion/completions/zove_sim
sim usr/share/doc/vantorix-sim/copyright
EOF
dpkg-deb -c "$app" | awk '{ print $NF }' | grep -q 'zove_sim' && fail "vantorix-v3 holds the simulator"
depends=$(dpkg-deb -f "$app" Depends)
for d in libfltk1.3 libcjson1 libc6; do
  echo "$depends" | grep -q "$d" || fail "vantorix-v3's Depends ($depends) does not name $d"
done
[ -z "$(dpkg-deb -f "$app" Recommends)" ] || fail "vantorix-v3 recommends $(dpkg-deb -f "$app" Recommends)"

root=$work/root
dpkg -x "$app" "$root" && dpkg -x "$simdeb" "$root" || fail "dpkg -x failed"
for p in vantorix_cli zove_sim; do
  v=$("$root/usr/bin/$p" --version)
  [ "$v" = "$p $version" ] || fail "$p --version prints '$v', the package is $version"
done

start_sim "$root/usr/bin/zove_sim"
config=$work/config
mkdir -p "$config/vantorix_v3"
printf 'TCPC_127.0.0.1:%s 4800 8 N 1 38400' "$sim_port" >"$config/vantorix_v3/vantorix_v3.ini"
installed_catalog=$root/usr/share/locale/ru/LC_MESSAGES/vantorix_v3.mo
mkdir -p "$config/vantorix_v3/ru"
ln -s "$installed_catalog" "$config/vantorix_v3/ru/vantorix_v3.mo"
XDG_CONFIG_HOME=$config XDG_DATA_HOME=$work/data LANGUAGE= LC_ALL= LC_MESSAGES= LANG=ru_RU.UTF-8 \
  "$root/usr/libexec/vantorix-v3/vantorix_v3-launch" >"$work/tool.out" 2>&1 &
tool=$!
answer_prompt
main=""
find_main() { main=$(xdotool search --onlyvisible --class "^${app_id//./\\.}\$" 2>/dev/null | head -n1); [ -n "$main" ]; }
wait_for 300 find_main || fail "no window of the class $app_id appeared"
wait_for 50 grep -q "identify addr=1" "$work/trace.log" || fail "no identify request in the simulator's trace"
[ -e "$config/vantorix_v3/ru/vantorix_v3.mo" ] || [ -L "$config/vantorix_v3/ru/vantorix_v3.mo" ] &&
  fail "the launcher left the catalog link of an earlier launcher in ru/vantorix_v3.mo"
# The settings read after the identification is logged (a copy goes to
# standard output) in the language of the desktop.
wait_for 50 grep -q "Число заводских очисток:" "$work/tool.out" ||
  fail "the program did not speak Russian on a Russian desktop"
echo "PASS: $(basename "$app") (Depends: $depends) and $(basename "$simdeb"); the installed program," \
  "started by its launcher, showed its window of class $app_id, identified the installed simulator" \
  "and spoke the desktop's language from the installed catalog"
