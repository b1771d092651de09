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

/* Writes the digits of v without a terminating NUL and returns their number. The remainders arrive
   lowest digit first, so they collect in tmp and are copied out reversed. The longest case, 64
   bits in octal, takes 22 digits and fits tmp. */
static int utoa(unsigned long long v, unsigned base, int upper, char *out)
{
    const char *dig = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[24];
    int n = 0, i;
    /* Testing at the end makes zero yield one digit, "0", instead of none. */
    do {
        tmp[n++] = dig[v % base];
        v /= base;
    } while (v != 0);
    for (i = 0; i < n; i++)
        out[i] = tmp[n - 1 - i];
    return n;
}

/* Fixed-point text of a finite double with `prec` decimals. */
static int ftoa(double v, int prec, int alt, char *out, int cap)
{
    unsigned long long scale = 1, ip, fp;
    int n = 0, i;
    char tmp[24];
    /* Keeps scale within 64 bits: 10 to the 17th fits, and so does any fraction scaled by it. */
    if (prec > 17)
        prec = 17;
    for (i = 0; i < prec; i++)
        scale *= 10;
    /* The limit lies just under 2 to the 64th (about 1.845e19), so below it the cast to ip cannot
       overflow. */
    if (v >= 1.8e19) {
        /* Beyond 64 bits: digits by repeated division of the integer part. */
        int k = 0;
        double p = v;
        while (p >= 10.0 && k < cap - 2) {
            p /= 10.0;
            k++;
        }
        for (i = 0; i <= k; i++) {
            int d = (int)p;
            out[n++] = (char)('0' + d);
            p = (p - d) * 10.0;
        }
        return n;
    }
    ip = (unsigned long long)v;
    {
        /* Rounded to nearest, a tie to the even digit, as the host's
         * library does; worked in the x87's 64-bit mantissa, where the
         * decimal digits of a double's exact value are still there. */
        long double frac = ((long double)v - (long double)ip) * (long double)scale;
        long double rest;
        fp = (unsigned long long)frac;
        rest = frac - (long double)fp;
        /* With no decimals the tie looks at the integer part: 2.5 has ip 2, which is even, and
           stays 2, while 1.5 has ip 1 and goes up to 2. */
        if (rest > 0.5 || (rest == 0.5 && ((prec > 0 ? fp : ip) & 1)))
            fp++;
        /* Rounding can fill the fraction completely. 9.999 with two decimals gives fp 99, rounded
           to 100; that equals scale, so fp becomes 0 and ip 10, printed as "10.00". */
        if (fp >= scale) {
            fp -= scale;
            ip++;
        }
    }
    n = utoa(ip, 10, 0, out);
    if (prec > 0 || alt)
        out[n++] = '.';
    if (prec > 0) {
        /* utoa drops leading zeros, so they are put back: 3.0625 with four decimals has fp 625,
           three digits, and gets one zero before them. */
        int m = utoa(fp, 10, 0, tmp);
        for (i = m; i < prec; i++)
            out[n++] = '0';
        memcpy(out + n, tmp, (size_t)m);
        n += m;
    }
    return n;
}

static int format(sink_t *s, const char *fmt, va_list ap)
{
    while (*fmt) {
        int left = 0, zero = 0, plus = 0, space = 0, alt = 0;
        /* A prec of -1 means none was given, which differs from an explicit 0. lng picks the
           argument's size: 0 for int, 1 for long, 2 for long long. */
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
            /* A negative width taken from the arguments means left alignment in its absolute
               value. */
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
                /* A negative precision from the arguments stays negative and so counts as not
                   given. */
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
        /* Only ll keeps 2 here, since its last modifier character is an l. Fetching the wrong size
           would also shift every argument after this one. */
        if (lng == 2 && fmt[-1] != 'l')
            lng = 1;   /* size_t and friends are 32 bits here */
        /* At the end of the string fmt stays on the NUL, so a lone % at the end is printed as it
           is and the outer loop stops. */
        c = *fmt ? *fmt++ : 0;
        switch (c) {
        case 'd':
        case 'i': {
            long long v = lng >= 2 ? va_arg(ap, long long) : lng ? va_arg(ap, long) : va_arg(ap, int);
            /* Negating in unsigned arithmetic also works for the lowest long long, whose magnitude
               has no signed form. */
            unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
            if (v < 0) strcpy(prefix, "-");
            else if (plus) strcpy(prefix, "+");
            else if (space) strcpy(prefix, " ");
            n = (prec == 0 && u == 0) ? 0 : utoa(u, 10, 0, buf);
            /* The precision is a minimum digit count and switches the 0 flag off: 7 under %05.3d
               has n 1 and two zeros, giving "  007". */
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
            /* Zero gets no prefix, so a null pointer under %p prints as plain "0". */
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
            /* With a precision, at most prec bytes are examined, so the string then needs no NUL
               within them. */
            n = prec >= 0 ? (int)strnlen(str, (size_t)prec) : (int)strlen(str);
            field(s, "", str, n, 0, width, left, 0);
            break;
        }
        case 'f':
        case 'F':
        case 'g':
        case 'e': {
            double v = va_arg(ap, double);
            if (prec < 0)
                prec = 6;
            /* Only a NaN compares unequal to itself. It must be caught before ftoa, which expects
               a finite value. */
            if (v != v) {
                field(s, "", "nan", 3, 0, width, left, 0);
                break;
            }
            if (v < 0) {
                strcpy(prefix, "-");
                v = -v;
            } else if (plus) strcpy(prefix, "+");
            else if (space) strcpy(prefix, " ");
            if (v > 1.7976931348623157e308) {
                field(s, prefix, "inf", 3, 0, width, left, 0);
                break;
            }
            /* buf is large enough for the longest result: the largest double has 309 integer
               digits, and the 64-bit path needs at most 20 digits, a point and 17 decimals. */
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
