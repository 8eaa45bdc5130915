#!/usr/bin/env bash
# lintian on the package: no error or warning; and, where the build took Debian's
# build flags (hardening), no info or pedantic tag either.
set -uo pipefail
deb_dir=$1 version=$2 strict=$3
debs=("$deb_dir"/vistrel_"$version"_*.deb)
[ -f "${debs[0]}" ] || { echo "FAILED: no vistrel_${version}_*.deb in $deb_dir"; exit 1; }
fail_on=error,warning
[ "$strict" = ON ] && fail_on=error,warning,info,pedantic
# lintian says so when it runs as root; that line is no finding.
output=$(lintian --info --pedantic --fail-on "$fail_on" "${debs[0]}" 2>&1)
status=$?
printf '%s\n' "$output" | grep -v '^running with root privileges is not recommended!$'
if [ $status -ne 0 ]; then
  echo "FAILED: lintian --fail-on $fail_on (exit status $status)"
  exit 1
fi
