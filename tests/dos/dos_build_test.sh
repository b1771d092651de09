#!/bin/bash
# The DOS build as a user and a DOS programmer meet it:
#   dos_build_test.sh SOURCE_DIR WORK_DIR
# 1. cmake -DKORU_PLATFORM=dos builds ZIMPA.EXE, KETRIL.EXE, MIDIPLAY.EXE
#    (each a whole MZ file: the header's size is the file's) and the zip,
#    with the samples in 8.3 names and README.TXT in CR-LF lines;
# 2. the programs' code holds no instruction a 386 with a 387 lacks (the
#    AVX2 mixer aside: it is never chosen where the AVX state is off), and
#    their interrupt-time code stays in its locked ranges;
# 3. cmake --install puts share/koru/dos-toolchain.cmake in the prefix and
#    of the platform's headers only those a DOS program uses (no virtual
#    PC's vpc.h or vpc_host.h, no koru.pc with the host's libraries), and
#    examples/ builds with it as an outside project into PLAYWAV.EXE and
#    PLAYMIDI.EXE;
# 4. with dosbox installed, both examples play in DOSBox on an SB16 and end
#    with status 0, the machine as found (scripts/run-on-dosbox.sh);
# 5. and FAULTS.EXE leaves the machine as found on exit() and on a CPU
#    exception, with their statuses.
set -euo pipefail
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# 1. The build and the zip.
cmake -S "$src" -B "$work/build-dos" -DKORU_PLATFORM=dos > "$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "the DOS build does not configure"; }
cmake --build "$work/build-dos" -j8 > "$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log"; fail "the DOS build does not build"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/build-dos/CMakeCache.txt")
mz_whole() {   # the MZ header's pages and last-page bytes against the file's size
    local f=$1 size magic last pages
    size=$(stat -c %s "$f")
    magic=$(head -c 2 "$f")
    last=$(od -An -tu2 -j2 -N2 "$f" | tr -d ' ')
    pages=$(od -An -tu2 -j4 -N2 "$f" | tr -d ' ')
    [ "$magic" = MZ ] || fail "$f is no MZ executable"
    [ $(( (pages - 1) * 512 + (last == 0 ? 512 : last) )) -eq "$size" ] ||
        fail "$f: the header says $pages pages, $last bytes in the last, the file has $size bytes"
}
for p in ZIMPA KETRIL MIDIPLAY; do
    [ -f "$work/build-dos/$p.EXE" ] || fail "no build-dos/$p.EXE"
    mz_whole "$work/build-dos/$p.EXE"
done
zip="$work/build-dos/koru-dos-$version.zip"
[ -f "$zip" ] || fail "no build-dos/koru-dos-$version.zip"
mkdir "$work/unzip"
(cd "$work/unzip" && cmake -E tar xf "$zip")
for f in ZIMPA.EXE KETRIL.EXE MIDIPLAY.EXE README.TXT KORU.MID BOOM.WAV CHIRP.WAV HAT.WAV PING.WAV; do
    [ -f "$work/unzip/$f" ] || fail "the zip has no $f"
