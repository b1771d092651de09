/* fixture.c - a small 32-bit program whose interrupt-time range breaks
 * the rule of scripts/check-locked-ranges.py in each way the check must
 * see (a 64-bit division, a function outside the range, an indirect
 * call), next to the calls the rule allows (a port service, a call inside
 * the range).  Laid out by lib/irq_range.h as the library's ranges are;
 * linked freestanding, never run: the check only reads it. */
#include "../../lib/irq_range.h"

void outp(unsigned short port, unsigned char value);
void outside(void);

volatile unsigned long long wide = 1000000000000ULL;
volatile unsigned int narrow = 7;
void (*volatile hook)(void) = outside;

IRQ_RANGE_AT(fixture, 1) void inside(void)
{
    outp(0x20, 0x20);
}

IRQ_RANGE_FIRST(fixture) void range_first(void)
{
    inside();
    narrow = (unsigned int)(wide / narrow);
    outside();
    hook();
}

IRQ_RANGE_END(fixture) void range_end(void)
{
}

__attribute__((noipa)) void outside(void)
{
}

void outp(unsigned short port, unsigned char value)
{
    (void)port;
    (void)value;
}

void _start(void)
{
    range_first();
}
