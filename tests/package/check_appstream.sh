#!/usr/bin/env bash
# The metainfo through appstream-util's relaxed validation, which prints "OK" alone.
set -uo pipefail
metainfo=$1
output=$(appstream-util validate-relax --nonet "$metainfo" 2>&1)
status=$?
if [ $status -ne 0 ] || [ "$output" != "$metainfo: OK" ]; then
  printf '%s\n' "$output"
  echo "FAILED: appstream-util validate-relax (exit status $status)"
  exit 1
fi
