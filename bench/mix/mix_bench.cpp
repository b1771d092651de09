// bench_mix: the block mixer (fill_buffer) with 1 to 4 active channels,
// each beside the bandwidth floor of the bytes it must move (read N x 4096
// bytes, write 4096: a vector loop that only reads its sources and writes
// their OR), and the 4-channel mixer beside a plain scalar mix written for
// speed (channels in locals, no globals touched per sample).  Before any
// timing, both the block mixer (each of its code paths) and the plain loop
// are checked to give the same bytes as a one-sample-at-a-time reference.
//
//   build/bench/bench_mix [SECONDS_PER_CASE]   (default 1)
//
// The cases take turns in short slices (rounds); each ratio is taken within
// a round, so a slow moment of a busy machine hits both sides of it, and
// the median of the rounds' ratios is printed with its spread (lowest and
// highest).  Goals: the mixer within 2x of the floor at every channel
// count, and at least 10x faster than the plain loop.
#include <algorithm>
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
constexpr double kFloorGoal = 2.0;   // the arithmetic at most doubles the moving
constexpr double kPlainGoal = 10.0;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> sounds[4];
alignas(64) BYTE dma[DSP_BUF_SIZE];
alignas(64) BYTE plain_out[DSP_HALF_SIZE];
int g_channels = 4;   // active channels of the case running

// The reference: per position, every active channel in turn, saturated
// once.  Checks only.
struct RefChannel {
    const BYTE* data;
    UINT length;
};
RefChannel ref[4];
void reference_fill(BYTE* out) {
    for (int i = 0; i < DSP_HALF_SIZE; i++) {
        int sum = 128;
        for (int c = 0; c < 4; c++) {
            if (ref[c].length != 0) {
                sum += *ref[c].data++ - 128;
                ref[c].length--;
            }
        }
        out[i] = BYTE(sum > 255 ? 255 : sum < 0 ? 0 : sum);
    }
}

// A plain mix written for speed: the channels' pointers and counts in
// locals, one pass over the block, scalar (the compiler is kept from
// vectorising it: that is what the block mixer does by hand).
struct PlainChannel {
    const BYTE* data;
    UINT length;
};
PlainChannel plain[4];
__attribute__((noinline, optimize("no-tree-vectorize"))) void plain_fill(BYTE* out) {
    const BYTE* p[4];
    UINT n[4];
    for (int c = 0; c < 4; c++) {
        p[c] = plain[c].data;
        n[c] = plain[c].length < DSP_HALF_SIZE ? plain[c].length : DSP_HALF_SIZE;
    }
    for (UINT i = 0; i < DSP_HALF_SIZE; i++) {
        int sum = 128;
        if (i < n[0]) sum += p[0][i] - 128;
        if (i < n[1]) sum += p[1][i] - 128;
        if (i < n[2]) sum += p[2][i] - 128;
        if (i < n[3]) sum += p[3][i] - 128;
        out[i] = BYTE(sum > 255 ? 255 : sum < 0 ? 0 : sum);
    }
    for (int c = 0; c < 4; c++) {
        plain[c].data += n[c];
        plain[c].length -= n[c];
    }
}

// The floor: reads the N sources the mixer reads and writes the block, one
// vector operation a source, with the mixer's widest vectors.
template <int N, class V>
inline void floor_run(BYTE* out, const BYTE* const* src) {
    for (std::size_t i = 0; i < DSP_HALF_SIZE; i += sizeof(V)) {
        V v, w;
        std::memcpy(&v, src[0] + i, sizeof v);
        for (int c = 1; c < N; c++) {
            std::memcpy(&w, src[c] + i, sizeof w);
            v |= w;
        }
        std::memcpy(out + i, &v, sizeof v);
    }
}
typedef std::uint8_t V16 __attribute__((vector_size(16)));
typedef std::uint8_t V32 __attribute__((vector_size(32)));
template <int N>
__attribute__((noinline)) void floor_sse2(BYTE* out, const BYTE* const* src) { floor_run<N, V16>(out, src); }
template <int N>
__attribute__((noinline, target("avx2"))) void floor_avx2(BYTE* out, const BYTE* const* src) {
    floor_run<N, V32>(out, src);
}

