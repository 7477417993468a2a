#!/usr/bin/env bash
# Smoke test under a virtual X server: tessaro starts on a fresh program folder with three
# simulated programmers, shows its main window, connects the sites at start, and exits
# cleanly on SIGTERM.
# Usage: xvfb_smoke.sh <bin folder> <programmer-software folder>
set -uo pipefail
bin=$1
kestro=$2
home=$(mktemp -d /tmp/tessaro-xvfb-XXXXXX)
sim=""
xvfb=""
# A run that failed halfway leaves nothing behind: tessaro (whose end ends xvfb-run and its
# X server) and progsim are stopped.
cleanup() {
  if [ -n "$xvfb" ] && kill -0 "$xvfb" 2>/dev/null; then
    [ -f "$home/pid" ] && kill -TERM "$(cat "$home/pid")" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$xvfb" 2>/dev/null || break; sleep 0.1; done
    [ -f "$home/pid" ] && kill -KILL "$(cat "$home/pid")" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
# The program's output and its log's last lines (with what the scan found) say why.
fail() {
  echo "xvfb smoke: $*"
  [ -f "$home/out.txt" ] && tail -20 "$home/out.txt"
  cat "$home"/log/*/log_*.html 2>/dev/null | sed -e 's/<[^>]*>/ /g' -e 's/&nbsp/ /g' | tail -20
  exit 1
}

mkdir -p "$home/mes" "$home/runtime"
chmod 700 "$home/runtime"
cp -r "$bin/data" "$home/"
cp "$bin"/lib*.so "$home/"
printf '[DevScan]\nAutoConnect=1\nScanNET=1\nScanUSB=0\nNetBroadcastAddr=127.255.255.255\n[Automatic]\nAutoEn=0\n[Project]\nMatchDevTypeEn=0\n' >"$home/TessaroCfg.ini"
printf '[Config]\nKestroPath=%s\n' "$kestro" >"$home/mes/StdMes.ini"

"$bin/progsim" --site "ip=127.0.16.2,sockets=1,sn=XVFB0001,alias=Single-1" \
  --site "ip=127.0.16.3,sockets=8,model=KX200,sn=XVFB0002,alias=Gang-2" \
  --site "ip=127.0.16.4,sockets=8,model=KX100,sn=XVFB0003,alias=Bottom-3" >"$home/progsim.log" 2>&1 &
sim=$!
for _ in $(seq 50); do
  [ "$(grep -c '^progsim: site ' "$home/progsim.log")" -ge 3 ] && break
  sleep 0.1
done
[ "$(grep -c '^progsim: site ' "$home/progsim.log")" -ge 3 ] || fail "progsim did not start"

unset QT_QPA_PLATFORM
export TESSARO_HOME="$home" XDG_RUNTIME_DIR="$home/runtime"

# One run: start, wait for the three sites, then end it as $1 says ("term": SIGTERM;
# "exit": Project > Exit clicked on the screen with xdotool).
run() {
  rm -rf "$home/log" "$home/pid" "$home/display"
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash -c 'echo "$DISPLAY $XAUTHORITY" >"$TESSARO_HOME/display"; echo $$ >"$TESSARO_HOME/pid"; exec "$0"' "$bin/tessaro" \
    >"$home/out.txt" 2>&1 &
  xvfb=$!
  local connected=0 rc=""
  for _ in $(seq 300); do
    # Its own three sites (other simulated benches on this machine may answer the scan too).
    if [ "$(cat "$home"/log/*/log_*.html 2>/dev/null | grep -c 'Connect&nbspSN=XVFB000[123]([^)]*)&nbspsuccessfully')" = 3 ] &&
      grep -qs 'Total&nbspsites=[0-9]*&nbspis&nbspconnected' "$home"/log/*/log_*.html; then
      connected=1
      break
    fi
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  [ "$connected" = 1 ] || fail "$1: the sites were not connected"
  grep -qs 'Software&nbspVersion' "$home"/log/*/log_*.html || fail "$1: no start-up line in the log"
  local pid
  pid=$(cat "$home/pid")
  if [ "$1" = term ]; then
    kill -TERM "$pid"
  else
    local win display auth
    read -r display auth <"$home/display"
    win=$(DISPLAY=$display XAUTHORITY=$auth timeout 10 xdotool search --sync --name 'Tessaro.*-GUI' | head -1)
    [ -n "$win" ] || fail "exit: no main window on the screen"
    # The menu bar's "Project", then the last entry of its menu ("Exit").
    DISPLAY=$display XAUTHORITY=$auth xdotool mousemove --window "$win" 80 10 click 1 sleep 0.5 key Up sleep 0.2 \
      key Return
  fi
  for _ in $(seq 200); do
    if ! kill -0 "$xvfb" 2>/dev/null; then
      wait "$xvfb"
      rc=$?
      break
    fi
    sleep 0.1
  done
  [ -n "$rc" ] || { kill -KILL "$pid"; fail "$1: tessaro did not exit within 20 s"; }
  [ "$rc" = 0 ] || fail "$1: tessaro exited with $rc"
}

run term
echo "xvfb smoke: main window up, its 3 sites connected, clean exit on SIGTERM"
if command -v xdotool >/dev/null; then
  run exit
  echo "xvfb smoke: again, and a clean exit through Project > Exit"
fi
