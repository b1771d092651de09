// Songs that the music-path fuzzer (fuzz/midi) found to break a rule, kept
// in tests/midi/regress/: each plays through the fuzz target's own
// play_song() on the card and for the plays the fuzzer gave it, and on
// every card the target uses, without breaking a rule.  The sanitizer
// build (-DKORU_SANITIZE=ON) also catches the memory faults again.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "midi_test.h"
#include "../../fuzz/midi/play_song.h"

namespace {

namespace fs = std::filesystem;
using mt::Bytes;

const std::string kRegressDir = std::string(KORU_SOURCE_DIR) + "/tests/midi/regress";

// Each kept file and the fault it showed.
struct Find {
    const char* file;
    const char* fault;
};
const std::vector<Find> kFinds = {
    // An all-notes-off while rhythm mode was on freed voices 6 to 8, the
    // drums' channels: the next melodic note keyed on channel 6 with patch
    // 0 loaded over the bass drum's operators, and the bass drum, its
    // sound taken as still there, was struck with the piano's.  (Found in
    // a song with a controller 123 on its drum track.)
    {"all-notes-off-frees-drum-voices.mid",
     "all-notes-off freed the drum voices; a melodic patch went onto the bass drum"},
};

std::vector<std::uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Plays a file as the fuzzer did (from a pipe, when it did) and then from
// the file on each card twice; every run must keep the rules.
void expect_plays_by_the_rules(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = read_bytes(path);
    std::vector<fuzzmidi::Setup> setups = {fuzzmidi::setup_for(bytes.data(), bytes.size())};
    for (vpc::CardModel m : {vpc::CardModel::sb16, vpc::CardModel::sbpro, vpc::CardModel::sb2})
        setups.push_back({m, 2});
    for (const fuzzmidi::Setup& s : setups) {
        fuzzmidi::SongPipe pipe;
        if (s.pipe) {
            ASSERT_TRUE(pipe.fill(bytes.data(), bytes.size())) << path;
        }
        fuzzmidi::Outcome r = fuzzmidi::play_song(s.pipe ? pipe.path() : path.c_str(), s);
        EXPECT_EQ(r.fault, nullptr) << path << " on " << vpc::model_name(s.model) << ", " << s.plays
                                    << " plays: " << (r.fault ? r.fault : "");
    }
}

TEST(FuzzFinds, EveryKeptFileIsNamedWithItsFault)
{
    std::vector<std::string> on_disk;
    if (fs::is_directory(kRegressDir))
        for (const auto& e : fs::directory_iterator(kRegressDir))
            if (e.path().extension() == ".mid")
                on_disk.push_back(e.path().filename().string());
    std::sort(on_disk.begin(), on_disk.end());
    std::vector<std::string> listed;
    for (const Find& f : kFinds)
        listed.push_back(f.file);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(on_disk, listed);
}

TEST(FuzzFinds, EveryKeptFilePlaysByTheRules)
{
    for (const Find& f : kFinds) {
        SCOPED_TRACE(std::string(f.file) + ": " + f.fault);
        expect_plays_by_the_rules(kRegressDir + "/" + f.file);
    }
}

// The harness itself: a real song keeps the rules on every card, and a
// song far longer than the bound is cut at the bound.
TEST(FuzzHarness, TheProjectsSongKeepsTheRules)
{
    expect_plays_by_the_rules(std::string(KORU_SOURCE_DIR) + "/songs/koru-theme.mid");
}

TEST(FuzzHarness, ASongThroughAPipePlaysAsFromItsFile)
{
    const std::string path = std::string(KORU_SOURCE_DIR) + "/songs/koru-theme.mid";
    const std::vector<std::uint8_t> bytes = read_bytes(path);
    fuzzmidi::SongPipe pipe;
    ASSERT_TRUE(pipe.fill(bytes.data(), bytes.size()));
    fuzzmidi::Outcome piped = fuzzmidi::play_song(pipe.path(), {vpc::CardModel::sb16, 1, true});
    fuzzmidi::Outcome filed = fuzzmidi::play_song(path.c_str(), {vpc::CardModel::sb16, 1});
    EXPECT_TRUE(piped.loaded);
    EXPECT_EQ(piped.fault, nullptr) << piped.fault;
    EXPECT_EQ(piped.ended, filed.ended);
    EXPECT_EQ(piped.played, filed.played);
}

TEST(FuzzHarness, ADrumSongPlayedThriceKeepsTheRules)
{
    // A bass drum and a snare, a melodic note on voice 6 before them; three plays.
    Bytes t = {0x00, 0xC0, 0x10};
    for (int i = 0; i < 7; i++)
        t.insert(t.end(), {0x00, 0x90, std::uint8_t(50 + i), 0x40});
    t.insert(t.end(), {0x08, 0x99, 36, 0x40, 0x08, 0x99, 38, 0x40, 0x10, 0xB0, 0x7B, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    const std::string path = mt::write_file(mt::smf(0, 96, {t}));
    for (vpc::CardModel m : {vpc::CardModel::sb16, vpc::CardModel::sbpro, vpc::CardModel::sb2}) {
        fuzzmidi::Outcome r = fuzzmidi::play_song(path.c_str(), {m, 3});
        EXPECT_TRUE(r.ended) << vpc::model_name(m);
        EXPECT_EQ(r.fault, nullptr) << vpc::model_name(m) << ": " << r.fault;
    }
}

TEST(FuzzHarness, ALongSilenceIsCutAtTheBound)
{
    // One note, then a delta-time of 0x0FFFFFFF ticks (about 39 days at
    // 96 ticks a quarter note, 120 beats a minute) before its note-off.
    const std::string path = mt::write_file(
        mt::smf(0, 96, {{0x00, 0x90, 0x3C, 0x64, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}}));
    fuzzmidi::Outcome r = fuzzmidi::play_song(path.c_str(), {vpc::CardModel::sb16, 1});
    EXPECT_TRUE(r.loaded);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(r.fault, nullptr) << r.fault;
    EXPECT_GE(r.played, fuzzmidi::kPlayBound);
    EXPECT_LT(r.played, fuzzmidi::kPlayBound + 10 * vpc::kMillisecond);
}

TEST(FuzzHarness, AShortSongEndsWithinTheBound)
{
    // Ten ticks of one note: three plays end well within the bound.
    const std::string path = mt::write_file(
        mt::smf(0, 96, {{0x00, 0x90, 0x3C, 0x64, 0x0A, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}}));
    fuzzmidi::Outcome r = fuzzmidi::play_song(path.c_str(), {vpc::CardModel::sb2, 3});
    EXPECT_TRUE(r.loaded);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.fault, nullptr) << r.fault;
    EXPECT_LT(r.played, vpc::kSecond);
}

}  // namespace
