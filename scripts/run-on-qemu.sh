#!/bin/bash
# Runs one of the bare-metal programs (build-baremetal/zimpa, midiplay) on
# QEMU's PC with its Sound Blaster 16 or AdLib, and exits with the
# program's status.
#
#   scripts/run-on-qemu.sh [--card "MODEL port=HEX irq=N dma=N"]
#                          [--wav OUT.WAV] [--wav-rate HZ] [--trace OUT.TXT]
#                          [--keys "SCRIPT"] [--build DIR] [--timeout SECONDS] -- PROGRAM ARGS...
#
# --card       the card in KORU_CARD's syntax, either form (default
#              "sb16"), as QEMU has it: sb16 is QEMU's sb16 device (DSP
#              4.05, no FM chip, its 16-bit channel BLASTER's H or 5),
#              sb2 the same device answering as DSP 2.01, adlib an OPL2
#              alone at 0x388, none no card.  IRQ 2 is wired to IRQ 9, as
#              on an AT.  QEMU has no Sound Blaster Pro: sbpro and sbpro2
#              are refused.
# --wav        the card's sound as QEMU's wav audio backend writes it
#              (16-bit stereo): the sb16's at --wav-rate HZ (default
#              11111, the rate of an 11025 Hz sound's time constant; at
#              the DSP's own rate each byte u comes back as s16 // 256 +
#              127), the AdLib's at its own 44100 Hz.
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
# ARGS that name existing files are handed to the kernel as multiboot
# modules named as written, so the program opens them by that name.
# Exit status: the program's; 124 when the run timed out; 125 when the
# kernel stopped on a CPU exception (its registers are on the console); 2
# for bad usage of this script.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
me=run-on-qemu.sh
. "$here/scripts/runner-common.sh"
wav_rate=11111
build="$here/build-baremetal"

while [ $# -gt 0 ]; do
    case "$1" in
        --wav-rate) wav_rate="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --) shift; break ;;
        *) runner_option "$@"; shift 2 ;;
    esac
done
[ $# -ge 1 ] || usage
program="$1"
shift
kernel="$build/$program"
[ -f "$kernel" ] || fail "no kernel $kernel (cmake -B build-baremetal -DKORU_PLATFORM=baremetal && cmake --build build-baremetal)"

# The card.  QEMU's sb16 includes no FM chip; an AdLib is a device of its own.
runner_card
sb16="sb16,audiodev=snd,iobase=0x$card_port,irq=$card_at_irq,dma=$card_dma,dma16=$card_dma16"
case "$card_model" in
    sb16) device=(-device "$sb16") ;;
    sb2) device=(-device "$sb16,version=0x0201") ;;
    adlib) device=(-device "adlib,audiodev=snd") ;;
    none) device=() ;;
    *) fail "QEMU has no model of the $card_model (its sb16 has the SB16's mixer): use sb16, sb2, adlib or none" ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "$wav" ]; then
    audiodev="wav,id=snd,path=$wav,out.channels=2"
    [ "$card_model" != adlib ] && audiodev="$audiodev,out.frequency=$wav_rate"
else
    audiodev="none,id=snd"
fi

# Arguments that name files become modules (QEMU's list separates them
# with commas: a comma in a name is doubled); the kernel's command line
# carries the options and the program's arguments.
kernel_command "$program" "$@"
initrd=()
if [ ${#kernel_modules[@]} -gt 0 ]; then
    joined=$(IFS=,; echo "${kernel_modules[*]//,/,,}")
    initrd=(-initrd "$joined")
fi

# The machine: one instruction is one ns of its clock, independent of the
# host's speed and load; a processor without a coprocessor (the kernel
# sets CR0.EM as well, since QEMU runs x87 code whatever CPUID says).
status=0
timeout "$timeout_s" qemu-system-i386 -nodefaults -display none -m 128 -cpu qemu32,-fpu \
    -serial stdio -serial "file:$work/machine.txt" \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -icount shift=0,sleep=off -rtc clock=vm \
    -audiodev "$audiodev" "${device[@]}" \
    -kernel "$kernel" "${initrd[@]}" -append "$kernel_cmdline" </dev/null || status=$?

if [ "$status" -eq 124 ]; then
    echo "run-on-qemu.sh: $program did not end within $timeout_s seconds" >&2
    exit 124
fi
# The machine channel: the trace lines, then '#' lines (the check of the
# machine at exit, the exit status).
kernel_result "$work/machine.txt" QEMU "$status"
