#!/usr/bin/env python3
"""Each system call qzf makes on the files of one folder fails in turn, with the errors a user
meets, for compression and for restore, with and without an earlier output, on a small file and
on one of several chunks (read, deflated, checked and written a chunk at a time, restored in
pieces, its output's writeback started early).  After every single failure: the input and any
earlier output are byte for byte as they were, no temporary file is left, the user was told
"qzf: PATH: reason", and the next file on the command line was still done.  Worker threads
that cannot start, and a compressed chunk that does not restore its input, must not end the
program either.  The output is an unnamed file, linked into place once complete; the same
failures are injected again where the file system has no unnamed files and the output is a
named temporary file renamed into place.  The failures come from fault_shim.so, preloaded into
qzf."""
import errno
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qzf_support import (ScratchCase, chunky_bytes, container, read, restore_container, run, snapshot, text_bytes,  # noqa: E402
                    write)

SHIM = os.path.abspath(os.environ.get("FAULT_SHIM", "fault_shim.so"))
KINDS = ["open", "read", "write", "fsync", "fchown", "fchmod", "futimens", "link", "rename", "unlink", "close", "stat"]
ERRORS = [errno.ENOSPC, errno.EIO, errno.EACCES, errno.EROFS]
SMALL = text_bytes(20000)
OLDER = text_bytes(3000)[::-1]


# Five 2 MiB chunks; the restored file passes the 8 MiB step of early writeback.
LARGE = chunky_bytes(9 << 20, 7)

# (operation, which earlier file lies at the output name, source, errors to inject, the output
# is a named temporary file)
#   none:  nothing
#   same:  an earlier output of the same file (replaced on success: qzf is given -f)
#   other: the container of another file (never replaced)
SCENARIOS = [
    ("compress", "none", SMALL, ERRORS, False),
    ("compress", "same", SMALL, ERRORS, False),
    ("compress", "other", SMALL, ERRORS, False),
    ("restore", "none", SMALL, ERRORS, False),
    ("restore", "same", SMALL, ERRORS, False),
    ("compress", "same", LARGE, [errno.ENOSPC, errno.EIO], False),
    ("restore", "same", LARGE, [errno.ENOSPC, errno.EIO], False),
    ("compress", "none", SMALL, ERRORS, True),
    ("compress", "same", SMALL, ERRORS, True),
    ("restore", "none", SMALL, ERRORS, True),
    ("restore", "same", SMALL, [errno.ENOSPC, errno.EIO], True),
]
SOURCE = SMALL  # the source of the scenario being run

points_exercised = 0
replaced_then_failed = []


