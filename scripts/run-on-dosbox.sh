#!/bin/bash
# Runs DOS programs (build-dos/ZIMPA.EXE, KETRIL.EXE, MIDIPLAY.EXE, or any
# other) in DOSBox 0.74, headless and in fast forward, with one of its
# Sound Blaster models, prints what they wrote and exits with the
# program's status.
#
#   scripts/run-on-dosbox.sh [--card "MODEL port=HEX irq=N dma=N"] [--wav OUT.WAV]
#                            [--rate HZ] [--trace OUT.TXT] [--keys "SCRIPT"]
#                            [--env NAME=VALUE] [--floppy IMAGE]
#                            [--timeout SECONDS] [--type "SCRIPT"] [--core CORE]
#                            [--cycles N] [--no-xms] [--machine "SETTING=VALUE ..."]
#                            [--first "PROGRAM ARGS"]... -- PROGRAM.EXE ARGS... [';' PROGRAM2 ARGS...]
#
# --card     the card in KORU_CARD's syntax, either form (default "sb16"),
#            as DOSBox's models: sb16 (SB16, OPL3), sbpro2 (SB Pro 2, OPL3),
#            sbpro (SB Pro, two OPL2s), sb2 (SB 2.0, OPL2), adlib (an OPL2
#            alone at 0x388), none.  IRQ 2 is wired to IRQ 9, as on an AT.
#            The SB16's 16-bit DMA channel is BLASTER's H, or 5.
# --wav      DOSBox's own capture of its mixer (16-bit stereo at --rate),
#            exact in emulated time.
# --rate     the mixer's and the FM chip's rate (default 44100).  At 22222
#            (the rate of a 22050 Hz sound's time constant) each byte u the
#            DSP plays is one sample, (u - 128) * 256 less under 256.
# --trace    every port access of the program through the DOS platform's
#            port functions, one line each as KORU_TRACE writes them:
#            "<ns> <port> <R|W> <value> <H|->" (the programs' in order).
# --keys     the key script: words separated by spaces; one character is
#            that key, ESC the escape key, wait:MS lets MS milliseconds of
#            the machine's time pass.  After the last word there are no
#            more keys, as at the end of piped input on the virtual PC.
# --env      a variable of the programs' environment, set in DOS's shell
#            before the first program (as many times as needed).
# --floppy   a floppy disk image (FAT, e.g. made with mtools' mformat)
#            as drive A:, written in place.
# --timeout  wall-clock seconds before the run is given up (default 300).
# --type     keys typed on DOSBox's own keyboard instead of a key script:
#            the words of --keys (a character, ESC, wait:MS), the waits
#            counted in DOSBox's event polls from its start (about one an
#            emulated millisecond).  The programs then read the BIOS's
#            keyboard (no KORU_KEYS), its keys coming through IRQ 1.
#            At most 64 keys (the waits do not count).
# --core     DOSBox's CPU core: normal (the default), simple or dynamic.
# --cycles   DOSBox's fixed cycles a millisecond (default 100000; a 386
#            at 25 MHz is about 3000 to 6000).
# --no-xms   a DOS without XMS (and so without EMS): no HIMEM.
# --machine  the machine's memory changed from the one below: memsize=MB
#            (1 to 63), xms=true|false, ems=true|false; words separated by
#            spaces.
# --first    a DOS program run before the first check (a memory manager,
#            a DPMI host, a program that takes memory and leaves it taken):
#            copied to drive C: like PROGRAM; its output and status go to
#            standard output as "first: PROGRAM: status N".  Each --first
#            runs in the order given.
#
# PROGRAM and the ARGS that name existing files are copied into drive C:,
# the current drive and folder, under their 8.3 names (upper case; a long
# name becomes NAME~N.EXT), and the program gets those names.  Several
# programs separated by a lone ';' run one after the other in one DOSBox
# session, each with the same card, keys and environment.
#
# The machine: DOSBox's normal core at a fixed 100000 cycles a
# millisecond (unless --core and --cycles say otherwise), 16 MB with XMS
# and EMS (unless --no-xms), no PC speaker: the same run gives the same output, capture and
# trace every time.  Before the first program and after each one a small
# check (MACHINE.COM) reads the interrupt vectors, both 8259 masks and
# in-service registers, the timer's period, whether the BIOS tick moves
# and XMS's free memory; a line on stderr says whether each program left
# them as it found them (as the check before it saw them).  Standard
# error is merged into standard output (DOSBox's shell has no 2>), and
# the output is printed as DOS wrote it, with CR-LF line ends.
#
# The DOS platform takes the keys and the trace from the environment:
# KORU_KEYS names a file holding the key script, KORU_TRACE the file the
# trace is written to at the end.
#
# Exit status: the last program's; 124 when the run timed out; 125 when
# DOSBox ended without the program's exit; 126 when DOS could not start a
# program; 2 for bad usage of this script.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
me=run-on-dosbox.sh
. "$here/scripts/runner-common.sh"
rate=44100
envs=()
floppy=""
typed=""
core=normal
cycles=100000
xms=true
ems=true
memsize=16
machine=""
firsts=()

