#!/usr/bin/env bash
# Drives the real menvara under a virtual X server with xdotool, as a user would,
# with or without a window manager (openbox):
#  1. first start: the agreement sheet shows; agree (the agreement is kept);
#  2. open SampleOLM.olm by typing its path into the open panel; the tree shows;
#  3. choose EML files, Convert, type a temporary folder into the destination
#     panel; the progress sheet, then the report sheet shows; "Converted Data"
#     holds the detailed report and every message of the archive (checked by the
#     independent reader), and the Thunderbird guide was opened once;
#  4. quitting (Ctrl+Q) and closing the main window (through the window manager
#     when one runs) during a load, during an export and while the failed-load
#     alert is up end with status 0, no sanitizer report, and the detailed report
#     ends with the run's closing lines; a cancelled load ends soon (timed in the log).
# Screenshots go into the given folder (into its sub-folder "openbox" under the
# window manager).
# Usage: run_menvara_road_xvfb.sh [--window-manager] MENVARA CLOSE-HELPER MAKE-FIXTURE
#        SAMPLES-FOLDER SOURCE-FOLDER SCREENSHOT-FOLDER
# Without SampleOLM.olm and Corrupted.olm in SAMPLES-FOLDER it exits 77 (skipped), or
# fails when MENVARA_REQUIRE_SAMPLES=1.
set -euo pipefail
if [ -z "${MENVARA_XVFB_INNER:-}" ]; then
  export MENVARA_XVFB_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" "$0" "$@"
fi
with_wm=0
if [ "${1:-}" = --window-manager ]; then with_wm=1; shift; fi
menvara=$1 close_helper=$2 make_fixture=$3 samples=$4 source=$5 shots=$6
[ "$with_wm" = 1 ] && shots=$shots/openbox
# The samples are looked for before their paths are resolved: without the folder,
# realpath itself would fail.
if [ ! -f "$samples/SampleOLM.olm" ] || [ ! -f "$samples/Corrupted.olm" ]; then
  if [ "${MENVARA_REQUIRE_SAMPLES:-}" = 1 ]; then echo "FAIL: samples missing in $samples"; exit 1; fi
  echo "skipped: samples missing in $samples"; exit 77
fi
sample=$(realpath "$samples/SampleOLM.olm")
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

# The window manager, when asked for, runs before the program starts.
if [ "$with_wm" = 1 ]; then
  openbox >"$work/openbox.log" 2>&1 &
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || { echo "FAIL: openbox did not start"; cat "$work/openbox.log"; exit 1; }
  echo "ok: openbox runs"
fi
# Asks the main window to close: through the window manager (as its close button
# does) when one runs, else with the close message itself.
close_request() {
  if [ "$with_wm" = 1 ]; then "$close_helper" --through-window-manager "$1"
  else "$close_helper" "$1"; fi
}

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
# The absolute position and size of a window: x y width height.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }'
}
# A sheet lies centred across the main window, below its top edge (and the title bar above it).
check_over_main() {
  local mx my mw mh sx sy sw sh
  read -r mx my mw mh < <(geometry "$main")
  read -r sx sy sw sh < <(geometry "$1")
  local dx=$(( (sx + sw / 2) - (mx + mw / 2) ))
  { [ "${dx#-}" -le 40 ] && [ "$sy" -gt "$my" ]; } ||
    fail "$2 at $sx,$sy ${sw}x$sh is not over the main window at $mx,$my ${mw}x$mh"
}
agreed() { grep -A1 "<key>licenseAgreed</key>" "$XDG_CONFIG_HOME/Menvara/Menvara.plist" 2>/dev/null | grep -q -E "<true ?/>"; }
# Escape on the terms sheet, then its close button: each disagrees and quits.
for how in escape close; do
  start "terms-$how"
  sheet=$(wait_window '^License Agreement$') || fail "no agreement sheet at first start"
  sleep 0.5
  check_over_main "$sheet" "the agreement sheet"
  [ "$how" = escape ] && shot menvara-agreement.png
  if [ "$how" = escape ]; then
    xdotool windowactivate --sync "$sheet" 2>/dev/null || xdotool windowfocus --sync "$sheet"
    xdotool key Escape
  else
    close_request "$sheet" || fail "the close request could not be sent"
  fi
  finish "disagreeing by $how"
  agreed && fail "disagreeing by $how kept the agreement"
