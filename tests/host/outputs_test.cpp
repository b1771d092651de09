// The programs' output files (-w, KORU_WAV, KORU_DSP_WAV, KORU_DRO,
// KORU_TRACE, KORU_VCD) never destroy an input, an old file or each other,
// a file that cannot be written is a failure of the program, and pipes,
// FIFOs, links and long names are written as a user expects.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "files.h"
#include "programs.h"

using namespace hosttest;

namespace {

// The originals in the source tree are what the copies are compared with after a run, so the
// programs are given only the copies in a test folder. A run that wrote to these two would spoil
// both sides of the comparison.
const std::string kSong = std::string(KORU_SOURCE_DIR) + "/songs/koru-theme.mid";
const std::string kSound = std::string(KORU_SOURCE_DIR) + "/sounds/ping.wav";
// Four bytes that are neither a WAV nor a DRO. A keep file that still equals them was neither
// truncated nor replaced, and their count is the size a new trace has to exceed.
const std::vector<std::uint8_t> kOld = {'o', 'l', 'd', '\n'};

// One run of a program: its arguments, its extra environment, and the text its error output must
// hold. The file names are relative to the case's own folder, and the messages are expected to
// quote them as they are spelled here.
struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* says;
};

// A folder with the song, the sound (also as "-p.wav", a name that looks
// like a switch), a hard link to the sound and old files keep.wav,
// keep.dro and keep.trace.
std::string folder(const std::string& name) {
    const std::string dir = fresh_dir(name);
    copy_file(kSong, dir + "/song.mid");
    copy_file(kSound, dir + "/ping.wav");
    copy_file(kSound, dir + "/-p.wav");
    ::link((dir + "/ping.wav").c_str(), (dir + "/same.wav").c_str());
    // The name ends like a song's but the content starts with RIFF, so the program can turn it
    // down only after opening and reading it, which is later than for a missing file.
    write_bytes(dir + "/notmidi.mid", {'R', 'I', 'F', 'F', 0, 0, 0, 0});
    for (const char* f : {"keep.wav", "keep.dro", "keep.trace"}) write_bytes(dir + "/" + f, kOld);
    return dir;
}

// `before` has to be taken after folder() and after any links a test adds, and before the run. The
// names catch files made or removed, the bytes catch those rewritten in place. As same.wav shares
// its data with ping.wav, a write through that link shows up in ping.wav.
void expect_folder_unchanged(const std::string& dir, const std::set<std::string>& before, const std::string& name) {
    EXPECT_EQ(names_in(dir), before) << name << ": no file may appear or go";
    EXPECT_EQ(read_file(dir + "/song.mid"), read_file(kSong)) << name;
    EXPECT_EQ(read_file(dir + "/ping.wav"), read_file(kSound)) << name;
    EXPECT_EQ(read_file(dir + "/-p.wav"), read_file(kSound)) << name;
    for (const char* f : {"keep.wav", "keep.dro", "keep.trace"})
        EXPECT_EQ(read_file(dir + "/" + f), kOld) << name << ": " << f;
}

}  // namespace

