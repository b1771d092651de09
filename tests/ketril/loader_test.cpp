// The loader's checks and messages, and tracks whose data runs out
// before their End of Track event.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ketril_in_process.h"
#include "ketril_test_util.h"

using namespace ketril_test;

namespace {

// A delta-time of 0, a note-on for note 60 on channel 0, then the end event. The note is never
// released, so a song listed from this track ends with its note counter at 1.
Bytes one_note_track() { return cat({bytes({0x00, 0x90, 0x3C, 0x40}), eot()}); }

// The file is taken by value, so the caller's copy stays as it was. The value goes in high byte
// first, as MIDI files store numbers: 0x100 becomes 0x01, 0x00. The offset counts from the start
// of the file (6 is the low half of the header length, 8 the format, 10 the track count), and both
// bytes must already exist.
Bytes with_header_u16(Bytes file, size_t offset, int value)
{
    file[offset] = static_cast<unsigned char>(value >> 8);
    file[offset + 1] = static_cast<unsigned char>(value);
    return file;
}

// The message is only the loader's own line; the test puts "loadMIDI..." before it and the two
// closing failure lines after it.
struct LoadFailure {
    const char *name;
    Bytes file;
    const char *message;
};

// Nothing is listed from a file that fails to load: the loader's line,
// then the two failure lines, status 255.
TEST(KetrilLoader, EveryFailureMessage)
{
    // Two tracks, so that damage can be placed in the first chunk or in a later one. The header
    // takes 14 bytes, and each track chunk has an 8-byte head (tag and length) before its data.
    const Bytes good = smf(1, {one_note_track(), one_note_track()});
    Bytes not_mthd = good;
    not_mthd[3] = 'h';
    Bytes not_mtrk = good;
    not_mtrk[14 + 3] = 'X';                      // first track chunk: "MTrX"
    Bytes second_not_mtrk = good;
    // Header, first chunk head and first track data are stepped over, which lands on the first
    // letter of the second tag. It becomes "mTrk", so the check must respect case and must run for
    // later chunks too.
    second_not_mtrk[14 + 8 + one_note_track().size() + 0] = 'm';
    // The second chunk's length still counts the three dropped bytes, so its data read comes up
    // short.
    Bytes cut_in_track(good.begin(), good.end() - 3);
    // The first track stays whole and two letters of the second tag remain; a tag cut short counts
    // as a wrong tag, not as a failed read.
    Bytes cut_before_track(good.begin(), good.begin() + 14 + 8 + one_note_track().size() + 2);
    // Keeps the first chunk's tag and two of its four length bytes, so the tag check passes and
    // the length read is what fails.
    Bytes cut_in_length(good.begin(), good.begin() + 14 + 6);
    Bytes huge_length = good;
    // This is the top byte of the big-endian length, so the announced size starts at 0xFF000000,
    // which is negative when held in a signed 32-bit number. It must end as a failed read like any
    // other length beyond the file.
    huge_length[14 + 4] = 0xFF;                  // 4 GB announced

    // Each row damages one thing, so the message shows which check stopped the load. A header
    // length below 6 cannot hold the three header values. A count of 0, and 0xFFFF, which is -1 as
    // a signed 16-bit number, share the message for too many tracks.
    const LoadFailure cases[] = {
        {"not MThd", not_mthd, "MIDI header check failed\n"},
        {"empty file", {}, "MIDI header check failed\n"},
        {"file ends inside the header", Bytes(good.begin(), good.begin() + 11),
         "MIDI header check failed\n"},
        {"header length 0", with_header_u16(good, 6, 0), "MIDI header check failed\n"},
        {"header length 5", with_header_u16(good, 6, 5), "MIDI header check failed\n"},
        {"format 2", with_header_u16(good, 8, 2), "song not format 0 or 1\n"},
        {"format 0x100", with_header_u16(good, 8, 0x100), "song not format 0 or 1\n"},
        {"0 tracks", with_header_u16(good, 10, 0), "tracks > 32\n"},
        {"33 tracks", with_header_u16(good, 10, 33), "tracks > 32\n"},
        {"negative track count", with_header_u16(good, 10, 0xFFFF), "tracks > 32\n"},
        {"first chunk not MTrk", not_mtrk, "MTrk check failed\n"},
        {"second chunk not MTrk", second_not_mtrk, "MTrk check failed\n"},
        {"file ends before a track chunk", cut_before_track, "MTrk check failed\n"},
        {"announces 3 tracks, holds 2", with_header_u16(good, 10, 3), "MTrk check failed\n"},
        {"file ends inside a track length", cut_in_length, "track read failed\n"},
        {"file ends inside track data", cut_in_track, "track read failed\n"},
        {"track length beyond the file", huge_length, "track read failed\n"},
    };
    for (const LoadFailure &c : cases) {
        ScratchDir dir;
        dir.write("bad.mid", c.file);
        Result r = run_ketril({"bad.mid"}, dir.path());
        EXPECT_EQ(r.status, 255) << c.name;
        EXPECT_EQ(r.err, copyright) << c.name;
        EXPECT_EQ(r.out, std::string("loadMIDI...") + c.message +
                             "loadMIDI failed\nparsesong failed\n")
            << c.name;
    }
}

TEST(KetrilLoader, LongerHeaderIsSkippedAndExtraChunksUnread)
{
    ScratchDir dir;
    // With a header length of 8, the first track chunk begins two bytes later than usual. A loader
    // that assumed 6 would look for the tag too early and fail the MTrk check.
    Bytes file = header_chunk(0, 1, 0, 8);               // division 0, header length 8
    // The junk is wrapped as a chunk too, so only the track count of 1 in the header keeps it from
    // being taken as a second track.
    for (const Bytes &t : {one_note_track(), Bytes(text("junk that is no track"))}) {
        Bytes c = track_chunk(t);
        file.insert(file.end(), c.begin(), c.end());
    }
    dir.write("song.mid", file);
    Result r = run_ketril({"song.mid"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, listing_head(0, 1) +
                         " 00000000: tr:01 NOTE ON  ch:00 note:60\n"
                         " 00000000: tr:01 TRACK END: [left: 00]\n"
                         "End of Song\n" + counters({{1, 1}}));
}

// What loadMIDI puts in the record: the header values (the division
// negated when negative, 96 for 0) and one buffer per track holding its
// data as read; no track entry beyond the count.
TEST(KetrilLoader, RecordHoldsHeaderAndTrackData)
{
    struct Case {
        int format, division, expected_division;
    };
    // The division is read as a signed 16-bit number: 0xFFA0 is -96 and gives 96, 0xE728 is -6360
    // and gives 6360. For 0x8000 the negated value 32768 does not fit in 16 signed bits, so -32768
    // is expected to stay as it is.
    const Case cases[] = {
        {0, 96, 96}, {1, 480, 480}, {1, 0, 96}, {0, 0xFFA0, 96}, {1, 0xE728, 6360},
        {0, 0x7FFF, 0x7FFF}, {1, 0x8000, -32768},
    };
    // The three tracks differ in length and content, so buffers that were swapped or cut would not
    // compare equal.
    const std::vector<Bytes> tracks = {one_note_track(), eot(),
                                       cat({bytes({0x00, 0xFF, 0x01, 0x02}), text("ab"), eot()})};
    ScratchDir dir;
    for (const Case &c : cases) {
        dir.write("song.mid", smf(c.format, tracks, c.division));
        // A named, non-const string, because loadMIDI is given a writable character pointer, which
        // data() yields only on such a string.
        std::string path = dir.file("song.mid");
        MIDI *song = nullptr;
        std::string out = capture_stdout([&] { song = loadMIDI(path.data()); });
        std::string row = "division " + std::to_string(c.division);
        EXPECT_EQ(out, "loadMIDI...done\n") << row;
        // An assertion rather than an expectation: the lines below read through the pointer, so
        // the test must stop here if the load failed.
        ASSERT_NE(song, nullptr) << row;
        EXPECT_EQ(song->format, c.format) << row;
        EXPECT_EQ(song->tracks, 3) << row;
        EXPECT_EQ(song->tdivision, c.expected_division) << row;
        // Goes through the whole table and not just the three loaded tracks, because the entries
        // past the count must be null as well.
        for (int i = 0; i < MAX_TRACKS; i++) {
            if (i < 3) {
                ASSERT_NE(song->track[i], nullptr) << row << ", track " << i;
                EXPECT_EQ(trackstart[i], song->track[i]) << row << ", track " << i;
                // trackend points one past the last byte, so comparing the whole range checks the
                // length and the bytes together.
                EXPECT_EQ(Bytes(trackstart[i], trackend[i]), tracks[i]) << row << ", track " << i;
            } else {
                EXPECT_EQ(song->track[i], nullptr) << row << ", track " << i;
                EXPECT_EQ(trackstart[i], nullptr) << row << ", track " << i;
            }
        }
        // Each pass loads a new record, so it is released here, after the last look at its track
        // buffers.
        free_song(song);
    }
}

// The track number counts from 1, as in the listing's "tr:" field. The tick is passed as text
// because it must appear padded to eight digits.
std::string short_report(int trk, const char *tick)
{
    return "ketril: Warning: track " + std::to_string(trk) +
           " runs out of data before its End of Track (tick " + tick + "); track ended\n";
}

// The counts map a track number, from 1, to its final note counter. Only counters that do not end
// at 0 are named, such as a note left on when its track was cut.
struct ShortTrack {
    const char *name;
    std::vector<Bytes> tracks;
    std::string listing;
    std::string report;          // on standard error after the copyright line
    std::map<int, int> counts;
};

// No read goes past a track's buffer: a track whose data runs out ends
// where it runs out, with a warning; what was listed stays listed and the
// other tracks go on to the end of the song.
TEST(KetrilLoader, TrackRunningOutOfDataEndsThere)
{
    // Note 62 goes on at tick 0 and off at tick 16 (0x10), and the track ends there. It outlasts
    // the damaged first track in the cases that use it, so the lines at tick 16 prove that the
    // song went on.
    const Bytes second = bytes({0x00, 0x90, 0x3E, 0x40, 0x10, 0x80, 0x3E, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    const std::string second_listing_0 = " 00000000: tr:02 NOTE ON  ch:00 note:62\n";
    const std::string second_listing_16 =
        " 00000016: tr:02 NOTE OFF ch:00 note:62\n"
        " 00000016: tr:02 TRACK END: [left: 00]\n"
        "End of Song\n";
    // The reported tick is when the unreadable event was due. With 0x05, 0x3E the delta-time is
    // complete and a note without its velocity follows, so the report says 5; a delta-time that is
    // itself cut leaves the tick at the last event, 0. A cut event adds no line and no count, and
    // a cut track gets no TRACK END line, though it no longer counts in "left".
    const ShortTrack cases[] = {
        {"data ends after an event", {bytes({0x00, 0x90, 0x3C, 0x40}), second},
         " 00000000: tr:01 NOTE ON  ch:00 note:60\n" + second_listing_0 + second_listing_16,
         short_report(1, "00000000"), {{1, 1}}},
        {"data ends inside a delta-time", {bytes({0x00, 0x90, 0x3C, 0x40, 0x81, 0x80}), second},
         " 00000000: tr:01 NOTE ON  ch:00 note:60\n" + second_listing_0 + second_listing_16,
         short_report(1, "00000000"), {{1, 1}}},
        {"meta length runs past the end",
         {cat({bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x03, 0x10}), text("ab")}), second},
         " 00000000: tr:01 NOTE ON  ch:00 note:60\n" + second_listing_0 + second_listing_16,
         short_report(1, "00000000"), {{1, 1}}},
        {"meta cut after its type", {bytes({0x00, 0xFF, 0x58}), second},
         second_listing_0 + second_listing_16, short_report(1, "00000000"), {}},
        {"sysex without its closing 0xF7", {bytes({0x00, 0xF0, 0x03, 0x01, 0x02, 0x03}), second},
         second_listing_0 + second_listing_16, short_report(1, "00000000"), {}},
        {"channel event cut short", {bytes({0x00, 0x90, 0x3C, 0x40, 0x05, 0x3E}), second},
         " 00000000: tr:01 NOTE ON  ch:00 note:60\n" + second_listing_0 + second_listing_16,
         short_report(1, "00000005"), {{1, 1}}},
        {"program change without its byte", {bytes({0x00, 0x90, 0x3C, 0x40, 0x0A, 0xC0}), second},
         " 00000000: tr:01 NOTE ON  ch:00 note:60\n" + second_listing_0 + second_listing_16,
         short_report(1, "00000010"), {{1, 1}}},
        {"empty track", {Bytes{}, second}, second_listing_0 + second_listing_16,
         short_report(1, "00000000"), {}},
        {"the last running track runs out",
         {bytes({0x00, 0xFF, 0x2F, 0x00}), bytes({0x00, 0x90, 0x3E, 0x40, 0x20, 0x80, 0x3E})},
         " 00000000: tr:01 TRACK END: [left: 01]\n"
         " 00000000: tr:02 NOTE ON  ch:00 note:62\n"
         "End of Song\n",
         short_report(2, "00000032"), {{2, 1}}},
        {"the only track is empty", {Bytes{}}, "End of Song\n", short_report(1, "00000000"), {}},
    };
    for (const ShortTrack &c : cases) {
        ScratchDir dir;
        dir.write("cut.mid", smf(1, c.tracks));
        Result r = run_ketril({"cut.mid"}, dir.path());
        // Running out of data is only a warning, so the status stays 0, unlike a file that fails
        // to load.
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, copyright + c.report) << c.name;
        EXPECT_EQ(r.out, listing_head(1, static_cast<int>(c.tracks.size())) + c.listing +
                             counters(c.counts))
            << c.name;
    }
}

// A first delta-time of more than one byte is passed over whole, so the
// reading stays in step; the first event is still due at tick 0.
TEST(KetrilLoader, LongFirstDeltaTimeIsPassedOverWhole)
{
    // 0x83, 0x60 is 3 * 128 + 96 = 480. The first one is skipped without being counted, so the
    // note-off falls at tick 480 and not 960. Were only its first byte skipped, 0x60 would be
    // taken for the start of an event.
    ScratchDir dir;
    dir.write("song.mid", smf(0, {bytes({0x83, 0x60, 0x90, 0x3C, 0x40,
                                         0x83, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00})}));
    Result r = run_ketril({"song.mid"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, copyright);
    EXPECT_EQ(r.out, listing_head(0, 1) +
                         " 00000000: tr:01 NOTE ON  ch:00 note:60\n"
                         " 00000480: tr:01 NOTE OFF ch:00 note:60\n"
                         " 00000480: tr:01 TRACK END: [left: 00]\n"
                         "End of Song\n" + counters());
}

}  // namespace

// A song that arrives through a FIFO (no size to be found by seeking) is
// read whole and listed as the same song from a file.
TEST(KetrilLoader, SongFromAFifoListsAsFromAFile)
{
    const Bytes song = smf(1, {one_note_track(), one_note_track()});
    ScratchDir dir;
    dir.write("song.mid", song);
    const Result from_file = run_ketril({"song.mid"}, dir.path());
    // Stops here if the plain file fails, since two runs failing alike would otherwise compare as
    // equal.
    ASSERT_EQ(from_file.status, 0) << from_file.out;
    const std::string fifo = dir.path() + "/fifo.mid";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing waits until a reader opens it, so the writing must happen in
    // another process while the program under test reads.
    const pid_t writer = fork();
    if (writer == 0) {
        write_file(fifo, song);
        // Leaves the child without running the exit handlers or flushing the output buffers it
        // inherited from the test process.
        _exit(0);
    }
    const Result from_fifo = run_ketril({"fifo.mid"}, dir.path());
    // Collects the child once the reading is over, so no finished process is left behind.
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(from_fifo.status, 0) << from_fifo.out;
    EXPECT_EQ(from_fifo.out, from_file.out);
}
