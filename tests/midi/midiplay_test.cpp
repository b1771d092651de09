// The midiplay program: statuses, messages, the status line on a
// terminal and the offline render.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

// Runs midiplay with arguments (shell words) and an environment prefix,
// its standard input from `input` (a shell redirection), or, with `feed`,
// from a pipe that shell command writes into.
Outcome midiplay(const std::string& args, const std::string& env = "KORU_CARD=sb16",
                 const std::string& input = "</dev/null", const std::string& feed = "")
{
    std::string base = std::string(KORU_BINARY_DIR) + "/tests/midiplay-" + std::to_string(::getpid());
    std::string cmd = (feed.empty() ? "" : feed + " | ") + "env KORU_AUDIO=none " + env + " " + kProgram + " " +
                      args + " " + (feed.empty() ? input : "") + " >" + base + "-out.txt 2>" + base + "-err.txt";
    int rc = std::system(cmd.c_str());
    std::string err = take_file(base + "-err.txt");
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, err, take_file(base + "-out.txt")};
}

// midiplay with its stdout on a pseudo-terminal (stderr: a file; stdin:
// the terminal too with `keys`, otherwise /dev/null).
struct OnTerminal {
    pid_t pid = -1;
    int master = -1;
    std::string errfile;
    std::string out;   // what the terminal got so far
};