done
echo "ok: Escape and the close button disagree"
# Agree; the keyboard is back on the main window: Ctrl+Q quits without a click.
start agree
sheet=$(wait_window '^License Agreement$') || fail "no agreement sheet at first start"
sleep 0.5
xdotool windowactivate --sync "$sheet" 2>/dev/null || xdotool windowfocus --sync "$sheet"
xdotool key Return
wait_gone '^License Agreement$' 50 || fail "the agreement sheet stayed"
agreed || { cat "$XDG_CONFIG_HOME/Menvara/Menvara.plist"; fail "the agreement was not kept as true"; }
sleep 0.5
xdotool key ctrl+q
finish "Ctrl+Q right after agreeing"
echo "ok: agreed"

# The main window's own alerts and boxes: Convert with no archive open, About.
start road
count_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l; }
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key alt+c
for _ in $(seq 1 50); do [ "$(count_named '^Menvara$')" -ge 2 ] && break; sleep 0.1; done
[ "$(count_named '^Menvara$')" -ge 2 ] || fail "Convert with no archive showed no alert"
sleep 0.5
shot menvara-convert-without-archive.png
alert=$(xdotool search --onlyvisible --name '^Menvara$' | grep -v "^$main\$" | head -1)
xdotool windowactivate --sync "$alert" 2>/dev/null || xdotool windowfocus --sync "$alert"
xdotool key Return
for _ in $(seq 1 50); do [ "$(count_named '^Menvara$')" -lt 2 ] && break; sleep 0.1; done
# The application menu opens under the pointer; its first item is About.
xdotool mousemove --window "$main" 30 10 click 1
sleep 0.5
xdotool key Down Return
about=$(wait_window '^About Menvara$' 50) || fail "no About box"
sleep 0.5
read -r _ _ about_width _ < <(geometry "$about")
[ "$about_width" -ge 400 ] || fail "the About box is $about_width pixels wide"
check_over_main "$about" "the About box"
shot menvara-about.png
xdotool windowactivate --sync "$about" 2>/dev/null || xdotool windowfocus --sync "$about"
xdotool key Return
wait_gone '^About Menvara$' 50 || fail "the About box stayed"
echo "ok: the alert without an archive and the About box"

# ---- 2. Open the archive -------------------------------------------------------------
sleep 0.3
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

# ---- 4. Quitting and closing the window during a load, an export, an alert -----------
# An archive big enough to quit during its load and its export, and a file that is
# no archive.
"$make_fixture" --messages 100000 --folders 10 "$work/big.olm" || fail "the large archive could not be written"
printf 'not an archive\n' >"$work/broken.olm"
focus() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null || true; }
open_archive() {
  focus "$main"
  xdotool key alt+o
  answer_panel '^Select OLM Files:$' "$1"
}
# Asks the program to end: "quit" presses Ctrl+Q on the window given, "close" asks
# the main window to close.
request() {
  case $1 in
    quit) focus "$2"; xdotool key ctrl+q ;;
    close) close_request "$main" || fail "the close request could not be sent" ;;
  esac
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

for how in quit close; do
  start "$how-load"
  open_archive "$work/big.olm"
  loading=$(wait_window '^Loading$' 50) || fail "no loading sheet"
  asked=$(now)
  request "$how" "$loading"
  finish "$how during a load"
  echo "timing: the program ended $(elapsed "$asked" "$(now)") s after the $how request during a load"

  start "$how-export"
  open_archive "$work/big.olm"
  wait_window '^Loading$' 100 >/dev/null || fail "no loading sheet"
  wait_gone '^Loading$' 1200 || fail "the load did not end"
  mkdir -p "$work/$how-destination"
  focus "$main"
  xdotool key alt+c
  answer_panel '^Select a folder to save converted data:$' "$work/$how-destination"
  progress=$(wait_window '^Converting$' 100) || fail "no progress sheet"
  sleep 1
  request "$how" "$progress"
  finish "$how during an export"
  report_file="$work/$how-destination/Converted Data/Detailed Conversion Report.txt"
  closing_lines "$report_file"
  grep -q "Operation canceled by user." "$report_file" || fail "the export was not cancelled by the $how request"
  echo "ok: the detailed report ends with its closing lines ($how)"
