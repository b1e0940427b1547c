#!/bin/sh
# Installs the build into a temporary root, builds the Debian package, unpacks it with dpkg -x
# and runs the unpacked shell.
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/dest" cmake --install "$build" --prefix /usr/local >/dev/null
test -x "$work/dest/usr/local/bin/tarvoline" || fail "install: no bin/tarvoline"
test -f "$work/dest/usr/local/share/man/man1/tarvoline.1" || fail "install: no man1/tarvoline.1"

(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null) || fail "cpack"
deb=$(ls "$work"/pkg/*.deb)
dpkg-deb -f "$deb" Depends | grep -q 'libreadline8' || fail "the package does not depend on libreadline8"
dpkg -x "$deb" "$work/root"
test -f "$work/root/usr/share/man/man1/tarvoline.1" || fail "package: no manual"
mkdir "$work/cwd"
out=$(cd "$work/cwd" && printf 'echo packaged\n' |
      env -i PATH=/usr/bin:/bin TERM=dumb COLUMNS=1000 "$work/root/usr/bin/tarvoline")
expected="$work/cwd\$ echo packaged
packaged
$work/cwd\$ "
[ "$out" = "$expected" ] || fail "the unpacked shell printed: $out"
echo "install and package: ok"
