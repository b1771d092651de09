// The voice allocation model and the note counters, driven in this
// process through the listing of note events.
#include "ketril_in_process.h"
#include "ketril_test_util.h"

using namespace ketril_test;

namespace {

// A song record with a buffer per track that events are listed from.
class KetrilVoiceModel : public ::testing::Test {
protected:
    MIDI song{};
    // Owns the bytes that song.track and trackend point into, so an entry must stay unchanged
    // while its event is being read.
    Bytes data[MAX_TRACKS];

    void SetUp() override
    {
        // Voices, waiting list and counters are globals shared by the tests in this process, so
        // each test has to start by clearing them.
        reset_ketril_state();
        song.tracks = MAX_TRACKS;
        TrCount = MAX_TRACKS;
        for (int i = 0; i < MAX_TRACKS; i++) {
            song.lastevent[i] = 0x80;
            song.active[i] = 1;
        }
    }

    // Lists one event of the given track; returns its line.
    std::string event(int track, Bytes ev)
    {
        // Storing the event may move the buffer, so both pointers are set again after it. Tracks
        // are numbered from 0 here, but from 1 in the listing and in NoteCount.
        data[track] = ev;
        song.track[track] = data[track].data();
        trackend[track] = data[track].data() + data[track].size();
        std::string line = capture_stdout([&] {
            EXPECT_EQ(process_event(&song.track[track], &song, track), 0);
            // Listed lines may still sit in a buffer, so they are drained before the capture ends.
            listing_drain();
        });
        // The reader moves the track pointer along; if it stopped short of the end or passed it,
        // the event's length was misjudged.
        EXPECT_EQ(song.track[track], trackend[track]) << "event not read whole";
        return line;
    }
    void note_on(int track, int chan, int note) { event(track, bytes({0x90 | chan, note, 0x40})); }
    void note_off(int track, int chan, int note) { event(track, bytes({0x80 | chan, note, 0x40})); }

