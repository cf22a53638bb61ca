#!/usr/bin/env python3
"""qzf in pipelines: standard input and output (-c, FILE -, no FILE from a pipe), what it
refuses (compressed data to a terminal, several containers on one output), and that the
containers it writes there are the ones it writes to files."""
import os
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qzf_support import (QZF, ScratchCase, read, restore_container, run, run_at_terminal, run_piped,  # noqa: E402
                         snapshot, text_bytes, write)

DATA = text_bytes(300000) + os.urandom(5000)


class ReadingIsNotDeleting(ScratchCase):
    """An input that is only read may be reached through a link or be a pipe, as gzip reads it;
    one that would be deleted must be the regular file of its name."""

    def setUp(self):
        super().setUp()
        self.src = write(self.path("a.txt"), DATA)
        run("-k", "-q", self.src)
        os.symlink("a.txt", self.path("link.txt"))
        os.symlink("a.qzf", self.path("link.qzf"))
        os.mkfifo(self.path("fifo"))

    def feed_fifo(self, data):
        """Writes `data` into the FIFO from a child process, so that qzf can open it to read."""
        pid = os.fork()
        if pid == 0:
            with open(self.path("fifo"), "wb") as f:
                f.write(data)
            os._exit(0)
        return pid

    def test_links_are_read_with_c_k_and_t(self):
        status, packed, said = run_piped("-c", self.path("link.txt"))
        self.assertEqual(status, 0, said)
        self.assertEqual(restore_container(packed), (DATA, b"txt"))
        status, restored, said = run_piped("-dc", self.path("link.qzf"))
        self.assertEqual((status, restored), (0, DATA), said)
        self.assertEqual(run("-t", self.path("link.qzf")).returncode, 0)
        os.unlink(self.path("a.qzf"))
        os.unlink(self.path("link.qzf"))
        result = run("-k", "-q", self.path("link.txt"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(restore_container(read(self.path("link.qzf"))), (DATA, b"txt"))
        self.assertTrue(os.path.islink(self.path("link.txt")))

    def test_pipes_are_read_as_streams_with_c_and_t(self):
        for args, data, expected in ((["-dc"], read(self.path("a.qzf")), DATA), (["-c"], DATA, None),
                                     (["-t"], read(self.path("a.qzf")), f"{self.path('fifo')}: OK\n".encode())):
            with self.subTest(args=args):
                pid = self.feed_fifo(data)
                status, out, said = run_piped(*args, self.path("fifo"))
                os.waitpid(pid, 0)
                self.assertEqual(status, 0, said)
                if expected is None:
                    self.assertEqual(restore_container(out), (DATA, b"   "))
                else:
                    self.assertEqual(out, expected)

    def test_list_reads_links_pipes_and_standard_input_as_t_does(self):
        packed = read(self.path("a.qzf"))
        regular = run("-l", self.path("a.qzf"))
        self.assertEqual(regular.returncode, 0, regular.stderr)
        figures = regular.stdout.splitlines()[1].split()[:5]  # extension, sizes and ratio
        cases = [
            # (what is listed, how, the name it restores to)
            ("a link", [self.path("link.qzf")], None, self.path("link.txt")),
            ("a FIFO", [self.path("fifo")], "fifo", "(a stream: qzf -dc restores it)"),
            ("standard input", ["-"], "stdin", "(a stream: qzf -dc restores it)"),
        ]
        for name, args, feed, restores_to in cases:
            with self.subTest(name):
                pid = self.feed_fifo(packed) if feed == "fifo" else None
                status, out, said = run_piped("-l", *args, data=packed if feed == "stdin" else b"")
                if pid:
                    os.waitpid(pid, 0)
                self.assertEqual(status, 0, said)
                row = out.decode().splitlines()[1]
                self.assertEqual(row.split()[:5], figures)
                self.assertIn(f"  {restores_to}  (", row)
        # What is no container is told so, through a link as by name.
        write(self.path("junk.txt"), b"no container at all, just text")
        os.symlink("junk.txt", self.path("junk-link.qzf"))
        status, out, said = run_piped("-l", self.path("junk-link.qzf"))
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(said, f"qzf: {self.path('junk-link.qzf')}: This file is not a compressed container.\n")

    def test_an_input_to_be_deleted_must_be_a_regular_file(self):
        before = snapshot(self.dir)
        for args, name in ((["-q"], "link.txt"), (["-d", "-q"], "link.qzf"), (["-k", "-q"], "fifo")):
            with self.subTest(args=args):
                result = run(*args, self.path(name))
                self.assertEqual(result.returncode, 1)
                self.assertIn("not a regular file", result.stderr)
        self.assertEqual(snapshot(self.dir), before)


class Pipes(ScratchCase):
    def test_standard_input_to_standard_output_both_ways(self):
        for args in ([], ["-"], ["-c"], ["-c", "-"]):
            with self.subTest(args=args):
                status, packed, said = run_piped(*args, data=DATA)
                self.assertEqual(status, 0, said)
                self.assertEqual(restore_container(packed), (DATA, b"   "))
                self.assertEqual(said, "", "data on standard output: no report line unless -v")
                status, restored, said = run_piped("-d", *args, data=packed)
                self.assertEqual((status, restored, said), (0, DATA, ""))
                status, _, said = run_piped("-v", *args, data=DATA)
                self.assertEqual(said, f"stdin: File compressed from {len(DATA)} bytes to {len(packed) - 11} bytes."
                                       f"  Ratio: {100 - (len(packed) - 11) / len(DATA) * 100:.15g}%\n"
                                       f"stdin -> stdout (container of {len(packed)} bytes)\n")
        status, packed, said = run_piped("-q", data=b"")
        self.assertEqual((status, said), (0, ""))
        self.assertEqual(run_piped("-dq", data=packed)[:2], (0, b""))

    def test_standard_input_that_is_a_file_too_long_for_a_container_is_refused_unread(self):
        big = self.path("big.bin")
        with open(big, "wb") as f:
            f.truncate((1 << 31) + 100)  # sparse: no room taken
        # From its start, and from where a reader before left it: what is left counts.
        for offset in (0, 50):
            with self.subTest(offset=offset), open(big, "rb") as f:
                f.seek(offset)
                result = subprocess.run([QZF, "-c"], stdin=f, capture_output=True, timeout=300)
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertEqual(result.stderr.decode(),
                                 f"qzf: stdin: This file is {(1 << 31) + 100 - offset} bytes long; a container holds "
                                 f"at most 2147483647 bytes.  Nothing was written.\n")
                # Judged by its size: not a byte of it was read.
                self.assertEqual(os.lseek(f.fileno(), 0, os.SEEK_CUR), offset)
        self.assertEqual(self.listing(), ["big.bin"])

    def test_stdout_keeps_the_input_and_matches_the_file_container(self):
        src = write(self.path("notes.txt"), DATA)
        status, packed, said = run_piped("-c", src)
        self.assertEqual(status, 0, said)
        self.assertEqual(self.listing(), ["notes.txt"])
        self.assertEqual(restore_container(packed), (DATA, b"txt"))
        run("-k", "-q", src)
        self.assertEqual(read(self.path("notes.qzf")), packed, "the same container as the file's")
        status, restored, said = run_piped("-dc", self.path("notes.qzf"), self.path("notes.qzf"))
        self.assertEqual((status, restored), (0, DATA + DATA), said)
        self.assertEqual(self.listing(), ["notes.qzf", "notes.txt"])
        status, out, said = run_piped("-v", "-c", src)
        self.assertIn(f"{src} -> stdout (container of {len(packed)} bytes)\n", said)

    def test_damaged_input_is_refused_with_its_reason(self):
        packed = run_piped(data=DATA)[1]
        cases = [("cut", packed[:len(packed) // 2], "has occurred.  Decompression halted."),
                 ("not a container", b"just some text, not a container", "not a compressed container"),
                 ("too short", b"KRVM", "too short")]
        for name, data, reason in cases:
            with self.subTest(name):
                status, out, said = run_piped("-d", data=data)
                self.assertEqual(status, 1)
                self.assertTrue(said.startswith("qzf: stdin: ") and reason in said, said)
                self.assertEqual(run_piped("-t", "-", data=data)[0], 1)
                # What standard output was given before the damage is told, never "nothing".
                if out:
                    self.assertIn(f"{len(out)} bytes were written to standard output before the damage was found",
                                  said)
                    self.assertNotIn("nothing was restored", said)
                    self.assertTrue(DATA.startswith(out))
        self.assertEqual(run_piped("-t", "-", data=packed), (0, b"stdin: OK\n", ""))
        # The same of a cut container given by name.
        cut = write(self.path("cut.qzf"), packed[:len(packed) // 2])
        status, out, said = run_piped("-dc", cut)
        self.assertEqual(status, 1)
        self.assertTrue(out, "a cut container of text gave nothing before its cut")
        self.assertIn(f"{len(out)} bytes were written to standard output before the damage was found", said)

    def test_what_is_refused(self):
        src = write(self.path("a.txt"), b"a" * 100)
        write(self.path("b.txt"), b"b" * 100)
        for args in (["-c", src, self.path("b.txt")], ["-c", "-r", self.dir]):
            with self.subTest(args=args):
                status, out, said = run_piped(*args)
                self.assertEqual((status, out), (2, b""), said)
        # Compressed data is not written to a terminal, nor is a terminal read for it.
        status, said = run_at_terminal(["-c", src], output_too=True)
        self.assertEqual(status, 1, said)
        self.assertIn("not written to a terminal", said)
        status, said = run_at_terminal([], output_too=True)
        self.assertEqual(status, 2, said)
        self.assertIn("no file given", said)
        self.assertEqual(self.listing(), ["a.txt", "b.txt"])


if __name__ == "__main__":
    unittest.main()
