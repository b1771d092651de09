// The sequencer: timer rate, the previous timer handler, plays and
// restarts, installing and removing the handler, the locked code range.
#include "midi_test.h"

using mt::Bytes;

namespace {

class Sequencer : public mt::Song {};

// One track: note 60 on at once, off after `len` ticks, End of Track
// `tail` ticks later.
Bytes one_note(int len = 10, int tail = 10)
{
    return {0x00, 0x90, 0x3C, 0x40, std::uint8_t(len), 0x80, 0x3C, 0x00,
            std::uint8_t(tail), 0xFF, 0x2F, 0x00};
}

// A track that plays for about `ticks` ticks (three-byte delta).
Bytes long_track(std::uint32_t ticks)
{
    return {0x00, 0x90, 0x3C, 0x40,
            std::uint8_t(0x80 | ((ticks >> 14) & 0x7F)), std::uint8_t(0x80 | ((ticks >> 7) & 0x7F)),
            std::uint8_t(ticks & 0x7F), 0xFF, 0x2F, 0x00};
}

std::size_t vector8_changes()
{
    std::size_t n = 0;
    for (const auto& e : vpc::events())
        if (e.kind == vpc::MachineEvent::Kind::pm_vector && e.index == 8)
            n++;
    return n;
}

bool is_key_on(const vpc::FmWrite& e, int b0_value)
{
    return (e.reg & 0xFF) >= 0xB0 && (e.reg & 0xFF) <= 0xB8 && e.value == b0_value;
}

int key_ons(const std::vector<vpc::FmWrite>& w, int b0_value)
{
    int n = 0;
    for (const auto& e : w)
        if (is_key_on(e, b0_value))
            n++;
    return n;
}

// The same of the writes from index `from` on, read in place (for a
// condition polled while the machine runs).
int key_ons_since(std::size_t from, int b0_value)
{
    int n = 0;
    const auto& log = vpc::fm_writes();
    for (std::size_t i = from; i < log.size(); i++)
        if (is_key_on(log[i], b0_value))
            n++;
    return n;
}

TEST_F(Sequencer, TimerCountFollowsTempo)
{
    struct Case { int division; std::uint32_t tempo; std::uint32_t count; } cases[] = {
        {96, 500000, 6214},
        {96, 250000, 3107},
        {480, 500000, 1242},
        {19200, 500000, 100},        // faster than the timer is driven: 11931 Hz
        {1, 8000000, 62798},         // slower than 19 Hz: 19 Hz
        {24, 0xFFFFFF, 62798},
    };
    for (const Case& c : cases) {
        Bytes track = {0x00, 0xFF, 0x51, 0x03, std::uint8_t(c.tempo >> 16), std::uint8_t(c.tempo >> 8),
                       std::uint8_t(c.tempo), 0x60, 0xFF, 0x2F, 0x00};
        MIDI* s = play(mt::smf(0, c.division, {track}));
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(mt::run_ticks(1));
        EXPECT_EQ(s->tempo, c.tempo) << "division " << c.division << " tempo " << c.tempo;
        EXPECT_EQ(vpc::pit().reload, c.count) << "division " << c.division << " tempo " << c.tempo;
        EXPECT_EQ(vpc::pit().mode, 3);
        EXPECT_EQ(timerCount, c.count) << "division " << c.division << " tempo " << c.tempo;
        MIDI_Stop();
    }
}

TEST_F(Sequencer, StartsAtTheSongsTempo)
{
    MIDI* s = play(mt::smf(0, 96, {one_note()}));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vpc::pit().reload, 6214u);
    EXPECT_EQ(timerCount, 6214u);
    EXPECT_EQ(MIDI_Playing(), 1);
    EXPECT_FALSE(vpc::pm_vector_is_bios(8));
    EXPECT_EQ(vpc::pm_vector(8).offset, _far_handler(FMTickISR).offset);
}

