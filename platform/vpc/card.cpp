// card.cpp - the sound card on the board, per CardConfig, and the parser
// of KORU_CARD in both its forms (a model and settings, or BLASTER's).
//
// Port decoding of each model (base = the card's base port):
//   sb16, sbpro2  DSP base+6..F; mixer base+4/5 (CT1745 / CT1345); one OPL3
//                 at base+0..3, base+8/9 (bank 0) and 0x388..0x38B
//   sbpro         DSP; CT1345 mixer; two OPL2: left at base+0/1, right at
//                 base+2/3; base+8/9 and 0x388/0x389 write both chips and
//                 read the left chip's status
//   sb2           DSP, no mixer; one OPL2 at 0x388/0x389 and base+8/9
//   adlib         one OPL2 at 0x388/0x389
//   none          nothing
// A card on "IRQ 2" drives IRQ 9, as on an AT.
#include <cctype>
#include <sstream>
#include <string>

#include "board.h"

namespace vpc {

void Board::wire_card() {
    const CardModel m = card.model;
    if (m == CardModel::none) return;
    const std::uint16_t base = static_cast<std::uint16_t>(m == CardModel::adlib ? 0x388 : card.port);
    AudioSink& sink = *sink_;

    if (m != CardModel::adlib) {
        const int irq = card.irq == 2 ? 9 : card.irq;
        IrqLine& line = faults.irq_unconnected ? *unconnected_ : *lines_[irq & 15];
        card_dma_ = std::make_unique<Dma8237::Port>(dma, card.dma, !faults.dma_unconnected);
        SbDsp::Model dm = SbDsp::Model::sb16;
        switch (m) {
        case CardModel::sb2: dm = SbDsp::Model::sb2; break;
        case CardModel::sbpro: dm = SbDsp::Model::sbpro; break;
        case CardModel::sbpro2: dm = SbDsp::Model::sbpro2; break;
        default: break;
        }
        SbDsp::Options o;
        o.stuck_busy = faults.dsp_stuck_busy;
        o.no_version = faults.dsp_no_version;
        o.skip_one_byte_blocks = faults.dsp_skips_one_byte_blocks;
        o.irq_latency = faults.dsp_irq_latency;
        o.version = faults.dsp_version;
        dsp = std::make_unique<SbDsp>(dm, line, *card_dma_, sink, o);
        for (std::uint16_t off = 6; off < 0x10; ++off) map(static_cast<std::uint16_t>(base + off), dsp.get(), off);
    }

    if (m == CardModel::sb16 || m == CardModel::sbpro2 || m == CardModel::sbpro) {
        SbMixer::Resources res;
        res.irq = card.irq;
        res.dma = card.dma;
        mixer = std::make_unique<SbMixer>(m == CardModel::sb16 ? SbMixer::Model::sb16 : SbMixer::Model::pro, sink, res);
        mixer->connect_dsp(dsp.get());   // 0x82 shows the DSP's pending requests
        map(static_cast<std::uint16_t>(base + 4), mixer.get(), 0);
        map(static_cast<std::uint16_t>(base + 5), mixer.get(), 1);
    }

    Opl::Options fo;
    fo.timer2_flag_stuck = faults.fm_timer2_flag;
    switch (m) {
    case CardModel::sb16:
    case CardModel::sbpro2: {
        opl[0] = std::make_unique<Opl>(Opl::Model::opl3, 0, sink, fo);
        Opl* f = opl[0].get();
        for (std::uint16_t off = 0; off < 4; ++off) {
            map(static_cast<std::uint16_t>(base + off), f, off);
            map(static_cast<std::uint16_t>(0x388 + off), f, off);
        }
        map(static_cast<std::uint16_t>(base + 8), f, 0);
        map(static_cast<std::uint16_t>(base + 9), f, 1);
        break;
    }
    case CardModel::sbpro: {
        opl[0] = std::make_unique<Opl>(Opl::Model::opl2, 0, sink, fo);
        opl[1] = std::make_unique<Opl>(Opl::Model::opl2, 1, sink, fo);
        Opl* left = opl[0].get();
        Opl* right = opl[1].get();
        map(base, left, 0);
        map(static_cast<std::uint16_t>(base + 1), left, 1);
        map(static_cast<std::uint16_t>(base + 2), right, 0);
        map(static_cast<std::uint16_t>(base + 3), right, 1);
        for (std::uint16_t p : {static_cast<std::uint16_t>(base + 8), static_cast<std::uint16_t>(0x388)}) {
            map(p, left, 0);
            map_write_also(p, right, 0);
            map(static_cast<std::uint16_t>(p + 1), left, 1);
            map_write_also(static_cast<std::uint16_t>(p + 1), right, 1);
        }
        break;
    }
    case CardModel::sb2:
    case CardModel::adlib: {
        opl[0] = std::make_unique<Opl>(Opl::Model::opl2, 0, sink, fo);
        Opl* f = opl[0].get();
        map(0x388, f, 0);
        map(0x389, f, 1);
        if (m == CardModel::sb2) {
            map(static_cast<std::uint16_t>(base + 8), f, 0);
            map(static_cast<std::uint16_t>(base + 9), f, 1);
        }
        break;
    }
    default:
        break;
    }
}

namespace {

const char kAccepts[] =
    "KORU_CARD accepts a model (sb16, sbpro2, sbpro, sb2, adlib, none), optionally followed by "
    "port=<hex 210..280> irq=<2|3|5|7|10> dma=<0|1|3>, e.g. \"sb16 port=240 irq=10 dma=3\", "
    "or the BLASTER form, e.g. \"A220 I5 D1 H5 T6\" (T2 sbpro, T3 sb2, T4 sbpro2, T6 sb16)";

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool parse_number(const std::string& text, int radix, int& out) {
    std::string t = text;
    if (radix == 16 && t.size() > 2 && t[0] == '0' && (t[1] == 'x')) t = t.substr(2);
    if (t.empty() || t.size() > 6) return false;
    int v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        v = v * radix + d;
    }
    out = v;
    return true;
}

// The card's jumpers, the same in both forms of KORU_CARD.
bool valid_port(const std::string& text, int& out) {
    return parse_number(text, 16, out) && out >= 0x210 && out <= 0x280 && (out & 0xF) == 0;
}
bool valid_irq(const std::string& text, int& out) {
    return parse_number(text, 10, out) && (out == 2 || out == 3 || out == 5 || out == 7 || out == 10);
}
bool valid_dma(const std::string& text, int& out) {
    return parse_number(text, 10, out) && (out == 0 || out == 1 || out == 3);
}

bool fail(std::string& error, const std::string& what) {
    error = "KORU_CARD: " + what + "; " + kAccepts;
    return false;
}

// A word of the BLASTER form: a field letter and its value ("a220", "t6").
bool blaster_word(const std::string& word) {
    return word.size() >= 2 && std::isalpha(static_cast<unsigned char>(word[0])) &&
           std::isdigit(static_cast<unsigned char>(word[1]));
}

// The BLASTER form, as DOS users write it and DOSBox sets it: fields of a
// letter and a value, in any order and letter case, A, I, D and T needed.
// T picks the model by the card it names: T2 SB Pro (two OPL2), T3 SB 2.0,
// T4 SB Pro 2, T6 SB16 and later.  T1 (SB 1.0/1.5: DSP 1.xx, no auto-init
// DMA) and T5 (SB Pro on Micro Channel) have no model here and are refused.
// H (the SB16's 16-bit DMA channel), P (MPU-401) and E (an AWE's EMU8000)
// are checked and change nothing: the virtual card plays 8-bit DMA only and
// has no MPU-401 or EMU8000.  M, the mixer's base, must be the card's own.
bool parse_blaster(const std::string& text, CardConfig& out, std::string& error) {
    std::istringstream in(text);
    std::string word;
    std::string seen;
    int port = -1, irq = -1, dma = -1, type = -1, dma16 = -1, mixer = -1, v = 0;
    while (in >> word) {
        const char letter = word[0];
        const std::string val = word.substr(1);
        const std::string field = std::string(1, static_cast<char>(std::toupper(letter)));
        if (!blaster_word(word) || std::string("aidhmpet").find(letter) == std::string::npos)
            return fail(error, "\"" + word + "\" is not a BLASTER field (A, I, D, H, M, P, E, T)");
        if (seen.find(letter) != std::string::npos) return fail(error, field + " is given twice");
        seen += letter;
        bool ok = true;
        switch (letter) {
        case 'a': ok = valid_port(val, port); break;
        case 'i': ok = valid_irq(val, irq); break;
        case 'd': ok = valid_dma(val, dma); break;
        case 'h': ok = parse_number(val, 10, dma16); break;
        case 'm': ok = parse_number(val, 16, mixer); break;
        case 'p': ok = parse_number(val, 16, v) && (v == 0x300 || v == 0x330); break;
        case 'e': ok = parse_number(val, 16, v) && v >= 0x620 && v <= 0x680 && (v & 0x1F) == 0; break;
        case 't': ok = parse_number(val, 10, type); break;
        }
        if (!ok)
            return fail(error, "bad BLASTER field " + field + " \"" + val + "\"" +
                                   (letter == 'i' && val == "9" ? " (IRQ 2 is I2)" : ""));
    }
    for (const char* need = "aidt"; *need; ++need)
        if (seen.find(*need) == std::string::npos)
            return fail(error, std::string("the BLASTER form needs the field ") +
                                   static_cast<char>(std::toupper(*need)));
    CardConfig c;
    switch (type) {
    case 2: c.model = CardModel::sbpro; break;
    case 3: c.model = CardModel::sb2; break;
    case 4: c.model = CardModel::sbpro2; break;
    case 6: c.model = CardModel::sb16; break;
    case 1: return fail(error, "T1 (Sound Blaster 1.0/1.5) has no model here (T3, the SB 2.0, is the nearest)");
    case 5: return fail(error, "T5 (Sound Blaster Pro for Micro Channel) has no model here");
    default: return fail(error, "T" + std::to_string(type) + " is not a Sound Blaster type");
    }
    if (dma16 >= 0 && c.model != CardModel::sb16)
        return fail(error, "H is the SB16's 16-bit DMA channel; T" + std::to_string(type) + " has none");
    if (dma16 >= 0 && dma16 != dma && (dma16 < 5 || dma16 > 7))
        return fail(error, "bad BLASTER field H \"" + std::to_string(dma16) + "\" (5, 6, 7 or D's channel)");
    if (seen.find('e') != std::string::npos && c.model != CardModel::sb16)
        return fail(error, "E is an AWE's EMU8000 (T6); T" + std::to_string(type) + " has none");
    if (mixer >= 0 && mixer != port) return fail(error, "M: the mixer sits at the card's base port (A)");
    c.port = port;
    c.irq = irq;
    c.dma = dma;
    out = c;
    return true;
}

}  // namespace

