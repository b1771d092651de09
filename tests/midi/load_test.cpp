// Loading Standard MIDI Files into song records.
#include <malloc.h>

#include "midi_test.h"

using mt::Bytes;

namespace {

// Heap bytes in use, in glibc's view.  Small blocks freed into the
// thread cache still count as in use there, so the checks below look for
// the track buffers (all larger than that cache takes); under
// AddressSanitizer the leak check at exit reports anything left behind,
// the song record included.
std::size_t heap_in_use()
{
    return mallinfo2().uordblks;
}
// Well below 3000 bytes, the smallest of the large track buffers used here, so a single one left
// behind exceeds it, while small freed blocks held by the thread cache fit within.
constexpr std::size_t kCacheSlack = 1100;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer replaces malloc, so glibc's count says nothing about the loader's blocks and
// the comparisons are left out.
constexpr bool kHeapCountable = false;
#else
constexpr bool kHeapCountable = true;
#endif

// Note 3C for 96 ticks, then End of Track: 12 bytes.
const Bytes kTrack = {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};

TEST(MidiLoad, ReadsHeaderAndEveryTrack)
{
    // This track sets tempo 0x03D090 = 250000, so the 500000 expected below can only be the
    // default.
    Bytes second = {0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0xFF, 0x2F, 0x00};
    MIDI* s = MIDI_Load(mt::write_file(mt::smf(1, 120, {kTrack, second})).c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->format, 1);
    EXPECT_EQ(s->tracks, 2);
    EXPECT_EQ(s->tdivision, 120);
    EXPECT_EQ(s->tempo, 500000u) << "tempo events are not read at load time";
    ASSERT_EQ(s->tracklen[0], kTrack.size());
    ASSERT_EQ(s->tracklen[1], second.size());
    EXPECT_EQ(Bytes(s->track[0], s->track[0] + s->tracklen[0]), kTrack);
    EXPECT_EQ(Bytes(s->track[1], s->track[1] + s->tracklen[1]), second);
    MIDI_Free(s);
}

TEST(MidiLoad, LongerHeaderIsSkipped)
{
    // A header length of 8 puts two bytes after the usual six; the first track is found only if
    // the stored length is followed.
    Bytes file = mt::cat({mt::header(0, 1, 96, 8), mt::mtrk(kTrack)});
    MIDI* s = MIDI_Load(mt::write_file(file).c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tracks, 1);
    EXPECT_EQ(Bytes(s->track[0], s->track[0] + s->tracklen[0]), kTrack);
    MIDI_Free(s);
}

TEST(MidiLoad, DivisionAsStored)
{
    // The division is taken as a signed 16-bit number and a negative one loses its sign: 0xFFA0 is
    // -96 and gives 96, 0xE728 is -6360 and gives 6360. 0x8000 is -32768, whose positive does not
    // fit, so it becomes 32767. Zero is replaced by 96.
    struct Case { int division; int stored; } cases[] = {
        {96, 96}, {480, 480}, {0, 96}, {0xFFA0, 96}, {0xE728, 6360}, {0x8000, 32767},
        {0x7FFF, 32767},
    };
    for (const Case& c : cases) {
        MIDI* s = MIDI_Load(mt::write_file(mt::smf(0, c.division, {kTrack})).c_str());
        ASSERT_NE(s, nullptr) << "division 0x" << std::hex << c.division;
        EXPECT_EQ(s->tdivision, c.stored) << "division 0x" << std::hex << c.division;
        MIDI_Free(s);
    }
}

TEST(MidiLoad, RejectedFiles)
{
    Bytes good = mt::smf(0, 96, {kTrack});
    Bytes not_mthd = good;
    not_mthd[3] = 'D';
    Bytes short_header = mt::cat({mt::header(0, 1, 96, 5), mt::mtrk(kTrack)});
    Bytes wrong_chunk = mt::cat({mt::header(0, 1, 96), mt::chunk("MTrK", kTrack)});
    // The header announces two tracks and only one follows.
    Bytes one_missing = mt::cat({mt::header(1, 2, 96), mt::mtrk(kTrack)});
    Bytes huge_length = mt::header(0, 1, 96);
    // The chunk claims 0xFFFFFFF0 bytes, nearly 4 GB, but holds one, so the load must fail however
    // the allocation turns out.
    huge_length.insert(huge_length.end(), {'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xF0, 0x00});
    struct Case { const char* name; Bytes bytes; } cases[] = {
        {"format 2", mt::cat({mt::header(2, 1, 96), mt::mtrk(kTrack)})},
        {"0 tracks", mt::header(0, 0, 96)},
        {"33 tracks", mt::cat({mt::header(1, 33, 96), mt::mtrk(kTrack)})},
        {"-1 tracks", mt::cat({mt::header(1, 0xFFFF, 96), mt::mtrk(kTrack)})},
        {"not MThd", not_mthd},
        {"header length 5", short_header},
        {"file ends in the header", Bytes(good.begin(), good.begin() + 11)},
        {"empty file", Bytes()},
        {"chunk type MTrK", wrong_chunk},
        {"second track missing", one_missing},
        {"track longer than the file", huge_length},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MIDI_Load(mt::write_file(c.bytes).c_str()), nullptr) << c.name;
    EXPECT_EQ(MIDI_Load("/nonexistent/dir/song.mid"), nullptr);
}

TEST(MidiLoad, ThirtyTwoTracksLoad)
{
    // 32 is the largest count accepted; RejectedFiles covers 33.
    std::vector<Bytes> tracks(32, kTrack);
    MIDI* s = MIDI_Load(mt::write_file(mt::smf(1, 96, tracks)).c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tracks, 32);
    MIDI_Free(s);
}

TEST(MidiLoad, ChunkAfterTheLastTrackIsNotRead)
{
    // Two tracks announced, three chunks present (the third not even a track).
    Bytes file = mt::cat({mt::header(1, 2, 96), mt::mtrk(kTrack), mt::mtrk(kTrack),
                          mt::chunk("XXXX", Bytes(100, 0xEE))});
    MIDI* s = MIDI_Load(mt::write_file(file).c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tracks, 2);
    MIDI_Free(s);
}

TEST(MidiLoad, FileCutInsideSecondTrackLeavesNothingAllocated)
{
    Bytes file = mt::smf(1, 96, {Bytes(3000, 0x00), Bytes(5000, 0x00)});
    // The cut leaves 4900 of the second track's 5000 bytes. The failure thus comes after the first
    // track is complete, and both buffers have to be released.
    file.resize(file.size() - 100);
    std::string path = mt::write_file(file);
    // Loading and freeing a small song first keeps one-time allocations out of the "before"
    // figure.
    MIDI_Free(MIDI_Load(mt::write_file(mt::smf(0, 96, {kTrack})).c_str()));   // first use of stdio
    std::size_t before = heap_in_use();
    MIDI* s = MIDI_Load(path.c_str());
    std::size_t after = heap_in_use();   // before any assertion allocates
    EXPECT_EQ(s, nullptr);
    if (kHeapCountable) {
        EXPECT_LT(after, before + kCacheSlack) << "a track buffer of the failed load is still allocated";
    }
}

TEST(MidiLoad, FreeReleasesEverything)
{
    std::string path = mt::write_file(mt::smf(1, 96, {Bytes(3000, 0x00), kTrack, Bytes(7000, 0)}));
    MIDI_Free(MIDI_Load(path.c_str()));   // first use of stdio
    std::size_t before = heap_in_use();
    MIDI* s = MIDI_Load(path.c_str());
    std::size_t loaded = heap_in_use();
    MIDI_Free(s);
    std::size_t after = heap_in_use();   // before any assertion allocates
    EXPECT_NE(s, nullptr);
    if (kHeapCountable) {
        // The tracks total 3000 + 12 + 7000 = 10012 bytes. This check shows that the count really
        // sees the buffers, without which the one below would prove nothing.
        EXPECT_GT(loaded, before + 10000);
        EXPECT_LT(after, before + kCacheSlack) << "a track buffer is still allocated";
    }
    MIDI_Free(nullptr);   // nothing to release
}

TEST(MidiLoad, EmptyTrackLoads)
{
    MIDI* s = MIDI_Load(mt::write_file(mt::smf(1, 96, {Bytes(), kTrack})).c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tracklen[0], 0u);
    // A track of length 0 still gets a non-null pointer, so a null one is not a sign of an empty
    // track.
    EXPECT_NE(s->track[0], nullptr);
    MIDI_Free(s);
}

}  // namespace
