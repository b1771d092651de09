// The synchronous output pipeline: what a card's events sound like and
// what the capture files hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "files.h"
#include "vpc_host.h"

using namespace vpc;
using namespace vpc::host;
using namespace hosttest;

namespace {

// Sound measures of one channel of a 16-bit stereo WAV.
struct Measure {
    double rms = 0;
    int min = 0, max = 0;
    int rising = 0;   // rising zero crossings
};

Measure measure(const Wav& w, int channel, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    Measure m;
    to = std::min(to, w.frames());
    double sum = 0;
    int prev = 0;
    for (std::size_t i = from; i < to; ++i) {
        const int s = w.s16(i, channel);
        sum += double(s) * s;
        m.min = std::min(m.min, s);
        m.max = std::max(m.max, s);
        if (prev < 0 && s >= 0) ++m.rising;
        if (s != 0) prev = s;
    }
    m.rms = to > from ? std::sqrt(sum / double(to - from)) : 0;
    return m;
}

struct Capture {
    std::unique_ptr<Pipeline> pipeline;
    std::string wav, dsp_wav, dro;
};

Capture open_run(CardModel model, const std::string& name, bool (*gains)(MixerGains&) = nullptr) {
    Capture r;
    PipelineConfig c;
    c.model = model;
    r.wav = c.wav = temp_path(name + ".wav");
    r.dsp_wav = c.dsp_wav = temp_path(name + "-dsp.wav");
    r.dro = c.dro = temp_path(name + ".dro");
    c.read_gains = gains;
    std::string error;
    r.pipeline = open_pipeline(c, error);
    EXPECT_TRUE(r.pipeline) << error;
    return r;
}

void finish(Capture& r, ns_t end) {
    std::string error;
    ASSERT_TRUE(r.pipeline->finish(end, error)) << error;
}

// A square wave of `hz` from the DAC at `rate`, for `duration`.
void dac_square(AudioSink& s, std::uint32_t rate, int hz, ns_t duration, bool speaker = true,
                std::uint8_t low = 0x40, std::uint8_t high = 0xC0) {
    s.dac_rate(0, rate);
    const ns_t period = kSecond / rate;
    for (ns_t t = 0; t < duration; t += period) {
        const bool up = (t * hz * 2 / kSecond) % 2 == 0;
        s.dac_sample(t, up ? high : low, speaker);
    }
    s.dac_sample(duration, 0x80, speaker);   // back to the midpoint
}

// Channel 0 (operators 0 and 3) playing a carrier-only sine, block 4,
// F-number 0x244: A4.
void fm_note(AudioSink& s, ns_t t, int chip, bool key_on = true) {
    const std::uint8_t regs[][2] = {{0x20, 0x01}, {0x23, 0x01}, {0x40, 0x3F}, {0x43, 0x00},
                                    {0x60, 0xF0}, {0x63, 0xF0}, {0x80, 0x00}, {0x83, 0x00},
                                    {0xC0, 0x00}, {0xA0, 0x44}};
    for (const auto& r : regs) s.fm_write(t, chip, r[0], r[1]);
    s.fm_write(t, chip, 0xB0, key_on ? 0x32 : 0x12);
}

// The nine channels of a chip (or bank) playing the note of fm_note in
// phase: their sum fills the chip's range, and the chip clips it.
void fm_chord(AudioSink& s, ns_t t, int chip) {
    const int slot[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
    for (int c = 0; c < 9; ++c) {
        const int m = slot[c], k = slot[c] + 3;
        const int regs[][2] = {{0x20 + m, 0x01}, {0x20 + k, 0x01}, {0x40 + m, 0x3F}, {0x40 + k, 0x00},
                               {0x60 + m, 0xF0}, {0x60 + k, 0xF0}, {0x80 + m, 0x00}, {0x80 + k, 0x00},
                               {0xC0 + c, 0x00}, {0xA0 + c, 0x44}};
        for (const auto& r : regs) s.fm_write(t, chip, std::uint16_t(r[0]), std::uint8_t(r[1]));
    }
    for (int c = 0; c < 9; ++c) s.fm_write(t, chip, std::uint16_t(0xB0 + c), 0x32);
}

}  // namespace

// The output keeps headroom: the DAC and the FM chip(s) each at their own
// full scale, alone or together, and the resampler's ringing on their
// edges, stay below the output's full scale.  Only what the chip itself
// clipped is clipped.
TEST(SyncPipeline, OutputHasHeadroomForBothSourcesAtFullScale) {
    const struct { const char* name; CardModel model; bool dac, fm; } rows[] = {
        {"DAC square 0x00/0xFF", CardModel::sb16, true, false},
        {"OPL3 at its limit", CardModel::sb16, false, true},
        {"both together", CardModel::sb16, true, true},
        {"SB Pro pair and DAC", CardModel::sbpro, true, true},
    };
    int i = 0;
    for (const auto& row : rows) {
        Capture r = open_run(row.model, "headroom" + std::to_string(i++));
        AudioSink& s = r.pipeline->sink();
        if (row.fm) {
            fm_chord(s, 0, 0);
            if (row.model == CardModel::sbpro) fm_chord(s, 0, 1);
        }
        if (row.dac) dac_square(s, 22050, 1000, kSecond / 2, true, 0x00, 0xFF);
        finish(r, kSecond / 2);
        const Wav w = read_wav(r.wav);
        ASSERT_TRUE(w.valid) << w.why;
        for (int channel : {0, 1}) {
            const Measure m = measure(w, channel);
            EXPECT_LT(m.max, 32767) << row.name << ", channel " << channel;
            EXPECT_GT(m.min, -32767) << row.name << ", channel " << channel;
            EXPECT_GT(m.max, 12000) << row.name << ", channel " << channel << ": loud";
        }
    }
}

TEST(SyncPipeline, DacSquareWaveSoundsUnlessTheSpeakerMutesIt) {
    const struct { CardModel model; bool speaker; bool heard; } rows[] = {
        {CardModel::sb16, true, true},
        {CardModel::sb16, false, true},   // the SB16's speaker switch is only a flag
        {CardModel::sbpro, true, true},
        {CardModel::sbpro, false, false},
        {CardModel::sb2, false, false},
    };
    int i = 0;
    for (const auto& row : rows) {
        Capture r = open_run(row.model, "square" + std::to_string(i++));
        dac_square(r.pipeline->sink(), 22050, 1000, kSecond, row.speaker);
        finish(r, kSecond);
        const Wav w = read_wav(r.wav);
        ASSERT_TRUE(w.valid) << w.why;
        const Measure left = measure(w, 0, 4800), right = measure(w, 1, 4800);
        const std::string name = "model " + std::to_string(int(row.model)) +
                                 (row.speaker ? " speaker on" : " speaker off");
        if (row.heard) {
            // A square wave of amplitude 64/128 is heard at 0.4 of half
            // scale (the output keeps headroom for both sources).
            EXPECT_GT(left.rms, 6000) << name;
            EXPECT_NEAR(left.rms, right.rms, 1) << name;
            // 1 kHz: 1000 rising crossings a second (0.9 s measured).
            EXPECT_NEAR(left.rising, 900, 5) << name;
        } else {
            EXPECT_EQ(left.max, 0) << name;
            EXPECT_EQ(left.min, 0) << name;
        }
    }
}

TEST(SyncPipeline, OutputCoversTheWholeRunAt48kHz) {
    Capture r = open_run(CardModel::sb16, "length");
    dac_square(r.pipeline->sink(), 11025, 500, kSecond / 2);
    finish(r, 1500 * kMillisecond);
    const Wav w = read_wav(r.wav);
    ASSERT_TRUE(w.valid) << w.why;
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.bits, 16);
    EXPECT_NEAR(double(w.frames()), 72000.0, 2.0);
    // Sound in the first half second, silence after it.
    EXPECT_GT(measure(w, 0, 1000, 23000).rms, 6000);
    EXPECT_LT(measure(w, 0, 36000).rms, 50);
}

