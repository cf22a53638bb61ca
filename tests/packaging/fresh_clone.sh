#!/usr/bin/env bash
# README's packaging step on a fresh clone: `./run` (without a display it builds, says so and
# stops with 1), then `cpack -G DEB` in its build folder; the package must hold both programs
# and both manual pages.  The clone is of the commit checked out in SOURCE_DIR: what is not
# committed is not tested.
#
# Usage: fresh_clone.sh SOURCE_DIR
set -euo pipefail

source_dir=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-clone.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "fresh clone: $*" >&2; exit 1; }

git clone -q "$source_dir" "$scratch/velmora"
git -C "$scratch/velmora" checkout -q --detach "$(git -C "$source_dir" rev-parse HEAD)"
# The shared corpus sits beside the repository, as ../shared does for the real one.
[ -d "$source_dir/../shared" ] && ln -s "$(cd "$source_dir/../shared" && pwd)" "$scratch/shared"

status=0
(cd "$scratch/velmora" && env -u DISPLAY -u WAYLAND_DISPLAY ./run) >"$scratch/run.log" 2>&1 || status=$?
grep -q "there is no display" "$scratch/run.log" && [ "$status" -eq 1 ] ||
  { cat "$scratch/run.log" >&2; fail "./run did not build and stop for want of a display (status $status)"; }

(cd "$scratch/velmora/build" && cpack -G DEB) >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed after ./run"; }
deb=$(ls "$scratch"/velmora/build/velmora_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no package in build/"
dpkg-deb -c "$deb" | awk '{print $NF}' >"$scratch/contents"
for file in ./usr/bin/qzf ./usr/bin/velmora ./usr/share/man/man1/qzf.1.gz ./usr/share/man/man1/velmora.1.gz \
            ./usr/share/icons/hicolor/48x48/apps/velmora.png; do
  grep -qx "$file" "$scratch/contents" || fail "the package made after ./run lacks $file"
done
echo "fresh clone: ./run, then cpack -G DEB in build/, made $(basename "$deb") with both programs and their pages"
