#!/usr/bin/env python3
"""qzf stopped by a signal in the middle of a large compress or restore leaves nothing new in
the folder, hidden files included, and every file as it was: kill -9 (the output was an
unnamed file, which vanishes with the process), a closed terminal (SIGHUP), kill (SIGTERM),
Ctrl-C (SIGINT), the file-size limit (ulimit -f, SIGXFSZ) and a reader of standard output that
went away (SIGPIPE, quietly).  The catchable ones are checked again on a file system without
unnamed files, where the output is a named temporary file that must be removed.

The point of the signal is fixed, not timed: fault_shim.so stops qzf (SIGSTOP) at its second
write to the folder, once the output has begun; the test checks that it has (the temporary file
is there, named or unnamed), sends the signal and lets qzf go on."""
import os
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qzf_support import chunky_bytes, QZF, TEMPORARY, ScratchCase, read, restore_container, run, snapshot, text_bytes, write  # noqa: E402

SHIM = os.path.abspath(os.environ.get("FAULT_SHIM", "fault_shim.so"))


LARGE = chunky_bytes(9 << 20, 11)
LEFT = "every file was left as it was"
# (signal, exit status, what qzf says); SIGKILL is not caught: the status is the signal's.
SIGNALS = [
    (signal.SIGKILL, -signal.SIGKILL, None),
    (signal.SIGHUP, 129, f"the terminal hung up; {LEFT}"),
    (signal.SIGTERM, 143, f"terminated; {LEFT}"),
    (signal.SIGINT, 130, f"interrupted; {LEFT}"),
]


def _container_of_large():
    with tempfile.TemporaryDirectory() as folder:
        path = write(os.path.join(folder, "large.txt"), LARGE)
        subprocess.run([QZF, "-q", path], check=True)
        return read(os.path.join(folder, "large.qzf"))


PACKED = _container_of_large()


