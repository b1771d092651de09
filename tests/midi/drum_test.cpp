// General MIDI percussion on the FM chip's rhythm mode.
#include "midi_test.h"

using mt::Bytes;

namespace {

class Drums : public mt::Song {
protected:
    MIDI* run(const Bytes& events)
    {
        Bytes t = events;
        Bytes end = {0x83, 0x60, 0xFF, 0x2F, 0x00};
        t.insert(t.end(), end.begin(), end.end());
        MIDI* s = play(mt::smf(0, 96, {t}));
        if (s != nullptr) {
            EXPECT_TRUE(mt::run_ticks(1));
        }
        return s;
    }
    // The register writes of one more tick.
    std::vector<vpc::FmWrite> tick()
    {
        std::size_t from = mark();
        EXPECT_TRUE(mt::run_ticks(1));
        return mt::writes_since(from);
    }
    static std::vector<int> values_of(const std::vector<vpc::FmWrite>& w, int reg)
    {
        std::vector<int> v;
        for (const auto& e : w)
            if (e.reg == reg)
                v.push_back(e.value);
        return v;
    }
    static int level_for(int velocity)
    {
        return fm_note_level(volumelevel * fm_vol_table[velocity] / 128);
    }
};

TEST_F(Drums, BassDrum)
{
    std::size_t from = mark();
    ASSERT_NE(run({0x00, 0x99, 36, 100}), nullptr);
    auto w = mt::writes_since(from);
    EXPECT_EQ(percussiveMode, 1);
    EXPECT_EQ(values_of(w, 0xBD).back(), 0xF0);
    auto bd = values_of(w, 0xBD);
    ASSERT_GE(bd.size(), 3u);
    EXPECT_EQ(std::vector<int>(bd.end() - 3, bd.end()), (std::vector<int>{0xE0, 0xE0, 0xF0}))
        << "rhythm mode on, bass drum key cleared, then set";
    EXPECT_EQ(mt::last_write(w, 0xA6), 0xB0);   // pitch note 40: block 2, F-number 432
    EXPECT_EQ(mt::last_write(w, 0xB6), 0x09);
    // Sound 0 on both operators of channel 6 (0x10 and 0x13), then the level.
    EXPECT_EQ(mt::last_write(w, 0x70), 0xE8);
    EXPECT_EQ(mt::last_write(w, 0x73), 0xA5);
    EXPECT_EQ(mt::last_write(w, 0x90), 0xEF);
    EXPECT_EQ(mt::last_write(w, 0x93), 0xFF);
    EXPECT_EQ(mt::last_write(w, 0x50), level_for(100));
    EXPECT_EQ(mt::last_write(w, 0x53), level_for(100));
    EXPECT_EQ(voice[7].chan, 36u);
    EXPECT_EQ(voice[7].freq, 100u);
    EXPECT_EQ(voice[8].chan, 1u);
    EXPECT_EQ(voice[8].freq, unsigned(level_for(100)));
    EXPECT_EQ(voice[18].on, unsigned(level_for(100)));
    EXPECT_EQ(voice[18].inst, 1u);
}

TEST_F(Drums, ClosedHiHat)
{
    ASSERT_NE(run({0x00, 0xB9, 0x0A, 0x40, 0x10, 0x99, 42, 0x40}), nullptr);
    ASSERT_TRUE(mt::run_ticks(15));
    auto w = tick();
    EXPECT_EQ(values_of(w, 0xBD), (std::vector<int>{0xE0, 0xE1}));
    // Sound 4 on operator 0x11 only; no pitch written.
    EXPECT_EQ(mt::last_write(w, 0x31), 0x01);
    EXPECT_EQ(mt::last_write(w, 0x71), 0xDA);
    EXPECT_EQ(mt::last_write(w, 0x91), 0x18);
    EXPECT_EQ(mt::last_write(w, 0xF1), 0x00);
    EXPECT_EQ(mt::last_write(w, 0x51), level_for(0x40));
    EXPECT_EQ(mt::write_count(w, 0x34), 0);
    EXPECT_EQ(mt::write_count(w, 0xA7), 0);
    EXPECT_EQ(mt::write_count(w, 0xB7), 0);
    EXPECT_EQ(voice[22].inst, 7u);
}

TEST_F(Drums, SnareSoundsAreCachedByEntryPitchesByNote)
{
    ASSERT_NE(run({0x00, 0x99, 38, 0x40, 0x10, 0x99, 40, 0x40, 0x10, 0x99, 40, 0x40}), nullptr);
    // Tick 0 played note 38: sound 1 on operator 0x14, pitch note 70.
    ASSERT_TRUE(mt::run_ticks(15));
    auto w = tick();   // note 40: same sound, other entry; same pitch note
    EXPECT_EQ(mt::last_write(w, 0x34), 0x1E);
    EXPECT_EQ(mt::last_write(w, 0x74), 0xE5);
    EXPECT_EQ(mt::last_write(w, 0x94), 0xF0);
    EXPECT_EQ(mt::last_write(w, 0xF4), 0x02);
    EXPECT_EQ(mt::write_count(w, 0xA7), 0);
    EXPECT_EQ(mt::write_count(w, 0xB7), 0);
    ASSERT_TRUE(mt::run_ticks(15));
    w = tick();   // note 40 again: the key bit twice and the level only
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].reg, 0xBD);
    EXPECT_EQ(w[0].value, 0xE0);
    EXPECT_EQ(w[1].reg, 0x54);
    EXPECT_EQ(w[2].reg, 0xBD);
    EXPECT_EQ(w[2].value, 0xE8);
}

