# Helpers for the end-to-end tests that drive the program's real window with xdotool, sourced by
# tests/shell/e2e_window.sh and e2e_outside.sh (Qt), tests/windows/e2e_wine.sh and installer.sh
# (Win32 under Wine).
#
# The caller defines (or has e2e_setup define): fail MESSAGE (reports and exits), scratch (a
# folder whose boxes.log the program appends each message box's text to, through
# VELMORA_MESSAGE_LOG), pids (an array, for own_display); and title (the window's title), main
# (the window's id, before choose), and may set dialog_settle (seconds the open dialog needs
# before it takes keys) and box_settle (seconds the window needs after a box closes before it
# takes input again).

dialog_settle=${dialog_settle:-0.8}

# e2e_setup NAME [COMMAND]: a scratch folder ($scratch), the array `pids` of processes to stop
# (own_display adds to it), a trap that runs COMMAND (e.g. ending a Wine session), stops them
# and removes the folder at the end, and `fail` that prefixes NAME and shows the boxes seen.
e2e_setup() {
  e2e_name=$1
  e2e_cleanup=${2:-}
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-$e2e_name.XXXXXX")
  pids=()
  trap 'eval "$e2e_cleanup" || true; for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$scratch"' EXIT
  fail() {
    echo "$e2e_name: $*" >&2
    [ -f "$scratch/boxes.log" ] && { echo "--- boxes shown:" >&2; cat "$scratch/boxes.log" >&2; }
    exit 1
  }
}

# own_display: starts a private Xvfb (whatever DISPLAY says, so no real desktop is touched) and
# openbox on it, exports DISPLAY, and adds both to the caller's array `pids` to stop at the end.
own_display() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  [ -s "$scratch/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$scratch/display")"
  openbox >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
}
box_settle=${box_settle:-0}

# visible_windows NAME: the ids of the visible windows named exactly NAME.
visible_windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }

# wait_for COUNT NAME: waits until COUNT windows named NAME are visible.
wait_for() {
  for _ in $(seq 400); do
    [ "$(visible_windows "$2" | wc -l)" -eq "$1" ] && return 0
    sleep 0.05
  done
  fail "expected $1 window(s) named '$2'"
}

# How many boxes the window has shown so far (grep -c prints 0 itself, then fails).
boxes_shown() {
  local n
  n=$(grep -c $'^\f$' "$scratch/boxes.log" 2>/dev/null) || true
  echo "${n:-0}"
}

# wait_for_box N: waits for the N-th message box to be up and prints its text.
wait_for_box() {
  for _ in $(seq 400); do [ "$(boxes_shown)" -ge "$1" ] && break; sleep 0.05; done
  [ "$(boxes_shown)" -ge "$1" ] || fail "no message box $1"
  wait_for 2 "$title"  # the window and its box
  awk -v n="$1" 'BEGIN { RS = "\n\f\n" } NR == n { printf "%s", $0 }' "$scratch/boxes.log" | tr -d '\r'
}

# Presses OK; again if the box had not taken the focus yet when the key came.
# A next box that was already on its way (files run one after another) also ends the wait.
press_ok() {
  local shown
  shown=$(boxes_shown)
  for _ in $(seq 5); do
    xdotool key Return
    for _ in $(seq 40); do
      if [ "$(visible_windows "$title" | wc -l)" -eq 1 ] || [ "$(boxes_shown)" -gt "$shown" ]; then
        sleep "$box_settle"
        return 0
      fi
      sleep 0.05
    done
  done
  fail "the message box did not close"
}

# choose BUTTON_X DIALOG_TITLE PATH: clicks a button of the main window and picks PATH in the
# open dialog.
choose() {
  xdotool mousemove --window "$main" "$1" 32 click 1
  wait_for 1 "$2"
  sleep "$dialog_settle"  # the dialog reads its folder before it takes keys
  xdotool type --delay 5 "$3"
  xdotool key Return
}

# replace_question_no_then_yes FIRST_BOX YES_KEY [PATH_FORM]: with an earlier container at the
# output name, compressing asks a Yes/No question naming it (box FIRST_BOX), No the default:
# Return leaves both files as they were and shows nothing more; YES_KEY answers Yes, which
# replaces it and shows the report.  PATH_FORM turns a path into the form the window is given
# and shows (winpath under Wine; the path itself by default).
replace_question_no_then_yes() {
  local n=$1 yes_key=$2 form=${3:-echo} text
  printf 'KRVMtxt\005\000\000\000older' > "$scratch/edit.qzf"
  printf 'new edits' > "$scratch/edit.txt"
  choose 88 "Open a file for compression" "$($form "$scratch/edit.txt")"
  text=$(wait_for_box "$n")
  [[ "$text" == "$($form "$scratch/edit.qzf") already exists."* ]] || fail "replace question: '$text'"
  press_ok
  sleep 0.5
  [ "$(boxes_shown)" -eq "$n" ] || fail "No was followed by another box"
  [ "$(cat "$scratch/edit.txt")" = "new edits" ] || fail "No deleted the source"
  [ "$(tail -c 5 "$scratch/edit.qzf")" = "older" ] || fail "No replaced the earlier container"
  choose 88 "Open a file for compression" "$($form "$scratch/edit.txt")"
  wait_for_box $((n + 1)) >/dev/null
  xdotool key "$yes_key"
  text=$(wait_for_box $((n + 2)))
  [[ "$text" == "File compressed from 9 bytes to "* ]] || fail "report after Yes: '$text'"
  press_ok
  [ ! -e "$scratch/edit.txt" ] || fail "Yes left the source"
  [ "$(head -c 8 "$scratch/edit.qzf" | tail -c 1 | od -An -tu1 | tr -d ' ')" = 9 ] || fail "Yes did not write the new container"
}

# write_long_work: writes $scratch/large.txt, work long enough to be cancelled on one core: word
# salad, which zlib's level 9 deflates at a few MB/s (some seconds for its 22 MB).
write_long_work() {
  python3 -c "
import random, sys
rng = random.Random(3)
words = ['the ', 'chunk ', 'of ', 'deflate ', 'stream ', 'and ', 'zlib ', 'restores ', 'every ', 'byte, ', '\\n']
sys.stdout.write(''.join(rng.choice(words) for _ in range(4000000)))" > "$scratch/large.txt"
}

# cancel_left_all MD5 BOXES: after long work on $scratch/large.txt was cancelled, no box beyond
# the BOXES shown before, the source's bytes as they were, and no container or temporary file.
cancel_left_all() {
  local leftover
  [ "$(boxes_shown)" -eq "$2" ] || fail "a cancelled operation showed a message"
  [ "$(md5sum < "$scratch/large.txt")" = "$1" ] || fail "the cancelled source changed"
  leftover=$(find "$scratch" -maxdepth 1 \( -name 'large.qzf' -o -name '.*.tmp' \))
  [ -z "$leftover" ] || fail "a cancelled operation left $leftover"
}
