// The capture writers read back: DOSBox Raw OPL v2 and PCM WAV.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "files.h"
#include "host/captures.h"

using namespace vpc;
using namespace vpc::host;
using namespace hosttest;

// Drives the capture writers with known input, then parses the finished files with read_dro and
// read_wav and compares what comes back. A writer is opened on a path, fed with write, and closed
// with finish, which also gives a DRO its end time; the files are read back only after finish. The
// DRO tests cover hardware codes, the register map, timing and banks, and one has an external
// player render the capture. The WAV tests cover headers, padding, a path that cannot be created
// and the size limit.
TEST(DroWriter, HeaderNamesTheHardwareAndTheDelayCodes) {
    const struct { DroWriter::Hardware hw; int code; } rows[] = {
        {DroWriter::opl2, 0}, {DroWriter::dual_opl2, 1}, {DroWriter::opl3, 2}};
    for (const auto& row : rows) {
        const std::string path = temp_path("hw" + std::to_string(row.code) + ".dro");
        DroWriter w;
        std::string error;
        ASSERT_TRUE(w.open(path, row.hw, error)) << error;
        w.write(0, 0, 0x20, 0x01);
        ASSERT_TRUE(w.finish(5 * kMillisecond, error)) << error;
        const Dro d = read_dro(path);
        ASSERT_TRUE(d.valid) << "hardware " << row.code << ": " << d.why;
        EXPECT_EQ(d.hardware, row.code);
        EXPECT_EQ(d.format, 0);
        EXPECT_EQ(d.compression, 0);
        // The write at 0 ms needs no delay before it; finish at 5 ms adds one short delay with
        // value 4, which the reader counts as 4 + 1 = 5 ms.
        EXPECT_EQ(d.pairs, 2u) << "one write and one delay";
        EXPECT_EQ(d.length_ms, 5u);
        // The reader compares a code with the delay codes before it looks in the codemap, so a
        // delay code below the codemap's size would swallow the writes of the register at that
        // index.
        EXPECT_GE(d.short_delay, d.codemap.size());
        EXPECT_GE(d.long_delay, d.codemap.size());
        EXPECT_NE(d.short_delay, d.long_delay);
        EXPECT_LT(d.long_delay, 0x80) << "delay codes must not look like second-bank codes";
    }
}

TEST(DroWriter, CodemapHoldsEveryRegisterWithAFunction) {
    const std::string path = temp_path("codemap.dro");
    DroWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path, DroWriter::opl3, error));
    ASSERT_TRUE(w.finish(0, error));
    const Dro d = read_dro(path);
    ASSERT_TRUE(d.valid) << d.why;
    // Six registers from 0x01 to 0x08, five operator groups of 18 (90), nine each at 0xA0, 0xB0
    // and 0xC0 (27), and 0xBD: 6 + 90 + 27 + 1 = 124.
    ASSERT_EQ(d.codemap.size(), 124u);
    // Strictly rising order also rules out duplicates.
    for (std::size_t i = 1; i < d.codemap.size(); ++i) EXPECT_LT(d.codemap[i - 1], d.codemap[i]);
    auto has = [&](int r) {
        for (auto c : d.codemap) if (c == r) return true;
        return false;
    };
    for (int r : {0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x20, 0x25, 0x28, 0x35, 0x40, 0x55, 0x60, 0x75,
                  0x80, 0x95, 0xA0, 0xA8, 0xB0, 0xB8, 0xBD, 0xC0, 0xC8, 0xE0, 0xF5})
        EXPECT_TRUE(has(r)) << std::hex << "register 0x" << r;
    for (int r : {0x00, 0x06, 0x09, 0x1F, 0x26, 0x27, 0x2E, 0x2F, 0x36, 0xA9, 0xB9, 0xBE, 0xC9, 0xF6, 0xFF})
        EXPECT_FALSE(has(r)) << std::hex << "register 0x" << r;
}

// The last gap is 100000 - 258 = 99742 ms, which is 389 units of 256 ms plus 158 ms. One long
// delay holds at most 256 units, so the gap takes more than one long code and the reader's sum
// must still land on 100000.
TEST(DroWriter, WritesComeBackAtTheirMillisecondInTheirBank) {
    const std::string path = temp_path("timing.dro");
    DroWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path, DroWriter::opl3, error));
    const struct { ns_t t; int chip; std::uint16_t reg; std::uint8_t value; std::uint64_t ms; bool second; } rows[] = {
        {0, 0, 0x105, 0x01, 0, true},
        {400 * kMicrosecond, 0, 0x20, 0x11, 0, false},        // same millisecond
        {1 * kMillisecond, 0, 0x1B0, 0x22, 1, true},
        {257 * kMillisecond + 999999, 0, 0xBD, 0x33, 257, false},   // a long and a short delay; the fraction is cut
        {258 * kMillisecond, 1, 0x40, 0x44, 258, true},        // second chip of a pair
        {100000 * kMillisecond, 0, 0xC8, 0x55, 100000, false}, // beyond 256 long units
    };
    for (const auto& r : rows) w.write(r.t, r.chip, r.reg, r.value);
    w.write(100000 * kMillisecond, 0, 0x06, 0x77);   // no such register: not recorded
    EXPECT_EQ(w.skipped(), 1u);
    ASSERT_TRUE(w.finish(100500 * kMillisecond, error)) << error;
    const Dro d = read_dro(path);
    ASSERT_TRUE(d.valid) << d.why;
    ASSERT_EQ(d.writes.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(d.writes[i].ms, rows[i].ms) << "row " << i;
        EXPECT_EQ(d.writes[i].second, rows[i].second) << "row " << i;
        // Only the low byte is stored as the register; 0x105 comes back as 0x05 with the bank in
        // `second`. Chip 1 with register 0x40 sets the same flag.
        EXPECT_EQ(d.writes[i].reg, rows[i].reg & 0xFF) << "row " << i;
        EXPECT_EQ(d.writes[i].value, rows[i].value) << "row " << i;
    }
    // The 500 ms after the last write exist only as trailing delays, so the decoded sum and the
    // header's length must both include them.
    EXPECT_EQ(d.end_ms, 100500u);
    EXPECT_EQ(d.length_ms, 100500u);
}

