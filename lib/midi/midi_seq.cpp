/* midi_seq.cpp - the sequencer: timer channel 0 at the song's tick rate,
 * the timer interrupt handler and the per-tick walk over the tracks.
 *
 * The only owner of timer channel 0 and vector 8; the previous handler
 * gets one call for each 65,536 clocks the timer counts (its 18.2 Hz).
 * Reads the free-running clock of channel 2 (pc_clock.h) to tell the
 * timer's periods that no interrupt counted (MIDI_Lost).
 * The code from FMPlayNextTick to lock_end is the timer's range
 * (irq_range.h) and runs in the interrupt: no allocation, no stdio,
 * nothing that waits, no division helper, no floating point. */
#include "koru.h"
#include "midi_internal.h"
#include "../card/hw_pc.h"
#include "../card/irq_lines.h"
#include "../card/pc_clock.h"

volatile INT songPlaying = 0;
MIDI *volatile CurMIDIsong = NULL;
BYTE *volatile trackptr[MAX_TRACKS];
volatile INT TrCount;
volatile INT loopcount;
volatile UINT timerCount = PIT_FULL_COUNT;
volatile LONG clockPhase = 0;
volatile INT midiRestarted = 0;
volatile unsigned long long tickGain = 0;
volatile unsigned long long tickCost = 1;
volatile unsigned long long tickPhase = 0;

/* The tick walk: the ticks walked since the song started, each track's
 * next event as a tick of that count, and the earliest of those. */
static volatile UINT songTick = 0;
static volatile UINT trackDue[MAX_TRACKS];
static volatile UINT nextDue = 0;

/* Keeping up (pc_clock.h): the free-running clock when it was last read
 * (midiKeepValid 0: no reading to measure from), the timer's clocks the
 * interrupts counted since, the clocks by which the interrupts have come
 * behind the periods they counted since the last break, and the breaks
 * (MIDI_Lost). */
static volatile UINT midiKeepAt = 0;
static volatile UINT midiKeepCounted = 0;
static volatile INT midiKeepValid = 0;
static volatile INT midiKeepNow = 0;   /* 1: read at the next interrupt */
static volatile LONG midiLag = 0;
static volatile unsigned long long midiLostClocks = 0;
static volatile UINT midiLostTimes = 0;

/* The clock is read once the interrupts have counted this many clocks
 * since the last reading (3.4 ms; at every interrupt of a timer slower
 * than 291 Hz): a stall of up to 51 ms less a period is measured exactly,
 * and a fast timer pays for a reading at a few of its interrupts only. */
#define MIDI_KEEP_EVERY 4096U

/* The timer handler that was on vector 8 before ours; null while none
 * is saved (ours not installed). */
static volatile far_handler_t oldHandler = { 0, 0 };

/* ---- Code run by the timer interrupt: from here to lock_end ---- */

/* Reloads timer channel 0 in mode 3 with `count` (0 stands for 65536,
 * the 18.2 Hz of the system clock), and keeps it for the system clock's
 * count (FMTickISR).  The control word sets the timer's output high: when
 * it was low, that edge requests an interrupt that ends no period, and a
 * request already pending ends a period of the old count, not the new
 * one.  Either is taken as one period of the new count (FMTickISR, or the
 * previous handler after MIDI_Stop), so clockPhase is set right for it
 * here.  The three bytes of a reload belong together: interrupts must be
 * disabled (set_timer). */
IRQ_INLINE void pit_load(UINT count)
{
    UINT old = timerCount;
    INT pending = irq_requested(0);

    timerCount = count == 0 ? PIT_FULL_COUNT : count;
    /* The next interrupt ends no whole period of either count (and an
     * emulator may still raise it on the old count's schedule): the time
     * to it is not measured. */
    midiKeepValid = 0;
    outp(PIT_CONTROL, PIT_COUNTER0_MODE3);
    outp(PIT_COUNTER0, (unsigned char)(count & 0xFF));
    outp(PIT_COUNTER0, (unsigned char)((count >> 8) & 0xFF));
    if (pending)
        clockPhase = clockPhase + (LONG)old - (LONG)timerCount;
    else if (irq_requested(0))
        clockPhase = clockPhase - (LONG)timerCount;
}

