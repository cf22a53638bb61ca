#!/bin/sh
# Runs a command on a private virtual X display, so GUI tests never touch a real desktop and
# never collide with each other: Xvfb picks a free display number itself and reports it through
# -displayfd; the command runs with DISPLAY set to it (and at most 100 s); Xvfb is stopped
# afterwards whatever happened.  Exit status: the command's, or 1 when Xvfb did not start.
# Usage: run_with_xvfb.sh COMMAND [ARG...]
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-xvfb.XXXXXX") || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb writes the number once it accepts connections.
tries=0
while ! grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ "$tries" -ge 100 ]; then
    echo "run_with_xvfb: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done

DISPLAY=":$(cat "$dir/display")" QT_QPA_PLATFORM=xcb timeout -k 5 100 "$@"
status=$?
exit "$status"