TEST_F(Sequencer, PreviousHandlerRunsOncePer65536ClocksCounted)
{
    ASSERT_NE(play(mt::smf(0, 96, {long_track(100000)})), nullptr);
    // 192 ticks a second, a count of 6214: 1920 interrupts are 182.05
    // periods of the system clock, whose first call comes after half of
    // one (the period MIDI_Play cut short).
    std::uint64_t before = vpc::bios_calls(8);
    ASSERT_TRUE(mt::run_ticks(1920));
    EXPECT_EQ(vpc::bios_calls(8) - before, (32768u + 1920u * 6214u) / 65536u);
    before = vpc::bios_calls(8);
    vpc::run_for(10 * vpc::kSecond);
    EXPECT_NEAR(double(vpc::bios_calls(8) - before), 10 * 18.2065, 1.0);
}

// The time of day a song leaves: the system clock's calls while it plays
// are the time that passed, in its 18.2 Hz periods, within one, at any
// tick rate (the slowest rates once gave one call per interrupt, the
// others one per rate x 10 / 182 interrupts: 30 Hz moved it 1.65 times as
// fast, the project's song's 9 % fast).
TEST_F(Sequencer, SongMovesTheSystemClockByItsLength)
{
    struct Case { int division; std::uint32_t tempo; } cases[] = {
        {3, 100000},     // 30 ticks a second
        {19, 1000000},   // 19
        {36, 1000000},   // 36
        {96, 500000},    // 192
        {120, 526315},   // 228: the project's song
        {480, 500000},   // 960
        {19200, 500000}, // the timer at 11931 Hz
        {1, 8000000},    // slower than the timer's 19 Hz
    };
    for (const Case& c : cases) {
        Bytes track = {0x00, 0xFF, 0x51, 0x03, std::uint8_t(c.tempo >> 16), std::uint8_t(c.tempo >> 8),
                       std::uint8_t(c.tempo)};
        const Bytes rest = long_track(0x1FFFFF);
        track.insert(track.end(), rest.begin(), rest.end());
        const std::uint64_t before = vpc::bios_calls(8);
        const vpc::ns_t start = vpc::now();
        ASSERT_NE(play(mt::smf(0, c.division, {track})), nullptr);
        vpc::run_for(10 * vpc::kSecond);
        MIDI_Stop();
        const double periods = double(vpc::now() - start) / vpc::kSecond * 1193182.0 / 65536.0;
        EXPECT_NEAR(double(vpc::bios_calls(8) - before), periods, 1.0)
            << "division " << c.division << " tempo " << c.tempo;
    }
}

TEST_F(Sequencer, PlaysTheGivenNumberOfTimes)
{
    struct Case { int plays; int times; } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}};
    for (const Case& c : cases) {
        std::size_t from = mark();
        ASSERT_NE(play(mt::smf(0, 96, {one_note()}), c.plays), nullptr);
        EXPECT_TRUE(vpc::run_until([] { return MIDI_Playing() == 0; }, 10 * vpc::kSecond));
        // Note 60: block 3, F-number 689 -> 0xB0 gets 0x2E with the key bit.
        EXPECT_EQ(key_ons(mt::writes_since(from), 0x2E), c.times) << "plays " << c.plays;
        MIDI_Stop();
    }
    EXPECT_EQ(vpc::opl()->early_writes(), 0u) << "an FM write from the timer interrupt came early";
}

TEST_F(Sequencer, RestartOrderAfterTheLastTrackEnds)
{
    // Track 0 ends at tick 5, track 1 at tick 10: track 1 ends last.
    Bytes t0 = {0x00, 0x90, 0x3C, 0x40, 0x05, 0xFF, 0x2F, 0x00};   // note 60: 0xB0 <- 0x2E
    Bytes t1 = {0x00, 0x91, 0x3E, 0x40, 0x0A, 0xFF, 0x2F, 0x00};   // note 62: 0xB0 <- 0x2F
    // 48 ticks a second: the restart's chip writes fit in one tick.
    ASSERT_NE(play(mt::smf(1, 24, {t0, t1}), 2), nullptr);
    ASSERT_TRUE(mt::run_ticks(10));
    EXPECT_EQ(TrCount, 1);
    std::size_t from = mark();
    ASSERT_TRUE(mt::run_ticks(1));   // tick 10: track 1 ends, the song starts over
    auto w = mt::writes_since(from);
    EXPECT_EQ(mt::last_write(w, 0xBD), 0x00) << "the chip is reset";
    EXPECT_EQ(key_ons(w, 0x2F), 1) << "track 1 starts again in the same interrupt";
    EXPECT_EQ(key_ons(w, 0x2E), 0) << "track 0 waits for the next interrupt";
    EXPECT_EQ(TrCount, 2);
    EXPECT_EQ(MIDI_Playing(), 1);
    from = mark();
    ASSERT_TRUE(mt::run_ticks(1));
    EXPECT_EQ(key_ons(mt::writes_since(from), 0x2E), 1);
    EXPECT_TRUE(vpc::run_until([] { return MIDI_Playing() == 0; }, 10 * vpc::kSecond));
}

