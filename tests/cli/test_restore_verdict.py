#!/usr/bin/env python3
"""qzf's restore against python's zlib: for sound, mutated and hand-built containers at sizes
that restore in pieces, `qzf -t`, `-d` and `-dc` at -T 1 and -T 2 either give exactly zlib's
bytes, of any length within the room of the recorded size, or refuse with nothing written and
the container kept.  A stream
destination is never begun again: sound containers with trailing bytes and foreign streams with
a sync flush every MiB restore whole to standard output."""
import os
import random
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qzf_support import ScratchCase, container, read, restore_room, run, run_piped, snapshot, write  # noqa: E402

MiB = 1 << 20
SEAL = b"\x00\x00\xff\xff"


def data(n, seed):
    """Text with random stretches (sealed pieces, not one dense run)."""
    rng = random.Random(seed)
    words = [b"piece ", b"seal ", b"block ", b"window ", b"stored ", b"\n"]
    parts, size = [], 0
    while size < n:
        part = rng.randbytes(200) if rng.randrange(16) == 0 else rng.choice(words)
        parts.append(part)
        size += len(part)
    return b"".join(parts)[:n]


def zlib_verdict(payload, n):
    """zlib's bytes when it takes the payload as a stream that fits the room of a recorded size
    of n bytes, else None; and the bytes it gives before it stops (for a stream output that
    cannot be taken back)."""
    d = zlib.decompressobj()
    out = []
    try:
        for at in range(0, len(payload), 65536):
            out.append(d.decompress(payload[at:at + 65536]))
            if d.eof:
                break
    except zlib.error:
        return None, b"".join(out)
    whole = b"".join(out)
    return (whole if d.eof and len(whole) <= restore_room(n) else None), whole


def seal_ends(payload):
    ends, at = [], payload.find(SEAL, 2)
    while at >= 0:
        ends.append(at + 4)
        at = payload.find(SEAL, at + 1)
    return ends


def stored(chunk, final):
    """Stored blocks of 65000 bytes holding `chunk`."""
    out = bytearray()
    for at in range(0, max(len(chunk), 1), 65000):
        piece = chunk[at:at + 65000]
        out += bytes([1 if final and at + 65000 >= len(chunk) else 0])
        out += struct.pack("<HH", len(piece), ~len(piece) & 0xFFFF) + piece
    return bytes(out)


def adler(b):
    return struct.pack(">I", zlib.adler32(b))


