#!/usr/bin/env bash
# Drives the real window as a user does, on a virtual display with a window manager: clicks
# "Compress a File", types a path into the real open dialog, reads the report, presses OK, and
# checks the files on disk; then the same for "Decompress a File", a file that is not a
# container, the question before an earlier container is replaced (No, then Yes), a cancelled
# dialog, and long work cancelled in its progress dialog.  Saves a
# screenshot of the main window.
#
# Usage: e2e_window.sh VELMORA_BINARY SCREENSHOT.png
# The window's message boxes are read through VELMORA_MESSAGE_LOG, which receives the text of
# every box the window shows.
set -euo pipefail

velmora=$1
screenshot=$2
title="Velmora Compression Support Utility"
source "$(dirname "$0")/../window_driver.sh"
e2e_setup e2e
own_display

printf 'report line\n%.0s' $(seq 40) > "$scratch/report.txt"
printf 'not a container, just text' > "$scratch/junk.qzf"

# On one core, so that the long work below lasts long enough to be cancelled however many cores
# the machine has (the window runs a worker for each core it may use).
VELMORA_MESSAGE_LOG="$scratch/boxes.log" taskset -c 0 "$velmora" >"$scratch/velmora.log" 2>&1 &
pids+=($!)
wait_for 1 "$title"
main=$(visible_windows "$title")
eval "$(xdotool getwindowgeometry --shell "$main")"
[ "$WIDTH" -eq 378 ] && [ "$HEIGHT" -eq 102 ] || fail "client area is ${WIDTH}x$HEIGHT, not 378x102"
mkdir -p "$(dirname "$screenshot")"
import -window "$main" "$screenshot"

# Compress: the report, the container on disk, the source gone.
choose 88 "Open a file for compression" "$scratch/report.txt"
text=$(wait_for_box 1)
size=$(( $(stat -c %s "$scratch/report.qzf") - 11 ))
expected="File compressed from 480 bytes to $size bytes.  Ratio: "
[[ "$text" == "$expected"*$'\n\n'"Written: $scratch/report.qzf"$'\n'"The original, report.txt, was replaced by this container." ]] ||
  fail "compression report: '$text'"
press_ok
[ ! -e "$scratch/report.txt" ] || fail "the source is still there"
[ "$(head -c 7 "$scratch/report.qzf")" = "KRVMtxt" ] || fail "the container's header is wrong"

# Decompress: the report, the file back, the container gone.
choose 250 "Open a file for decompression" "$scratch/report.qzf"
text=$(wait_for_box 2)
[ "$text" = "File decompressed from $size bytes to its original size of 480 bytes."$'\n\n'"Written: $scratch/report.txt"$'\n'"The container, report.qzf, was replaced by this file." ] ||
  fail "restore report: '$text'"
press_ok
[ "$(printf 'report line\n%.0s' $(seq 40))" = "$(cat "$scratch/report.txt")" ] || fail "restored bytes differ"
[ ! -e "$scratch/report.qzf" ] || fail "the container is still there"

# A file that is not a container: a message naming it, nothing touched.
choose 250 "Open a file for decompression" "$scratch/junk.qzf"
text=$(wait_for_box 3)
[ "$text" = "This file is not a compressed container."$'\n\n'"$scratch/junk.qzf" ] || fail "not-a-container message: '$text'"
press_ok
[ "$(cat "$scratch/junk.qzf")" = "not a container, just text" ] || fail "the file that is not a container changed"

# An earlier container at the output name: the question, No then Yes.
replace_question_no_then_yes 4 alt+y

# A cancelled dialog starts nothing and shows nothing; the window stays.
xdotool mousemove --window "$main" 88 32 click 1
wait_for 1 "Open a file for compression"
xdotool key Escape
wait_for 0 "Open a file for compression"
sleep 0.3
[ "$(boxes_shown)" -eq 6 ] || fail "a cancelled dialog showed a message"
wait_for 1 "$title"
# Long work: the progress dialog comes up over the window, the window takes no click, and
# Cancel leaves every file as it was, with no message.
write_long_work
sum=$(md5sum < "$scratch/large.txt")
choose 88 "Open a file for compression" "$scratch/large.txt"
wait_for 2 "$title"  # the window and its progress dialog
xdotool mousemove --window "$main" 250 32 click 1
sleep 0.5
[ -z "$(visible_windows "Open a file for decompression")" ] || fail "the busy window took a click"
xdotool key Escape
wait_for 1 "$title"
sleep 0.3
cancel_left_all "$sum" 6
echo "e2e: the window compressed, restored, refused a non-container, survived a cancelled dialog and cancelled long work"
