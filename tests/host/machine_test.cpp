// The pipeline on the virtual PC itself: the card's devices feed it
// through the board, in deterministic time.
#include <gtest/gtest.h>

#include <cmath>

#include "dos.h"
#include "files.h"
#include "vpc.h"
#include "vpc_host.h"

using namespace vpc;
using namespace vpc::host;
using namespace hosttest;

namespace {

void fm(unsigned short base, unsigned char reg, unsigned char value) {
    outp(base, reg);
    outp(base + 1, value);
}

}  // namespace

TEST(MachinePipeline, FmNoteThroughThePortsAndTheMixer) {
    // The SB16's mixer: master at full level plays the note; master 0
    // through the Pro-compatible register 0x22 is the CT1745's level 1,
    // -60 dB: next to nothing.
    const struct { unsigned char master; bool heard; } rows[] = {{0xFF, true}, {0x00, false}};
    for (const auto& row : rows) {
        PipelineConfig c;
        c.model = CardModel::sb16;
        c.wav = temp_path("machine" + std::to_string(row.master) + ".wav");
        c.dro = temp_path("machine" + std::to_string(row.master) + ".dro");
        c.read_gains = machine_gains;
        std::string error;
        auto p = open_pipeline(c, error);
        ASSERT_TRUE(p) << error;
        CardConfig card;
        card.model = CardModel::sb16;
        power_on(card, Faults(), TimeMode::deterministic, &p->sink(), nullptr);
        ASSERT_TRUE(vpc::mixer());
        outp(0x224, 0x22);
        outp(0x225, row.master);
        outp(0x224, 0x26);   // FM at full level
        outp(0x225, 0xFF);
        const unsigned char note[][2] = {{0x20, 0x01}, {0x23, 0x01}, {0x40, 0x3F}, {0x43, 0x00},
                                         {0x60, 0xF0}, {0x63, 0xF0}, {0xA0, 0x44}, {0xB0, 0x32}};
        for (const auto& r : note) fm(0x388, r[0], r[1]);
        run_for(kSecond);
        ASSERT_TRUE(p->finish(vpc::now(), error)) << error;
        power_off();

        const Wav w = read_wav(c.wav);
        ASSERT_TRUE(w.valid) << w.why;
        double sum = 0;
        int rising = 0, prev = 0;
        for (std::size_t i = 0; i < w.frames(); ++i) {
            const int s = w.s16(i, 0);
            sum += double(s) * s;
            if (prev < 0 && s >= 0) ++rising;
            if (s) prev = s;
        }
        const double rms = std::sqrt(sum / double(w.frames()));
        if (row.heard) {
            EXPECT_GT(rms, 1000) << "master 0x" << std::hex << int(row.master);
            EXPECT_NEAR(rising, 439, 4);
        } else {
            EXPECT_LT(rms, 10) << "master 0x" << std::hex << int(row.master);
        }
        const Dro d = read_dro(c.dro);
        ASSERT_TRUE(d.valid) << d.why;
        EXPECT_EQ(d.hardware, 2);
        EXPECT_EQ(d.writes.size(), 8u);
    }
}
