// card_globals.h - keeps tests of the card layer independent of each other
// when several run in one process: the library's card globals as they were
// at program start, and a fixture that puts them back and powers on a
// fresh virtual PC.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "koru.h"
#include "vpc.h"
// The card devices, for their inspection accessors.
#include "../vpc/opl.h"
#include "../vpc/sb_dsp.h"
#include "../vpc/sb_mixer.h"

namespace vpc {
// A card model in test messages: its name, not its bytes.
inline void PrintTo(CardModel model, std::ostream* os) { *os << model_name(model); }
}  // namespace vpc

namespace cardtest {

struct CardGlobals {
    INT CardTested, CardInitFM, CardInitDSP;
    INT sb_base, sb_data, sb_dsp, sb_type, sb_irq, sb_dma, sb_vec, sb_pic;
    INT sb_minor, sb_major, sb_voices, snderrno, volumelevel;
    INT percussiveMode, currentBDContents;
    far_handler_t oldDSPHandler;

    static CardGlobals capture()
    {
        return CardGlobals{ ::CardTested, ::CardInitFM, ::CardInitDSP,
                            ::sb_base, ::sb_data, ::sb_dsp, ::sb_type, ::sb_irq,
                            ::sb_dma, ::sb_vec, ::sb_pic, ::sb_minor, ::sb_major,
                            ::sb_voices, ::snderrno, ::volumelevel,
                            ::percussiveMode, ::currentBDContents,
                            ::oldDSPHandler };
    }
    void restore() const
    {
        ::CardTested = CardTested;
        ::CardInitFM = CardInitFM;
        ::CardInitDSP = CardInitDSP;
        ::sb_base = sb_base;
        ::sb_data = sb_data;
        ::sb_dsp = sb_dsp;
        ::sb_type = sb_type;
        ::sb_irq = sb_irq;
        ::sb_dma = sb_dma;
        ::sb_vec = sb_vec;
        ::sb_pic = sb_pic;
        ::sb_minor = sb_minor;
        ::sb_major = sb_major;
        ::sb_voices = sb_voices;
        ::snderrno = snderrno;
        ::volumelevel = volumelevel;
        ::percussiveMode = percussiveMode;
        ::currentBDContents = currentBDContents;
        ::oldDSPHandler = oldDSPHandler;
    }
};

// Taken during static initialisation, before any test has run: the
// library's globals are constant-initialised, so these are the start
// values.
inline const CardGlobals kStart = CardGlobals::capture();

using vpc::model_name;

inline std::string describe(const vpc::CardConfig& c)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s port=0x%x irq=%d dma=%d", model_name(c.model),
                  c.port, c.irq, c.dma);
    return buf;
}

inline vpc::CardConfig card(vpc::CardModel model, int port = 0x220, int irq = 5, int dma = 1)
{
    vpc::CardConfig c;
    c.model = model;
    c.port = port;
    c.irq = irq;
    c.dma = dma;
    return c;
}

// Everything PrintSB writes, as lines.
inline std::vector<std::string> report_lines()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    PrintSB(f);
    std::fclose(f);
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < size; i++) {
        cur += text[i];
        if (text[i] == '\n') {
            lines.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty())
        lines.push_back(cur);
    std::free(text);
    return lines;
}

// Start values back, then a fresh machine with the given card.
class CardTest : public ::testing::Test {
protected:
    void SetUp() override { kStart.restore(); }

    void power(const vpc::CardConfig& c, const vpc::Faults& f = vpc::Faults())
    {
        kStart.restore();
        vpc::power_on(c, f);
    }
};

}  // namespace cardtest
