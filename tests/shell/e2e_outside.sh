#!/usr/bin/env bash
# Files from outside, end to end on a virtual display with a window manager: two files dropped
# on the window by a real drag (the X drag-and-drop protocol, from drag_source) are compressed
# one after the other, with one summary box; Enter on the focused button opens its dialog; a
# container named on the command line is restored with its report; three files named on the
# command line end in one summary box, the one refused first; the desktop actions' --compress and
# --restore with no file open that button's dialog at once; --help and --version answer
# without a display, and anything else there is refused with a sentence pointing to qzf (exit
# 1, not Qt's abort).  Saves a screenshot of the drop's summary.
#
# Usage: e2e_outside.sh VELMORA_BINARY DRAG_SOURCE_BINARY SCREENSHOT.png
set -euo pipefail

velmora=$1
drag_source=$2
screenshot=$3
title="Velmora Compression Support Utility"
source "$(dirname "$0")/../window_driver.sh"
e2e_setup e2e-outside

# Without a display: the answers, no window.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$velmora" --help) || fail "--help failed without a display"
[[ "$help" == "Usage: velmora [FILE]..."* ]] || fail "--help printed: $help"
[[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$velmora" --version)" == "velmora "* ]] || fail "--version failed without a display"
# A word that is no option is bad usage (2), told before Qt starts, whatever Qt's own options.
for args in "--bogus" "-platform offscreen --bogus" "-x file"; do
  set +e
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$velmora" $args 2>&1)
  status=$?
  set -e
  [ "$status" = 2 ] && [[ "$said" == "velmora: unknown option"* ]] || fail "velmora $args: exit $status, said: $said"
done
# The window without a display: a sentence and 1 before Qt starts, for a file, for none, for an
# action, and for Qt's X11 platform named with no server; a platform that draws nowhere needs none.
printf 'left alone' > "$scratch/alone.txt"
for args in "$scratch/alone.txt" "" "--compress" "-platform xcb $scratch/alone.txt"; do
  set +e
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$velmora" $args 2>&1)
  status=$?
  set -e
  [ "$status" = 1 ] && [[ "$said" == "velmora: there is no display to open the window on"*"qzf does the same work on a terminal"* ]] ||
    fail "velmora $args without a display: exit $status, said: $said"
done
[ "$(cat "$scratch/alone.txt")" = "left alone" ] && [ ! -e "$scratch/alone.qzf" ] || fail "a file was touched without a display"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY timeout 2 "$velmora" -platform offscreen >/dev/null 2>&1
status=$?
set -e
[ "$status" = 124 ] || fail "velmora -platform offscreen without a display did not start (exit $status)"

own_display
mkdir "$scratch/files"
printf 'first file, %.0s' $(seq 50) > "$scratch/files/first.txt"
printf 'second file\n%.0s' $(seq 50) > "$scratch/files/second.log"

start_velmora() {
  VELMORA_MESSAGE_LOG="$scratch/boxes.log" "$velmora" "$@" >>"$scratch/velmora.log" 2>&1 &
  velmora_pid=$!
  pids+=($velmora_pid)
}

# Drop: press on the source, move across to the window in steps as a hand does, release.
start_velmora
wait_for 1 "$title"
main=$(visible_windows "$title")
"$drag_source" "$scratch/files/first.txt" "$scratch/files/second.log" >"$scratch/drag.out" 2>/dev/null &
pids+=($!)
wait_for 1 "velmora drag source"
source_window=$(visible_windows "velmora drag source")
eval "$(xdotool getwindowgeometry --shell "$main")"
target_x=$((X + 189)) target_y=$((Y + 80))
xdotool mousemove --window "$source_window" 60 40 mousedown 1
sleep 0.3
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove $((60 + (target_x - 60) * step / 8)) $((40 + (target_y - 40) * step / 8))
  sleep 0.1
done
sleep 0.3
xdotool mouseup 1
text=$(wait_for_box 1)
payloads=$(( $(stat -c %s "$scratch/files/first.qzf") + $(stat -c %s "$scratch/files/second.qzf") - 22 ))
[ "$text" = "2 files compressed, from 1200 bytes to $payloads bytes; each original was replaced by its container." ] ||
  fail "drop summary: '$text'"