class RestoreVerdict(ScratchCase):
    @classmethod
    def setUpClass(cls):
        cls.size = 3 * MiB + 777  # chunks of 1 MiB: four pieces
        cls.a, cls.b = data(cls.size, 1), data(cls.size, 2)
        cls.ours_a, cls.ours_b = (cls.compress(d) for d in (cls.a, cls.b))

    @staticmethod
    def compress(d):
        status, packed, said = run_piped("-c", data=d)
        assert status == 0, said
        return packed[11:]

    def check(self, name, payload, n):
        want, partial = zlib_verdict(payload, n)
        path = write(self.path("c.qzf"), container(b"bin", n, payload))
        for threads in ("1", "2"):
            with self.subTest(name=name, threads=threads):
                before = snapshot(self.dir)
                tested = run("-t", "-T", threads, path)
                self.assertEqual(tested.returncode, 0 if want is not None else 1, tested.stderr)
                status, out, said = run_piped("-dc", "-T", threads, path)
                if want is not None:
                    self.assertEqual((status, out), (0, want), said)
                else:
                    self.assertEqual(status, 1)
                    self.assertIn("Decompression halted", said)
                    # Whatever went out before the refusal is what zlib gave there too.
                    self.assertTrue(partial.startswith(out) or out.startswith(partial))
                    self.assertLessEqual(len(out), restore_room(n))
                self.assertEqual(snapshot(self.dir), before)
                restored = run("-d", "-k", "-T", threads, path)
                if want is not None:
                    self.assertEqual(restored.returncode, 0, restored.stderr)
                    self.assertEqual(read(self.path("c.bin")), want)
                    os.unlink(self.path("c.bin"))
                else:
                    self.assertEqual(restored.returncode, 1)
                    self.assertIn("Decompression halted", restored.stderr)
                self.assertEqual(snapshot(self.dir), before)

    def test_sound_and_mutated_containers(self):
        a, ours = self.a, self.ours_a
        self.assertEqual(len(seal_ends(ours)), 3, "the fixture no longer restores in pieces")
        rng = random.Random(5)
        cases = [("ours", ours, self.size),
                 ("zlib", zlib.compress(a, 9), self.size),
                 ("trailing zero bytes", ours + bytes(4), self.size),
                 ("trailing seal", ours + SEAL, self.size),
                 ("recorded a byte over", ours, self.size + 1),
                 ("recorded 1000 over", ours, self.size + 1000),
                 ("recorded 1000 short", ours, self.size - 1000),
                 ("recorded 10% short", ours, self.size - self.size // 10),
                 ("a stream that ends long before its recorded size, bytes after it",
                  zlib.compress(a[:MiB], 9) + bytes(5000), self.size),
                 ("cut", ours[:-5], self.size)]
        for _ in range(4):
            at = rng.randrange(len(ours))
            cases.append((f"bit flip at {at}", ours[:at] + bytes([ours[at] ^ 1 << rng.randrange(8)]) + ours[at + 1:],
                          self.size))
        end = seal_ends(ours)[1]
        cases.append(("byte after a seal", ours[:end] + bytes([ours[end] | 7]) + ours[end + 1:], self.size))
        cases.append(("seal moved", ours[:end - 4] + ours[end:end + 3] + SEAL + ours[end + 3:], self.size))
        # The first two pieces of A, the rest of B, with the check value of what they hold.
        spliced = ours[:end] + self.ours_b[seal_ends(self.ours_b)[1]:-4]
        joined = a[:2 * MiB] + self.b[2 * MiB:]
        cases.append(("spliced", spliced + adler(joined), self.size))
        cases.append(("spliced, A's check value", spliced + ours[-4:], self.size))
        for name, payload, n in cases:
            self.check(name, payload, n)

    def test_stored_blocks_across_seals(self):
        # A final stored block ending two bytes past a false seal, then (for a reader that puts
        # 03 00 behind each piece) a last piece of its own and that reading's check value.
        n = 2 * MiB + 100
        d = bytearray(self.a[:2 * MiB])
        d[-6:] = SEAL + b"\x01\x64"
        d = bytes(d)
        third = self.a[2 * MiB:n]
        body = (b"\x78\xda" + stored(d[:MiB], False) + b"\x00" + SEAL + stored(d[MiB:-40000], False)
                + stored(d[-40000:], True))
        crafted = body + b"\x00\x9b\xff" + third + adler(d[:-2] + b"\x03\x00" + third)
        self.assertEqual(len(seal_ends(crafted)), 2)
        self.check("final stored block two bytes past a false seal", crafted, n)
        # The same false seal inside a block zlib reads whole, recorded at zlib's size.
        self.check("false seal inside stored data", body + adler(d), 2 * MiB)


class StreamsAreNeverBegunAgain(ScratchCase):
    def test_trailing_bytes_and_sync_flushed_streams_restore_whole_to_a_stream(self):
        def flushed_every(d, every):  # seals where ours would be, with history across them
            z = zlib.compressobj(6)
            parts = [z.compress(d[at:at + every]) + z.flush(zlib.Z_SYNC_FLUSH if at + every < len(d) else zlib.Z_FINISH)
                     for at in range(0, len(d), every)]
            return container(b"bin", len(d), b"".join(parts))
        d = data(9 * 10 ** 6, 3)
        status, ours, said = run_piped("-c", data=d)
        self.assertEqual(status, 0, said)
        cases = [("sound, four zero bytes after", d, ours + bytes(4)),
                 ("sync flush every MiB", d[:4 * 10 ** 6], flushed_every(d[:4 * 10 ** 6], MiB)),
                 ("sync flush every 2 MiB", d, flushed_every(d, 2 * MiB))]
        for name, d, packed in cases:
            path = write(self.path("c.qzf"), packed)
            for args in (["-dc", "-T", "1", path], ["-dc", "-T", "2", path], ["-d"]):
                with self.subTest(name=name, args=args):
                    status, out, said = run_piped(*args, data=packed if args == ["-d"] else b"")
                    self.assertEqual(status, 0, said)
                    self.assertTrue(out == d, f"{len(out)} bytes of {len(d)}")


if __name__ == "__main__":
    unittest.main()
