// nuked_loop - the bare Nuked OPL3 core: the yardstick of an offline MIDI
// render.  Replays a DOSBox Raw OPL v2 capture (KORU_DRO) into one core at
// the chip's own rate and generates SAMPLES samples, nothing else: no
// machine, no mixing, no resampling, no file.
//
//   nuked_loop SAMPLES FILE.DRO [OUT.WAV FRAMES]
//
// With OUT.WAV it also does what a render does with the chip's samples
// and nothing more: the same resampler (soxr, high quality, one thread,
// 49716 to 48000 Hz, floats), the same conversion to 16 bits, and a WAV
// file of FRAMES 48 kHz stereo frames, as many bytes as the render wrote.
// Fails when the resampler delivered fewer than FRAMES less kPadSlack
// frames (the file's size alone, padded to FRAMES, would not show it).
//
// Prints the samples generated and a checksum of them (so that the work
// cannot be optimised away).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <soxr.h>

extern "C" {
#include <adplug/nukedopl.h>
}

namespace {

constexpr std::uint32_t kFmRate = 49716;
constexpr std::uint32_t kOutputRate = 48000;
constexpr float kHeadroom = 0.4f;   // the render's
// Frames the end of the file may be padded with: the rounding of the
// chip's samples to 48 kHz frames, not resampling left undone.
constexpr std::uint64_t kPadSlack = 16;

void put32(std::FILE* f, std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

// A 16-bit stereo WAV header for `frames` frames at 48 kHz.
void wav_header(std::FILE* f, std::uint32_t frames) {
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 36 + frames * 4);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put32(f, 0x00020001);   // PCM, two channels
    put32(f, kOutputRate);
    put32(f, kOutputRate * 4);
    put32(f, 0x00100004);   // 4 bytes a frame, 16 bits
    std::fwrite("data", 1, 4, f);
    put32(f, frames * 4);
}

struct Write {
    std::uint64_t ms;
    std::uint16_t reg;
    std::uint8_t value;
};

bool load_dro(const char* path, std::vector<Write>& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<std::uint8_t> d;
    int c;
    while ((c = std::fgetc(f)) != EOF) d.push_back(std::uint8_t(c));
    std::fclose(f);
    if (d.size() < 26 || std::string_view(reinterpret_cast<const char*>(d.data()), 8) != "DBRAWOPL") return false;
    const std::uint8_t short_delay = d[23], long_delay = d[24], codemap_length = d[25];
    if (d.size() < 26u + codemap_length) return false;
    const std::uint8_t* codemap = d.data() + 26;
    std::uint64_t ms = 0;
    for (std::size_t i = 26u + codemap_length; i + 1 < d.size(); i += 2) {
        const std::uint8_t code = d[i], value = d[i + 1];
        if (code == short_delay) {
            ms += value + 1u;
        } else if (code == long_delay) {
            ms += (value + 1u) * 256u;
        } else if ((code & 0x7F) < codemap_length) {
            const std::uint16_t bank = (code & 0x80) ? 0x100 : 0;
            out.push_back(Write{ms, std::uint16_t(bank | codemap[code & 0x7F]), value});
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s SAMPLES FILE.DRO [OUT.WAV FRAMES]\n", argv[0]);
        return 2;
    }
    const std::uint64_t samples = std::strtoull(argv[1], nullptr, 10);
    std::vector<Write> writes;
    if (!load_dro(argv[2], writes)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
        return 1;
    }
    std::FILE* out = nullptr;
    soxr_t soxr = nullptr;
    std::uint64_t frames = 0, written = 0, resampled = 0;
    if (argc == 5) {
        out = std::fopen(argv[3], "wb");
        frames = std::strtoull(argv[4], nullptr, 10);
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr = soxr_create(kFmRate, kOutputRate, 2, &error, &io, &quality, &runtime);
        if (!out || !soxr || error) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
            return 1;
        }
        wav_header(out, std::uint32_t(frames));
    }
    static opl3_chip chip;
    OPL3_Reset(&chip, kFmRate);
    std::uint64_t sum = 0;
    std::size_t next = 0;
    Bit16s buf[2];
    constexpr std::size_t kBlock = 1024;
    static float in[kBlock * 2], res[kBlock * 4];
    static std::int16_t pcm[kBlock * 4];
    std::size_t in_count = 0;
    // The resampled block to 16 bits and into the file, up to FRAMES.
    auto emit = [&](std::size_t done) {
        for (std::size_t i = 0; i < done * 2; ++i) {
            float v = res[i] < -1.0f ? -1.0f : res[i] > 1.0f ? 1.0f : res[i];
            pcm[i] = std::int16_t(std::lrint(v * 32767.0f));
        }
        resampled += done;
        const std::uint64_t take = std::min<std::uint64_t>(done, frames - written);
        std::fwrite(pcm, 4, take, out);
        written += take;
    };
    for (std::uint64_t n = 0; n < samples; ++n) {
        const std::uint64_t ms = n * 1000 / kFmRate;
        while (next < writes.size() && writes[next].ms <= ms) {
            OPL3_WriteReg(&chip, writes[next].reg, writes[next].value);
            ++next;
        }
        OPL3_Generate(&chip, buf);
        sum += std::uint16_t(buf[0]) + std::uint16_t(buf[1]);
        if (soxr) {
            in[in_count * 2] = float(buf[0]) * (kHeadroom / 32768.0f);
            in[in_count * 2 + 1] = float(buf[1]) * (kHeadroom / 32768.0f);
            if (++in_count == kBlock) {
                std::size_t used = 0, done = 0;
                for (std::size_t off = 0; off < in_count; off += used) {
                    soxr_process(soxr, in + off * 2, in_count - off, &used, res, kBlock * 2, &done);
                    emit(done);
                }
                in_count = 0;
            }
        }
    }
    if (soxr) {
        std::size_t used = 0, done = 0;
        for (std::size_t off = 0; off < in_count; off += used) {
            soxr_process(soxr, in + off * 2, in_count - off, &used, res, kBlock * 2, &done);
            emit(done);
        }
        do {
            soxr_process(soxr, nullptr, 0, nullptr, res, kBlock * 2, &done);
            emit(done);
        } while (done > 0);
        if (resampled + kPadSlack < frames) {
            std::fprintf(stderr, "%s: the resampler delivered %llu frames of %llu\n", argv[0],
                         (unsigned long long)resampled, (unsigned long long)frames);
            return 1;
        }
        static const std::int16_t zero[2] = {0, 0};
        for (; written < frames; ++written) std::fwrite(zero, 4, 1, out);
        soxr_delete(soxr);
        if (std::fclose(out) != 0) return 1;
    }
    std::printf("%llu samples, checksum %llu\n", (unsigned long long)samples, (unsigned long long)sum);
    return 0;
}