TEST_F(Drums, SnarePitch)
{
    std::size_t from = mark();
    ASSERT_NE(run({0x00, 0x99, 38, 0x40}), nullptr);
    auto w = mt::writes_since(from);
    // Pitch note 70: block 4, F-number 611 (0x263).
    EXPECT_EQ(mt::last_write(w, 0xA7), 0x63);
    EXPECT_EQ(mt::last_write(w, 0xB7), 0x12);
}

TEST_F(Drums, NotesOutsideTheMapUseItsEnds)
{
    struct Case { int note; int bd_bit; unsigned row; unsigned entry; } cases[] = {
        {30, 0x10, 18, 0},    // as note 35, bass drum
        {90, 0x01, 22, 46},   // as note 81, hi-hat
        {34, 0x10, 18, 0},
        {82, 0x01, 22, 46},
    };
    for (const Case& c : cases) {
        std::size_t from = mark();
        ASSERT_NE(run({0x00, 0x99, std::uint8_t(c.note), 0x40}), nullptr);
        auto w = mt::writes_since(from);
        EXPECT_EQ(mt::last_write(w, 0xBD), 0xE0 | c.bd_bit) << "note " << c.note;
        EXPECT_EQ(voice[c.row].inst, c.entry) << "note " << c.note;
        EXPECT_EQ(voice[8].chan, unsigned(c.note - 35)) << "note " << c.note;
        MIDI_Stop();
    }
}

TEST_F(Drums, VelocityZeroStrikesSilently)
{
    ASSERT_NE(run({0x00, 0x99, 36, 0x40, 0x10, 0x99, 36, 0x00}), nullptr);
    ASSERT_TRUE(mt::run_ticks(15));
    auto w = tick();
    EXPECT_EQ(mt::last_write(w, 0x50), 63);
    EXPECT_EQ(mt::last_write(w, 0x53), 63);
    EXPECT_EQ(values_of(w, 0xBD), (std::vector<int>{0xE0, 0xF0}));
    EXPECT_EQ(voice[18].on, 63u);
}

TEST_F(Drums, FirstChannelTenEventOfAnyKindEntersRhythmMode)
{
    struct Case { const char* name; Bytes event; int mode; } cases[] = {
        {"controller", {0xB9, 0x07, 0x64}, 1},
        {"program change", {0xC9, 0x00}, 1},
        {"note off", {0x89, 0x24, 0x00}, 1},
        {"pitch bend", {0xE9, 0x00, 0x40}, 1},
        {"channel 9", {0xB8, 0x07, 0x64}, 0},
        {"system message 0xF9", {0xF9}, 0},
    };
    for (const Case& c : cases) {
        Bytes ev = {0x00};
        ev.insert(ev.end(), c.event.begin(), c.event.end());
        ASSERT_NE(run(ev), nullptr);
        EXPECT_EQ(percussiveMode, c.mode) << c.name;
        for (int n = 6; n <= 8; n++) {
            EXPECT_EQ(voice[n].on, unsigned(c.mode)) << c.name << " voice " << n;
            if (c.mode) {
                EXPECT_EQ(voice[n].inst, 128u) << c.name;
                EXPECT_EQ(voice[n].chan, 9u) << c.name;
                EXPECT_EQ(voice[n].count, 1000000u - 0) << c.name;
            }
        }
        MIDI_Stop();
    }
}

