#!/usr/bin/env python3
"""reloc_test.py CC DOS_RELOC FIXTURE_DIR WORK_DIR - dos-reloc.py's table
for reloc_fixture.S: exactly the places of the program's own addresses
(code, data, bss; one farther than a 16-bit distance), none of the stub's
offsets or the absolute numbers, the MZ header's size the file's; and
each reference the stub could not apply at another address (a relative
one out of the program, a GOT entry) or an ELF linked without
--emit-relocs fails the build step with its reason.  (16 bits of an
address at 2 MB the linker itself refuses.)"""
import os
import struct
import subprocess
import sys

cc, tool, fixtures, work = sys.argv[1:]
os.makedirs(work, exist_ok=True)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def link(name, defines=(), keep=True):
    elf = os.path.join(work, name + ".elf")
    subprocess.run([cc, "-m32", "-nostdlib", "-static", "-Wl,--build-id=none", "-Wl,--no-warn-rwx-segments",
                    "-Wl,-T," + os.path.join(fixtures, "reloc_fixture.ld"), "-o", elf,
                    os.path.join(fixtures, "reloc_fixture.S")] + (["-Wl,--emit-relocs"] if keep else []) +
                   ["-D" + d for d in defines], check=True)
    return elf


def exe(name):
    path = os.path.join(work, name + ".EXE")
    with open(path, "wb") as f:   # a header and 16 bytes: the size objcopy's image would have
        f.write(b"MZ" + struct.pack("<HH", 48, 1) + bytes(26) + bytes(16))
    return path


def run(elf, path):
    return subprocess.run([sys.executable, tool, elf, path], capture_output=True, text=True)


def symbols(elf):
    out = subprocess.run(["nm", elf], capture_output=True, text=True, check=True).stdout
    return {f[2]: int(f[0], 16) for f in (line.split() for line in out.splitlines()) if len(f) == 3}


good = link("good")
path = exe("good")
r = run(good, path)
check(r.returncode == 0, "the fixture's table was refused: " + r.stderr)
data = open(path, "rb").read()
last, pages = struct.unpack_from("<HH", data, 2)
check((pages - 1) * 512 + (last or 512) == len(data), "the MZ header's size is not the file's")
check(len(data) % 16 == 0, "the table does not end on a paragraph")
n, = struct.unpack_from("<I", data, 48)
words = struct.unpack_from("<%dH" % (n // 2), data, 52)
places, at, i = [], 0, 0
while i < len(words):
    d = words[i]
    if d == 0:
        d = words[i + 1] | words[i + 2] << 16
        i += 2
    i += 1
    at += d
    places.append(at)
sym = symbols(good)
want = sorted(sym["placed_%d" % k] - 0x200000 for k in range(1, 5))
check(places == want, "the table names %s, not %s" % ([hex(p) for p in places], [hex(p) for p in want]))
check(0 in words, "the distance past 64 KB was not escaped")

for define, reason in (("BAD_PC32", "relative reference"), ("BAD_GOT", "relocation type")):
    r = run(link(define, [define]), exe(define))
    check(r.returncode != 0 and reason in r.stderr, "%s: status %d, %r" % (define, r.returncode, r.stderr))
r = run(link("norelocs", keep=False), exe("norelocs"))
check(r.returncode != 0 and "--emit-relocs" in r.stderr, "without --emit-relocs: %r" % r.stderr)

for f in failures:
    print("FAILED:", f)
print("dos-reloc.py: %d places, %d failures" % (len(places), len(failures)))
sys.exit(1 if failures else 0)
