// play_song.h - one song through the whole music path on a freshly powered
// virtual PC: MIDI_Load, MIDI_Play and the sequencer in deterministic time
// up to a bound on virtual time, then MIDI_Stop and MIDI_Free, with checks
// of what no song, however corrupt, may make the library do.  The fuzz
// target runs every input through it; the regression test of the fuzzer's
// finds plays each kept file through it the same way.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "koru.h"
#include "vpc.h"

namespace fuzzmidi {

// Virtual time a song may play for: thousands of ticks, tempo changes
// and restarts, and still dozens of inputs a second.
constexpr vpc::ns_t kPlayBound = 10 * vpc::kSecond;

// The card and the number of plays of an input, and whether the loader
// reads it from a pipe (a stream it cannot size by seeking) or a file.
struct Setup {
    vpc::CardModel model;
    int plays;
    bool pipe = false;
};

// Follows from the input's bytes (a hash), so that one input always runs
// the same way: Sound Blaster 16 (OPL3, 18 voices), Pro (dual OPL2, 18
// voices) or 2.0 (one OPL2, 9 voices), 1 to 3 plays, one input in two
// through a pipe.  An AdLib has the
// same single OPL2 as the 2.0, but finding it waits a virtual second on
// the FM timer, which would be most of an input's time.
inline Setup setup_for(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 16777619u;
    static const vpc::CardModel models[] = {vpc::CardModel::sb16, vpc::CardModel::sbpro,
                                            vpc::CardModel::sb2};
    return {models[h % 3], 1 + int((h >> 8) % 3), ((h >> 16) & 1) != 0};
}

// A song handed to the loader through a pipe, as /dev/fd/N: the bytes are
// all written and the writing end closed before the loader reads, so a
// song must fit in what a pipe holds (64 KB on Linux; fill() refuses
// more than 16 KB, the fuzzer's longest input).
class SongPipe {
public:
    SongPipe() = default;
    SongPipe(const SongPipe&) = delete;
    SongPipe& operator=(const SongPipe&) = delete;
    ~SongPipe()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool fill(const std::uint8_t* data, std::size_t size)
    {
        int ends[2];
        if (size > 16384 || pipe(ends) != 0)
            return false;
        const bool whole = size == 0 || write(ends[1], data, size) == ssize_t(size);
        close(ends[1]);
        fd_ = ends[0];
        std::snprintf(path_, sizeof path_, "/dev/fd/%d", fd_);
        return whole;
    }
    const char* path() const { return path_; }

private:
    int fd_ = -1;
    char path_[32] = "";
};

struct Outcome {
    bool loaded = false;        // MIDI_Load gave a song
    bool ended = false;         // it ended by itself within the bound
    vpc::ns_t played = 0;       // virtual time from MIDI_Play to the end or the bound
    const char* fault = nullptr;   // the first broken rule, null when none
};

namespace detail {

inline bool positions_inside(MIDI* song)
{
    for (int i = 0; i < song->tracks; i++) {
        BYTE* p = trackptr[i];
        if (p < song->track[i] || p > song->track[i] + song->tracklen[i])
            return false;
    }
    return true;
}

// After MIDI_Stop no channel of any chip or bank is keyed and rhythm mode
// is off: the last write to each 0xB0..0xB8 has the key-on bit clear and
// the last write to 0xBD keys no drum.
inline bool chip_silent()
{
    int last[2][0x200];
    for (auto& chip : last)
        for (int& v : chip)
            v = -1;
    for (const vpc::FmWrite& w : vpc::fm_writes())
        if (w.chip >= 0 && w.chip < 2)
            last[w.chip][w.reg & 0x1FF] = w.value;
    for (auto& chip : last) {
        for (int bank = 0; bank < 0x200; bank += 0x100) {
            for (int reg = 0xB0; reg <= 0xB8; reg++)
                if (chip[bank + reg] >= 0 && (chip[bank + reg] & 0x20))
                    return false;
            if (chip[bank + 0xBD] >= 0 && (chip[bank + 0xBD] & 0x1F))
                return false;
        }
    }
    return true;
}

// Every rhythm instrument keyed on (a key bit of 0xBD rising while bit 5,
// rhythm mode, is set) sounds with what the drum code wrote: each of its
// operators' 0x20 register was written after the last patch load into
// the operator's channel (FMSetVoice writes 0xC0 + channel last), and the
// channel whose pitch it takes holds a pitch, not a key-off (0xDF) or a
// melodic key-on; and no melodic note is keyed on channels 6 to 8 while
// rhythm mode is on.  Chip 0, bank 0: the rhythm section of every card.
inline bool drums_struck_with_their_sounds()
{
    struct Drum {
        int bit;
        int ops[2];   // operator offsets, -1: none
        int pitch;    // channel whose 0xB0 register must hold a pitch, -1: none
    };
    static const Drum drums[] = {
        {0x10, {0x10, 0x13}, 6},   // bass drum: both operators of channel 6
        {0x08, {0x14, -1}, 7},     // snare drum: operator 2 of channel 7
        {0x04, {0x12, -1}, 8},     // tom-tom: operator 1 of channel 8
        {0x02, {0x15, -1}, -1},    // top cymbal: operator 2 of channel 8
        {0x01, {0x11, -1}, -1},    // hi-hat: operator 1 of channel 7
    };
    auto channel_of = [](int op) { return 6 + (op & 7) % 3; };
    long patched[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    long written[0x20];
    int pitch[9] = {0};
    for (long& w : written)
        w = -1;
    int bd = 0;
    const std::vector<vpc::FmWrite>& log = vpc::fm_writes();
    for (long i = 0; i < long(log.size()); i++) {
        const vpc::FmWrite& w = log[std::size_t(i)];
        if (w.chip != 0 || w.reg >= 0x100)
            continue;
        if (w.reg >= 0xC6 && w.reg <= 0xC8)
            patched[w.reg - 0xC0] = i;
        else if (w.reg >= 0x30 && w.reg <= 0x35)
            written[w.reg - 0x20] = i;
        else if (w.reg >= 0xB6 && w.reg <= 0xB8) {
            // No melodic key-on on a rhythm channel while rhythm mode is on.
            if ((bd & 0x20) && (w.value & 0x20))
                return false;
            pitch[w.reg - 0xB0] = w.value;
        }
        else if (w.reg == 0xBD) {
            const int rising = (w.value & ~bd) & 0x1F;
            bd = w.value;
            if (!(w.value & 0x20))
                continue;
            for (const Drum& d : drums) {
                if (!(rising & d.bit))
                    continue;
                for (int op : d.ops)
                    if (op >= 0 && written[op] <= patched[channel_of(op)])
                        return false;
                if (d.pitch >= 0 && (pitch[d.pitch] & 0xE0) != 0)
                    return false;
            }
        }
    }
    return true;
}

}  // namespace detail

// Plays the song file at `path` as `setup` says, for at most `bound` of
// virtual time.
inline Outcome play_song(const char* path, const Setup& setup, vpc::ns_t bound = kPlayBound)
{
    Outcome out;
    vpc::CardConfig card;
    card.model = setup.model;
    // The FM write log shows what MIDI_Stop left on the chip; nothing
    // reads the port trace here.
    vpc::keep_logs(true);
    vpc::power_on(card);
    vpc::set_trace_enabled(false);
    CardTested = 0;   // a new machine: MIDI_Play detects it
    // The voice table as a program starts with it: rows past the last
    // voice of this card may hold notes of the card of an earlier input.
    std::memset(const_cast<VOICE*>(voice), 0, sizeof voice);

    MIDI* song = MIDI_Load(path);
    if (song == nullptr) {
        vpc::power_off();
        return out;
    }
    out.loaded = true;
    if (song->tracks < 1 || song->tracks > MAX_TRACKS || song->tdivision <= 0) {
        out.fault = "MIDI_Load gave a song it should have refused";
    } else if (MIDI_Play(song, setup.plays) != 1) {
        out.fault = "MIDI_Play refused a loaded song on a card with an FM chip";
    } else {
        const vpc::ns_t start = vpc::now();
        bool inside = detail::positions_inside(song);
        vpc::run_until([&] {
            inside = inside && detail::positions_inside(song);
            return !inside || MIDI_Playing() == 0;
        }, bound, vpc::kMillisecond);
        out.played = vpc::now() - start;
        out.ended = MIDI_Playing() == 0;
        const std::uint32_t reload = vpc::pit().reload;
        if (!inside)
            out.fault = "a track's read position left its data";
        else if (TrCount < 0 || TrCount > song->tracks || (out.ended && TrCount > 0))
            out.fault = "the count of tracks still playing went wrong";
        else if (!out.ended && (reload < MIDI_TIMER_CLOCK / MIDI_MAX_RATE ||
                                reload > MIDI_TIMER_CLOCK / MIDI_MIN_RATE))
            out.fault = "the timer runs outside the sequencer's tick rates";
        else if (out.ended && reload != 65536)
            out.fault = "the song ended with the timer still fast";
        for (int n = sb_voices; n < FM_MAX_VOICES && out.fault == nullptr; n++)
            if (voice[n].on)
                out.fault = "a note took a voice the chip does not have";
    }

    MIDI_Stop();
    if (out.fault == nullptr && !vpc::pm_vector_is_bios(8))
        out.fault = "MIDI_Stop left the timer handler installed";
    if (out.fault == nullptr && vpc::pit().reload != 65536)
        out.fault = "MIDI_Stop left the timer fast";
    if (out.fault == nullptr && vpc::fm_writes().empty())
        out.fault = "no FM write was logged: the check of the chip would see nothing";
    if (out.fault == nullptr && !detail::drums_struck_with_their_sounds())
        out.fault = "a drum was struck with a melodic patch or without its pitch, or a note keyed on a drum channel";
    if (out.fault == nullptr && !detail::chip_silent())
        out.fault = "MIDI_Stop left a note or a drum keyed";
    MIDI_Free(song);
    vpc::power_off();
    return out;
}

}  // namespace fuzzmidi
