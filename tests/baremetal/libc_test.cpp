// The bare-metal kernel's C library against the host's: formatted output
// (every conversion the library and the programs use, with flags, width,
// precision and length) and the calendar conversion behind ctime().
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
