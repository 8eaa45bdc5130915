#!/usr/bin/env bash
# Runs a validator; any message from it (a hint is a message too) fails the test.
set -uo pipefail
output=$("$@" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$output" ]; then
  printf '%s\n' "$output"
  echo "FAILED: $* (exit status $status)"
  exit 1
fi
