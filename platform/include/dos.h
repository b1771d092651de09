/* dos.h - the DOS extender services the library runs on.
 *
 * These are the only services library code may call to reach the machine:
 * port I/O, the interrupt flag, protected-mode vectors, DPMI through
 * INT 31h, the 100 Hz processor clock, the keyboard and calendar time.
 * The names follow the run-time of a 32-bit DOS C compiler.
 *
 * Memory model: flat.  A DOS memory block's linear address is usable
 * directly as a pointer and is the physical address the DMA controller is
 * given (conventional memory is mapped at its true addresses).
 * Code addresses fit in 32 bits (the programs are linked position
 * dependent), so a handler's address is a 32-bit offset, as under DOS/4GW.
 */
#ifndef KORU_DOS_H
#define KORU_DOS_H

#ifdef __cplusplus
extern "C" {
#endif

/* An interrupt handler.  Interrupt handlers are plain functions; the
 * services save and restore the machine state around them (the handler
 * frame of the extender), and the return acts as IRET. */
typedef void (*intr_handler_t)(void);

/* A saved protected-mode vector: 32-bit offset and 16-bit selector.
 * Offset and selector both 0 means nothing is saved. */
typedef struct {
    unsigned int   offset;
    unsigned short selector;
} far_handler_t;

/* ---- Ports ---- */
/* On DOS they are the IN and OUT instructions themselves, inline, so that
 * interrupt-time code calls nothing for them (pc32_ports.h). */
#ifdef KORU_PORTS_INLINE
#include "pc32_ports.h"
#else
unsigned char inp(unsigned short port);
void outp(unsigned short port, unsigned char value);
#endif

/* ---- Interrupt flag ---- */
void _disable(void);
void _enable(void);

/* ---- Protected-mode vectors ---- */
/* The selector of the program's code segment. */
unsigned short _code_selector(void);
/* Far pointer for one of the program's own handlers. */
far_handler_t _far_handler(intr_handler_t handler);
far_handler_t _dos_getvect(unsigned int vector);
void _dos_setvect(unsigned int vector, far_handler_t handler);
/* Call a saved handler as an interrupt: flags pushed, far call; the
 * handler's IRET restores the flags.  A null pointer is not called. */
void _call_far_intr(far_handler_t handler);
/* 1 when the far pointer is null (offset and selector both 0). */
int _far_is_null(far_handler_t handler);

/* ---- DPMI: INT 31h with a register block ---- */
struct DWORDREGS {
    unsigned int eax, ebx, ecx, edx, esi, edi;
    unsigned int cflag;
};
struct WORDREGS {
    unsigned short ax, _1, bx, _2, cx, _3, dx, _4, si, _5, di, _6;
    unsigned int cflag;
};
struct BYTEREGS {
    unsigned char al, ah, _1[2], bl, bh, _2[2], cl, ch, _3[2], dl, dh, _4[2];
};
union REGS {
    struct DWORDREGS x;
    struct WORDREGS  w;
    struct BYTEREGS  h;
};
/* Software interrupt with registers in and out.  Only INT 31h (DPMI)
 * functions 0x0100, 0x0200, 0x0201, 0x0600 and 0x0601 are served; the
 * carry flag (cflag) set on return means failure.  Returns EAX. */
int int386(int intno, union REGS *in, union REGS *out);

/* ---- Processor clock: 100 ticks a second ---- */
#define DOS_CLOCKS_PER_SEC 100
long _dos_clock(void);

/* ---- Keyboard, without echo ---- */
int _kbhit(void);   /* nonzero when a key is waiting */
int _getch(void);   /* wait for a key and return it (ESC is 27) */

/* ---- Calendar time ---- */
long _dos_time(void);   /* seconds since 1970-01-01, like time() */

/* ---- The program's end ---- */
/* Sets the one function that runs when the program ends, however it ends:
 * the end of main, exit(), Ctrl-C or Ctrl-Break on DOS, a CPU exception
 * on DOS and bare metal, the end of the main line on the virtual PC.  It
 * runs once, with interrupts disabled, before the platform gives the
 * machine back (vectors, timer, masks), and may use the port services
 * only; its port accesses are not recorded in the port trace.  A later
 * call replaces it; null removes it.  The library's card detection sets
 * it to silence the card it found. */
void _dos_exit_hook(intr_handler_t hook);

#ifdef __cplusplus
}
#endif

#endif