TEST(SyncPipeline, DspCaptureHoldsEveryByteAtTheFirstRateSet) {
    // Detection converts a byte at the power-on rate before playback sets
    // its own: the header carries the first rate set, whenever it came.
    const struct { std::uint32_t before, midway, header; std::size_t bytes; } rows[] = {
        {22222, 8000, 22222, 1000}, {0, 8000, 8000, 301}, {0, 0, 10000, 301}};
    for (const auto& row : rows) {
        Capture r = open_run(CardModel::sbpro, "dsp" + std::to_string(row.header));
        AudioSink& s = r.pipeline->sink();
        if (row.before) s.dac_rate(0, row.before);
        std::vector<std::uint8_t> sent;
        for (std::size_t k = 0; k < row.bytes; ++k) {
            if (k == row.bytes / 2 && row.midway) s.dac_rate(ns_t(k) * 50000, row.midway);
            const std::uint8_t b = std::uint8_t((k * 37) ^ (k >> 3));
            s.dac_sample(ns_t(k) * 50000, b, k % 3 != 0);   // muted bytes are still converted
            sent.push_back(b);
        }
        finish(r, ns_t(row.bytes) * 50000);
        const Wav w = read_wav(r.dsp_wav);
        ASSERT_TRUE(w.valid) << w.why;
        EXPECT_EQ(w.rate, row.header) << "header " << row.header;
        EXPECT_EQ(w.channels, 1);
        EXPECT_EQ(w.bits, 8);
        EXPECT_EQ(w.data, sent) << "header " << row.header;
    }
}

