#!/usr/bin/env python3
"""qzf as a user runs it: real files, real processes, exit codes, and containers checked with
python's own zlib, which shares no code with the program's codec."""
import os
import random
import sqlite3
import struct
import sys
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qzf_support import ScratchCase, container, read, run, run_piped, write  # noqa: E402

CORPUS = os.environ.get("CORPUS", "")


@unittest.skipUnless(CORPUS and os.path.isdir(CORPUS), "corpus not available")
class CorpusRoundTrip(ScratchCase):
    def test_corpus_files_round_trip_and_python_zlib_reads_every_payload(self):
        for name in sorted(os.listdir(CORPUS)):
            if not name.endswith(".zip"):
                continue
            with zipfile.ZipFile(os.path.join(CORPUS, name)) as z:
                z.extractall(self.dir)
        sources = [n for n in self.listing()]
        self.assertTrue(sources)
        originals = {n: read(self.path(n)) for n in sources}

        result = run("-k", *[self.path(n) for n in sources])
        self.assertEqual(result.returncode, 0, result.stderr)
        for n in sources:
            with self.subTest(file=n):
                data = read(self.path(n + ".qzf"))
                self.assertEqual(data[:4], b"KRVM")
                self.assertEqual(data[4:7], b"   ")
                self.assertEqual(struct.unpack("<i", data[7:11])[0], len(originals[n]))
                self.assertEqual(data[11:13], b"\x78\xda")
                self.assertEqual(zlib.decompress(data[11:]), originals[n])
                self.assertIn(f"{self.path(n)}: File compressed from {len(originals[n])} bytes to "
                              f"{len(data) - 11} bytes.  Ratio: ", result.stdout)

        # The same bytes whatever the number of threads.
        first = sources[0]
        one = read(self.path(first + ".qzf"))
        os.rename(self.path(first + ".qzf"), self.path("saved.qzf"))
        self.assertEqual(run("-k", "-q", "-T", "1", self.path(first)).returncode, 0)
        self.assertEqual(read(self.path(first + ".qzf")), one)
        self.assertEqual(run("-k", "-q", "-T2", self.path(first)).returncode, 0)
        self.assertEqual(read(self.path(first + ".qzf")), one)
        os.remove(self.path("saved.qzf"))

        for n in sources:
            os.remove(self.path(n))
        result = run("-d", *[self.path(n + ".qzf") for n in sources])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.listing(), sorted(sources))
        for n in sources:
            self.assertEqual(read(self.path(n)), originals[n], n)


