// Real and fuzzed WAV files: each either loads as the header rules say or
// is refused, without a crash or a read past the file.
#include <cstdint>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "koru.h"
#include "corpus_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
std::uint32_t le16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

// What the loader should make of a file image, worked out independently:
// loads (with its rate, length (what the file holds of the data chunk) and data offset) or not.
struct Expect {
    bool loads = false;
    std::uint32_t rate = 0, length = 0;
    std::size_t data_at = 0;
};

Expect expect_for(const Bytes& b) {
    Expect e;
    if (b.size() < 26 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVEfmt ", 8))
        return e;
    const std::uint64_t fmtlen = le32(b, 16);
    if (fmtlen < 6 || le16(b, 20) != 1 || (le16(b, 22) != 1 && le16(b, 22) != 2)) return e;
    const std::uint64_t data = 20 + fmtlen;
    if (data + 8 > b.size() || std::memcmp(b.data() + data, "data", 4)) return e;
    const std::uint32_t n = le32(b, data + 4);
    if (n == 0 || n > 0x7FFFFFFFu) return e;
    // A sound is what the file holds of its data chunk.
    const std::uint64_t there = std::min<std::uint64_t>(n, b.size() - (data + 8));
    if (there == 0) return e;
    e.loads = true;
    e.rate = le16(b, 24);
    e.length = there;
    e.data_at = data + 8;
    return e;
}

// Loads one file and checks the outcome; false (with a message) on a
// mismatch.
::testing::AssertionResult loads_as_expected(const fs::path& p) {
    const Bytes image = read_all(p);
    Expect e = expect_for(image);
    // The extension is what follows the first "." of the file's own name:
    // wx3.2-x.wav has the extension "2-x.wav" and is not a WAV file.
    const std::string own = p.filename().string();
    const std::size_t dot = own.find('.');
    std::string ext = dot == std::string::npos ? own : own.substr(dot + 1);
    for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (ext != "WAV") e.loads = false;
    std::string name = p.string();
    SOUND snd;
    snd.filename = name.data();
    snd.data = nullptr;
    snd.length = 0;
    snd.rate = 0;
    BYTE* got = DSPload(&snd);
    if (!e.loads) {
        if (got) {
            std::free(got);
            return ::testing::AssertionFailure() << p.filename() << " loaded but should be refused";
        }
        return ::testing::AssertionSuccess();
    }
    if (!got) return ::testing::AssertionFailure() << p.filename() << " refused but should load";
    ::testing::AssertionResult r = ::testing::AssertionSuccess();
    if (snd.length != LONG(e.length) || snd.rate != e.rate) {
        r = ::testing::AssertionFailure() << p.filename() << ": length " << snd.length << " rate "
                                          << snd.rate << ", expected " << e.length << " " << e.rate;
    } else {
        if (std::memcmp(got, image.data() + e.data_at, e.length) != 0)
            r = ::testing::AssertionFailure() << p.filename() << ": samples differ from the file";
    }
    std::free(got);
    return r;
}

void check_dir(const fs::path& dir, std::size_t* count) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".wav" && ext != ".WAV") continue;
        EXPECT_TRUE(loads_as_expected(entry.path()));
        ++*count;
    }
}

}  // namespace

TEST(DigitalCorpus, EveryWavLoadsOrIsRefused) {
    const fs::path dir = fs::path(corpus_dir()) / "wav";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    std::size_t count = 0;
    check_dir(dir, &count);
    EXPECT_GT(count, 0u);
}

// Files the fuzzer found troublesome once, kept as regressions.
TEST(DigitalCorpus, FuzzFinds) {
    const fs::path dir = fs::path(KORU_SOURCE_DIR) / "tests/digital/fixtures";
    std::size_t count = 0;
    if (fs::is_directory(dir)) check_dir(dir, &count);
    SUCCEED() << count << " files";
}
