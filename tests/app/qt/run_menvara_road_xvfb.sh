#!/usr/bin/env bash
# Drives the real menvara under a virtual X server with xdotool, as a user would:
#  1. first start: the agreement sheet shows; agree (the agreement is kept);
#  2. open SampleOLM.olm by typing its path into the open panel; the tree shows;
#  3. choose EML files, Convert, type a temporary folder into the destination
#     panel; the progress sheet, then the report sheet shows; "Converted Data"
#     holds the detailed report and every message of the archive (checked by the
#     independent reader), and the Thunderbird guide was opened once;
#  4. quitting during a load and during an export ends with status 0, no
#     sanitizer report, and the detailed report ends with the run's closing lines.
# Screenshots go into the given folder.
# Usage: run_menvara_road_xvfb.sh MENVARA SAMPLES-FOLDER SOURCE-FOLDER SCREENSHOT-FOLDER
set -euo pipefail
if [ -z "${MENVARA_XVFB_INNER:-}" ]; then
  export MENVARA_XVFB_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" "$0" "$@"
fi
menvara=$1 samples=$2 source=$3 shots=$4
sample=$(realpath "$samples/SampleOLM.olm")
corrupted=$(realpath "$samples/Corrupted.olm")
if [ ! -f "$sample" ] || [ ! -f "$corrupted" ]; then
  if [ "${MENVARA_REQUIRE_SAMPLES:-}" = 1 ]; then echo "FAIL: samples missing in $samples"; exit 1; fi
  echo "skipped: samples missing in $samples"; exit 0
fi
mkdir -p "$shots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# A recording opener first on PATH: what the program hands to the desktop.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$*" >>"$work/opened.log"
OPENER
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH
: >"$work/opened.log"

# On a failure the screen and the names of the windows shown say what the program was doing.
fail() {
  echo "FAIL: $*"
  import -window root "$shots/menvara-failure.png" 2>/dev/null && echo "screen: $shots/menvara-failure.png"
  echo "windows shown:"
  xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | sed 's/^/  /' || true
  for log in "$work"/out-*.log; do echo "--- $log"; cat "$log"; done
  exit 1
}

