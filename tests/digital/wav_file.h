// wav_file.h - building sound files for the digital sound tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace wavtest {

using Bytes = std::vector<std::uint8_t>;

inline void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void put16(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
inline void puttag(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; i++) b.push_back(std::uint8_t(tag[i]));
}

struct WavLayout {
    std::uint32_t format = 1;        // format tag
    std::uint32_t channels = 1;
    std::uint32_t rate = 11025;
    std::uint32_t bits = 8;
    std::uint32_t fmt_extra = 0;     // extension bytes after the 16 of PCM
    Bytes between;                   // chunk(s) between "fmt " and "data"
    Bytes samples;
    std::int64_t stated_length = -1; // -1: the real length

    WavLayout& with_format(std::uint32_t v) { format = v; return *this; }
    WavLayout& with_channels(std::uint32_t v) { channels = v; return *this; }
    WavLayout& with_rate(std::uint32_t v) { rate = v; return *this; }
    WavLayout& with_bits(std::uint32_t v) { bits = v; return *this; }
    WavLayout& with_fmt_extra(std::uint32_t v) { fmt_extra = v; return *this; }
    WavLayout& with_between(const Bytes& v) { between = v; return *this; }
    WavLayout& with_samples(const Bytes& v) { samples = v; return *this; }
    WavLayout& with_stated_length(std::int64_t v) { stated_length = v; return *this; }
};

// A RIFF WAVE file as a byte image.
inline Bytes make_wav(const WavLayout& s) {
    Bytes b;
    puttag(b, "RIFF");
    put32(b, 0);   // patched below
    puttag(b, "WAVE");
    puttag(b, "fmt ");
    put32(b, 16 + s.fmt_extra);
    put16(b, s.format);
    put16(b, s.channels);
    put32(b, s.rate);
    put32(b, s.rate * s.channels * s.bits / 8);
    put16(b, s.channels * s.bits / 8);
    put16(b, s.bits);
    for (std::uint32_t i = 0; i < s.fmt_extra; i++) b.push_back(0);
    b.insert(b.end(), s.between.begin(), s.between.end());
    puttag(b, "data");
    put32(b, s.stated_length < 0 ? std::uint32_t(s.samples.size()) : std::uint32_t(s.stated_length));
    b.insert(b.end(), s.samples.begin(), s.samples.end());
    std::uint32_t riff = std::uint32_t(b.size() - 8);
    for (int i = 0; i < 4; i++) b[4 + i] = std::uint8_t(riff >> (8 * i));
    return b;
}

inline Bytes ramp(std::size_t n, std::uint8_t start = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++) b[i] = std::uint8_t(start + i);
    return b;
}

inline void write_file(const std::string& path, const Bytes& b) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!b.empty()) {
        ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    }
    std::fclose(f);
}

// The directories test_dir() made, removed when the process ends.
struct TestDirs {
    std::vector<std::filesystem::path> made;
    ~TestDirs() {
        std::error_code ignored;
        for (const auto& p : made) std::filesystem::remove_all(p, ignored);
    }
};
inline TestDirs& test_dirs() {
    static TestDirs dirs;
    return dirs;
}

// A fresh directory of the running test's own.  The process id is part of
// its name: the same test may run at the same time in another build (a
// sanitizer build beside the plain one) or another copy of the program.
inline std::string test_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    name += "-" + std::to_string(::getpid());
    std::filesystem::path p = std::filesystem::path(::testing::TempDir()) / ("koru-dig-" + name);
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    test_dirs().made.push_back(p);
    return p.string();
}

// Expected DSP output: parts one after another, a slice of a part (cut at
// its end), and a position-by-position mix: 128 + sum(s - 128), saturated
// once, the way the engine mixes.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + from, b.begin() + from + std::min(n, b.size() - from));
}

inline std::uint8_t sat(int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

inline Bytes mix(std::initializer_list<Bytes> parts) {
    std::size_t n = 0;
    for (const Bytes& p : parts) n = std::max(n, p.size());
    Bytes out(n);
    for (std::size_t i = 0; i < n; i++) {
        int sum = 128;
        for (const Bytes& p : parts)
            if (i < p.size()) sum += p[i] - 128;
        out[i] = sat(sum);
    }
    return out;
}

}  // namespace wavtest
