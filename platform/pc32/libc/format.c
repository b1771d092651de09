/* format.c - the 32-bit PC platforms' C library: printf-style formatting into a
 * character sink (console, buffer).  Conversions d i u x X o c s p f F %,
 * with flags, width, precision and the length modifiers hh h l ll z. */
#include <stdarg.h>
#include <stddef.h>
#include <string.h>

#include "libc.h"

/* Turns a format string and its arguments into characters handed one at a time to a callback. A
   sink pairs the callback with its context and counts what goes through, and that count becomes
   the return value. The central loop copies plain characters and parses each conversion, builds
   digits in a local buffer, then lays them out with sign, zeros and width. The string functions
   supply a callback that stores into bounded memory, while other callers reach the same loop
   through libc_format with their own. */
typedef struct {
    void (*put)(void *ctx, char c);
    void *ctx;
    int count;
} sink_t;

static void emit(sink_t *s, char c)
{
    s->put(s->ctx, c);
    s->count++;
}

static void pad(sink_t *s, char c, int n)
{
    /* A zero or negative count writes nothing, so callers pass width - len without checking that
       the text is narrower than the width. */
    while (n-- > 0)
        emit(s, c);
}

/* Writes a finished field: sign/prefix, zeros, digits, with the width. */
static void field(sink_t *s, const char *prefix, const char *digits, int ndigits,
                  int zeros, int width, int left, int zero_pad)
{
    int plen = (int)strlen(prefix);
    int len = plen + zeros + ndigits;
    /* Spaces go before the sign but padding zeros after it: -42 in width 6 becomes "   -42" or,
       zero-padded, "-00042". Left alignment overrides zero padding. */
    if (!left && !zero_pad)
        pad(s, ' ', width - len);
    while (*prefix)
        emit(s, *prefix++);
    if (!left && zero_pad)
        pad(s, '0', width - len);
    pad(s, '0', zeros);
    while (ndigits-- > 0)
        emit(s, *digits++);
    if (left)
        pad(s, ' ', width - len);
}

static int utoa(unsigned long long v, unsigned base, int upper, char *out)
{
    const char *dig = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[24];
    int n = 0, i;
    do {
        tmp[n++] = dig[v % base];
        v /= base;
    } while (v != 0);
    for (i = 0; i < n; i++)
        out[i] = tmp[n - 1 - i];
    return n;
}

/* Fixed-point text of a finite, non-negative double, given by its IEEE
 * 754 bits, with `prec` decimals (at most 17), rounded to nearest with a
 * tie to the even digit, as the host's library does.  In integer
 * arithmetic only: the value is M x 2^E; the integer part is M shifted
 * (past 64 bits, decimal digits doubled E times), the fraction F / 2^k
 * gives a digit per multiplication by 10, exactly, in 32-bit words. */