TEST_F(Sequencer, RestartKeepsProgramsAndTheLastTempo)
{
    // Note at tick 0; program 5 and tempo 250000 at tick 3; End of Track at 5.
    Bytes t = {0x00, 0x90, 0x3C, 0x40, 0x03, 0xC0, 0x05, 0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,
               0x02, 0xFF, 0x2F, 0x00};
    MIDI* s = play(mt::smf(0, 96, {t}), 2);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(mt::run_ticks(1));
    EXPECT_EQ(voice[0].inst, 0u);
    ASSERT_TRUE(mt::run_ticks(5));   // tick 5: End of Track, start over
    EXPECT_EQ(s->instrument[0], 5u);
    EXPECT_EQ(voice[0].inst, 5u) << "the first note after the restart uses the channel's program";
    EXPECT_EQ(vpc::pit().reload, 3107u) << "the restart keeps the tempo last set";
    EXPECT_EQ(chnl_vol[0], volumelevel);
}

TEST_F(Sequencer, RestartedTrackBeginsWithNoteOffRunningStatus)
{
    // The track begins with a running-status data byte (a note-off of a
    // note not sounding), then a note.  The End of Track that starts the
    // song over must not leave its own status (0xFF) as the running
    // status of the track's first byte.
    Bytes t = {0x00, 0x3E, 0x40, 0x00, 0x90, 0x3C, 0x40, 0x05, 0xFF, 0x2F, 0x00};
    std::size_t from = mark();
    ASSERT_NE(play(mt::smf(0, 96, {t}), 2), nullptr);
    EXPECT_TRUE(vpc::run_until([] { return MIDI_Playing() == 0; }, 10 * vpc::kSecond));
    EXPECT_EQ(key_ons(mt::writes_since(from), 0x2E), 2) << "note 60 in both plays";
}

TEST_F(Sequencer, EndedSongKeepsHandlerAndGivesTheClockItsRate)
{
    ASSERT_NE(play(mt::smf(0, 96, {one_note()})), nullptr);
    EXPECT_TRUE(vpc::run_until([] { return MIDI_Playing() == 0; }, 10 * vpc::kSecond));
    EXPECT_EQ(vpc::pm_vector(8).offset, _far_handler(FMTickISR).offset);
    EXPECT_EQ(vpc::pit().reload, 65536u) << "18.2 Hz again once the song is over";
    std::uint64_t before = vpc::bios_calls(8);
    ASSERT_TRUE(mt::run_ticks(10));
    EXPECT_EQ(vpc::bios_calls(8) - before, 10u) << "every interrupt goes to the system clock";
}

TEST_F(Sequencer, PlayAfterTheSongEndedDoesNotInstallAgain)
{
    MIDI* s = play(mt::smf(0, 96, {one_note()}));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(vpc::run_until([] { return MIDI_Playing() == 0; }, 10 * vpc::kSecond));
    ASSERT_EQ(vector8_changes(), 1u);
    ASSERT_EQ(vpc::lock_log().size(), 1u);
    EXPECT_EQ(MIDI_Play(s, 1), 1);
    EXPECT_EQ(vector8_changes(), 1u);
    EXPECT_EQ(vpc::lock_log().size(), 1u);
    EXPECT_EQ(vpc::pit().reload, 6214u);
    EXPECT_EQ(MIDI_Playing(), 1);
    EXPECT_TRUE(vpc::run_until([] { return MIDI_Playing() == 0; }, 10 * vpc::kSecond));
    MIDI_Stop();
    EXPECT_TRUE(vpc::pm_vector_is_bios(8));
    EXPECT_EQ(vpc::pit().reload, 65536u);
}