mkdir -p "$(dirname "$screenshot")"
import -window root "$screenshot"
press_ok
sleep 0.3
[ "$(boxes_shown)" -eq 1 ] || fail "files dropped together showed more than one box"
for _ in $(seq 40); do [ -s "$scratch/drag.out" ] && break; sleep 0.05; done
[ "$(cat "$scratch/drag.out")" = copy ] || fail "the drag source was told '$(cat "$scratch/drag.out")', not copy"
[ ! -e "$scratch/files/first.txt" ] && [ ! -e "$scratch/files/second.log" ] || fail "a dropped source is still there"
[ "$(head -c 7 "$scratch/files/second.qzf")" = "KRVMlog" ] || fail "the second container's header is wrong"

# Enter presses the focused button: the first one has the focus when the window opens.
xdotool windowactivate --sync "$main"
xdotool key Return
wait_for 1 "Open a file for compression"
xdotool key Escape
wait_for 0 "Open a file for compression"
sleep 0.3
[ "$(boxes_shown)" -eq 1 ] || fail "the cancelled dialog showed a message"
xdotool windowactivate --sync "$main" key alt+F4
for _ in $(seq 100); do kill -0 "$velmora_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$velmora_pid" 2>/dev/null && fail "closing the window did not end the program"

# The desktop entry's actions started with no file: that button's open-file dialog at once.
for action in "--compress:Open a file for compression" "--restore:Open a file for decompression"; do
  start_velmora "${action%%:*}"
  wait_for 1 "${action#*:}"
  wait_for 1 "$title"
  xdotool key Escape
  wait_for 0 "${action#*:}"
  xdotool windowactivate --sync "$(visible_windows "$title")" key alt+F4
  for _ in $(seq 100); do kill -0 "$velmora_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$velmora_pid" 2>/dev/null && fail "velmora ${action%%:*} did not end with its window"
done

# The command line: a container is restored, with its report, without the dialog.
: > "$scratch/boxes.log"
cd "$scratch"  # a name relative to the folder the program starts in
start_velmora files/first.qzf
text=$(wait_for_box 1)  # the window, and at once the report
[[ "$text" == "File decompressed from "*" bytes to its original size of 600 bytes."$'\n\n'"Written: $scratch/files/first.txt"$'\n'"The container, first.qzf, was replaced by this file." ]] ||
  fail "command-line restore report: '$text'"
press_ok
[ "$(cat "$scratch/files/first.txt")" = "$(printf 'first file, %.0s' $(seq 50))" ] || fail "restored bytes differ"
[ ! -e "$scratch/files/first.qzf" ] || fail "the container is still there"
xdotool windowactivate --sync "$(visible_windows "$title")" key alt+F4
for _ in $(seq 100); do kill -0 "$velmora_pid" 2>/dev/null || break; sleep 0.05; done

# Three files on the command line: one box at the end, the file that was refused first.
printf 'not a container' > "$scratch/files/junk.qzf"
: > "$scratch/boxes.log"
start_velmora files/first.txt files/junk.qzf files/second.qzf
text=$(wait_for_box 1)
payload=$(( $(stat -c %s "$scratch/files/first.qzf") - 11 ))
expected="$scratch/files/junk.qzf"$'\n'"This file is not a compressed container."$'\n\n'"1 file compressed, from 600 bytes to $payload bytes; the original was replaced by its container."$'\n'"1 file restored, from "
[[ "$text" == "$expected"*" bytes to 600 bytes; the container was replaced by its file." ]] || fail "command-line summary: '$text'"
press_ok
sleep 0.3
[ "$(boxes_shown)" -eq 1 ] || fail "files named together showed more than one box"
[ -e "$scratch/files/second.log" ] && [ ! -e "$scratch/files/first.txt" ] && [ "$(cat "$scratch/files/junk.qzf")" = "not a container" ] ||
  fail "the files named together are not as the summary says"
echo "e2e-outside: a real drop compressed two files with one summary, Enter pressed the focused button, a container on the command line was restored, three files on it ended in one summary"