#define FRAC_WORDS 36   /* 2^-1074 and the 53 bits of a mantissa */
static int ftoa(unsigned long long bits, int prec, int alt, char *out, int cap)
{
    int exp = (int)((bits >> 52) & 0x7FF);
    unsigned long long m = bits & 0xFFFFFFFFFFFFFull;
    unsigned long long ip = 0;
    unsigned int frac[FRAC_WORDS];   /* F, least significant word first */
    int k, e, n = 0, i, j, words, digits[18], last, round_up;

    if (prec > 17)
        prec = 17;
    if (exp != 0)
        m |= 1ull << 52;
    e = (exp != 0 ? exp : 1) - 1075;
    memset(frac, 0, sizeof frac);
    if (e >= 0) {
        if (e <= 10) {
            ip = m << e;
        } else {
            /* Beyond 64 bits: the decimal digits of M, doubled e times. */
            char dec[330];
            int len = utoa(m, 10, 0, dec), carry;
            for (i = 0; i < e; i++) {
                carry = 0;
                for (j = len - 1; j >= 0; j--) {
                    int d = (dec[j] - '0') * 2 + carry;
                    dec[j] = (char)('0' + d % 10);
                    carry = d / 10;
                }
                if (carry && len < (int)sizeof dec - 1) {
                    memmove(dec + 1, dec, (size_t)len);
                    dec[0] = '1';
                    len++;
                }
            }
            for (i = 0; i < len && n < cap - 20; i++)
                out[n++] = dec[i];
            if (prec > 0 || alt)
                out[n++] = '.';
            for (i = 0; i < prec; i++)
                out[n++] = '0';
            return n;
        }
        k = 0;
    } else {
        k = -e;
        ip = k < 64 ? m >> k : 0;
        /* F = M mod 2^k, placed at bit 0 of the words. */
        for (i = 0; i < 53; i++)
            if (((m >> i) & 1) && i < k)
                frac[i / 32] |= 1u << (i % 32);
    }
    words = (k + 31) / 32;
    /* prec digits and the remainder: each is F x 10 >> k, F keeps its low
     * k bits. */
    for (i = 0; i < prec; i++) {
        unsigned long long carry = 0;
        for (j = 0; j < words; j++) {
            unsigned long long t = (unsigned long long)frac[j] * 10 + carry;
            frac[j] = (unsigned int)t;
            carry = t >> 32;
        }
        /* The digit: the bits at and above k. */
        if (k % 32 == 0) {
            digits[i] = (int)carry;
        } else {
            unsigned int top = frac[words - 1];
            digits[i] = (int)((top >> (k % 32)) | (unsigned int)(carry << (32 - k % 32)));
            frac[words - 1] = top & ((1u << (k % 32)) - 1);
        }
    }
    /* The rest against a half: 2^(k-1). */
    round_up = 0;
    if (k > 0) {
        int half_word = (k - 1) / 32, cmp = 0;
        unsigned int half_bit = 1u << ((k - 1) % 32);
        for (j = words - 1; j >= 0 && cmp == 0; j--) {
            unsigned int h = j == half_word ? half_bit : 0;
            if (frac[j] > h)
                cmp = 1;
            else if (frac[j] < h)
                cmp = -1;
        }
        last = prec > 0 ? digits[prec - 1] : (int)(ip & 1);
        round_up = cmp > 0 || (cmp == 0 && (last & 1));
    }
    for (i = prec - 1; round_up && i >= 0; i--) {
        if (++digits[i] < 10)
            round_up = 0;
        else
            digits[i] = 0;
    }
    if (round_up)
        ip++;
    n = utoa(ip, 10, 0, out);
    if (prec > 0 || alt)
        out[n++] = '.';
    for (i = 0; i < prec; i++)
        out[n++] = (char)('0' + digits[i]);
    return n;
}

