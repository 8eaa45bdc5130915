#!/usr/bin/env bash
# The package installed and its binary splitting a private Xorg and a private headless
# mutter (the test binary given). Where CI=true, as root, on a machine without a vistrel
# of its own, it is installed system-wide as a user installs it (apt-get install
# ./vistrel_*.deb) and purged again. Anywhere else it goes into a throwaway root this
# test makes and removes (dpkg-deb -x), after checking that this machine has everything
# the package depends on: the machine's own system is never changed.
set -uo pipefail
deb_dir=$1 version=$2 split_test=$3
debs=("$deb_dir"/vistrel_"$version"_*.deb)
[ -f "${debs[0]}" ] || { echo "FAILED: no vistrel_${version}_*.deb in $deb_dir"; exit 1; }
deb=$(realpath "${debs[0]}")
failed=0
fail() { echo "FAILED: $*"; failed=1; }

apt() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -y -q --no-install-recommends "$@"
}

system_wide=false
if [ "${CI:-}" = true ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "CI=true, but not as root: the package goes into a throwaway root instead"
  elif dpkg-query -W -f='${Status}' vistrel 2>/dev/null | grep -q installed || [ -e /usr/bin/vistrel ]; then
    echo "CI=true, but a vistrel is installed already, which this must not touch: a throwaway root instead"
  else
    system_wide=true
  fi
fi
if $system_wide; then
  echo "CI=true: installing $deb system-wide"
  trap 'apt purge vistrel >/dev/null || echo "FAILED: removing the package"' EXIT
  apt install "$deb" >/dev/null || { echo "FAILED: apt-get install $deb"; exit 1; }
  root=/
  [ "$(command -v vistrel)" = /usr/bin/vistrel ] || fail "vistrel is not on PATH as /usr/bin/vistrel"
  man -w vistrel >/dev/null 2>&1 || fail "man cannot find vistrel(1)"
else
  root=$(mktemp -d "$deb_dir/root.XXXXXX")
  trap 'rm -rf "$root"' EXIT
  echo "installing into the throwaway root $root (CI=true installs system-wide)"
  dpkg-deb -x "$deb" "$root" || { echo "FAILED: dpkg-deb -x $deb"; exit 1; }
  dpkg-checkbuilddeps -d "$(dpkg-deb -f "$deb" Depends)" /dev/null ||
    fail "this machine lacks what the package depends on"
  MANPATH="$root/usr/share/man" man -w vistrel >/dev/null 2>&1 || fail "man cannot find vistrel(1) in $root"
fi
binary=${root%/}/usr/bin/vistrel
for file in usr/share/applications/org.vistrel.Vistrel.desktop usr/share/metainfo/org.vistrel.Vistrel.metainfo.xml \
  usr/share/doc/vistrel/README.md.gz usr/share/doc/vistrel/copyright; do
  [ -f "${root%/}/$file" ] || fail "/$file is not installed"
done

# Without a display, as in a terminal before any session.
output=$(env -u DISPLAY -u WAYLAND_DISPLAY "$binary" --version 2>&1)
status=$?
[ $status -eq 0 ] || fail "vistrel --version exited with $status: $output"
grep -qF "$version" <<<"$output" || fail "vistrel --version does not print $version: $output"

VISTREL_INSTALLED_BINARY=$binary "$split_test" --gtest_brief=1 || fail "the installed binary's splits"

if [ "$root" = / ]; then
  apt purge vistrel >/dev/null || fail "apt-get purge vistrel"
  trap - EXIT
  [ ! -e /usr/bin/vistrel ] || fail "/usr/bin/vistrel is still there after removal"
fi
exit $failed