TEST_F(Drums, RhythmModeTakesVoicesSixToEight)
{
    // Eight melodic notes on voices 0 to 7, then a program change on channel 10.
    Bytes ev;
    for (int i = 0; i < 8; i++)
        ev.insert(ev.end(), {0x00, 0x90, std::uint8_t(50 + i), 0x40});
    ev.insert(ev.end(), {0x00, 0xC9, 0x00});
    std::size_t from = mark();
    ASSERT_NE(run(ev), nullptr);
    auto w = mt::writes_since(from);
    for (int n = 6; n <= 8; n++) {
        EXPECT_EQ(voice[n].chan, 9u) << n;
        EXPECT_EQ(voice[n].inst, 128u) << n;
        EXPECT_EQ(mt::last_write(w, 0xB0 + n), 0xDF) << "voice " << n << " keyed off";
    }
    EXPECT_EQ(voice[5].chan, 0u);
    EXPECT_EQ(voice[5].on, 1u);
    EXPECT_NE(mt::last_write(w, 0xB5), 0xDF);
}

TEST_F(Drums, MelodicNotesKeepTheOtherVoices)
{
    struct Case { vpc::CardModel model; int melodic; } cases[] = {
        {vpc::CardModel::sb16, 15},
        {vpc::CardModel::adlib, 6},
    };
    for (const Case& c : cases) {
        power(c.model);
        Bytes ev = {0x00, 0x99, 36, 0x40};
        for (int i = 0; i < 18; i++)
            ev.insert(ev.end(), {0x00, 0x90, std::uint8_t(50 + i), 0x40});
        ASSERT_NE(run(ev), nullptr);
        int melodic = 0;
        for (int n = 0; n < sb_voices; n++) {
            if (voice[n].on == 1 && voice[n].chan == 0) {
                melodic++;
                EXPECT_TRUE(n < 6 || n > 8) << "voice " << n;
            }
        }
        EXPECT_EQ(melodic, c.melodic);
        MIDI_Stop();
    }
}

TEST_F(Drums, HitRenewsTheReservedVoicesLife)
{
    Bytes ev = {0x00, 0x99, 36, 0x40};
    for (int i = 0; i < 50; i++)
        ev.insert(ev.end(), {0x00, 0xB0, 0x0A, 0x40});
    ASSERT_NE(run(ev), nullptr);
    EXPECT_EQ(voice[6].count, 1000000u - 50);
    MIDI_Stop();
    ev.insert(ev.end(), {0x00, 0x99, 42, 0x40});
    ASSERT_NE(run(ev), nullptr);
    EXPECT_EQ(voice[6].count, 1000000u);
    EXPECT_EQ(voice[8].count, 1000000u);
}

// Every song start and restart loads patch 0 into voices 0 to 8 and keys
// voices 6 to 8 off (0xB6..0xB8 <- 0xDF): the operators and pitches of the
// rhythm instruments are gone.  A drum hit of the next play (or song) must
// write its sound and pitch again, not trust what an earlier one wrote.
TEST_F(Drums, EveryPlayStrikesTheDrumWithItsOwnSoundAndPitch)
{
    const Bytes song = mt::smf(0, 96, {{0x00, 0x99, 36, 0x40, 0x10, 0xFF, 0x2F, 0x00}});
    struct Case { const char* name; int plays; int songs; } cases[] = {
        {"played twice", 2, 1},
        {"the next song", 1, 2},
    };
    for (const Case& c : cases) {
        power(vpc::CardModel::sb16);
        for (int n = 0; n < c.songs; n++) {
            ASSERT_NE(play(song, c.plays), nullptr) << c.name;
            ASSERT_TRUE(vpc::run_until([] { return MIDI_Playing() == 0; }, 10 * vpc::kSecond)) << c.name;
        }
        // The last play's hit: sound 0 on operators 0x10 and 0x13 (patch 0
        // has 0xF2/0xD2 there), pitch note 40 on channel 6.
        const auto& w = vpc::fm_writes();
        EXPECT_EQ(mt::last_write(w, 0x30), 0x00) << c.name;
        EXPECT_EQ(mt::last_write(w, 0x70), 0xE8) << c.name;
        EXPECT_EQ(mt::last_write(w, 0x73), 0xA5) << c.name;
        EXPECT_EQ(mt::last_write(w, 0xA6), 0xB0) << c.name;
        EXPECT_EQ(mt::last_write(w, 0xB6), 0x09) << c.name;
        MIDI_Stop();
    }
}

