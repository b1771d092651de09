// The probes without their floors (this program's detect.cpp is built
// so).  The DMA probe without its wait on the 100 Hz clock: a DSP before the SB16 asks for the probe's byte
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

// A DSP that raises 0xF2's interrupt 10 us after the command, on a
// processor whose memory reads take no time: the IRQ probe's counted polls
// are over before the interrupt, so without its floor the probe of the
// card's own line, IRQ 2 (the first candidate), ends before it, and the
// interrupt, left pending, answers no later candidate: no line is found,
// where the library's own probe finds IRQ 2 (tests/card).  (On a later
// candidate the card's line could still be found, by the late interrupt
// of the probe before it.)
TEST(ShortIrqProbe, FindsNoLineOnAVeryFastProcessor) {
    for (vpc::CardModel model : {vpc::CardModel::sb2, vpc::CardModel::sb16}) {
        SCOPED_TRACE(vpc::model_name(model));
        vpc::CardConfig c;
        c.model = model;
        c.irq = 2;
        vpc::Faults f;
        f.dsp_irq_latency = 10 * vpc::kMicrosecond;
        vpc::power_on(c, f);
        ASSERT_GT(SndCardType(), 1);
        EXPECT_EQ(sb_irq, 0);
    }
}

}  // namespace
