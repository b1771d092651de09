// The command line: options, which file is opened, exit statuses.
#include "ketril_test_util.h"

using namespace ketril_test;

namespace {

const std::string syntax_text =
    "ketril: Syntax: ketril file[.mid] \n"
    "  Input file is a .MID file (file extension is optional if .MID)\n";

// A one-track song whose text event tells which file was listed.
Bytes tagged_song(char tag)
{
    return smf(0, {cat({bytes({0x00, 0xFF, 0x01, 0x01, tag}), eot()})});
}

std::string tagged_listing(char tag)
{
    return listing_head(0, 1) + " 00000000: tr:01 TEXT EVENT: '" + std::string(1, tag) +
           "'\n 00000000: tr:01 TRACK END: [left: 00]\nEnd of Song\n" + counters();
}

std::string open_failed(const std::string &name)
{
    return "loadMIDI...fopen failed can't open '" + name +
           "\nloadMIDI failed\nparsesong failed\n";
}

struct CmdCase {
    const char *name;
    std::vector<std::pair<std::string, char>> files;   // file name, tag
    std::vector<std::string> args;
    std::string out;
    std::string err;        // after the copyright line
    int status;
};

TEST(KetrilCommandLine, OptionsNamesAndStatuses)
{
    const std::string long_dir(100, 'd');
    const CmdCase cases[] = {
        {"no arguments", {}, {}, "", syntax_text, 255},
        {"-?", {{"song.mid", 'A'}}, {"-?"}, "", syntax_text, 255},
        {"/?", {}, {"/?"}, "", syntax_text, 255},
        {"-? after a file name", {{"song.mid", 'A'}}, {"song.mid", "-?"}, "", syntax_text, 255},
        {"-x", {}, {"-x"}, "", "ketril: Unknown Parameter: '-x'\n", 1},
        {"/X keeps its case in the message", {}, {"/X"}, "",
         "ketril: Unknown Parameter: '/X'\n", 1},
        {"lone -", {}, {"-"}, "", "ketril: Unknown Parameter: '-'\n", 1},
        {"file then -x", {{"song.mid", 'A'}}, {"song.mid", "-x"}, "",
         "ketril: Unknown Parameter: '-x'\n", 1},
        {"two file names: the first is listed", {{"one.mid", 'A'}, {"two.mid", 'B'}},
         {"one.mid", "two.mid"}, tagged_listing('A'), "", 0},
        {"mixed case, as typed", {{"MySong.mid", 'M'}}, {"MySong.mid"}, tagged_listing('M'), "",
         0},
        {"mixed case without extension", {{"MySong.mid", 'M'}}, {"MySong"}, tagged_listing('M'),
         "", 0},
        {"no lower-casing", {{"mysong.mid", 'm'}}, {"MYSONG"}, open_failed("MYSONG.mid"), "",
         255},
        {"no dot: .mid added", {{"song.mid", 'A'}}, {"song"}, tagged_listing('A'), "", 0},
        {"own extension kept", {{"song.txt", 'T'}, {"song.txt.mid", 'X'}}, {"song.txt"},
         tagged_listing('T'), "", 0},
        {"a dot in a directory does not count", {{"tunes.d/song.mid", 'D'}},
         {"tunes.d/song"}, tagged_listing('D'), "", 0},
        {"../ in front", {{"tunes/song.mid", 'U'}}, {"../tunes/song"}, tagged_listing('U'), "",
         0},
        {"backslash separates too", {{"dir.x\\song.mid", 'W'}}, {"dir.x\\song"},
         tagged_listing('W'), "", 0},
        {"missing file", {}, {"nothere"}, open_failed("nothere.mid"), "", 255},
        {"name longer than 63 characters", {{long_dir + "/" + long_dir + ".mid", 'L'}},
         {long_dir + "/" + long_dir}, tagged_listing('L'), "", 0},
    };
    for (const CmdCase &c : cases) {
        ScratchDir dir;
        std::string cwd = dir.path();
        for (const auto &[name, tag] : c.files)
            dir.write(name, tagged_song(tag));
        if (std::string(c.name) == "../ in front") {
            std::filesystem::create_directories(dir.file("work"));
            cwd = dir.file("work");
        }
        Result r = run_ketril(c.args, cwd);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, copyright + c.err) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

// An argument starting with '/' is a path when it holds a further '/'
// (no option does) or names an existing file; otherwise it is an option.
// A name without extension that names a file only as typed is used as
// typed: /dev/stdin is the file on stdin.
TEST(KetrilCommandLine, AbsolutePathIsAFileName)
{
    ScratchDir dir;
    dir.write("Song.mid", tagged_song('S'));
    dir.write("stdin.mid", tagged_song('I'));
    struct Case {
        std::string arg, out, err;
        int status;
    };
    const Case cases[] = {
        {dir.file("Song.mid"), tagged_listing('S'), "", 0},
        {dir.file("Song"), tagged_listing('S'), "", 0},
        {dir.file("song"), open_failed(dir.file("song") + ".mid"), "", 255},
        {"/no/such/dir/x.mid", open_failed("/no/such/dir/x.mid"), "", 255},
        {"/dev/stdin", tagged_listing('I'), "", 0},
        {"/nothere.mid", "", "ketril: Unknown Parameter: '/nothere.mid'\n", 1},
    };
    for (const Case &c : cases) {
        Result r = run_ketril({c.arg}, "/", 60, dir.file("stdin.mid"));
        EXPECT_EQ(r.status, c.status) << c.arg;
        EXPECT_EQ(r.out, c.out) << c.arg;
        EXPECT_EQ(r.err, copyright + c.err) << c.arg;
    }
}

// The name buffer holds the longest path the C library takes; a longer
// name is refused with a message and nothing is opened.
TEST(KetrilCommandLine, OverlongNameIsRefused)
{
    ScratchDir dir;
    const std::string fits(FILENAME_MAX - 5, 'a');       // with ".mid": FILENAME_MAX - 1
    Result r = run_ketril({fits}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, open_failed(fits + ".mid"));

    const std::string too_long(FILENAME_MAX - 4, 'a');
    r = run_ketril({too_long}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, copyright + "ketril: Error: file name too long: '" + too_long + "'\n");

    // every argument is still examined first
    r = run_ketril({too_long, "-x"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, copyright + "ketril: Unknown Parameter: '-x'\n");
}

}  // namespace

// A listing that cannot be written (a full disk) is a failure: one
// message with the reason, status 2.
TEST(KetrilCommandLine, AListingThatCannotBeWrittenIsAFailure)
{
    ScratchDir dir;
    dir.write("song.mid", tagged_song('A'));
    const std::string err = dir.path() + "/err.txt";
    const int rc = std::system(("cd " + dir.path() + " && " + ketril_path() + " song.mid >/dev/full 2>" + err).c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 2);
    EXPECT_EQ(read_file(err), copyright + "ketril: Error: cannot write the listing: No space left on device\n");
}
