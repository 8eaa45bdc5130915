#!/usr/bin/env bash
# The package installed as a user installs it (apt-get install ./vistrel_*.deb), the
# installed binary run, and the package removed again. Needs root; skipped (77) without
# it, and where a vistrel package or binary is already there, which this must not touch.
set -uo pipefail
deb_dir=$1 version=$2
debs=("$deb_dir"/vistrel_"$version"_*.deb)
[ -f "${debs[0]}" ] || { echo "FAILED: no vistrel_${version}_*.deb in $deb_dir"; exit 1; }
deb=$(realpath "${debs[0]}")

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' vistrel 2>/dev/null | grep -q installed || [ -e /usr/bin/vistrel ]; then
  echo "skipped: a vistrel is already installed on this machine"
  exit 77
fi

apt() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -y -q --no-install-recommends "$@"
}
trap 'apt purge vistrel >/dev/null || echo "FAILED: removing the package"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

apt install "$deb" || { echo "FAILED: apt-get install $deb"; exit 1; }
# Without a display, as in a terminal before any session.
output=$(env -u DISPLAY -u WAYLAND_DISPLAY vistrel --version 2>&1)
status=$?
[ $status -eq 0 ] || fail "vistrel --version exited with $status: $output"
grep -qF "$version" <<<"$output" || fail "vistrel --version does not print $version: $output"
[ "$(command -v vistrel)" = /usr/bin/vistrel ] || fail "vistrel is not on PATH as /usr/bin/vistrel"
man -w vistrel >/dev/null 2>&1 || fail "man cannot find vistrel(1)"
for file in /usr/share/applications/org.vistrel.Vistrel.desktop /usr/share/metainfo/org.vistrel.Vistrel.metainfo.xml; do
  [ -f "$file" ] || fail "$file is not installed"
done

apt purge vistrel >/dev/null || fail "apt-get purge vistrel"
trap - EXIT
[ ! -e /usr/bin/vistrel ] || fail "/usr/bin/vistrel is still there after removal"
exit $failed