while [ $# -gt 0 ]; do
    case "$1" in
        --rate) rate="$2"; shift 2 ;;
        --machine) machine="$2"; shift 2 ;;
        --first) firsts+=("$2"); shift 2 ;;
        --env)
            case "$2" in
                [A-Za-z_]*=*) ;;
                *) fail "--env takes NAME=VALUE, not \"$2\"" ;;
            esac
            envs+=("$2"); shift 2 ;;
        --floppy) floppy="$2"; [ -f "$floppy" ] || fail "no floppy image $floppy"; shift 2 ;;
        --type) typed="$2"; shift 2 ;;
        --core) core="$2"; shift 2 ;;
        --cycles) cycles="$2"; shift 2 ;;
        --no-xms) xms=false ems=false; shift ;;
        --) shift; break ;;
        *) runner_option "$@"; shift 2 ;;
    esac
done
[ $# -ge 1 ] || usage
command -v dosbox >/dev/null || fail "dosbox is not installed (scripts/install-deps.sh installs it)"
case "$rate" in
    *[!0-9]*|"") fail "--rate takes a rate in Hz, not \"$rate\"" ;;
esac
[ "$rate" -ge 8000 ] && [ "$rate" -le 49716 ] || fail "--rate takes 8000 to 49716 Hz, not $rate"
case "$core" in
    normal|simple|dynamic) ;;
    *) fail "--core takes normal, simple or dynamic, not \"$core\"" ;;
esac
case "$cycles" in
    *[!0-9]*|"") fail "--cycles takes a number, not \"$cycles\"" ;;
esac
[ "$cycles" -ge 100 ] && [ "$cycles" -le 1000000 ] || fail "--cycles takes 100 to 1000000, not $cycles"
[ -z "$typed" ] || [ -z "$keys" ] || fail "--keys and --type cannot both be given"

# --type's words as the preload takes them: "POLL:KEYCODE ...".
# The preload (scripts/dosbox/recwave.c) holds 64 keys.
typed_keys=""
typed_count=0
at=1
set -f
for w in $typed; do
    case "$w" in
        wait:*[!0-9]*|wait:) fail "--type: bad wait \"$w\"" ;;
        wait:*) at=$((at + ${w#wait:})) ;;
        ESC) typed_keys="$typed_keys $at:27"; at=$((at + 1)); typed_count=$((typed_count + 1)) ;;
        ?) typed_keys="$typed_keys $at:$(printf '%d' "'$w")"; at=$((at + 1)); typed_count=$((typed_count + 1)) ;;
        *) fail "--type: a word is a character, ESC or wait:MS, not \"$w\"" ;;
    esac
done
set +f
[ "$typed_count" -le 64 ] || fail "--type: at most 64 keys, not $typed_count"

for setting in $machine; do
    case "$setting" in
        memsize=[1-9]|memsize=[1-5][0-9]|memsize=6[0-3]) memsize=${setting#*=} ;;
        xms=true|xms=false) xms=${setting#*=} ;;
        ems=true|ems=false) ems=${setting#*=} ;;
        *) fail "--machine takes memsize=1..63, xms=true|false, ems=true|false, not \"$setting\"" ;;
    esac
done

# The card, as DOSBox's [sblaster] section has it.
runner_card
case "$card_model" in
    sb16) sbtype=sb16 oplmode=opl3 ;;
    sbpro2) sbtype=sbpro2 oplmode=opl3 ;;
    sbpro) sbtype=sbpro1 oplmode=dualopl2 ;;
    sb2) sbtype=sb2 oplmode=opl2 ;;
    adlib) sbtype=none oplmode=opl2 ;;
    none) sbtype=none oplmode=none ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/c" "$work/d" "$work/capture"

