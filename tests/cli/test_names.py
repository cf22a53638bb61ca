#!/usr/bin/env python3
"""qzf and the names of files: every name comes back exactly, two sources never share one
container, an existing output is replaced only with consent (-f, y at the terminal's question,
or the same bytes), and a container is not wrapped in another."""
import os
import random
import resource
import shutil
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qzf_support import QZF, ScratchCase, container, read, restore_container, run, run_at_terminal, snapshot, write  # noqa: E402


class Names(ScratchCase):
    def test_the_reported_loss_is_gone(self):
        doc = write(self.path("report.doc"), b"doc content")
        docx = write(self.path("report.docx"), b"docx content")
        result = run(doc, docx)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.listing(), ["report.docx.qzf", "report.qzf"])
        result = run("-d", self.path("report.qzf"), self.path("report.docx.qzf"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((read(doc), read(docx)), (b"doc content", b"docx content"))

    def test_odd_names_come_back_exactly(self):
        names = ["photo.jpeg", "budget.xlsx", "data.json", ".bashrc", "x.日本", "y.t:t", "x.a\\b", "...", " ",
                 "file.", "archive.gz", "README", "report.txt"]
        for name in names:
            write(self.path(name), name.encode() * 50)
        result = run(*[self.path(n) for n in names])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertTrue(all(n.endswith(".qzf") for n in self.listing()), self.listing())
        result = run("-d", *[self.path(n) for n in self.listing()])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.listing(), sorted(names))
        for name in names:
            self.assertEqual(read(self.path(name)), name.encode() * 50, name)

    def test_verbose_says_what_was_written_where(self):
        src = write(self.path("photo.jpeg"), b"jpeg")
        result = run("-v", "-q", src)
        size = os.path.getsize(src + ".qzf")
        self.assertEqual(result.stdout, f"{src} -> {src}.qzf (container of {size} bytes)\n")
        result = run("-dv", src + ".qzf")
        self.assertEqual(result.stdout.splitlines()[-1], f"{src}.qzf (container of {size} bytes) -> {src}")


class Consent(ScratchCase):
    def setUp(self):
        super().setUp()
        self.src = write(self.path("b.txt"), b"the user's latest edits")
        write(self.path("c.txt"), b"another file")

    def test_an_existing_output_is_refused_without_f_and_the_others_go_on(self):
        for direction in ("compress", "restore"):
            with self.subTest(direction):
                for name in os.listdir(self.dir):
                    if os.path.isfile(self.path(name)):
                        os.unlink(self.path(name))
                if direction == "compress":
                    write(self.path("b.txt"), b"the user's latest edits")
                    write(self.path("b.qzf"), b"KRVMtxt\x05\x00\x00\x00" + b"older")
                    write(self.path("c.txt"), b"another file")
                    args, victim, other = [self.path("b.txt"), self.path("c.txt")], "b.qzf", "c.qzf"
                else:
                    write(self.path("b.txt"), b"the user's latest edits")
                    write(self.path("c.txt"), b"another file")
                    run("-k", "-q", self.path("b.txt"), self.path("c.txt"))
                    write(self.path("b.txt"), b"edits made since")
                    os.unlink(self.path("c.txt"))
                    args, victim, other = ["-d", self.path("b.qzf"), self.path("c.qzf")], "b.txt", "c.txt"
                before = read(self.path(victim))
                for quiet in ([], ["-q"]):
                    result = run(*quiet, *args[:-1])
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr, f"qzf: {args[-2]}: {self.path(victim)} already exists; "
                                                    f"not replaced (use -f to replace it)\n")
                    self.assertEqual(read(self.path(victim)), before)
                result = run(*args)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(os.path.exists(self.path(other)), "the next file was still done")
                result = run("-f", *args[:-1])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotEqual(read(self.path(victim)), before)
                self.assertFalse(os.path.exists(args[-2]))

    def test_the_same_bytes_need_no_consent(self):
        run("-k", "-q", self.src)
        result = run(self.src)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.listing(), ["b.qzf", "c.txt"])
        run("-dk", "-q", self.path("b.qzf"))
        result = run("-d", self.path("b.qzf"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(self.src), b"the user's latest edits")

    def test_at_a_terminal_it_asks_first(self):
        for answer, replaced in ((b"n", False), (b"y", True), (b"", False)):
            with self.subTest(answer=answer):
                write(self.src, b"the user's latest edits")
                write(self.path("b.qzf"), b"KRVMtxt\x05\x00\x00\x00" + b"older")
                status, said = run_at_terminal([self.src], answer)
                self.assertIn(f"replace {self.path('b.qzf')}? [y/N]", said)
                if replaced:
                    self.assertEqual(status, 0, said)
                    self.assertEqual(restore_container(read(self.path("b.qzf"))), (b"the user's latest edits", b"txt"))
                    self.assertFalse(os.path.exists(self.src))
                else:
                    self.assertEqual(status, 1, said)
                    self.assertIn("already exists; not replaced", said)
                    self.assertEqual(read(self.path("b.qzf")), b"KRVMtxt\x05\x00\x00\x00older")
                    self.assertEqual(read(self.src), b"the user's latest edits")

    def test_another_files_container_is_passed_over_with_or_without_f(self):
        other = write(self.path("b.qzf"), container(b"doc", 5, zlib.compress(b"b.doc")))
        for args in ([], ["-f"]):
            with self.subTest(args=args):
                write(self.src, b"the user's latest edits")
                status, said = run_at_terminal([*args, self.src], b"y")
                self.assertEqual(status, 0, said)
                self.assertNotIn("[y/N]", said)
                self.assertEqual(read(other), container(b"doc", 5, zlib.compress(b"b.doc")))
                self.assertEqual(restore_container(read(self.path("b.txt.qzf"))), (b"the user's latest edits", b"   "))
                os.unlink(self.path("b.txt.qzf"))


    @unittest.skipIf("ASAN_OPTIONS" in os.environ or "UBSAN_OPTIONS" in os.environ,
                     "the sanitizers' own runtime needs descriptors of its own")
    def test_too_few_file_descriptors_are_told_as_such(self):
        write(self.path("b.qzf"), b"KRVMtxt\x05\x00\x00\x00" + b"older")
        before = snapshot(self.dir)
        # 4: the earlier container cannot be opened to see whose it is; 5: nor to compare it.
        for limit in (4, 5):
            with self.subTest(limit=limit):
                result = subprocess.run(
                    [QZF, self.src], capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
                self.assertEqual(result.returncode, 1)
                self.assertIn("Too many open files", result.stderr)
                self.assertNotIn("already exists", result.stderr)
                self.assertEqual(snapshot(self.dir), before)


class SameStems(ScratchCase):
    """Files that share a stem all compress, -f or not, and all come back."""

    def test_f_never_destroys_another_files_only_copy(self):
        doc = write(self.path("report.doc"), b"doc")
        txt = write(self.path("report.txt"), b"txt")
        result = run("-f", doc, txt)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.listing(), ["report.qzf", "report.txt.qzf"])
        result = run("-d", *[self.path(n) for n in self.listing()])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((read(doc), read(txt)), (b"doc", b"txt"))

    def test_a_tree_compressed_with_r_f_and_restored_elsewhere_comes_back(self):
        random.seed(16)
        stems = ["cv", "report", "README", ".x"]
        extensions = ["", ".txt", ".TXT", ".doc", ".docx", ".pdf", ".gz", ".tar.gz", ".jpeg", ".jpe", "."]
        tree = self.folder("tree")
        expected = {}
        for sub in ("", "a", "a/b", "c"):
            os.makedirs(os.path.join(tree, sub), exist_ok=True)
            for name in random.sample([s + e for s in stems for e in extensions], 12):
                rel = os.path.join(sub, name)
                expected[rel] = f"only copy of {rel}".encode() * 3
                write(os.path.join(tree, rel), expected[rel])
        for args in (["-r", "-f"], ["-r"]):
            with self.subTest(args=args):
                result = run("-q", *args, tree)
                self.assertEqual(result.returncode, 0, result.stderr)
                elsewhere = self.folder("elsewhere" + "".join(args))
                shutil.copytree(tree, elsewhere, dirs_exist_ok=True)
                result = run("-d", "-r", elsewhere)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(snapshot_tree(elsewhere), expected)
                result = run("-d", "-r", "-q", tree)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(snapshot_tree(tree), expected)


def snapshot_tree(top):
    files = {}
    for folder, _, names in os.walk(top):
        for name in names:
            files[os.path.relpath(os.path.join(folder, name), top)] = read(os.path.join(folder, name))
    return files


class Rewrapping(ScratchCase):
    def test_a_container_is_not_compressed_again(self):
        for name in ("a.txt", "b.jpeg"):
            write(self.path(name), name.encode() * 100)
        run("-q", self.path("a.txt"), self.path("b.jpeg"))
        before = snapshot(self.dir)
        # "qzf *" a second time.
        result = run(*[self.path(n) for n in self.listing()])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(result.stderr.splitlines()), sorted(
            f"qzf: {self.path(n)}: This file is already a compressed container; it was left alone."
            for n in ("a.qzf", "b.jpeg.qzf")))
        self.assertEqual(snapshot(self.dir), before)
        # -f wraps it all the same, under the appended name: never over its own name.
        inner = read(self.path("a.qzf"))
        result = run("-f", "-q", self.path("a.qzf"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(restore_container(read(self.path("a.qzf.qzf"))), (inner, b"   "))
        self.assertFalse(os.path.exists(self.path("a.qzf")))
        self.assertEqual(run("-d", "-q", self.path("a.qzf.qzf")).returncode, 0)
        self.assertEqual(read(self.path("a.qzf")), inner)


if __name__ == "__main__":
    unittest.main()
