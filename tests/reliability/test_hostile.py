#!/usr/bin/env python3
"""Hostile and odd inputs given to qzf: forged sizes, payloads longer than recorded, trailing
bytes, devices, an output name that is a folder, a read-only folder, a full file system and a
source that changes size while it is read.  Each gets a clear message (or a clean restore) and
leaves every file as it was."""
import os
import stat
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qzf_support import (QZF, ScratchCase, container, read, restore_container, run, snapshot,  # noqa: E402
                    text_bytes, write)

SHIM = os.path.abspath(os.environ.get("FAULT_SHIM", "fault_shim.so"))
LARGEST_SIZE = 2**31 - 1
MEMORY_LIMIT_KIB = 64 * 1024  # qzf itself needs a few MiB; a forged size must not cost more


def run_measured(*args):
    """Runs qzf; returns (exit code, stdout, stderr, peak resident memory in KiB)."""
    p = subprocess.Popen([QZF, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with p.stdout, p.stderr:
        out, err = p.stdout.read(), p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, out.decode(), err.decode(), usage.ru_maxrss


class ForgedContainers(ScratchCase):
    def test_a_huge_recorded_size_over_a_tiny_payload_costs_no_memory_and_restores(self):
        # The recorded size only sizes the room: nothing is reserved for it.
        path = write(os.path.join(self.dir, "huge.qzf"), container(b"txt", LARGEST_SIZE, zlib.compress(b"tiny", 9)))
        for args in (["-t"], ["-d", "-k"]):
            with self.subTest(args=args):
                code, out, err, peak_kib = run_measured(*args, path)
                self.assertEqual(code, 0, err)
                self.assertLess(peak_kib, MEMORY_LIMIT_KIB)
        self.assertEqual(read(os.path.join(self.dir, "huge.txt")), b"tiny")
        self.assertIn("to its original size of 4 bytes", out)

    def test_a_payload_longer_than_recorded_is_refused_within_the_recorded_room(self):
        bomb = zlib.compress(bytes(32 << 20), 9)  # 32 MiB of zeros in ~32 KiB
        path = write(os.path.join(self.dir, "bomb.qzf"), container(b"bin", 100, bomb))
        write(os.path.join(self.dir, "bomb.bin"), b"earlier output")
        before = snapshot(self.dir)
        # -f: the earlier output may go, so that only the room stops the restore.
        for args in (["-t"], ["-d", "-f"]):
            with self.subTest(args=args):
                code, out, err, peak_kib = run_measured(*args, path)
                self.assertEqual(code, 1)
                self.assertToldAbout(err, [path], "Decompression halted")
                self.assertLess(peak_kib, MEMORY_LIMIT_KIB)
                self.assertEqual(snapshot(self.dir), before)

    def test_trailing_bytes_after_the_stream_are_ignored_and_told(self):
        data = text_bytes(5000)
        path = write(os.path.join(self.dir, "tail.qzf"),
                     container(b"txt", len(data), zlib.compress(data, 9) + b"TRAILING"))
        result = run("-d", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(os.path.join(self.dir, "tail.txt")), data)
        self.assertIn("8 bytes after the end of the compressed data were ignored.", result.stdout)
        self.assertFalse(os.path.exists(path))


class OddPlaces(ScratchCase):
    def devices(self):
        found = [d for d in ("/dev/null", "/dev/zero") if os.path.exists(d)]
        own = os.path.join(self.dir, "zero.dev")
        try:
            os.mknod(own, 0o666 | stat.S_IFCHR, os.makedev(1, 5))
            found.append(own)
        except PermissionError:
            pass
        return found

    def test_devices_are_refused_and_the_next_file_is_still_done(self):
        write(os.path.join(self.dir, "next.txt"), b"next bytes")
        write(os.path.join(self.dir, "back.qzf"), container(b"bin", 10, zlib.compress(b"back bytes")))
        # Each mode with the file that comes after the device, and what that file must give.
        modes = [(["-k"], "next.txt", "next.qzf"), (["-d", "-k"], "back.qzf", "back.bin"), (["-t"], "back.qzf", None)]
        for device in self.devices():
            for args, following, made in modes:
                with self.subTest(device=device, args=args):
                    before = snapshot(self.dir)
                    result = run("-q", *args, device, os.path.join(self.dir, following))
                    self.assertEqual(result.returncode, 1)
                    # A test only reads: a device is read as a stream, and it is no container.
                    self.assertToldAbout(result.stderr, [device],
                                         "compressed container" if args == ["-t"] else "not a regular file")
                    self.assertTrue(stat.S_ISCHR(os.stat(device).st_mode))
                    self.assertFalse(os.path.exists(device + ".qzf"))
                    after = snapshot(self.dir)
                    if made:
                        produced = after.pop(made)
                        self.assertEqual(restore_container(produced)[0] if made.endswith(".qzf") else produced,
                                         b"next bytes" if made == "next.qzf" else b"back bytes")
                        os.unlink(os.path.join(self.dir, made))
                    self.assertEqual(after, before)

    def test_a_restored_name_taken_by_a_folder_is_refused(self):
        path = write(os.path.join(self.dir, "data.qzf"), container(b"bin", 5, zlib.compress(b"bytes")))
        os.mkdir(os.path.join(self.dir, "data.bin"))
        write(os.path.join(self.dir, "data.bin", "inside"), b"kept")
        before = snapshot(self.dir)
        result = run("-d", path)
        self.assertEqual(result.returncode, 1)
        self.assertToldAbout(result.stderr, [path], "belongs to a folder")
        self.assertEqual(snapshot(self.dir), before)
        self.assertEqual(read(os.path.join(self.dir, "data.bin", "inside")), b"kept")


class SmallFileSystems(ScratchCase):
    """A tmpfs of its own: read-only, or too small for the output.  Skipped where mounting is
    not permitted."""

    def mount(self, size, read_only_after=None):
        point = self.folder("mnt")
        made = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", point],
                              capture_output=True, text=True)
        if made.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {made.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", point], capture_output=True)
        return point

    def remount_read_only(self, point):
        done = subprocess.run(["mount", "-o", "remount,ro", point], capture_output=True, text=True)
        if done.returncode != 0:
            self.skipTest(f"cannot remount read-only: {done.stderr.strip()}")

    def fixtures(self, point, source, earlier):
        """Writes a.txt and its container a.qzf; `earlier` decides what the other name holds."""
        write(os.path.join(point, "a.txt"), source)
        write(os.path.join(point, "a.qzf"), container(b"txt", len(earlier), zlib.compress(earlier, 9)))

    def test_a_read_only_folder_gets_a_message_and_keeps_everything(self):
        point = self.mount("4m")
        data = text_bytes(20000)
        self.fixtures(point, data, b"older version")
        self.remount_read_only(point)
        before = snapshot(point)
        # -f: the earlier output may go, so that only the read-only folder stops the work.
        for args, path in ((["-q", "-f"], "a.txt"), (["-d", "-q", "-f"], "a.qzf")):
            with self.subTest(args=args):
                result = run(*args, os.path.join(point, path))
                self.assertEqual(result.returncode, 1)
                self.assertToldAbout(result.stderr, [os.path.join(point, n) for n in ("a.txt", "a.qzf")],
                                     os.strerror(30))
                self.assertEqual(snapshot(point), before)
        self.assertEqual(run("-t", os.path.join(point, "a.qzf")).returncode, 0)

    def test_a_full_file_system_gets_a_message_and_keeps_everything(self):
        point = self.mount("1m")
        cases = [
            # compress: incompressible bytes whose container does not fit beside them (-f: the
            # earlier output may go, so that only the full disk stops the work)
            (["-q", "-f"], "a.txt", os.urandom(600 << 10), b"older version"),
            # restore: 8 MiB of zeros from a container of a few KiB
            (["-d", "-q", "-f"], "a.qzf", b"older version", bytes(8 << 20)),
        ]
        for args, path, source, earlier in cases:
            with self.subTest(args=args):
                for name in os.listdir(point):
                    os.unlink(os.path.join(point, name))
                self.fixtures(point, source, earlier)
                before = snapshot(point)
                result = run(*args, os.path.join(point, path))
                self.assertEqual(result.returncode, 1)
                self.assertToldAbout(result.stderr, [os.path.join(point, n) for n in ("a.txt", "a.qzf")],
                                     os.strerror(28))
                self.assertEqual(snapshot(point), before)
                self.assertNoTemporaryFiles(point)


class ChangingSource(ScratchCase):
    """The source grows or is cut between the moment it is opened and the moment it is read
    (fault_shim.so changes it at the first read)."""

    def test_a_source_that_changes_size_while_it_is_read_is_refused(self):
        data = text_bytes(20000)
        for change in ("100", "-1"):
            # -f: the earlier output may go, so that only the change stops the work.
            for args, name, earlier_name in ((["-q", "-f"], "a.txt", "a.qzf"), (["-d", "-q", "-f"], "a.qzf", "a.txt")):
                with self.subTest(change=change, args=args):
                    folder = self.folder(f"{name}{change}")
                    original = data if name == "a.txt" else container(b"txt", len(data), zlib.compress(data, 9))
                    path = write(os.path.join(folder, name), original)
                    earlier = write(os.path.join(folder, earlier_name),
                                    container(b"txt", 5, zlib.compress(b"older")) if earlier_name == "a.qzf"
                                    else b"older")
                    result = run(*args, path, env={"LD_PRELOAD": SHIM, "FAULT_GROW": path,
                                                   "FAULT_GROW_BYTES": change})
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertToldAbout(result.stderr, [path], "the file changed while it was read")
                    self.assertEqual(sorted(os.listdir(folder)), sorted([name, earlier_name]))
                    self.assertEqual(read(earlier), container(b"txt", 5, zlib.compress(b"older"))
                                     if earlier_name == "a.qzf" else b"older")
                    self.assertNotEqual(os.path.getsize(path), len(original), "the shim did not change the source")


if __name__ == "__main__":
    unittest.main()
