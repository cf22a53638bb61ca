#!/usr/bin/env python3
"""qzf on a terminal: the progress line on standard error (what it says, that it fits, that it
is gone before any other line is printed) for files, links, pipes and several files."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qzf_support import ScratchCase, progress_frames, run, run_at_terminal, shown_lines, text_bytes, write  # noqa: E402

BIG = text_bytes(17 << 20)  # above the size from which progress is shown


class Progress(ScratchCase):
    def setUp(self):
        super().setUp()
        self.big = write(self.path("big.txt"), BIG)

    def test_what_the_line_says_for_each_kind_of_input(self):
        os.symlink("big.txt", self.path("link.txt"))
        write(self.path("second.txt"), BIG)
        cases = [
            # (name, args, extra run_at_terminal arguments, what every line drawn begins with, then holds)
            ("a named file", ["-c", "-f", self.big], {}, self.big + ": ", " of 17.00 MiB"),
            ("through a symbolic link", ["-c", "-f", self.path("link.txt")], {}, self.path("link.txt") + ": ",
             " of 17.00 MiB"),
            ("the second of two", ["-k", self.path("second.txt"), self.big], {}, "file ", " of 17.00 MiB"),
            ("a pipe", ["-c", "-f"], {"stdin_data": BIG}, "stdin: Read: ", " MiB"),
        ]
        for name, args, extra, start, holds in cases:
            with self.subTest(name):
                status, seen = run_at_terminal(args, **extra)
                self.assertEqual(status, 0, seen)
                frames = progress_frames(seen)
                self.assertTrue(frames, f"no progress shown: {seen!r}")
                for frame in frames:
                    self.assertTrue(frame.startswith(start) and holds in frame, frame)
                for line in shown_lines(seen):
                    self.assertEqual(line, "", "a line left on the terminal")
        self.assertTrue(any(f.startswith("file 2 of 2: " + self.big + ": ") for f in progress_frames(
            run_at_terminal(["-k", "-f", self.path("second.txt"), self.big])[1])))

    def test_standard_input_that_is_a_file_shows_its_share(self):
        with open(self.big, "rb") as f:
            status, seen = run_at_terminal(["-c", "-f"], stdin_file=f)
        self.assertEqual(status, 0, seen)
        frames = progress_frames(seen)
        self.assertTrue(frames, seen)
        self.assertTrue(all(f.startswith("stdin: ") and "%, " in f and " of 17.00 MiB" in f for f in frames), frames)

    def test_the_line_fits_the_terminal_and_a_width_of_0_is_taken_as_80(self):
        long_name = write(self.path("a-name-much-wider-than-the-terminal-" * 4 + ".txt"), BIG)
        # (columns the terminal reports, input, width taken, name shortened, what the line holds):
        # a narrow terminal keeps the share and as much of the name as it can, the bytes giving way.
        cases = ((40, long_name, 40, True, "%"), (0, self.big, 80, False, " of 17.00 MiB"))
        for columns, path, width, shortened, holds in cases:
            with self.subTest(columns=columns):
                status, seen = run_at_terminal(["-c", "-f", path], columns=columns)
                self.assertEqual(status, 0, seen)
                frames = progress_frames(seen)
                self.assertTrue(frames, seen)
                for frame in frames:
                    self.assertLess(len(frame), width, frame)
                    self.assertIn(holds, frame)
                    self.assertEqual(frame.startswith("..."), shortened, frame)
                    if not shortened:
                        self.assertTrue(frame.startswith(path + ": "), frame)

    def test_no_line_starts_behind_the_progress(self):
        # Data that does not compress, so that its container is large enough for a progress line.
        noise = write(self.path("noise.bin"), os.urandom(17 << 20))
        self.assertEqual(run("-k", "-q", noise).returncode, 0)
        packed = self.path("noise.qzf")
        cases = [(["-t", packed], [f"{packed}: OK"]),
                 (["-v", "-k", "-f", noise], None),  # the report, then where it went
                 (["-d", "-k", "-f", packed], None)]
        for args, expected in cases:
            with self.subTest(args=args):
                status, seen = run_at_terminal(args, output_too=True)
                self.assertEqual(status, 0, seen)
                self.assertTrue(progress_frames(seen), seen)
                lines = [line for line in shown_lines(seen) if line]
                if expected is not None:
                    self.assertEqual(lines, expected)
                for line in lines:
                    self.assertTrue(line.startswith(self.dir), f"a line begins behind the progress: {line!r}")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
