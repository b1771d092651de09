// The midiplay program: statuses, messages and the offline render.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "midi_test.h"

namespace {

const std::string kProgram = std::string(KORU_BINARY_DIR) + "/midiplay";

struct Outcome {
    int status;
    std::string err;
};

// Runs midiplay with arguments (shell words) and an environment prefix.
Outcome midiplay(const std::string& args, const std::string& env = "KORU_CARD=sb16")
{
    std::string errfile = std::string(KORU_BINARY_DIR) + "/tests/midiplay-err-" + std::to_string(::getpid()) + ".txt";
    std::string cmd = "env KORU_AUDIO=none " + env + " " + kProgram + " " + args + " </dev/null >/dev/null 2>" + errfile;
    int rc = std::system(cmd.c_str());
    std::ifstream in(errfile);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(errfile.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, err};
}

class Midiplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::ifstream(kProgram))
            GTEST_SKIP() << kProgram << " is not built";
    }
};

TEST_F(Midiplay, FailuresAndTheirMessages)
{
    std::string song = mt::write_file(mt::smf(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x10, 0xFF, 0x2F, 0x00}}));
    std::string bad = mt::write_file({'R', 'I', 'F', 'F', 0, 0, 0, 0});
    mt::Bytes header = mt::smf(0, 96, {{0x00, 0xFF, 0x2F, 0x00}});
    mt::Bytes b = header;
    b[7] = 5;
    std::string short_header = mt::write_file(b);
    b = header;
    b[9] = 2;
    std::string format2 = mt::write_file(b);
    b = header;
    b[11] = 33;
    std::string tracks33 = mt::write_file(b);
    b = header;
    b.pop_back();
    std::string cut = mt::write_file(b);
    struct Case { const char* name; std::string args; std::string env; std::string says; } cases[] = {
        {"no file", "", "KORU_CARD=sb16", "midiplay: Error: no MIDI file given."},
        {"unknown option", "-x " + song, "KORU_CARD=sb16", "midiplay: Error: unknown option -x."},
        {"bad plays", "-n zero " + song, "KORU_CARD=sb16", "midiplay: Error: PLAYS must be"},
        {"two files", song + " " + song, "KORU_CARD=sb16", "midiplay: Error: one MIDI file only"},
        {"missing file", "/nonexistent/x.mid", "KORU_CARD=sb16",
         "midiplay: Error: cannot open /nonexistent/x.mid: No such file or directory."},
        {"a directory", "/", "KORU_CARD=sb16", "midiplay: Error: cannot read /: Is a directory."},
        {"not MIDI", bad, "KORU_CARD=sb16", "midiplay: Error: " + bad + " is not a MIDI file"},
        {"short header", short_header, "KORU_CARD=sb16", "midiplay: Error: " + short_header + ": the MIDI header is too short."},
        {"format 2", format2, "KORU_CARD=sb16", "midiplay: Error: " + format2 + " is a MIDI file of format 2: only formats 0 and 1 play."},
        {"33 tracks", tracks33, "KORU_CARD=sb16", "midiplay: Error: " + tracks33 + " has 33 tracks: 1 to 32 play."},
        {"a track cut short", cut, "KORU_CARD=sb16", "midiplay: Error: " + cut + ": a track is missing or cut short"},
        {"no card", "-w /dev/null " + song, "KORU_CARD=none", "midiplay: Error: sound card not found."},
        {"no file name for -w", "-w '' " + song, "KORU_CARD=sb16", "midiplay: Error: -w needs a file name."},
    };
    for (const Case& c : cases) {
        Outcome r = midiplay(c.args, c.env);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err.find("wrote"), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err.find("Error"), r.err.rfind("Error")) << c.name << ": one message\n" << r.err;
    }
}

TEST_F(Midiplay, RendersASongThatArrivesThroughAFifo)
{
    std::string song = mt::write_file(mt::smf(0, 96, {{0x00, 0x90, 0x45, 0x70, 0x60, 0x80, 0x45, 0x00, 0x00, 0xFF, 0x2F, 0x00}}));
    std::string base = std::string(KORU_BINARY_DIR) + "/tests/midiplay-fifo-" + std::to_string(::getpid());
    std::string fifo = base + ".mid", wav = base + ".wav";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer waits for midiplay to open the FIFO.
    ASSERT_EQ(std::system(("cat " + song + " > " + fifo + " &").c_str()), 0);
    Outcome r = midiplay("-w " + wav + " " + fifo);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("midiplay: wrote " + wav + ": 0.5"), std::string::npos) << r.err;
    std::remove(fifo.c_str());
    std::remove(wav.c_str());
}

