#!/usr/bin/env python3
"""dos-reloc.py ELF EXE - appends the relocation table of the 32-bit
program to the .EXE that objcopy made from ELF, and sets the MZ header's
size to include it.

The ELF is linked with --emit-relocs (platform/dos/platform.cmake), so its
.rel.payload still lists every place the linker filled in.  The table
names each 32-bit word of the program (.payload) that holds an absolute
address of the program itself (.payload or .bss): a DPMI host that gives
the program its memory elsewhere than at PM_BASE (0501h in place of
0504h) gets the image copied there, and the stub adds the difference to
each of these words.  Relative references within the program (R_386_PC32)
need nothing; references to the stub (its offsets, linked at 0) and to
absolute symbols (sizes, PM_BASE) stay as they are.  Anything else is an
error here, not a program that goes wrong at a new address: a relative
reference from the program to outside it, a 16-bit or GOT reference to
the program.

The table is in the load image right after the program (file offset 32 +
image_bytes, where the stub finds it):
    u32  N, the bytes of the words that follow
    N/2 u16 words: each the distance in bytes from the last place named
         (the first from the program's start); 0 escapes a distance that
         does not fit, or is 0: the next two words are it, low word first.
Written by the link rule of dos-program.cmake (dos-exe.cmake)."""
import struct
import sys

MZ_HEADER = 32
R_386_32, R_386_PC32, R_386_16 = 1, 2, 20
SHN_ABS = 0xFFF1


def fail(message):
    sys.exit("dos-reloc.py: " + message)


def sections(elf):
    if elf[:4] != b"\x7fELF" or elf[4] != 1:
        fail("not a 32-bit ELF file")
    shoff, = struct.unpack_from("<I", elf, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x2E)
    heads = [struct.unpack_from("<IIIIIIIIII", elf, shoff + i * shentsize) for i in range(shnum)]
    names = heads[shstrndx][4]

    def name(off):
        return elf[names + off:elf.index(b"\0", names + off)].decode()

    return [dict(name=name(h[0]), type=h[1], addr=h[3], offset=h[4], size=h[5], link=h[6], info=h[7])
            for h in heads]


def table(elf_path):
    elf = open(elf_path, "rb").read()
    secs = sections(elf)
    by_name = {s["name"]: (i, s) for i, s in enumerate(secs)}
    if ".payload" not in by_name or ".rel.payload" not in by_name:
        fail(elf_path + " has no .payload or no .rel.payload (linked without --emit-relocs?)")
    payload_index, payload = by_name[".payload"]
    own = {payload_index}
    if ".bss" in by_name:
        own.add(by_name[".bss"][0])
    rel = by_name[".rel.payload"][1]
    symtab = secs[rel["link"]]

    def symbol_section(index):
        return struct.unpack_from("<IIIBBH", elf, symtab["offset"] + index * 16)[5]

    places = []
    for at in range(rel["offset"], rel["offset"] + rel["size"], 8):
        where, info = struct.unpack_from("<II", elf, at)
        kind, shndx = info & 0xFF, symbol_section(info >> 8)
        to_program = shndx in own
        if not payload["addr"] <= where < payload["addr"] + payload["size"]:
            fail("relocation at 0x%x outside the program" % where)
        if kind == R_386_32:
            if to_program:
                places.append(where - payload["addr"])
        elif kind == R_386_PC32:
            if not to_program:   # (symbol 0: an absolute address)
                fail("relative reference at 0x%x to outside the program" % where)
        elif kind == R_386_16:
            if to_program:
                fail("16-bit reference at 0x%x to the program" % where)
        else:
            fail("relocation type %d at 0x%x: not one the stub can apply" % (kind, where))
    places.sort()
    words = []
    last = 0
    for p in places:
        d = p - last
        if 0 < d <= 0xFFFF:
            words.append(d)
        else:
            words += [0, d & 0xFFFF, d >> 16]
        last = p
    body = struct.pack("<%dH" % len(words), *words)
    return struct.pack("<I", len(body)) + body, payload


def main():
    if len(sys.argv) != 3:
        fail("usage: dos-reloc.py ELF EXE")
    elf_path, exe_path = sys.argv[1:]
    data, payload = table(elf_path)
    exe = bytearray(open(exe_path, "rb").read())
    if exe[:2] != b"MZ":
        fail(exe_path + " is not an MZ executable")
    last, pages = struct.unpack_from("<HH", exe, 2)
    image = pages * 512 - (512 - last if last else 0)
    if image != len(exe) or image % 16:
        fail("%s: the MZ header's size %d is not the file's %d" % (exe_path, image, len(exe)))
    exe += data
    exe += b"\0" * (-len(exe) % 16)
    total = len(exe)
    struct.pack_into("<HH", exe, 2, total % 512, (total + 511) // 512)
    open(exe_path, "wb").write(exe)


main()
