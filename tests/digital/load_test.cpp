// Loading WAV and RAW files into sound descriptors.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "koru.h"
#include "wav_file.h"

using namespace wavtest;

namespace {

// A descriptor with recognisable values in every field the loader may
// leave alone.
struct Loaded {
    std::string name;
    SOUND snd;
    BYTE* result;
};

BYTE kMarker[1];

Loaded load(const std::string& path, UINT rate_before = 4321) {
    Loaded l{path, {}, nullptr};
    l.snd.filename = l.name.data();
    l.snd.data = kMarker;
    l.snd.length = 777;
    l.snd.rate = rate_before;
    l.result = DSPload(&l.snd);
    l.snd.filename = nullptr;   // the name lives in l.name
    return l;
}

void release(Loaded& l) {
    if (l.result) std::free(l.result);
}

}  // namespace

// The loader is chosen by the extension of the file's own name; the
// content is the same valid WAV (or RAW) in every row.
TEST(DigitalLoad, ExtensionChoosesTheLoader) {
    const std::string dir = test_dir();
    std::filesystem::create_directories(dir + "/snd.d");
    const Bytes wav = make_wav(WavLayout().with_rate(8000).with_samples(ramp(50)));
    struct Row {
        const char* name;   // created in dir with the WAV image
        const char* open;   // the name given to DSPload, relative to dir
        enum { kWav, kRaw, kRefused } expect;
    } rows[] = {
        {"BOOM.WAV", "BOOM.WAV", Row::kWav},
        {"boom.wav", "boom.wav", Row::kWav},
        {"Boom.Wav", "Boom.Wav", Row::kWav},
        {"drum.raw", "drum.raw", Row::kRaw},
        {"DRUM.RAW", "DRUM.RAW", Row::kRaw},
        {"wav", "wav", Row::kWav},                        // no dot: the whole name
        {"snd.d/boom.wav", "snd.d/boom.wav", Row::kWav},  // dot in a directory
        {"snd.d/wav", "snd.d/wav", Row::kWav},
        {"boom.wav", "./boom.wav", Row::kWav},
        {"boom.wav", "snd.d/../boom.wav", Row::kWav},
        {"x.y\\boom.wav", "x.y\\boom.wav", Row::kWav},   // DOS separator
        {"boom.wave", "boom.wave", Row::kRefused},
        {"boom.wav.bak", "boom.wav.bak", Row::kRefused},
        {"raw1", "raw1", Row::kRefused},
        {"boom", "boom", Row::kRefused},
        {"snd.d/boom", "snd.d/boom", Row::kRefused},      // no dot in its own name
        {"boom.", "boom.", Row::kRefused},
    };
    for (const Row& r : rows) {
        write_file(dir + "/" + r.name, wav);
        Loaded l = load(dir + "/" + r.open);
        switch (r.expect) {
        case Row::kWav:
            ASSERT_NE(l.result, nullptr) << r.open;
            EXPECT_EQ(l.snd.data, l.result) << r.open;
            EXPECT_EQ(l.snd.length, 50) << r.open;
            EXPECT_EQ(l.snd.rate, 8000u) << r.open;
            EXPECT_EQ(0, std::memcmp(l.result, ramp(50).data(), 50)) << r.open;
            break;
        case Row::kRaw:
            ASSERT_NE(l.result, nullptr) << r.open;
            EXPECT_EQ(l.snd.length, LONG(wav.size())) << r.open;   // the header is samples too
            EXPECT_EQ(l.snd.rate, 4321u) << r.open;
            EXPECT_EQ(0, std::memcmp(l.result, wav.data(), wav.size())) << r.open;
            break;
        case Row::kRefused:
            EXPECT_EQ(l.result, nullptr) << r.open;
            EXPECT_EQ(l.snd.data, kMarker) << r.open << ": record touched";
            EXPECT_EQ(l.snd.length, 777) << r.open << ": record touched";
            EXPECT_EQ(l.snd.rate, 4321u) << r.open << ": record touched";
            break;
        }
        release(l);
    }
}

