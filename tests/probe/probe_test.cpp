// The DMA probe without its wait on the 100 Hz clock (this program's
// detect.cpp is built so): a DSP before the SB16 asks for the probe's byte
// only at its first sample tick, a period after the command, and the
// counted polls of memory are over long before that.  So the shortened
// probe finds no channel there, where the library's own finds it
// (tests/card).  The SB16 asks at once and is found either way.
#include <gtest/gtest.h>

#include "koru.h"
#include "vpc.h"

namespace {

TEST(ShortDmaProbe, FindsNoChannelBeforeTheSb16) {
    struct Row {
        vpc::CardModel model;
        INT dma;   // what the short probe finds
    };
    const Row rows[] = {
        {vpc::CardModel::sb2, 255},
        {vpc::CardModel::sbpro, 255},
        {vpc::CardModel::sbpro2, 255},
        {vpc::CardModel::sb16, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(vpc::model_name(r.model));
        vpc::CardConfig c;
        c.model = r.model;
        c.port = 0x220;
        c.irq = 5;
        c.dma = 3;
        vpc::power_on(c);
        ASSERT_GT(SndCardType(), 1);
        EXPECT_EQ(sb_irq, 5) << "the IRQ probe is not concerned";
        EXPECT_EQ(sb_dma, r.dma);
        // The card's own channel was set up and its byte asked for; the
        // reset after the short wait came before the DSP's first tick.
        EXPECT_EQ(vpc::dma(3).bytes_moved, r.dma == 255 ? 0u : 1u);
    }
}

}  // namespace