TEST_F(Sequencer, PlayWhilePlayingStopsTheFirstSong)
{
    MIDI* first = play(mt::smf(0, 96, {long_track(100000)}));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(mt::run_ticks(3));
    MIDI* second = load(mt::smf(0, 48, {one_note()}));
    ASSERT_NE(second, nullptr);
    vpc::clear_trace();
    EXPECT_EQ(MIDI_Play(second, 1), 1);
    // The vector went back to the system's handler and was taken again.
    std::vector<far_handler_t> changes;
    for (const auto& e : vpc::events())
        if (e.kind == vpc::MachineEvent::Kind::pm_vector && e.index == 8) {
            changes.push_back(e.handler);
            EXPECT_FALSE(e.interrupts_enabled) << "vector 8 changed with interrupts enabled";
        }
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1].offset, vpc::bios_handler(8).offset);
    EXPECT_EQ(changes[2].offset, _far_handler(FMTickISR).offset);
    ASSERT_EQ(vpc::lock_log().size(), 3u);
    EXPECT_TRUE(vpc::lock_log()[0].lock);
    EXPECT_FALSE(vpc::lock_log()[1].lock);
    EXPECT_TRUE(vpc::lock_log()[2].lock);
    // The timer went back to 18.2 Hz (count 0) before the new rate.
    std::vector<int> counts;
    for (const auto& t : vpc::trace())
        if (t.write && t.port == 0x40)
            counts.push_back(t.value);
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2] | (counts[3] << 8), 12428);   // 96 ticks a second
    EXPECT_EQ(CurMIDIsong, second);
}

TEST_F(Sequencer, StopWithNothingPlayedOnlyClosesTheChip)
{
    // No detection has run: the library's start-up guess, an AdLib (a
    // test run before this one in the same process may have detected a
    // card).
    sb_type = SB_ADLIB;
    sb_voices = 0;
    vpc::clear_trace();
    std::size_t from = mark();
    MIDI_Stop();
    EXPECT_EQ(vector8_changes(), 0u);
    EXPECT_TRUE(vpc::lock_log().empty());
    EXPECT_EQ(vpc::pit().reload, 65536u);
    for (const auto& t : vpc::trace())
        EXPECT_FALSE(t.write && (t.port == 0x40 || t.port == 0x43)) << "the timer was touched";
    auto w = mt::writes_since(from);
    EXPECT_EQ(mt::last_write(w, 0x01), 0x20);
    // No detection has run: the card is taken for an AdLib, bank 1 untouched.
    EXPECT_EQ(mt::last_write(w, 0x105), -1);
}

TEST_F(Sequencer, StopRestoresTheSystemTimer)
{
    ASSERT_NE(play(mt::smf(0, 96, {long_track(100000)})), nullptr);
    ASSERT_TRUE(mt::run_ticks(5));
    MIDI_Stop();
    EXPECT_EQ(MIDI_Playing(), 0);
    EXPECT_TRUE(vpc::pm_vector_is_bios(8));
    EXPECT_EQ(vpc::pit().reload, 65536u);
    EXPECT_TRUE(vpc::interrupts_enabled());
    std::uint64_t before = vpc::bios_calls(8);
    vpc::run_for(vpc::kSecond);
    EXPECT_NEAR(double(vpc::bios_calls(8) - before), 18.2, 1.0);
}

TEST_F(Sequencer, NoCardStartsNothing)
{
    power(vpc::CardModel::none);
    MIDI* s = load(mt::smf(0, 96, {one_note()}));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(MIDI_Play(s, 1), 0);
    EXPECT_EQ(MIDI_Playing(), 0);
    EXPECT_TRUE(vpc::pm_vector_is_bios(8));
    EXPECT_EQ(vector8_changes(), 0u);
    EXPECT_TRUE(vpc::lock_log().empty());
    EXPECT_EQ(vpc::pit().reload, 65536u);
}

