"""Helpers shared by the tests that run qzf as a process (tests/cli, tests/reliability): running
it, making containers with python's own zlib, and snapshots of a folder to compare before and
after."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

QZF = os.path.abspath(os.environ.get("QZF", "qzf"))
TEMPORARY = re.compile(r"^\..*\.[0-9a-f]{8}\.tmp$")


def run(*args, env=None, cwd=None):
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([QZF, *args], capture_output=True, text=True, timeout=300, env=full_env, cwd=cwd)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def container(ext, size, payload):
    return b"KRVM" + ext + struct.pack("<i", size) + payload


def text_bytes(n):
    out = b"".join(b"line %d of the sample text\n" % (i % 97) for i in range(n // 20 + 1))
    return out[:n]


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