TEST(SyncPipeline, LoneDacByteFadesBackToSilence) {
    // A single byte far from the midpoint (detection's test transfer) is
    // not left standing as an offset.
    Capture r = open_run(CardModel::sb16, "lone");
    r.pipeline->sink().dac_sample(1000, 0xFF, false);
    finish(r, kSecond / 2);
    const Wav w = read_wav(r.wav);
    ASSERT_TRUE(w.valid) << w.why;
    EXPECT_GT(measure(w, 0, 0, 480).max, 10000) << "the byte itself is heard";
    EXPECT_LT(measure(w, 0, 2400).rms, 100) << "50 ms on: silence";
}

TEST(SyncPipeline, Opl3NoteIsAnA4OnBothSides) {
    Capture r = open_run(CardModel::sb16, "opl3");
    fm_note(r.pipeline->sink(), 0, 0);
    finish(r, kSecond);
    const Wav w = read_wav(r.wav);
    ASSERT_TRUE(w.valid) << w.why;
    const Measure left = measure(w, 0), right = measure(w, 1);
    EXPECT_GT(left.rms, 1000);
    EXPECT_NEAR(left.rms, right.rms, left.rms * 0.01);
    EXPECT_NEAR(left.rising, 439, 3);
    // The DRO holds the same writes.
    const Dro d = read_dro(r.dro);
    ASSERT_TRUE(d.valid) << d.why;
    EXPECT_EQ(d.hardware, 2);
    EXPECT_EQ(d.writes.size(), 11u);
}

TEST(SyncPipeline, SbProPairPlaysLeftAndRight) {
    for (int chip : {0, 1}) {
        Capture r = open_run(CardModel::sbpro, "pair" + std::to_string(chip));
        fm_note(r.pipeline->sink(), 0, chip);
        finish(r, kSecond / 2);
        const Wav w = read_wav(r.wav);
        ASSERT_TRUE(w.valid) << w.why;
        const Measure here = measure(w, chip), there = measure(w, 1 - chip);
        EXPECT_GT(here.rms, 1000) << "chip " << chip;
        EXPECT_EQ(there.rms, 0) << "chip " << chip;
        const Dro d = read_dro(r.dro);
        ASSERT_TRUE(d.valid) << d.why;
        EXPECT_EQ(d.hardware, 1);
        ASSERT_FALSE(d.writes.empty());
        EXPECT_EQ(d.writes[0].second, chip == 1);
    }
}