done

# The failed-load alert is a sheet: Ctrl+Q on it and closing the window still quit.
for how in quit close; do
  start "$how-alert"
  open_archive "$work/broken.olm"
  for _ in $(seq 1 100); do
    [ "$(xdotool search --onlyvisible --name '^Menvara$' 2>/dev/null | wc -l)" -ge 2 ] && break
    sleep 0.1
  done
  [ "$(xdotool search --onlyvisible --name '^Menvara$' 2>/dev/null | wc -l)" -ge 2 ] || fail "no failed-load alert"
  sleep 0.5
  [ "$how" = quit ] && shot menvara-load-failed.png
  alert=$(xdotool search --onlyvisible --name '^Menvara$' | grep -v "^$main\$" | head -1)
  request "$how" "$alert"
  finish "$how while the failed-load alert is up"
done

# Cancelling a large load: the sheet goes soon (the time is logged, not judged here).
start cancel-load
open_archive "$work/big.olm"
loading=$(wait_window '^Loading$' 50) || fail "no loading sheet"
sleep 0.4
shot menvara-loading.png
focus "$loading"
asked=$(now)
xdotool key Escape
wait_gone '^Loading$' 600 || fail "the cancelled load did not end"
echo "timing: the loading sheet closed $(elapsed "$asked" "$(now)") s after Cancel (100000 messages)"
request quit "$main"
finish "a cancelled load"

# ---- 5. The tree's context menu ---------------------------------------------------------
# Inbox (3 messages) > Projects (1) > 2024 (2), Sent Items (1): leave out the inbox
# alone through the menu (the Menu key on its row) and convert to EML files.
"$make_fixture" "$work/nested.olm" || fail "the nested archive could not be written"
start context-menu
open_archive "$work/nested.olm"
wait_gone '^Loading$' 300 || fail "the load did not end"
sleep 0.5
# A click below the rows gives the tree the keyboard; the rows are the archive,
# On My Computer, Deleted Items, Inbox.
xdotool mousemove --window "$main" 700 400 click 1
sleep 0.3
xdotool key Home Down Down Down
sleep 0.3
xdotool key Menu
sleep 0.7
shot menvara-tree-menu.png
# Its first item: Exclude Only This Folder.
xdotool key Down Return
sleep 0.5
shot menvara-tree-only-this-folder.png
mkdir -p "$work/menu-destination"
focus "$main"
xdotool key alt+f
sleep 0.2
xdotool key Home Down Down
sleep 0.2
xdotool key alt+c
answer_panel '^Select a folder to save converted data:$' "$work/menu-destination"
report=$(wait_window '^Conversion Report$' 600) || fail "no report sheet"
converted="$work/menu-destination/Converted Data"
inbox_own=$(find "$converted" -path '*/Inbox/*.eml' ! -path '*/Inbox/*/*' | wc -l)
below=$(find "$converted" -path '*/Inbox/*/*.eml' | wc -l)
sent=$(find "$converted" -path '*/Sent Items/*.eml' | wc -l)
[ "$inbox_own" -eq 0 ] && [ "$below" -eq 3 ] && [ "$sent" -eq 1 ] ||
  { find "$converted" -name '*.eml'; fail "the inbox alone was not left out ($inbox_own in it, $below below, $sent sent)"; }
echo "ok: the context menu left out the inbox alone"
focus "$report"
xdotool key Return
wait_gone '^Conversion Report$' 50 || fail "the report stayed"
request quit "$main"
finish "the context menu"