/* Programs timer channel 0 with `count`, interrupts disabled for the
 * three bytes. */
IRQ_INLINE void set_timer(UINT count)
{
    _disable();
    pit_load(count);
    _enable();
}

/* The song is over.  The handler stays installed until MIDI_Stop; the
 * timer goes back to the 18.2 Hz of the system clock, which from now on
 * gets every interrupt, so the time of day keeps its pace. */
IRQ_INLINE void song_over(void)
{
    songPlaying = 0;
    set_timer(0);
}

/* One tick of the song.  Each track's next event is kept as the tick it
 * falls due on (trackDue), and the earliest of them as nextDue, so a tick
 * with no event due costs the same whatever the song's track count; a
 * tick with one walks the tracks in their order and plays those due.
 * song->timebase[i] is the track's wait as the walk counts it: 0 when its
 * event is due, the delta-times added while it plays its events, then
 * one tick less for the tick played; trackDue follows from it. */
IRQ_RANGE_FIRST(timer) void FMPlayNextTick(void)
{
    MIDI *song;
    INT i, tracks, first;
    UINT now, delta, next;
    BYTE *p;

    if (songPlaying == 0)
        return;
    now = songTick;
    if ((LONG)(nextDue - now) > 0) {
        songTick = now + 1;
        return;
    }
    song = CurMIDIsong;
    tracks = song->tracks;
    for (i = 0; i < tracks; i++) {
        if (song->active[i] == 0 || (LONG)(trackDue[i] - now) > 0)
            continue;
        song->timebase[i] = 0;
        while (song->timebase[i] <= 0) {
            midiRestarted = 0;
            if (process_event(i) != 0) {
                song_over();
                return;
            }
            if (song->active[i] == 0)
                break;
            if (midiRestarted)
                continue;
            p = trackptr[i];
            if (!midi_read_vlq(&p, midi_track_end(song, i), &delta)) {
                /* The data ends inside the delta-time: the track ends. */
                trackptr[i] = p;
                if (midi_end_track(i) != 0) {
                    song_over();
                    return;
                }
                if (song->active[i] == 0)
                    break;
                continue;
            }
            trackptr[i] = p;
            song->timebase[i] = (LONG)((UINT)song->timebase[i] + delta);
        }
        song->timebase[i]--;
        trackDue[i] = now + 1 + (UINT)song->timebase[i];
    }
    /* The earliest due tick of the tracks still playing (a song that
     * started over has them all due at once). */
    next = now + 1;
    first = 1;
    for (i = 0; i < tracks; i++) {
        if (song->active[i] != 0 && (first || (LONG)(trackDue[i] - next) < 0)) {
            next = trackDue[i];
            first = 0;
        }
    }
    nextDue = next;
    songTick = now + 1;
}

/* One interrupt's share of the song: every tick that has fallen due since
 * the last interrupt, none, one or several.  tickPhase gains tickGain per
 * interrupt and pays tickCost per tick walked, so the song keeps its
 * written speed whatever the timer's rate. */
IRQ_INLINE void play_due_ticks(void)
{
    tickPhase = tickPhase + tickGain;
    while (tickPhase >= tickCost && songPlaying == 1) {
        tickPhase = tickPhase - tickCost;
        FMPlayNextTick();
    }
}