TEST(DroWriter, AdPlugPlaysTheCapture) {
    if (std::system("command -v adplay >/dev/null 2>&1") != 0) GTEST_SKIP() << "adplay not installed";
    const std::string dro = temp_path("note.dro"), wav = temp_path("note-adplay.wav");
    DroWriter w;
    std::string error;
    ASSERT_TRUE(w.open(dro, DroWriter::opl2, error));
    // A carrier-only sine, A4, held for one second.
    const std::uint8_t note[][2] = {{0x20, 0x01}, {0x23, 0x01}, {0x40, 0x3F}, {0x43, 0x00},
                                    {0x60, 0xF0}, {0x63, 0xF0}, {0xA0, 0x44}, {0xB0, 0x32}};
    // 0xA0 and 0xB0 give frequency number 0x244 (580) in block 4: 580 * 49716 / 65536 is about 440
    // Hz. Bit 0x20 of 0xB0 is key on, so the later 0x12 keeps the pitch and releases the note.
    for (const auto& r : note) w.write(10 * kMillisecond, 0, r[0], r[1]);
    w.write(1010 * kMillisecond, 0, 0xB0, 0x12);   // key off
    ASSERT_TRUE(w.finish(1100 * kMillisecond, error));
    const std::string cmd = "adplay -O disk -d '" + wav + "' -o '" + dro + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const auto bytes = read_file(wav);
    ASSERT_GT(bytes.size(), 44u + 10000u);
    // Whatever adplay's sample format, a note is far from silence.
    double energy = 0;
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
        const double s = std::int16_t(bytes[i] | (bytes[i + 1] << 8));
        energy += s * s;
    }
    // The root mean square over the 16-bit values behind the 44-byte header; the size check above
    // keeps the divisor from being zero.
    EXPECT_GT(std::sqrt(energy / double((bytes.size() - 44) / 2)), 300.0);
}

TEST(WavWriter, HeaderDescribesTheDataAfterFinish) {
    const struct { int channels, bits; std::uint32_t rate; std::size_t bytes; } rows[] = {
        {2, 16, 48000, 4 * 1000}, {1, 8, 22050, 301} /* odd: padded */, {1, 8, 8000, 0}};
    for (const auto& row : rows) {
        const std::string path = temp_path("w" + std::to_string(row.bytes) + ".wav");
        WavWriter w;
        std::string error;
        ASSERT_TRUE(w.open(path, row.rate, row.channels, row.bits, error));
        std::vector<std::uint8_t> data(row.bytes);
        // Seven is odd, so the pattern runs through all 256 byte values before it repeats, and a
        // lost or shifted byte shows in the comparison.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7);
        w.write(data.data(), data.size());
        ASSERT_TRUE(w.finish(error)) << error;
        const Wav wav = read_wav(path);
        ASSERT_TRUE(wav.valid) << row.bytes << " bytes: " << wav.why;
        EXPECT_EQ(wav.rate, row.rate);
        EXPECT_EQ(wav.channels, row.channels);
        EXPECT_EQ(wav.bits, row.bits);
        EXPECT_EQ(wav.data, data);
    }
}

TEST(WavWriter, UncreatableFileIsAnError) {
    WavWriter w;
    std::string error;
    EXPECT_FALSE(w.open("/nonexistent-dir/x.wav", 48000, 2, 16, error));
    EXPECT_NE(error.find("/nonexistent-dir/x.wav"), std::string::npos) << error;
}

// A WAV file ends whole at the 4 GB a RIFF header can state; the writer
// says so instead of cutting it silently.  /dev/null takes the 4 GB.
TEST(WavWriter, AFileAtTheFormatsLimitEndsWholeAndSaysSo) {
    const struct { std::uint32_t rate; int channels, bits; const char* after; } rows[] = {
        {48000, 2, 16, "ends after 6:12:49"}, {44100, 1, 8, "ends after 27:03:11"}};
    const std::vector<std::uint8_t> block(16u << 20);
    for (const auto& row : rows) {
        WavWriter w;
        std::string error;
        ASSERT_TRUE(w.open("/dev/null", row.rate, row.channels, row.bits, error)) << error;
        // 257 blocks of 16 MiB are 4112 MiB, 16 MiB more than 32-bit sizes can state, so the limit
        // is reached inside this loop.
        for (int i = 0; i < 257; ++i) w.write(block.data(), block.size());
        EXPECT_EQ(w.data_bytes() % std::uint64_t(row.channels * row.bits / 8), 0u) << "whole frames only";
        EXPECT_GT(w.data_bytes(), 0xFFFFFFFFull - 64 - 1);
        EXPECT_FALSE(w.finish(error)) << row.after;
        EXPECT_NE(error.find("KORU_WAV: '/dev/null' is incomplete: a WAV file holds at most 4 GB"), std::string::npos)
            << error;
        // At 48000 Hz stereo 16-bit a second takes 192000 bytes, and 4 GB last 22369 whole
        // seconds, or 6:12:49. At 44100 bytes a second they last 97391 seconds, or 27:03:11.
        EXPECT_NE(error.find(row.after), std::string::npos) << error;
    }
}
