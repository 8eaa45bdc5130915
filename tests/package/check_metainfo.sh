#!/usr/bin/env bash
# The AppStream metainfo: valid with no error, warning or info, and its newest release
# is this version.
set -uo pipefail
metainfo=$1 version=$2
output=$(appstreamcli validate --no-net "$metainfo" 2>&1)
status=$?
printf '%s\n' "$output"
if [ $status -ne 0 ] || grep -qE '^[EWI]:' <<<"$output"; then
  echo "FAILED: appstreamcli validate (exit status $status)"
  exit 1
fi
newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
if [ "$newest" != "$version" ]; then
  echo "FAILED: the newest release in $metainfo is \"$newest\", the project is $version: add a <release>"
  exit 1
fi