TEST(SyncPipeline, Opl2PlaysSineUntilWaveformSelectIsEnabled) {
    // Waveform 1 is the positive half of a sine.  An OPL2 plays it only
    // after register 0x01 bit 5 is set; before, every operator is a sine.
    for (bool wse : {false, true}) {
        Capture r = open_run(CardModel::sb2, std::string("wse") + (wse ? "1" : "0"));
        AudioSink& s = r.pipeline->sink();
        s.fm_write(0, 0, 0x01, wse ? 0x20 : 0x00);
        s.fm_write(0, 0, 0xE3, 0x01);
        fm_note(s, 0, 0);
        finish(r, kSecond / 2);
        const Wav w = read_wav(r.wav);
        ASSERT_TRUE(w.valid) << w.why;
        const Measure m = measure(w, 0, 2400);
        ASSERT_GT(m.max, 1000);
        if (wse) EXPECT_GT(m.min, -m.max / 5) << "half sine";
        else EXPECT_LT(m.min, -m.max * 9 / 10) << "full sine";
    }
}

TEST(SyncPipeline, MixerGainsScaleVoiceAndFm) {
    static MixerGains g;
    auto read = +[](MixerGains& out) { out = g; return true; };
    const struct { float voice, fm; bool voice_heard, fm_heard; } rows[] = {
        {1, 1, true, true}, {0, 1, false, true}, {1, 0, true, false}};
    int i = 0;
    for (const auto& row : rows) {
        g = MixerGains();
        g.voice[0] = g.voice[1] = row.voice;
        g.fm[0] = g.fm[1] = row.fm;
        Capture r = open_run(CardModel::sb16, "gains" + std::to_string(i++), read);
        AudioSink& s = r.pipeline->sink();
        s.mixer_changed(0);
        dac_square(s, 22050, 1000, kSecond / 2);   // first half: DAC
        fm_note(s, kSecond / 2, 0);                // second half: FM
        finish(r, kSecond);
        const Wav w = read_wav(r.wav);
        ASSERT_TRUE(w.valid) << w.why;
        const double dac = measure(w, 0, 2000, 22000).rms, fm = measure(w, 0, 26000).rms;
        EXPECT_EQ(dac > 1000, row.voice_heard) << "row " << i << " DAC rms " << dac;
        EXPECT_EQ(fm > 1000, row.fm_heard) << "row " << i << " FM rms " << fm;
    }
}

TEST(SyncPipeline, UncreatableCaptureFailsToOpen) {
    PipelineConfig c;
    c.dro = "/nonexistent-dir/x.dro";
    std::string error;
    EXPECT_FALSE(open_pipeline(c, error));
    EXPECT_NE(error.find("/nonexistent-dir/x.dro"), std::string::npos) << error;
}

// Real time: a capture whose writes stall (a FIFO nobody reads for a
// while) falls behind the card until its ring of events is full.  The
// events lost are not lost silently: the capture is reported incomplete.
TEST(RealtimePipeline, ACaptureThatFallsBehindIsReportedIncomplete) {
    const std::string fifo = temp_path("stalled-dsp.wav");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // A reader is there (so the capture opens) but reads nothing yet.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    PipelineConfig c;
    c.real_time = true;
    c.audio = AudioMode::none;
    c.dsp_wav = fifo;
    std::string error;
    auto pipeline = open_pipeline(c, error);
    ASSERT_TRUE(pipeline) << error;
    // Far more DAC bytes than the ring, the stream's buffer and the pipe
    // hold together.
    AudioSink& sink = pipeline->sink();
    for (int k = 0; k < (1 << 20); ++k) sink.dac_sample(ns_t(k) * 10 * kMicrosecond, std::uint8_t(k), true);
    // The disk comes back: everything written is read.
    ::fcntl(reader, F_SETFL, 0);
    std::thread drain([reader] {
        char buf[65536];
        while (::read(reader, buf, sizeof buf) > 0) {}
    });
    const bool ok = pipeline->finish(kNever, error);
    drain.join();
    ::close(reader);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("KORU_DSP_WAV: '" + fifo + "' is incomplete: "), std::string::npos) << error;
    EXPECT_NE(error.find(" sound events from "), std::string::npos) << error;
    EXPECT_GT(pipeline->stats().events_dropped, 0u);
    ::unlink(fifo.c_str());
}

