// The programs' output files (-w, KORU_WAV, KORU_DSP_WAV, KORU_DRO,
// KORU_TRACE) never destroy an input or an old file, and a file that
// cannot be written is a failure of the program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"
#include "programs.h"

using namespace hosttest;

namespace {

const std::string kSong = std::string(KORU_SOURCE_DIR) + "/songs/koru-theme.mid";
const std::string kSound = std::string(KORU_SOURCE_DIR) + "/sounds/ping.wav";
const std::vector<std::uint8_t> kOld = {'o', 'l', 'd', '\n'};

struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* says;
};

// A folder with the song, the sound, a hard link to the sound and old
// files keep.wav, keep.dro and keep.trace.
std::string folder(const std::string& name) {
    const std::string dir = fresh_dir(name);
    copy_file(kSong, dir + "/song.mid");
    copy_file(kSound, dir + "/ping.wav");
    ::link((dir + "/ping.wav").c_str(), (dir + "/same.wav").c_str());
    write_bytes(dir + "/notmidi.mid", {'R', 'I', 'F', 'F', 0, 0, 0, 0});
    for (const char* f : {"keep.wav", "keep.dro", "keep.trace"}) write_bytes(dir + "/" + f, kOld);
    return dir;
}

void expect_folder_unchanged(const std::string& dir, const std::set<std::string>& before, const std::string& name) {
    EXPECT_EQ(names_in(dir), before) << name << ": no file may appear or go";
    EXPECT_EQ(read_file(dir + "/song.mid"), read_file(kSong)) << name;
    EXPECT_EQ(read_file(dir + "/ping.wav"), read_file(kSound)) << name;
    for (const char* f : {"keep.wav", "keep.dro", "keep.trace"})
        EXPECT_EQ(read_file(dir + "/" + f), kOld) << name << ": " << f;
}

}  // namespace

TEST(Outputs, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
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
    };
    for (const Case& c : cases) {
        const std::string dir = folder("same-input");
        const auto before = names_in(dir);
        const Outcome r = run_program(c.program, dir, c.args, c.env);
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_EQ(lines_with(r.err, c.says), 1) << c.name << "\n" << r.err;
        expect_folder_unchanged(dir, before, c.name);
    }
}

TEST(Outputs, NothingProducedLeavesOldFilesAsTheyWereAndMakesNoNewOne) {
    const std::vector<std::string> captures = {"KORU_WAV=keep.wav", "KORU_DSP_WAV=new.wav", "KORU_DRO=keep.dro",
                                               "KORU_TRACE=keep.trace", "KORU_VCD=keep.vcd"};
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
    const Wav wav = read_wav(dir + "/keep.wav");
    EXPECT_TRUE(wav.valid) << wav.why;
    EXPECT_GT(wav.frames(), 48000u);
    struct stat st;
    ASSERT_EQ(::stat((dir + "/keep.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::lstat((dir + "/link.dro").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const Dro dro = read_dro(dir + "/keep.dro");
    EXPECT_TRUE(dro.valid) << dro.why;
    EXPECT_FALSE(dro.writes.empty());
    EXPECT_TRUE(read_wav(dir + "/new.wav").valid);
    const auto trace = read_file(dir + "/keep.trace");
    ASSERT_GT(trace.size(), kOld.size());
    EXPECT_EQ(trace.back(), '\n');
    const std::set<std::string> expected = {"song.mid", "ping.wav", "same.wav", "notmidi.mid", "keep.wav",
                                            "keep.dro", "keep.trace", "link.dro", "new.wav"};
    EXPECT_EQ(names_in(dir), expected) << "no temporary file is left";
}

TEST(Outputs, AFileThatCannotBeWrittenEndsTheProgramWithStatus2AndOneMessage) {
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
    };
    for (const Case& c : cases) {
        const std::string dir = folder("full");
        const Outcome r = run_program(c.program, dir, c.args, c.env);
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_EQ(lines_with(r.err, c.says), 1) << c.name << "\n" << r.err;
        EXPECT_EQ(lines_with(r.err, "No space left on device") + lines_with(r.err, "Is a directory"), 1)
            << c.name << ": the reason\n" << r.err;
        EXPECT_EQ(r.err.find("wrote"), std::string::npos) << c.name << "\n" << r.err;
    }
}
