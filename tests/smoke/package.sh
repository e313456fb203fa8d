#!/usr/bin/env bash
# The Debian package: cpack builds it from this build directory; its content
# and declared dependencies are checked; it is unpacked into a temporary root
# (dpkg -x) and the installed program is started there against the installed
# simulator: the pump-address prompt is answered with xdotool and the main
# window must appear while the simulator has seen the identification.
# Usage: package.sh SRC_DIR BUILD_DIR   (uses DISPLAY, or starts its own Xvfb)
set -uo pipefail
src=${1:?source dir}
build=${2:?build dir}
work=$(mktemp -d)
sim=""
tool=""
cleanup() {
  [ -n "$tool" ] && kill "$tool" 2>/dev/null && wait "$tool" 2>/dev/null
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  return 0
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  . "$src/scripts/xvfb.sh"
  start_xvfb || { echo "FAIL: no X server"; exit 1; }
  trap cleanup EXIT
fi
fail() {
  echo "FAIL: $*"
  for f in cpack.out sim.out tool.out; do
    [ -f "$work/$f" ] && { echo "--- $f"; tail -n 30 "$work/$f"; }
  done
  exit 1
}
wait_for() {
  local n=$1; shift
  for _ in $(seq "$n"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

(cd "$build" && cpack -G DEB -B "$work/pkg") >"$work/cpack.out" 2>&1 || fail "cpack failed"
deb=$(ls "$work"/pkg/*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no .deb was made"
content=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for f in ./usr/bin/vantorix_v3 ./usr/bin/vantorix_v3-launch ./usr/bin/zove_sim ./usr/bin/vantorix_cli \
         ./usr/share/vantorix_v3/ru/vantorix_v3.mo ./usr/share/pixmaps/vantorix_v3.xpm \
         ./usr/share/applications/vantorix_v3.desktop; do
  echo "$content" | grep -qx "$f" || fail "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in libfltk1.3 libcjson1 libc6; do
  echo "$depends" | grep -q "$d" || fail "Depends ($depends) does not name $d"
done

root=$work/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
"$root/usr/bin/zove_sim" --tcp-listen 0 --trace "$work/trace.log" >"$work/sim.out" 2>&1 &
sim=$!
sim_port() { sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/sim.out" | head -n1; }
has_port() { [ -n "$(sim_port)" ]; }
wait_for 100 has_port || fail "the installed simulator did not report its port"
mkdir -p "$work/run"
ln -s "$root/usr/share/vantorix_v3/ru" "$work/run/ru"
printf 'TCPC_127.0.0.1:%s 4800 8 N 1 38400' "$(sim_port)" >"$work/run/vantorix_v3.ini"
(cd "$work/run" && exec "$root/usr/bin/vantorix_v3") >"$work/tool.out" 2>&1 &
tool=$!
prompt=""
find_prompt() { prompt=$(xdotool search --onlyvisible --class FLTK 2>/dev/null | head -n1); [ -n "$prompt" ]; }
wait_for 200 find_prompt || fail "the pump-address prompt did not appear"
xdotool mousemove --window "$prompt" 20 20 2>/dev/null
xdotool key --window "$prompt" Return 2>/dev/null
main=""
find_main() { main=$(xdotool search --onlyvisible --name '^Vantorix v3' 2>/dev/null | head -n1); [ -n "$main" ]; }
wait_for 300 find_main || fail "the installed program's main window did not appear"
wait_for 50 grep -q "identify addr=1" "$work/trace.log" || fail "no identify request in the simulator's trace"
echo "PASS: $(basename "$deb") (Depends: $depends); installed program identified the simulator"