TEST(Outputs, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    // The spellings differ on purpose: './song.mid' and 'song.mid' are one file, and same.wav and
    // ping.wav share no text at all, so comparing names as strings would miss them. Where another
    // output is fine, such as -w keep.wav beside the bad KORU_DRO, that one must stay untouched as
    // well.
    const Case cases[] = {
        {"midiplay -w over the song", "midiplay", {"-w", "song.mid", "song.mid"}, {},
         "-w: 'song.mid' is the input file 'song.mid'"},
        {"KORU_DRO over the song", "midiplay", {"-w", "keep.wav", "song.mid"}, {"KORU_DRO=./song.mid"},
         "KORU_DRO: './song.mid' is the input file 'song.mid'"},
        {"KORU_TRACE over the song", "midiplay", {"-w", "new.wav", "song.mid"}, {"KORU_TRACE=song.mid"},
         "KORU_TRACE: 'song.mid' is the input file 'song.mid'"},
        {"KORU_DSP_WAV over the sound", "zimpa", {"ping.wav"}, {"KORU_DSP_WAV=ping.wav"},
         "KORU_DSP_WAV: 'ping.wav' is the input file 'ping.wav'"},
        {"KORU_WAV over a hard link of the sound", "zimpa", {"keep.wav", "ping.wav"}, {"KORU_WAV=same.wav"},
         "KORU_WAV: 'same.wav' is the input file 'ping.wav'"},
        {"KORU_WAV over a sound named like a switch", "zimpa", {"-p.wav"}, {"KORU_WAV=-p.wav"},
         "KORU_WAV: '-p.wav' is the input file '-p.wav'"},
        {"KORU_STATS over the song", "midiplay", {"-w", "new.wav", "song.mid"}, {"KORU_STATS=song.mid"},
         "KORU_STATS: 'song.mid' is the input file 'song.mid'"},
        {"KORU_STATS over the sound", "zimpa", {"ping.wav"}, {"KORU_STATS=ping.wav"},
         "KORU_STATS: 'ping.wav' is the input file 'ping.wav'"},
    };
    for (const Case& c : cases) {
        const std::string dir = folder("same-input");
        const auto before = names_in(dir);
        const Outcome r = run_program(c.program, dir, c.args, c.env);
        // These tests tell two failures apart: 2 for an output that is refused or cannot be
        // written, 1 for a run that has nothing to produce.
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        // Exactly one line: a count of 0 means the reason was not given, 2 that it was reported
        // twice.
        EXPECT_EQ(lines_with(r.err, c.says), 1) << c.name << "\n" << r.err;
        expect_folder_unchanged(dir, before, c.name);
    }
}

TEST(Outputs, NothingProducedLeavesOldFilesAsTheyWereAndMakesNoNewOne) {
    // One run tries both kinds of output: keep.wav, keep.dro and keep.trace exist and must keep
    // their bytes, while new.wav and keep.vcd do not exist and must not appear. folder() makes no
    // keep.vcd, despite the name.
    const std::vector<std::string> captures = {"KORU_WAV=keep.wav", "KORU_DSP_WAV=new.wav", "KORU_DRO=keep.dro",
                                               "KORU_TRACE=keep.trace", "KORU_VCD=keep.vcd"};
    // The roles of the two WAV captures are swapped against the list above: here KORU_WAV names a
    // new file and KORU_DSP_WAV an old one, so each variable is tried both ways.
    const std::vector<std::string> no_card = {"KORU_CARD=none", "KORU_WAV=new.wav", "KORU_DSP_WAV=keep.wav",
                                              "KORU_TRACE=keep.trace"};
    const Case cases[] = {
        {"render of a missing song over an old file", "midiplay", {"-w", "keep.wav", "missing.mid"}, {}, "missing.mid"},
        {"render of a missing song to a new file", "midiplay", {"-w", "new.wav", "missing.mid"}, {}, "missing.mid"},
        {"render of a file that is not MIDI", "midiplay", {"-w", "keep.wav", "notmidi.mid"}, captures, "notmidi.mid"},
        {"render without a card", "midiplay", {"-w", "keep.wav", "song.mid"}, {"KORU_CARD=none", "KORU_DRO=keep.dro"},
         "sound card not found"},
        {"playing a missing song", "midiplay", {"missing.mid"}, captures, "missing.mid"},
        {"a sound that does not load", "zimpa", {"missing.wav"}, captures, "missing.wav"},
        {"sounds without a card", "zimpa", {"ping.wav"}, no_card, "sound card not found"},
        {"zimpa without arguments", "zimpa", {}, captures, "Usage"},
    };
    for (const Case& c : cases) {
        const std::string dir = folder("nothing");
        const auto before = names_in(dir);
        const Outcome r = run_program(c.program, dir, c.args, c.env);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
        expect_folder_unchanged(dir, before, c.name);
    }
}

