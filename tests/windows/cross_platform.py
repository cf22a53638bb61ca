#!/usr/bin/env python3
"""Containers cross between the platforms, byte for byte: every container qzf.exe makes (under
wine64, in the caller's WINEPREFIX) restores with the Linux qzf and with python's zlib, and every
container the Linux qzf makes restores with qzf.exe; the two give the same header.  The inputs
are a table of kinds that take different paths through the codec: empty, one small piece, one
chunk, several chunks of prose and of a program's binary (from the shared corpus), bytes that do
not compress, zeros and sparse records (dense chunks), and data full of the 00 00 FF FF that seals
a chunk.

Usage: cross_platform.py LINUX_QZF WINDOWS_BIN_DIR
"""
import os
import random
import subprocess
import sys
import tempfile
import zipfile
import zlib

WINE = "/usr/lib/wine/wine64"
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "corpus")


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def corpus_file(name):
    with zipfile.ZipFile(os.path.join(CORPUS, name + ".zip")) as z:
        return z.read(name)


def inputs():
    rng = random.Random(25)
    sparse = bytearray(6 << 20)
    for off in range(0, len(sparse), 4096):
        record = b"record %08d checksum %08x" % (off // 4096, rng.getrandbits(32))
        sparse[off:off + len(record)] = record
    seals = b"".join(b"\x00\x00\xff\xff" + rng.randbytes(rng.randrange(1, 64)) for _ in range(60000))
    return [
        ("empty", b""),
        ("small", b"one small piece of text\n" * 20),
        ("one chunk", corpus_file("xml")[: 900 << 10]),
        ("markup", corpus_file("xml")),
        ("prose", corpus_file("dickens")),
        ("binary", corpus_file("ooffice")),
        ("random", rng.randbytes(5 << 20)),
        ("zeros", bytes(9 << 20)),
        ("sparse", bytes(sparse)),
        ("seals in the data", seals),
    ]


def run(args):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise AssertionError("%s: exit %d: %s" % (" ".join(args), result.returncode, result.stderr.decode(errors="replace")))
    return result.stdout


def main():
    linux_qzf, bin_dir = sys.argv[1], sys.argv[2]
    qzf_exe = os.path.join(bin_dir, "qzf.exe")
    failures = []
    with tempfile.TemporaryDirectory(prefix="velmora-cross.") as scratch:
        for name, data in inputs():
            case = os.path.join(scratch, name.replace(" ", "-"))
            os.makedirs(os.path.join(case, "win"))
            os.makedirs(os.path.join(case, "linux"))
            try:
                # Made on Windows, restored on Linux and by python's zlib.
                source = os.path.join(case, "win", "data.bin")
                with open(source, "wb") as f:
                    f.write(data)
                run([WINE, qzf_exe, "-q", "-k", "-T", "2", winpath(source)])
                with open(os.path.join(case, "win", "data.qzf"), "rb") as f:
                    windows_container = f.read()
                if run([linux_qzf, "-d", "-c", os.path.join(case, "win", "data.qzf")]) != data:
                    failures.append("%s: the Linux qzf restores qzf.exe's container to other bytes" % name)
                if zlib.decompress(windows_container[11:]) != data:
                    failures.append("%s: python's zlib restores qzf.exe's payload to other bytes" % name)

                # Made on Linux, restored on Windows.
                source = os.path.join(case, "linux", "data.bin")
                with open(source, "wb") as f:
                    f.write(data)
                run([linux_qzf, "-q", "-T", "2", source])
                with open(os.path.join(case, "linux", "data.qzf"), "rb") as f:
                    linux_container = f.read()
                run([WINE, qzf_exe, "-q", "-d", "-T", "2", winpath(os.path.join(case, "linux", "data.qzf"))])
                with open(source, "rb") as f:
                    if f.read() != data:
                        failures.append("%s: qzf.exe restores the Linux container to other bytes" % name)
                if windows_container[:11] != linux_container[:11]:
                    failures.append("%s: the headers differ: %r against %r" % (name, windows_container[:11], linux_container[:11]))
            except AssertionError as e:
                failures.append("%s: %s" % (name, e))
            print("cross-platform: %s (%d bytes) done" % (name, len(data)), flush=True)
    for f in failures:
        print("cross-platform: " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
