// The midiplay program: statuses, messages, the status line on a
// terminal and the offline render.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
    std::string out;
};

std::string take_file(const std::string& path)
{
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return text;
}

// Runs midiplay with arguments (shell words) and an environment prefix.
Outcome midiplay(const std::string& args, const std::string& env = "KORU_CARD=sb16")
{
    std::string base = std::string(KORU_BINARY_DIR) + "/tests/midiplay-" + std::to_string(::getpid());
    std::string cmd = "env KORU_AUDIO=none " + env + " " + kProgram + " " + args + " </dev/null >" + base +
                      "-out.txt 2>" + base + "-err.txt";
    int rc = std::system(cmd.c_str());
    std::string err = take_file(base + "-err.txt");
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, err, take_file(base + "-out.txt")};
}

// Runs midiplay with its stdout on a pseudo-terminal (stdin: /dev/null,
// stderr: a file) and returns all the terminal got, once it has ended.
// Empty with `skip` set where no pseudo-terminal can be had.
Outcome midiplay_on_terminal(const std::vector<std::string>& args, bool& skip)
{
    skip = false;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
        skip = true;
        return {};
    }
    const std::string slave = ptsname(master);
    const std::string errfile = std::string(KORU_BINARY_DIR) + "/tests/midiplay-tty-" + std::to_string(::getpid());
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(slave.c_str(), O_WRONLY | O_NOCTTY);
        const int in = open("/dev/null", O_RDONLY);
        const int err = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || in < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        close(master);
        setenv("KORU_AUDIO", "none", 1);
        setenv("KORU_CARD", "sb16", 1);
        std::vector<char*> argv = {const_cast<char*>(kProgram.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kProgram.c_str(), argv.data());
        _exit(127);
    }
    // Until the program has ended and the terminal holds nothing more
    // (with no one holding the other side open, a read then fails).
    Outcome r{-1, "", ""};
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            r.out.append(buf, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = take_file(errfile);
    return r;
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
    EXPECT_EQ(r.out, "") << "no status line when stdout is not a terminal";
}

// On a terminal: one status line, rewritten in place (a carriage return
// before each state), with the position in the current play, the length
// of one play by the tempo map, and the play; when the song has ended it
// shows the whole song and the last play, and the line is ended.
TEST_F(Midiplay, StatusLineOnATerminal)
{
    // Note on at tick 0, off at 96; tempo 250000 at 96: 96 ticks of 6214
    // timer counts, then 96 of 3107, after the first period: 0.75 s.
    std::string song = mt::write_file(mt::smf(0, 96, {{0x00, 0x90, 0x45, 0x70, 0x60, 0x80, 0x45, 0x00, 0x00, 0xFF,
                                                       0x51, 0x03, 0x03, 0xD0, 0x90, 0x60, 0xFF, 0x2F, 0x00}}));
    bool skip = false;
    Outcome r = midiplay_on_terminal({"-n", "2", song}, skip);
    if (skip)
        GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_EQ(r.status, 0) << r.err;
    // The terminal turns "\n" into "\r\n".
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n") << r.out;
    const std::string text = r.out.substr(0, r.out.size() - 2);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], '\r') << text;
    std::vector<std::string> states;
    std::size_t at = 1;
    for (std::size_t next; (next = text.find('\r', at)) != std::string::npos; at = next + 1)
        states.push_back(text.substr(at, next - at));
    states.push_back(text.substr(at));
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.front(), "0:00.0 of 0:00.8, play 1 of 2  ");
    EXPECT_EQ(states.back(), "0:00.8 of 0:00.8, play 2 of 2  ");
    int last_play = 1;
    for (const std::string& s : states) {
        // "M:SS.T of 0:00.8, play P of 2  ", nothing else.
        int minutes = -1, seconds = -1, tenths = -1, play = -1, used = 0;
        ASSERT_EQ(std::sscanf(s.c_str(), "%d:%2d.%1d of 0:00.8, play %d of 2  %n", &minutes, &seconds, &tenths,
                              &play, &used), 4) << s;
        EXPECT_EQ(std::size_t(used), s.size()) << s;
        EXPECT_EQ(s.substr(s.size() - 2), "  ") << s;
        EXPECT_TRUE(play == 1 || play == 2) << s;
        EXPECT_GE(play, last_play) << s;
        last_play = play;
        EXPECT_LE(minutes * 600 + seconds * 10 + tenths, 8) << s;
    }
}

}  // namespace
