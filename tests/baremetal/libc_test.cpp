// The bare-metal kernel's C library against the host's: formatted output
// (every conversion the library and the programs use, with flags, width,
// precision and length), the calendar conversion behind ctime(), and the
// 64-bit division a 32-bit compiler calls.
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

// The kernel library's functions, renamed for the host (see CMakeLists.txt).
extern "C" {
int bm_snprintf(char* buf, size_t size, const char* fmt, ...);
struct tm* bm_gmtime(const long* t);
char* bm_asctime(const struct tm* tm);
unsigned long long bm_udivdi3(unsigned long long n, unsigned long long d);
unsigned long long bm_umoddi3(unsigned long long n, unsigned long long d);
long long bm_divdi3(long long n, long long d);
long long bm_moddi3(long long n, long long d);
unsigned long long bm_udivmoddi4(unsigned long long n, unsigned long long d, unsigned long long* rem);
long long bm_divmoddi4(long long n, long long d, long long* rem);
// time.c reads the machine's clocks through dos.h: not used here.
long _dos_time(void) { return 0; }
long _dos_clock(void) { return 0; }
}

namespace {

// The host's text for the same format and arguments.
template <class... A>
std::string host(const char* fmt, A... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

template <class... A>
std::string kernel(const char* fmt, A... args) {
    char buf[512];
    bm_snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

#define SAME(...) EXPECT_EQ(kernel(__VA_ARGS__), host(__VA_ARGS__)) << #__VA_ARGS__

TEST(KernelPrintf, IntegersAsTheHostWritesThem) {
    SAME("sb_base  = 0x%02x\n", 0x220);
    SAME("sb_irq   = 0x%02x|%02X|%x", 5, 0xAB, 0u);
    SAME("[%d] [%5d] [%-5d] [%05d] [%+d] [% d] [%.3d]", -42, 42, 42, -42, 7, 7, 5);
    SAME("%u %lu %ld %lld %llu", 4000000000u, 123456789ul, -5l, -1234567890123ll, 18446744073709551615ull);
    SAME("%lld %03X %c %02X %c", 9430110796ll, 0x22C, 'W', 0x14, 'H');
    SAME("%zu %p %#x %#o %o", (size_t)99, (void*)0x1234, 0x1f, 8, 8);
    SAME("[%.0d] [%x]", 0, 0xFFFFFFFFu);
}

TEST(KernelPrintf, StringsAndCharacters) {
    SAME("%s: Error: Unable to load sound file '%s'\n", "zimpa", "a.wav");
    SAME("[%10s] [%-10s] [%.2s] [%c] [%%]", "ab", "ab", "abcdef", 'x');
    SAME("\r%c", '|');
}

TEST(KernelPrintf, FixedPointDoubles) {
    SAME("Elapsed time :  %f seconds\n", 2.0);
    SAME("%.2f %.2f %.2f %.1f %.0f", 38.35, 0.005, 99.999, -0.25, 2.5);
    SAME("[%8.3f] [%-8.3f] [%08.3f] [%+.1f]", 3.14159, 3.14159, -3.14159, 1.0);
    SAME("%f %f", 0.0, 123456789.125);
}

TEST(KernelPrintf, TruncatesToTheBufferAndCountsAll) {
    char buf[8];
    EXPECT_EQ(bm_snprintf(buf, sizeof buf, "%s", "0123456789"), 10);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(bm_snprintf(nullptr, 0, "%d", 12345), 5);
}

// ctime()'s text of a time, UTC, for the host's and the kernel's
// calendar: the epoch, a leap day, the turn of centuries, 2038.
TEST(KernelTime, CalendarTextAsTheHostWritesIt) {
    for (long t : {0L, 951782400L /* 2000-02-29 */, 946684799L, 1766400000L, 2147483647L, 86399L, 1709164800L}) {
        const time_t host_t = t;
        char want[64];
        std::strftime(want, sizeof want, "%a %b %e %H:%M:%S %Y\n", std::gmtime(&host_t));
        EXPECT_STREQ(bm_asctime(bm_gmtime(&t)), want) << t;
    }
}

}  // namespace

// The division the 32-bit platforms use instead of libgcc's: every
// quotient and remainder as the host's 64-bit division gives them, at the
// edges (32-bit divisors, a high word below and above the divisor,
// divisors of more than 32 bits, the signs) and over a sweep.
TEST(KernelDivision, QuotientsAndRemaindersAsTheHostComputesThem) {
    struct Case {
        unsigned long long n, d;
    } cases[] = {
        {0, 1}, {1, 1}, {~0ull, 1}, {~0ull, 2}, {~0ull, 0xFFFFFFFFull}, {0xFFFFFFFFull, 0x100000000ull},
        {0x123456789ABCDEFull, 0x10000ull}, {0x100000000ull, 3}, {5, 7}, {~0ull, ~0ull},
        {~0ull, 0x8000000000000000ull}, {0x8000000000000000ull, 0x100000001ull},
        {1193182ull * 86400 * 365 * 1000, 1193182}, {34358471716ull * 1000000000ull, 1193182},
    };
    auto check = [](unsigned long long n, unsigned long long d) {
        unsigned long long r = 0;
        EXPECT_EQ(bm_udivdi3(n, d), n / d) << n << " / " << d;
        EXPECT_EQ(bm_umoddi3(n, d), n % d) << n << " % " << d;
        EXPECT_EQ(bm_udivmoddi4(n, d, &r), n / d);
        EXPECT_EQ(r, n % d);
        const long long sn = (long long)n, sd = (long long)d;
        if (sd != 0 && !(sn == (long long)0x8000000000000000ull && sd == -1)) {
            long long sr = 0;
            EXPECT_EQ(bm_divdi3(sn, sd), sn / sd) << sn << " / " << sd;
            EXPECT_EQ(bm_moddi3(sn, sd), sn % sd) << sn << " % " << sd;
            EXPECT_EQ(bm_divmoddi4(sn, sd, &sr), sn / sd);
            EXPECT_EQ(sr, sn % sd);
        }
    };
    for (const Case& c : cases) {
        check(c.n, c.d);
        check(0 - c.n, c.d);
        check(c.n, 0 - c.d);
    }
    unsigned long long x = 88172645463325252ull;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int i = 0; i < 20000; i++) {
        const unsigned long long n = next() >> (next() % 64);
        const unsigned long long d = next() >> (next() % 64);
        if (d != 0)
            check(n, d);
    }
}
