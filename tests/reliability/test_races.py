#!/usr/bin/env python3
"""Another program at work on the same files while qzf runs: an edit that sets the times back,
a name added or removed, a file put at the output's name after it was judged.  Each race is
forced at a fixed point, not timed: fault_shim.so stops qzf (SIGSTOP) just before the chosen
call on the folder, the test does what the other program would, then lets qzf go on.  Whatever
the race, no file's contents are lost: the source stays when it may have changed, and a replace
takes away only the very file it judged."""
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qzf_support import QZF, ScratchCase, chunky_bytes, read, restore_container, run, write  # noqa: E402

SHIM = os.path.abspath(os.environ.get("FAULT_SHIM", "fault_shim.so"))
DATA = chunky_bytes(3 << 20, 5)


def edit_in_place_keeping_times(path):
    """A same-size write into the file, its access and modification times then put back."""
    st = os.stat(path)
    with open(path, "r+b") as f:
        f.seek(1000)
        f.write(b"EDITED")
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


class Races(ScratchCase):
    def run_stopped(self, args, call, n, meanwhile):
        """Runs qzf until just before its n-th `call` on the folder, runs `meanwhile`, lets it go
        on; returns (exit status, standard error)."""
        env = dict(os.environ, LD_PRELOAD=SHIM, FAULT_DIR=self.dir, FAULT_CALL=call, FAULT_N=str(n),
                   FAULT_ACTION="stop")
        proc = subprocess.Popen([QZF, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=env)
        _, status = os.waitpid(proc.pid, os.WUNTRACED)
        self.assertTrue(os.WIFSTOPPED(status), f"qzf ended before its {call} #{n} ({status})")
        meanwhile()
        os.kill(proc.pid, signal.SIGCONT)
        err = proc.stderr.read().decode()
        proc.stderr.close()
        return proc.wait(timeout=120), err

    def test_an_edit_before_the_delete_keeps_the_source_however_the_times_are_set(self):
        src = self.path("a.txt")
        other = self.path("b.txt")

        def link_edit_unlink():
            edit_in_place_keeping_times(src)
            os.unlink(other)

        # (what happens, the call qzf is stopped before, what the other program does, -f, edited)
        cases = [
            # After the last check, before the move aside: only a watch on the file sees it.
            ("edit just before the move aside", "rename", 1, lambda: edit_in_place_keeping_times(src), False, True),
            # The file had a second name, removed during the run: the change time tells.
            ("edit and a name removed", "link", 1, link_edit_unlink, True, True),
            ("a name added", "link", 1, lambda: os.link(src, other), False, False),
        ]
        for name, call, n, meanwhile, force, edited in cases:
            with self.subTest(name=name):
                for f in os.listdir(self.dir):
                    os.unlink(self.path(f))
                write(src, DATA)
                if force:
                    os.link(src, other)
                status, err = self.run_stopped((["-f"] if force else []) + [src], call, n, meanwhile)
                self.assertEqual(status, 1, err)
                self.assertToldAbout(err, [src], "changed while it was being compressed")
                self.assertTrue(os.path.exists(src), "the source was deleted")
                self.assertEqual(read(src) != DATA, edited)
                self.assertEqual(restore_container(read(self.path("a.qzf"))), (DATA, b"txt"))

    def test_of_several_files_only_the_edited_one_is_kept(self):
        # One run, two sources, each watched in turn: the second is edited, its times put back,
        # just before it is moved aside; the first, deleted before, is not the one kept.
        first, second = self.path("a.txt"), self.path("b.txt")
        write(first, DATA)
        write(second, DATA[::-1])
        status, err = self.run_stopped([first, second], "rename", 2, lambda: edit_in_place_keeping_times(second))
        self.assertEqual(status, 1, err)
        self.assertToldAbout(err, [second], "changed while it was being compressed")
        self.assertFalse(os.path.exists(first), "the unchanged source was kept")
        self.assertNotEqual(read(second), DATA[::-1])
        self.assertEqual(restore_container(read(self.path("a.qzf"))), (DATA, b"txt"))
        self.assertEqual(restore_container(read(self.path("b.qzf"))), (DATA[::-1], b"txt"))

    def test_a_replace_takes_away_only_the_file_it_judged(self):
        # report.qzf holds an earlier container of report.txt; between the judgement and the
        # replace it is deleted and report.doc's only container takes its name.
        txt, doc = self.path("report.txt"), self.path("report.doc")
        write(txt, b"old\n")
        self.assertEqual(run("-k", txt).returncode, 0)
        write(txt, DATA)
        write(doc, b"the only copy of the doc\n")
        packed_doc = {}

        def doc_takes_the_name():
            os.unlink(self.path("report.qzf"))
            env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
            subprocess.run([QZF, doc], check=True, env=env, capture_output=True)
            packed_doc["bytes"] = read(self.path("report.qzf"))

        # The new container gets a hidden name (link 1), then is exchanged with report.qzf.
        status, err = self.run_stopped(["-f", txt], "rename", 1, doc_takes_the_name)
        self.assertEqual(status, 1, err)
        self.assertToldAbout(err, [self.path("report.qzf")], "after it was checked")
        self.assertEqual(read(self.path("report.qzf")), packed_doc["bytes"])
        self.assertEqual(restore_container(packed_doc["bytes"]), (b"the only copy of the doc\n", b"doc"))
        self.assertEqual(read(txt), DATA)
        self.assertEqual(sorted(os.listdir(self.dir)), ["report.qzf", "report.txt"])

    def test_two_files_of_one_stem_compressed_at_once_both_get_a_container(self):
        # report.doc takes report.qzf while report.txt's run is about to name its container
        # there: report.txt's goes to the free appended name instead.
        txt, doc = self.path("report.txt"), self.path("report.doc")
        write(txt, DATA)
        write(doc, b"the doc\n")

        def doc_first():
            env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
            subprocess.run([QZF, doc], check=True, env=env, capture_output=True)

        status, err = self.run_stopped([txt], "link", 1, doc_first)
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(os.listdir(self.dir)), ["report.qzf", "report.txt.qzf"])
        self.assertEqual(restore_container(read(self.path("report.qzf"))), (b"the doc\n", b"doc"))
        self.assertEqual(restore_container(read(self.path("report.txt.qzf"))), (DATA, b"   "))

    def test_an_editor_save_over_an_input_named_like_a_container_is_kept(self):
        # notes.qzf is a plain file: its container is notes.qzf.qzf, never notes.qzf itself, so
        # a save under its name during the run is a new version that stays.
        src = self.path("notes.qzf")
        write(src, DATA)

        def save():
            write(self.path(".n"), b"new version\n")
            os.rename(self.path(".n"), src)

        status, err = self.run_stopped(["-T", "1", src], "link", 1, save)
        self.assertEqual(status, 1, err)
        self.assertEqual(read(src), b"new version\n")
        self.assertEqual(restore_container(read(self.path("notes.qzf.qzf"))), (DATA, b"   "))


if __name__ == "__main__":
    unittest.main()