TEST_F(Sequencer, LockedRangeCoversTheInterruptCode)
{
    ASSERT_NE(play(mt::smf(0, 96, {one_note()})), nullptr);
    auto addr = [](auto fn) { return std::uint32_t(reinterpret_cast<std::uintptr_t>(fn)); };
    std::uint32_t first = addr(FMPlayNextTick), end = addr(lock_end);
    ASSERT_EQ(vpc::lock_log().size(), 1u);
    EXPECT_EQ(vpc::lock_log()[0].address, first);
    EXPECT_EQ(vpc::lock_log()[0].size, end - first);
    struct Fn { const char* name; std::uint32_t at; } fns[] = {
        {"FMTickISR", addr(FMTickISR)},         {"process_event", addr(process_event)},
        {"note_on", addr(note_on)},             {"note_off", addr(note_off)},
        {"fm_trigger_drum", addr(fm_trigger_drum)}, {"load_instrument", addr(load_instrument)},
        {"settempo", addr(settempo)},           {"FMKeyOn", addr(FMKeyOn)},
        {"FMKeyOff", addr(FMKeyOff)},           {"FMSetVoice", addr(FMSetVoice)},
        {"FMVoiceVolume", addr(FMVoiceVolume)}, {"fm_note_level", addr(fm_note_level)},
        {"fm_note_freq", addr(fm_note_freq)},   {"midi_tick_rate", addr(midi_tick_rate)},
        {"midi_song_rate", addr(midi_song_rate)},
        // What those call at interrupt time: the chip's register writes, its
        // reset (a song that starts over) and the bus delay.
        {"WriteFM", addr(WriteFM)},             {"WriteFM2", addr(WriteFM2)},
        {"FMReset", addr(FMReset)},             {"tenmusec", addr(tenmusec)},
    };
    for (const Fn& f : fns) {
        EXPECT_GT(f.at, first) << f.name;
        EXPECT_LT(f.at, end) << f.name;
    }
    EXPECT_TRUE(vpc::region_locked(first, end - first));
    MIDI_Stop();
    EXPECT_FALSE(vpc::region_locked(first, end - first));
    ASSERT_EQ(vpc::lock_log().size(), 2u);
    EXPECT_FALSE(vpc::lock_log()[1].lock);
    EXPECT_EQ(vpc::lock_log()[1].address, first);
    EXPECT_EQ(vpc::lock_log()[1].size, end - first);
}

TEST_F(Sequencer, FirstDeltaTimeIsPassedOver)
{
    struct Case { const char* name; Bytes first_delta; } cases[] = {
        {"one byte 0x60", {0x60}},
        {"two bytes 0x81 0x00", {0x81, 0x00}},
    };
    for (const Case& c : cases) {
        Bytes t = c.first_delta;
        Bytes rest = {0x90, 0x3C, 0x40, 0x10, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
        t.insert(t.end(), rest.begin(), rest.end());
        ASSERT_NE(play(mt::smf(0, 96, {t})), nullptr);
        ASSERT_TRUE(mt::run_ticks(1));
        EXPECT_EQ(voice[0].on, 1u) << c.name << ": the first event is due at once";
        EXPECT_EQ(voice[0].freq, 0x3Cu) << c.name;
        ASSERT_TRUE(mt::run_ticks(15));
        EXPECT_EQ(voice[0].on, 1u) << c.name;
        ASSERT_TRUE(mt::run_ticks(1));
        EXPECT_EQ(voice[0].on, 0u) << c.name << ": the note-off 16 ticks after the note-on";
        MIDI_Stop();
    }
}

TEST_F(Sequencer, EventsOfOneTickRunTrackByTrack)
{
    // Three tracks, each a note at tick 2: voices go to tracks 0, 1, 2 in order.
    std::vector<Bytes> tracks;
    for (int i = 0; i < 3; i++)
        tracks.push_back({0x00, 0xFF, 0x01, 0x00, 0x02, std::uint8_t(0x90 + i), std::uint8_t(0x40 + i),
                          0x40, 0x60, 0xFF, 0x2F, 0x00});
    ASSERT_NE(play(mt::smf(1, 96, tracks)), nullptr);
    ASSERT_TRUE(mt::run_ticks(2));
    EXPECT_EQ(voice[0].on, 0u);
    ASSERT_TRUE(mt::run_ticks(1));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(voice[i].on, 1u) << i;
        EXPECT_EQ(voice[i].track, unsigned(i)) << i;
        EXPECT_EQ(voice[i].freq, unsigned(0x40 + i)) << i;
    }
}

}  // namespace

