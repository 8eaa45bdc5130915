#!/usr/bin/env bash
# The man page formats without a single warning from man or groff.
set -uo pipefail
page=$1
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
status=$?
if [ $status -ne 0 ] || [ -n "$warnings" ]; then
  printf '%s\n' "$warnings"
  echo "FAILED: man --warnings on $page (exit status $status)"
  exit 1
fi
