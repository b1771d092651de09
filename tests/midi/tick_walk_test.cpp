// The tick walk that keeps each track's due tick, against the walk that
// counted every track's wait down at every tick: random songs of up to
// 32 tracks (notes, running status, tempo changes, programs, long waits,
// tracks cut inside a delta-time, plays that start over) make the same
// FM writes tick by tick and end at the same tick.
#include "midi_test.h"

#include "../../lib/midi/midi_internal.h"

using mt::Bytes;

namespace {

// The walk as it was: every active track's wait, one less at every tick.
// (The song's end stops it as the library's does, with songPlaying.)
void counted_down_tick()
{
    if (songPlaying == 0)
        return;
    MIDI* song = CurMIDIsong;
    for (INT i = 0; i < song->tracks; i++) {
        if (song->active[i] == 0)
            continue;
        while (song->timebase[i] <= 0) {
            midiRestarted = 0;
            if (process_event(i) != 0) {
                songPlaying = 0;
                return;
            }
            if (song->active[i] == 0)
                break;
            if (midiRestarted)
                continue;
            BYTE* p = trackptr[i];
            UINT delta;
            if (!midi_read_vlq(&p, midi_track_end(song, i), &delta)) {
                trackptr[i] = p;
                if (midi_end_track(i) != 0) {
                    songPlaying = 0;
                    return;
                }
                if (song->active[i] == 0)
                    break;
                continue;
            }
            trackptr[i] = p;
            song->timebase[i] = LONG(UINT(song->timebase[i]) + delta);
        }
        song->timebase[i]--;
    }
}

struct Random {
    std::uint32_t seed;
    std::uint32_t next()
    {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

void put_vlq(Bytes& b, std::uint32_t v)
{
    std::uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = std::uint8_t(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1)
        b.push_back(std::uint8_t(tmp[--n] | 0x80));
    b.push_back(tmp[0]);
}

// A track of `events` random events; `wait` is the largest usual delta.
Bytes random_track(Random& r, int events, std::uint32_t wait, bool cut)
{
    Bytes t;
    for (int e = 0; e < events; e++) {
        std::uint32_t delta = r.below(4) == 0 ? 0 : r.below(wait + 1);
        if (r.below(40) == 0)
            delta = 200 + r.below(3000);   // a long rest
        put_vlq(t, delta);
        const std::uint8_t chan = std::uint8_t(r.below(16));
        switch (r.below(8)) {
        case 0: t.insert(t.end(), {std::uint8_t(0xC0 | chan), std::uint8_t(r.below(128))}); break;
        case 1:   // tempo
            t.insert(t.end(), {0xFF, 0x51, 0x03, std::uint8_t(r.below(8)), std::uint8_t(r.below(256)),
                               std::uint8_t(r.below(256))});
            break;
        case 2: t.insert(t.end(), {std::uint8_t(0x80 | chan), std::uint8_t(r.below(128)), 0x40}); break;
        case 3: t.insert(t.end(), {std::uint8_t(0xB0 | chan), 7, std::uint8_t(r.below(128))}); break;
        default: t.insert(t.end(), {std::uint8_t(0x90 | chan), std::uint8_t(r.below(128)),
                                    std::uint8_t(r.below(128))});
        }
    }
    if (cut)
        t.push_back(0x81);   // the data ends inside a delta-time
    else
        t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
    return t;
}

class TickWalk : public mt::Song {
protected:
    // Plays the song with `tick` called directly, tick after tick (IRQ 0
    // masked at the 8259: the port accesses move the machine's time on,
    // and no timer interrupt may walk a tick in between), and returns the
    // FM writes of each tick until the song ends.
    std::vector<std::vector<vpc::FmWrite>> ticks_of(const Bytes& file, int plays, void (*tick)())
    {
        power(vpc::CardModel::sb16);
        MIDI* s = play(file, plays);
        std::vector<std::vector<vpc::FmWrite>> out;
        if (s == nullptr)
            return out;
        outp(0x21, BYTE(inp(0x21) | 0x01));
        for (int n = 0; n < 200000 && MIDI_Playing(); n++) {
            const std::size_t from = mark();
            tick();
            out.push_back(mt::writes_since(from));
        }
        EXPECT_EQ(MIDI_Playing(), 0) << "the song ends";
        MIDI_Stop();
        return out;
    }
};

TEST_F(TickWalk, SameWritesAsTheCountedDownWalk)
{
    struct Case {
        const char* name;
        int tracks_max;
        int events;
        std::uint32_t wait;
        int songs;
    };
    const Case cases[] = {
        {"one track", 1, 60, 8, 10},
        {"a few tracks, dense", 4, 80, 2, 10},
        {"many tracks, sparse", 16, 30, 40, 8},
        {"the most tracks", 32, 12, 20, 4},
    };
    Random r{2027};
    for (const Case& c : cases) {
        for (int n = 0; n < c.songs; n++) {
            const int tracks = 1 + int(r.below(std::uint32_t(c.tracks_max)));
            std::vector<Bytes> t;
            for (int i = 0; i < tracks; i++)
                t.push_back(random_track(r, c.events, c.wait, r.below(6) == 0));
            const Bytes file = mt::smf(tracks > 1 ? 1 : 0, 24 + int(r.below(200)), t);
            const int plays = 1 + int(r.below(3));
            SCOPED_TRACE(std::string(c.name) + ", song " + std::to_string(n) + ", " + std::to_string(tracks) +
                         " tracks, " + std::to_string(plays) + " plays");
            const auto expect = ticks_of(file, plays, counted_down_tick);
            const auto got = ticks_of(file, plays, FMPlayNextTick);
            for (std::size_t k = 0; k < expect.size() && k < got.size(); k++) {
                ASSERT_EQ(got[k].size(), expect[k].size()) << "tick " << k;
                for (std::size_t w = 0; w < expect[k].size(); w++) {
                    ASSERT_EQ(got[k][w].reg, expect[k][w].reg) << "tick " << k << " write " << w;
                    ASSERT_EQ(got[k][w].value, expect[k][w].value) << "tick " << k << " write " << w;
                }
            }
            ASSERT_EQ(got.size(), expect.size()) << "the song ends at the same tick";
        }
    }
}

}  // namespace