class Signals(ScratchCase):
    def prepare(self, operation):
        """A folder with the large file (or its container) and an earlier, different output of
        the same name that a finished run would replace (-f): (args, folder)."""
        folder = self.folder(operation)
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        if operation == "compress":
            write(os.path.join(folder, "large.txt"), LARGE)
            write(os.path.join(folder, "large.qzf"), PACKED[:5000])
            return ["-f", os.path.join(folder, "large.txt")], folder
        write(os.path.join(folder, "large.qzf"), PACKED)
        write(os.path.join(folder, "large.txt"), b"an older version")
        return ["-d", "-f", os.path.join(folder, "large.qzf")], folder

    def unnamed_outputs(self, pid, folder):
        """The files qzf has open in `folder` that have no name there (deleted or unnamed)."""
        fds = os.path.join("/proc", str(pid), "fd")
        targets = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
        return [t for t in targets if t.startswith(folder + "/") and t.endswith(" (deleted)")]

    def stop_and_signal(self, args, folder, sig, named):
        """Runs qzf until its second write to `folder`, checks the output is being written,
        sends `sig`; returns (exit status, standard error)."""
        env = dict(os.environ, LD_PRELOAD=SHIM, FAULT_DIR=folder, FAULT_CALL="write", FAULT_N="2",
                   FAULT_ACTION="stop")
        if named:
            env["FAULT_NO_TMPFILE"] = "1"
        with tempfile.TemporaryFile() as err:
            proc = subprocess.Popen([QZF, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                    env=env)
            try:
                _, status = os.waitpid(proc.pid, os.WUNTRACED)
                self.assertTrue(os.WIFSTOPPED(status), f"qzf ended before its second write ({status})")
                hidden = [n for n in os.listdir(folder) if TEMPORARY.match(n)]
                if named:
                    self.assertEqual(len(hidden), 1, "the named temporary file is being written")
                else:
                    self.assertEqual(hidden, [], "an unnamed output has no name")
                    self.assertEqual(len(self.unnamed_outputs(proc.pid, folder)), 1, "the output is being written")
                os.kill(proc.pid, sig)
                os.kill(proc.pid, signal.SIGCONT)
                status = proc.wait(timeout=120)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            err.seek(0)
            return status, err.read().decode(errors="replace")

    def test_a_signal_mid_work_leaves_every_file_as_it_was(self):
        for operation in ("compress", "restore"):
            for named in (False, True):
                for sig, status, said in SIGNALS:
                    if named and sig == signal.SIGKILL:
                        continue  # a named file cannot outlive kill -9; that is why it has no name
                    with self.subTest(operation=operation, named=named, signal=sig.name):
                        args, folder = self.prepare(operation)
                        before = snapshot(folder)
                        got, stderr = self.stop_and_signal(args, folder, sig, named)
                        self.assertEqual(got, status, stderr)
                        self.assertEqual(snapshot(folder), before)
                        if said:
                            self.assertToldAbout(stderr, [args[-1]], said)

    def test_the_file_size_limit_stops_the_work_and_leaves_every_file_as_it_was(self):
        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, resource.RLIM_INFINITY))

        for operation in ("compress", "restore"):
            for named in (False, True):
                with self.subTest(operation=operation, named=named):
                    args, folder = self.prepare(operation)
                    before = snapshot(folder)
                    env = dict(os.environ, LD_PRELOAD=SHIM, FAULT_DIR=folder, FAULT_NO_TMPFILE="1") if named else None
                    result = subprocess.run([QZF, *args], capture_output=True, text=True, timeout=300, env=env,
                                            preexec_fn=limited, stdin=subprocess.DEVNULL)
                    self.assertEqual(result.returncode, 128 + signal.SIGXFSZ, result.stderr)
                    self.assertEqual(snapshot(folder), before)
                    self.assertToldAbout(result.stderr, [args[-1]],
                                         f"the file-size limit (ulimit -f) was reached; {LEFT}")

    def test_a_reader_that_goes_away_ends_qzf_quietly(self):
        # As in `qzf -dc large.qzf | head -c 10`: the reader takes ten bytes and leaves.
        for operation in ("compress", "restore"):
            with self.subTest(operation=operation):
                args, folder = self.prepare(operation)
                before = snapshot(folder)
                proc = subprocess.Popen([QZF, "-c", *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                head = proc.stdout.read(10)
                proc.stdout.close()
                stderr = proc.stderr.read().decode(errors="replace")
                proc.stderr.close()
                self.assertEqual(proc.wait(timeout=120), 128 + signal.SIGPIPE, stderr)
                self.assertEqual(stderr, "")
                self.assertEqual(head, (PACKED if operation == "compress" else LARGE)[:10])
                self.assertEqual(snapshot(folder), before)

    def test_a_hang_up_the_program_was_started_to_ignore_changes_nothing(self):
        # nohup: the work goes on to its end.
        args, folder = self.prepare("compress")
        env = dict(os.environ, LD_PRELOAD=SHIM, FAULT_DIR=folder, FAULT_CALL="write", FAULT_N="2",
                   FAULT_ACTION="stop")
        proc = subprocess.Popen([QZF, "-q", *args], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                                preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        _, status = os.waitpid(proc.pid, os.WUNTRACED)
        self.assertTrue(os.WIFSTOPPED(status))
        os.kill(proc.pid, signal.SIGHUP)
        os.kill(proc.pid, signal.SIGCONT)
        self.assertEqual(proc.wait(timeout=120), 0, proc.stderr.read())
        proc.stderr.close()
        self.assertEqual(sorted(os.listdir(folder)), ["large.qzf"])
        self.assertEqual(restore_container(read(os.path.join(folder, "large.qzf"))), (LARGE, b"txt"))


class Recursive(ScratchCase):
    def test_temporary_files_are_never_taken_for_input(self):
        # Another qzf writing in the folder (on a file system without unnamed files): its
        # temporary files are neither compressed nor restored.
        folder = self.folder("tree")
        write(os.path.join(folder, "a.txt"), b"a" * 500)
        temporaries = {".b.txt.0123abcd.tmp": b"half of a file", ".c.qzf.89abcdef.tmp": PACKED[:3000]}
        for name, data in temporaries.items():
            write(os.path.join(folder, name), data)
        for args in (["-r"], ["-d", "-r"], ["-f", "-r"]):
            with self.subTest(args=args):
                result = run("-q", *args, folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                for name, data in temporaries.items():
                    self.assertEqual(read(os.path.join(folder, name)), data)
        self.assertEqual(sorted(os.listdir(folder)), sorted(["a.qzf", *temporaries]))
        # A hidden copy left by a run that was stopped is named once per walk, and kept; one
        # being written now only with -v.
        old = os.path.join(folder, ".a.qzf.0badf00d.tmp")
        write(old, PACKED[:100])
        os.utime(old, (0, 0))
        for args, told in ((["-r"], [old]), (["-v", "-r"], [old, *(os.path.join(folder, n) for n in temporaries)]),
                           (["-q", "-r"], [])):
            with self.subTest(args=args):
                result = run(*args, folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                skipped = sorted(line.split(": ")[1] for line in result.stderr.splitlines() if "skipped" in line)
                self.assertEqual(skipped, sorted(told))
                self.assertEqual(read(old), PACKED[:100])
        os.unlink(old)
        # What is not quite the pattern is an ordinary file.
        for name in (".b.txt.0123ABCD.tmp", ".b.txt.0123abc.tmp", "b.txt.0123abcd.tmp"):
            with self.subTest(name=name):
                write(os.path.join(folder, name), b"b" * 500)
                self.assertEqual(run("-q", "-r", folder).returncode, 0)
                self.assertFalse(os.path.exists(os.path.join(folder, name)), "an ordinary file was skipped")


if __name__ == "__main__":
    unittest.main()