# Waits up to $2 tenths of a second for a visible window whose name matches $1; prints its id.
wait_window() {
  local id=""
  for _ in $(seq 1 "${2:-150}"); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Waits until no visible window matches $1.
wait_gone() {
  for _ in $(seq 1 "${2:-600}"); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
start() {
  run=$1
  "$menvara" >"$work/out-$run.log" 2>&1 &
  pid=$!
  main=$(wait_window '^Menvara$') || fail "no main window ($run)"
}
finish() {
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill "$pid"; fail "menvara still runs after $1"; }
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after $1"
  if grep -q -E "AddressSanitizer|LeakSanitizer|runtime error:" "$work/out-$run.log"; then fail "sanitizer report after $1"; fi
  echo "ok: exit status 0 after $1"
}
# Types a path into the open panel now shown and accepts it; types it again when
# the keys went astray (a busy machine may give the panel its focus late, and a
# completion list that opened while typing takes a Return). A further key goes only
# to the panel itself: once it closes, a Return would press the next sheet's
# default button (Cancel on the progress sheet).
answer_panel() {
  local panel
  panel=$(wait_window "$1") || fail "no panel named $1"
  panel_active() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$panel" ] && ! wait_gone "$1" 1; }
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$panel" 2>/dev/null || xdotool windowfocus --sync "$panel" 2>/dev/null || true
    sleep 0.5
    panel_active "$1" || { wait_gone "$1" 30 && return 0; continue; }
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 "$2"
    sleep 0.3
    panel_active "$1" && xdotool key Return
    wait_gone "$1" 50 && return 0
    panel_active "$1" && xdotool key Return
    wait_gone "$1" 50 && return 0
  done
  fail "the panel $1 stayed open"
}
shot() { import -window root "$shots/$1"; }
# The report's closing lines: the last dash line is followed by the outcome.
closing_lines() {
  local report=$1
  [ -f "$report" ] || fail "no detailed report $report"
  local closing
  closing=$(tr -d '\r' <"$report" | awk '/^--------------------/ { seen = 1; text = ""; next } seen { text = text $0 "\n" } END { printf "%s", text }')
  printf '%s\n' "$closing" | grep -q -E "^Operation (completed|canceled)" || { tail -n 8 "$report"; fail "no closing lines in $report"; }
}

# ---- 1. The agreement at first start --------------------------------------------------
start road
sheet=$(wait_window '^License Agreement$') || fail "no agreement sheet at first start"
sleep 0.5
shot menvara-agreement.png
xdotool windowactivate --sync "$sheet" 2>/dev/null || xdotool windowfocus --sync "$sheet"
xdotool key Return
wait_gone '^License Agreement$' 50 || fail "the agreement sheet stayed"
grep -q "<key>licenseAgreed</key>" "$XDG_CONFIG_HOME/Menvara/Menvara.plist" || fail "the agreement was not kept"
grep -A1 "<key>licenseAgreed</key>" "$XDG_CONFIG_HOME/Menvara/Menvara.plist" | grep -q -E "<true ?/>" || { cat "$XDG_CONFIG_HOME/Menvara/Menvara.plist"; fail "the agreement was not kept as true"; }
echo "ok: agreed"

# ---- 2. Open the archive -------------------------------------------------------------
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key alt+o
answer_panel '^Select OLM Files:$' "$sample"
# The sheet may come and go before it is looked for.
wait_window '^Loading$' 30 >/dev/null || true
wait_gone '^Loading$' 600 || fail "the load did not end"
sleep 1
shot menvara-tree.png
echo "ok: archive opened"

# ---- 3. Convert to EML files ---------------------------------------------------------
mkdir -p "$work/road-destination"
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key alt+f
sleep 0.2
# Apple Mail, Entourage, EML files, MBOX files.
xdotool key Home Down Down
sleep 0.2
xdotool key alt+c
answer_panel '^Select a folder to save converted data:$' "$work/road-destination"
if progress=$(wait_window '^Converting$' 50); then
  shot menvara-progress.png
fi
report=$(wait_window '^Conversion Report$' 1200) || fail "no report sheet"
sleep 0.5
shot menvara-report.png
out="$work/road-destination/Converted Data"
[ -f "$out/Detailed Conversion Report.txt" ] || fail "no detailed report in $out"
closing_lines "$out/Detailed Conversion Report.txt"
# Nothing cancelled this export: a stray key must not have reached the progress sheet.
tr -d '\r' <"$out/Detailed Conversion Report.txt" | grep -q "^Operation completed" ||
  { tail -n 8 "$out/Detailed Conversion Report.txt"; fail "the export did not complete"; }
/usr/bin/python3 "$source/tests/app/check_export.py" eml "$out/SampleOLM.olm" "$sample" >"$work/check.log" 2>&1 ||
  { cat "$work/check.log"; fail "the independent reader found differences"; }
cat "$work/check.log"
opened=$(grep -c "Thunderbird Import Guide EML.pdf" "$work/opened.log" || true)
[ "$opened" -eq 1 ] || { cat "$work/opened.log"; fail "the Thunderbird guide was opened $opened times"; }
echo "ok: converted; guide opened once"
xdotool windowactivate --sync "$report" 2>/dev/null || xdotool windowfocus --sync "$report"
xdotool key Return
wait_gone '^Conversion Report$' 50 || fail "the report stayed"
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key ctrl+q
finish "the whole road"

# ---- 4. Quitting during a load and during an export ---------------------------------
# An archive big enough to quit during its load and its export: one message of the
# sample, copied many times into one folder.
/usr/bin/python3 - "$sample" "$work/big.olm" <<'PY'
import re, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as source:
    name = next(n for n in source.namelist()
                if re.search(r"/message_\d+\.xml$", n) and b"OPFMessageCopyAttachmentList" not in source.read(n))
    message = source.read(name)
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_STORED) as big:
    for i in range(30000):
        big.writestr("Local/com.microsoft.__Messages/Inbox/message_%05d.xml" % i, message)
PY
focus() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null || true; }

start quit-load
focus "$main"
xdotool key alt+o
answer_panel '^Select OLM Files:$' "$work/big.olm"
loading=$(wait_window '^Loading$' 50) || fail "no loading sheet"
focus "$loading"
xdotool key ctrl+q
finish "quit during a load"

start quit-export
focus "$main"
xdotool key alt+o
answer_panel '^Select OLM Files:$' "$work/big.olm"
wait_window '^Loading$' 100 >/dev/null || fail "no loading sheet"
wait_gone '^Loading$' 1200 || fail "the load did not end"
mkdir -p "$work/quit-destination"
focus "$main"
xdotool key alt+c
answer_panel '^Select a folder to save converted data:$' "$work/quit-destination"
progress=$(wait_window '^Converting$' 100) || fail "no progress sheet"
sleep 1
focus "$progress"
xdotool key ctrl+q
finish "quit during an export"
closing_lines "$work/quit-destination/Converted Data/Detailed Conversion Report.txt"
grep -q "Operation canceled by user." "$work/quit-destination/Converted Data/Detailed Conversion Report.txt" ||
  fail "the export was not cancelled by quitting"
echo "ok: the detailed report ends with its closing lines"