namespace {

TEST_F(Sequencer, FreeingThePlayingSongStopsItFirst)
{
    MIDI* s = load(mt::smf(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x83, 0x60, 0xFF, 0x2F, 0x00}}));
    ASSERT_NE(s, nullptr);
    songs_.clear();   // freed here, not at the end
    ASSERT_EQ(MIDI_Play(s, 1), 1);
    ASSERT_TRUE(mt::run_ticks(2));
    MIDI_Free(s);
    EXPECT_EQ(MIDI_Playing(), 0);
    EXPECT_TRUE(vpc::pm_vector_is_bios(8));
    EXPECT_EQ(vpc::pit().reload, 65536u);
    vpc::run_for(vpc::kSecond);   // the timer interrupt no longer reads the song
}

}  // namespace

namespace {

// The end of interrupt after the system clock's handler has had the tick.
// A handler of a lower interrupt that lets the timer in while it works
// (the card's handler does while it talks to the DSP) must stay in
// service until its own end of interrupt, whatever the previous timer
// handler does about the 8259.
int quiet_clock_calls = 0;
void quiet_clock()   // a system clock hook that leaves the end of interrupt to others
{
    quiet_clock_calls++;
}

std::uint8_t isr_after_chained_tick = 0xFF;
bool chained_tick_seen = false;
std::uint64_t previous_handler_calls()
{
    return vpc::bios_calls(8) + std::uint64_t(quiet_clock_calls);
}
void irq3_handler()
{
    _enable();
    std::uint64_t before = previous_handler_calls();
    chained_tick_seen = vpc::run_until([&] { return previous_handler_calls() > before; }, vpc::kSecond,
                                       10 * vpc::kMicrosecond);
    isr_after_chained_tick = vpc::pic(0).isr;
    _disable();
    outp(0x20, 0x20);
}

TEST_F(Sequencer, ChainedTickEndsOnlyTheTimersInterrupt)
{
    struct Case { const char* name; bool quiet_previous; } cases[] = {
        {"previous handler sends its own end of interrupt", false},
        {"previous handler sends none", true},
    };
    for (const Case& c : cases) {
        power(vpc::CardModel::sb16);
        quiet_clock_calls = 0;
        if (c.quiet_previous) {
            _disable();
            _dos_setvect(8, _far_handler(quiet_clock));
            _enable();
        }
        _dos_setvect(0x0B, _far_handler(irq3_handler));
        outp(0x21, inp(0x21) & ~0x08);
        ASSERT_NE(play(mt::smf(0, 96, {long_track(100000)})), nullptr) << c.name;
        ASSERT_TRUE(mt::run_ticks(3)) << c.name;

        isr_after_chained_tick = 0xFF;
        vpc::set_irq_line(3, true);
        vpc::set_irq_line(3, false);
        EXPECT_TRUE(chained_tick_seen) << c.name;
        EXPECT_EQ(isr_after_chained_tick, 0x08) << c.name << ": IRQ 3 still in service, IRQ 0 ended";
        EXPECT_EQ(vpc::pic(0).isr, 0x00) << c.name;

        // The timer goes on, and so does the system clock: 20 interrupts
        // of 6214 clocks are 1.9 of its periods.
        std::uint64_t before = previous_handler_calls();
        EXPECT_TRUE(mt::run_ticks(20)) << c.name;
        EXPECT_GE(previous_handler_calls() - before, 1u) << c.name;
        EXPECT_LE(previous_handler_calls() - before, 2u) << c.name;
        EXPECT_EQ(vpc::pic(0).isr, 0x00) << c.name;
        MIDI_Stop();
        _dos_setvect(8, vpc::bios_handler(8));
    }
}

// A delta-time as a variable-length quantity.
Bytes vlq(std::uint32_t v)
{
    Bytes b = {std::uint8_t(v & 0x7F)};
    while (v >>= 7)
        b.insert(b.begin(), std::uint8_t(0x80 | (v & 0x7F)));
    return b;
}

// Songs play at their written speed at every tick rate: every note starts
// and ends where the tempo map puts it, also where the timer cannot
// follow the song tick by tick.
TEST_F(Sequencer, PlayingTimeFollowsTheTempoMap)
{
    struct Segment { std::uint32_t tempo; std::uint32_t ticks; };
    struct Map {
        const char* name;
        int division;
        std::vector<Segment> segments;
        double tolerance;   // seconds: two interrupts, the chip writes of a note and the
                            // timer's reloads
    } maps[] = {
        {"faster than the timer", 19200, {
            {500000, 38400},    // 38400 ticks a second: 3.2 ticks per interrupt
            {2000000, 9600},    // 9600 a second: below the timer's limit, about one per interrupt
            {100000, 96000},    // 192000 a second: 16 per interrupt, half a second
            {500000, 19200},    // back to 38400 a second, half a second
        }, 0.00025},
        {"slower than the timer", 24, {
            {1500000, 160},     // 16 ticks a second, 10 seconds
            {4000000, 24},      // 6 a second, 4 seconds
            {500000, 48},       // 48 a second, one per interrupt, 1 second
            {1500000, 16},      // 16 a second again, 1 second
        }, 2.0 * (MIDI_TIMER_CLOCK / MIDI_MIN_RATE) / MIDI_TIMER_CLOCK},
    };
    for (const Map& m : maps) {
        Bytes track;
        std::vector<double> expected;   // seconds of each segment's key-on
        double at = 0;
        for (const Segment& g : m.segments) {
            Bytes part = {0x00, 0xFF, 0x51, 0x03, std::uint8_t(g.tempo >> 16), std::uint8_t(g.tempo >> 8),
                          std::uint8_t(g.tempo), 0x00, 0x90, 0x3C, 0x40};
            Bytes off = vlq(g.ticks);
            part.insert(part.end(), off.begin(), off.end());
            part.insert(part.end(), {0x80, 0x3C, 0x00});
            track.insert(track.end(), part.begin(), part.end());
            expected.push_back(at);
            at += double(g.ticks) * g.tempo / (double(m.division) * 1e6);
        }
        track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
        std::size_t from = mark();
        ASSERT_NE(play(mt::smf(0, m.division, {track})), nullptr) << m.name;
        ASSERT_TRUE(vpc::run_until([] { return MIDI_Playing() == 0; }, 30 * vpc::kSecond)) << m.name;
        const vpc::ns_t end = vpc::now();

        // Times from the first interrupt, which plays the first note.
        std::vector<vpc::ns_t> ons;
        for (const auto& w : mt::writes_since(from))
            if (w.reg == 0xB0 && (w.value & 0x20))
                ons.push_back(w.time);
        ASSERT_EQ(ons.size(), expected.size()) << m.name;
        auto seconds = [&](vpc::ns_t t) { return double(t - ons[0]) / vpc::kSecond; };
        for (std::size_t i = 0; i < expected.size(); i++)
            EXPECT_NEAR(seconds(ons[i]), expected[i], m.tolerance) << m.name << ", segment " << i;
        EXPECT_NEAR(seconds(end), at, m.tolerance) << m.name;
        MIDI_Stop();
    }
}

// A track that sets a tempo at once, then plays `rest`.
Bytes with_tempo(std::uint32_t tempo, const Bytes& rest)
{
    Bytes t = {0x00, 0xFF, 0x51, 0x03, std::uint8_t(tempo >> 16), std::uint8_t(tempo >> 8), std::uint8_t(tempo)};
    t.insert(t.end(), rest.begin(), rest.end());
    return t;
}

// The walk of a song is set before the song is: a timer interrupt that
// comes the moment MIDI_Play installs its handler walks the new song's
// first tick only, whatever walk the song before left behind.
TEST_F(Sequencer, FirstInterruptWalksOnlyTheNewSongsFirstTick)
{
    // 64 ticks an interrupt: division 32767 at 40,000 microseconds a quarter.
    ASSERT_NE(play(mt::smf(0, 32767, {with_tempo(40000, long_track(1000000))})), nullptr);
    ASSERT_TRUE(mt::run_ticks(3));
    MIDI_Stop();

    // The system clock's next interrupt is held back until MIDI_Play has
    // installed the handler and enables interrupts.
    MIDI* s = load(mt::smf(0, 96, {one_note(10, 10)}));
    ASSERT_NE(s, nullptr);
    _disable();
    ASSERT_TRUE(vpc::run_until([] { return (vpc::pic(0).irr & 0x01) != 0; }, vpc::kSecond));
    const int before = mt::irq0_count();
    EXPECT_EQ(MIDI_Play(s, 1), 1);
    EXPECT_TRUE(vpc::interrupts_enabled());
    EXPECT_EQ(mt::irq0_count(), before + 1) << "the held-back interrupt came inside MIDI_Play";
    EXPECT_EQ(voice[0].on, 1u) << "tick 0 played";
    EXPECT_EQ(MIDI_Playing(), 1) << "the song's 20 ticks were not walked at once";
    ASSERT_TRUE(mt::run_ticks(9));
    EXPECT_EQ(voice[0].on, 1u) << "the note-off is due at tick 10";
    ASSERT_TRUE(mt::run_ticks(1));
    EXPECT_EQ(voice[0].on, 0u);
}

// A slow song that starts over: the track whose end starts it over plays
// its first event in the same interrupt, the others in the next one, not
// a tick period later.
TEST_F(Sequencer, RestartOfASlowSongPlaysItsFirstTickAtOnce)
{
    // Division 24 at 4 s a quarter: 6 ticks a second, the timer at 19 Hz.
    Bytes t0 = with_tempo(4000000, {0x00, 0x90, 0x3C, 0x40, 0x05, 0xFF, 0x2F, 0x00});   // note 60
    Bytes t1 = {0x00, 0x91, 0x3E, 0x40, 0x0A, 0xFF, 0x2F, 0x00};                          // note 62
    std::size_t from = mark();
    ASSERT_NE(play(mt::smf(1, 24, {t0, t1}), 2), nullptr);
    ASSERT_TRUE(vpc::run_until([&] { return key_ons_since(from, 0x2F) == 2; }, 10 * vpc::kSecond))
        << "the second play of track 1";
    EXPECT_EQ(key_ons_since(from, 0x2E), 1) << "track 0 waits for the next interrupt";
    ASSERT_TRUE(mt::run_ticks(1));
    EXPECT_EQ(key_ons_since(from, 0x2E), 2) << "and plays its first event there";
    EXPECT_EQ(vpc::pit().reload, MIDI_TIMER_CLOCK / MIDI_MIN_RATE);
}

}  // namespace

