// Card detection on the virtual PC: every card model at every candidate
// port, IRQ and DMA channel; card types by DSP version and mixer; the
// card report; the failure paths.
#include "card_globals.h"

#include <algorithm>

using namespace cardtest;
using vpc::CardModel;

namespace {

const int kPorts[] = { 0x220, 0x240, 0x210, 0x230, 0x250, 0x260, 0x280 };
const int kIrqs[] = { 2, 3, 5, 7, 10 };
const int kDmas[] = { 0, 1, 3 };

// Position of a value in the library's probing order.
int probe_index(const int* order, int n, int value)
{
    for (int i = 0; i < n; i++)
        if (order[i] == value)
            return i;
    return -1;
}

// The machine state detection must leave as it found it.
struct Quiet {
    std::vector<far_handler_t> vectors;
    std::uint8_t imr0, imr1;
    bool interrupts;
    std::size_t events_before;

    static Quiet take()
    {
        Quiet q;
        for (unsigned v = 0; v < 256; v++)
            q.vectors.push_back(vpc::pm_vector(v));
        q.imr0 = vpc::pic(0).imr;
        q.imr1 = vpc::pic(1).imr;
        q.interrupts = vpc::interrupts_enabled();
        q.events_before = vpc::events().size();
        return q;
    }

    // Vectors, masks, controllers and the DSP as before; the test handler
    // gone from oldDSPHandler.
    void expect_restored(const std::string& what) const
    {
        SCOPED_TRACE(what);
        for (unsigned v = 0; v < 256; v++) {
            far_handler_t h = vpc::pm_vector(v);
            EXPECT_TRUE(h.offset == vectors[v].offset && h.selector == vectors[v].selector)
                << "vector 0x" << std::hex << v << " not restored";
        }
        EXPECT_EQ(vpc::pic(0).imr, imr0);
        EXPECT_EQ(vpc::pic(1).imr, imr1);
        EXPECT_EQ(vpc::pic(0).isr, 0) << "master left with an interrupt in service";
        EXPECT_EQ(vpc::pic(1).isr, 0) << "slave left with an interrupt in service";
        EXPECT_EQ(vpc::interrupts_enabled(), interrupts);
        EXPECT_EQ(oldDSPHandler.offset, 0u);
        EXPECT_EQ(oldDSPHandler.selector, 0u);
        if (vpc::dsp()) {
            EXPECT_FALSE(vpc::dsp()->speaker_on());
            EXPECT_FALSE(vpc::dsp()->in_block());
            EXPECT_FALSE(vpc::dsp()->irq_level());
            EXPECT_FALSE(vpc::dsp()->in_reset());
        }
    }

