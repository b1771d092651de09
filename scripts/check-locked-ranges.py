#!/usr/bin/env python3
"""check-locked-ranges.py - the interrupt-time code of a 32-bit program of
ours calls nothing outside its locked range.

    scripts/check-locked-ranges.py [--range FIRST:END]... [--source DIR] ELF...

The library locks the code of each interrupt it handles as one range, from
the range's first function up to the start of its end marker
(lib/irq_range.h).  A paging DPMI host must never have to fetch code while
the handler runs, so every call and jump out of a range must go to a
platform service that is locked with the program or is a single instruction
on DOS: the port services (inp, outp), the interrupt flag (_disable,
_enable) and the far call of a previous handler (_call_far_intr).  Anything
else, a compiler's run-time helper (64-bit division, memcpy) or a library
function outside the range, is a fault, and so is an indirect call or jump,
whose target the check cannot see.

The ranges are read from the library's sources (IRQ_RANGE_FIRST and
IRQ_RANGE_END in DIR/lib, DIR being the source tree this script lies in)
unless --range names them.  Each ELF is disassembled with objdump; a range
whose first function is not in an ELF is not linked into it, but an ELF
that holds none of them is an error.  Prints each fault and exits with 1
when there is one; reads only the ELF files and the sources."""
import argparse
import os
import re
import subprocess
import sys

# The platform services interrupt-time code may call (platform/include/dos.h).
SERVICES = {"inp", "outp", "_disable", "_enable", "_call_far_intr"}

RANGE_MARK = re.compile(r"IRQ_RANGE_(FIRST|END)\((\w+)\)[^(]*?\b(\w+)\s*\(")
FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
DIRECT = re.compile(r"^([0-9a-f]+) <(.+)>$")


def ranges_from_sources(root):
    """{range: [first, end]} from the IRQ_RANGE_FIRST/END marks in root/lib."""
    found = {}
    for folder, _, files in os.walk(os.path.join(root, "lib")):
        for name in sorted(files):
            if not name.endswith(".cpp"):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                for kind, family, function in RANGE_MARK.findall(f.read()):
                    found.setdefault(family, [None, None])[kind == "END"] = function
    for family, (first, end) in found.items():
        if first is None or end is None:
            sys.exit(f"range {family}: no {'IRQ_RANGE_FIRST' if first is None else 'IRQ_RANGE_END'} in the sources")
    return {family: tuple(ends) for family, ends in sorted(found.items())}


def base_name(symbol):
    """A symbol as objdump -C prints it, without offset and parameters."""
    symbol = re.sub(r"[+-]0x[0-9a-f]+$", "", symbol)
    return symbol.split("(", 1)[0]


def symbols(elf):
    """Address of each function symbol of the ELF, by base name."""
    out = subprocess.run(["nm", "-C", "--defined-only", elf], check=True,
                         capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "TtWw":
            table.setdefault(base_name(parts[2]), int(parts[0], 16))
    return table


def check_range(elf, family, first, end, start, stop):
    """Faults of the code in [start, stop): (text, ...); and the number of
    calls and jumps looked at."""
    out = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn",
                          f"--start-address={start:#x}", f"--stop-address={stop:#x}", elf],
                         check=True, capture_output=True, text=True).stdout
    faults, seen, function = [], 0, "?"
    for line in out.splitlines():
        m = FUNCTION.match(line)
        if m:
            function = m.group(2)
            continue
        m = INSTRUCTION.match(line)
        if not m:
            continue
        at, mnemonic, operand = int(m.group(1), 16), m.group(2), m.group(3).strip()
        if not (mnemonic.startswith("call") or mnemonic.startswith("j") or mnemonic.startswith("lcall")
                or mnemonic.startswith("ljmp")):
            continue
        seen += 1
        where = f"{elf}: range {family} ({first}..{end}): {function} at {at:#x}"
        if mnemonic.startswith("l"):
            faults.append(f"{where}: far {mnemonic} {operand}")
            continue
        d = DIRECT.match(operand)
        if d is None:
            faults.append(f"{where}: indirect {mnemonic} {operand}")
            continue
        target = int(d.group(1), 16)
        if start <= target < stop or base_name(d.group(2)) in SERVICES:
            continue
        faults.append(f"{where}: {mnemonic} to {d.group(2)}, outside the range")
    return faults, seen


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--range", action="append", default=[], metavar="FIRST:END",
                        help="a range by its first function and end marker (instead of the sources')")
    parser.add_argument("--source", default=os.path.dirname(here), metavar="DIR",
                        help="source tree whose lib/ marks the ranges")
    parser.add_argument("elf", nargs="+")
    args = parser.parse_args()

    if args.range:
        ranges = {}
        for r in args.range:
            first, sep, end = r.partition(":")
            if not sep or not first or not end:
                parser.error(f"--range {r}: FIRST:END")
            ranges[first] = (first, end)
    else:
        ranges = ranges_from_sources(args.source)

    failed = False
    for elf in args.elf:
        table = symbols(elf)
        checked, calls, faults = [], 0, []
        for family, (first, end) in ranges.items():
            if first not in table:
                continue
            if end not in table:
                faults.append(f"{elf}: range {family}: {first} without its end marker {end}")
                continue
            start, stop = table[first], table[end]
            if stop <= start:
                faults.append(f"{elf}: range {family}: end marker {end} before {first}")
                continue
            f, n = check_range(elf, family, first, end, start, stop)
            faults += f
            calls += n
            checked.append(f"{family} {stop - start} bytes")
        if not checked and not faults:
            faults.append(f"{elf}: none of the ranges {', '.join(ranges)} is in it")
        for f in faults:
            print(f)
        if faults:
            failed = True
        else:
            print(f"{elf}: {', '.join(checked)}; {calls} calls and jumps, none out of its range "
                  f"but to {', '.join(sorted(SERVICES))}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