// Timer periods that pass while interrupts stay disabled (a stall of the
// main line) come to no interrupt of their own: MIDI_Lost gives their
// time, less the one period whose request waited through the stall, and
// one break a stall; without a stall, nothing.  The timer runs at 1,000
// Hz; every play starts the count afresh.
TEST_F(Sequencer, LostTellsThePeriodsNoInterruptCounted)
{
    struct Case { int stalls; int ms; } cases[] = {{0, 0}, {1, 3}, {1, 20}, {3, 12}, {1, 48}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.stalls) + " stalls of " + std::to_string(c.ms) + " ms";
        ASSERT_NE(play(mt::smf(0, 96, {with_tempo(96000, long_track(100000))})), nullptr);
        ASSERT_TRUE(mt::run_ticks(5));
        for (int i = 0; i < c.stalls; i++) {
            _disable();
            vpc::run_for(c.ms * vpc::kMillisecond);
            _enable();
            ASSERT_TRUE(mt::run_ticks(20));
        }
        MIDI_Stop();
        UINT breaks = 99;
        const int lost = (int)MIDI_Lost(&breaks);
        EXPECT_EQ(breaks, (UINT)c.stalls) << name;
        const int uncounted = c.stalls * (c.ms - 1);
        EXPECT_GE(lost, uncounted - c.stalls) << name;
        EXPECT_LE(lost, uncounted + c.stalls) << name;
    }
}
