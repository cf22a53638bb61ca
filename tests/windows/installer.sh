#!/usr/bin/env bash
# The Windows packages as a user gets them, under wine64 on the caller's display (DISPLAY, with
# a window manager) and Wine prefix (WINEPREFIX): the zip holds exactly the three programs and
# the licence; the installer, run silently, puts them in the user's programs folder with an
# uninstaller, registers .qzf for the current user to open with velmora.exe, adds "Compress
# with Velmora" and "Restore with Velmora" to Explorer's context menus and a Start-menu entry;
# a container opened with the registered command (as a double-click does) is restored by the
# installed program with its report, and the menus' commands, run as Explorer runs them on a
# file whose name holds spaces and a shell's special characters, compress it and restore it;
# started in its own folder, the program's first dialog opens in the user's Documents, and
# started from the Start-menu entry, in the user's profile; the silent uninstall leaves nothing
# behind.
#
# Usage: installer.sh BUILD_DIR     (the x86_64 build, after its `packages` target)
set -euo pipefail

build=$1
wine=/usr/lib/wine/wine64
title="Velmora Compression Support Utility"
winpath() { echo "Z:${1//\//\\}"; }
dialog_settle=1.5  # Wine's dialog lists its folder slowly
box_settle=0.5
source "$(dirname "$0")/../window_driver.sh"
e2e_setup installer '"${wine%/*}/wineserver" -k 2>/dev/null'

setup=$(echo "$build"/velmora-*-win64-setup.exe)
zip=$(echo "$build"/velmora-*-win64.zip)
[ -f "$setup" ] && [ -f "$zip" ] || fail "no installer or zip in $build"
[ "$(unzip -Z1 "$zip" | sort | tr '\n' ' ')" = "LICENSE.txt qzf.exe velmora.exe zlibwapi.dll " ] || fail "the zip holds: $(unzip -Z1 "$zip")"
# The licence, with Windows line ends, and the notices of zlib (zlibwapi.dll) and winpthreads.
licence=$(unzip -p "$zip" LICENSE.txt)
[ "$(head -1 <<<"$licence")" = $'MIT License\r' ] || fail "LICENSE.txt does not begin with the licence's title"
for notice in "Copyright (c) 2026 The Velmora developers" "Permission is hereby granted, free of charge" \
              "Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler" "Copyright (c) 2011-2016 mingw-w64 project"; do
  grep -qF "$notice" <<<"$licence" || fail "LICENSE.txt lacks '$notice'"
done
[ "$(tr -cd '\n' <<<"$licence" | wc -c)" -eq "$(grep -c $'\r$' <<<"$licence")" ] || fail "LICENSE.txt has lines without CR LF"

