#!/usr/bin/env bash
# Drives velmora.exe under Wine as a user does, on a display that the caller provides (DISPLAY,
# with a window manager) and in the Wine prefix WINEPREFIX: checks the window's title and
# client size, presses Enter on the focused button, clicks "Compress a File", types a path into
# the real open dialog, reads the report (its ratio with the comma the user chose as decimal
# separator), presses OK and checks the container on disk; then the restore, the question before
# an earlier container is replaced (No, then Yes), cancelled long
# work, a container named on the command line, three files named together (Yes to all, one
# summary), the replace question naming the file as it is on disk, a dropped file, and a folder without
# zlibwapi.dll, whose error names the library and leaves the window open.  Saves a screenshot.
#
# Usage: e2e_wine.sh BIN_DIR SCREENSHOT.png [DRAG_SOURCE]
# With DRAG_SOURCE (the Linux build's tests/shell/drag_source), a file is also dragged from it
# and dropped on the window over the X drag-and-drop protocol, which Wine hands the window as
# Explorer's drop.
# The window's message boxes are read through VELMORA_MESSAGE_LOG.
set -euo pipefail

bin=$1
screenshot=$2
drag_source=${3:-}
wine=/usr/lib/wine/wine64
title="Velmora Compression Support Utility"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine-e2e.XXXXXX")
winpath() { echo "Z:${1//\//\\}"; }
cleanup() {
  "${wine%/*}/wineserver" -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "e2e-wine: $*" >&2
  [ -f "$scratch/boxes.log" ] && { echo "--- boxes shown:" >&2; cat "$scratch/boxes.log" >&2; }
  import -window root "$scratch/../velmora-wine-e2e-failure.png" 2>/dev/null || true
  [ -f "$scratch/velmora.log" ] && { echo "--- velmora's output:" >&2; tail -20 "$scratch/velmora.log" >&2; }
  exit 1
}

dialog_settle=1.5  # Wine's dialog lists its folder slowly
box_settle=0.5     # the window takes input again once the operation has ended
source "$(dirname "$0")/../window_driver.sh"