const char* model_name(CardModel model) {
    switch (model) {
    case CardModel::sb16: return "sb16";
    case CardModel::sbpro2: return "sbpro2";
    case CardModel::sbpro: return "sbpro";
    case CardModel::sb2: return "sb2";
    case CardModel::adlib: return "adlib";
    case CardModel::none: return "none";
    }
    return "?";
}

bool parse_card(const std::string& text, CardConfig& out, std::string& error) {
    static constexpr CardModel kModels[] = {CardModel::sb16, CardModel::sbpro2, CardModel::sbpro,
                                            CardModel::sb2,  CardModel::adlib,  CardModel::none};
    CardConfig c;
    const std::string lowered = lower(text);
    std::istringstream in(lowered);
    std::string word;
    bool have_model = false;
    bool seen_port = false, seen_irq = false, seen_dma = false;
    while (in >> word) {
        if (!have_model) {
            have_model = true;
            bool known = false;
            for (CardModel m : kModels)
                if (word == model_name(m)) {
                    c.model = m;
                    known = true;
                }
            if (!known && blaster_word(word)) return parse_blaster(lowered, out, error);
            if (!known) return fail(error, "unknown card model \"" + word + "\"");
            continue;
        }
        const auto eq = word.find('=');
        const std::string key = eq == std::string::npos ? word : word.substr(0, eq);
        const std::string val = eq == std::string::npos ? std::string() : word.substr(eq + 1);
        // A setting given twice is a mistake, not a choice of the last one.
        if ((key == "port" && seen_port) || (key == "irq" && seen_irq) || (key == "dma" && seen_dma))
            return fail(error, key + "= is given twice");
        seen_port = seen_port || key == "port";
        seen_irq = seen_irq || key == "irq";
        seen_dma = seen_dma || key == "dma";
        if (key == "port") {
            if (!valid_port(val, c.port)) return fail(error, "bad port \"" + val + "\"");
        } else if (key == "irq") {
            if (!valid_irq(val, c.irq)) return fail(error, "bad irq \"" + val + "\"");
        } else if (key == "dma") {
            if (!valid_dma(val, c.dma)) return fail(error, "bad dma \"" + val + "\"");
        } else {
            return fail(error, "unknown setting \"" + word + "\"");
        }
        if (c.model == CardModel::adlib || c.model == CardModel::none)
            return fail(error, "\"" + word + "\" does not apply to this model (it has no DSP)");
    }
    out = c;
    return true;
}

}  // namespace vpc
