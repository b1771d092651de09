#!/bin/bash
# Runs one of the bare-metal programs (build-baremetal/zimpa, midiplay) on
# Bochs's PC with its Sound Blaster 16, and exits with the program's
# status.
#
#   scripts/run-on-bochs.sh [--card "MODEL irq=N dma=N"] [--wav OUT.WAV]
#                           [--trace OUT.TXT] [--keys "SCRIPT"] [--build DIR]
#                           [--timeout SECONDS] -- PROGRAM ARGS...
#
# --card       the card in KORU_CARD's syntax, either form (default
#              "sb16"), as Bochs has it: sb16 is Bochs's SB16 (DSP 4.05,
#              an OPL3 at 0x388 and base+0..3, base+8/9), always at port
#              220; its IRQ (5, 7 or 10: an SB16 has no IRQ 3, and
#              Bochs's IRQ 2 does not come out as IRQ 9 as an AT's bus has
#              it) and its 8-bit and 16-bit DMA channels (BLASTER's H, or
#              5) are set through the card's mixer before the program
#              starts, as an SB16's set-up program does at boot.  none is
#              no card.
#              Bochs has no other Sound Blaster and no AdLib alone: sbpro,
#              sbpro2, sb2 and adlib are refused.
# --wav        the card's sound as Bochs writes it: its DSP and FM chip
#              mixed and resampled to 44100 Hz, 16-bit stereo (so the
#              DSP's bytes cannot be recovered exactly from it); no file
#              when the card played nothing.
# --trace      every port access of the program, one line each as
#              KORU_TRACE writes them: "<ns> <port> <R|W> <value> <H|->".
# --keys       the key script: words separated by spaces; one character
#              is that key, ESC the escape key, wait:MS lets MS
#              milliseconds of the machine's time pass.  After the last
#              word there are no more keys, as at the end of piped input
#              on the virtual PC (a program that waits for ESC then plays
#              to its own end).
# --build      where the kernels are (default build-baremetal/ of the
#              checkout).
# --timeout    wall-clock seconds before the run is given up (default 300).
#
# The kernel boots from a CD image made with grub-mkrescue: GRUB loads it
# with the command line and, as multiboot modules named as written, the
# ARGS that name existing files, so the program opens them by that name.
# The machine: Bochs's processor at a fixed 50 million instructions a
# second of its own clock, not tied to the host's (clock: sync=none), with
# the time-stamp counter as the kernel's clock; the same run gives the
# same output every time.  Bochs shows nothing (its text display runs on
# a terminal of its own that nobody reads); the program's console is its
# COM1, printed when the run has ended.
# Exit status: the program's; 124 when the run timed out; 125 when the
# kernel stopped on a CPU exception (its registers are on the console) or
# Bochs ended without the program's exit; 2 for bad usage of this script.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
me=run-on-bochs.sh
. "$here/scripts/runner-common.sh"
build="$here/build-baremetal"
# Instructions a second of the machine's clock, and so ns a TSC tick.
ips=50000000
tsc_ns=$((1000000000 / ips))

while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --) shift; break ;;
        *) runner_option "$@"; shift 2 ;;
    esac
done
[ $# -ge 1 ] || usage
program="$1"
shift
for tool in bochs grub-mkrescue xorriso mformat script; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done
kernel="$build/$program"
[ -f "$kernel" ] || fail "no kernel $kernel (cmake -B build-baremetal -DKORU_PLATFORM=baremetal && cmake --build build-baremetal)"

# The card: Bochs's SB16 sits at 0x220 whatever is asked.
runner_card
kernel_options="tsc-ns=$tsc_ns"
case "$card_model" in
    sb16)
        [ "$card_port" = 220 ] || fail "Bochs's SB16 is at port 220 only, not $card_port"
        [ "$card_irq" != 3 ] || fail "an SB16 takes IRQ 2, 5, 7 or 10, not 3"
        [ "$card_irq" != 2 ] || fail "Bochs's SB16 on IRQ 2 does not reach IRQ 9, where an AT's bus takes a card's IRQ 2: use 5, 7 or 10"
        sb16="sb16: enabled=1, midimode=0, dmatimer=1000000"
        if [ "$card_irq/$card_dma/$card_dma16" != 5/1/5 ]; then
            kernel_options="$kernel_options sb16=$card_irq,$card_dma,$card_dma16"
        fi ;;
    none) sb16="sb16: enabled=0" ;;
    *) fail "Bochs has no model of the $card_model (its SB16 is the only sound card): use sb16 or none" ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Bochs tells a WAV file from the name's extension: it writes out.wav
# here, copied to --wav's file at the end.
if [ -n "$wav" ] && [ "$card_model" = sb16 ]; then
    sb16="$sb16, wavemode=2, wavefile=$work/out.wav"
fi

# The CD: GRUB, the kernel and the modules.  Each of the kernel's words
# is one word of GRUB's script, in single quotes (one in a word is
# written '\''); GRUB joins them into the kernel's line.
kernel_command "$program" "$@"
grub_word() { printf " '%s'" "${1//\'/\'\\\'\'}"; }
mkdir -p "$work/cd/boot/grub"
cp "$kernel" "$work/cd/kernel"
{
    echo "set timeout=0"
    echo "set default=0"
    echo "menuentry koru {"
    printf "  multiboot /kernel"
    for w in "${kernel_words[@]}"; do grub_word "$w"; done
    echo
    n=0
    for m in "${kernel_modules[@]}"; do
        cp "$m" "$work/cd/m$n"
        printf "  module /m%d" "$n"
        grub_word "$m"
        echo
        n=$((n + 1))
    done
    echo "  boot"
    echo "}"
} >"$work/cd/boot/grub/grub.cfg"
grub-mkrescue -o "$work/cd.iso" "$work/cd" >"$work/grub.log" 2>&1 ||
    { cat "$work/grub.log" >&2; fail "grub-mkrescue could not make the CD image"; }

cat >"$work/bochsrc" <<EOF
megs: 128
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/bochs/VGABIOS-lgpl-latest
display_library: term
ata0-master: type=cdrom, path=$work/cd.iso, status=inserted
boot: cdrom
cpu: ips=$ips
clock: sync=none, time0=946684800
com1: enabled=1, mode=file, dev=$work/console.txt
com2: enabled=1, mode=file, dev=$work/machine.txt
$sb16
sound: waveoutdrv=dummy
mouse: enabled=0
log: $work/bochs.log
panic: action=fatal
error: action=report
info: action=ignore
debug: action=ignore
EOF
# Bochs's debugger starts at its prompt: go on, and quit when the kernel
# comes back to it at its end (its I/O debug port).
printf 'continue\nquit\n' >"$work/debugger.rc"

# Bochs's text display needs a terminal: script(1) gives it one of its own.
status=0
TERM=vt100 timeout -k 5 "$timeout_s" script -qec "bochs -q -f '$work/bochsrc' -rc '$work/debugger.rc'" \
    "$work/display.txt" </dev/null >/dev/null 2>&1 || status=$?
[ -f "$work/console.txt" ] && cat "$work/console.txt"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "$me: $program did not end within $timeout_s seconds" >&2
    exit 124
fi
if [ -n "$wav" ]; then
    if [ -f "$work/out.wav" ]; then
        cp "$work/out.wav" "$wav"
    else
        echo "$me: Bochs wrote no sound (the card played nothing): no $wav" >&2
    fi
fi
[ -f "$work/machine.txt" ] || : >"$work/machine.txt"
kernel_result "$work/machine.txt" Bochs "$status"