class FaultInjection(ScratchCase):
    def prepare(self, operation, earlier):
        """Makes the victim folder and the second file's folder; returns (args, input, output)."""
        victim = self.folder("victim")
        second = self.folder("second")
        for folder in (victim, second):
            for name in os.listdir(folder):
                os.unlink(os.path.join(folder, name))
        if operation == "compress":
            source = write(os.path.join(victim, "a.txt"), SOURCE)
            output = os.path.join(victim, "a.qzf")
            if earlier == "same":
                write(output, container(b"txt", len(OLDER), _deflate(OLDER)))
            elif earlier == "other":
                write(output, container(b"bin", len(OLDER), _deflate(OLDER)))
                output = os.path.join(victim, "a.txt.qzf")  # the other file's name is passed over
            write(os.path.join(second, "b.txt"), OLDER)
            force = ["-f"] if earlier == "same" else []
            return ["-q", *force, source, os.path.join(second, "b.txt")], source, output
        source = write(os.path.join(victim, "a.qzf"), container(b"txt", len(SOURCE), _deflate(SOURCE)))
        output = os.path.join(victim, "a.txt")
        if earlier == "same":
            write(output, OLDER)
        write(os.path.join(second, "b.qzf"), container(b"txt", len(OLDER), _deflate(OLDER)))
        force = ["-f"] if earlier == "same" else []
        return ["-d", "-q", *force, source, os.path.join(second, "b.qzf")], source, output

    def second_was_done(self, operation):
        second = os.path.join(self.dir, "second")
        if operation == "compress":
            data, ext = restore_container(read(os.path.join(second, "b.qzf")))
            self.assertEqual((data, ext), (OLDER, b"txt"))
            self.assertFalse(os.path.exists(os.path.join(second, "b.txt")))
        else:
            self.assertEqual(read(os.path.join(second, "b.txt")), OLDER)
            self.assertFalse(os.path.exists(os.path.join(second, "b.qzf")))

    def output_is_right(self, operation, output):
        if operation == "compress":
            recorded = b"   " if output.endswith(".txt.qzf") else b"txt"
            self.assertEqual(restore_container(read(output)), (SOURCE, recorded))
        else:
            self.assertEqual(read(output), SOURCE)

    def check_one(self, operation, earlier, kind, err, n, named):
        """Runs qzf with the n-th call of `kind` failing; False once n is past the last call."""
        global points_exercised
        args, source, output = self.prepare(operation, earlier)
        victim = os.path.dirname(source)
        before = snapshot(victim)
        log = os.path.join(self.dir, "injected.log")
        if os.path.exists(log):
            os.unlink(log)
        env = {"LD_PRELOAD": SHIM, "FAULT_DIR": victim, "FAULT_CALL": kind, "FAULT_N": str(n),
               "FAULT_ERRNO": str(err), "FAULT_LOG": log}
        if named:
            env["FAULT_NO_TMPFILE"] = "1"
        result = run(*args, env=env)
        injected = read(log).decode().strip() if os.path.exists(log) else ""
        what = (f"{operation}/{earlier}{'/named' if named else ''}: {kind} #{n} fails with "
                f"{errno.errorcode[err]} ({injected})")
        with self.subTest(what):
            self.assertIn(result.returncode, (0, 1), result.stderr)
            self.assertNoTemporaryFiles(victim)
            self.second_was_done(operation)
            after = snapshot(victim)
            if earlier == "other":
                # The other file's only copy stays whatever happens.
                self.assertEqual(after["a.qzf"], before["a.qzf"])
            if result.returncode == 0:
                # The failure did not matter (e.g. a query answered differently, or a name that
                # could not be read passed over for the next): a clean success, one new output.
                self.assertNotIn(os.path.basename(source), after)
                made = [n for n in after if after[n] != before.get(n)]
                self.assertEqual(len(made), 1, sorted(after))
                self.assertTrue(made[0] == os.path.basename(output) or made[0] == "a.txt.qzf", made)
                self.output_is_right(operation, os.path.join(victim, made[0]))
                self.assertEqual(result.stderr, "")
            else:
                # The system's reason, or the core's own refusal; either way naming the file.
                self.assertToldAbout(result.stderr, [source, output, victim])
                if after != before:
                    # Only a failure after the output was renamed into place may leave it
                    # there: the input must then still be there too.
                    self.assertEqual(after.get(os.path.basename(source)), before[os.path.basename(source)],
                                     "the input changed")
                    self.output_is_right(operation, output)
                    # The folder's flush, or the input's delete (its move aside, its check, its
                    # unlink), which says that both files remain.
                    self.assertTrue(injected.endswith(" " + victim) or "both files remain" in result.stderr,
                                    injected + "\n" + result.stderr)
                    replaced_then_failed.append(what)
        if injected:
            points_exercised += 1
        return bool(injected)

    def test_every_call_fails_in_turn_and_nothing_is_lost(self):
        global SOURCE
        for operation, earlier, source, errors, named in SCENARIOS:
            SOURCE = source
            for kind in KINDS:
                for err in errors:
                    n = 1
                    while self.check_one(operation, earlier, kind, err, n, named):
                        n += 1
                        self.assertLess(n, 200, "the calls never end")
        print(f"\n{points_exercised} injected failures checked", file=sys.stderr)
        if replaced_then_failed:
            print("failures told after the output was already in place:\n  " +
                  "\n  ".join(replaced_then_failed), file=sys.stderr)
        self.assertGreater(points_exercised, 0)


