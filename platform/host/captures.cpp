// captures.cpp - WAV and DRO capture files.
#include "host/captures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vpc::host {

namespace {

// Stores the low 16 bits of v, low byte first whatever the host's byte order; higher bits are
// dropped.
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// The largest data chunk a RIFF file can describe.
constexpr std::uint64_t kMaxWavData = 0xFFFFFFFFull - 36 - 1;
// The sizes a stream's header states: the largest, as stream writers do.
// A reader takes the sound up to the end of the stream.
constexpr std::uint32_t kStreamSize = 0xFFFFFFFFu;
// The most pairs a DRO header can count.
constexpr std::uint64_t kMaxDroPairs = 0xFFFFFFFFull;

// Hours are neither padded nor limited, minutes and seconds take two digits: 3725 seconds gives
// "1:02:05".
std::string clock_text(std::uint64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
                  unsigned(seconds / 60 % 60), unsigned(seconds % 60));
    return text;
}

// The registers of one bank that have a function, ascending: the DRO
// codemap.  Operator registers exist at offsets 0-5, 8-13 and 16-21 of
// each 0x20-wide group; channel registers at 0-8.
struct Codemap {
    std::uint8_t regs[DroWriter::kCodemapLength];
    // The inverse of regs: a register's position in the codemap, or -1 when it has none.
    std::int16_t index[256];
    Codemap() {
        int n = 0;
        for (int r = 0; r < 256; ++r) {
            index[r] = -1;
            bool used = false;
            if (r >= 0x01 && r <= 0x05) used = true;
            else if (r == 0x08 || r == 0xBD) used = true;
            else if ((r >= 0x20 && r <= 0x95) || (r >= 0xE0 && r <= 0xF5)) {
                const int offset = r & 0x1F;
                // Offset 0x15 is the last operator, and the low three bits skip the gaps between
                // groups of six: 0x2D (offset 13, low bits 5) is taken, 0x2E (low bits 6) is not.
                used = offset <= 0x15 && (offset & 7) < 6;
            } else if ((r >= 0xA0 && r <= 0xA8) || (r >= 0xB0 && r <= 0xB8) ||
                       (r >= 0xC0 && r <= 0xC8)) {
                used = true;
            }
            if (used) {
                index[r] = std::int16_t(n);
                regs[n++] = std::uint8_t(r);
            }
        }
    }
};
// Built on the first call and constant afterwards, so the header and the register lookup use the
// same numbering.
const Codemap& the_codemap() {
    static const Codemap map;
    return map;
}

}  // namespace

// ---- WAV ----

WavWriter::~WavWriter() = default;

// The header goes out at once so that the sound starts at byte 44. In a seekable file its sizes
// are zero until finish() writes it again.
bool WavWriter::open(const std::string& path, std::uint32_t rate, int channels, int bits,
                     std::string& error, const std::string& label) {
    if (!file_.open(path, label, error)) return false;
    rate_ = rate;
    channels_ = channels;
    bits_ = bits;
    data_bytes_ = 0;
    write_header(false);
    return true;
}

void WavWriter::write_header(bool at_start) {
    std::uint8_t h[44];
    const bool stream = !file_.seekable();
    // The cast loses nothing, because write() keeps data_bytes_ within kMaxWavData.
    const std::uint32_t data = stream ? kStreamSize : std::uint32_t(data_bytes_);
    const std::uint32_t block = std::uint32_t(channels_ * bits_ / 8);
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts the pad byte but the data size does not: 5 bytes of sound give 42 here
    // and 5 in the data chunk.
    put32(h + 4, stream ? kStreamSize : 36 + data + (data & 1));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);   // PCM
    put16(h + 22, std::uint32_t(channels_));
    put32(h + 24, rate_);
    put32(h + 28, rate_ * block);
    put16(h + 32, block);
    put16(h + 34, std::uint32_t(bits_));
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
    if (at_start) file_.write_at(0, h, sizeof h);
    else file_.write(h, sizeof h);
}

void WavWriter::write(const void* data, std::size_t bytes) {
    if (!file_.is_open()) return;
    const std::uint64_t block = std::uint64_t(channels_ * bits_ / 8);
    // Rounded down to whole sample blocks, so the cut never splits one: with 4-byte blocks
    // 4294967258 becomes 4294967256. The block size is a divisor, so channels_ * bits_ must be at
    // least 8.
    const std::uint64_t limit = kMaxWavData - kMaxWavData % block;
    if (data_bytes_ + bytes > limit) {
        // The file ends whole at the format's limit; the program is told.
        bytes = std::size_t(limit - data_bytes_);
        const std::uint64_t per_second = std::uint64_t(rate_) * block;
        file_.cut_short("a WAV file holds at most 4 GB of sound, so it ends after " +
                        clock_text(per_second ? limit / per_second : 0) + " and the rest is not in it");
    }
    if (bytes == 0) return;
    file_.write(data, bytes);
    data_bytes_ += bytes;
}

