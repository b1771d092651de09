/* int64.c - the 32-bit PC platforms' C library: the 64-bit division and
 * remainder a 32-bit compiler calls (__udivdi3 and its kin), in place of
 * libgcc's.  Debian's libgcc is built for newer processors than DOS
 * programs run on (its functions start with ENDBR32, an invalid opcode on
 * a 386 and on DOSBox's CPU); these use the 386's own 32-bit DIV.
 * Division by zero divides by zero in 32 bits: the CPU's divide error. */

typedef unsigned long long u64;
typedef long long s64;

/* (hi:lo) / d in one DIV; hi < d, so the quotient fits in 32 bits. */
static unsigned div64_32(unsigned hi, unsigned lo, unsigned d, unsigned *rem)
{
    unsigned q, r;
    __asm__("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
    *rem = r;
    return q;
}

static u64 udivmod(u64 n, u64 d, u64 *rem)
{
    unsigned nh = (unsigned)(n >> 32), nl = (unsigned)n;
    u64 q = 0;
    int i;
    if ((unsigned)(d >> 32) == 0) {
        unsigned d32 = (unsigned)d, r, qh = 0, ql;
        if (d32 == 0) {
            volatile unsigned zero = 0;
            qh = 1 / zero;   /* the divide error */
        }
        if (nh >= d32) {
            qh = nh / d32;
            nh = nh % d32;
        }
        ql = div64_32(nh, nl, d32, &r);
        if (rem)
            *rem = r;
        return ((u64)qh << 32) | ql;
    }
    /* A divisor of more than 32 bits: the quotient has at most 32; one
     * bit at a time. */
    {
        u64 r = 0;
        for (i = 63; i >= 0; i--) {
            r = (r << 1) | ((n >> i) & 1);
            if (r >= d) {
                r -= d;
                q |= (u64)1 << i;
            }
        }
        if (rem)
            *rem = r;
    }
    return q;
}

u64 __udivdi3(u64 n, u64 d)
{
    return udivmod(n, d, 0);
}

u64 __umoddi3(u64 n, u64 d)
{
    u64 r;
    udivmod(n, d, &r);
    return r;
}

s64 __divdi3(s64 n, s64 d)
{
    int neg = (n < 0) != (d < 0);
    u64 q = udivmod(n < 0 ? 0 - (u64)n : (u64)n, d < 0 ? 0 - (u64)d : (u64)d, 0);
    return neg ? (s64)(0 - q) : (s64)q;
}

s64 __moddi3(s64 n, s64 d)
{
    u64 r;
    udivmod(n < 0 ? 0 - (u64)n : (u64)n, d < 0 ? 0 - (u64)d : (u64)d, &r);
    return n < 0 ? (s64)(0 - r) : (s64)r;
}

u64 __udivmoddi4(u64 n, u64 d, u64 *rem)
{
    return udivmod(n, d, rem);
}

s64 __divmoddi4(s64 n, s64 d, s64 *rem)
{
    s64 q = __divdi3(n, d);
    *rem = n - q * d;
    return q;
}
