// Interpretation of MIDI events on the FM voices.
#include "midi_test.h"

using mt::Bytes;

namespace {

// Each test writes a track as raw bytes, plays it on the simulated card and checks the voice
// table, the song record and the FM register writes. run() plays the first tick, so events at
// delta 0 are done when it returns and later ones wait for run_ticks(). Tests that care about
// writes take a mark before the events under test and read what was written since. Loops that play
// several songs call MIDI_Stop() between cases so that one song's voices do not leak into the
// next.
class Events : public mt::Song {
protected:
    // Plays a single-track song (End of Track appended after a long wait)
    // and runs the first tick.
    MIDI* run(const Bytes& events, int division = 96)
    {
        Bytes t = events;
        // The delta-time 83 60 is 3 * 128 + 96 = 480 ticks, five quarter notes at division 96, so
        // the song is still playing while a test looks at it.
        Bytes end = {0x83, 0x60, 0xFF, 0x2F, 0x00};
        t.insert(t.end(), end.begin(), end.end());
        MIDI* s = play(mt::smf(0, division, {t}));
        if (s != nullptr) {
            EXPECT_TRUE(mt::run_ticks(1));
        }
        return s;
    }
    int sounding() const
    {
        int n = 0;
        // Only the 18 melodic rows count; the rows from 18 up record drum hits, and their "on"
        // field holds a level rather than 1.
        for (int i = 0; i < 18; i++)
            n += voice[i].on == 1;
        return n;
    }
};

TEST_F(Events, RunningStatus)
{
    // The second event is only 3E 40 after its delta-time, so it sounds only if the 0x90 before it
    // is kept as the track's status.
    ASSERT_NE(run({0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40}), nullptr);
    EXPECT_EQ(voice[0].on, 1u);
    EXPECT_EQ(voice[0].freq, 0x3Cu);
    EXPECT_EQ(voice[1].on, 1u);
    EXPECT_EQ(voice[1].freq, 0x3Eu);
    EXPECT_EQ(CurMIDIsong->lastevent[0], 0x90);
}

TEST_F(Events, RunningStatusAtTrackStartIsNoteOff)
{
    // 3C 40: a note-off of a note that is not sounding; then a note-on.
    ASSERT_NE(run({0x00, 0x3C, 0x40, 0x00, 0x90, 0x3E, 0x40}), nullptr);
    // Had 3C 40 been taken as a note-on, two voices would sound and voice 0 would hold 3C.
    EXPECT_EQ(sounding(), 1);
    EXPECT_EQ(voice[0].freq, 0x3Eu);
}

TEST_F(Events, VelocityZeroReleases)
{
    std::size_t from = mark();
    ASSERT_NE(run({0x00, 0x91, 0x3C, 0x40, 0x00, 0x91, 0x3C, 0x00}), nullptr);
    EXPECT_EQ(voice[0].on, 0u);
    // 0xDF has bit 5, the chip's key-on bit, clear, so this write is the key-off.
    EXPECT_EQ(mt::last_write(mt::writes_since(from), 0xB0), 0xDF);
}

TEST_F(Events, NineteenthNoteIsDropped)
{
    Bytes ev;
    // Notes 40 to 58, one more than the 18 voices; they fill the voices in order and 58 finds none
    // left.
    for (int i = 0; i < 19; i++)
        ev.insert(ev.end(), {0x00, 0x90, std::uint8_t(40 + i), 0x40});
    ASSERT_NE(run(ev), nullptr);
    EXPECT_EQ(sounding(), 18);
    for (int i = 0; i < 18; i++)
        EXPECT_EQ(voice[i].freq, unsigned(40 + i)) << "voice " << i;
    MIDI_Stop();

    // Its note-off later changes nothing.
    ev.insert(ev.end(), {0x01, 0x80, 58, 0x00});
    // The note-off comes one tick after the notes, so run() stops just before it and the mark
    // below separates its writes from those of the note-ons.
    ASSERT_NE(run(ev), nullptr);
    std::size_t from = mark();
    ASSERT_TRUE(mt::run_ticks(1));
    EXPECT_EQ(sounding(), 18);
    auto w = mt::writes_since(from);
    for (const auto& e : w)
        EXPECT_NE(e.value, 0xDF) << "a voice was keyed off at reg 0x" << std::hex << e.reg;
}

TEST_F(Events, NoteOffFromAnotherTrackLeavesTheNote)
{
    // Both tracks use channel 0 and note 3C, so only the track number can tell that the note-off
    // does not belong to the sounding note.
    Bytes t0 = {0x00, 0x90, 0x3C, 0x40, 0x60, 0xFF, 0x2F, 0x00};
    Bytes t1 = {0x00, 0x80, 0x3C, 0x00, 0x60, 0xFF, 0x2F, 0x00};
    ASSERT_NE(play(mt::smf(1, 96, {t0, t1})), nullptr);
    ASSERT_TRUE(mt::run_ticks(1));
    EXPECT_EQ(voice[0].on, 1u);
    EXPECT_EQ(voice[0].track, 0u);
}

TEST_F(Events, ChannelVolumeAndNoteLevel)
{
    // The stored volume is the controller value plus one, which makes 127 a full 128/128 and keeps
    // 0 from becoming a zero factor.
    struct Case { int value; int volume; } cases[] = {{127, 128}, {0, 1}, {63, 64}};
    for (const Case& c : cases) {
        std::size_t from = mark();
        ASSERT_NE(run({0x00, 0xB2, 0x07, std::uint8_t(c.value), 0x00, 0x92, 0x3C, 0x7F}), nullptr);
        EXPECT_EQ(chnl_vol[2], c.volume) << "value " << c.value;
        // Multiplying before the integer division matters: c.volume / 128 on its own would be 0
        // for every volume below 128.
        int loud = c.volume * fm_vol_table[127] / 128;
        // The level goes to voice 0's modulator (operator offset 0x00).
        EXPECT_EQ(mt::last_write(mt::writes_since(from), 0x40), fm_note_level(loud)) << "value " << c.value;
        MIDI_Stop();
    }
}

TEST_F(Events, NoteLevelRange)
{
    // The result is an attenuation, so it runs against loudness: 63 is the quietest and 0 the
    // loudest. Input outside 0 to 127 is clamped to the nearer end.
    EXPECT_EQ(fm_note_level(0), 63);
    EXPECT_EQ(fm_note_level(127), 0);
    EXPECT_EQ(fm_note_level(-5), 63);
    EXPECT_EQ(fm_note_level(500), 0);
    // Only loudness 0 may reach 63, and a louder note may never get more attenuation than a softer
    // one.
    for (int l = 1; l <= 127; l++) {
        EXPECT_LT(fm_note_level(l), 63) << "L " << l << " must be audible";
        EXPECT_LE(fm_note_level(l), fm_note_level(l - 1)) << "L " << l;
    }
}

TEST_F(Events, AllNotesOff)
{
    std::size_t from = mark();
    // The notes are on channels 0 and 1 but controller 123 arrives on channel 5: it releases the
    // notes of every channel, not just its own.
    ASSERT_NE(run({0x00, 0x90, 0x3C, 0x40, 0x00, 0x91, 0x3E, 0x40, 0x00, 0xB5, 0x7B, 0x00}), nullptr);
    EXPECT_EQ(sounding(), 0);
    auto w = mt::writes_since(from);
    // Registers from 0x1B0 belong to the chip's second bank. All 18 key registers must end keyed
    // off, though only two voices had a note.
    for (int ch = 0; ch < 9; ch++) {
        EXPECT_EQ(mt::last_write(w, 0xB0 + ch), 0xDF) << "bank 0 channel " << ch;
        EXPECT_EQ(mt::last_write(w, 0x1B0 + ch), 0xDF) << "bank 1 channel " << ch;
    }
}

TEST_F(Events, ProgramChangeLoadsThePatchAtTheNextNote)
{
    // Program 40 (patch bytes 70 20 1C ...) on channel 1.
    ASSERT_NE(run({0x00, 0xC1, 40, 0x60, 0x91, 0x3C, 0x40, 0x10, 0x81, 0x3C, 0x00,
                   0x10, 0x91, 0x3E, 0x40}),
              nullptr);
    // The program is recorded on the first tick, while its patch is not written until the note at
    // tick 96.
    EXPECT_EQ(CurMIDIsong->instrument[1], 40u);
    std::size_t from = mark();
    ASSERT_TRUE(mt::run_ticks(96));   // tick 96: the note
    auto w = mt::writes_since(from);
    EXPECT_EQ(mt::last_write(w, 0x20), patch_m[40][0]);
    EXPECT_EQ(mt::last_write(w, 0x23), patch_m[40][1]);
    EXPECT_EQ(mt::last_write(w, 0xC0), patch_m[40][10] | 0x30);
    // The three writes beyond the patch are two for pitch and key-on and one for the level.
    EXPECT_EQ(w.size(), 14u) << "11 patch writes, key-on and level";
    EXPECT_EQ(voice[0].inst, 40u);

    from = mark();
    // The note-off falls at tick 96 + 16 = 112 and the second note at 112 + 16 = 128, so 32 ticks
    // cover both.
    ASSERT_TRUE(mt::run_ticks(32));   // the note-off, then the second note
    w = mt::writes_since(from);
    EXPECT_EQ(mt::write_count(w, 0x20), 0) << "the patch is already in the voice";
    EXPECT_EQ(voice[0].on, 1u);
    EXPECT_EQ(voice[0].freq, 0x3Eu);
}

TEST_F(Events, ProgramChangeAloneWritesNothing)
{
    // The empty text event occupies the first tick, which leaves the program change at tick 16,
    // after the mark, where song-start writes cannot hide its own.
    ASSERT_NE(run({0x00, 0xFF, 0x01, 0x00, 0x10, 0xC3, 0x10}), nullptr);
    std::size_t from = mark();
    ASSERT_TRUE(mt::run_ticks(16));
    EXPECT_EQ(CurMIDIsong->instrument[3], 16u);
    EXPECT_TRUE(mt::writes_since(from).empty());
}

TEST_F(Events, LifeCounterCutsAnUnreleasedNote)
{
    // A note lives for four quarter notes' worth of events, 4 * 96 = 384 here. It is counted in
    // events, not time: all of these fall in one tick, and the 384th cuts the note.
    struct Case { int further; unsigned on; } cases[] = {{383, 1}, {384, 0}};
    for (const Case& c : cases) {
        Bytes ev = {0x00, 0x90, 0x3C, 0x40};
        for (int i = 0; i < c.further; i++)
            ev.insert(ev.end(), {0x00, 0xB0, 0x0A, 0x40});   // pan: no action
        ASSERT_NE(run(ev), nullptr);
        EXPECT_EQ(voice[0].on, c.on) << c.further << " further events";
        MIDI_Stop();
    }
}

TEST_F(Events, LifeCounterSpansTracks)
{
    Bytes t0 = {0x00, 0x90, 0x3C, 0x40, 0x60, 0xFF, 0x2F, 0x00};
    Bytes t1;
    for (int i = 0; i < 192; i++)
        t1.insert(t1.end(), {0x00, 0xB1, 0x0A, 0x40});
    t1.insert(t1.end(), {0x60, 0xFF, 0x2F, 0x00});
    // Division 48: a life of 192 events, all of track 1's in the same tick.
    ASSERT_NE(play(mt::smf(1, 48, {t0, t1})), nullptr);
    ASSERT_TRUE(mt::run_ticks(1));
    // Track 0 has nothing but its note in this tick, so the voice can only have aged through track
    // 1's events.
    EXPECT_EQ(voice[0].on, 0u);
}

TEST_F(Events, TempoMeta)
{
    MIDI* s = run({0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x10, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tempo, 250000u);
    // 250000 microseconds a quarter note at 96 ticks is 384 ticks a second, and the timer's
    // 1193182 Hz / 384 = 3107.2, cut to 3107. At 500000 it is 192 ticks a second, giving 6214.
    EXPECT_EQ(vpc::pit().reload, 3107u);
    ASSERT_TRUE(mt::run_ticks(16));
    EXPECT_EQ(s->tempo, 500000u);
    EXPECT_EQ(vpc::pit().reload, 6214u);
}

TEST_F(Events, TempoZeroIsIgnored)
{
    MIDI* s = run({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00, 0x00, 0x90, 0x3C, 0x40});
    ASSERT_NE(s, nullptr);
    // The tempo stays at the default of 500000, and the note that follows shows that the event's
    // three data bytes were still consumed.
    EXPECT_EQ(s->tempo, 500000u);
    EXPECT_EQ(voice[0].on, 1u);
}

TEST_F(Events, SkippedEventsLeaveTheTrackInStep)
{
    struct Case { const char* name; Bytes event; } cases[] = {
        {"text meta", {0xFF, 0x03, 0x04, 'a', 'b', 'c', 'd'}},
        {"meta with a two-byte length", [] {
             Bytes b = {0xFF, 0x01, 0x81, 0x00};
             // The length 81 00 means 128. The filler is 0x90, a note-on status, so stopping short
             // of the end would turn filler into notes.
             b.insert(b.end(), 128, 0x90);
             return b;
         }()},
        {"system exclusive", {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {"key pressure", {0xA0, 0x3C, 0x10}},
        {"channel pressure", {0xD0, 0x10}},
        {"pitch bend", {0xE0, 0x00, 0x40}},
        {"song position", {0xF2, 0x00, 0x00}},
        {"song select", {0xF3, 0x01}},
        {"tune request", {0xF6}},
    };
    for (const Case& c : cases) {
        Bytes ev = {0x00};
        ev.insert(ev.end(), c.event.begin(), c.event.end());
        // The note carries its own status and uses channel 1, unlike the skipped channel messages
        // on channel 0. Skipping one byte too many or too few would lose it or change its fields.
        ev.insert(ev.end(), {0x00, 0x91, 0x3C, 0x40});
        ASSERT_NE(run(ev), nullptr);
        EXPECT_EQ(voice[0].on, 1u) << c.name;
        EXPECT_EQ(voice[0].freq, 0x3Cu) << c.name;
        EXPECT_EQ(voice[0].chan, 1u) << c.name;
        MIDI_Stop();
    }
}

TEST_F(Events, EndOfTrackDoesNotReadItsLength)
{
    Bytes t0 = {0x00, 0xFF, 0x2F, 0x00};
    Bytes t1 = {0x00, 0x90, 0x3C, 0x40, 0x60, 0xFF, 0x2F, 0x00};
    MIDI* s = play(mt::smf(1, 96, {t0, t1}));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(mt::run_ticks(1));
    EXPECT_EQ(s->active[0], 0u);
    EXPECT_EQ(s->timebase[0], 10000 - 1);
    EXPECT_EQ(trackptr[0], s->track[0] + 3) << "the position stays at the length byte";
    // Track 1 still has 96 ticks to go, so one track remains and the song plays on.
    EXPECT_EQ(TrCount, 1);
    EXPECT_EQ(MIDI_Playing(), 1);
}

TEST_F(Events, TrackEndingWithoutEndOfTrack)
{
    struct Case { const char* name; Bytes track; } cases[] = {
        {"after an event", {0x00, 0x90, 0x3C, 0x40}},
        {"inside an event", {0x00, 0x90, 0x3C}},
        {"inside a delta-time", {0x00, 0x90, 0x3C, 0x40, 0x81}},
        {"system exclusive without F7", {0x00, 0xF0, 0x05, 0x7E, 0x7F}},
        {"meta longer than the track", {0x00, 0xFF, 0x01, 0x40, 'a', 'b'}},
        {"tempo longer than the track", {0x00, 0xFF, 0x51, 0x03, 0x07}},
        {"empty", {}},
        {"delta only", {0x00}},
    };
    for (const Case& c : cases) {
        // The bytes go to play() directly, because run() would append the End of Track that these
        // cases must lack.
        MIDI* s = play(mt::smf(0, 96, {c.track}));
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_TRUE(vpc::run_until([] { return MIDI_Playing() == 0; }, vpc::kSecond)) << c.name;
        EXPECT_EQ(s->active[0], 0u) << c.name;
        // The read position may rest at the end of the track's data but not pass it.
        EXPECT_LE(trackptr[0], s->track[0] + s->tracklen[0]) << c.name;
        MIDI_Stop();
    }
}

TEST_F(Events, NotesAboveTheTableSoundAsFrequencyZero)
{
    struct Case { int note; int a0; int b0; } cases[] = {
        {19, 0x04, 0x22}, {60, 0xB1, 0x2E}, {69, 0x44, 0x32}, {107, 0x8B, 0x3E},
        {0, 0x00, 0x20}, {18, 0x00, 0x20}, {108, 0x00, 0x20}, {109, 0x00, 0x20}, {127, 0x00, 0x20},
    };
    for (const Case& c : cases) {
        std::size_t from = mark();
        ASSERT_NE(run({0x00, 0x90, std::uint8_t(c.note), 0x40}), nullptr);
        auto w = mt::writes_since(from);
        // For note 60, B1 and 2E give F-number 0x2B1 (689) in block 3 with the key-on bit, about
        // 261 Hz. Notes without a table entry still key on, as 0x20, but with F-number and block
        // 0.
        EXPECT_EQ(mt::last_write(w, 0xA0), c.a0) << "note " << c.note;
        EXPECT_EQ(mt::last_write(w, 0xB0), c.b0) << "note " << c.note;
        MIDI_Stop();
    }
}

TEST_F(Events, DataBytesWithTheTopBitStayInTheirTables)
{
    // Program 0x85 and velocity 0xC0 in a corrupt file: read as 5 and 0x40.
    ASSERT_NE(run({0x00, 0xC0, 0x85, 0x00, 0x90, 0x3C, 0xC0}), nullptr);
    // Only the low seven bits count, 0x85 - 0x80 = 5, which keeps the number within 0 to 127.
    EXPECT_EQ(CurMIDIsong->instrument[0], 5u);
    EXPECT_EQ(voice[0].inst, 5u);
    EXPECT_EQ(voice[0].on, 1u);
}

}  // namespace
