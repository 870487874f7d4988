#!/usr/bin/env bash
# Starts the real menvara under a virtual X server twice and quits it, once by
# closing its main window and once with Ctrl+Q; each run must end with status 0.
# Saves screenshots of the main window and of its open application menu into the given folder.
# Usage: run_menvara_xvfb.sh MENVARA CLOSE-WINDOW-HELPER SCREENSHOT-FOLDER
set -euo pipefail
if [ -z "${MENVARA_XVFB_INNER:-}" ]; then
  export MENVARA_XVFB_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
menvara=$1 close_helper=$2 shots=$3
mkdir -p "$shots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# The terms are agreed already: no agreement sheet covers the menus.
mkdir -p "$XDG_CONFIG_HOME/Menvara"
cat >"$XDG_CONFIG_HOME/Menvara/Menvara.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>licenseAgreed</key><true/></dict></plist>
PLIST
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

# Starts menvara; sets pid and window (the id of its main window titled "Menvara").
start() {
  "$menvara" >"$work/out-$1.log" 2>&1 &
  pid=$! window=""
  for _ in $(seq 1 150); do
    window=$(xdotool search --onlyvisible --name '^Menvara$' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$window" ]; then
    echo "FAIL: no window titled Menvara ($1)"; cat "$work/out-$1.log"; kill "$pid" 2>/dev/null || true; exit 1
  fi
}

# Waits up to 20 s for the process to end and checks its status.
finish() {
  local how=$1
  for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: menvara still runs after $how"; kill "$pid"; exit 1
  fi
  local status=0
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then echo "FAIL: exit status $status after $how"; cat "$work/out-$how.log"; exit 1; fi
  if grep -q "ERROR" "$work/out-$how.log"; then echo "FAIL: error lines ($how)"; cat "$work/out-$how.log"; exit 1; fi
  echo "ok: exit status 0 after $how"
}

start close
sleep 1
import -window root "$shots/menvara-main-window.png"
"$close_helper" "$window"
finish close

start quit
# The application menu opens under the pointer.
xdotool mousemove --window "$window" 36 8 click 1
sleep 0.7
import -window root "$shots/menvara-application-menu.png"
xdotool key Escape
# On a busy machine the focus may arrive after the key: press it again while the
# program still runs.
for _ in 1 2 3; do
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
  sleep 0.3
  xdotool key ctrl+q || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null || break
done
finish quit
