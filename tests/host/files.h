// files.h - reading back what the host wrote, for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hosttest {

// Reads output files back into memory and decodes them for the tests. read_file loads the bytes,
// le16 and le32 pick out header fields, and read_wav and read_dro check one format each and fill a
// Wav or a Dro. A parser returns at the first mismatch with the reason in `why` and sets `valid`
// as its last step, so the other fields count only when `valid` is true. A file that cannot be
// opened reads as empty and then fails the header check.
inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

inline std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
// le16 returns an unsigned value, so the shift by 16 cannot overflow a signed int. Bytes 44 AC 00
// 00 give 0xAC44, or 44100.
inline std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

// A PCM WAV as the host writes it, checked for consistency.
struct Wav {
    bool valid = false;
    std::string why;
    std::uint32_t rate = 0;
    int channels = 0;
    int bits = 0;
    std::vector<std::uint8_t> data;

    // A Wav whose format was never read has zero channels and bits and reports no frames instead
    // of dividing by zero.
    std::size_t frames() const { return channels && bits ? data.size() / (channels * bits / 8) : 0; }
    // Valid only for 16-bit data and a frame below frames(); nothing is checked here. Frame 3,
    // channel 1 of a stereo file starts at byte (3 * 2 + 1) * 2 = 14.
    std::int16_t s16(std::size_t frame, int channel) const {
        const std::uint8_t* p = &data[(frame * channels + channel) * 2];
        return std::int16_t(p[0] | (p[1] << 8));
    }
};

inline Wav read_wav(const std::string& path) {
    Wav w;
    const auto b = read_file(path);
    if (b.size() < 44) { w.why = "shorter than a header"; return w; }
    if (std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVEfmt ", 8) ||
        std::memcmp(b.data() + 36, "data", 4)) {
        w.why = "not a RIFF WAVE with fmt and data";
        return w;
    }
    const std::uint32_t riff = le32(&b[4]);
    const std::uint32_t data = le32(&b[40]);
    // The sum is 32 bits wide, so the 0xFFFFFFFF of a streamed header wraps to 7 and is refused
    // here.
    if (riff + 8 != b.size()) { w.why = "RIFF size does not match the file"; return w; }
    // Odd data is followed by one pad byte that the data size leaves out: 301 bytes make a file of
    // 44 + 301 + 1 = 346.
    if (44 + data + (data & 1) != b.size()) { w.why = "data size does not match the file"; return w; }
    if (le32(&b[16]) != 16 || le16(&b[20]) != 1) { w.why = "not 16-byte PCM fmt"; return w; }
    w.channels = int(le16(&b[22]));
    w.rate = le32(&b[24]);
    w.bits = int(le16(&b[34]));
    const std::uint32_t block = std::uint32_t(w.channels * w.bits / 8);
    if (le16(&b[32]) != block || le32(&b[28]) != w.rate * block) {
        w.why = "block align / byte rate inconsistent";
        return w;
    }
    w.data.assign(b.begin() + 44, b.begin() + 44 + data);
    w.valid = true;
    return w;
}

// A DOSBox Raw OPL v2 file decoded back into timed writes.
struct DroWrite {
    std::uint64_t ms;
    bool second;   // bank bit
    std::uint8_t reg;
    std::uint8_t value;
};
struct Dro {
    bool valid = false;
    std::string why;
    std::uint32_t pairs = 0, length_ms = 0;
    int hardware = -1, format = -1, compression = -1;
    std::uint8_t short_delay = 0, long_delay = 0;
    std::vector<std::uint8_t> codemap;
    std::vector<DroWrite> writes;
    std::uint64_t end_ms = 0;   // sum of all delays
};

inline Dro read_dro(const std::string& path) {
    Dro d;
    const auto b = read_file(path);
    if (b.size() < 26 || std::memcmp(b.data(), "DBRAWOPL", 8)) { d.why = "no DBRAWOPL header"; return d; }
    if (le16(&b[8]) != 2 || le16(&b[10]) != 0) { d.why = "not version 2.0"; return d; }
    d.pairs = le32(&b[12]);
    d.length_ms = le32(&b[16]);
    d.hardware = b[20];
    d.format = b[21];
    d.compression = b[22];
    d.short_delay = b[23];
    d.long_delay = b[24];
    const std::size_t n = b[25];
    if (b.size() < 26 + n) { d.why = "codemap cut short"; return d; }
    d.codemap.assign(b.begin() + 26, b.begin() + 26 + n);
    const std::size_t start = 26 + n;
    if (b.size() != start + std::size_t(d.pairs) * 2) { d.why = "pair count does not match the file"; return d; }
    std::uint64_t ms = 0;
    for (std::size_t i = start; i < b.size(); i += 2) {
        const std::uint8_t code = b[i], value = b[i + 1];
        // A stored value is one less than the delay: 0 is 1 ms and 255 is 256 ms. In a long delay
        // the same count is in units of 256 ms.
        if (code == d.short_delay) ms += value + 1;
        else if (code == d.long_delay) ms += (value + 1) * 256ull;
        else {
            // The low seven bits are a position in the codemap, not a register number; the top bit
            // picks the bank.
            const std::uint8_t index = code & 0x7F;
            if (index >= n) { d.why = "code outside the codemap"; return d; }
            d.writes.push_back({ms, (code & 0x80) != 0, d.codemap[index], value});
        }
    }
    d.end_ms = ms;
    d.valid = true;
    return d;
}

// A fresh file name in the build's temporary folder.
inline std::string temp_path(const std::string& name) {
    const std::string dir = std::string(KORU_BINARY_DIR) + "/tests/tmp-host";
    ::mkdir(dir.c_str(), 0777);
    // The process number keeps test processes running side by side apart; within one process the
    // same name gives the same path.
    return dir + "/" + std::to_string(::getpid()) + "-" + name;
}

}  // namespace hosttest