/* Whether the interrupts keep up with the timer: between two readings of
 * the clock the interrupts should have come as far apart as the periods
 * they counted (`period` clocks each).  The clocks by which they came
 * later than that (earlier: less than none) add up in midiLag, which
 * telescopes: it is the lateness of the interrupt that reads the clock
 * now less that of the first, plus the periods that passed with no
 * interrupt of their own (an edge of the timer while its request still
 * waited at the 8259 requests nothing).  midiLag reaching a whole period
 * therefore means at least one period went uncounted: a break, whose
 * clocks go to midiLostClocks.  Time between two readings is measured
 * exactly up to the clock's 54.9 ms (pc_clock.h), so a stall of up to
 * 54.9 ms less what was counted; a longer one, less a whole 54.9 ms. */
IRQ_INLINE void midi_keep_up(UINT period)
{
    UINT now;

    midiKeepCounted = midiKeepCounted + period;
    if (midiKeepValid && midiKeepCounted < MIDI_KEEP_EVERY && !midiKeepNow)
        return;
    midiKeepNow = 0;
    now = pc_clock_now();
    if (midiKeepValid) {
        midiLag = midiLag + ((LONG)((now - midiKeepAt) & 0xFFFFU) - (LONG)midiKeepCounted);
        if (midiLag >= (LONG)period) {
            midiLostTimes = midiLostTimes + 1;
            midiLostClocks = midiLostClocks + (unsigned long long)midiLag;
            midiLag = 0;
        }
    }
    midiKeepAt = now;
    midiKeepCounted = 0;
    midiKeepValid = 1;
}

IRQ_RANGE(timer) void FMTickISR(void)
{
    far_handler_t prev;
    UINT elapsed = timerCount;   /* the period that has just ended */

    if (songPlaying == 1) {
        midi_keep_up(elapsed);
        play_due_ticks();
    }
    /* Keep the system clock right: the previous handler gets one call,
     * as an interrupt, for each 65,536 input clocks the timer counted,
     * the period of the BIOS's 18.2 Hz, whatever the song's rate.  No
     * period is longer than that, so one call at most. */
    clockPhase = clockPhase + (LONG)elapsed;
    if (clockPhase >= (LONG)PIT_FULL_COUNT) {
        clockPhase = clockPhase - (LONG)PIT_FULL_COUNT;
        prev.offset = oldHandler.offset;
        prev.selector = oldHandler.selector;
        _call_far_intr(prev);
        /* The previous handler may take long (on DOS a switch to real
         * mode and back): the next interrupt reads the clock, so that the
         * reading's stretch holds that call alone. */
        midiKeepNow = 1;
        /* The BIOS handler has usually ended IRQ 0 at the 8259 already.
         * A second non-specific EOI would end whatever interrupt the
         * timer preempted (the card's handler talks to the DSP with
         * interrupts enabled); the specific EOI of IRQ 0 ends IRQ 0 only,
         * and only if the previous handler left it in service. */
        outp(PIC1_CMD, PIC_EOI_SPECIFIC + 0);
        return;
    }
    outp(PIC1_CMD, PIC_EOI);
}

/* A song's division as the sequencer takes it: SMPTE time (negative) and
 * 0 as 96 ticks a quarter note. */
IRQ_INLINE UINT song_division(INT division)
{
    return division <= 0 ? 96U : (UINT)division;
}

/* n / d, d > 0, by shift and subtract: a 32-bit build would call the
 * compiler's run-time helper for a 64-bit division, and that lies outside
 * the locked range. */
IRQ_INLINE unsigned long long udiv64(unsigned long long n, UINT d)
{
    unsigned long long q = 0, r = 0;
    INT bit;

    for (bit = 63; bit >= 0; bit--) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r = r - d;
            q = q | (1ULL << bit);
        }
    }
    return q;
}

IRQ_RANGE(timer) UINT midi_song_rate(UINT tempo, INT division)
{
    unsigned long long rate;

    if (tempo == 0)
        return MIDI_MAX_SONG_RATE;
    rate = udiv64((unsigned long long)song_division(division) * 1000000ULL, tempo);
    return rate > MIDI_MAX_SONG_RATE ? MIDI_MAX_SONG_RATE : (UINT)rate;
}