class SizeRuleOnFiles(ScratchCase):
    """The payload is never larger than zlib's level 9 makes of the same bytes by more than 0.05%
    of the input, on files whose samples misjudge the level their chunks need."""

    def test_a_database_file(self):
        # A table of a few kinds of values in 4 KiB pages: libdeflate's level 8 comes out 0.4% of
        # the input larger than zlib's level 9 here, while samples of each chunk say 0.15%.
        path = self.path("orders.db")
        rng = random.Random(1)
        names = ["alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi", "ivan", "judy", "mallory",
                 "oscar", "peggy", "trent", "victor", "walter"]
        cities = ["Berlin", "Paris", "Rome", "Madrid", "Lisbon", "Vienna", "Prague", "Warsaw", "Oslo", "Dublin"]
        with sqlite3.connect(path) as db:
            db.execute("create table orders(id integer primary key, name text, city text, amount real, "
                       "quantity integer, day text)")
            db.executemany("insert into orders(name, city, amount, quantity, day) values(?, ?, ?, ?, ?)",
                           ((rng.choice(names) + str(rng.randint(1, 999)), rng.choice(cities),
                             round(rng.uniform(0, 10000), 2), rng.randint(1, 500),
                             "2026-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28))) for _ in range(60000)))
        db.close()
        data = read(path)
        code, out, err = run_piped("-c", data=data)
        self.assertEqual(code, 0, err)
        payload = out[11:]
        self.assertEqual(zlib.decompress(payload), data)
        self.assertLessEqual(len(payload), len(zlib.compress(data, 9)) + len(data) * 5 // 10000)


class CommandLine(ScratchCase):
    def test_compress_and_restore_report_in_the_products_words(self):
        src = write(self.path("report.txt"), b"a" * 3000)
        result = run(src)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.listing(), ["report.qzf"])
        size = os.path.getsize(self.path("report.qzf")) - 11
        ratio = 100 - size / 3000 * 100
        self.assertEqual(result.stdout,
                         f"{src}: File compressed from 3000 bytes to {size} bytes.  Ratio: {ratio:.15g}%\n")
        result = run("-d", self.path("report.qzf"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"{self.path('report.qzf')}: File decompressed from {size} bytes "
                                        f"to its original size of 3000 bytes.\n")
        self.assertEqual(read(src), b"a" * 3000)

    def test_a_failing_file_does_not_stop_the_others(self):
        good1 = write(self.path("one.txt"), b"first")
        good2 = write(self.path("two.txt"), b"second")
        result = run(good1, self.path("missing.txt"), good2)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"qzf: {self.path('missing.txt')}: cannot open: No such file or directory\n")
        self.assertEqual(self.listing(), ["one.qzf", "two.qzf"])

        write(self.path("junk.qzf"), b"this is not a container at all")
        result = run("-d", self.path("one.qzf"), self.path("junk.qzf"), self.path("two.qzf"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"qzf: {self.path('junk.qzf')}: This file is not a compressed container.\n")
        self.assertEqual(self.listing(), ["junk.qzf", "one.txt", "two.txt"])

    def test_keep_quiet_and_threads(self):
        src = write(self.path("keep.bin"), os.urandom(10000))
        result = run("-kq", "-T", "2", src)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual(self.listing(), ["keep.bin", "keep.qzf"])

    def test_test_mode_checks_and_writes_nothing(self):
        write(self.path("good.qzf"), container(b"txt", 5, zlib.compress(b"hello", 9)))
        payload = zlib.compress(bytes(range(256)) * 40, 9)
        write(self.path("cut.qzf"), container(b"bin", 10240, payload[:-10]))
        before = self.listing()
        result = run("-t", self.path("good.qzf"), self.path("cut.qzf"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, f"{self.path('good.qzf')}: OK\n")
        cut = self.path('cut.qzf')
        self.assertEqual(result.stderr,
                         f"qzf: {cut}: An error (#-3) has occurred.  Decompression halted.\n"
                         f"qzf: {cut}: The compressed data is damaged or cut short; nothing was restored.\n")
        self.assertEqual(self.listing(), before)

    def test_list_shows_what_each_container_records(self):
        write(self.path("notes.qzf"), container(b"gz ", 1000, zlib.compress(b"n" * 1000, 9)))
        result = run("-l", self.path("notes.qzf"))
        self.assertEqual(result.returncode, 0, result.stderr)
        header, row = result.stdout.splitlines()
        self.assertIn("restores to", header)
        self.assertIn('"gz "', row)
        self.assertIn(" 1000 ", row)
        self.assertIn(f" {os.path.getsize(self.path('notes.qzf'))} ", row, "the size on disk, as ls -l says")
        self.assertIn(self.path("notes.gz"), row)
        self.assertEqual(self.listing(), ["notes.qzf"])

    def test_gzips_words(self):
        src = write(self.path("notes.txt"), b"notes " * 100)
        for args in (["-9"], ["--best"], ["-9k"]):
            with self.subTest(args=args):
                result = run(*args, "-k", "-f", src)
                self.assertEqual(result.returncode, 0, result.stderr)
        for args in (["-1"], ["-8"], ["--fast"], ["-k5"]):
            with self.subTest(args=args):
                result = run(*args, src)
                self.assertEqual(result.returncode, 2)
                self.assertIn("qzf has one compression level, the best (-9)", result.stderr)
        packed = read(self.path("notes.qzf"))
        for args in (["--uncompress", "--to-stdout"], ["--decompress", "--stdout"]):
            with self.subTest(args=args):
                status, out, said = run_piped(*args, self.path("notes.qzf"))
                self.assertEqual((status, out), (0, b"notes " * 100), said)
        self.assertEqual(read(self.path("notes.qzf")), packed)

    def test_restoring_by_the_originals_name_finds_its_container(self):
        for name, container in (("report.txt", "report.qzf"), ("photo.jpeg", "photo.jpeg.qzf")):
            with self.subTest(name=name):
                write(self.path(name), name.encode() * 20)
                self.assertEqual(run("-q", self.path(name)).returncode, 0)
                self.assertTrue(os.path.exists(self.path(container)))
                self.assertEqual(run("-t", self.path(name)).returncode, 0)
                result = run("-d", "-q", self.path(name))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(self.path(name)), name.encode() * 20)
                self.assertFalse(os.path.exists(self.path(container)))
        plain = write(self.path("plain.txt"), b"no container of it anywhere")
        result = run("-d", plain)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"qzf: {plain}: This file is not a compressed container, and no container "
                                        f"of that name was found.\n")
        self.assertEqual(read(plain), b"no container of it anywhere")

    def test_list_prints_its_header_only_above_a_listing(self):
        write(self.path("junk.qzf"), b"not a container, just some text")
        result = run("-l", self.path("junk.qzf"))
        self.assertEqual((result.returncode, result.stdout), (1, ""))

    def test_list_of_several_files_ends_in_a_totals_line(self):
        write(self.path("a.qzf"), container(b"txt", 1000, zlib.compress(b"a" * 1000, 9)))
        write(self.path("b.qzf"), container(b"doc", 3000, zlib.compress(os.urandom(3000), 9)))
        payloads = [os.path.getsize(self.path(n)) - 11 for n in ("a.qzf", "b.qzf")]
        result = run("-l", self.path("a.qzf"), self.path("b.qzf"))
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 4, result.stdout)
        fields = lines[3].split()
        self.assertEqual(fields[:3], ["4000", str(sum(payloads)), str(sum(payloads) + 22)])
        self.assertEqual(fields[3], f"{100 - sum(payloads) / 4000 * 100:.1f}%")
        self.assertEqual(fields[4], "(totals)")
        # One file: no totals, as gzip -l.
        self.assertEqual(len(run("-l", self.path("a.qzf")).stdout.splitlines()), 2)

    def test_a_report_says_where_the_output_went_when_not_under_its_expected_name(self):
        cases = [
            # (name, files there first, input, the line after the report, or None)
            ("the expected name is taken", {"report.qzf": b"someone else's file"}, "report.txt",
             "Written to {dir}/report.txt.qzf, because report.qzf is taken by something else."),
            ("the expected name is the input's own", {}, "notes.qzf",
             "Written to {dir}/notes.qzf.qzf, because notes.qzf is the file's own name."),
            ("under the expected name", {}, "photo.jpeg", None),
        ]
        for name, there, source, line in cases:
            with self.subTest(name):
                folder = self.folder(name.replace(" ", "-"))
                for other, data in there.items():
                    write(os.path.join(folder, other), data)
                src = write(os.path.join(folder, source), b"plain text " * 30)
                result = run(src)
                self.assertEqual(result.returncode, 0, result.stderr)
                said = result.stdout.splitlines()
                self.assertTrue(said[0].startswith(f"{src}: File compressed from 330 bytes to "), said)
                self.assertEqual(said[1:], [] if line is None else [f"{src}: " + line.format(dir=folder)])
                self.assertEqual(run("-q", src).stdout, "")
                for other, data in there.items():
                    self.assertEqual(read(os.path.join(folder, other)), data)

    def test_gzips_name_options_are_accepted_and_its_suffix_option_refused(self):
        src = write(self.path("notes.txt"), b"notes " * 100)
        self.assertEqual(run("-k", src).returncode, 0)
        packed = read(self.path("notes.qzf"))
        for args in (["-n"], ["-N"], ["--no-name"], ["--name"], ["-kNn"]):
            with self.subTest(args=args):
                result = run(*args, "-k", "-f", src)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(self.path("notes.qzf")), packed, "the same container: nothing is recorded")
        for args in (["-S", ".gz"], ["-S.gz"], ["--suffix", ".gz"], ["--suffix=.gz"], ["-kS", "z"]):
            with self.subTest(args=args):
                result = run(*args, src)
                self.assertEqual(result.returncode, 2)
                self.assertIn("the suffix is always .qzf", result.stderr)
        self.assertEqual(self.listing(), ["notes.qzf", "notes.txt"])

    def test_recursive_walks_folders_without_following_links(self):
        tree = self.folder("tree")
        os.makedirs(os.path.join(tree, "sub", "deeper"))
        outside = self.folder("outside")
        files = {"a.txt": b"a" * 100, "sub/b.jpeg": b"b" * 100, "sub/deeper/c": b"c" * 100}
        for name, data in files.items():
            write(os.path.join(tree, name), data)
        write(os.path.join(outside, "o.txt"), b"outside")
        os.symlink(os.path.join(outside, "o.txt"), os.path.join(tree, "link.txt"))
        os.symlink(outside, os.path.join(tree, "sub", "linked-folder"))
        run("-q", write(os.path.join(tree, "packed.txt"), b"already packed"))
        packed = read(os.path.join(tree, "packed.qzf"))

        result = run("-r", tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(result.stdout.splitlines()), 3, result.stdout)
        # The links skipped are named, without failing the run.
        self.assertEqual(sorted(result.stderr.splitlines()),
                         [f"qzf: {os.path.join(tree, name)}: skipped: a symbolic link, which -r does not follow"
                          for name in ("link.txt", "sub/linked-folder")])
        self.assertEqual(sorted(os.listdir(tree)), ["a.qzf", "link.txt", "packed.qzf", "sub"])
        self.assertEqual(sorted(os.listdir(os.path.join(tree, "sub"))), ["b.jpeg.qzf", "deeper", "linked-folder"])
        self.assertEqual(read(os.path.join(tree, "packed.qzf")), packed, "a container is not wrapped again")
        self.assertEqual(os.listdir(outside), ["o.txt"], "links are not followed")

        result = run("-dr", tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(result.stdout.splitlines()), 4, result.stdout)
        for name, data in files.items():
            self.assertEqual(read(os.path.join(tree, name)), data)
        self.assertEqual(read(os.path.join(tree, "packed.txt")), b"already packed")

        result = run("-r", self.path("missing-folder"), os.path.join(tree, "a.txt"))
        self.assertEqual(result.returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(tree, "a.txt")), "the other file was still done")

    def test_bad_usage_exits_2(self):
        cases = [["-x", "f"], ["-T"], ["-T", "abc", "f"], ["--threads=999", "f"], ["-t", "-l", "f"],
                 ["--frobnicate", "f"]]
        for args in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith("qzf: "), result.stderr)
        self.assertEqual(self.listing(), [])

    def test_help_and_version(self):
        for flag in ["-h", "--help"]:
            result = run(flag)
            self.assertEqual(result.returncode, 0)
            self.assertIn("qzf -d [options] FILE...", result.stdout)
            self.assertIn("130 interrupted", result.stdout)
        result = run("-V")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith("qzf "))

    def test_names_starting_with_a_dash_after_double_dash(self):
        write(self.path("-odd.txt"), b"dash")
        result = run("--", "-odd.txt", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.listing(), ["-odd.qzf"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