static int format(sink_t *s, const char *fmt, va_list ap)
{
    while (*fmt) {
        int left = 0, zero = 0, plus = 0, space = 0, alt = 0;
        int width = 0, prec = -1, lng = 0;
        char buf[400];
        char prefix[3] = "";
        int n;
        char c = *fmt++;
        if (c != '%') {
            emit(s, c);
            continue;
        }
        for (;; fmt++) {
            if (*fmt == '-') left = 1;
            else if (*fmt == '0') zero = 1;
            else if (*fmt == '+') plus = 1;
            else if (*fmt == ' ') space = 1;
            else if (*fmt == '#') alt = 1;
            else break;
        }
        if (*fmt == '*') {
            width = va_arg(ap, int);
            if (width < 0) {
                left = 1;
                width = -width;
            }
            fmt++;
        } else {
            while (*fmt >= '0' && *fmt <= '9')
                width = width * 10 + (*fmt++ - '0');
        }
        if (*fmt == '.') {
            fmt++;
            prec = 0;
            if (*fmt == '*') {
                prec = va_arg(ap, int);
                fmt++;
            } else {
                while (*fmt >= '0' && *fmt <= '9')
                    prec = prec * 10 + (*fmt++ - '0');
            }
        }
        for (;; fmt++) {
            if (*fmt == 'l') lng++;
            else if (*fmt == 'z' || *fmt == 'j' || *fmt == 't') lng = 2;
            else if (*fmt == 'h') lng = lng > 0 ? lng : 0;
            else break;
        }
        if (lng == 2 && fmt[-1] != 'l')
            lng = 1;   /* size_t and friends are 32 bits here */
        c = *fmt ? *fmt++ : 0;
        switch (c) {
        case 'd':
        case 'i': {
            long long v = lng >= 2 ? va_arg(ap, long long) : lng ? va_arg(ap, long) : va_arg(ap, int);
            unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
            if (v < 0) strcpy(prefix, "-");
            else if (plus) strcpy(prefix, "+");
            else if (space) strcpy(prefix, " ");
            n = (prec == 0 && u == 0) ? 0 : utoa(u, 10, 0, buf);
            field(s, prefix, buf, n, prec > n ? prec - n : 0, width, left, zero && prec < 0);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'p': {
            unsigned long long u;
            unsigned base = c == 'u' ? 10 : c == 'o' ? 8 : 16;
            if (c == 'p') {
                u = (unsigned long)va_arg(ap, void *);
                alt = 1;
            } else {
                u = lng >= 2 ? va_arg(ap, unsigned long long)
                    : lng ? va_arg(ap, unsigned long) : va_arg(ap, unsigned int);
            }
            if (alt && base == 16 && u != 0) strcpy(prefix, c == 'X' ? "0X" : "0x");
            if (alt && base == 8) strcpy(prefix, "0");
            n = (prec == 0 && u == 0) ? 0 : utoa(u, base, c == 'X', buf);
            field(s, prefix, buf, n, prec > n ? prec - n : 0, width, left, zero && prec < 0);
            break;
        }
        case 'c':
            buf[0] = (char)va_arg(ap, int);
            field(s, "", buf, 1, 0, width, left, 0);
            break;
        case 's': {
            const char *str = va_arg(ap, const char *);
            if (str == NULL)
                str = "(null)";
            n = prec >= 0 ? (int)strnlen(str, (size_t)prec) : (int)strlen(str);
            field(s, "", str, n, 0, width, left, 0);
            break;
        }
        case 'f':
        case 'F':
        case 'g':
        case 'e': {
            /* The double's bits: no floating point here.  On the 32-bit
             * PC it is 8 bytes on the stack; the host's test build of
             * this file (tests/baremetal) has it passed in a vector
             * register. */
            unsigned long long v;
#if defined(__i386__)
            v = va_arg(ap, unsigned long long);
#else
            {
                double d = va_arg(ap, double);
                memcpy(&v, &d, sizeof v);
            }
#endif
            if (prec < 0)
                prec = 6;
            if ((v >> 52 & 0x7FF) == 0x7FF && (v & 0xFFFFFFFFFFFFFull) != 0) {
                field(s, "", "nan", 3, 0, width, left, 0);
                break;
            }
            if (v >> 63) {
                strcpy(prefix, "-");
                v &= ~(1ull << 63);
            } else if (plus) strcpy(prefix, "+");
            else if (space) strcpy(prefix, " ");
            if ((v >> 52) == 0x7FF) {
                field(s, prefix, "inf", 3, 0, width, left, 0);
                break;
            }
            n = ftoa(v, prec, alt, buf, (int)sizeof buf);
            field(s, prefix, buf, n, 0, width, left, zero);
            break;
        }
        case '%':
            emit(s, '%');
            break;
        case 'n':
            *va_arg(ap, int *) = s->count;
            break;
        default:
            emit(s, '%');
            if (c)
                emit(s, c);
            break;
        }
    }
    return s->count;
}

int libc_format(void (*put)(void *, char), void *ctx, const char *fmt, va_list ap)
{
    sink_t s;
    s.put = put;
    s.ctx = ctx;
    s.count = 0;
    return format(&s, fmt, ap);
}

typedef struct {
    char *buf;
    /* len counts every character produced, including those that did not fit, so it can pass size. */
    size_t size, len;
} strbuf_t;

static void put_str(void *ctx, char c)
{
    strbuf_t *b = (strbuf_t *)ctx;
    /* Leaves the last byte for the NUL. Adding to len instead of subtracting from size keeps a
       size of 0 from wrapping round. */
    if (b->len + 1 < b->size)
        b->buf[b->len] = c;
    b->len++;
}

int vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
    strbuf_t b;
    int n;
    b.buf = buf;
    b.size = size;
    b.len = 0;
    n = libc_format(put_str, &b, fmt, ap);
    /* The NUL follows the text or, when it was cut, takes the last byte: "hello" into size 4
       stores "hel" and a NUL, yet returns 5. With size 0 buf is not touched. */
    if (size > 0)
        buf[b.len < size ? b.len : size - 1] = 0;
    return n;
}

int vsprintf(char *buf, const char *fmt, va_list ap)
{
    /* The size given is half the range of size_t, in effect no limit: the caller's buffer must
       hold the whole text and its NUL. */
    return vsnprintf(buf, (size_t)-1 / 2, fmt, ap);
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int sprintf(char *buf, const char *fmt, ...)
{
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = vsprintf(buf, fmt, ap);
    va_end(ap);
    return n;
}
