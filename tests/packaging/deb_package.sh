#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from this build, free of lintian errors,
# installed with dpkg, its programs run from /usr/bin, the desktop's MIME database knowing the
# container type; then removed, leaving none of its files.
#
# Usage: deb_package.sh BUILD_DIR MIME_LOOKUP
# Installing needs root; elsewhere, and where a velmora package is installed already (it is
# not ours to remove), only the build and lintian run and the test reports itself skipped (77).
set -euo pipefail

build=$1
lookup=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-deb.XXXXXX")
installed=false
cleanup() {
  if $installed; then dpkg -r velmora >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "deb: $*" >&2; exit 1; }

cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(echo "$scratch"/out/velmora_*_*.deb)
[ -f "$deb" ] || fail "no package in $scratch/out"

# Errors fail the test; warnings and notes are shown.
lintian --fail-on error --suppress-tags binary-has-unneeded-section "$deb" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian found errors"
dpkg-deb -x "$deb" "$scratch/root"
[ -f "$scratch/root/usr/share/man/man1/velmora.1.gz" ] || fail "the package lacks velmora.1"
for program in qzf velmora; do
  file -b "$scratch/root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done

if [ "$(id -u)" -ne 0 ]; then echo "deb: built and checked; installing needs root"; exit 77; fi
if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q 'ok installed'; then
  echo "deb: built and checked; velmora is installed on this machine already, so it is not installed again"
  exit 77
fi

# Other builds on this machine may install theirs at the same time, and apt may hold dpkg's
# lock: one test at a time, and a few tries while the lock is taken.
exec 9>/tmp/velmora-package-test.lock
flock -w 600 9 || fail "another package test held the lock for ten minutes"
for try in $(seq 30); do
  if dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1; then installed=true; break; fi
  grep -q 'lock' "$scratch/dpkg.log" || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i failed"; }
  sleep 2
done
$installed || fail "dpkg's lock stayed taken"

version=$(dpkg-deb -f "$deb" Version)
[ "$(/usr/bin/qzf --version)" = "qzf $version (Velmora Compression Support Utility)" ] || fail "qzf --version: $(/usr/bin/qzf --version)"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/velmora --version)" = "velmora $version (Velmora Compression Support Utility)" ] ||
  fail "velmora --version without a display"
man -w velmora >/dev/null 2>&1 || fail "man velmora finds no page"
# The package's trigger compiled the type into the system's database.
printf 'KRVMtxt\0\0\0\0\x78\xda' > "$scratch/sample"
[ "$("$lookup" "$scratch/sample" | cut -d' ' -f2)" = application/x-velmora-qzf ] ||
  fail "the installed MIME database does not know the container: $("$lookup" "$scratch/sample")"
grep -q '^MimeType=application/x-velmora-qzf;' /usr/share/applications/velmora.desktop || fail "the desktop entry lacks MimeType"
desktop-file-validate /usr/share/applications/velmora.desktop || fail "the desktop entry is not valid"
printf 'round trip\n' > "$scratch/round.txt"
/usr/bin/qzf -q "$scratch/round.txt" && /usr/bin/qzf -dq "$scratch/round.qzf" || fail "the installed qzf failed"
[ "$(cat "$scratch/round.txt")" = "round trip" ] || fail "the installed qzf changed the bytes"

dpkg -L velmora > "$scratch/files"
dpkg -r velmora >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -r failed"; }
installed=false
while read -r path; do
  [ -d "$path" ] || [ ! -e "$path" ] || fail "$path is still there after removal"
done < "$scratch/files"
[ ! -e /usr/share/mime/packages/velmora.xml ] || fail "the MIME package file stayed"
echo "deb: built, lintian clean of errors, installed, run from /usr/bin and removed without a trace"
