// Real songs from the corpus play to their end in the time their tempo
// map gives.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "midi_test.h"
#include "corpus_dir.h"

namespace {

// Changes from all tracks meet in one map ordered by tick, since a tempo change in one track
// governs the whole song. A later change at the same tick replaces the earlier one.
struct TempoMap {
    std::map<std::uint64_t, std::uint32_t> tempo;   // tick -> microseconds per quarter
    std::uint64_t end_tick = 0;                     // tick of the last End of Track
};

// Reads the tempo changes and the end of every track.  Each track's times
// are counted from its first event, as the sequencer starts every track
// with its first event due at once.
bool read_tempo_map(const std::vector<std::uint8_t>& f, TempoMap& map, int& division)
{
    if (f.size() < 14 || std::string(f.begin(), f.begin() + 4) != "MThd")
        return false;
    // Reads n bytes from the given position as one number, high byte first, as the file stores
    // them.
    auto be = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v = (v << 8) | f[at + i];
        return v;
    };
    // The header's own length is used, so a longer header is stepped over; the usual length of 6
    // gives 14.
    std::size_t pos = 8 + be(4, 4);
    int tracks = int(be(10, 2));
    division = int(be(12, 2));
    for (int t = 0; t < tracks; t++) {
        if (pos + 8 > f.size() || std::string(f.begin() + long(pos), f.begin() + long(pos) + 4) != "MTrk")
            return false;
        std::size_t p = pos + 8, end = p + be(pos + 4, 4);
        // The next chunk's position is fixed before the events are read, so leaving the loop early
        // at End of Track does not disturb it.
        pos = end;
        // Each byte adds seven bits and a set top bit means more follow: 0x83, 0x60 gives 3 * 128
        // + 96 = 480.
        auto vlq = [&]() {
            std::uint32_t v = 0;
            std::uint8_t b;
            do {
                b = f[p++];
                v = (v << 7) | (b & 0x7F);
            } while ((b & 0x80) && p < end);
            return v;
        };
        std::uint64_t tick = 0;
        bool first = true;
        std::uint8_t status = 0;
        while (p < end) {
            std::uint32_t d = vlq();
            if (!first)
                tick += d;
            first = false;
            std::uint8_t b = f[p];
            // A byte with its top bit clear is already data, and the previous status applies again
            // (running status), so p must not move past it.
            if (b & 0x80) {
                status = b;
                p++;
            }
            if (status == 0xFF) {
                std::uint8_t type = f[p++];
                std::uint32_t len = vlq();
                // Only a three-byte tempo is taken: 0x07, 0xA1, 0x20 is 500000 microseconds per
                // quarter.
                if (type == 0x51 && len == 3)
                    map.tempo[tick] = be(p, 3);
                p += len;
                if (type == 0x2F)
                    break;
            } else if (status == 0xF0 || status == 0xF7) {
                // The right side of a compound assignment is evaluated first in C++17, so the
                // length is added to p after vlq has moved it past the length bytes.
                p += vlq();
            } else if ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) {
                p += 1;
            } else {
                p += 2;
            }
        }
        // The song lasts as long as its longest track.
        map.end_tick = std::max(map.end_tick, tick);
    }
    return true;
}

double seconds_of(const TempoMap& map, int division)
{
    double us = 0;
    std::uint64_t at = 0;
    std::uint32_t tempo = 500000;
    for (const auto& [tick, t] : map.tempo) {
        // Changes at or past the end cannot affect the length, and stopping here keeps the
        // unsigned subtraction after the loop from wrapping.
        if (tick >= map.end_tick)
            break;
        us += double(tick - at) * tempo / division;
        at = tick;
        tempo = t;
    }
    us += double(map.end_tick - at) * tempo / division;
    return us / 1e6;
}

class Corpus : public mt::Song, public ::testing::WithParamInterface<const char*> {};