IRQ_RANGE(timer) UINT midi_tick_rate(UINT tempo, INT division)
{
    UINT rate = midi_song_rate(tempo, division);

    if (rate < MIDI_MIN_RATE)
        return MIDI_MIN_RATE;
    return rate > MIDI_MAX_RATE ? MIDI_MAX_RATE : rate;
}

/* The walk of the current song's ticks at a tempo: the timer count and
 * what an interrupt gains and a tick costs.  One unit of the phase is
 * 1 / (CLOCK x 50,000 x division) seconds, with
 * 1,000,000 / CLOCK = 50,000 / 59,659: an interrupt of `count` clock
 * periods gains count x division x 50,000, a tick of tempo / division
 * microseconds costs tempo x 59,659, both exact.  A tick costs at least
 * a 64th of an interrupt's gain: faster tempos are held at 64 ticks an
 * interrupt.  A share left over from a slower tempo that now buys a tick
 * is cut to just under one: the next tick falls on the next interrupt.
 * Returns the count. */
IRQ_INLINE UINT tick_walk(UINT tempo)
{
    UINT division = song_division(CurMIDIsong->tdivision);
    UINT rate = midi_tick_rate(tempo, (INT)division);
    UINT count = MIDI_TIMER_CLOCK / rate;
    unsigned long long gain = (unsigned long long)count * division * 50000U;
    unsigned long long cost = (unsigned long long)tempo * 59659U;
    unsigned long long least = (gain + MIDI_MAX_TICKS_PER_INTERRUPT - 1) / MIDI_MAX_TICKS_PER_INTERRUPT;

    if (cost < least)
        cost = least;
    tickGain = gain;
    tickCost = cost;
    if (tickPhase >= cost)
        tickPhase = cost - 1;
    return count;
}

/* The song's first tick is due at the next interrupt. */
IRQ_INLINE void tick_walk_start(void)
{
    tickPhase = tickCost - 1;
}

IRQ_RANGE(timer) VOID settempo(UINT tempo, INT division)
{
    (void)division;   /* the rate follows the current song's division */
    CurMIDIsong->tempo = tempo;
    set_timer(tick_walk(tempo));
}

IRQ_RANGE(timer) void midi_rewind(MIDI *song)
{
    volatile MIDI *s = song;
    INT i, n;

    for (i = 0; i < s->tracks; i++) {
        /* Due now: a track this tick's walk has passed (the song started
         * over) plays at the next tick. */
        trackDue[i] = songTick;
        BYTE *p = s->track[i];
        BYTE *end = p + s->tracklen[i];
        s->timebase[i] = 0;
        s->lastevent[i] = 0x80;
        s->active[i] = 1;
        /* The first delta-time is passed over unread: every track's first
         * event is due at once.  All of it is passed over, also when it
         * takes more than one byte. */
        while (p < end && (*p & 0x80))
            p++;
        if (p < end)
            p++;
        trackptr[i] = p;
    }
    nextDue = songTick;
    for (n = 0; n < sb_voices && n < FM_MAX_VOICES; n++) {
        voice[n].on = 0;
        voice[n].inst = 0;
        FMSetVoice(n, patch_m[0]);
    }
    for (i = 0; i < 32; i++)
        chnl_vol[i] = volumelevel;
}

IRQ_RANGE(timer) INT midi_end_track(INT track)
{
    MIDI *song = CurMIDIsong;

    song->active[track] = 0;
    song->timebase[track] = 10000;
    TrCount = TrCount - 1;
    if (TrCount > 0)
        return 0;
    loopcount = loopcount - 1;
    if (loopcount <= 0)
        return -1;

    /* Start over: rhythm mode ends with the reset; the channels keep
     * their programs and the song its last tempo. */
    FMReset(0);
    midi_rewind(song);
    TrCount = song->tracks;
    settempo(song->tempo, song->tdivision);
    tick_walk_start();
    songPlaying = 1;
    midiRestarted = 1;
    return 0;
}

