/* faults - a DOS program of the extender's tests that ends in the ways a
 * program can end, so that a test can check that each leaves the machine
 * as it found it:
 *
 *   FAULTS exit N      takes IRQ 0, speeds the timer up, takes the real-mode
 *                      vector of IRQ 3 and exits with status N, giving
 *                      nothing back itself
 *   FAULTS divide      the same, then divides by zero (status 125)
 *   FAULTS keys        the same, then reads keys until Ctrl-C or
 *                      Ctrl-Break ends it (status 130)
 *   FAULTS ctrlc       the same, with a Ctrl-C put in the BIOS's keyboard
 *                      buffer first (status 130; the keys must be the
 *                      BIOS's, not a KORU_KEYS script)
 *   FAULTS open NAME   opens NAME and says whether DOS could (a critical
 *                      error, such as an empty drive, fails the call)
 *   FAULTS timer       divides by zero inside its handler of IRQ 0, the
 *                      tenth time it runs (status 125)
 *   FAULTS gp          takes IRQ 0 as above, then loads a selector that
 *                      does not exist outside any handler: a general
 *                      protection fault with nothing in service (status
 *                      125)
 *   FAULTS null        puts a null handler on IRQ 0 until a timer interrupt
 *                      has come (nothing is called, the line stays in
 *                      service), then takes IRQ 0 as above, ends the one in
 *                      service and exits with status 0
 *   FAULTS card        makes the Sound Blaster of BLASTER (or 220h, IRQ 5)
 *                      interrupt, and its handler of the card's IRQ loads
 *                      a selector that does not exist: a general
 *                      protection fault on the card's IRQ in service
 *                      (status 125)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dos.h"

static volatile unsigned long ticks;

static void tick(void)
{
    ticks = ticks + 1;
    outp(0x20, 0x20);
}

static void tick_then_divide(void)
{
    volatile int zero = 0;
    ticks = ticks + 1;
    if (ticks == 10)
        ticks = ticks / zero;
    outp(0x20, 0x20);
}

static void card_fault(void)
{
    __asm__ volatile("movw %w0, %%fs" : : "r"(0x1234));
    outp(0x20, 0x20);
}

/* The card's base port and IRQ from BLASTER ("A220 I5 ..."). */
static void blaster(unsigned *port, unsigned *irq)
{
    const char *b = getenv("BLASTER");
    *port = 0x220;
    *irq = 5;
    for (; b != NULL && *b; b++) {
        if ((*b == 'A' || *b == 'a') && (b == getenv("BLASTER") || b[-1] == ' '))
            *port = (unsigned)strtoul(b + 1, NULL, 16);
        if ((*b == 'I' || *b == 'i') && b[-1] == ' ')
            *irq = (unsigned)strtoul(b + 1, NULL, 10);
    }
}

/* The DSP's reset, then its command F2h: the card raises its IRQ. */
static void card_interrupt(void)
{
    unsigned port, irq;
    blaster(&port, &irq);
    if (irq > 7) {
        fprintf(stderr, "FAULTS card: the card's IRQ %u is not on the master\n", irq);
        exit(2);
    }
    outp(port + 6, 1);
    for (int i = 0; i < 1000; i++)
        __asm__ volatile("");
    outp(port + 6, 0);
    for (int i = 0; i < 100000 && !(inp(port + 0xE) & 0x80); i++) {
    }
    if (inp(port + 0xA) != 0xAA) {
        fprintf(stderr, "FAULTS card: no DSP at %x\n", port);
        exit(2);
    }
    _dos_setvect(0x08 + irq, _far_handler(card_fault));
    outp(0x21, inp(0x21) & ~(1 << irq));
    while (inp(port + 0xC) & 0x80) {
    }
    outp(port + 0xC, 0xF2);
    for (;;) {
    }
}

static void take_the_machine(void)
{
    union REGS r;
    _dos_setvect(0x08, _far_handler(tick));
    outp(0x43, 0x36);   /* 1 kHz */
    outp(0x40, 0xA9);
    outp(0x40, 0x04);
    memset(&r, 0, sizeof r);
    r.x.eax = 0x0201;   /* IRQ 3's real-mode vector to F000:0000 */
    r.x.ebx = 0x0B;
    r.x.ecx = 0xF000;
    r.x.edx = 0x0000;
    int386(0x31, &r, &r);
    outp(0x21, inp(0x21) | 0x08);
}

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "open") == 0) {
        FILE *f = fopen(argv[2], "rb");
        printf("%s\n", f ? "opened" : "not opened");
        return f ? 0 : 1;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: FAULTS exit N | divide | keys | ctrlc | open NAME | timer | gp | null | card\n");
        return 2;
    }
    if (strcmp(argv[1], "card") == 0)
        card_interrupt();
    if (strcmp(argv[1], "null") == 0) {
        const far_handler_t none = {0, 0};
        _dos_setvect(0x08, none);
        for (;;) {   /* until IRQ 0 is in service: the 8259's ISR (OCW3 0Bh) */
            outp(0x20, 0x0B);
            const int in_service = inp(0x20) & 1;
            outp(0x20, 0x0A);
            if (in_service)
                break;
        }
        _disable();
        take_the_machine();
        outp(0x20, 0x20);
        _enable();
        while (ticks < 10) {
        }
        return 0;
    }
    if (strcmp(argv[1], "timer") == 0) {
        _dos_setvect(0x08, _far_handler(tick_then_divide));
        for (;;) {
        }
    }
    take_the_machine();
    while (ticks < 10) {
    }
    if (strcmp(argv[1], "exit") == 0 && argc >= 3)
        exit(atoi(argv[2]));
    if (strcmp(argv[1], "gp") == 0)
        __asm__ volatile("movw %w0, %%fs" : : "r"(0x1234));
    if (strcmp(argv[1], "divide") == 0) {
        volatile int zero = 0;
        printf("%d\n", 1000 / zero);
    }
    if (strcmp(argv[1], "ctrlc") == 0) {
        /* The BIOS data area: the buffer's head and tail offsets at 0x41A
         * and 0x41C, its bounds at 0x480 and 0x482 (offsets in 0x40). */
        unsigned long base = 0x400;
        __asm__("" : "+r"(base));   /* low memory, not an object the compiler knows */
        volatile unsigned short *bda = (volatile unsigned short *)base;
        unsigned short tail = bda[0x1C / 2], next = (unsigned short)(tail + 2);
        if (next >= bda[0x82 / 2])
            next = bda[0x80 / 2];
        bda[tail / 2] = 0x2E03;   /* Ctrl-C (tail is an offset in segment 0x40) */
        bda[0x1C / 2] = next;
    }
    if (strcmp(argv[1], "keys") == 0 || strcmp(argv[1], "ctrlc") == 0) {
        for (;;)
            printf("key %d\n", _getch());
    }
    return 2;
}