done
for f in "$work"/unzip/*; do
    n=$(basename "$f")
    [[ "$n" =~ ^[A-Z0-9_~-]{1,8}(\.[A-Z0-9_~-]{1,3})?$ ]] || fail "$n in the zip is not an 8.3 name"
done
if tr -d '\r' < "$work/unzip/README.TXT" | cmp -s - "$work/unzip/README.TXT"; then
    fail "README.TXT has no CR-LF line ends"
fi
[ "$(grep -c $'[^\r]$' "$work/unzip/README.TXT" || true)" = 0 ] || fail "README.TXT has a line without CR"

# 2. 386 instructions only.
newer='\s(endbr32|cmov[a-z]*|f[u]?comip?|cpuid|rdtsc|bswap|cmpxchg[a-z0-9]*|xadd|invlpg|sysenter)\b|%[xy]mm'
for p in zimpa ketril midiplay; do
    elf="$work/build-dos/$p.elf"
    end=$(nm "$elf" | awk '$3 == "__text_end" { print $1 }')
    [ -n "$end" ] || fail "$p.elf has no __text_end"
    found=$(objdump -d --no-show-raw-insn --start-address=0x200000 --stop-address=0x$end "$elf" |
            awk '/^[0-9a-f]+ <.*>:$/ { skip = ($2 ~ /avx2/) } !skip' | grep -E "$newer" | head -3 || true)
    [ -z "$found" ] || fail "$p.elf has instructions newer than a 386: $found"
done

# 2b. Interrupt-time code calls nothing out of its locked range: the
# extender's linker script keeps each range together and in order.
if command -v python3 > /dev/null; then
    python3 "$src/scripts/check-locked-ranges.py" "$work/build-dos/zimpa.elf" "$work/build-dos/midiplay.elf" ||
        fail "the DOS programs' locked ranges"
fi

# 3. The toolchain file for an outside project.
cmake --install "$work/build-dos" --prefix "$work/prefix" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install fails"; }
toolchain="$work/prefix/share/koru/dos-toolchain.cmake"
[ -f "$toolchain" ] || fail "no share/koru/dos-toolchain.cmake in the prefix"
for f in include/koru/koru.h include/koru/platform/dos.h include/koru/platform/pc32_ports.h \
         include/koru/platform/vpc_program.h include/koru/common/vpc_time.h; do
    [ -f "$work/prefix/$f" ] || fail "not installed: $f"
done
extra=$(cd "$work/prefix" && find . -name 'vpc.h' -o -name 'vpc_host.h' -o -name '*.pc' -o -path './include/koru/vpc*')
[ -z "$extra" ] || fail "the DOS prefix holds the virtual PC's files: $extra"
cmake -S "$src/examples" -B "$work/outside" -DCMAKE_TOOLCHAIN_FILE="$toolchain" > "$work/outside.log" 2>&1 ||
    { cat "$work/outside.log"; fail "the examples do not configure with the toolchain file"; }
cmake --build "$work/outside" >> "$work/outside.log" 2>&1 ||
    { tail -40 "$work/outside.log"; fail "the examples do not build with the toolchain file"; }
for p in PLAYWAV PLAYMIDI; do
    [ -f "$work/outside/$p.EXE" ] || fail "the outside project made no $p.EXE"
    mz_whole "$work/outside/$p.EXE"
done

# 4. The outside programs in DOSBox.
if ! command -v dosbox > /dev/null; then
    echo "dosbox is not installed: the examples were built, not run"
    exit 0
fi
run() {   # run WANTED_STATUS WANTED_TEXT PROGRAM ARGS...
    local want=$1 text=$2 out status=0
    shift 2
    out=$("$src/scripts/run-on-dosbox.sh" --card sb16 --timeout 120 -- "$@" 2>&1) || status=$?
    [ "$status" = "$want" ] || { echo "$out"; fail "$* ended with status $status in DOSBox, not $want"; }
    grep -q "$text" <<< "$out" || { echo "$out"; fail "$* did not say \"$text\""; }
    grep -q 'machine as found' <<< "$out" || { echo "$out"; fail "$* did not leave the machine as found"; }
    return 0
}
run 0 "" "$work/outside/PLAYWAV.EXE" "$src/sounds/ping.wav"
run 0 "" "$work/outside/PLAYMIDI.EXE" "$src/tests/package/two-notes.mid"
echo "the outside programs played in DOSBox"

# 5. Each way out of a program that took IRQ 0, sped the timer up and set
# a real-mode vector puts the machine back: exit(), a divide error
# (registers, status 125).  (FAULTS ctrlc needs the BIOS's keys, and the
# runner always gives a key script.)
faults="$work/build-dos/FAULTS.EXE"
run 7 "" "$faults" exit 7
run 125 "CPU exception 0x00 (divide error)" "$faults" divide
echo "FAULTS.EXE left the machine as found on each path"
