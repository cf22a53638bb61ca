#!/usr/bin/env python3
"""Checks the resources compiled into velmora.exe: the manifest's text, the version block
(fixed part, the six strings, the translation) and icon group 1 (eight uncompressed images:
16, 24, 32 and 48 pixels, each at 8 and at 32 bits per pixel).  The resources are taken out of
the executable with wrestool (icoutils); the rest is read here.

Usage: check_resources.py VELMORA.EXE [X86|amd64]
Prints what it checked; exits 1 with the first mismatches otherwise.
"""
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

exe = sys.argv[1]
arch = sys.argv[2] if len(sys.argv) > 2 else None
problems = []


def check(cond, what):
    if not cond:
        problems.append(what)


def resource(kind, name=1):
    return subprocess.run(["wrestool", "-x", "--raw", f"--type={kind}", f"--name={name}", exe],
                          check=True, capture_output=True).stdout


# The manifest.
manifest = resource(24)
check(manifest.startswith(b"<?xml"), "the manifest is not XML text")
ns = {"a": "urn:schemas-microsoft-com:asm.v1", "s": "urn:schemas-microsoft-com:asm.v3"}
root = ET.fromstring(manifest)
ident = root.find("a:assemblyIdentity", ns)
check(ident is not None and ident.get("version") == "1.0.0.6" and ident.get("type") == "win32",
      "assemblyIdentity is not version 1.0.0.6, type win32")
if arch:
    check(ident.get("processorArchitecture") == arch, f"processorArchitecture is not {arch}")
dep = root.find("a:dependency/a:dependentAssembly/a:assemblyIdentity", ns)
check(dep is not None and dep.get("name") == "Microsoft.Windows.Common-Controls" and dep.get("version") == "6.0.0.0",
      "no dependency on the common controls 6.0.0.0")
level = root.find(".//s:requestedExecutionLevel", ns)
check(level is not None and level.get("level") == "asInvoker" and level.get("uiAccess") == "false",
      "requestedExecutionLevel is not asInvoker without uiAccess")


# The version block: VS_VERSIONINFO, a tree of (length, value length, type, key, value, children).
def node(data, at):
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = data[pos:pos + size]
    pos = (pos + size + 3) & ~3
    children = []
    while pos < end:
        child = node(data, pos)
        children.append(child)
        pos = (pos + child[3] + 3) & ~3
    return key, value, children, length


key, fixed, children, _ = node(resource(16), 0)
check(key == "VS_VERSION_INFO", "the version block has no VS_VERSION_INFO")
(signature, _, file_ms, file_ls, prod_ms, prod_ls, _, flags, os_, ftype, _, date_ms, date_ls) = struct.unpack("<13I", fixed)
check(signature == 0xFEEF04BD, "the fixed version part has no signature")
check((file_ms, file_ls, prod_ms, prod_ls) == (0x00010000, 0x00000007, 0x00010000, 0x00000007),
      "file and product version are not 1.0.0.7")
check(flags == 0 and os_ == 0x4 and ftype == 0x1 and date_ms == date_ls == 0,
      "the fixed part is not an application for 32-bit Windows without flags or date")
blocks = {k: c for k, _, c, _ in children}
tables = blocks.get("StringFileInfo", [])
check(len(tables) == 1 and tables[0][0] == "040904B0", "no single string table 040904B0")
strings = {k: v.decode("utf-16-le").rstrip("\0") for k, v, _, _ in tables[0][2]} if tables else {}
check(sorted(strings) == sorted(["CompanyName", "ProductName", "FileVersion", "ProductVersion", "InternalName",
                                 "OriginalFilename"]), f"the strings are {sorted(strings)}")
check(strings.get("FileVersion") == "1.00.0007" and strings.get("ProductVersion") == "1.00.0007",
      "FileVersion or ProductVersion is not 1.00.0007")
var = blocks.get("VarFileInfo", [])
check(len(var) == 1 and var[0][0] == "Translation" and var[0][1] == struct.pack("<HH", 0x0409, 1200),
      "the translation is not 0x0409, 1200")

# Icon group 1 and its images.
group = resource(14)
reserved, kind, count = struct.unpack_from("<HHH", group, 0)
check(kind == 1 and count == 8, f"icon group 1 has {count} images")
seen = set()
for i in range(count):
    w, h, _, _, planes, bpp, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
    image = resource(3, ident)
    check(not image.startswith(b"\x89PNG"), f"image {ident} is a PNG")
    hsize, iw, ih, _, ibpp, compression = struct.unpack_from("<IiiHHI", image, 0)
    check(hsize == 40 and compression == 0, f"image {ident} is not an uncompressed DIB")
    check(iw == w and ih == 2 * h and ibpp == bpp and len(image) == size, f"image {ident} does not match its entry")
    seen.add((w, bpp))
check(seen == {(s, b) for s in (16, 24, 32, 48) for b in (8, 32)}, f"icon images are {sorted(seen)}")

if problems:
    print("resources: " + "; ".join(problems), file=sys.stderr)
    sys.exit(1)
print(f"resources: manifest asInvoker with common controls 6, version 1.0.0.7 / {strings['FileVersion']} "
      f"with {len(strings)} strings, icon group 1 with {len(seen)} images")
