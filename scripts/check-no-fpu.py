#!/usr/bin/env python3
"""check-no-fpu.py - a 32-bit program of ours holds no coprocessor
instruction.

    scripts/check-no-fpu.py ELF...

The DOS and bare-metal builds of the library, the platform and the
programs run on a 386 or 486SX without a coprocessor, and the interrupt
entry saves no FPU state, so none of their code may use the x87: no
instruction of the coprocessor's escape opcodes (D8-DF: fld, fstp, fnsave,
fninit ...) and no wait/fwait.  Each ELF's executable sections are
disassembled with objdump (see check()); every such instruction is printed with its
function and address, and the exit status is 1 when there is one, 2 when
an ELF cannot be read.  (The build compiles with -mgeneral-regs-only, so a
floating-point expression does not compile or link; this finds what comes
from elsewhere: assembly, a library.)"""
import re
import subprocess
import sys

FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*(\S*)")


def x87(raw, mnemonic):
    """True for a coprocessor instruction: its first opcode byte after the
    prefixes is an escape opcode D8-DF, or it is wait (9B)."""
    prefixes = {"26", "2e", "36", "3e", "64", "65", "66", "67", "f0", "f2", "f3"}
    for b in raw.split():
        if b in prefixes:
            continue
        return 0xD8 <= int(b, 16) <= 0xDF or b == "9b"
    return mnemonic.startswith("f") and mnemonic not in ("fs", "fs:")


def code_end(elf):
    """The end of the code in a DOS .EXE's ELF (its payload holds the data
    after it): the linker's __text_end, or None."""
    out = subprocess.run(["nm", elf], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == "__text_end":
            return int(parts[0], 16)
    return None


def check(elf):
    """The coprocessor instructions of an ELF's 32-bit code: the .text
    section of a kernel, the payload of a DOS program up to __text_end.
    (The DOS extender's real-mode stub, 16-bit code with its data among
    it, is not disassembled.)"""
    try:
        end = code_end(elf)
        command = ["objdump", "-d", "-w", elf]
        command += ["-j", ".payload", f"--stop-address={end:#x}"] if end is not None else ["-j", ".text"]
        out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"{elf}: cannot disassemble: {e}")
        return None
    faults = []
    function = "?"
    for line in out.splitlines():
        m = FUNCTION.match(line)
        if m:
            function = m.group(2)
            continue
        m = INSTRUCTION.match(line)
        if m and x87(m.group(2), m.group(3)):
            faults.append(f"{elf}: {function} at 0x{m.group(1)}: {m.group(3)} is a coprocessor instruction")
    return faults


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[2].strip())
        return 2
    status = 0
    for elf in sys.argv[1:]:
        faults = check(elf)
        if faults is None:
            return 2
        for f in faults:
            print(f)
        if faults:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
