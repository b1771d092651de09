// card.cpp - the sound card on the board, per CardConfig, and the parser
// of KORU_CARD.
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
    "port=<hex 210..280> irq=<2|3|5|7|10> dma=<0|1|3>, e.g. \"sb16 port=240 irq=10 dma=3\"";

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
    std::istringstream in(lower(text));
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
            if (!known) {
                error = "KORU_CARD: unknown card model \"" + word + "\"; " + kAccepts;
                return false;
            }
            continue;
        }
        const auto eq = word.find('=');
        const std::string key = eq == std::string::npos ? word : word.substr(0, eq);
        const std::string val = eq == std::string::npos ? std::string() : word.substr(eq + 1);
        int v = 0;
        // A setting given twice is a mistake, not a choice of the last one.
        if ((key == "port" && seen_port) || (key == "irq" && seen_irq) || (key == "dma" && seen_dma)) {
            error = "KORU_CARD: " + key + "= is given twice; " + kAccepts;
            return false;
        }
        seen_port = seen_port || key == "port";
        seen_irq = seen_irq || key == "irq";
        seen_dma = seen_dma || key == "dma";
        if (key == "port") {
            if (!parse_number(val, 16, v) || v < 0x210 || v > 0x280 || (v & 0xF) != 0) {
                error = "KORU_CARD: bad port \"" + val + "\"; " + kAccepts;
                return false;
            }
            c.port = v;
        } else if (key == "irq") {
            if (!parse_number(val, 10, v) || (v != 2 && v != 3 && v != 5 && v != 7 && v != 10)) {
                error = "KORU_CARD: bad irq \"" + val + "\"; " + kAccepts;
                return false;
            }
            c.irq = v;
        } else if (key == "dma") {
            if (!parse_number(val, 10, v) || (v != 0 && v != 1 && v != 3)) {
                error = "KORU_CARD: bad dma \"" + val + "\"; " + kAccepts;
                return false;
            }
            c.dma = v;
        } else {
            error = "KORU_CARD: unknown setting \"" + word + "\"; " + kAccepts;
            return false;
        }
        if (c.model == CardModel::adlib || c.model == CardModel::none) {
            error = "KORU_CARD: \"" + word + "\" does not apply to this model (it has no DSP); " + kAccepts;
            return false;
        }
    }
    out = c;
    return true;
}

}  // namespace vpc