TEST(Outputs, AFinishedRunReplacesTheOldFilesWholeAndKeepsTheirMode) {
    const std::string dir = folder("replace");
    ::chmod((dir + "/keep.wav").c_str(), 0640);
    // A link is followed: the file it points to is replaced, the link stays.
    ::symlink("keep.dro", (dir + "/link.dro").c_str());
    const Outcome r = run_program("midiplay", dir, {"-w", "keep.wav", "song.mid"},
                              {"KORU_DRO=link.dro", "KORU_DSP_WAV=new.wav", "KORU_TRACE=keep.trace"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The checks ask for two things: the new content is complete under the old name, and what
    // belonged to the name (its mode, its being a link) is as before.
    const Wav wav = read_wav(dir + "/keep.wav");
    EXPECT_TRUE(wav.valid) << wav.why;
    // At 48 kHz this is more than one second of sound, so a WAV that is well formed but nearly
    // empty does not pass.
    EXPECT_GT(wav.frames(), 48000u);
    struct stat st;
    ASSERT_EQ(::stat((dir + "/keep.wav").c_str(), &st), 0);
    // Only the permission bits are compared. A replacement created afresh with the common umask of
    // 022 would show 0644 here instead of the 0640 set before the run.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // lstat looks at the link itself. stat, as used above, would follow it and describe keep.dro,
    // and S_ISLNK would then be false even with the link in place.
    ASSERT_EQ(::lstat((dir + "/link.dro").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Read under the target's name, although the program was given link.dro: this shows that the
    // new data went through the link.
    const Dro dro = read_dro(dir + "/keep.dro");
    EXPECT_TRUE(dro.valid) << dro.why;
    EXPECT_FALSE(dro.writes.empty());
    EXPECT_TRUE(read_wav(dir + "/new.wav").valid);
    const auto trace = read_file(dir + "/keep.trace");
    // The size comes first for two reasons: back() needs a vector that is not empty, and the old
    // content also ends in a newline, so the next check alone would accept an untouched file.
    ASSERT_GT(trace.size(), kOld.size());
    EXPECT_EQ(trace.back(), '\n');
    const std::set<std::string> expected = {"song.mid", "ping.wav", "-p.wav", "same.wav", "notmidi.mid", "keep.wav",
                                            "keep.dro", "keep.trace", "link.dro", "new.wav"};
    EXPECT_EQ(names_in(dir), expected) << "no temporary file is left";
}

TEST(Outputs, AFileThatCannotBeWrittenEndsTheProgramWithStatus2AndOneMessage) {
    // /dev/full can be opened, but writing to it fails for lack of space, so these cases test
    // errors that show up only after the open and expect "cannot write". The folder '.' already
    // fails at the open, hence "cannot create". Most midiplay captures are paired with -w
    // /dev/null, so that only the output under test can fail.
    const Case cases[] = {
        {"zimpa KORU_TRACE", "zimpa", {"ping.wav"}, {"KORU_TRACE=/dev/full"}, "KORU_TRACE: cannot write '/dev/full'"},
        {"zimpa KORU_WAV", "zimpa", {"ping.wav"}, {"KORU_WAV=/dev/full"}, "KORU_WAV: cannot write '/dev/full'"},
        {"zimpa KORU_DSP_WAV", "zimpa", {"ping.wav"}, {"KORU_DSP_WAV=/dev/full"},
         "KORU_DSP_WAV: cannot write '/dev/full'"},
        {"zimpa KORU_DRO", "zimpa", {"ping.wav"}, {"KORU_DRO=/dev/full"}, "KORU_DRO: cannot write '/dev/full'"},
        {"midiplay -w", "midiplay", {"-w", "/dev/full", "song.mid"}, {}, "-w: cannot write '/dev/full'"},
        {"midiplay KORU_DRO", "midiplay", {"-w", "/dev/null", "song.mid"}, {"KORU_DRO=/dev/full"},
         "KORU_DRO: cannot write '/dev/full'"},
        {"midiplay KORU_TRACE", "midiplay", {"-w", "/dev/null", "song.mid"}, {"KORU_TRACE=/dev/full"},
         "KORU_TRACE: cannot write '/dev/full'"},
        {"midiplay KORU_VCD", "midiplay", {"-w", "/dev/null", "song.mid"}, {"KORU_VCD=/dev/full"},
         "KORU_VCD: cannot write '/dev/full'"},
        {"midiplay -w into a folder", "midiplay", {"-w", ".", "song.mid"}, {}, "-w: cannot create '.'"},
        {"zimpa KORU_STATS", "zimpa", {"ping.wav"}, {"KORU_STATS=/dev/full"}, "KORU_STATS: cannot write '/dev/full'"},
        {"midiplay KORU_STATS", "midiplay", {"-w", "/dev/null", "song.mid"}, {"KORU_STATS=/dev/full"},
         "KORU_STATS: cannot write '/dev/full'"},
        {"KORU_STATS into a folder", "zimpa", {"ping.wav"}, {"KORU_STATS=."}, "KORU_STATS: cannot create '.'"},
    };
    for (const Case& c : cases) {
        const std::string dir = folder("full");
        const Outcome r = run_program(c.program, dir, c.args, c.env);
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_EQ(lines_with(r.err, c.says), 1) << c.name << "\n" << r.err;
        // The sum has to be 1: a case gives either the system's text for a full device or the one
        // for a folder, and gives it once.
        EXPECT_EQ(lines_with(r.err, "No space left on device") + lines_with(r.err, "Is a directory"), 1)
            << c.name << ": the reason\n" << r.err;
        // A run that lost its output must not also report success for it.
        EXPECT_EQ(r.err.find("wrote"), std::string::npos) << c.name << "\n" << r.err;
    }
}

TEST(Outputs, TwoOutputsNamingOneFileAreRefusedBeforeAnythingIsMade) {
    // Several of these files do not exist when the program starts, so there is nothing on disk to
    // compare: x.wav against ./x.wav, or dangling.dro, whose target new.dro is still to be made.
    // The message names the refused output first and the one it collides with second, so -w comes
    // before the captures and KORU_WAV before KORU_DSP_WAV.
    const Case cases[] = {
        {"KORU_DRO names the -w file", "midiplay", {"-w", "x.wav", "song.mid"}, {"KORU_DRO=x.wav"},
         "KORU_DRO: 'x.wav' is the same file as -w 'x.wav'"},
        {"KORU_DSP_WAV spells the -w file another way", "midiplay", {"-w", "x.wav", "song.mid"},
         {"KORU_DSP_WAV=./x.wav"}, "KORU_DSP_WAV: './x.wav' is the same file as -w 'x.wav'"},
        {"KORU_TRACE names an old -w file", "midiplay", {"-w", "keep.wav", "song.mid"}, {"KORU_TRACE=keep.wav"},
         "KORU_TRACE: 'keep.wav' is the same file as -w 'keep.wav'"},
        {"KORU_VCD links to the -w file", "midiplay", {"-w", "keep.wav", "song.mid"}, {"KORU_VCD=link.wav"},
         "KORU_VCD: 'link.wav' is the same file as -w 'keep.wav'"},
        {"KORU_WAV and KORU_DSP_WAV in zimpa", "zimpa", {"ping.wav"}, {"KORU_WAV=a.wav", "KORU_DSP_WAV=a.wav"},
         "KORU_DSP_WAV: 'a.wav' is the same file as KORU_WAV 'a.wav'"},
        {"a dangling link and the file it names", "midiplay", {"-w", "new.wav", "song.mid"},
         {"KORU_DRO=dangling.dro", "KORU_TRACE=new.dro"},
         "KORU_TRACE: 'new.dro' is the same file as KORU_DRO 'dangling.dro'"},
        {"KORU_STATS names the -w file", "midiplay", {"-w", "keep.wav", "song.mid"}, {"KORU_STATS=keep.wav"},
         "KORU_STATS: 'keep.wav' is the same file as -w 'keep.wav'"},
        {"KORU_STATS names the capture", "zimpa", {"ping.wav"}, {"KORU_WAV=a.wav", "KORU_STATS=./a.wav"},
         "KORU_STATS: './a.wav' is the same file as KORU_WAV 'a.wav'"},
    };
    for (const Case& c : cases) {
        const std::string dir = folder("two-outputs");
        ::symlink("keep.wav", (dir + "/link.wav").c_str());
        ::symlink("new.dro", (dir + "/dangling.dro").c_str());
        // Taken after both links are made, so that they count as part of the folder that must not
        // change.
        const auto before = names_in(dir);
        const Outcome r = run_program(c.program, dir, c.args, c.env);
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_EQ(lines_with(r.err, c.says), 1) << c.name << "\n" << r.err;
        expect_folder_unchanged(dir, before, c.name);
    }
    // Writes to one device stand alone: both outputs to /dev/null work.
    const Outcome r = run_program("midiplay", folder("two-devices"), {"-w", "/dev/null", "song.mid"},
                                  {"KORU_DRO=/dev/null"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Outputs, ClosedStandardDescriptorsAreNotTakenByAnOutput) {
    // open() hands out the lowest free descriptor. With 2 closed, the output file could become
    // descriptor 2, and every message meant for stderr would then land inside the WAV. The rows
    // leave one or all three of the standard descriptors closed.
    const struct {
        const char* name;
        const char* program;
        std::vector<std::string> args, env;
        std::vector<int> closed;
    } cases[] = {
        {"midiplay -w without stderr", "midiplay", {"-w", "out.wav", "song.mid"}, {}, {2}},
        {"zimpa KORU_WAV without stdout", "zimpa", {"ping.wav"}, {"KORU_WAV=out.wav"}, {1}},
        {"zimpa KORU_DSP_WAV without all three", "zimpa", {"ping.wav"}, {"KORU_DSP_WAV=out.wav"}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        const std::string dir = folder("closed-fds");
        const Outcome r = run_program(c.program, dir, c.args, c.env, RunAs{c.closed});
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        // The file is read back because exit status 0 alone would not show that stray text had got
        // into it.
        const Wav wav = read_wav(dir + "/out.wav");
        EXPECT_TRUE(wav.valid) << c.name << ": " << wav.why;
        EXPECT_GT(wav.frames(), 0u) << c.name;
    }
}

namespace {

// Runs a program whose output is a pipe (`stream` "-": its stdout) or a
// FIFO made in `dir`, and reads all of it.
std::vector<std::uint8_t> read_stream(const std::string& dir, const Case& c, const std::string& stream, int& status) {
    // Both ends stay -1 for a FIFO, and the code below uses that to tell the two kinds of stream
    // apart. The parent reads while the child runs, because a pipe holds a limited amount and a
    // child blocked on a full one would not exit. If the pipe cannot be made, `status` keeps the
    // caller's value, -1 in the test below.
    int fds[2] = {-1, -1};
    if (stream == "-") {
        if (pipe(fds) != 0) return {};
    } else {
        ::mkfifo((dir + "/" + stream).c_str(), 0644);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (fds[1] >= 0) dup2(fds[1], 1);
        else dup2(::open("/dev/null", O_WRONLY), 1);
        dup2(::open("/dev/null", O_RDONLY), 0);
        dup2(::open((dir + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        // The opens above use `dir` as the parent sees it, so the change of folder comes after
        // them. _exit rather than exit keeps the forked copy of the test from flushing buffers and
        // running exit handlers that belong to the parent.
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("KORU_AUDIO", "none", 1);
        setenv("KORU_CARD", "sb16", 1);
        // The case's settings come last so that they win over the two defaults. putenv stores the
        // pointer and not a copy, which is fine here since the strings live until execv replaces
        // the process.
        for (const std::string& e : c.env) putenv(const_cast<char*>(e.c_str()));
        const std::string path = std::string(KORU_BINARY_DIR) + "/" + c.program;
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int fd = fds[0];
    // The parent has to give up its own writing end: as long as it were open, read() would wait
    // for more data instead of reporting the end of the stream.
    if (fd >= 0) ::close(fds[1]);
    // A FIFO is opened without waiting for its writer: the program may
    // refuse to run and never open it.
    else fd = ::open((dir + "/" + stream).c_str(), O_RDONLY | O_NONBLOCK);
    std::vector<std::uint8_t> got;
    bool ended = false;
    // A read of 0 bytes is not taken as the end, since a FIFO without a writer gives 0 even before
    // the program has opened it. Only the program's exit ends the stream, and then the loop reads
    // on until nothing is left, to collect what was written between the last read and the exit.
    for (;;) {
        std::uint8_t buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        if (ended) break;   // everything the program wrote is read
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            ended = true;
            // An exit code stays as it is, while death by a signal is moved out of that range:
            // signal 11 gives 1011, which no exit code can equal.
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
            continue;
        }
        // Waits for data for at most 10 ms and then looks at the child again, so a program that
        // never opens the FIFO is still noticed when it exits.
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 10);
    }
    ::close(fd);
    // Needed only when a read error ended the loop. In the other case the child has already been
    // collected and cannot be waited for again.
    if (!ended) status = wait_status(pid);
    return got;
}

}  // namespace

// A pipe or FIFO cannot seek: WAV and DRO go as streams, whose headers
// state the largest sizes; everything after the sizes is what a file of
// the same render holds.
TEST(Outputs, APipeOrFifoGetsAStreamWithTheLargestSizes) {
    // The same song is rendered to plain files first. The streams are compared with these byte for
    // byte, so the test relies on two renders of one song being identical.
    const std::string ref_dir = folder("stream-ref");
    const Outcome ref = run_program("midiplay", ref_dir, {"-w", "ref.wav", "song.mid"}, {"KORU_DRO=ref.dro"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    const auto ref_wav = read_file(ref_dir + "/ref.wav"), ref_dro = read_file(ref_dir + "/ref.dro");
    ASSERT_TRUE(read_wav(ref_dir + "/ref.wav").valid);
    ASSERT_TRUE(read_dro(ref_dir + "/ref.dro").valid);

    const struct { Case run; const char* stream; bool dro; } cases[] = {
        {{"-w to a pipe", "midiplay", {"-w", "/dev/stdout", "song.mid"}, {}, ""}, "-", false},
        {{"-w to a FIFO", "midiplay", {"-w", "out.fifo", "song.mid"}, {}, ""}, "out.fifo", false},
        {{"KORU_DRO to a FIFO", "midiplay", {"-w", "/dev/null", "song.mid"}, {"KORU_DRO=out.fifo"}, ""}, "out.fifo",
         true},
        {{"KORU_DRO to a pipe", "midiplay", {"-w", "/dev/null", "song.mid"}, {"KORU_DRO=/dev/stdout"}, ""}, "-", true},
    };
    for (const auto& c : cases) {
        const std::string dir = folder("stream");
        int status = -1;
        const auto got = read_stream(dir, c.run, c.stream, status);
        const auto err = read_file(dir + "/.stderr");
        EXPECT_EQ(status, 0) << c.run.name << "\n" << std::string(err.begin(), err.end());
        const auto& ref_file = c.dro ? ref_dro : ref_wav;
        // An ASSERT, because the checks below index into `got`: with a short stream, got[40] would
        // lie past its end.
        ASSERT_EQ(got.size(), ref_file.size()) << c.run.name;
        // The sizes: RIFF and data of a WAV, pairs and milliseconds of a DRO.
        const std::size_t sizes[2] = {c.dro ? 12u : 4u, c.dro ? 16u : 40u};
        // The reference gets 0xFF over its size fields, bytes 4-7 and 40-43 of a WAV or 12-15 and
        // 16-19 of a DRO. One comparison then covers everything else in the stream.
        std::vector<std::uint8_t> expected = ref_file;
        for (std::size_t at : sizes) {
            EXPECT_EQ(le32(&got[at]), 0xFFFFFFFFu) << c.run.name << ": the size at " << at;
            std::memset(&expected[at], 0xFF, 4);
        }
        EXPECT_TRUE(got == expected) << c.run.name << ": the stream differs from the file beyond its sizes";
    }
}

// A long render's line dump is written as it goes: memory does not grow
// with the length of the render.
TEST(Outputs, ALineDumpOfALongRenderTakesNoMoreMemoryThanAShortOne) {
    // One short note, then silence for `seconds` (96 ticks a beat at 120
    // beats a minute), then the end of the track.
    auto song = [](int seconds) {
        std::vector<std::uint8_t> track = {0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40};
        std::uint32_t ticks = std::uint32_t(seconds) * 192;
        std::uint8_t v[4];
        int n = 0;
        // The wait is stored as a MIDI variable-length number, seven bits a byte, with the top bit
        // set on all but the last. The digits are found lowest first and then pushed in reverse. 5
        // seconds are 960 ticks, 7 * 128 + 64, which gives 0x87 0x40; 25 seconds are 4800, 37 *
        // 128 + 64, which gives 0xA5 0x40.
        v[n++] = std::uint8_t(ticks & 0x7F);
        while (ticks >>= 7) v[n++] = std::uint8_t(0x80 | (ticks & 0x7F));
        while (n > 0) track.push_back(v[--n]);
        for (std::uint8_t b : {0xFF, 0x2F, 0x00}) track.push_back(b);
        std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0};
        // Only the lowest byte of the four-byte track length is filled in, so the track has to
        // stay below 256 bytes. It has 13 here: 8 for the note, 2 for the wait and 3 for the end.
        file.push_back(std::uint8_t(track.size()));
        file.insert(file.end(), track.begin(), track.end());
        return file;
    };
    const int seconds[] = {5, 25};
    long rss[2] = {};
    std::uint64_t dump[2] = {};
    // Under AddressSanitizer freed memory is held back for a while, which
    // would count as growth: it is not, here.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Added after the options already set, so those stay in force and only the two quarantine
    // sizes are overridden.
    const std::string no_quarantine = std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                      ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    for (int i = 0; i < 2; ++i) {
        const std::string dir = fresh_dir("vcd-memory");
        write_bytes(dir + "/silent.mid", song(seconds[i]));
        const Outcome r = run_program("midiplay", dir, {"-w", "out.wav", "silent.mid"},
                                      {"KORU_VCD=out.vcd", no_quarantine});
        ASSERT_EQ(r.status, 0) << r.err;
        rss[i] = r.max_rss_kb;
        // Read line by line: the test itself must not grow (a program's
        // peak counts its parent's memory from before it started).
        std::FILE* f = std::fopen((dir + "/out.vcd").c_str(), "r");
        ASSERT_NE(f, nullptr);
        char line[256];
        // Starting at -1 lets a first time of 0 pass. The comparison below is strict, so a time
        // that is repeated fails just like one that goes back.
        long long last = -1;
        bool forward = true, whole = true;
        while (std::fgets(line, sizeof line, f)) {
            dump[i] += std::strlen(line);
            // Overwritten on each read, so after the loop it speaks for the last piece only: a
            // dump cut off in the middle of a line leaves it false.
            whole = std::strchr(line, '\n') != nullptr;
            if (line[0] != '#') continue;
            const long long t = std::atoll(line + 1);
            if (t <= last) forward = false;
            last = t;
        }
        std::fclose(f);
        EXPECT_TRUE(whole) << seconds[i] << " s: the last line is whole";
        EXPECT_TRUE(forward) << seconds[i] << " s: its times only go forward";
    }
    // The second song lasts five times as long; asking for a factor of three leaves room for what
    // both dumps share, such as the header. Being strict, it also fails if both dumps are empty,
    // as 0 is not greater than 0.
    EXPECT_GT(dump[1], dump[0] * 3) << "the longer render has the longer dump";
    // The peaks are in KB, so the limit is 20 MB of growth for 20 more seconds of sound.
    EXPECT_LT(rss[1] - rss[0], 20 * 1024) << "memory grew from " << rss[0] << " KB to " << rss[1] << " KB";
}

namespace {

// Whether `user` may run build/PROGRAM in `dir` (every folder on the way
// open to it).
bool user_can_run(uid_t user, const std::string& program, const std::string& dir) {
    // Done in a child because root cannot take back a setuid: the test process itself would lose
    // its rights for the rest of the run. access() checks the real user, which setuid changes too
    // when root calls it.
    const pid_t pid = fork();
    if (pid == 0) {
        if (setuid(user) != 0) _exit(1);
        const std::string path = std::string(KORU_BINARY_DIR) + "/" + program;
        _exit(access(path.c_str(), X_OK) == 0 && access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : 1);
    }
    return wait_status(pid) == 0;
}

}  // namespace

// Names as the file system allows them, links to files yet to be made, and
// files the user may not write.
TEST(Outputs, NamesLinksAndPermissionsAreTakenAsTheFileSystemHasThem) {
    // NAME_MAX is 255 on Linux: 251 letters and the four of ".wav" fill it. A temporary name
    // formed by adding anything to the full name would be too long to create.
    const std::string longest(NAME_MAX - 4, 'n');   // with ".wav": the longest name a folder holds
    const uid_t nobody = 65534;
    // `made` is the file the sound should end up in when it is not the one named on the command
    // line, and null otherwise. `status` also selects the checks: 0 examines the new WAV, anything
    // else the message and the old file.
    const struct { Case run; const char* made; int status; } cases[] = {
        {{"a name of 255 bytes", "midiplay", {"-w", longest + ".wav", "song.mid"}, {}, ""}, nullptr, 0},
        {{"a dangling link", "midiplay", {"-w", "dangling.wav", "song.mid"}, {}, ""}, "made.wav", 0},
        {{"a file the user may not write", "midiplay", {"-w", "ro.wav", "song.mid"}, {},
          "-w: cannot create 'ro.wav': Permission denied"}, nullptr, 2},
    };
    for (const auto& c : cases) {
        const std::string dir = folder("names");
        ::chmod(dir.c_str(), 0777);
        ::symlink("made.wav", (dir + "/dangling.wav").c_str());
        write_bytes(dir + "/ro.wav", kOld);
        ::chmod((dir + "/ro.wav").c_str(), 0444);
        // As root every file may be written: the refusal is seen as another
        // user, where that user can reach the program and the folder.
        if (c.status != 0 && getuid() == 0 && !user_can_run(nobody, c.run.program, dir)) {
            // The case is skipped with a note and not failed, since whether another user can reach
            // the build folder depends on the machine and not on the programs.
            std::printf("'%s' not checked: user %d cannot reach %s\n", c.run.name, int(nobody), dir.c_str());
            continue;
        }
        const Outcome r =
            run_program(c.run.program, dir, c.run.args, c.run.env, RunAs{{}, c.status != 0 ? nobody : 0});
        EXPECT_EQ(r.status, c.status) << c.run.name << "\n" << r.err;
        if (c.status != 0) {
            EXPECT_EQ(lines_with(r.err, c.run.says), 1) << c.run.name << "\n" << r.err;
            EXPECT_EQ(read_file(dir + "/ro.wav"), kOld) << c.run.name;
            continue;
        }
        // args[1] is the name that follows -w, so rows of this table have to keep -w as their
        // first argument.
        const std::string out = dir + "/" + (c.made ? c.made : c.run.args[1]);
        EXPECT_TRUE(read_wav(out).valid) << c.run.name << ": " << read_wav(out).why;
        struct stat st;
        EXPECT_EQ(::lstat((dir + "/" + c.run.args[1]).c_str(), &st), 0) << c.run.name;
        EXPECT_EQ(S_ISLNK(st.st_mode), c.made != nullptr) << c.run.name << ": a link stays a link";
        // rfind with position 0 matches only at the very start, so names beginning with ".n" count
        // as leftovers; the long output name itself starts with "n" and passes.
        for (const std::string& n : names_in(dir))
            EXPECT_NE(n.rfind(".n", 0), 0u) << c.run.name << ": a temporary file is left: " << n;
    }
}