# start_velmora EXE [ARG...]: starts the program; waits for its window unless files are given
# (their boxes may come up at once).
start_velmora() {
  # On one core, so that the long work below lasts long enough to be cancelled however many
  # cores the machine has.
  VELMORA_MESSAGE_LOG="$(winpath "$scratch/boxes.log")" taskset -c 0 "$wine" "$@" >>"$scratch/velmora.log" 2>&1 &
  velmora_pid=$!
  [ $# -gt 1 ] && return 0
  wait_for 1 "$title"
  main=$(visible_windows "$title")
}

# close_velmora: Alt+F4 on the window; waits until the program has ended.
close_velmora() {
  xdotool windowactivate --sync "$main" key alt+F4
  for _ in $(seq 200); do kill -0 "$velmora_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$velmora_pid" 2>/dev/null && fail "closing the window did not end the program"
  wait_for 0 "$title"
}

printf 'report line\n%.0s' $(seq 40) > "$scratch/report.txt"
# The user writes decimals with a comma; the report's ratio must too.
"$wine" reg add 'HKCU\Control Panel\International' /v sDecimal /t REG_SZ /d , /f >/dev/null 2>&1
start_velmora "$bin/velmora.exe"
eval "$(xdotool getwindowgeometry --shell "$main")"
[ "$WIDTH" -eq 378 ] && [ "$HEIGHT" -eq 102 ] || fail "client area is ${WIDTH}x$HEIGHT, not 378x102"
sleep 0.5
mkdir -p "$(dirname "$screenshot")"
import -frame -window "$main" -define png:exclude-chunks=date,time "$screenshot"

# Enter presses the focused button, the first one when the window opens.
xdotool windowactivate --sync "$main" key Return
wait_for 1 "Open a file for compression"
sleep "$dialog_settle"
xdotool key Escape
wait_for 0 "Open a file for compression"
[ "$(boxes_shown)" -eq 0 ] || fail "the cancelled dialog showed a message"

# Compress: the report, the container on disk, the source gone.
choose 88 "Open a file for compression" "$(winpath "$scratch/report.txt")"
text=$(wait_for_box 1)
size=$(( $(stat -c %s "$scratch/report.qzf") - 11 ))
ratio=$(python3 -c "import sys; print(('%.15g' % (100 - int(sys.argv[1]) / 480 * 100)).replace('.', ','))" "$size")
[ "$text" = "File compressed from 480 bytes to $size bytes.  Ratio: $ratio%"$'\n\n'"Written: $(winpath "$scratch/report.qzf")"$'\n'"The original, report.txt, was replaced by this container." ] ||
  fail "compression report: '$text'"
press_ok
[ ! -e "$scratch/report.txt" ] || fail "the source is still there"
[ "$(head -c 7 "$scratch/report.qzf")" = "KRVMtxt" ] || fail "the container's header is wrong"
python3 -c 'import sys, zlib; d = open(sys.argv[1], "rb").read(); sys.exit(zlib.decompress(d[11:]) != b"report line\n" * 40)' \
  "$scratch/report.qzf" || fail "the payload does not restore with python's zlib"

# Decompress: the report, the file back, the container gone.
choose 250 "Open a file for decompression" "$(winpath "$scratch/report.qzf")"
text=$(wait_for_box 2)
[ "$text" = "File decompressed from $size bytes to its original size of 480 bytes."$'\n\n'"Written: $(winpath "$scratch/report.txt")"$'\n'"The container, report.qzf, was replaced by this file." ] ||
  fail "restore report: '$text'"
press_ok
[ "$(printf 'report line\n%.0s' $(seq 40))" = "$(cat "$scratch/report.txt")" ] || fail "restored bytes differ"
[ ! -e "$scratch/report.qzf" ] || fail "the container is still there"
# An earlier container at the output name: the question, No then Yes (Y).
replace_question_no_then_yes 3 y winpath

# Long work: the progress window comes up, and Esc (its Cancel) stops the compression with
# every file as it was and no message.
write_long_work
sum=$(md5sum < "$scratch/large.txt")
choose 88 "Open a file for compression" "$(winpath "$scratch/large.txt")"
wait_for 2 "$title"  # the window and its progress window
xdotool key Escape
wait_for 1 "$title"
sleep 0.5
cancel_left_all "$sum" 5
rm "$scratch/large.txt"

# Closing the window ends the program.
close_velmora

# A container named on the command line (as Explorer passes it) is restored with its report.
printf 'argument line\n%.0s' $(seq 30) > "$scratch/argument.txt"
"$wine" "$bin/qzf.exe" -q "$(winpath "$scratch/argument.txt")" || fail "qzf.exe could not make a container"
# qzf.exe takes a thread count as qzf does.
"$wine" "$bin/qzf.exe" --help | grep -q -- '--threads' || fail "qzf.exe --help does not offer -T"
status=0
threads=$("$wine" "$bin/qzf.exe" -T 2 -t "$(winpath "$scratch/argument.qzf")" 2>&1) || status=$?
[ "$status" = 0 ] || fail "qzf.exe -T 2 -t: $status '$threads'"
: > "$scratch/boxes.log"
start_velmora "$bin/velmora.exe" "$(winpath "$scratch/argument.qzf")"
text=$(wait_for_box 1)
[[ "$text" == "File decompressed from "*" bytes to its original size of 420 bytes."$'\n\n'"Written: $(winpath "$scratch/argument.txt")"$'\n'"The container, argument.qzf, was replaced by this file." ]] ||
  fail "command-line restore report: '$text'"
press_ok
[ "$(cat "$scratch/argument.txt")" = "$(printf 'argument line\n%.0s' $(seq 30))" ] || fail "the argument's bytes differ"
[ ! -e "$scratch/argument.qzf" ] || fail "the argument's container is still there"
main=$(visible_windows "$title")
close_velmora

# Three files named together, each with an earlier container: the question for the first offers
# "Yes to all" (Alt+A), which stands for the rest, and one summary box ends them.
for name in one two three; do
  printf "batch $name\n%.0s" $(seq 10) > "$scratch/$name.txt"
  printf 'KRVMtxt\005\000\000\000older' > "$scratch/$name.qzf"
done
: > "$scratch/boxes.log"
start_velmora "$bin/velmora.exe" "$(winpath "$scratch/one.txt")" "$(winpath "$scratch/two.txt")" "$(winpath "$scratch/three.txt")"
text=$(wait_for_box 1)
[[ "$text" == "$(winpath "$scratch/one.qzf") already exists."* ]] || fail "the batch's replace question: '$text'"
sleep 0.5
xdotool key alt+a
text=$(wait_for_box 2)
[[ "$text" == "3 files compressed, from 320 bytes to "*" bytes; each original was replaced by its container." ]] ||
  fail "the batch's summary: '$text'"
press_ok
for name in one two three; do
  [ ! -e "$scratch/$name.txt" ] && ! cmp -s <(tail -c 5 "$scratch/$name.qzf") <(printf older) ||
    fail "Yes to all did not replace $name.qzf"
done
main=$(visible_windows "$title")
close_velmora

# The replace question names the existing file as it is spelt in its folder, whatever the
# letter case of the file being compressed.
printf 'upper case\n%.0s' $(seq 10) > "$scratch/UPPER.TXT"
printf 'KRVMTXT\005\000\000\000older' > "$scratch/upper.qzf"
: > "$scratch/boxes.log"
start_velmora "$bin/velmora.exe" "$(winpath "$scratch/UPPER.TXT")"
text=$(wait_for_box 1)
[[ "$text" == "$(winpath "$scratch/upper.qzf") already exists."* ]] || fail "the question's name is not the one on disk: '$text'"
press_ok  # No, the default
[ -e "$scratch/UPPER.TXT" ] && [ "$(tail -c 5 "$scratch/upper.qzf")" = older ] || fail "No changed a file"
main=$(visible_windows "$title")
close_velmora

# A file dropped on the window is compressed, with its report.
if [ -n "$drag_source" ]; then
  printf 'dropped line\n%.0s' $(seq 25) > "$scratch/dropped.txt"
  : > "$scratch/boxes.log"
  start_velmora "$bin/velmora.exe"
  "$drag_source" "$scratch/dropped.txt" >"$scratch/drag.out" 2>/dev/null &
  drag_pid=$!
  wait_for 1 "velmora drag source"
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove --window "$(visible_windows "velmora drag source")" 60 40 mousedown 1
  sleep 0.3
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((60 + (X + 189 - 60) * step / 8)) $((40 + (Y + 80 - 40) * step / 8))
    sleep 0.1
  done
  sleep 0.3
  xdotool mouseup 1
  text=$(wait_for_box 1)
  [[ "$text" == "File compressed from 325 bytes to "*$'\n\n'"Written: $(winpath "$scratch/dropped.qzf")"$'\n'"The original, dropped.txt, was replaced by this container." ]] ||
    fail "drop report: '$text'"
  press_ok
  kill "$drag_pid" 2>/dev/null || true
  [ ! -e "$scratch/dropped.txt" ] && [ "$(head -c 7 "$scratch/dropped.qzf")" = "KRVMtxt" ] || fail "the drop did not compress the file"
  close_velmora
else
  echo "e2e-wine: no drag source given; the drop is not tried"
fi

# A copy of the program in a folder without zlibwapi.dll: the error names the library's path
# there, every file stays, and the window stays open.
mkdir "$scratch/alone"
cp "$bin/velmora.exe" "$scratch/alone/"
: > "$scratch/boxes.log"
start_velmora "$scratch/alone/velmora.exe"
choose 88 "Open a file for compression" "$(winpath "$scratch/report.txt")"
text=$(wait_for_box 1)
[[ "$text" == *"$(winpath "$scratch/alone/zlibwapi.dll")"*"cannot load the zlib library"* ]] || fail "missing library message: '$text'"
press_ok
[ -f "$scratch/report.txt" ] && [ ! -e "$scratch/report.qzf" ] || fail "files changed without the library"
[ "$(visible_windows "$title" | wc -l)" -eq 1 ] || fail "the window did not stay open"
echo "e2e-wine: Enter pressed the focused button; the window compressed and restored through the real dialog, asked before replacing a container (No, then Yes), cancelled long work, restored a container named on the command line, ran three named together with Yes to all and one summary, named an existing file as it is on disk${drag_source:+, compressed a dropped file,} and reported a missing zlibwapi.dll"
