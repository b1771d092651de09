# runner-common.sh - what run-on-qemu.sh and run-on-dosbox.sh share
# besides the card's syntax (card-settings.sh, which this sources): the
# defaults and the parsing of the options both take, the usage text from
# the runner's head comment, the refusal of bad usage, and the card as an
# AT wires it.  Sourced by the runners after they set `me` (their name in
# messages) and `here` (the checkout); it starts nothing.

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