# What the registry says, as text without the carriage returns; empty when the key is missing.
reg_default() { "$wine" reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p' || true; }
reg_value() { "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_SZ[[:space:]]*//p" || true; }

# run_registered KEY FILE: runs the command of the shell verb KEY on FILE (a Windows path) as
# Explorer does: the name in place of %1, the command line cut into words by Windows' rules
# (double quotes group, blanks separate), no shell; the window's boxes go to boxes.log.
run_registered() {
  local words
  mapfile -t words < <(python3 - "$(reg_default "$1\\command")" "$2" <<'PY'
import sys
line = sys.argv[1].replace("%1", sys.argv[2])
words, word, quoted, started = [], "", False, False
for c in line:
    if c == '"':
        quoted, started = not quoted, True
    elif c in " \t" and not quoted:
        if started:
            words.append(word)
        word, started = "", False
    else:
        word, started = word + c, True
if started:
    words.append(word)
print("\n".join(words))
PY
  )
  [ ${#words[@]} -gt 0 ] || fail "no command registered at $1"
  VELMORA_MESSAGE_LOG="$(winpath "$scratch/boxes.log")" "$wine" "${words[@]}" >/dev/null 2>&1 &
}

# close_window: Alt+F4 on the program's window; waits until it is gone.
close_window() {
  xdotool windowactivate --sync "$(visible_windows "$title")" key alt+F4
  wait_for 0 "$title"
  "${wine%/*}/wineserver" -w
}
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
compress_verb='HKCU\Software\Classes\*\shell\VelmoraCompress'
restore_verb='HKCU\Software\Classes\SystemFileAssociations\.qzf\shell\VelmoraRestore'
[ "$(reg_default "$compress_verb")" = "Compress with Velmora" ] || fail "no 'Compress with Velmora' in every file's menu"
[ "$(reg_default "$restore_verb")" = "Restore with Velmora" ] || fail "no 'Restore with Velmora' in the menu of .qzf files"
readme_maintainer=$(sed -n 's/^Maintainer: //p' "$(dirname "$0")/../../README.md")
[ "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora' Contact)" = "$readme_maintainer" ] ||
  fail "the installed program's contact is not README's maintainer"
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
close_window

# The context menus, on a file whose name a shell would cut or run.
menu_file="$scratch/menu file & (1); 'x' ^%1%.txt"
printf 'from the menu\n%.0s' $(seq 30) > "$menu_file"
run_registered "$compress_verb" "$(winpath "$menu_file")"
text=$(wait_for_box 2)
[[ "$text" == "File compressed from 420 bytes to "*"Written: $(winpath "${menu_file%.txt}.qzf")"$'\n'"The original, "*" was replaced by this container." ]] ||
  fail "Compress with Velmora: '$text'"
press_ok
[ -f "${menu_file%.txt}.qzf" ] && [ ! -e "$menu_file" ] || fail "Compress with Velmora left $(ls "$scratch")"
close_window
run_registered "$restore_verb" "$(winpath "${menu_file%.txt}.qzf")"
text=$(wait_for_box 3)
[[ "$text" == "File decompressed from "*" bytes to its original size of 420 bytes."*"Written: $(winpath "$menu_file")"$'\n'"The container, "*" was replaced by this file." ]] ||
  fail "Restore with Velmora: '$text'"
press_ok
[ "$(cat "$menu_file")" = "$(printf 'from the menu\n%.0s' $(seq 30))" ] || fail "Restore with Velmora: the bytes differ"
close_window

# The first dialog's folder.  A bare name typed into it is found only in the folder it lists:
# started in the program's own folder, the user's Documents (here a folder of the scratch, so
# that Wine's link to the real home is not written to); started from the Start-menu entry, the
# user's profile.  The dialog's memory of the last folder it showed each program is emptied
# first, as for a user who has not used it yet.
shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
forget_dialog_folders() { "$wine" reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\ComDlg32' /f >/dev/null 2>&1 || true; }
documents=$("$wine" reg query "$shell_folders" /v Personal 2>/dev/null | tr -d '\r' | sed -n 's/^ *Personal *REG_EXPAND_SZ[[:space:]]*//p')
mkdir "$scratch/documents"
"$wine" reg add "$shell_folders" /v Personal /t REG_EXPAND_SZ /d "$(winpath "$scratch/documents")" /f >/dev/null 2>&1
forget_dialog_folders
profile=$("$wine" winepath -u "$("$wine" cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')" 2>/dev/null)
printf 'in the documents\n' > "$scratch/documents/start-probe.txt"
printf 'in the profile\n' > "$profile/start-probe.txt"
(cd "$install_dir" && VELMORA_MESSAGE_LOG="$(winpath "$scratch/boxes.log")" "$wine" ./velmora.exe >/dev/null 2>&1 &)
wait_for 1 "$title"
main=$(visible_windows "$title")
choose 88 "Open a file for compression" start-probe.txt
text=$(wait_for_box 4)
[[ "$text" == *"Written: $(winpath "$scratch/documents/start-probe.qzf")"$'\n'* ]] || fail "started in its own folder, the dialog chose: '$text'"
press_ok
close_window
for f in velmora.exe qzf.exe zlibwapi.dll uninstall.exe; do
  [ -f "$install_dir/$f" ] || fail "the dialog's first folder let $f go"
done
[ -z "$documents" ] || "$wine" reg add "$shell_folders" /v Personal /t REG_EXPAND_SZ /d "$documents" /f >/dev/null 2>&1
forget_dialog_folders
VELMORA_MESSAGE_LOG="$(winpath "$scratch/boxes.log")" "$wine" start /unix "$shortcut" >/dev/null 2>&1
wait_for 1 "$title"
main=$(visible_windows "$title")
choose 88 "Open a file for compression" start-probe.txt
text=$(wait_for_box 5)
press_ok
close_window
[ -f "$profile/start-probe.qzf" ] && [ ! -e "$profile/start-probe.txt" ] || { rm -f "$profile"/start-probe.*; fail "started from the Start menu, the dialog chose: '$text'"; }
rm -f "$profile/start-probe.qzf"

"$wine" "$install_dir/uninstall.exe" /S >/dev/null 2>&1 || fail "the silent uninstall failed"
"${wine%/*}/wineserver" -w  # the uninstaller works from a copy of itself in the temporary folder
[ ! -e "$install_dir" ] || fail "the uninstall left $(find "$install_dir" | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the uninstall left the Start-menu entry"
for key in 'HKCU\Software\Classes\.qzf' 'HKCU\Software\Classes\Velmora.Container' \
           'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora' "$compress_verb" "$restore_verb" \
           'HKCU\Software\Classes\*' 'HKCU\Software\Classes\SystemFileAssociations'; do
  ! "$wine" reg query "$key" >/dev/null 2>&1 || fail "the uninstall left $key"
done
echo "installer: installed silently, .qzf opens with velmora.exe, the installed program restored a container," \
  "the context menus compressed and restored a file, the first dialog opened outside the program's folder," \
  "uninstalled without a trace"