    // Each probe, in order: test handler on the vector, the line opened at
    // the 8259s (IRQ 2: IRQ 9 as well, its pin on an AT; IRQs 8-15: the
    // cascade too, unless already open), the masks put back as they were,
    // saved handler back - all with interrupts disabled, and no mask write
    // ever masking a line that was open.  Probes from `no_line_from` on
    // had no IRQ to open and write no mask at all.  Returns the vectors
    // probed.
    std::vector<unsigned> probes(const std::string& what, std::size_t no_line_from = SIZE_MAX) const
    {
        SCOPED_TRACE(what);
        std::vector<vpc::MachineEvent> ev(vpc::events().begin() + events_before,
                                          vpc::events().end());
        std::vector<unsigned> probed;
        const std::uint8_t kept[2] = { imr0, imr1 };
        std::size_t i = 0;
        while (i < ev.size()) {
            const std::size_t n = probed.size();
            const auto& set = ev[i++];
            EXPECT_EQ(set.kind, vpc::MachineEvent::Kind::pm_vector) << "probe " << n;
            std::uint8_t cur[2] = { imr0, imr1 }, most_open[2] = { imr0, imr1 };
            for (; i < ev.size() && ev[i].kind == vpc::MachineEvent::Kind::pic_mask; i++) {
                const unsigned chip = ev[i].index;
                cur[chip] = ev[i].mask;
                most_open[chip] &= ev[i].mask;
                EXPECT_EQ(ev[i].mask & ~kept[chip], 0) << "probe " << n << " masked a line";
                EXPECT_FALSE(ev[i].interrupts_enabled) << "probe " << n;
                EXPECT_FALSE(ev[i].in_handler) << "probe " << n;
            }
            if (i >= ev.size()) {
                ADD_FAILURE() << "probe " << n << " never put its handler back";
                break;
            }
            const auto& back = ev[i++];
            EXPECT_EQ(back.kind, vpc::MachineEvent::Kind::pm_vector) << "probe " << n;
            EXPECT_FALSE(set.interrupts_enabled || back.interrupts_enabled) << "probe " << n;
            EXPECT_FALSE(set.in_handler || back.in_handler) << "probe " << n;
            unsigned v = set.index;
            probed.push_back(v);
            EXPECT_EQ(back.index, v);
            EXPECT_TRUE(back.handler.offset == vectors[v].offset &&
                        back.handler.selector == vectors[v].selector)
                << "probe " << n << ": vector 0x" << std::hex << v << " got another handler back";
            EXPECT_FALSE(set.handler.offset == vectors[v].offset) << "probe " << n;
            EXPECT_EQ(cur[0], imr0) << "probe " << n << ": master mask not put back";
            EXPECT_EQ(cur[1], imr1) << "probe " << n << ": slave mask not put back";
            // The lines that had to be open while the probe waited.
            const int irq = v >= 0x70 ? (int)v - 0x68 : (int)v - 8;
            std::uint8_t need[2] = { 0, 0 };
            if (irq < 8) need[0] = (std::uint8_t)(1 << irq); else { need[0] = 0x04; need[1] = (std::uint8_t)(1 << (irq - 8)); }
            if (irq == 2) need[1] = 0x02;
            if (n >= no_line_from) {
                EXPECT_TRUE(cur[0] == imr0 && most_open[0] == imr0 && most_open[1] == imr1)
                    << "probe " << n << " opened a line with no IRQ found";
                continue;
            }
            EXPECT_EQ(most_open[0] & need[0], 0) << "probe " << n << ": IRQ " << irq << " not open at the master";
            EXPECT_EQ(most_open[1] & need[1], 0) << "probe " << n << ": IRQ " << irq << " not open at the slave";
        }
        return probed;
    }
};

unsigned vector_of(int irq) { return irq < 8 ? irq + 8 : irq + 0x68; }

struct ModelExpect {
    CardModel model;
    INT type;
    INT voices;
    INT major, minor;
};

void PrintTo(const ModelExpect& m, std::ostream* os) { *os << model_name(m.model); }

const ModelExpect kDspModels[] = {
    { CardModel::sb16, 5, 18, 4, 5 },
    { CardModel::sbpro2, 4, 18, 3, 2 },
    { CardModel::sbpro, 3, 18, 3, 0 },
    { CardModel::sb2, 2, 9, 2, 1 },
};

class DetectEveryPlace : public CardTest, public ::testing::WithParamInterface<ModelExpect> {};

// Every port, IRQ and DMA channel the library knows, for one card model.
TEST_P(DetectEveryPlace, FindsTheCardAndLeavesItQuiet)
{
    const ModelExpect& m = GetParam();
    for (int port : kPorts) {
        for (int irq : kIrqs) {
            for (int dma : kDmas) {
                vpc::CardConfig c = card(m.model, port, irq, dma);
                std::string what = describe(c);
                power(c);
                Quiet before = Quiet::take();

                INT t = SndCardType();

                EXPECT_EQ(t, m.type) << what;
                EXPECT_EQ(sb_type, m.type) << what;
                EXPECT_EQ(CardTested, 1) << what;
                EXPECT_EQ(sb_voices, m.voices) << what;
                EXPECT_EQ(sb_dsp, port) << what;
                EXPECT_EQ(sb_base, m.type == 2 ? 0x388 : port) << what;
                EXPECT_EQ(sb_data, sb_base + 1) << what;
                EXPECT_EQ(sb_irq, irq) << what;
                EXPECT_EQ(sb_vec, (INT)vector_of(irq)) << what;
                EXPECT_EQ(sb_pic, irq < 8 ? 0x21 : 0xA1) << what;
                EXPECT_EQ(sb_dma, dma) << what;
                EXPECT_EQ(sb_major, m.major) << what;
                EXPECT_EQ(sb_minor, m.minor) << what;
                EXPECT_EQ(snderrno, 0) << what;
                before.expect_restored(what);

                // One IRQ probe per candidate up to the card's, then one
                // DMA probe per channel up to the card's, on its vector.
                std::vector<unsigned> probed = before.probes(what);
                int n_irq = probe_index(kIrqs, 5, irq) + 1;
                const int dma_order[] = { 1, 3, 0 };
                int n_dma = probe_index(dma_order, 3, dma) + 1;
                ASSERT_EQ((int)probed.size(), n_irq + n_dma) << what;
                for (int i = 0; i < n_irq; i++)
                    EXPECT_EQ(probed[i], vector_of(kIrqs[i])) << what << " IRQ probe " << i;
                for (int i = 0; i < n_dma; i++)
                    EXPECT_EQ(probed[n_irq + i], vector_of(irq)) << what << " DMA probe " << i;
                // Each channel tried was set up for one byte read from
                // 1 MB; only the card's own moved it.
                for (int i = 0; i < n_dma; i++) {
                    int ch = dma_order[i];
                    vpc::DmaState d = vpc::dma(ch);
                    EXPECT_EQ(d.mode, 0x48 + ch) << what << " channel " << ch;
                    EXPECT_EQ(d.page, 0x10) << what << " channel " << ch;
                    EXPECT_EQ(d.base_address, 0) << what << " channel " << ch;
                    EXPECT_EQ(d.base_count, 0) << what << " channel " << ch;
                    EXPECT_EQ(d.bytes_moved, ch == dma ? 1u : 0u) << what << " channel " << ch;
                }
                if (HasFailure())
                    return;   // one configuration's failures are enough
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, DetectEveryPlace, ::testing::ValuesIn(kDspModels),
                         [](const auto& info) { return std::string(model_name(info.param.model)); });

TEST_F(CardTest, AdlibOnlyKeepsTheIrqAndDmaValues)
{
    power(card(CardModel::adlib, 0x388));
    // Values of an earlier detection must survive as well as start values.
    sb_irq = 10; sb_dma = 3; sb_vec = 0x72; sb_pic = 0xA1;
    Quiet before = Quiet::take();

    EXPECT_EQ(SndCardType(), 1);
    EXPECT_EQ(sb_type, 1);
    EXPECT_EQ(CardTested, 1);
    EXPECT_EQ(sb_voices, 9);
    EXPECT_EQ(sb_base, 0x388);
    EXPECT_EQ(sb_data, 0x389);
    EXPECT_EQ(sb_dsp, 0x388);
    EXPECT_EQ(sb_irq, 10);
    EXPECT_EQ(sb_dma, 3);
    EXPECT_EQ(sb_vec, 0x72);
    EXPECT_EQ(sb_pic, 0xA1);
    before.expect_restored("adlib");
    EXPECT_TRUE(before.probes("adlib").empty()) << "IRQ/DMA probed without a DSP";
    // The chip's timers are left stopped, their flags clear.
    ASSERT_NE(vpc::opl(), nullptr);
    EXPECT_FALSE(vpc::opl()->timer_running(0));
    EXPECT_EQ(vpc::opl()->status() & 0xE0, 0);
}

TEST_F(CardTest, NothingAtAll)
{
    power(card(CardModel::none));
    sb_type = 3;   // kept when nothing is found
    Quiet before = Quiet::take();

    EXPECT_EQ(SndCardType(), 0);
    EXPECT_EQ(CardTested, 0);
    EXPECT_EQ(sb_type, 3);
    EXPECT_EQ(sb_base, 0x388);
    EXPECT_EQ(sb_data, 0x389);
    EXPECT_EQ(sb_dsp, 0x388);
    EXPECT_EQ(sb_voices, 9);
    EXPECT_EQ(sb_irq, kStart.sb_irq);
    EXPECT_EQ(sb_dma, kStart.sb_dma);
    before.expect_restored("none");
}

// CardTested only goes from 0 to 1: a later search that finds nothing
// keeps it.
TEST_F(CardTest, CardTestedStaysSetAfterAFailedSearch)
{
    power(card(CardModel::sb16));
    ASSERT_EQ(SndCardType(), 5);
    vpc::power_on(card(CardModel::none));
    EXPECT_EQ(SndCardType(), 0);
    EXPECT_EQ(CardTested, 1);
    EXPECT_EQ(sb_voices, 9);
}

// ---- Card type by DSP version and mixer ----

struct VersionCase {
    const char* name;
    CardModel model;   // sb2 has no mixer, the others do
    int version;       // -1: no answer at all
    INT type;
    INT base;          // sb_base afterwards, card at 0x220
    INT voices;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

const VersionCase kVersions[] = {
    { "pro_3_00", CardModel::sbpro, 0x300, 3, 0x220, 18 },
    { "pro_3_01", CardModel::sbpro, 0x301, 4, 0x220, 18 },
    { "pro2_3_02", CardModel::sbpro2, 0x302, 4, 0x220, 18 },
    { "sb16_4_05", CardModel::sb16, 0x405, 5, 0x220, 18 },
    { "sb16_4_00", CardModel::sb16, 0x400, 5, 0x220, 18 },
    { "sb16_3_00", CardModel::sb16, 0x300, 3, 0x220, 18 },
    // A mixer with a DSP below 3 counts as a plain Sound Blaster.
    { "mixer_2_01", CardModel::sb16, 0x201, 2, 0x388, 9 },
    { "sb2_2_01", CardModel::sb2, 0x201, 2, 0x388, 9 },
    { "sb2_1_05", CardModel::sb2, 0x105, 2, 0x388, 9 },
    { "sb2_3_01", CardModel::sb2, 0x301, 2, 0x388, 9 },
    // A zero number without a mixer (or below 3 with one): the port counts
    // as empty; all ports are tried, then the FM chip at 0x388 answers.
    { "sb2_2_00", CardModel::sb2, 0x200, 1, 0x388, 9 },
    { "mixer_2_00", CardModel::sb16, 0x200, 1, 0x388, 9 },
    { "sb2_silent", CardModel::sb2, -1, 1, 0x388, 9 },
};

class CardTypeByVersion : public CardTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(CardTypeByVersion, Type)
{
    const VersionCase& v = GetParam();
    vpc::Faults f;
    if (v.version < 0)
        f.dsp_no_version = true;
    else
        f.dsp_version = v.version;
    power(card(v.model, 0x220, 7, 3), f);

    EXPECT_EQ(SndCardType(), v.type);
    EXPECT_EQ(sb_type, v.type);
    EXPECT_EQ(sb_base, v.base);
    EXPECT_EQ(sb_data, v.base + 1);
    EXPECT_EQ(sb_voices, v.voices);
    if (v.type >= 2) {
        EXPECT_EQ(sb_dsp, 0x220);
        EXPECT_EQ(sb_major, v.version >> 8);
        EXPECT_EQ(sb_minor, v.version & 0xFF);
        EXPECT_EQ(sb_irq, 7);
        EXPECT_EQ(sb_dma, 3);
    } else {
        // Skipped: every later port was reset as well.
        for (int port : kPorts) {
            bool reset = std::any_of(vpc::trace().begin(), vpc::trace().end(),
                                     [&](const vpc::TraceEntry& e) {
                                         return e.write && e.port == port + 6 && e.value == 1;
                                     });
            EXPECT_TRUE(reset) << "port 0x" << std::hex << port << " not probed";
        }
        EXPECT_EQ(sb_dsp, 0x388);
        EXPECT_EQ(sb_irq, kStart.sb_irq);   // no IRQ probe for a skipped port
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, CardTypeByVersion, ::testing::ValuesIn(kVersions),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The card report ----

struct ReportCase {
    const char* name;
    bool detect;
    CardModel model;
    int port, irq, dma;
    std::vector<std::string> lines;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> report(const char* type, const char* base, const char* data,
                                const char* code, const char* irq, const char* dma,
                                const char* pic, const char* vec)
{
    return { "Values detected:\n",
             std::string("cardtype = ") + type + "\n",
             std::string("sb_base  = ") + base + "\n",
             std::string("sb_data  = ") + data + "\n",
             std::string("sb_type  = ") + code + "\n",
             std::string("sb_irq   = ") + irq + "\n",
             std::string("sb_dma   = ") + dma + "\n",
             std::string("sb_pic   = ") + pic + "\n",
             std::string("sb_vec   = ") + vec + "\n" };
}

const ReportCase kReports[] = {
    { "before_detection", false, CardModel::sb16, 0x220, 5, 1,
      report("Adlib", "0x388", "0x389", "0x01", "0x07", "0x01", "0x21", "0x08") },
    { "sb16_220_5_1", true, CardModel::sb16, 0x220, 5, 1,
      report("SoundBlaster 16", "0x220", "0x221", "0x05", "0x05", "0x01", "0x21", "0x0d") },
    { "pro2_irq10", true, CardModel::sbpro2, 0x260, 10, 0,
      report("SoundBlaster Pro2", "0x260", "0x261", "0x04", "0x0a", "0x00", "0xa1", "0x72") },
    { "pro_irq2", true, CardModel::sbpro, 0x210, 2, 3,
      report("SoundBlaster Pro", "0x210", "0x211", "0x03", "0x02", "0x03", "0x21", "0x0a") },
    { "sb2_240", true, CardModel::sb2, 0x240, 7, 1,
      report("SoundBlaster", "0x388", "0x389", "0x02", "0x07", "0x01", "0x21", "0x0f") },
    { "fm_only", true, CardModel::adlib, 0x388, 5, 1,
      report("Adlib", "0x388", "0x389", "0x01", "0x07", "0x01", "0x21", "0x08") },
    { "nothing", true, CardModel::none, 0x220, 5, 1,
      report("Adlib", "0x388", "0x389", "0x01", "0x07", "0x01", "0x21", "0x08") },
};

class CardReport : public CardTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(CardReport, LineForLine)
{
    const ReportCase& r = GetParam();
    power(card(r.model, r.port, r.irq, r.dma));
    if (r.detect)
        SndCardType();
    std::vector<std::string> got = report_lines();
    ASSERT_EQ(got.size(), r.lines.size());
    for (std::size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], r.lines[i]) << "line " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Reports, CardReport, ::testing::ValuesIn(kReports),
                         [](const auto& info) { return std::string(info.param.name); });

// The start values themselves, as the library defines them.
TEST(CardStart, GlobalsAndTables)
{
    EXPECT_EQ(kStart.sb_base, 0x388);
    EXPECT_EQ(kStart.sb_data, 0x389);
    EXPECT_EQ(kStart.sb_dsp, 0x220);
    EXPECT_EQ(kStart.sb_type, 1);
    EXPECT_EQ(kStart.sb_irq, 7);
    EXPECT_EQ(kStart.sb_dma, 1);
    EXPECT_EQ(kStart.sb_vec, 8);
    EXPECT_EQ(kStart.sb_pic, 0x21);
    EXPECT_EQ(kStart.sb_voices, 0);
    EXPECT_EQ(kStart.sb_major, 0);
    EXPECT_EQ(kStart.sb_minor, 0);
    EXPECT_EQ(kStart.CardTested, 0);
    EXPECT_EQ(kStart.CardInitDSP, 0);
    EXPECT_EQ(kStart.CardInitFM, 0);
    EXPECT_EQ(kStart.snderrno, 0);
    EXPECT_EQ(kStart.oldDSPHandler.offset, 0u);
    EXPECT_EQ(kStart.oldDSPHandler.selector, 0u);
    const char* names[] = { "No Card", "Adlib", "SoundBlaster", "SoundBlaster Pro",
                            "SoundBlaster Pro2", "SoundBlaster 16" };
    for (int i = 0; i < 6; i++)
        EXPECT_STREQ(cardtypes[i], names[i]) << "type " << i;
    const INT ports[] = { 0x220, 0x240, 0x210, 0x230, 0x250, 0x260, 0x280, 0 };
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(sb_ports[i], ports[i]) << "sb_ports[" << i << "]";
    EXPECT_EQ(adlib_ports[0], 0x388);
    EXPECT_EQ(adlib_ports[1], 0);
    EXPECT_STREQ(VersionStr, "KORU Version 2.00\n");
    ASSERT_NE(CopyRightStr, nullptr);
    std::string c = CopyRightStr;
    EXPECT_FALSE(c.empty());
    EXPECT_EQ(c.back(), '\n');
}

// ---- Failure paths ----

TEST_F(CardTest, NoIrqAnswers)
{
    vpc::Faults f;
    f.irq_unconnected = true;
    power(card(CardModel::sb16, 0x220, 5, 1), f);
    Quiet before = Quiet::take();

    EXPECT_EQ(SndCardType(), 5);
    EXPECT_EQ(sb_irq, 0);
    EXPECT_EQ(sb_vec, 0x72);   // the last candidate's routing
    EXPECT_EQ(sb_pic, 0xA1);
    // The DMA test still ran on every channel, on vector 0x72, with one
    // byte and then with two: the bytes were fetched, but with no
    // interrupt no channel counts as answering.
    EXPECT_EQ(sb_dma, 255);
    EXPECT_GE(vpc::dma(1).bytes_moved, 1u);
    std::vector<unsigned> probed = before.probes("no irq", 5);
    ASSERT_EQ(probed.size(), 5u + 2u * 3u);
    for (int i = 5; i < 11; i++)
        EXPECT_EQ(probed[i], 0x72u) << "DMA probe " << i - 5;
    before.expect_restored("no irq");
}

TEST_F(CardTest, NoDmaAnswers)
{
    vpc::Faults f;
    f.dma_unconnected = true;
    power(card(CardModel::sbpro2, 0x240, 7, 3), f);
    Quiet before = Quiet::take();

    EXPECT_EQ(SndCardType(), 4);
    EXPECT_EQ(sb_irq, 7);
    EXPECT_EQ(sb_dma, 255);
    // Each channel with one byte and then with two.
    EXPECT_EQ(before.probes("no dma").size(), 4u + 2u * 3u);
    // The stalled transfer was stopped by the reset.
    before.expect_restored("no dma");
}

// The DSP raises 0xF2's interrupt 10 us after the command, as its
// firmware does, and the processor is as fast as can be: here memory reads
// take no time at all, so the IRQ probe's 100,000 polls are over before
// any interrupt could come.  Its floor on the timer still finds the line.
TEST_F(CardTest, IrqProbeOutlastsTheDspOnAVeryFastProcessor)
{
    struct Row {
        vpc::CardModel model;
        int irq;
    };
    const Row rows[] = {
        {CardModel::sb2, 3}, {CardModel::sbpro, 5}, {CardModel::sb16, 7}, {CardModel::sb16, 10}, {CardModel::sb16, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(vpc::model_name(r.model)) + " irq " + std::to_string(r.irq));
        vpc::Faults f;
        f.dsp_irq_latency = 10 * vpc::kMicrosecond;
        power(card(r.model, 0x220, r.irq, 1), f);
        Quiet before = Quiet::take();
        EXPECT_GT(SndCardType(), 1);
        EXPECT_EQ(sb_irq, r.irq);
        EXPECT_EQ(sb_dma, 1);
        before.expect_restored("irq latency");
    }
}

// A DSP that never asks for the byte of a one-byte block (Bochs's SB16)
// answers none of the first round's probes; the second round, with two
// bytes, finds its channel wherever it is.
TEST_F(CardTest, ChannelOfADspThatSkipsOneByteBlocks)
{
    struct Row {
        vpc::CardModel model;
        int dma;
        std::size_t second_round;   // probes of the second round
    };
    const Row rows[] = {
        {CardModel::sb16, 1, 1},
        {CardModel::sb16, 3, 2},
        {CardModel::sbpro2, 0, 3},
        {CardModel::sb2, 3, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(vpc::model_name(r.model)) + " dma " + std::to_string(r.dma));
        vpc::Faults f;
        f.dsp_skips_one_byte_blocks = true;
        power(card(r.model, 0x220, 7, r.dma), f);
        Quiet before = Quiet::take();
        EXPECT_GT(SndCardType(), 1);
        EXPECT_EQ(sb_irq, 7);
        EXPECT_EQ(sb_dma, r.dma);
        EXPECT_EQ(before.probes("skips one-byte blocks").size(), 4u + 3u + r.second_round);
        // Two bytes played on the card's channel, whatever the 8237 was given.
        EXPECT_EQ(vpc::dma(r.dma).bytes_moved, 2u);
        before.expect_restored("skips one-byte blocks");
    }
}

// The probe of a channel the card does not use leaves that channel masked
// again, as the BIOS had it, and not armed for a request that never came.
TEST_F(CardTest, ProbedChannelsAreMaskedAgain)
{
    power(card(CardModel::sb16, 0x220, 5, 0));
    for (int ch : {1, 3}) ASSERT_TRUE(vpc::dma(ch).masked);
    EXPECT_EQ(SndCardType(), 5);
    EXPECT_EQ(sb_dma, 0);
    for (int ch : {1, 3}) {
        EXPECT_TRUE(vpc::dma(ch).masked) << "channel " << ch;
        EXPECT_EQ(vpc::dma(ch).bytes_moved, 0u) << "channel " << ch;
    }
}

// Spurious IRQ 7s all through detection (a device on IRQ 1 drops its
// request during the acknowledge): the probe of IRQ 7 must not take one
// for the card's answer, on a card that sits on a later candidate or on
// IRQ 7 itself.  Over a few periods, so that they fall at every point of
// the probes.
TEST_F(CardTest, SpuriousIrq7IsNoAnswer)
{
    for (int irq : { 10, 7 }) {
        for (int us = 5; us <= 12; us++) {
            const std::string what = "card on IRQ " + std::to_string(irq) + ", every " + std::to_string(us) + " us";
            vpc::Faults f;
            f.spurious_irq = 1;
            f.spurious_period = us * vpc::kMicrosecond;
            power(card(CardModel::sbpro, 0x220, irq, 1), f);
            Quiet before = Quiet::take();
            EXPECT_EQ(SndCardType(), 3) << what;
            EXPECT_EQ(sb_irq, irq) << what;
            EXPECT_EQ(sb_dma, 1) << what;
            before.expect_restored(what);
            std::size_t spurious = 0;
            for (const auto& e : vpc::interrupts())
                spurious += e.spurious ? 1 : 0;
            EXPECT_GT(spurious, 20u) << what;
        }
    }
}

// A DSP that never takes a byte: the version query fails at every port,
// so the card's FM chip is what detection finds.
TEST_F(CardTest, BusyDspCountsAsNoDsp)
{
    vpc::Faults f;
    f.dsp_stuck_busy = true;
    power(card(CardModel::sb16), f);
    vpc::set_trace_enabled(false);
    std::uint64_t written = vpc::dsp()->bytes_written();

    EXPECT_EQ(SndCardType(), 1);
    EXPECT_EQ(vpc::dsp()->bytes_written(), written);
    EXPECT_EQ(sb_base, 0x388);
}

}  // namespace

namespace {

TEST(CardReportStream, NullStreamWritesNothing)
{
    PrintSB(nullptr);   // must simply return
    SUCCEED();
}

}  // namespace