// Channel c starts at a different offset in its sound so that the
// channels end at different points; channels from `active` on are off.
void load_channels(int active) {
    for (int c = 0; c < 4; c++) {
        const std::size_t skew = std::size_t(c) * 1237;
        const LONG len = c < active ? LONG(kSoundBytes - skew) : 0;
        sb_chan[c].data = sounds[c].data() + skew;
        sb_chan[c].length = len;
        plain[c] = {sounds[c].data() + skew, UINT(len)};
        ref[c] = {sounds[c].data() + skew, UINT(len)};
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

struct Spread {
    double median, low, high;
};
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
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

    // Same bytes as the reference over a whole pass of the sounds, with
    // each mixer and the plain loop, for 1 to 4 channels.
    std::uint64_t compared = 0;
    for (int active = 1; active <= 4; active++) {
        for (INT wide = 0; wide <= chosen; wide++) {
            mix_avx2 = wide;
            load_channels(active);
            for (;;) {
                const bool more = sb_chan[0].length || sb_chan[1].length || sb_chan[2].length || sb_chan[3].length;
                fill_buffer(0);
                BYTE fast[DSP_HALF_SIZE];
                plain_fill(fast);
                reference_fill(plain_out);
                if (std::memcmp(dma, plain_out, DSP_HALF_SIZE) != 0 || std::memcmp(fast, plain_out, DSP_HALF_SIZE) != 0) {
                    std::printf("MISMATCH (%s, %d channels) at block %llu\n", wide ? "AVX2" : "SSE2", active,
                                (unsigned long long)(compared / DSP_HALF_SIZE));
                    return 1;
                }
                compared += DSP_HALF_SIZE;
                if (!more) break;
            }
        }
    }
    mix_avx2 = chosen;

    // Case i: the mixer with i+1 channels; case 4 + i: its floor; case 8:
    // the plain loop with 4 channels.
    auto mixer = [](std::uint64_t n) {
        if (sb_chan[0].length < DSP_HALF_SIZE) load_channels(g_channels);   // keep them active
        fill_buffer(int(n & 1));
    };
    auto floor = [](std::uint64_t n) {
        const std::size_t at = (n * DSP_HALF_SIZE) % (kSoundBytes - 8 * 1024);
        const BYTE* src[4];
        for (int c = 0; c < 4; c++) src[c] = sounds[c].data() + c * 1237 + at;
        BYTE* out = dma + (n & 1) * DSP_HALF_SIZE;
        static void (*const sse2[4])(BYTE*, const BYTE* const*) = {floor_sse2<1>, floor_sse2<2>, floor_sse2<3>,
                                                                   floor_sse2<4>};
        static void (*const avx2[4])(BYTE*, const BYTE* const*) = {floor_avx2<1>, floor_avx2<2>, floor_avx2<3>,
                                                                   floor_avx2<4>};
        (mix_avx2 ? avx2 : sse2)[g_channels - 1](out, src);
        asm volatile("" : : "r"(dma) : "memory");
    };
    auto simple = [](std::uint64_t) {
        if (plain[0].length < DSP_HALF_SIZE) load_channels(4);
        plain_fill(plain_out);
        asm volatile("" : : "r"(plain_out) : "memory");
    };

    const int rounds = 25;
    std::vector<double> floor_ratio[4], plain_ratio, mixer_speed[4], floor_speed[4], plain_speed;
    for (int r = 0; r < rounds; r++) {
        for (int ch = 1; ch <= 4; ch++) {
            g_channels = ch;
            load_channels(ch);
            const double m = bytes_per_second(seconds / rounds / 3, mixer);
            const double f = bytes_per_second(seconds / rounds / 3, floor);
            mixer_speed[ch - 1].push_back(m);
            floor_speed[ch - 1].push_back(f);
            floor_ratio[ch - 1].push_back(f / m);
            if (ch == 4) {
                load_channels(4);
                const double p = bytes_per_second(seconds / rounds / 3, simple);
                plain_speed.push_back(p);
                plain_ratio.push_back(m / p);
            }
        }
    }

    bool all = true;
    std::printf("fill_buffer (%s) against the floor of its reads and writes, MB/s of output, "
                "median of %d rounds:\n", chosen ? "AVX2" : "SSE2", rounds);
    for (int ch = 1; ch <= 4; ch++) {
        const Spread s = spread(floor_ratio[ch - 1]);
        const bool ok = s.median <= kFloorGoal;
        all = all && ok;
        std::printf("  %d channel%s: mixer %8.1f  floor %8.1f (reads %d x 4096, writes 4096)  "
                    "floor/mixer %.2fx [%.2f-%.2f]  goal within %.1fx: %s\n",
                    ch, ch == 1 ? " " : "s", spread(mixer_speed[ch - 1]).median / 1e6,
                    spread(floor_speed[ch - 1]).median / 1e6, ch, s.median, s.low, s.high, kFloorGoal,
                    ok ? "met" : "NOT MET");
    }
    const Spread p = spread(plain_ratio);
    const bool plain_ok = p.median >= kPlainGoal;
    all = all && plain_ok;
    std::printf("plain scalar mix, 4 channels: %8.1f MB/s; fill_buffer %.1fx faster [%.1f-%.1f]  "
                "goal at least %.0fx: %s\n",
                spread(plain_speed).median / 1e6, p.median, p.low, p.high, kPlainGoal, plain_ok ? "met" : "NOT MET");
    std::printf("identical to the reference mix over %llu bytes (both mixers, the plain loop, 1-4 channels)\n",
                (unsigned long long)compared);
    std::printf("bench_mix: every goal %s\n", all ? "met" : "NOT MET");
    return 0;
}