class ThreadsAndChecks(ScratchCase):
    def large_files(self):
        """work/a.txt (LARGE) and its container packed/a.qzf."""
        source = write(os.path.join(self.folder("work"), "a.txt"), LARGE)
        packed = os.path.join(self.folder("packed"), "a.qzf")
        write(packed, container(b"txt", len(LARGE), _deflate(LARGE)))
        return source, packed

    def test_threads_that_cannot_start_leave_the_work_to_those_that_can(self):
        source, packed = self.large_files()
        restored = packed[:-3] + "txt"
        for threads in ("2", "4"):
            for n in ("1", "2"):  # the first thread, or a later one, cannot start
                with self.subTest(threads=threads, failing=n):
                    env = {"LD_PRELOAD": SHIM, "FAULT_CALL": "thread", "FAULT_N": n, "FAULT_ERRNO": str(errno.EAGAIN)}
                    result = run("-q", "-k", "-f", "-d", "-T", threads, packed, env=env)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(read(restored), LARGE)
                    result = run("-q", "-f", "-k", "-T", threads, source, env=env)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(restore_container(read(source[:-3] + "qzf")), (LARGE, b"txt"))

    def test_a_chunk_that_does_not_restore_its_input_is_never_written(self):
        source, _ = self.large_files()
        folder = os.path.dirname(source)
        before = snapshot(folder)
        for n in ("1", "3", "5"):  # the first, a middle and the last chunk
            with self.subTest(chunk=n):
                result = run("-T", "2", source, env={"LD_PRELOAD": SHIM, "FAULT_CALL": "deflate", "FAULT_N": n})
                self.assertEqual(result.returncode, 1)
                self.assertIn(source, result.stderr)
                self.assertIn("An error (#-3) has occurred.  Compression halted.", result.stderr)
                self.assertEqual(snapshot(folder), before)
                self.assertNoTemporaryFiles(folder)

    def test_a_full_temporary_folder_for_a_stream_is_named_with_the_way_out(self):
        spool = self.folder("tmp")
        qzf = os.path.abspath(os.environ.get("QZF", "qzf"))
        env = dict(os.environ, TMPDIR=spool, LD_PRELOAD=SHIM, FAULT_DIR=spool, FAULT_CALL="write", FAULT_N="1",
                   FAULT_ERRNO=str(errno.ENOSPC))
        result = subprocess.run([qzf, "-c"], input=LARGE, capture_output=True, env=env, timeout=300)
        self.assertEqual(result.returncode, 1)
        said = result.stderr.decode()
        self.assertIn(f"qzf: {spool}: ", said)
        for part in ("temporary folder", "standard input", "TMPDIR", "No space left on device"):
            self.assertIn(part, said)

    def test_a_small_address_space_gives_fewer_threads_or_not_enough_memory_never_an_abort(self):
        source, packed = self.large_files()
        restored = packed[:-3] + "txt"
        qzf = os.path.abspath(os.environ.get("QZF", "qzf"))
        for limit in (400000, 60000, 20000):
            with self.subTest(limit=limit):
                result = subprocess.run(["bash", "-c", f'ulimit -v {limit} && "$0" -f -k -d -T 2 "$1" && '
                                         f'"$0" -f -k -T 8 "$2"', qzf, packed, source],
                                        capture_output=True, text=True, timeout=300)
                self.assertIn(result.returncode, (0, 1), result.stderr)
                self.assertNotIn("terminate", result.stderr)
                if result.returncode:
                    self.assertIn("not enough memory", result.stderr)
                if os.path.exists(restored):
                    self.assertEqual(read(restored), LARGE)
                self.assertEqual(read(source), LARGE)
                self.assertNoTemporaryFiles(os.path.dirname(source))
                self.assertNoTemporaryFiles(os.path.dirname(packed))


_payloads = {}


def _deflate(data):
    """The payload of a container: our own (made once by qzf) for LARGE, so that it is restored
    in pieces; zlib's otherwise."""
    if data is LARGE:
        if "large" not in _payloads:
            import tempfile
            with tempfile.TemporaryDirectory() as folder:
                path = write(os.path.join(folder, "large.txt"), LARGE)
                subprocess.run([os.path.abspath(os.environ.get("QZF", "qzf")), "-q", path], check=True)
                _payloads["large"] = read(os.path.join(folder, "large.qzf"))[11:]
        return _payloads["large"]
    return _zlib(data)


def _zlib(data):
    import zlib
    return zlib.compress(data, 9)


if __name__ == "__main__":
    unittest.main()
