"""Helpers shared by the tests that run qzf as a process (tests/cli, tests/reliability): running
it, making containers with python's own zlib, and snapshots of a folder to compare before and
after."""
import fcntl
import os
import pty
import random
import re
import select
import shutil
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest
import zlib

QZF = os.path.abspath(os.environ.get("QZF", "qzf"))
TEMPORARY = re.compile(r"^\..*\.[0-9a-f]{8}\.tmp$")


def run(*args, env=None, cwd=None):
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([QZF, *args], capture_output=True, text=True, timeout=300, env=full_env, cwd=cwd,
                          stdin=subprocess.DEVNULL)


def run_piped(*args, data=b"", cwd=None):
    """Runs qzf with `data` on its standard input; returns (exit status, stdout bytes, stderr text)."""
    result = subprocess.run([QZF, *args], input=data, capture_output=True, timeout=300, cwd=cwd)
    return result.returncode, result.stdout, result.stderr.decode(errors="replace")


def run_at_terminal(args, answer=None, columns=80, cwd=None, output_too=False, stdin_data=None, stdin_file=None):
    """Runs qzf with a terminal of `columns` columns for its input and error output (and its
    standard output with `output_too`), answering its first "[y/N]" question with `answer`;
    returns (exit status, all it wrote there).  With `stdin_data` its input is a pipe that
    carries those bytes, with `stdin_file` that open file."""
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    stdin = follower if stdin_file is None and stdin_data is None else stdin_file or subprocess.PIPE
    proc = subprocess.Popen([QZF, *args], stdin=stdin, stdout=follower if output_too else subprocess.DEVNULL,
                            stderr=follower, cwd=cwd)
    os.close(follower)
    if stdin_data is not None:
        def feed():
            try:
                proc.stdin.write(stdin_data)
                proc.stdin.close()
            except BrokenPipeError:
                pass
        threading.Thread(target=feed, daemon=True).start()
    seen = b""
    answered = answer is None
    deadline = time.time() + 120
    while time.time() < deadline:
        if not answered and b"[y/N]" in seen:
            os.write(leader, answer + b"\n")
            answered = True
        if select.select([leader], [], [], 0.2)[0]:
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # the program has closed the terminal
                break
            if not chunk:
                break
            seen += chunk
        elif proc.poll() is not None:
            break
    proc.wait(timeout=30)
    os.close(leader)
    return proc.returncode, seen.decode(errors="replace").replace("\r\n", "\n")


def shown_lines(seen):
    """What a terminal shows of `seen` once each line is done: a carriage return starts the
    line again and ESC [K clears the rest, so only a line's last part stays."""
    return [line.split("\r")[-1].replace("\x1b[K", "") for line in seen.split("\n")]


def progress_frames(seen):
    """Every progress line drawn (a part that a carriage return began and ESC [K ended)."""
    return [part[:-3] for line in seen.split("\n") for part in line.split("\r") if part.endswith("\x1b[K") and
            len(part) > 3]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def container(ext, size, payload):
    return b"KRVM" + ext + struct.pack("<i", size) + payload


def restore_room(recorded):
    """The most bytes a container recording `recorded` may restore to: s + s * 0.01 + 12 in
    double precision, rounded half to even (as python's round does)."""
    return round(recorded * 0.01 + recorded + 12)


def text_bytes(n):
    out = b"".join(b"line %d of the sample text\n" % (i % 97) for i in range(n // 20 + 1))
    return out[:n]


def chunky_bytes(n, seed=7):
    """Text with every other byte noise: compresses about 1.6:1, so that its container is made
    and restored a chunk at a time (2 MiB each), never as one dense run."""
    out = bytearray(text_bytes(n))
    out[::2] = random.Random(seed).randbytes(len(out[::2]))
    return bytes(out)


def snapshot(folder):
    """Every entry of the folder with its bytes (or a mark for what is not a regular file)."""
    result = {}
    for name in sorted(os.listdir(folder)):
        p = os.path.join(folder, name)
        result[name] = read(p) if os.path.isfile(p) and not os.path.islink(p) else "<not a file>"
    return result


def restore_container(data):
    """The bytes a container holds, read with python's zlib, and its recorded extension."""
    assert data[:4] == b"KRVM", data[:11]
    return zlib.decompress(data[11:]), data[4:7]


class ScratchCase(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="qzf-test-"))
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def listing(self):
        return sorted(os.listdir(self.dir))

    def folder(self, name):
        p = os.path.join(self.dir, name)
        os.makedirs(p, exist_ok=True)
        return p

    def assertNoTemporaryFiles(self, folder):
        left = [n for n in os.listdir(folder) if TEMPORARY.match(n)]
        self.assertEqual(left, [], f"temporary files left in {folder}")

    def assertToldAbout(self, stderr, paths, reason=None):
        """stderr has a line "qzf: PATH: ..." for one of `paths`, giving `reason` if asked."""
        for line in stderr.splitlines():
            for p in paths:
                if line.startswith(f"qzf: {p}: ") and (reason is None or reason in line):
                    return line
        self.fail(f"no message about {paths} ({reason}) in: {stderr!r}")
