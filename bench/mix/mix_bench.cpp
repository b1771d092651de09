// bench_mix: output bytes per second of the block mixer with four active
// channels, side by side with memcpy of the same 4096 bytes and with a
// plain one-sample-at-a-time mix; checks that the block mixer's output is
// byte for byte the plain mix's.
//
//   build/bench/bench_mix [SECONDS_PER_CASE]   (default 1)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "koru.h"
#include "../../lib/digital/dig_engine.h"

namespace {

constexpr std::size_t kSoundBytes = 1 << 20;   // per channel
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> sounds[4];
alignas(64) BYTE dma[DSP_BUF_SIZE];
alignas(64) BYTE plain_out[DSP_HALF_SIZE];

struct PlainChannel {
    const BYTE* data;
    UINT length;
};
PlainChannel plain[4];

// The straightforward mix: per position, every active channel in turn,
// saturated once.
__attribute__((noinline)) void plain_fill(BYTE* out) {
    for (int i = 0; i < DSP_HALF_SIZE; i++) {
        int sum = 128;
        for (int c = 0; c < 4; c++) {
            if (plain[c].length != 0) {
                sum += *plain[c].data++ - 128;
                plain[c].length--;
            }
        }
        out[i] = BYTE(sum > 255 ? 255 : sum < 0 ? 0 : sum);
    }
}

// Channel c starts at a different offset in its sound so that the
// channels end at different points.
void load_channels() {
    for (int c = 0; c < 4; c++) {
        const std::size_t skew = std::size_t(c) * 1237;
        sb_chan[c].data = sounds[c].data() + skew;
        sb_chan[c].length = LONG(kSoundBytes - skew);
        plain[c].data = sounds[c].data() + skew;
        plain[c].length = UINT(kSoundBytes - skew);
    }
}

template <class F>
double bytes_per_second(double seconds, F&& one_block) {
    std::uint64_t blocks = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    auto now = start;
    while (now < until) {
        for (int i = 0; i < 256; i++) one_block(blocks++);
        now = Clock::now();
    }
    return double(blocks) * DSP_HALF_SIZE / std::chrono::duration<double>(now - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    std::uint32_t seed = 1;
    for (auto& s : sounds) {
        s.resize(kSoundBytes);
        for (auto& v : s) {
            seed = seed * 1664525u + 1013904223u;
            v = BYTE(seed >> 24);
        }
    }
    sb_buf[0] = dma;
    sb_buf[1] = dma + DSP_HALF_SIZE;

    // The mixer the engine picks on this processor, and the SSE2 one.
    select_mixer();
    const INT chosen = mix_avx2;

    // Same bytes as the plain mix, over a whole pass of the sounds, with
    // each mixer.
    std::uint64_t compared = 0;
    for (INT wide = 0; wide <= chosen; wide++) {
        mix_avx2 = wide;
        load_channels();
        for (;;) {
            const bool active = sb_chan[0].length || sb_chan[1].length || sb_chan[2].length || sb_chan[3].length;
            fill_buffer(0);
            plain_fill(plain_out);
            if (std::memcmp(dma, plain_out, DSP_HALF_SIZE) != 0) {
                std::printf("MISMATCH (%s) at block %llu\n", wide ? "AVX2" : "SSE2",
                            (unsigned long long)(compared / DSP_HALF_SIZE));
                return 1;
            }
            compared += DSP_HALF_SIZE;
            if (!active) break;
        }
    }

    // The cases take turns in short slices, and each keeps its best slice:
    // on a machine busy with other work a slow moment then hits every case
    // alike instead of one whole case, and the ratios stay fair.
    struct Case {
        INT wide;   // the mixer flag while the case runs
        void (*block)(std::uint64_t n);
        double best;
    };
    Case cases[] = {
        {chosen, [](std::uint64_t n) {
             if (sb_chan[3].length < DSP_HALF_SIZE) load_channels();   // keep four channels active
             fill_buffer(int(n & 1));
         }, 0},
        {0, [](std::uint64_t n) {
             if (sb_chan[3].length < DSP_HALF_SIZE) load_channels();
             fill_buffer(int(n & 1));
         }, 0},
        {chosen, [](std::uint64_t n) {
             const std::size_t at = (n * DSP_HALF_SIZE) % (kSoundBytes - DSP_HALF_SIZE);
             std::memcpy(dma + (n & 1) * DSP_HALF_SIZE, sounds[n & 3].data() + at, DSP_HALF_SIZE);
             asm volatile("" : : "r"(dma) : "memory");
         }, 0},
        {chosen, [](std::uint64_t) {
             if (plain[3].length < DSP_HALF_SIZE) load_channels();
             plain_fill(plain_out);
             asm volatile("" : : "r"(plain_out) : "memory");
         }, 0},
    };
    const int rounds = 25;
    for (int r = 0; r < rounds; r++) {
        for (Case& c : cases) {
            mix_avx2 = c.wide;
            const double speed = bytes_per_second(seconds / rounds, c.block);
            if (speed > c.best) c.best = speed;
        }
    }
    mix_avx2 = chosen;
    const double mixer = cases[0].best, narrow = cases[1].best;
    const double copy = cases[2].best, simple = cases[3].best;

    std::printf("fill_buffer, 4 channels : %10.1f MB/s output (%s)\n", mixer / 1e6,
                chosen ? "AVX2" : "SSE2");
    if (chosen)
        std::printf("  the same with SSE2    : %10.1f MB/s output\n", narrow / 1e6);
    std::printf("memcpy of 4096 bytes    : %10.1f MB/s\n", copy / 1e6);
    std::printf("plain mix, 4 channels   : %10.1f MB/s output\n", simple / 1e6);
    std::printf("memcpy / fill_buffer    : %10.2fx  (goal: within 4x)\n", copy / mixer);
    if (chosen)
        std::printf("memcpy / SSE2 mixer     : %10.2fx\n", copy / narrow);
    std::printf("fill_buffer / plain mix : %10.2fx faster\n", mixer / simple);
    std::printf("identical to the plain mix over %llu bytes\n", (unsigned long long)compared);
    return 0;
}
