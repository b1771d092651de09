# card-settings.sh - the card a runner's --card names, in KORU_CARD's own
# syntax: a model (sb16, sbpro2, sbpro, sb2, adlib, none), then for the
# models with a DSP port=HEX (210..280), irq=N (2, 3, 5, 7, 10) and dma=N
# (0, 1, 3); or the BLASTER form (A240 I7 D1 H5 T6: A, I, D and T needed,
# T2 sbpro, T3 sb2, T4 sbpro2, T6 sb16; H, P and E checked, M the card's
# own port).  Sourced by run-on-qemu.sh and run-on-dosbox.sh (through
# runner-common.sh), which map the card onto their emulator's devices;
# the virtual PC's own parser (platform/vpc/card.cpp) is the reference
# for what is accepted.
#
# parse_card TEXT sets card_model, card_port (hex digits), card_irq,
# card_dma and card_dma16 (the SB16's 16-bit channel: BLASTER's H; the
# defaults 220, 5, 1 and 5 where not given), or sets card_error to why TEXT
# is refused and returns 1.  IRQ 2 stays IRQ 2 here: runner-common.sh's
# runner_card wires it as an AT does, to IRQ 9.

card_accepts='a model (sb16, sbpro2, sbpro, sb2, adlib, none), optionally followed by port=<hex 210..280> irq=<2|3|5|7|10> dma=<0|1|3>, e.g. "sb16 port=240 irq=10 dma=3", or the BLASTER form, e.g. "A220 I5 D1 H5 T6" (T2 sbpro, T3 sb2, T4 sbpro2, T6 sb16)'

# The jumpers, the same in both forms.
card_port_ok() { [[ "$1" =~ ^(0x)?2[1-8]0$ ]]; }
card_irq_ok() { [[ "$1" =~ ^(2|3|5|7|10)$ ]]; }
card_dma_ok() { [[ "$1" =~ ^[013]$ ]]; }

# The BLASTER form (lower case): sets the card_ variables or card_error.
parse_blaster() {
    local word letter value seen="" type="" dma16="" mixer=""
    for word in "$@"; do
        letter=${word:0:1} value=${word:1}
        if [[ ! "$word" =~ ^[aidhmpet][0-9a-f]+$ ]]; then
            card_error="\"$word\" is not a BLASTER field (A, I, D, H, M, P, E, T); --card takes $card_accepts"; return 1
        fi
        case "$seen" in *"$letter"*) card_error="${letter^^} is given twice; --card takes $card_accepts"; return 1 ;; esac
        seen="$seen$letter"
        case "$letter" in
            a) card_port_ok "$value" && card_port=$value ;;
            i) card_irq_ok "$value" && card_irq=$value ;;
            d) card_dma_ok "$value" && card_dma=$value ;;
            h) [[ "$value" =~ ^[0-9]+$ ]] && dma16=$value ;;
            m) mixer=$value ;;
            p) [[ "$value" =~ ^(300|330)$ ]] ;;
            e) [[ "$value" =~ ^6[2468]0$ ]] ;;
            t) [[ "$value" =~ ^[0-9]+$ ]] && type=$value ;;
        esac || {
            card_error="bad BLASTER field ${letter^^} \"$value\"$([ "$word" = i9 ] && echo " (IRQ 2 is I2)"); --card takes $card_accepts"
            return 1
        }
    done
    for letter in a i d t; do
        case "$seen" in *"$letter"*) ;; *) card_error="the BLASTER form needs the field ${letter^^}; --card takes $card_accepts"; return 1 ;; esac
    done
    case "$type" in
        2) card_model=sbpro ;;
        3) card_model=sb2 ;;
        4) card_model=sbpro2 ;;
        6) card_model=sb16 ;;
        1) card_error="T1 (Sound Blaster 1.0/1.5) has no model here (T3, the SB 2.0, is the nearest)"; return 1 ;;
        5) card_error="T5 (Sound Blaster Pro for Micro Channel) has no model here"; return 1 ;;
        *) card_error="T$type is not a Sound Blaster type; --card takes $card_accepts"; return 1 ;;
    esac
    if [ -n "$dma16" ] && [ "$card_model" != sb16 ]; then
        card_error="H is the SB16's 16-bit DMA channel; T$type has none"; return 1
    fi
    if [ -n "$dma16" ] && [ "$dma16" != "$card_dma" ] && [[ ! "$dma16" =~ ^[567]$ ]]; then
        card_error="bad BLASTER field H \"$dma16\" (5, 6, 7 or D's channel); --card takes $card_accepts"; return 1
    fi
    case "$seen" in *e*) [ "$card_model" = sb16 ] || { card_error="E is an AWE's EMU8000 (T6); T$type has none"; return 1; } ;; esac
    if [ -n "$mixer" ] && [ "$((16#${mixer}))" != "$((16#${card_port#0x}))" ]; then
        card_error="M: the mixer sits at the card's base port (A)"; return 1
    fi
    card_port=${card_port#0x}
    card_dma16=${dma16:-5}
}

parse_card() {
    local words word key value seen=""
    card_error=""
    read -ra words <<<"$(printf '%s' "$1" | tr 'A-Z' 'a-z')"
    card_model="" card_port=220 card_irq=5 card_dma=1 card_dma16=5
    for word in "${words[@]}"; do
        if [ -z "$card_model" ]; then
            case "$word" in
                sb16|sbpro2|sbpro|sb2|adlib|none) card_model=$word ;;
                [a-z][0-9]*) parse_blaster "${words[@]}"; return ;;
                *) card_error="unknown card model \"$word\"; --card takes $card_accepts"; return 1 ;;
            esac
            continue
        fi
        key=${word%%=*}
        value=${word#*=}
        [ "$key" != "$word" ] || value=""
        case " $seen " in *" $key "*) card_error="$key= is given twice; --card takes $card_accepts"; return 1 ;; esac
        seen="$seen $key"
        case "$key" in
            port) card_port_ok "$value" && card_port=${value#0x} ;;
            irq) card_irq_ok "$value" && card_irq=$value ;;
            dma) card_dma_ok "$value" && card_dma=$value ;;
            *) card_error="unknown setting \"$word\"; --card takes $card_accepts"; return 1 ;;
        esac || { card_error="bad $key \"$value\"; --card takes $card_accepts"; return 1; }
        case "$card_model" in
            adlib|none) card_error="\"$word\" does not apply to $card_model (it has no DSP); --card takes $card_accepts"; return 1 ;;
        esac
    done
    [ -n "$card_model" ] || { card_error="no card model; --card takes $card_accepts"; return 1; }
}