# The helpers, from their sources: the two DOS programs and the preload.
for com in run machine; do
    as --32 -o "$work/$com.o" "$here/scripts/dosbox/$com.S"
    ld -m elf_i386 -Ttext 0x100 --oformat binary -e _start -o "$work/d/${com^^}.COM" "$work/$com.o"
done
gcc -shared -fPIC -O2 -o "$work/recwave.so" "$here/scripts/dosbox/recwave.c" -ldl

# A file's name on drive C:: its own when it is an 8.3 name, else the
# first letters of its name, ~N and the first three of its extension.
taken=" "
dos_name() {
    local base name ext n=1 candidate
    base=$(basename "$1" | tr 'a-z' 'A-Z')
    name=${base%.*}
    ext=""
    [ "$name" != "$base" ] && ext=${base##*.}
    if [[ "$name" =~ ^[A-Z0-9_~!#$%\&@^()-]{1,8}$ && "$ext" =~ ^[A-Z0-9_~!#$%\&@^()-]{0,3}$ ]]; then
        candidate=$base
    else
        name=$(printf '%s' "$name" | tr -cd 'A-Z0-9_-')
        ext=$(printf '%s' "$ext" | tr -cd 'A-Z0-9_-' | cut -c1-3)
        candidate=""
    fi
    while [ -z "$candidate" ] || [[ "$taken" == *" $candidate "* ]]; do
        candidate="$(printf '%s' "$name" | cut -c1-$((7 - ${#n})))~$n${ext:+.$ext}"
        n=$((n + 1))
    done
    taken="$taken$candidate "
    dos_name_is=$candidate
}

# The batch file: the check, then each program through RUN.COM and the
# check again.  DOS's command tail holds at most 126 characters.
printf '%s' "$keys" >"$work/d/KEYS.TXT"
programs=()
firsts_named=()
{
    echo "@echo off"
    [ -n "$typed" ] || echo "set KORU_KEYS=D:\\KEYS.TXT"
    for e in "${envs[@]}"; do echo "set $e"; done
    f=0
    for first in "${firsts[@]}"; do
        f=$((f + 1))
        read -r -a words <<<"$first"
        [ -f "${words[0]}" ] || fail "no program ${words[0]}"
        dos_name "${words[0]}"
        cp "${words[0]}" "$work/c/$dos_name_is"
        firsts_named+=("$dos_name_is")
        echo "D:\\RUN.COM D:\\F$f $dos_name_is ${words[*]:1} > D:\\FIRST$f.TXT"
    done
    echo "D:\\MACHINE.COM > D:\\M0.TXT"
    n=0
    while [ $# -gt 0 ]; do
        n=$((n + 1))
        [ -f "$1" ] || fail "no program $1"
        dos_name "$1"
        cp "$1" "$work/c/$dos_name_is"
        programs+=("$dos_name_is")
        line="$dos_name_is"
        shift
        while [ $# -gt 0 ] && [ "$1" != ";" ]; do
            a=$1
            shift
            case "$a" in *[\ \"\<\>\|]*) fail "an argument cannot hold a space, a quote or < > |: '$a'" ;; esac
            if [ -f "$a" ]; then
                dos_name "$a"
                cp "$a" "$work/c/$dos_name_is"
                a=$dos_name_is
            fi
            line="$line $a"
        done
        [ $# -gt 0 ] && shift   # the ';'
        tail="S$n $line"
        [ ${#tail} -le 126 ] || fail "the command line of ${programs[-1]} is longer than DOS takes: $line"
        [ -n "$trace" ] && echo "set KORU_TRACE=D:\\TRACE$n.TXT"
        echo "D:\\RUN.COM D:\\$tail > D:\\OUT$n.TXT"
        echo "D:\\MACHINE.COM > D:\\M$n.TXT"
    done
} >"$work/run.txt"
sed 's/$/\r/' "$work/run.txt" >"$work/d/RUN.BAT"
[ ${#programs[@]} -gt 0 ] || usage

cat >"$work/dosbox.conf" <<CONF
[sdl]
output=surface
usescancodes=false
[dosbox]
machine=svga_s3
memsize=$memsize
captures=$work/capture
[cpu]
core=$core
cputype=auto
cycles=fixed $cycles
[mixer]
nosound=true
rate=$rate
[sblaster]
sbtype=$sbtype
sbbase=$card_port
irq=$card_at_irq
dma=$card_dma
hdma=$card_dma16
sbmixer=true
oplmode=$oplmode
oplemu=default
oplrate=$rate
[speaker]
pcspeaker=false
tandy=off
disney=false
[dos]
xms=$xms
ems=$ems
umb=true
[autoexec]
mount c "$work/c"
mount d "$work/d"
$([ -n "$floppy" ] && echo "imgmount a \"$(realpath "$floppy")\" -t floppy")
c:
call D:\\RUN.BAT
exit
CONF

status=0
HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    DOSBOX_RECWAVE=$([ -n "$wav" ] && echo 1 || echo 0) DOSBOX_FASTFORWARD=1 DOSBOX_NOSPLASH=1 \
    DOSBOX_TYPE="$typed_keys" LD_PRELOAD="$work/recwave.so" \
    timeout "$timeout_s" dosbox -conf "$work/dosbox.conf" >"$work/dosbox.log" 2>&1 </dev/null || status=$?

# What each program wrote, whether it left the machine as found, how it
# ended.
found() { grep -v '^$' "$work/d/M$1.TXT" 2>/dev/null | tr -d '\r'; }
for i in "${!firsts_named[@]}"; do
    f=$((i + 1))
    [ -f "$work/d/FIRST$f.TXT" ] && cat "$work/d/FIRST$f.TXT"
    echo "first: ${firsts_named[$i]}: status $(tr -d '\r' 2>/dev/null <"$work/d/F$f" | cut -d' ' -f1)"
done
before=$(found 0)
last=""
for i in "${!programs[@]}"; do
    n=$((i + 1))
    p=${programs[$i]}
    [ -f "$work/d/OUT$n.TXT" ] && cat "$work/d/OUT$n.TXT"
    if [ -z "$before" ] || [ ! -f "$work/d/M$n.TXT" ]; then
        echo "$me: machine not checked after $p" >&2
    elif [ "$(found "$n")" = "$before" ]; then
        echo "$me: machine as found after $p: every vector, both masks, the timer's period, the BIOS tick and free XMS as it found them, nothing in service" >&2
    else
        echo "$me: machine changed by $p:" >&2
        diff <(echo "$before") <(found "$n") | sed -n 's/^< /  was /p; s/^> /  now /p' >&2 || true
    fi
    if [ -f "$work/d/M$n.TXT" ]; then
        before=$(found "$n")   # what the next program finds
    fi
    last=$(tr -d '\r' 2>/dev/null <"$work/d/S$n" || true)
    case "$last" in
        "noexec "*) echo "$me: DOS could not start $p (DOS error ${last#noexec })" >&2 ;;
        *" 1") echo "$me: $p ended by Ctrl-C" >&2 ;;
        *" 2") echo "$me: $p ended on a critical error" >&2 ;;
        *" 3") echo "$me: $p stayed resident" >&2 ;;
        "") [ "$status" -eq 124 ] || echo "$me: DOSBox ended (status $status) without the exit of $p" >&2 ;;
    esac
    [ ${#programs[@]} -gt 1 ] && [ -n "$last" ] && echo "$me: $p: status ${last%% *}" >&2
done

if [ -n "$trace" ]; then
    : >"$trace"
    for i in "${!programs[@]}"; do
        f="$work/d/TRACE$((i + 1)).TXT"
        if [ -f "$f" ]; then tr -d '\r' <"$f" >>"$trace"; else echo "$me: ${programs[$i]} wrote no trace" >&2; fi
    done
fi
if [ -n "$wav" ]; then
    captured=("$work"/capture/*.wav)
    if [ -f "${captured[0]}" ]; then cp "${captured[0]}" "$wav"; else echo "$me: DOSBox made no capture" >&2; fi
fi

if [ "$status" -eq 124 ]; then
    echo "$me: ${programs[*]} did not end within $timeout_s seconds" >&2
    exit 124
fi
case "$last" in
    "") exit 125 ;;
    "noexec "*) exit 126 ;;
    *) exit "${last%% *}" ;;
esac
