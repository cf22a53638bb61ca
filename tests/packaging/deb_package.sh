#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from this build, free of lintian errors
# and warnings, its copyright file complete, its desktop entry and the KDE file manager's
# service menus valid, each of their commands given a hostile file name by a real launcher
# (GLib's) receiving it as one word; installed with dpkg, its programs run from /usr/bin, the
# desktop's MIME database knowing the container type; then removed, leaving none of its files.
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

# Errors and warnings fail the test; notes are shown.
lintian --fail-on error --suppress-tags binary-has-unneeded-section "$deb" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian found errors or warnings"
dpkg-deb -x "$deb" "$scratch/root"
[ -f "$scratch/root/usr/share/man/man1/velmora.1.gz" ] || fail "the package lacks velmora.1"
for program in qzf velmora; do
  file -b "$scratch/root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$(sed -n 's/^Maintainer: //p' "$(dirname "$0")/../../README.md")" ] ||
  fail "the package's maintainer is not the one README.md names: $(dpkg-deb -f "$deb" Maintainer)"

# The copyright file in Debian's machine-readable format (lintian reads only a source package's):
# the format named, every licence a file stanza names given in full, none given for nothing.
python3 - "$scratch/root/usr/share/doc/velmora/copyright" <<'PY' || fail "the copyright file is incomplete"
import re, sys
stanzas = [dict(re.findall(r"^([\w-]+):[ \t]*(.*(?:\n[ \t].*)*)", p, re.M)) for p in open(sys.argv[1]).read().split("\n\n")]
problems = []
if stanzas[0].get("Format") != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
    problems.append("the first stanza does not name the format")
named = {n for s in stanzas if "Files" in s for n in re.split(r" and | or ", s.get("License", "").split("\n")[0]) if n}
given = {s["License"].split("\n")[0] for s in stanzas if "Files" not in s and "License" in s and "\n" in s["License"]}
if not any(s.get("Files") == "*" and s.get("Copyright") for s in stanzas):
    problems.append("no Files: * stanza with its copyright")
problems += [f"licence {n} is named but not given" for n in sorted(named - given)]
problems += [f"licence {n} is given but names no file" for n in sorted(given - named)]
print("\n".join(problems), file=sys.stderr)
sys.exit(1 if problems else 0)
PY
grep -q 'MIT' "$scratch/root/usr/share/doc/velmora/copyright" || fail "the copyright file does not name the MIT licence"

# The menus of file managers and launchers: valid entries, the restore offered on the container
# type that the package declares, and every command, run by GLib's launcher on a file whose
# name holds a shell's special characters, receiving that name whole as its only argument.
entry="$scratch/root/usr/share/applications/velmora.desktop"
menus="$scratch/root/usr/share/kio/servicemenus"
for f in "$entry" "$menus/velmora-compress.desktop" "$menus/velmora-restore.desktop"; do
  [ -f "$f" ] || fail "the package lacks ${f#"$scratch/root"}"
  desktop-file-validate "$f" || fail "${f#"$scratch/root"} is not valid"
done
for name in "Compress with Velmora" "Restore with Velmora"; do
  grep -qx "Name=$name" "$entry" || fail "the desktop entry has no action '$name'"
done
# Each action names its operation, so that started with no file it opens that button's dialog.
for action in compress restore; do
  sed -n "/^\[Desktop Action $action\]/,/^\[/p" "$entry" | grep -qx "Exec=velmora --$action %F" ||
    fail "the desktop entry's $action action does not run velmora --$action"
done
declared=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$scratch/root/usr/share/mime/packages/velmora.xml")
grep -qx "MimeType=$declared;" "$menus/velmora-restore.desktop" || fail "the restore menu is not offered on $declared"
grep -qx "MimeType=application/octet-stream;" "$menus/velmora-compress.desktop" || fail "the compress menu is not offered on every file"
mkdir "$scratch/launch" "$scratch/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s"\n' "$scratch/launch/args" > "$scratch/bin/velmora"
chmod +x "$scratch/bin/velmora"
hostile="$scratch/launch/a b;\$(touch injected) 'q' \"&\" -x.txt"
: > "$hostile"
for f in "$entry" "$menus"/*.desktop; do
  grep '^Exec=' "$f" | while read -r exec; do
    printf '[Desktop Entry]\nType=Application\nName=probe\n%s\n' "$exec" > "$scratch/launch/probe.desktop"
    rm -f "$scratch/launch/args"
    (cd "$scratch/launch" && PATH="$scratch/bin:$PATH" gio launch probe.desktop "$hostile") || fail "gio could not launch $exec"
    for _ in $(seq 50); do [ -s "$scratch/launch/args" ] && break; sleep 0.1; done
    # The entry's own option (--compress, --restore), then the name whole.
    options=$(printf '%s\n' "${exec#Exec=velmora}" | sed 's/^ *//; s/ *%F$//')
    want="$hostile"
    [ -z "$options" ] || want="$options"$'\n'"$hostile"
    [ "$(cat "$scratch/launch/args" 2>/dev/null)" = "$want" ] ||
      fail "${f#"$scratch/root"}: $exec gave the program '$(cat "$scratch/launch/args" 2>/dev/null)'"
  done
done
[ ! -e "$scratch/launch/injected" ] || fail "a file name ran a command"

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
[ -f /usr/share/kio/servicemenus/velmora-compress.desktop ] && [ -f /usr/share/kio/servicemenus/velmora-restore.desktop ] ||
  fail "the service menus are not installed"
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