IRQ_RANGE_END(timer) void lock_end(void)
{
}

/* ---- Main line ---- */

static UINT code_address(void (*fn)(void))
{
    return (UINT)(unsigned long)fn;
}

INT MIDI_Play(MIDI *song, INT plays)
{
    volatile MIDI *s = song;
    INT i;
    UINT count;

    if (CardTested == 0 && SndCardType() == 0) {
        songPlaying = 0;
        return 0;
    }
    if (song == NULL || song->tracks < 1 || song->tracks > MAX_TRACKS)
        return 0;
    if (songPlaying == 1)
        MIDI_Stop();

    TrCount = song->tracks;
    loopcount = plays;
    FMReset(0);
    songTick = 0;
    midi_rewind(song);
    for (i = 0; i < MAX_TRACKS; i++)
        s->instrument[i] = 0;

    CurMIDIsong = song;
    pc_clock_start(PC_CLOCK_MIDI);
    midiKeepValid = 0;
    midiLag = 0;
    midiLostClocks = 0;
    midiLostTimes = 0;
    count = tick_walk(song->tempo);
    tick_walk_start();
    songPlaying = 1;   /* last: the handler may now play the song */

    if (oldHandler.offset == 0 && oldHandler.selector == 0) {
        far_handler_t prev = _dos_getvect(TIMER_VECTOR);
        /* The system clock's period in progress is cut by the new count:
         * counted as half of one, so that a song moves the time of day
         * by its length give or take half a BIOS tick at each end. */
        timerCount = PIT_FULL_COUNT;
        clockPhase = PIT_FULL_COUNT / 2;
        oldHandler.offset = prev.offset;
        oldHandler.selector = prev.selector;
        Lock_Region(code_address(FMPlayNextTick),
                    code_address(lock_end) - code_address(FMPlayNextTick));
        _disable();
        _dos_setvect(TIMER_VECTOR, _far_handler(FMTickISR));
        _enable();
    }
    set_timer(count);
    return 1;
}

VOID MIDI_Stop(VOID)
{
    songPlaying = 0;
    if (oldHandler.offset != 0 || oldHandler.selector != 0) {
        far_handler_t prev;

        prev.offset = oldHandler.offset;
        prev.selector = oldHandler.selector;
        _disable();
        Unlock_Region(code_address(FMPlayNextTick),
                      code_address(lock_end) - code_address(FMPlayNextTick));
        _dos_setvect(TIMER_VECTOR, prev);
        oldHandler.offset = 0;
        oldHandler.selector = 0;
        /* Count 65536: the standard 18.2 Hz of the system clock.  Then
         * the clocks counted since its last call, rounded to the nearest
         * call (a request pending now goes to it as one, pit_load): the
         * new count has restarted its period. */
        pit_load(0);
        if (clockPhase >= (LONG)(PIT_FULL_COUNT / 2))
            _call_far_intr(prev);
        clockPhase = 0;
        _enable();
    }
    pc_clock_stop(PC_CLOCK_MIDI);
    FMClose();
}

INT MIDI_Playing(VOID)
{
    return songPlaying;
}

UINT MIDI_Lost(UINT *breaks)
{
    unsigned long long lost;
    LONG lag;

    _disable();
    lost = midiLostClocks;
    lag = midiLag;
    if (breaks != NULL)
        *breaks = midiLostTimes;
    _enable();
    /* A break counts the lateness of the interrupt that found it; as the
     * interrupts come back to their periods midiLag falls below 0 by as
     * much. */
    if (lost != 0 && lag < 0) {
        unsigned long long back = (unsigned long long)(-(long long)lag);
        lost = back > lost ? 0 : lost - back;
    }
    return pc_clock_ms(lost);
}