TEST(AudioMode, ParsesTheKnownValuesInAnyLetterCase) {
    const struct { const char* text; bool ok; AudioMode mode; } rows[] = {
        {nullptr, true, AudioMode::automatic}, {"", true, AudioMode::automatic},
        {"auto", true, AudioMode::automatic},  {"sdl", true, AudioMode::sdl},
        {"none", true, AudioMode::none},       {"null", true, AudioMode::null},
        {"SDL", true, AudioMode::sdl},         {"None", true, AudioMode::none},
        {"AUTO", true, AudioMode::automatic},  {"alsa", false, AudioMode::none}};
    for (const auto& row : rows) {
        AudioMode m = AudioMode::none;
        EXPECT_EQ(parse_audio_mode(row.text, m), row.ok) << (row.text ? row.text : "(null)");
        if (row.ok) {
            EXPECT_EQ(m, row.mode) << (row.text ? row.text : "(null)");
        }
    }
}

// A chip silent for kFmSleepAfter is no longer synthesised (the core's
// sample count stays far below the timeline's), while a note that sounds
// is synthesised for as long as it sounds; the output stays whole.
TEST(SyncPipeline, ASilentChipIsNotSynthesisedBeyondItsLimit) {
    const ns_t limit = kFmSleepAfter;
    const ns_t gap = 2 * limit;   // a silence well beyond the limit
    struct Case {
        const char* name;
        ns_t on[2], off[2];   // two notes (0 and 0: none)
        ns_t end;
        bool sustained;       // the first note is never released
    } cases[] = {
        {"silence_at_start", {gap, 0}, {gap + kSecond, 0}, gap + 3 * kSecond, false},
        {"silence_between_notes", {0, gap}, {kSecond, gap + kSecond}, gap + 3 * kSecond, false},
        {"silence_after_the_last_note", {0, 0}, {kSecond, 0}, gap, false},
        {"sustained_note", {0, 0}, {0, 0}, gap, true},
    };
    const double rate = 49716.0 / double(kSecond);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture r = open_run(CardModel::sb16, std::string("sleep-") + c.name);
        AudioSink& s = r.pipeline->sink();
        fm_note(s, 0, 0, false);   // written, nothing keyed on
        for (int i = 0; i < 2; ++i) {
            if (i > 0 && c.on[i] == 0) continue;
            fm_note(s, c.on[i], 0, true);
            if (c.sustained) continue;
            s.fm_write(c.off[i], 0, 0x80, 0x0F);   // a quick release
            s.fm_write(c.off[i], 0, 0x83, 0x0F);
            s.fm_write(c.off[i], 0, 0xB0, 0x12);
        }
        finish(r, c.end);
        const PipelineStats st = r.pipeline->stats();
        const double timeline = double(c.end) * rate;
        if (c.sustained) {
            EXPECT_NEAR(double(st.fm_samples), timeline, 2.0);
        } else {
            // The sounding second(s) and their release, plus the limit
            // before each silence is found out, and no more.
            EXPECT_LT(double(st.fm_samples), double(2 * limit + 8 * kSecond) * rate);
            EXPECT_GT(double(st.fm_samples), double(limit) * rate);
            EXPECT_LT(double(st.fm_samples), timeline * 0.75);
        }
        const Wav w = read_wav(r.wav);
        ASSERT_TRUE(w.valid) << w.why;
        EXPECT_NEAR(double(w.frames()), double(c.end) * 48000.0 / double(kSecond), 2.0);
        // The notes sound; the last second is digital silence unless a
        // note still sounds there.
        const std::size_t tail = w.frames() - 48000;
        const Measure last = measure(w, 0, tail);
        if (c.sustained) {
            EXPECT_GT(last.rms, 1000);
        } else if (c.on[1] != 0 || c.on[0] == gap) {
            const std::size_t at = std::size_t((c.on[1] ? c.on[1] : c.on[0]) / (kSecond / 48000));
            EXPECT_GT(measure(w, 0, at + 1000, at + 20000).rms, 1000);
        } else {
            EXPECT_EQ(last.min, 0);
            EXPECT_EQ(last.max, 0);
        }
    }
}
