# card-settings.sh - the card a runner's --card names, in KORU_CARD's own
# syntax: a model (sb16, sbpro2, sbpro, sb2, adlib, none), then for the
# models with a DSP port=HEX (210..280), irq=N (2, 3, 5, 7, 10) and dma=N
# (0, 1, 3).  Sourced by run-on-qemu.sh and run-on-dosbox.sh, which map the
# card onto their emulator's devices; the virtual PC's own parser
# (platform/vpc/card.cpp) is the reference for what is accepted.
#
# parse_card TEXT sets card_model, card_port (hex digits), card_irq and
# card_dma (the defaults 220, 5 and 1 where not given), or sets card_error
# to why TEXT is refused and returns 1.  IRQ 2 stays IRQ 2 here: each runner wires it
# as an AT does, to IRQ 9.

card_accepts='a model (sb16, sbpro2, sbpro, sb2, adlib, none), optionally followed by port=<hex 210..280> irq=<2|3|5|7|10> dma=<0|1|3>, e.g. "sb16 port=240 irq=10 dma=3"'

parse_card() {
    local words word key value seen=""
    card_error=""
    read -ra words <<<"$(printf '%s' "$1" | tr 'A-Z' 'a-z')"
    card_model="" card_port=220 card_irq=5 card_dma=1
    for word in "${words[@]}"; do
        if [ -z "$card_model" ]; then
            case "$word" in
                sb16|sbpro2|sbpro|sb2|adlib|none) card_model=$word ;;
                *) card_error="unknown card model \"$word\"; --card takes $card_accepts"; return 1 ;;
            esac
            continue
        fi
        key=${word%%=*}
        value=${word#*=}
        [ "$key" != "$word" ] || value=""
        case " $seen " in *" $key "*) card_error="$key= is given twice; --card takes $card_accepts"; return 1 ;; esac
        seen="$seen $key"
        case "$key=$value" in
            port=0x2[1-8]0|port=2[1-8]0) card_port=${value#0x} ;;
            irq=2|irq=3|irq=5|irq=7|irq=10) card_irq=$value ;;
            dma=0|dma=1|dma=3) card_dma=$value ;;
            port=*|irq=*|dma=*) card_error="bad $key \"$value\"; --card takes $card_accepts"; return 1 ;;
            *) card_error="unknown setting \"$word\"; --card takes $card_accepts"; return 1 ;;
        esac
        case "$card_model" in
            adlib|none) card_error="\"$word\" does not apply to $card_model (it has no DSP); --card takes $card_accepts"; return 1 ;;
        esac
    done
    [ -n "$card_model" ] || { card_error="no card model; --card takes $card_accepts"; return 1; }
}
