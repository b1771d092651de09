# runner-common.sh - what the runners (run-on-qemu.sh, run-on-bochs.sh,
# run-on-dosbox.sh) share besides the card's syntax (card-settings.sh,
# which this sources): the defaults and the parsing of the options they
# all take, the usage text from the runner's head comment, the refusal of
# bad usage, the card as an AT wires it; and for the two that boot the
# bare-metal kernels, the kernel's command line and modules and the reading
# of its machine channel.  Sourced by the runners after they set `me`
# (their name in messages) and `here` (the checkout); it starts nothing.

. "$here/scripts/card-settings.sh"

card="sb16"
wav=""
trace=""
keys=""
timeout_s=300

# The runner's head comment, from its second line to `set -euo`, and
# status 2.
usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

# A one-line refusal, and status 2.
fail() {
    echo "$me: $*" >&2
    exit 2
}

# runner_option OPTION VALUE...: one of the options both runners take
# (--card, --wav, --trace, --keys, --timeout: the caller shifts two
# words), or -h/--help; any other option is refused with the usage.
runner_option() {
    case "$1" in
        --card) card="$2" ;;
        --wav) wav="$2" ;;
        --trace) trace="$2" ;;
        --keys) keys="$2" ;;
        --timeout) timeout_s="$2" ;;
        -h|--help) usage ;;
        *) echo "$me: unknown option $1" >&2; usage ;;
    esac
}

# The card of --card, or its refusal; card_at_irq is the IRQ line the
# card raises on an AT, where the bus's IRQ 2 arrives as IRQ 9.
runner_card() {
    parse_card "$card" || fail "$card_error"
    card_at_irq=$card_irq
    if [ "$card_at_irq" = 2 ]; then
        card_at_irq=9
    fi
}

# kernel_command PROGRAM ARGS...: the bare-metal kernel's command line,
# word by word in kernel_words (trace, keys=SCRIPT, the words of
# kernel_options, --, PROGRAM, ARGS) and as one line in kernel_cmdline (a
# word with a space in double quotes, a double quote or a backslash after
# a backslash, as GRUB writes it); and the ARGS that name existing files in
# kernel_modules, each to be handed over as a multiboot module named as
# written.
kernel_command() {
    local a w
    case "$keys" in *\"*) fail "a key script cannot hold a double quote" ;; esac
    kernel_modules=()
    kernel_words=()
    [ -n "$trace" ] && kernel_words+=(trace)
    # shellcheck disable=SC2206 # kernel_options is a list of words
    kernel_words+=("keys=$keys" ${kernel_options:-} -- "$1")
    shift
    for a in "$@"; do
        case "$a" in *[\ \"]*) fail "an argument cannot hold a space or a double quote: '$a'" ;; esac
        kernel_words+=("$a")
        if [ -f "$a" ]; then kernel_modules+=("$a"); fi
    done
    kernel_cmdline=""
    for a in "${kernel_words[@]}"; do
        w=${a//\\/\\\\}
        w=${w//\"/\\\"}
        case "$w" in *" "*) w="\"$w\"" ;; esac
        kernel_cmdline="$kernel_cmdline${kernel_cmdline:+ }$w"
    done
}

# kernel_result MACHINE.TXT EMULATOR STATUS: ends the run from the
# kernel's machine channel: the trace lines into --trace's file, the
# '#machine' and '#trace' lines on stderr, and the program's status from
# '#exit', or 125 when the channel has none (the emulator ended, with
# STATUS, without the program's exit).
kernel_result() {
    local exit_line
    if [ -n "$trace" ]; then
        grep -v '^#' "$1" >"$trace" || true
    fi
    grep '^#machine\|^#trace' "$1" | sed "s/^#/$me: /" >&2 || true
    exit_line=$(grep '^#exit ' "$1" | tail -1 || true)
    if [ -z "$exit_line" ]; then
        echo "$me: $2 ended (status $3) without the program's exit" >&2
        exit 125
    fi
    exit "${exit_line#\#exit }"
}