// What the WAV loader accepts and what it refuses, by header content.
TEST(DigitalLoad, WavHeaderTable) {
    const std::string dir = test_dir();
    Bytes fact;
    puttag(fact, "fact");
    put32(fact, 4);
    put32(fact, 100);
    Bytes list;
    puttag(list, "LIST");
    put32(list, 4);
    puttag(list, "INFO");
    struct Row {
        const char* what;
        WavLayout layout;
        bool loads;
        UINT rate;   // expected rate (loads) or 0 when not checked
    } rows[] = {
        {"mono 8-bit 22050", WavLayout().with_rate(22050), true, 22050},
        {"44100", WavLayout().with_rate(44100), true, 44100},
        {"96000 keeps its low 16 bits", WavLayout().with_rate(96000), true, 30464},
        {"65536 gives 0", WavLayout().with_rate(65536), true, 0},
        {"18-byte fmt chunk", WavLayout().with_fmt_extra(2), true, 11025},
        {"40-byte fmt chunk", WavLayout().with_fmt_extra(24), true, 11025},
        {"stereo 8-bit", WavLayout().with_channels(2), true, 11025},
        {"16-bit mono", WavLayout().with_bits(16), true, 11025},
        {"format tag 3 (float)", WavLayout().with_format(3), false, 0},
        {"format tag 0xFFFE (extensible)", WavLayout().with_format(0xFFFE).with_fmt_extra(24), false, 0},
        {"format tag 0", WavLayout().with_format(0), false, 0},
        {"no channels", WavLayout().with_channels(0), false, 0},
        {"three channels", WavLayout().with_channels(3), false, 0},
        {"fact chunk before data", WavLayout().with_between(fact), false, 0},
        {"LIST chunk before data", WavLayout().with_between(list), false, 0},
    };
    for (Row& r : rows) {
        r.layout.samples = ramp(300, 7);
        write_file(dir + "/s.wav", make_wav(r.layout));
        Loaded l = load(dir + "/s.wav");
        if (r.loads) {
            ASSERT_NE(l.result, nullptr) << r.what;
            EXPECT_EQ(l.snd.length, 300) << r.what;
            EXPECT_EQ(l.snd.rate, r.rate) << r.what;
            EXPECT_EQ(0, std::memcmp(l.result, r.layout.samples.data(), 300)) << r.what;
        } else {
            EXPECT_EQ(l.result, nullptr) << r.what;
            EXPECT_EQ(l.snd.length, 777) << r.what;
            EXPECT_EQ(l.snd.data, kMarker) << r.what;
        }
        release(l);
    }
}

// A data chunk that is not where the format chunk ends: the rate has
// been read already, the rest of the record is untouched.
TEST(DigitalLoad, ChunkBeforeDataLeavesOnlyTheRate) {
    const std::string dir = test_dir();
    Bytes list;
    puttag(list, "LIST");
    put32(list, 4);
    puttag(list, "INFO");
    write_file(dir + "/l.wav", make_wav(WavLayout().with_rate(16000).with_between(list).with_samples(ramp(10))));
    Loaded l = load(dir + "/l.wav");
    EXPECT_EQ(l.result, nullptr);
    EXPECT_EQ(l.snd.rate, 16000u);
    EXPECT_EQ(l.snd.length, 777);
    EXPECT_EQ(l.snd.data, kMarker);
}

