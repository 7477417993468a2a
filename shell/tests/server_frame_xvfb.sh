#!/usr/bin/env bash
# Under a virtual X server: the operator works in the demo client and starts a windowed
# server from it ("启动服务器"). The server's main window appears without taking the focus:
# it tells the window manager so (_NET_WM_USER_TIME 0; the virtual server has no window
# manager, so the focus itself follows the pointer).
# Usage: server_frame_xvfb.sh <bin folder>
set -uo pipefail
bin=$1
home=$(mktemp -d /tmp/tessaro-frame-XXXXXX)
trap 'rm -rf "$home"' EXIT

mkdir -p "$home/runtime"
chmod 700 "$home/runtime"
cp -r "$bin/data" "$home/"
cp "$bin"/lib*.so "$home/"
# A windowed server ([OCX] WindowEn=1) that scans for nothing.
printf '[OCX]\nWindowEn=1\n[DevScan]\nAutoConnect=0\nScanNET=0\nScanUSB=0\n[Automatic]\nAutoEn=0\n[Log]\nReportAutoSave=0\n' \
  >"$home/TessaroCfg.ini"
port1=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
port2=$((port1 == 65535 ? port1 - 1 : port1 + 1))
printf '[Config]\nServerPath=%s\nSvc1Port=%s\nSvc2Port=%s\n' "$bin/tessaro" "$port1" "$port2" >"$home/DemoCfg.ini"

unset QT_QPA_PLATFORM
export TESSARO_HOME="$home" XDG_RUNTIME_DIR="$home/runtime" BIN="$bin"

# Everything on the virtual display; the verdict is the inner script's exit code.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -uo pipefail
  client=""
  server=""
  finish() {
    [ -n "$server" ] && kill -TERM "$server" 2>/dev/null
    [ -n "$client" ] && kill -TERM "$client" 2>/dev/null
    for _ in $(seq 100); do
      { [ -z "$server" ] || ! kill -0 "$server" 2>/dev/null; } && { [ -z "$client" ] || ! kill -0 "$client" 2>/dev/null; } && break
      sleep 0.1
    done
    [ -n "$server" ] && kill -KILL "$server" 2>/dev/null
    [ -n "$client" ] && kill -KILL "$client" 2>/dev/null
  }
  trap finish EXIT
  fail() { echo "server frame: $*"; xwininfo -root -children 2>/dev/null | grep -v "has no name" | head -20; exit 1; }

  "$BIN/tessaro-demo-client" >"$TESSARO_HOME/client.txt" 2>&1 &
  client=$!
  demo=$(timeout 20 xdotool search --sync --name "^NVSvcDemo$" | head -1)
  [ -n "$demo" ] || fail "no demo client window"

  # Service 1: "启动服务器".
  xdotool mousemove --window "$demo" 57 105 click 1
  srv=$(timeout 30 xdotool search --sync --name "Server Mode" | head -1)
  [ -n "$srv" ] || fail "no server window (client: $(tail -3 "$TESSARO_HOME/client.txt"))"
  server=$(xdotool getwindowpid "$srv")
  xdotool search --sync --onlyvisible --name "Server Mode" >/dev/null
  # Whatever the server does while it starts (the window is filled, the service comes up).
  sleep 2
  time=$(xprop -id "$srv" _NET_WM_USER_TIME)
  [ "$time" = "_NET_WM_USER_TIME(CARDINAL) = 0" ] || fail "the server window asks for the focus at its start ($time)"
  exit 0
'
rc=$?
[ $rc = 0 ] && echo "server frame: the server window is shown without taking the focus"
exit $rc