// While rhythm mode is on, channels 6 to 8 are the drums'.  An all-notes-off,
// a note-off that matches what a reserved row holds (row 6 keeps the note
// and track of its last melodic note; row 8 holds a drum entry and level)
// or a life count running out must not free rows 6 to 8: a melodic note
// would then be keyed on a rhythm channel and load its patch over the
// drums' operators.
TEST_F(Drums, ReservedVoicesStayTheDrumsUntilRhythmModeEnds)
{
    // Seven melodic notes (note 56 of track 0 on voice 6), all released,
    // then a bass drum hit; level_for(0x40) is the level row 8 records.
    Bytes melodic;
    for (int i = 0; i < 7; i++)
        melodic.insert(melodic.end(), {0x00, 0x90, std::uint8_t(50 + i), 0x40});
    for (int i = 0; i < 7; i++)
        melodic.insert(melodic.end(), {0x00, 0x80, std::uint8_t(50 + i), 0x40});
    melodic.insert(melodic.end(), {0x00, 0x99, 36, 0x40});
    struct Case { const char* name; Bytes release; } cases[] = {
        {"all notes off", {0x00, 0xB0, 0x7B, 0x00}},
        {"note-off of channel 10 matching row 6", {0x00, 0x89, 56, 0x40}},
        {"note-off matching row 8", {0x00, 0x81, std::uint8_t(level_for(0x40)), 0x40}},
    };
    for (const Case& c : cases) {
        // After the release, seven new notes fill every voice they may have.
        Bytes ev = melodic;
        ev.insert(ev.end(), c.release.begin(), c.release.end());
        for (int i = 0; i < 7; i++)
            ev.insert(ev.end(), {0x00, 0x90, std::uint8_t(70 + i), 0x40});
        std::size_t from = mark();
        ASSERT_NE(run(ev), nullptr) << c.name;
        auto w = mt::writes_since(from);
        ASSERT_EQ(percussiveMode, 1) << c.name;
        for (int n = 6; n <= 8; n++) {
            EXPECT_EQ(voice[n].on, 1u) << c.name << ", voice " << n;
            EXPECT_EQ(voice[n].inst, 128u) << c.name << ", voice " << n;
        }
        // Bass drum sound 0 still on channel 6's operators, its pitch intact.
        EXPECT_EQ(mt::last_write(w, 0x30), 0x00) << c.name;
        EXPECT_EQ(mt::last_write(w, 0xB6), 0x09) << c.name;
        MIDI_Stop();
    }
}

TEST_F(Drums, ReservedVoicesOutliveTheirLifeCount)
{
    // A hit, then 16 ticks later three controllers and seven notes.
    Bytes ev = {0x00, 0x99, 36, 0x40, 0x10, 0xB0, 0x0A, 0x40, 0x00, 0xB0, 0x0A, 0x40, 0x00, 0xB0, 0x0A, 0x40};
    for (int i = 0; i < 7; i++)
        ev.insert(ev.end(), {0x00, 0x90, std::uint8_t(70 + i), 0x40});
    ASSERT_NE(run(ev), nullptr);
    for (int n = 6; n <= 8; n++)
        voice[n].count = 2;   // as after a million events without a hit
    std::size_t from = mark();
    ASSERT_TRUE(mt::run_ticks(20));
    auto w = mt::writes_since(from);
    for (int n = 6; n <= 8; n++) {
        EXPECT_EQ(voice[n].on, 1u) << "voice " << n;
        EXPECT_EQ(voice[n].inst, 128u) << "voice " << n;
        EXPECT_EQ(mt::write_count(w, 0xB0 + n), 0) << "voice " << n;
    }
}

// A program that strikes the drums itself: after the chip is reset (or
// channels 6 to 8 carry melodic patches) and rhythm mode is switched on
// again, each instrument's next hit writes its sound and pitch anew.
TEST_F(Drums, ProgramsOwnHitsWriteTheSoundAgainAfterRhythmModeIsEntered)
{
    FMReset(0);
    FMSetPercusiveMode(1);
    fm_trigger_drum(36, 0);   // bass drum: sound 0 on channel 6, pitch note 40
    struct Case { const char* name; void (*between)(); } cases[] = {
        {"chip reset", [] { FMReset(0); }},
        {"melodic patch on channel 6", [] { FMSetVoice(6, patch_m[0]); FMKeyOn(6, 0x3C); }},
    };
    for (const Case& c : cases) {
        c.between();
        FMSetPercusiveMode(1);
        std::size_t from = mark();
        fm_trigger_drum(36, 0);
        auto w = mt::writes_since(from);
        EXPECT_EQ(mt::last_write(w, 0x70), 0xE8) << c.name << ": operator 1's attack and decay";
        EXPECT_EQ(mt::last_write(w, 0x73), 0xA5) << c.name << ": operator 2's attack and decay";
        EXPECT_EQ(mt::last_write(w, 0xB6), 0x09) << c.name << ": the pitch";
        EXPECT_EQ(mt::last_write(w, 0xBD), 0xF0) << c.name;
    }
}

}  // namespace