TEST(DigitalLoad, BrokenAndEmptyFiles) {
    const std::string dir = test_dir();
    const Bytes good = make_wav(WavLayout().with_samples(ramp(40)));
    Bytes short_fmt = good;
    short_fmt[16] = 4;   // a format chunk of 4 bytes cannot hold its fields
    Bytes huge = make_wav(WavLayout().with_samples(ramp(40)).with_stated_length(0x80000000LL));
    Bytes riff = good;
    riff[0] = 'X';
    Bytes form = good;
    form[8] = 'A';   // "AAVE"
    Bytes fmt_tag = good;
    fmt_tag[15] = '_';   // "fmt_"
    Bytes data_tag = good;
    data_tag[36] = 'D';   // "Data": tags match exactly
    struct Row {
        const char* what;
        Bytes image;
    } rows[] = {
        {"empty file", {}},
        {"ends inside the RIFF block", Bytes(good.begin(), good.begin() + 10)},
        {"ends inside the format fields", Bytes(good.begin(), good.begin() + 23)},
        {"ends before data", Bytes(good.begin(), good.begin() + 36)},
        {"ends inside the data length", Bytes(good.begin(), good.begin() + 41)},
        {"no RIFF", riff},
        {"no WAVE", form},
        {"no fmt tag", fmt_tag},
        {"no data tag", data_tag},
        {"format chunk shorter than its fields", short_fmt},
        {"data length beyond 2 GB", huge},
        {"empty data chunk", make_wav(WavLayout())},
    };
    for (const Row& r : rows) {
        write_file(dir + "/b.wav", r.image);
        Loaded l = load(dir + "/b.wav");
        EXPECT_EQ(l.result, nullptr) << r.what;
        release(l);
    }
    // The empty data chunk: length 0 stored, no buffer.
    write_file(dir + "/e.wav", make_wav(WavLayout().with_rate(8000)));
    Loaded e = load(dir + "/e.wav");
    EXPECT_EQ(e.result, nullptr);
    EXPECT_EQ(e.snd.length, 0);
    EXPECT_EQ(e.snd.data, nullptr);
    EXPECT_EQ(e.snd.rate, 8000u);
}

// The file holds fewer samples than the data chunk states: the sound is
// what the file holds, however much was stated (no buffer, no padding
// beyond it).
TEST(DigitalLoad, ShortDataChunkIsTakenAtItsRealLength) {
    const std::string dir = test_dir();
    for (std::uint32_t stated : {1000u, 0x7FFFFFF0u}) {
        write_file(dir + "/s.wav", make_wav(WavLayout().with_samples(ramp(100, 1)).with_stated_length(stated)));
        Loaded l = load(dir + "/s.wav");
        ASSERT_NE(l.result, nullptr) << stated;
        EXPECT_EQ(l.snd.length, 100) << stated;
        EXPECT_EQ(0, std::memcmp(l.result, ramp(100, 1).data(), 100)) << stated;
        release(l);
    }
}

TEST(DigitalLoad, RawFile) {
    const std::string dir = test_dir();
    write_file(dir + "/r.raw", ramp(12345, 3));
    Loaded l = load(dir + "/r.raw", 9999);
    ASSERT_NE(l.result, nullptr);
    EXPECT_EQ(l.snd.length, 12345);
    EXPECT_EQ(l.snd.rate, 9999u);   // the caller's
    EXPECT_EQ(0, std::memcmp(l.result, ramp(12345, 3).data(), 12345));
    release(l);

    write_file(dir + "/empty.raw", {});
    Loaded e = load(dir + "/empty.raw");
    EXPECT_EQ(e.result, nullptr);
    EXPECT_EQ(e.snd.length, 0);
    EXPECT_EQ(e.snd.data, nullptr);
}

TEST(DigitalLoad, MissingFilesAreRefusedUntouched) {
    const std::string dir = test_dir();
    for (const char* name : {"/none.wav", "/none.raw", "/no/such/dir/x.wav"}) {
        Loaded l = load(dir + name);
        EXPECT_EQ(l.result, nullptr) << name;
        EXPECT_EQ(l.snd.data, kMarker) << name;
        EXPECT_EQ(l.snd.length, 777) << name;
        EXPECT_EQ(l.snd.rate, 4321u) << name;
    }
    // A directory that looks like a sound file.
    std::filesystem::create_directories(dir + "/d.wav");
    Loaded d = load(dir + "/d.wav");
    EXPECT_EQ(d.result, nullptr);
}
