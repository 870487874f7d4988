#!/usr/bin/env bash
# Runs a test program with its own clock set fast (MENVARA_TEST_CLOCK=fast: each
# reading a day, an hour, a minute and a second after the one before), so that a
# test whose result hangs on the moment something was made from the clock fails
# every time rather than once in a while. The clock is set inside the program: no
# library is preloaded into it, so how it is reached cannot matter; to show that,
# it is run by relative and absolute paths of many lengths (its own, from its
# folder and from its parent, and links whose paths run from 3 to 200 characters).
# Each run must pass within its own time limit, or the path it was called by is named.
# Usage: run_under_fast_clock.sh PROGRAM [ARGUMENT...]
set -euo pipefail
program=$1
shift
[ -x "$program" ] || { echo "FAIL: no program $program"; exit 1; }
export MENVARA_TEST_CLOCK=fast
limit=60  # seconds; a run takes about one
log=$(mktemp)
work=""
trap 'rm -f "$log"; [ -z "$work" ] || rm -rf "$work"' EXIT

# Runs the program as PATH from the folder DIR; passes when it ends with status 0,
# under the fast clock, having run at least one test.
run() {
  local dir=$1 path=$2 status=0
  shift 2
  (cd "$dir" && exec timeout -k 10 "$limit" "$path" "$@") >"$log" 2>&1 || status=$?
  local where="\"$path\" (${#path} characters) from $dir"
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    tail -n 20 "$log"
    echo "FAIL: $where did not end within $limit s"
    exit 1
  fi
  if [ "$status" -ne 0 ] || ! grep -q '^clock: fast' "$log" || ! grep -q -E '^\[  PASSED  \] [1-9]' "$log"; then
    cat "$log"
    echo "FAIL: $where ended with status $status"
    exit 1
  fi
  echo "ok: $where: $(grep -E '^\[  PASSED  \]' "$log")"
}

absolute=$(realpath "$program")
folder=$(dirname "$absolute") name=$(basename "$absolute")
parent=$(dirname "$folder")
[ "$program" = "$absolute" ] || run "$PWD" "$program" "$@"
run "$PWD" "$absolute" "$@"
run "$folder" "./$name" "$@"
run "$parent" "$(basename "$folder")/$name" "$@"
run "$folder" "../$(basename "$folder")/$name" "$@"
# Links in a folder whose own path is 15 characters long, named so that their paths
# have the lengths wanted.
work=$(mktemp -d /tmp/mfc.XXXXXX)
link() {
  local length=$1 base=$2 link_name
  link_name=$(printf '%*s' "$((length - ${#base}))" '' | tr ' ' 'x')
  ln -sfn "$absolute" "$work/$link_name"
  echo "$base$link_name"
}
for length in 19 20 26 34 38 48 51 100 200; do
  run "$PWD" "$(link "$length" "$work/")" "$@"
done
for length in 3 20 51; do
  run "$work" "$(link "$length" "./")" "$@"
done
