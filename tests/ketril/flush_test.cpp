// Standard output is flushed after each note off, note on, polyphonic
// pressure, control change, program change and channel pressure line, not
// after pitch bend, system and meta lines; and what the listing has put
// out always comes before a warning on standard error.
#include "ketril_in_process.h"
#include "ketril_test_util.h"

using namespace ketril_test;

namespace {

// One event and the line it lists.
struct Row {
    const char *name;
    Bytes event;
    const char *line;
};

// Standard output (and, where asked, standard error) go to a scratch file
// that is read back without flushing anything: what it holds is what
// reached the console.
class KetrilFlush : public ::testing::Test {
protected:
    char name[32] = "/tmp/ketril-flush-XXXXXX";
    int fd = -1, saved_out = -1, saved_err = -1;
    MIDI song{};
    Bytes data;

    void SetUp() override
    {
        reset_ketril_state();
        song.tracks = 1;
        TrCount = 1;
        song.lastevent[0] = 0x80;
        song.active[0] = 1;
        fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        fflush(stdout);
        fflush(stderr);
        saved_out = dup(1);
        saved_err = dup(2);
        dup2(fd, 1);
    }
    void TearDown() override
    {
        listing_drain();
        fflush(stdout);
        fflush(stderr);
        dup2(saved_out, 1);
        dup2(saved_err, 2);
        close(saved_out);
        close(saved_err);
        close(fd);
        unlink(name);
    }
    std::string on_console() const { return read_file(name); }

    // Lists the events of a track one by one; returns what reached the
    // console after each.
    std::vector<std::string> list(const Bytes &events, const std::vector<size_t> &sizes)
    {
        data = events;
        song.track[0] = data.data();
        trackend[0] = data.data() + data.size();
        std::vector<std::string> seen;
        size_t at = 0;
        for (size_t n : sizes) {
            EXPECT_EQ(process_event(&song.track[0], &song, 0), 0);
            at += n;
            EXPECT_EQ(song.track[0], data.data() + at) << "event " << seen.size();
            seen.push_back(on_console());
        }
        return seen;
    }
};

TEST_F(KetrilFlush, OwedLinesReachTheConsoleAtOnce)
{
    const Row rows[] = {
        {"note off", bytes({0x81, 0x3C, 0x40}), " 00000000: tr:01 NOTE OFF ch:01 note:60\n"},
        {"note on", bytes({0x91, 0x3C, 0x40}), " 00000000: tr:01 NOTE ON  ch:01 note:60\n"},
        {"note on, velocity 0", bytes({0x91, 0x3C, 0x00}),
         " 00000000: tr:01 NOTE OFF ch:01 note:60\n"},
        {"running status", bytes({0x3E, 0x40}), "<00000000: tr:01 NOTE ON  ch:01 note:62\n"},
        {"polyphonic pressure", bytes({0xA2, 0x3C, 0x10}), " 00000000: tr:01 POLY AFTERTOUCH ch:02 \n"},
        {"control change", bytes({0xB3, 0x07, 0x64}),
         " 00000000: tr:01 CTRL CHANGE Main volume       value:100 \n"},
        {"program change", bytes({0xC4, 0x00}),
         " 00000000: tr:01 LOAD INST   ch:04 inst:000 (Acoustic Grand Piano)\n"},
        {"channel pressure", bytes({0xD5, 0x20}), " 00000000: tr:01 CHNL PRESS ch:05 press:032 \n"},
    };
    std::string expected;
    Bytes events;
    std::vector<size_t> sizes;
    for (const Row &r : rows) {
        events.insert(events.end(), r.event.begin(), r.event.end());
        sizes.push_back(r.event.size());
    }
    std::vector<std::string> seen = list(events, sizes);
    for (size_t i = 0; i < std::size(rows); i++) {
        expected += rows[i].line;
        EXPECT_EQ(seen[i], expected) << rows[i].name;
    }
}

TEST_F(KetrilFlush, OtherLinesWaitForTheNextOwedOne)
{
    const Row rows[] = {
        {"pitch bend", bytes({0xE0, 0x00, 0x40}), " 00000000: tr:01 PITCH BEND ch:00 \n"},
        {"system exclusive", bytes({0xF0, 0x01, 0xF7}), " 00000000: tr:01 SYSEX: bytes: 0xf7 \n"},
        {"text", bytes({0xFF, 0x01, 0x02, 'h', 'i'}), " 00000000: tr:01 TEXT EVENT: 'hi'\n"},
        {"tempo", bytes({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}),
         " 00000000: tr:01 SET TEMPO: tempo = 500000\n"},
        {"time signature", bytes({0xFF, 0x58, 0x01, 0x04}), " 00000000: tr:01 TIME SIG: 0x04 \n"},
        {"tune request", bytes({0xF6}), " 00000000: tr:01 TUNE REQUEST \n"},
    };
    for (const Row &r : rows) {
        std::string base = on_console();
        std::vector<std::string> seen =
            list(cat({r.event, bytes({0x90, 0x3C, 0x40})}), {r.event.size(), 3});
        EXPECT_EQ(seen[0], base) << r.name << ": put out before an owed flush";
        EXPECT_EQ(seen[1], base + r.line + " 00000000: tr:01 NOTE ON  ch:00 note:60\n")
            << r.name << ": not put out in order with the next owed line";
    }
}

// A track that runs out of data: everything listed before it reaches the
// console before the warning does, also a line that was owed no flush.
TEST_F(KetrilFlush, WarningComesAfterWhatWasListed)
{
    ScratchDir dir;
    dir.write("cut.mid", smf(1, {bytes({0x00, 0xE0, 0x00, 0x40, 0x00, 0x90}),
                                 cat({bytes({0x00, 0xFF, 0x01, 0x01, 'x', 0x10, 0xE1, 0x00, 0x40}),
                                      eot()})}));
    dup2(fd, 2);                        // standard error into the same file
    std::string path = dir.file("cut.mid");
    MIDI *loaded = parsesong(path.data());
    ASSERT_NE(loaded, nullptr);
    free_song(loaded);
    listing_drain();
    fflush(stdout);
    fflush(stderr);
    EXPECT_EQ(on_console(),
              "loadMIDI...done\nMidi Format:        1\nNumber of Tracks:   2\n"
              " 00000000: tr:01 PITCH BEND ch:00 \n"
              "ketril: Warning: track 1 runs out of data before its End of Track "
              "(tick 00000000); track ended\n"
              " 00000000: tr:02 TEXT EVENT: 'x'\n"
              " 00000016: tr:02 PITCH BEND ch:01 \n"
              " 00000016: tr:02 TRACK END: [left: 00]\n"
              "End of Song\n");
}

}  // namespace
