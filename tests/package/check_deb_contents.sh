#!/usr/bin/env bash
# The package unpacked with dpkg-deb -x: exactly the expected files, a stripped binary,
# and the control fields a package manager shows and resolves.
set -uo pipefail
deb_dir=$1 version=$2
debs=("$deb_dir"/vistrel_"$version"_*.deb)
[ -f "${debs[0]}" ] || { echo "FAILED: no vistrel_${version}_*.deb in $deb_dir"; exit 1; }
deb=${debs[0]}
failed=0
fail() { echo "FAILED: $*"; failed=1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root" || { echo "FAILED: dpkg-deb -x $deb"; exit 1; }

expected="usr/bin/vistrel
usr/share/applications/org.vistrel.Vistrel.desktop
usr/share/doc/vistrel/README.md.gz
usr/share/doc/vistrel/changelog.gz
usr/share/doc/vistrel/copyright
usr/share/gnome-shell/extensions/vistrel@vistrel.org/extension.js
usr/share/gnome-shell/extensions/vistrel@vistrel.org/metadata.json
usr/share/icons/hicolor/128x128/apps/org.vistrel.Vistrel.png
usr/share/icons/hicolor/16x16/apps/org.vistrel.Vistrel.png
usr/share/icons/hicolor/24x24/apps/org.vistrel.Vistrel.png
usr/share/icons/hicolor/256x256/apps/org.vistrel.Vistrel.png
usr/share/icons/hicolor/32x32/apps/org.vistrel.Vistrel.png
usr/share/icons/hicolor/48x48/apps/org.vistrel.Vistrel.png
usr/share/icons/hicolor/64x64/apps/org.vistrel.Vistrel.png
usr/share/icons/hicolor/scalable/apps/org.vistrel.Vistrel.svg
usr/share/man/man1/vistrel.1.gz
usr/share/metainfo/org.vistrel.Vistrel.metainfo.xml"
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  fail "the package's files differ from the expected list:"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual")
fi

# Directories and files as a package installs them: root's, not writable by others.
bad_modes=$(cd "$root" && find . -mindepth 1 \( -type d ! -perm 755 \) -o \( -type f -perm /022 \))
[ -z "$bad_modes" ] || fail "unexpected modes: $bad_modes"
[ -x "$root/usr/bin/vistrel" ] || fail "usr/bin/vistrel is not executable"

# Stripped: no symbol table and no debug information in the binary.
sections=$(readelf -S -W "$root/usr/bin/vistrel")
grep -qE '\.(symtab|debug_info)' <<<"$sections" && fail "usr/bin/vistrel is not stripped"

# Each hicolor PNG has the size its folder names.
for png in "$root"/usr/share/icons/hicolor/*x*/apps/*.png; do
  folder=$(basename "$(dirname "$(dirname "$png")")")
  size=$(file -b "$png" | grep -oE '[0-9]+ x [0-9]+' | tr -d ' ')
  [ "$size" = "$folder" ] || fail "$png is $size"
done

# The compressed man page is the one that formats.
zcat "$root/usr/share/man/man1/vistrel.1.gz" | grep -q '^\.TH VISTREL 1' || fail "the man page is not a man page"
# The changelog's newest entry is this version, and the copyright file is machine-readable.
doc=$root/usr/share/doc/vistrel
zcat "$doc/changelog.gz" | head -n 1 | grep -qF "vistrel ($version) " || fail "the changelog's newest entry is not $version"
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
zcat "$doc/README.md.gz" | head -n 1 | grep -qx '# Vistrel' || fail "README.md.gz is not the README"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vistrel ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = x11 ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# A placeholder address is no home page: the field is there only with a real one.
grep -q 'example\.org' <<<"$(field Homepage)" && fail "Homepage is a placeholder: $(field Homepage)"
[ "$(field Description | wc -l)" -gt 2 ] || fail "no long Description"
field Description | tr '\n' ' ' | grep -q 'X11 session.*GNOME on  *Wayland' ||
  fail "the Description does not name the desktops that work: $(field Description)"
depends=$(field Depends)
# Qt's X11 platform plugin comes with libqt6gui6, its Wayland one with qt6-wayland.
for needed in libqt6widgets6 libqt6gui6 libxcb-randr0 libc6 qt6-wayland hicolor-icon-theme; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
exit $failed