bool WavWriter::finish(std::string& error) {
    if (!file_.is_open()) return true;
    // A stream's header went out first, with the largest sizes; a file
    // gets its exact sizes, and the even length RIFF chunks have.
    if (file_.seekable()) {
        // The pad is left out of data_bytes_, so that the header written next still states the
        // true length of the sound.
        if (data_bytes_ & 1) {
            const std::uint8_t pad = 0;
            file_.write(&pad, 1);
        }
        write_header(true);
    }
    return file_.commit(error);
}

// ---- DRO ----

int DroWriter::code_of(std::uint8_t reg) { return the_codemap().index[reg]; }
// The index is not checked: it must be from 0 to kCodemapLength - 1.
std::uint8_t DroWriter::codemap(int index) { return the_codemap().regs[index]; }

DroWriter::~DroWriter() = default;

bool DroWriter::open(const std::string& path, Hardware hardware, std::string& error,
                     const std::string& label) {
    if (!file_.open(path, label, error)) return false;
    hardware_ = hardware;
    ms_ = 0;
    pairs_ = 0;
    skipped_ = 0;
    write_header(false);
    return true;
}

void DroWriter::write_header(bool at_start) {
    std::uint8_t h[kHeaderBytes];
    std::memcpy(h, "DBRAWOPL", 8);
    put16(h + 8, 2);
    put16(h + 10, 0);
    const bool stream = !file_.seekable();
    put32(h + 12, stream ? kStreamSize : std::uint32_t(pairs_));
    // The pair count is capped in pair(), but the time is not, as one long delay covers up to
    // 65536 ms; hence the clamp here.
    put32(h + 16, stream ? kStreamSize : std::uint32_t(std::min<std::uint64_t>(ms_, 0xFFFFFFFFull)));
    h[20] = hardware_;
    h[21] = 0;   // format: interleaved pairs
    h[22] = 0;   // compression: none
    h[23] = kShortDelay;
    h[24] = kLongDelay;
    h[25] = kCodemapLength;
    std::memcpy(h + 26, the_codemap().regs, kCodemapLength);
    if (at_start) file_.write_at(0, h, sizeof h);
    else file_.write(h, sizeof h);
}

void DroWriter::pair(std::uint8_t code, std::uint8_t value) {
    if (pairs_ == kMaxDroPairs) {
        file_.cut_short("a DRO file holds at most 4294967295 register writes and delays, so it ends after " +
                        clock_text(ms_ / 1000) + " and the rest is not in it");
        return;
    }
    const std::uint8_t p[2] = {code, value};
    file_.write(p, 2);
    ++pairs_;
}

// Brings the file's time up to ms; a time already reached adds nothing. Each value byte holds its
// count less one, so a short delay covers 1 to 256 ms and a long one 1 to 256 units of 256 ms. A
// gap of 1000 ms becomes a long delay of value 2 (768 ms) and a short one of value 231 (232 ms).
void DroWriter::delay_to(std::uint64_t ms) {
    while (ms > ms_) {
        const std::uint64_t gap = ms - ms_;
        if (gap > 256) {
            const std::uint64_t units = std::min<std::uint64_t>(gap / 256, 256);
            pair(kLongDelay, std::uint8_t(units - 1));
            ms_ += units * 256;
        } else {
            pair(kShortDelay, std::uint8_t(gap - 1));
            ms_ += gap;
        }
    }
}

void DroWriter::write(ns_t t, int chip, std::uint16_t reg, std::uint8_t value) {
    if (!file_.is_open()) return;
    const int code = code_of(std::uint8_t(reg & 0xFF));
    // Left before delay_to(), so a skipped register costs no pairs; the next write's delay covers
    // the time.
    if (code < 0) {
        ++skipped_;
        return;
    }
    // Delays are worked out from absolute time, so the fractions cut off here do not add up over a
    // long capture.
    if (t > 0) delay_to(std::uint64_t(t / kMillisecond));
    const bool second = (reg & 0x100) != 0 || chip == 1;
    // The codemap's codes stay below 0x80, which leaves the top bit for the second bank: register
    // 0xA0 has code 0x4E, and 0x1A0 is written as 0xCE.
    pair(std::uint8_t(code | (second ? 0x80 : 0)), value);
}

bool DroWriter::finish(ns_t end, std::string& error) {
    if (!file_.is_open()) return true;
    // The closing delay keeps the silence after the last write. It changes pairs_ and ms_, so it
    // must come before the header is rewritten.
    if (end > 0) delay_to(std::uint64_t(end / kMillisecond));
    if (file_.seekable()) write_header(true);
    return file_.commit(error);
}

}  // namespace vpc::host