TEST_F(Midiplay, RendersTheWholeSong)
{
    // 2 plays of a song of 192 ticks at 96 per quarter, 120 a minute: 2 s.
    std::string song = mt::write_file(mt::smf(0, 96, {{0x00, 0x90, 0x45, 0x70, 0x81, 0x40, 0x80, 0x45,
                                                       0x00, 0x00, 0xFF, 0x2F, 0x00}}));
    std::string wav = std::string(KORU_BINARY_DIR) + "/tests/midiplay-" + std::to_string(::getpid()) + ".wav";
    Outcome r = midiplay("-n 2 -w " + wav + " " + song);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("midiplay: wrote " + wav + ": 2.0"), std::string::npos) << r.err;
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(wav.c_str());
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // 48 kHz, 16-bit stereo: the music and a second of fading sound after it.
    double seconds = double(bytes.size() - 44) / (48000.0 * 4);
    EXPECT_NEAR(seconds, 3.0, 0.2);
    // Something is heard: the note, not silence.
    long peak = 0;
    for (std::size_t i = 44 + 48000 * 4 / 2; i + 1 < bytes.size() && i < 44 + 48000 * 4; i += 2)
        peak = std::max<long>(peak, std::labs(long(std::int16_t((unsigned char)bytes[i] | (bytes[i + 1] << 8)))));
    EXPECT_GT(peak, 300);
}

// The 16-bit stereo samples of a 48 kHz WAV file written by the program.
std::vector<std::int16_t> wav_samples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> s;
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
        s.push_back(std::int16_t((unsigned char)bytes[i] | (bytes[i + 1] << 8)));
    return s;
}

// The render is the song's, from its start to a second after its last
// event, on every card: detection's one-byte DMA probe (a full-scale click
// on a card that ignores speaker off) and the FM timer test's wait (a
// second on an AdLib) come before it and are not heard.
TEST_F(Midiplay, RenderHoldsTheSongOnly)
{
    // Tempo at tick 0, note on at tick 96 (half a second), off at 192, end.
    std::string song = mt::write_file(mt::smf(0, 96, {{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x60, 0x90, 0x45,
                                                       0x70, 0x60, 0x80, 0x45, 0x00, 0x00, 0xFF, 0x2F, 0x00}}));
    const char* cards[] = {"sb16", "sbpro", "sb2", "adlib"};
    for (const char* card : cards) {
        std::string wav = std::string(KORU_BINARY_DIR) + "/tests/midiplay-" + card + "-" + std::to_string(::getpid()) +
                          ".wav";
        Outcome r = midiplay("-w " + wav + " " + song, std::string("KORU_CARD=") + card);
        ASSERT_EQ(r.status, 0) << card << "\n" << r.err;
        std::vector<std::int16_t> s = wav_samples(wav);
        std::remove(wav.c_str());
        // The song's set-up in MIDI_Play (its chip writes: a few
        // milliseconds), the song up to the interrupt of tick 192 (the
        // first event comes with the first interrupt, one period of 6214
        // timer counts after the start), and one second after it.
        const double seconds = double(s.size()) / (48000.0 * 2);
        const double song = 193 * 6214 / 1193180.0 + 1.0;
        EXPECT_GE(seconds, song) << card;
        EXPECT_LE(seconds, song + 0.025) << card;
        // The rest before the note is silent, from the first sample on.
        int peak = 0;
        for (std::size_t i = 0; i < s.size() && i < 2 * 48000 * 45 / 100; i++)
            peak = std::max(peak, std::abs(int(s[i])));
        EXPECT_LT(peak, 50) << card << ": a click";
        peak = 0;
        for (std::size_t i = 2 * 48000 * 55 / 100; i < s.size() && i < 2 * 48000; i++)
            peak = std::max(peak, std::abs(int(s[i])));
        EXPECT_GT(peak, 1000) << card << ": the note";
    }
}

// Standard input that is not a terminal has no ESC in it: at its end
// (here /dev/null, at once) the song plays on to its end.
TEST_F(Midiplay, EndOfPipedInputPlaysTheSongToItsEnd)
{
    std::string song = mt::write_file(mt::smf(0, 96, {{0x00, 0x90, 0x45, 0x70, 0x30, 0x80, 0x45,
                                                       0x00, 0x00, 0xFF, 0x2F, 0x00}}));
    Outcome r = midiplay(song);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("midiplay: finished after 0.2"), std::string::npos) << r.err;
}

}  // namespace
