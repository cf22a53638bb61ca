#!/usr/bin/env bash
# Peak memory and time of qzf on a pipe: compressing 1.5 GB of zeros, and 1.5 GB of a corpus
# file repeated, from standard input to /dev/null at -T 2, and restoring the zeros' container
# from standard input; and 2.2 GB of zeros, which must be refused having read no more than the
# container's limit.  A short run checks the container it writes with python's zlib first.
# Fails when a peak passes 40 MiB at 2 threads.
#
# Usage: bench/pipe_memory.sh [THREADS]     (default 2)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
corpus=$(dirname "$repo")/shared/corpus
threads=${1:-2}
limit_kib=$((40 << 10))
size=1500000000

"$repo/scripts/deps" build bench

build=$repo/build-bench
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_GUI=OFF -DVELMORA_TESTS=OFF >/dev/null
nice cmake --build "$build" -j2 --target qzf >/dev/null
qzf=$build/cli/qzf

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-pipe.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
unzip -q -o "$corpus/dickens.zip" -d "$scratch"
text=$scratch/dickens

# repeat FILE BYTES: FILE over and over, cut at BYTES.
repeat() { while cat "$1"; do :; done | head -c "$2"; }

# The container is sound: header, size, and a payload python's zlib restores to the input.
repeat "$text" $((24 << 20)) > "$scratch/in"
"$qzf" -q -T "$threads" < "$scratch/in" > "$scratch/out.qzf"
python3 - "$scratch/in" "$scratch/out.qzf" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
box = open(sys.argv[2], "rb").read()
assert box[:4] == b"KRVM" and box[4:7] == b"   ", box[:11]
assert struct.unpack("<i", box[7:11])[0] == len(data)
assert box[11:13] == b"\x78\xda"
assert zlib.decompress(box[11:]) == data, "payload does not restore the input"
PY
rm -f "$scratch/in" "$scratch/out.qzf"

# measure NAME ARGS PRODUCER...: pipes the producer's output through qzf ARGS to /dev/null and
# prints NAME, peak KiB, seconds, qzf's exit status and its last line.
failed=0
measure() {
  local name=$1 args=$2; shift 2
  set +e
  "$@" | /usr/bin/time -f '%M %e' -o "$scratch/time" "$qzf" $args -T "$threads" > /dev/null 2> "$scratch/err"
  local status=${PIPESTATUS[1]}  # qzf's; the producer's is SIGPIPE when it stopped reading
  set -e
  read -r kib seconds < <(tail -1 "$scratch/time")
  printf '%-28s %8.1f MiB %8.1f s  exit %d  %s\n' "$name" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" \
    "$seconds" "$status" "$(grep -v '^Command' "$scratch/err" | tail -1)"
  if [ "$kib" -gt "$limit_kib" ] && [ "$threads" -le 2 ]; then
    echo "pipe_memory: $name: peak $kib KiB passes $limit_kib KiB" >&2
    failed=1
  fi
  last_status=$status
}

echo "qzf on a pipe at -T $threads (peak resident memory, wall time)"
measure "compress 1.5 GB of zeros" "" head -c "$size" /dev/zero
[ "$last_status" -eq 0 ] || failed=1
head -c "$size" /dev/zero | "$qzf" -q -T "$threads" > "$scratch/zeros.qzf"
measure "restore them" "-d" cat "$scratch/zeros.qzf"
[ "$last_status" -eq 0 ] || failed=1
measure "compress 1.5 GB of dickens" "" repeat "$text" "$size"
[ "$last_status" -eq 0 ] || failed=1
measure "2.2 GB of zeros (refused)" "" head -c 2200000000 /dev/zero
[ "$last_status" -eq 1 ] && grep -q 'more than 2147483647 bytes' "$scratch/err" || { echo "pipe_memory: 2.2 GB was not refused" >&2; failed=1; }
exit $failed
