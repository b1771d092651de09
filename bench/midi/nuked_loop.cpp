// nuked_loop - the bare Nuked OPL3 core: the yardstick of an offline MIDI
// render.  Replays a DOSBox Raw OPL v2 capture (KORU_DRO) into one core at
// the chip's own rate and generates SAMPLES samples, nothing else: no
// machine, no mixing, no resampling, no file.
//
//   nuked_loop SAMPLES FILE.DRO
//
// Prints the samples generated and a checksum of them (so that the work
// cannot be optimised away).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" {
#include <adplug/nukedopl.h>
}

namespace {

constexpr std::uint32_t kFmRate = 49716;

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
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SAMPLES FILE.DRO\n", argv[0]);
        return 2;
    }
    const std::uint64_t samples = std::strtoull(argv[1], nullptr, 10);
    std::vector<Write> writes;
    if (!load_dro(argv[2], writes)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
        return 1;
    }
    static opl3_chip chip;
    OPL3_Reset(&chip, kFmRate);
    std::uint64_t sum = 0;
    std::size_t next = 0;
    Bit16s buf[2];
    for (std::uint64_t n = 0; n < samples; ++n) {
        const std::uint64_t ms = n * 1000 / kFmRate;
        while (next < writes.size() && writes[next].ms <= ms) {
            OPL3_WriteReg(&chip, writes[next].reg, writes[next].value);
            ++next;
        }
        OPL3_Generate(&chip, buf);
        sum += std::uint16_t(buf[0]) + std::uint16_t(buf[1]);
    }
    std::printf("%llu samples, checksum %llu\n", (unsigned long long)samples, (unsigned long long)sum);
    return 0;
}