TEST_P(Corpus, PlaysToItsEndInTime)
{
    std::string path = corpus_dir() + "/midi/" + GetParam();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        GTEST_SKIP() << "corpus file not found: " << path;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TempoMap map;
    int division = 0;
    ASSERT_TRUE(read_tempo_map(bytes, map, division));
    double expected = seconds_of(map, division);

    MIDI* s = MIDI_Load(path.c_str());
    ASSERT_NE(s, nullptr);
    songs_.push_back(s);
    ASSERT_EQ(MIDI_Play(s, 1), 1);
    vpc::ns_t start = vpc::now();
    // The limit only stops a song that never ends: 60 expected seconds allow 71. The real timing
    // check is the closer one below.
    vpc::ns_t limit = vpc::ns_t((expected * 1.1 + 5) * double(vpc::kSecond));
    EXPECT_TRUE(vpc::run_until([] { return MIDI_Playing() == 0; }, limit, 10 * vpc::kMillisecond))
        << "still playing after " << double(limit) / 1e9 << " s";
    double played = double(vpc::now() - start) / double(vpc::kSecond);
    // One percent plus a tenth of a second, so 60 seconds may be off by 0.7. The fixed part covers
    // the 10 ms polling step in short songs.
    EXPECT_NEAR(played, expected, expected * 0.01 + 0.1) << GetParam();
    for (int i = 0; i < s->tracks; i++)
        EXPECT_EQ(s->active[i], 0u) << "track " << i;
    MIDI_Stop();
}

INSTANTIATE_TEST_SUITE_P(Songs, Corpus,
                         ::testing::Values("freedink-data__love.mid",            // format 0
                                           "faust-common__turkish-march.mid",    // format 1
                                           "freedm__D_AMPIE.mid"),               // 135 tempo changes
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // name is cut at its first dot and other characters are replaced: the
                             // first song becomes freedink_data__love.
                             std::string n = info.param;
                             std::string out;
                             for (char c : n.substr(0, n.find('.')))
                                 out += std::isalnum((unsigned char)c) ? c : '_';
                             return out;
                         });

}  // namespace

namespace {

// Every file of the corpus loads or is refused, and every song that loads
// plays to its end: nothing read past a track, nothing left playing.
class CorpusSweep : public mt::Song {};

TEST_F(CorpusSweep, EverySongPlaysToItsEnd)
{
    std::string dir = corpus_dir() + "/midi";
    // pclose is the deleter, so the pipe is closed on every way out. A missing directory just
    // yields no lines, which leads to the skip below.
    std::unique_ptr<FILE, int (*)(FILE*)> list(popen(("ls " + dir + " 2>/dev/null").c_str(), "r"), pclose);
    std::vector<std::string> files;
    char line[4096];
    while (list && std::fgets(line, sizeof line, list.get())) {
        std::string name(line);
        name.erase(name.find_last_not_of("\n") + 1);
        if (name.size() > 4 && name.substr(name.size() - 4) == ".mid")
            files.push_back(dir + "/" + name);
    }
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << dir;
    int loaded = 0, refused = 0;
    for (const std::string& f : files) {
        MIDI* s = MIDI_Load(f.c_str());
        if (s == nullptr) {
            // A refused file is an accepted result here; it is only counted.
            refused++;
            continue;
        }
        loaded++;
        ASSERT_EQ(MIDI_Play(s, 1), 1) << f;
        // The longest corpus song lasts 29 minutes.
        EXPECT_TRUE(vpc::run_until([] { return MIDI_Playing() == 0; }, 40 * 60 * vpc::kSecond,
                                   100 * vpc::kMillisecond))
            << f << " still plays";
        for (int i = 0; i < s->tracks; i++) {
            EXPECT_EQ(s->active[i], 0u) << f << " track " << i;
            // The read pointer may rest exactly at the end of the track's data but not beyond it.
            EXPECT_LE(trackptr[i], s->track[i] + s->tracklen[i]) << f << " track " << i;
        }
        // Playing reads the song's tracks, so it is stopped before the song is freed.
        MIDI_Stop();
        MIDI_Free(s);
    }
    std::printf("corpus: %d songs played, %d files refused\n", loaded, refused);
    // Without this the sweep would also pass if nearly every file were refused.
    EXPECT_GT(loaded, 200);
}

}  // namespace
