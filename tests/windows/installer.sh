#!/usr/bin/env bash
# The Windows packages as a user gets them, under wine64 on the caller's display (DISPLAY, with
# a window manager) and Wine prefix (WINEPREFIX): the zip holds exactly the three files; the
# installer, run silently, puts them in the user's programs folder with an uninstaller,
# registers .qzf for the current user to open with velmora.exe and adds a Start-menu entry; a
# container opened with the registered command (as a double-click does) is restored by the
# installed program with its report; the silent uninstall leaves nothing behind.
#
# Usage: installer.sh BUILD_DIR     (the x86_64 build, after its `packages` target)
set -euo pipefail

build=$1
wine=/usr/lib/wine/wine64
title="Velmora Compression Support Utility"
winpath() { echo "Z:${1//\//\\}"; }
source "$(dirname "$0")/../window_driver.sh"
e2e_setup installer '"${wine%/*}/wineserver" -k 2>/dev/null'

setup=$(echo "$build"/velmora-*-win64-setup.exe)
zip=$(echo "$build"/velmora-*-win64.zip)
[ -f "$setup" ] && [ -f "$zip" ] || fail "no installer or zip in $build"
[ "$(unzip -Z1 "$zip" | sort | tr '\n' ' ')" = "qzf.exe velmora.exe zlibwapi.dll " ] || fail "the zip holds: $(unzip -Z1 "$zip")"

# What the registry says, as text without the carriage returns; empty when the key is missing.
reg_default() { "$wine" reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p' || true; }
local_appdata=$("$wine" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
programs=$("$wine" winepath -u "$local_appdata\\Programs" 2>/dev/null)
start_menu=$("$wine" winepath -u "$("$wine" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs" 2>/dev/null)
install_dir="$programs/Velmora"
shortcut="$start_menu/$title.lnk"
[ ! -e "$install_dir" ] || fail "$install_dir is there before the installation"

"$wine" "$setup" /S >/dev/null 2>&1 || fail "the silent installation failed"
"${wine%/*}/wineserver" -w
for f in velmora.exe qzf.exe zlibwapi.dll uninstall.exe; do
  [ -f "$install_dir/$f" ] || fail "the installation lacks $f"
done
[ -f "$shortcut" ] || fail "no Start-menu entry at $shortcut"
[ "$(reg_default 'HKCU\Software\Classes\.qzf')" = Velmora.Container ] || fail ".qzf is not registered: '$(reg_default 'HKCU\Software\Classes\.qzf')'"
command=$(reg_default 'HKCU\Software\Classes\Velmora.Container\shell\open\command')
[ "$command" = "\"$local_appdata\\Programs\\Velmora\\velmora.exe\" \"%1\"" ] || fail "the open command is '$command'"
version=$(basename "$setup" | cut -d- -f2)
for program in qzf velmora; do
  [ "$("$wine" "$install_dir/$program.exe" --version | tr -d '\r')" = "$program $version ($title)" ] ||
    fail "the installed $program.exe does not answer --version"
done

# A double-click's way: the registered command, with the container for %1, starts the installed
# velmora.exe.  (Wine's shell does not read the per-user classes, so `start FILE` cannot make
# the lookup itself here; the command is taken from the registry as the shell would.)
printf 'opened by type\n%.0s' $(seq 20) > "$scratch/double.txt"
"$wine" "$install_dir/qzf.exe" -q "$(winpath "$scratch/double.txt")" || fail "qzf.exe could not make a container"
program=$(sed -n 's/^"\([^"]*\)" "%1"$/\1/p' <<<"$command")
VELMORA_MESSAGE_LOG="$(winpath "$scratch/boxes.log")" "$wine" "$program" "$(winpath "$scratch/double.qzf")" >/dev/null 2>&1 &
text=$(wait_for_box 1)
[[ "$text" == "File decompressed from "*" bytes to its original size of 300 bytes."$'\n\n'"Written: "*"double.txt"$'\n'"The container, double.qzf, was replaced by this file." ]] ||
  fail "opening through the file type: '$text'"
press_ok
[ "$(cat "$scratch/double.txt")" = "$(printf 'opened by type\n%.0s' $(seq 20))" ] || fail "the restored bytes differ"
xdotool windowactivate --sync "$(visible_windows "$title")" key alt+F4
wait_for 0 "$title"
"${wine%/*}/wineserver" -w

"$wine" "$install_dir/uninstall.exe" /S >/dev/null 2>&1 || fail "the silent uninstall failed"
"${wine%/*}/wineserver" -w  # the uninstaller works from a copy of itself in the temporary folder
[ ! -e "$install_dir" ] || fail "the uninstall left $(find "$install_dir" | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the uninstall left the Start-menu entry"
for key in 'HKCU\Software\Classes\.qzf' 'HKCU\Software\Classes\Velmora.Container' \
           'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora'; do
  ! "$wine" reg query "$key" >/dev/null 2>&1 || fail "the uninstall left $key"
done
echo "installer: installed silently, .qzf opens with velmora.exe, the installed program restored a container, uninstalled without a trace"
