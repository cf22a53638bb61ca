#!/usr/bin/env python3
"""The window when the session ends under it (logout sends SIGTERM, a closed terminal SIGHUP)
while it compresses or restores a large file given on its command line: it cancels the work,
quits with status 0, shows no box, and leaves the folder as it was, hidden files included --
with an unnamed output, and with a named temporary file where the file system has no unnamed
files.  fault_shim.so stops the program at its second write to the folder, so the signal
comes at a known point, once the output has begun."""
import os
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qzf_support import chunky_bytes, QZF, TEMPORARY, ScratchCase, read, snapshot, text_bytes, write  # noqa: E402

VELMORA = os.path.abspath(os.environ.get("VELMORA", "velmora"))
SHIM = os.path.abspath(os.environ.get("FAULT_SHIM", "fault_shim.so"))


LARGE = chunky_bytes(9 << 20, 5)


class SessionEnd(ScratchCase):
    def setUp(self):
        super().setUp()
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([QZF, "-q", write(os.path.join(folder, "large.txt"), LARGE)], check=True)
            self.packed = read(os.path.join(folder, "large.qzf"))

    def test_the_work_at_hand_is_cancelled_and_the_window_quits(self):
        for operation, name, data in (("compress", "large.txt", LARGE), ("restore", "large.qzf", None)):
            for named in (False, True):
                for sig in (signal.SIGTERM, signal.SIGHUP):
                    with self.subTest(operation=operation, named=named, signal=sig.name):
                        folder = self.folder(f"{operation}-{int(named)}-{sig.name}")
                        source = write(os.path.join(folder, name), data if data is not None else self.packed)
                        before = snapshot(folder)
                        boxes = os.path.join(self.dir, f"boxes-{operation}-{int(named)}-{sig.name}.log")
                        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", VELMORA_MESSAGE_LOG=boxes,
                                   LD_PRELOAD=SHIM, FAULT_DIR=folder, FAULT_CALL="write", FAULT_N="2",
                                   FAULT_ACTION="stop")
                        if named:
                            env["FAULT_NO_TMPFILE"] = "1"
                        proc = subprocess.Popen([VELMORA, source], env=env, stdin=subprocess.DEVNULL,
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                        try:
                            _, status = os.waitpid(proc.pid, os.WUNTRACED)
                            self.assertTrue(os.WIFSTOPPED(status), f"the window ended before its second write ({status})")
                            hidden = [n for n in os.listdir(folder) if TEMPORARY.match(n)]
                            self.assertEqual(len(hidden), 1 if named else 0)
                            os.kill(proc.pid, sig)
                            os.kill(proc.pid, signal.SIGCONT)
                            self.assertEqual(proc.wait(timeout=120), 0)
                        finally:
                            if proc.poll() is None:
                                proc.kill()
                                proc.wait()
                        self.assertEqual(snapshot(folder), before)
                        self.assertFalse(os.path.exists(boxes) and read(boxes), "a box was shown")


if __name__ == "__main__":
    unittest.main()
