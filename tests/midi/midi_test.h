// midi_test.h - building small Standard MIDI Files and driving songs on
// the virtual PC tick by tick.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "koru.h"
#include "vpc.h"

namespace mt {

using Bytes = std::vector<std::uint8_t>;

inline void put32(Bytes& b, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(std::uint8_t(v >> s));
}

inline void put16(Bytes& b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// "MThd" with the given fields; extra header bytes (zeros) past 6.
inline Bytes header(int format, int tracks, int division, std::uint32_t length = 6)
{
    Bytes b = {'M', 'T', 'h', 'd'};
    put32(b, length);
    put16(b, std::uint32_t(format));
    put16(b, std::uint32_t(tracks));
    put16(b, std::uint32_t(division));
    for (std::uint32_t i = 6; i < length; i++)
        b.push_back(0);
    return b;
}

// A chunk: type, length, data.
inline Bytes chunk(const char* type, const Bytes& data)
{
    Bytes b(type, type + 4);
    put32(b, std::uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline Bytes mtrk(const Bytes& data) { return chunk("MTrk", data); }

// A whole file of the given tracks (track data without chunk headers).
inline Bytes smf(int format, int division, const std::vector<Bytes>& tracks)
{
    Bytes b = header(format, int(tracks.size()), division);
    for (const Bytes& t : tracks) {
        Bytes c = mtrk(t);
        b.insert(b.end(), c.begin(), c.end());
    }
    return b;
}

// End of Track with the delta-time 0 in front.
inline Bytes eot() { return {0x00, 0xFF, 0x2F, 0x00}; }

// The files write_file made, removed when the test process ends (by the
// process that made them, not by a forked child that exits).
struct MadeFiles {
    std::vector<std::string> paths;
    pid_t owner = ::getpid();
    ~MadeFiles()
    {
        if (::getpid() == owner)
            for (const std::string& p : paths)
                std::remove(p.c_str());
    }
};
inline MadeFiles made_files;

// Writes bytes to a file of its own for this test; returns its path.
inline std::string write_file(const Bytes& bytes)
{
    static int serial = 0;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info ? info->name() : "x");
    for (char& c : name)
        if (c == '/')
            c = '_';
    std::string path = std::string(KORU_BINARY_DIR) + "/tests/midi-" + name + "-" +
                       std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".mid";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return path;
    made_files.paths.push_back(path);
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// Interrupts taken on IRQ 0 since power-on.
inline int irq0_count()
{
    static const std::vector<vpc::InterruptEntry>* seen_log = nullptr;
    static std::size_t seen = 0;
    static int count = 0;
    const auto& log = vpc::interrupts();
    if (seen_log != &log || seen > log.size()) {
        seen_log = &log;
        seen = 0;
        count = 0;
    }
    for (; seen < log.size(); seen++)
        if (log[seen].irq == 0 && !log[seen].spurious)
            count++;
    return count;
}

// Lets the machine run until n more timer interrupts have been handled.
inline bool run_ticks(int n)
{
    int target = irq0_count() + n;
    return vpc::run_until([&] { return irq0_count() >= target; }, 60 * vpc::kSecond,
                          10 * vpc::kMicrosecond);
}

// FM writes from index `from` on.
inline std::vector<vpc::FmWrite> writes_since(std::size_t from)
{
    const auto& log = vpc::fm_writes();
    if (from > log.size())
        from = log.size();
    return std::vector<vpc::FmWrite>(log.begin() + long(from), log.end());
}

// Last value written to a register (bank 1 as reg | 0x100) since `from`,
// or -1.
inline int last_write(const std::vector<vpc::FmWrite>& w, int reg)
{
    int v = -1;
    for (const auto& e : w)
        if (e.reg == reg)
            v = e.value;
    return v;
}

inline int write_count(const std::vector<vpc::FmWrite>& w, int reg)
{
    int n = 0;
    for (const auto& e : w)
        if (e.reg == reg)
            n++;
    return n;
}

// A machine with a card, detected; songs loaded from bytes are freed at
// the end.
class Song : public ::testing::Test {
protected:
    void SetUp() override { power(vpc::CardModel::sb16); }
    void TearDown() override
    {
        MIDI_Stop();
        for (MIDI* s : songs_)
            MIDI_Free(s);
    }
    void power(vpc::CardModel model)
    {
        vpc::CardConfig card;
        card.model = model;
        vpc::power_on(card);
        CardTested = 0;   // a new machine: the next MIDI_Play detects it
    }
    MIDI* load(const Bytes& bytes)
    {
        MIDI* s = MIDI_Load(write_file(bytes).c_str());
        if (s != nullptr)
            songs_.push_back(s);
        return s;
    }
    // Loads and starts a song; the first tick has not run yet.
    MIDI* play(const Bytes& bytes, int plays = 1)
    {
        MIDI* s = load(bytes);
        EXPECT_NE(s, nullptr);
        if (s != nullptr) {
            EXPECT_EQ(MIDI_Play(s, plays), 1);
        }
        return s;
    }
    std::size_t mark() const { return vpc::fm_writes().size(); }

    std::vector<MIDI*> songs_;
};

}  // namespace mt
