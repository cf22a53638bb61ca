#!/usr/bin/env python3
"""What a file keeps through a compress and a restore besides its bytes, as gzip keeps it: the
owner and group (where permitted), the permission bits with set-user-ID, set-group-ID and
sticky, and both times to the nanosecond; and a name of a file with other hard links, which
is not deleted without -f."""
import grp
import os
import pwd
import shutil
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qzf_support import QZF, ScratchCase, read, restore_container, run, text_bytes, write  # noqa: E402

DATA = text_bytes(50000)
MTIME = 981173106_123456789  # 2001-02-03 04:05:06.123456789
ATIME = 915148799_987654321  # 1998-12-31 23:59:59.987654321


def metadata(path):
    st = os.stat(path)
    return (pwd.getpwuid(st.st_uid).pw_name, grp.getgrgid(st.st_gid).gr_name, oct(stat.S_IMODE(st.st_mode)),
            st.st_mtime_ns, st.st_atime_ns)


def has_user(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


@unittest.skipUnless(os.geteuid() == 0 and has_user("nobody"), "needs root, and the user nobody, to give files away")
class OwnerModeTimes(ScratchCase):
    # (owner, group, permission bits)
    CASES = [
        ("nobody", "nogroup", 0o4750),
        ("nobody", "nogroup", 0o2750),
        ("nobody", "root", 0o6755),
        ("root", "nogroup", 0o1644),
        ("nobody", "nogroup", 0o0640),
        ("root", "root", 0o0400),
        ("nobody", "nogroup", 0o0755),
    ]

    def test_compress_then_restore_gives_back_owner_group_mode_and_times(self):
        for owner, group, mode in self.CASES:
            with self.subTest(owner=owner, group=group, mode=oct(mode)):
                src = write(self.path("file.txt"), DATA)
                shutil.chown(src, owner, group)
                os.chmod(src, mode)  # after chown, which clears set-ID bits
                os.utime(src, ns=(ATIME, MTIME))
                expected = (owner, group, oct(mode), MTIME, ATIME)
                self.assertEqual(metadata(src), expected)
                result = run("-q", src)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(metadata(self.path("file.qzf")), expected, "the container")
                result = run("-d", "-q", self.path("file.qzf"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(metadata(src), expected, "the restored file")
                self.assertEqual(read(src), DATA)
                os.unlink(src)

    @unittest.skipUnless(shutil.which("setpriv"), "setpriv is not installed")
    def test_a_user_who_may_not_give_a_file_away_keeps_it_without_its_set_id_bits(self):
        # Run as nobody on root's set-ID file: nobody may not give the container to root, so it
        # stays nobody's, and without the set-ID bits: a program that ran as root for whoever
        # started it must not turn into one that runs as nobody.
        os.chmod(self.dir, 0o711)
        folder = self.folder("shared")
        os.chmod(folder, 0o777)
        src = write(os.path.join(folder, "tool.txt"), DATA)
        os.chmod(src, 0o6755)
        os.utime(src, ns=(ATIME, MTIME))
        result = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", QZF, "-q", src],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(metadata(os.path.join(folder, "tool.qzf")), ("nobody", "nogroup", "0o755", MTIME, ATIME))
        self.assertEqual(restore_container(read(os.path.join(folder, "tool.qzf"))), (DATA, b"txt"))


class HardLinks(ScratchCase):
    def linked(self, name, data):
        """`name` and a second name, other-NAME, for the same file."""
        path = write(self.path(name), data)
        os.link(path, self.path("other-" + name))
        return path

    def test_a_name_of_a_linked_file_is_deleted_only_with_force(self):
        for direction, name, data in (("compressing", "a.txt", DATA), ("restoring", "a.qzf", None)):
            for args, refused in ((), True), (("-k",), False), (("-c",), False), (("-f",), False):
                with self.subTest(direction=direction, args=args):
                    for n in os.listdir(self.dir):
                        os.unlink(self.path(n))
                    if data is None:
                        src = self.linked(name, _container(DATA))
                        mode = ["-d"]
                        out = self.path("a.txt")
                    else:
                        src = self.linked(name, data)
                        mode = []
                        out = self.path("a.qzf")
                    other = self.path("other-" + name)
                    before = read(src)
                    result = subprocess.run([QZF, *mode, *args, src], capture_output=True, timeout=120)
                    if refused:
                        self.assertEqual(result.returncode, 1)
                        self.assertEqual(result.stderr.decode(),
                                         f"qzf: {src}: This file has 2 hard links; deleting this name after "
                                         f"{direction} it would break the link with the others, so it was left "
                                         "alone.\n")
                        self.assertEqual(sorted(os.listdir(self.dir)), sorted([name, "other-" + name]))
                        self.assertEqual(os.stat(src).st_nlink, 2)
                    else:
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertEqual(read(other), before, "the other name")
                        self.assertEqual(os.path.exists(src), args != ("-f",))
                        if args != ("-c",):
                            self.assertEqual(read(out), DATA if data is None else _container(DATA))

    def test_testing_and_listing_delete_nothing_and_are_not_refused(self):
        src = self.linked("a.qzf", _container(DATA))
        for args in (["-t"], ["-l"]):
            with self.subTest(args=args):
                result = run(*args, src)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.stat(src).st_nlink, 2)


_containers = {}


def _container(data):
    """qzf's own container of `data`, recording "txt" (made once)."""
    if data not in _containers:
        import tempfile
        with tempfile.TemporaryDirectory() as folder:
            path = write(os.path.join(folder, "seed.txt"), data)
            subprocess.run([QZF, "-q", path], check=True)
            _containers[data] = read(os.path.join(folder, "seed.qzf"))
    return _containers[data]


if __name__ == "__main__":
    unittest.main()
