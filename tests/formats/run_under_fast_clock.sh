#!/usr/bin/env bash
# Runs a test program under a clock that runs 500 times faster than the real one, so
# that a test whose result hangs on the moment something was made from the clock
# fails at once rather than once in a while. Exits 77 (skipped) without faketime.
# Usage: run_under_fast_clock.sh PROGRAM [ARGUMENT...]
set -euo pipefail
if ! command -v faketime >/dev/null 2>&1; then
  echo "skipped: faketime is not installed (Debian package faketime)"
  exit 77
fi
# faketime's library is loaded before AddressSanitizer's, which ASan would refuse.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
exec faketime -f '+0 x500' "$@"