// False where no pseudo-terminal can be had.
bool start_on_terminal(OnTerminal& t, const std::vector<std::string>& args, bool keys = false)
{
    t.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0 || ptsname(t.master) == nullptr)
        return false;
    const std::string slave = ptsname(t.master);
    t.errfile = std::string(KORU_BINARY_DIR) + "/tests/midiplay-tty-" + std::to_string(::getpid());
    fflush(nullptr);
    t.pid = fork();
    if (t.pid == 0) {
        const int out = open(slave.c_str(), O_RDWR | O_NOCTTY);
        const int in = keys ? out : open("/dev/null", O_RDONLY);
        const int err = open(t.errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || in < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        close(t.master);
        setenv("KORU_AUDIO", "none", 1);
        setenv("KORU_CARD", "sb16", 1);
        std::vector<char*> argv = {const_cast<char*>(kProgram.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kProgram.c_str(), argv.data());
        _exit(127);
    }
    return t.pid > 0;
}

// Reads what the terminal gets until `text` has come (false after 30 s
// without it: a guard against a hang, not a timing).
bool read_until(OnTerminal& t, const std::string& text)
{
    char buf[4096];
    while (t.out.find(text) == std::string::npos) {
        pollfd p{t.master, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            return false;
        const ssize_t n = read(t.master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        t.out.append(buf, std::size_t(n));
    }
    return true;
}

// Until the program has ended and the terminal holds nothing more (with
// no one holding the other side open, a read then fails): the exit status
// (or 1000 + the signal), stderr, and all the terminal got.
Outcome finish_on_terminal(OnTerminal& t)
{
    Outcome r{-1, "", ""};
    char buf[4096];
    for (;;) {
        const ssize_t n = read(t.master, buf, sizeof buf);
        if (n > 0) {
            t.out.append(buf, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    int st = 0;
    waitpid(t.pid, &st, 0);
    close(t.master);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 1000 + WTERMSIG(st) : -1;
    r.err = take_file(t.errfile);
    r.out = t.out;
    return r;
}

// The states of the status line as the terminal got them, each checked to
// be written whole: the first "STATE\033[K\r\n", every later one
// "\033[A\rSTATE\033[K\r\n" (back up over the one before; the terminal
// turns "\n" into "\r\n"), so the output always ends with a newline.
std::vector<std::string> status_states(const std::string& out)
{
    std::vector<std::string> states;
    const std::string up = "\033[A\r", end = "\033[K\r\n";
    std::size_t at = 0;
    while (at < out.size()) {
        if (!states.empty()) {
            EXPECT_EQ(out.compare(at, up.size(), up), 0) << "state " << states.size() << " of\n" << out;
            at += up.size();
        }
        const std::size_t e = out.find(end, at);
        if (e == std::string::npos) {
            ADD_FAILURE() << "a state without its ending: " << out.substr(at);
            break;
        }
        states.push_back(out.substr(at, e - at));
        at = e + end.size();
    }
    return states;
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

// "-" is standard input, a file or a pipe; "--" ends the options.  The
// song comes whole before anything plays, so no key is taken from it.
TEST_F(Midiplay, ReadsTheSongFromStandardInput)
{
    std::string song = mt::write_file(mt::smf(0, 96, {{0x00, 0x90, 0x45, 0x70, 0x60, 0x80, 0x45, 0x00, 0x00, 0xFF, 0x2F, 0x00}}));
    std::string bad = mt::write_file({'R', 'I', 'F', 'F', 0, 0, 0, 0});
    const std::string base = std::string(KORU_BINARY_DIR) + "/tests/midiplay-stdin-" + std::to_string(::getpid());
    // A file whose name begins with '-', in the folder midiplay runs in.
    const std::string dashed = "-song-" + std::to_string(::getpid()) + ".mid";
    {
        std::ifstream from(song, std::ios::binary);
        std::ofstream(dashed, std::ios::binary) << from.rdbuf();
    }
    Outcome r = midiplay("-w " + base + "-file.wav " + song);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = take_file(base + "-file.wav");
    ASSERT_GT(expected.size(), 44u);
    const struct { const char* name; std::string args, input, feed, says; } cases[] = {
        {"- from a file", "-w " + base + ".wav -", "<" + song, "", "rendering standard input to"},
        {"- from a pipe", "-w " + base + ".wav -- -", "", "cat " + song, "rendering standard input to"},
        {"-- then a name", "-w " + base + ".wav -- " + dashed, "</dev/null", "", "rendering " + dashed + " to"},
    };
    for (const auto& c : cases) {
        r = midiplay(c.args, "KORU_CARD=sb16", c.input, c.feed);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_TRUE(take_file(base + ".wav") == expected) << c.name << ": the same render as from the file";
    }
    std::remove(dashed.c_str());

    r = midiplay("-", "KORU_CARD=sb16", "<" + bad);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("midiplay: Error: standard input is not a MIDI file"), std::string::npos) << r.err;
    r = midiplay("-x.mid");
    EXPECT_NE(r.err.find("midiplay: Error: unknown option -x.mid."), std::string::npos) << r.err;

    // A terminal holds no song: refused before anything starts.
    OnTerminal t;
    if (!start_on_terminal(t, {"-"}, true))
        GTEST_SKIP() << "no pseudo-terminals here";
    r = finish_on_terminal(t);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("midiplay: Error: standard input is a terminal"), std::string::npos) << r.err;
}

// A song in SMPTE time plays as the loader takes its division: 0xE728 (25
// frames of 40 ticks) as 6360 ticks a quarter note, at the song's tempo;
// one line says so.  Here the end comes at tick 12720: one second at 120
// beats a minute.
TEST_F(Midiplay, SmpteTimeIsPlayedAsTicksOfAQuarterNoteAndSaidSo)
{
    std::string smpte = mt::write_file(mt::smf(0, 0xE728, {{0x00, 0x90, 0x45, 0x70, 0xE3, 0x30, 0x80, 0x45, 0x00,
                                                            0x00, 0xFF, 0x2F, 0x00}}));
    std::string plain = mt::write_file(mt::smf(0, 96, {{0x00, 0x90, 0x45, 0x70, 0x60, 0x80, 0x45, 0x00, 0x00, 0xFF, 0x2F, 0x00}}));
    const std::string wav = std::string(KORU_BINARY_DIR) + "/tests/midiplay-smpte-" + std::to_string(::getpid()) + ".wav";
    Outcome r = midiplay("-w " + wav + " " + smpte);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("SMPTE"), r.err.rfind("SMPTE")) << "one line: " << r.err;
    EXPECT_NE(r.err.find("midiplay: " + smpte + " is in SMPTE time (25 frames a second of 40 ticks): played as "
                         "6360 ticks a quarter note at the song's tempo (12720 ticks a second at 120 beats a minute).\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("midiplay: wrote " + wav + ": 1.0"), std::string::npos) << r.err;
    r = midiplay("-w " + wav + " " + plain);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("SMPTE"), std::string::npos) << r.err;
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
    // The song is 0.25 s long; the time counts from before MIDI_Play, so
    // the real-time machine's set-up is in it too, longer on a loaded host.
    const std::size_t at = r.err.find("midiplay: finished after ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const double seconds = std::strtod(r.err.c_str() + at + 25, nullptr);
    EXPECT_GE(seconds, 0.25) << r.err;
    EXPECT_LT(seconds, 2.0) << r.err;
    EXPECT_EQ(r.out, "") << "no status line when stdout is not a terminal";
}

// The state "M:SS.T of LENGTH, play P of PLAYS": the position in tenths
// of a second and the play, or false when the state is not of that form.
bool parse_state(const std::string& s, const std::string& length, long plays, int& tenths, int& play)
{
    int minutes = -1, seconds = -1, t = -1, used = 0;
    const std::string form = "%d:%2d.%1d of " + length + ", play %d of " + std::to_string(plays) + "%n";
    if (std::sscanf(s.c_str(), form.c_str(), &minutes, &seconds, &t, &play, &used) != 4 ||
        std::size_t(used) != s.size())
        return false;
    tenths = minutes * 600 + seconds * 10 + t;
    return true;
}

// On a terminal: one status line, kept up to date in place, with the
// position in the current play, the length of one play by the tempo map,
// and the play; when the song has ended it shows the whole song and the
// last play.  The same while a render runs (its progress, a few times a
// second of the host's time).
TEST_F(Midiplay, StatusLineOnATerminal)
{
    // Note on at tick 0, off at 96; tempo 250000 at 96: 96 ticks of 6214
    // timer counts, then 96 of 3107, after the first period: 0.75 s.
    std::string song = mt::write_file(mt::smf(0, 96, {{0x00, 0x90, 0x45, 0x70, 0x60, 0x80, 0x45, 0x00, 0x00, 0xFF,
                                                       0x51, 0x03, 0x03, 0xD0, 0x90, 0x60, 0xFF, 0x2F, 0x00}}));
    const std::string wav = std::string(KORU_BINARY_DIR) + "/tests/midiplay-tty-" + std::to_string(::getpid()) + ".wav";
    // The last render's file cannot be written: the error comes after
    // the line, which is ended.
    const struct { const char* run; std::vector<std::string> args; int status; } runs[] = {
        {"play", {"-n", "2", song}, 0},
        {"render", {"-n", "2", "-w", wav, song}, 0},
        {"render to a full device", {"-n", "2", "-w", "/dev/full", song}, 2},
    };
    for (const auto& [run, args, status] : runs) {
        OnTerminal t;
        if (!start_on_terminal(t, args))
            GTEST_SKIP() << "no pseudo-terminals here";
        Outcome r = finish_on_terminal(t);
        ASSERT_EQ(r.status, status) << run << "\n" << r.err;
        const std::vector<std::string> states = status_states(r.out);
        ASSERT_GE(states.size(), 2u) << run << "\n" << r.out;
        EXPECT_EQ(states.front(), "0:00.0 of 0:00.8, play 1 of 2") << run;
        EXPECT_EQ(states.back(), "0:00.8 of 0:00.8, play 2 of 2") << run;
        int last_play = 1;
        for (const std::string& s : states) {
            int tenths = -1, play = -1;
            ASSERT_TRUE(parse_state(s, "0:00.8", 2, tenths, play)) << run << ": " << s;
            EXPECT_TRUE(play == 1 || play == 2) << run << ": " << s;
            EXPECT_GE(play, last_play) << run << ": " << s;
            last_play = play;
            EXPECT_LE(tenths, 8) << run << ": " << s;
        }
    }
    std::remove(wav.c_str());
}

// However the program ends, the status line has been ended: the shell's
// prompt comes on a line of its own.  The program is stopped once its
// line shows a later state than the first.
TEST_F(Midiplay, TheStatusLineIsEndedOnEveryEnd)
{
    // One note, then three hours of nothing (2073600 ticks at 192 a
    // second): even a render of it takes long enough to be stopped.
    std::string song = mt::write_file(mt::smf(0, 96, {{0x00, 0x90, 0x45, 0x70, 0x60, 0x80, 0x45, 0x00, 0xFE, 0xC8,
                                                       0x00, 0xFF, 0x2F, 0x00}}));
    const std::string wav = std::string(KORU_BINARY_DIR) + "/tests/midiplay-end-" + std::to_string(::getpid()) + ".wav";
    const struct { const char* name; bool render; int sig; int status; } ends[] = {
        {"ESC", false, 0, 0},
        {"SIGINT", false, SIGINT, 130},
        {"SIGTERM", false, SIGTERM, 143},
        {"SIGINT of a render", true, SIGINT, 130},
        {"SIGHUP of a render", true, SIGHUP, 129},
    };
    for (const auto& end : ends) {
        std::vector<std::string> args = {song};
        if (end.render)
            args = {"-w", wav, song};
        OnTerminal t;
        if (!start_on_terminal(t, args, true))
            GTEST_SKIP() << "no pseudo-terminals here";
        ASSERT_TRUE(read_until(t, "\033[A\r")) << end.name << ": no second state\n" << t.out;
        if (end.sig)
            kill(t.pid, end.sig);
        else
            ASSERT_EQ(write(t.master, "\x1b", 1), 1);
        Outcome r = finish_on_terminal(t);
        EXPECT_EQ(r.status, end.status) << end.name << "\n" << r.err;
        const std::vector<std::string> states = status_states(r.out);
        ASSERT_GE(states.size(), 2u) << end.name;
        // The length as the first state gives it.
        const std::string& first = states.front();
        const std::size_t of = first.find(" of "), comma = first.find(", play");
        ASSERT_TRUE(of != std::string::npos && comma != std::string::npos) << first;
        const std::string length = first.substr(of + 4, comma - of - 4);
        int tenths = -1, play = -1;
        EXPECT_TRUE(parse_state(states.back(), length, 1, tenths, play)) << end.name << ": " << states.back();
        EXPECT_LT(tenths, 100000) << end.name << ": stopped long before the end";
    }
    std::remove(wav.c_str());
}

}  // namespace
