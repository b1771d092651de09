// The tick loop: silent stretches are skipped, with exactly the listing
// that one pass per tick gives.
#include <dirent.h>

#include "ketril_in_process.h"
#include "corpus_dir.h"
#include "ketril_test_util.h"

using namespace ketril_test;

namespace {

// Lists a file in this process, from a clean start, one pass per tick or
// skipping; standard output and the final note counters are returned.
std::string list_in_process(const std::string &path, int naive)
{
    // The player's state is global, so anything left by an earlier run, note counters included,
    // would show up in this listing.
    reset_ketril_state(naive);
    std::string out = capture_stdout([&] {
        // The parser is given a writable, zero-ended name, so the const path is copied and the
        // terminator added by hand.
        std::vector<char> name(path.begin(), path.end());
        name.push_back(0);
        MIDI *song = parsesong(name.data());
        if (song)
            free_song(song);
    });
    // The bound is inclusive because the counters are indexed by track number from 1, which puts
    // the last track's counter at MAX_TRACKS.
    for (int k = 0; k <= MAX_TRACKS; k++)
        out += "NoteCount[" + std::to_string(k) + "] = " + std::to_string(NoteCount[k]) + "\n";
    return out;
}

// The strings are compared inside EXPECT_TRUE, so a mismatch prints the song's name and not two
// whole listings. Two runs that both failed to load would also match, which is why the end line is
// required as well.
void expect_same_listing(const std::string &path, const std::string &name)
{
    std::string naive = list_in_process(path, 1);
    std::string skipping = list_in_process(path, 0);
    EXPECT_TRUE(naive == skipping) << name << ": the listings differ";
    EXPECT_NE(naive.find("End of Song\n"), std::string::npos) << name;
}

TEST(KetrilTicks, SkippingGivesTheListingOfOnePassPerTick)
{
    struct Song {
        const char *name;
        std::vector<Bytes> tracks;
    };
    // The delta-times sit on edges. 0xC0, 0x80, 0x00 is 2^20 and 0xBF, 0xFF, 0x7F is one less, so
    // two tracks wake on neighbouring ticks after a long silence. 0x8F, 0xFF, 0xFF, 0xFF, 0x7F
    // carries 35 bits, whose low 32 are all ones.
    const Song songs[] = {
        {"tracks at different paces",
         {cat({bytes({0x00, 0x90, 0x3C, 0x40, 0x07, 0x80, 0x3C, 0x00, 0x00, 0x90, 0x3E, 0x40,
                      0x81, 0x00, 0x3E, 0x00}), eot()}),
          cat({bytes({0x05, 0xC1, 0x05, 0x03, 0x91, 0x30, 0x40, 0x8F, 0x7F, 0x81, 0x30, 0x00}),
               eot()}),
          cat({bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0xBF, 0x40, 0xB0, 0x7B, 0x00,
                      0x01, 0xFF, 0x2F, 0x00})})}},
        {"a silent stretch of 2^20 ticks",
         {cat({bytes({0x00, 0x90, 0x3C, 0x40, 0xC0, 0x80, 0x00, 0x80, 0x3C, 0x00}), eot()}),
          cat({bytes({0x00, 0xFF, 0x01, 0x01, 'x', 0xBF, 0xFF, 0x7F, 0xFF, 0x01, 0x01, 'y'}),
               eot()})}},
        {"delta-times that overflow the countdown",
         {cat({bytes({0x00, 0x90, 0x3C, 0x40, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x00,
                      0x88, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x40}), eot()}),
          eot()}},
        {"a track that runs out of data",
         {bytes({0x00, 0x90, 0x3C, 0x40, 0x40}),
          cat({bytes({0x00, 0x90, 0x3E, 0x40, 0x83, 0x00, 0x80, 0x3E, 0x00}), eot()})}},
    };
    ScratchDir dir;
    for (const Song &s : songs) {
        dir.write("song.mid", smf(1, s.tracks));
        expect_same_listing(dir.file("song.mid"), s.name);
    }
}

// Real songs, when the corpus is there.
TEST(KetrilTicks, SkippingGivesTheSameListingOfCorpusSongs)
{
    std::string midi_dir = corpus_dir() + "/midi";
    std::vector<std::string> names;
    if (DIR *d = opendir(midi_dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    if (names.empty())
        GTEST_SKIP() << "no corpus at " << midi_dir;
    // readdir gives names in no fixed order; sorting makes the choice of every seventh song the
    // same from run to run.
    std::sort(names.begin(), names.end());
    // every seventh song keeps the one-pass-per-tick runs short
    for (size_t i = 0; i < names.size(); i += 7)
        expect_same_listing(midi_dir + "/" + names[i], names[i]);
}

// 32 tracks silent for 2^27 ticks: one pass per tick would take billions
// of steps, skipping takes a few.
TEST(KetrilTicks, LongSilenceListsAtOnce)
{
    std::vector<Bytes> tracks;
    std::string at_start, at_end;
    for (int i = 0; i < 32; i++) {
        // Tracks 1 and 17 share a channel, but each track has its own note number, so no two
        // tracks play the same note.
        int ch = i % 16;
        // 0xC0, 0x80, 0x80, 0x00 is 64 * 2^21 = 134217728 ticks, the same silence in each track,
        // so nothing is due in between.
        tracks.push_back(cat({bytes({0x00, 0x90 | ch, i, 0x40,
                                     0xC0, 0x80, 0x80, 0x00, 0x80 | ch, i, 0x00}), eot()}));
        char line[96];
        snprintf(line, sizeof line, " 00000000: tr:%02d NOTE ON  ch:%02d note:%02d\n", i + 1, ch, i);
        at_start += line;
        // The tick has nine digits here and simply outgrows the usual eight. Tracks are served in
        // order within a tick, so track 1 ends with 31 left and track 32 with none.
        snprintf(line, sizeof line,
                 " 134217728: tr:%02d NOTE OFF ch:%02d note:%02d\n"
                 " 134217728: tr:%02d TRACK END: [left: %02d]\n",
                 i + 1, ch, i, i + 1, 31 - i);
        at_end += line;
    }
    ScratchDir dir;
    dir.write("long.mid", smf(1, tracks));
    Result r = run_ketril({"long.mid"}, dir.path(), 20);
    EXPECT_EQ(r.signal, 0) << "ketril did not finish";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, listing_head(1, 32) + at_start + at_end + "End of Song\n" + counters());
}

}  // namespace