    int voices_on() const
    {
        // The on field is 0 or 1, so the sum is the number of sounding voices.
        int n = 0;
        for (const VOICE &v : voice)
            n += v.on;
        return n;
    }
};

// There are 18 voices, filled from the lowest index, so notes 40 to 57 sound and the nineteenth,
// 58, goes to the waiting list. It still counts in NotePlaying and in the track's counter.
TEST_F(KetrilVoiceModel, NineteenNotesAtOnce)
{
    event(0, bytes({0xC2, 0x21}));                  // channel 2 plays program 33
    for (int n = 0; n < 19; n++)
        note_on(0, 2, 40 + n);
    for (int v = 0; v < 18; v++) {
        EXPECT_EQ(voice[v].on, 1u) << "voice " << v;
        EXPECT_EQ(voice[v].freq, 40u + v) << "voice " << v;
        EXPECT_EQ(voice[v].chan, 2u) << "voice " << v;
        EXPECT_EQ(voice[v].inst, 33u) << "voice " << v;
        EXPECT_EQ(voice[v].track, 0u) << "voice " << v;
        EXPECT_EQ(voice[v].count, 0u) << "voice " << v;
    }
    EXPECT_EQ(waiting[0].on, 1u);
    EXPECT_EQ(waiting[0].freq, 58u);
    EXPECT_EQ(NotePlaying, 19);
    EXPECT_EQ(NoteCount[1], 19);

    note_off(0, 2, 58);                             // the nineteenth leaves the waiting list
    EXPECT_EQ(waiting[0].on, 0u);
    EXPECT_EQ(voices_on(), 18);
    EXPECT_EQ(NotePlaying, 18);
    EXPECT_EQ(NoteCount[1], 18);
}

TEST_F(KetrilVoiceModel, WaitingNoteIsNotPromotedAndFreedVoiceIsReused)
{
    for (int n = 0; n < 19; n++)
        note_on(0, 0, 40 + n);
    // Note 45 is 40 + 5 and so sits in voice 5. The next new note takes that voice, although note
    // 58 has been waiting longer.
    note_off(0, 0, 45);                             // frees voice 5
    EXPECT_EQ(voice[5].on, 0u);
    EXPECT_EQ(waiting[0].on, 1u) << "a waiting note stays waiting";
    note_on(0, 1, 90);
    EXPECT_EQ(voice[5].on, 1u);
    EXPECT_EQ(voice[5].freq, 90u);
    EXPECT_EQ(voice[5].chan, 1u);
    EXPECT_EQ(waiting[1].on, 0u);
}

// A note-off releases a single entry, the first match from the lowest index, so a doubled note
// needs two of them.
TEST_F(KetrilVoiceModel, SameNoteTwiceTakesTwoEntriesReleasedLowestFirst)
{
    note_on(0, 0, 60);
    note_on(0, 0, 60);
    note_off(0, 0, 60);
    EXPECT_EQ(voice[0].on, 0u);
    EXPECT_EQ(voice[1].on, 1u);
    note_off(0, 0, 60);
    EXPECT_EQ(voice[1].on, 0u);
    EXPECT_EQ(NotePlaying, 0);
}

TEST_F(KetrilVoiceModel, NoteOffWithoutNoteOnOnlyLowersTheCounter)
{
    note_on(0, 0, 60);
    std::string line = event(3, bytes({0x90, 0x3D, 0x00}));   // velocity 0: a note off
    EXPECT_EQ(line, " 00000000: tr:04 NOTE OFF ch:00 note:61\n");
    // The counter follows the events of its track without checking that a note was on, so it can
    // go below 0. NotePlaying changes only when an entry is really released.
    EXPECT_EQ(NoteCount[4], -1);
    EXPECT_EQ(voice[0].on, 1u);
    EXPECT_EQ(NotePlaying, 1);
}

// A note is found by channel and number, whatever track started it. The counter lowered is that of
// the track holding the note-off, so track 1 stays at 1 and track 2 drops to -1.
TEST_F(KetrilVoiceModel, NoteOffInAnotherTrackReleasesTheNote)
{
    note_on(0, 5, 60);
    note_off(1, 5, 60);
    EXPECT_EQ(voice[0].on, 0u);
    EXPECT_EQ(NoteCount[1], 1);
    EXPECT_EQ(NoteCount[2], -1);
    EXPECT_EQ(NotePlaying, 0);
    note_on(31, 5, 61);                              // track 32
    EXPECT_EQ(NoteCount[32], 1);
    EXPECT_EQ(voice[0].track, 31u);
}

TEST_F(KetrilVoiceModel, AllNotesOffClearsCountersAndVoicesNotTheWaitingList)
{
    // Notes 30 to 47 fill the voices, and 48 and 49 wait.
    for (int n = 0; n < 20; n++)
        note_on(n % 3, 0, 30 + n);
    // The event is on channel 7 in track 5 while the notes are on channel 0 in tracks 1 to 3: the
    // clearing ignores both channel and track. NotePlaying is not lowered and stays at 20.
    std::string line = event(4, bytes({0xB7, 123, 0}));
    EXPECT_EQ(line, " 00000000: tr:05 CTRL CHANGE ALL NOTES OFF \n");
    for (int k = 0; k <= MAX_TRACKS; k++)
        EXPECT_EQ(NoteCount[k], 0) << "track " << k;
    EXPECT_EQ(voices_on(), 0);
    EXPECT_EQ(waiting[0].on, 1u);
    EXPECT_EQ(waiting[1].on, 1u);
    EXPECT_EQ(NotePlaying, 20);
    // a waiting note is still released by its note-off
    note_off(0, 0, 48);
    EXPECT_EQ(waiting[0].on, 0u);
    EXPECT_EQ(NotePlaying, 19);
}

TEST_F(KetrilVoiceModel, FullWaitingListRecordsTheNoteNowhere)
{
    // Fills the voices and then the waiting list to the last entry; the remainders keep channels
    // and notes within their MIDI ranges.
    for (int n = 0; n < NUM_VOICES + NUM_WAITING; n++)
        note_on(n % 2, n % 16, n % 128);
    EXPECT_EQ(NotePlaying, NUM_VOICES + NUM_WAITING);
    VOICE voices_before[NUM_VOICES];
    VOICE waiting_before[NUM_WAITING];
    // Copies both tables whole, so that a change to any field of any entry shows up in the
    // comparison below.
    memcpy(voices_before, voice, sizeof(voice));
    memcpy(waiting_before, waiting, sizeof(waiting));
    int count_before = NoteCount[3];

    std::string line = event(2, bytes({0x9A, 0x7F, 0x40}));
    EXPECT_EQ(line, " 00000000: tr:03 NOTE ON  ch:10 note:127\n");
    // The track's counter rises although the note found no place, while NotePlaying counts only
    // notes that were stored.
    EXPECT_EQ(NoteCount[3], count_before + 1);
    EXPECT_EQ(NotePlaying, NUM_VOICES + NUM_WAITING);
    EXPECT_EQ(memcmp(voices_before, voice, sizeof(voice)), 0);
    EXPECT_EQ(memcmp(waiting_before, waiting, sizeof(waiting)), 0);
    EXPECT_EQ(Add_To_Waiting(0, 1, 0), -1);
}

}  // namespace
