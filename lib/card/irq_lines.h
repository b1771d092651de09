/* irq_lines.h - opening the card's interrupt line at the 8259 pair, and
 * putting back exactly what was opened.
 *
 * An IRQ below 8 is a bit of the master's mask; IRQs 8 to 15 are a bit of
 * the slave's mask and need the master's IR2, the cascade, open as well.
 * A card jumpered for IRQ 2 drives IRQ 9 on an AT (the ISA pin of IRQ 2
 * goes to the slave's IR1, the master's IR2 being the cascade); the BIOS
 * passes IRQ 9 on to the IRQ 2 vector (INT 71h, then INT 0Ah), but leaves
 * it masked when no card was set up for it.  So IRQ 2 opens the master's
 * bit 2 and the slave's bit 1.
 *
 * Spurious interrupts.  When a request is withdrawn (its line falls)
 * between the 8259's INT and the CPU's acknowledge, the 8259 answers with
 * its IR7 vector and puts nothing in service: a card's handler on IRQ 7
 * runs for it, and on IRQ 15 too when the slave's request was the one
 * withdrawn (the master then did put its IR2 in service).  irq_spurious
 * tells such an entry by the missing in-service bit, and irq_end_spurious
 * ends it as it must be: no EOI for IRQ 7, the master's alone for IRQ 15.
 *
 * IRQ_LINES records, per controller, the bits its user found masked and
 * opened; closing masks those bits again and no others.  A bit that was
 * already open (the cascade, as every BIOS leaves it) stays open, so that
 * the other devices on IRQs 8 to 15 keep their interrupts.
 *
 * Included by the library's own files only.  The functions are inlined
 * into their callers, interrupt-time code included, and must run with
 * interrupts disabled. */
#ifndef KORU_IRQ_LINES_H
#define KORU_IRQ_LINES_H

#include "dos.h"
#include "portable.h"
#include "../irq_range.h"
#include "hw_pc.h"

#define PIC_CASCADE_BIT  0x04   /* master IR2: the slave's INT */
#define PIC_IRQ9_BIT     0x02   /* slave IR1: the ISA pin of IRQ 2 on an AT */

typedef struct {
    volatile BYTE master;   /* bits opened at PIC1_IMR that were masked */
    volatile BYTE slave;    /* the same at PIC2_IMR */
} IRQ_LINES;

/* Clears `bits` at mask port `port` and adds those that were set to
 * `opened`. */
IRQ_INLINE VOID irq_lines_clear(unsigned short port, BYTE bits, volatile BYTE *opened)
{
    BYTE mask;
    if (bits == 0)
        return;
    mask = (BYTE)inp(port);
    *opened = (BYTE)(*opened | (mask & bits));
    if (mask & bits)
        outp(port, (unsigned char)(mask & ~bits));
}

/* Opens IRQ `irq` (2 to 15; anything else opens nothing). */
IRQ_INLINE VOID irq_lines_open(INT irq, IRQ_LINES *l)
{
    BYTE master = 0, slave = 0;
    if (irq >= 2 && irq < 8) {
        master = (BYTE)(1 << irq);
        if (irq == 2)
            slave = PIC_IRQ9_BIT;
    } else if (irq >= 8 && irq < 16) {
        master = PIC_CASCADE_BIT;
        slave = (BYTE)(1 << (irq - 8));
    }
    irq_lines_clear(PIC2_IMR, slave, &l->slave);
    irq_lines_clear(PIC1_IMR, master, &l->master);
}

/* Masks again what irq_lines_open opened, slave first. */
IRQ_INLINE VOID irq_lines_close(IRQ_LINES *l)
{
    if (l->slave)
        outp(PIC2_IMR, (unsigned char)(inp(PIC2_IMR) | l->slave));
    if (l->master)
        outp(PIC1_IMR, (unsigned char)(inp(PIC1_IMR) | l->master));
    l->master = 0;
    l->slave = 0;
}

/* 1 when an entry of the handler of IRQ `irq` is a spurious one: on IRQ 7
 * or 15 the controller's in-service bit 7 is clear.  Other lines are never
 * spurious.  The command port is left reading IRR, as after
 * initialisation. */
IRQ_INLINE INT irq_spurious(INT irq)
{
    unsigned short cmd;
    BYTE isr;
    if (irq != 7 && irq != 15)
        return 0;
    cmd = irq == 7 ? PIC1_CMD : PIC2_CMD;
    outp(cmd, PIC_READ_ISR);
    isr = (BYTE)inp(cmd);
    outp(cmd, PIC_READ_IRR);
    return (isr & 0x80) ? 0 : 1;
}

/* 1 when IRQ `irq` (0 to 15; 2 is the slave's IR1, as for
 * irq_lines_open) is requested at its 8259 and not yet taken: inside the
 * line's own handler, before its EOI, a request that came since the
 * handler was entered.  The command port is left reading IRR. */
IRQ_INLINE INT irq_requested(INT irq)
{
    unsigned short cmd = PIC1_CMD;
    BYTE bit;
    if (irq == 2) {
        cmd = PIC2_CMD;
        bit = PIC_IRQ9_BIT;
    } else if (irq >= 8) {
        cmd = PIC2_CMD;
        bit = (BYTE)(1 << (irq - 8));
    } else {
        bit = (BYTE)(1 << irq);
    }
    outp(cmd, PIC_READ_IRR);
    return (inp(cmd) & bit) ? 1 : 0;
}

/* Ends a spurious entry of the handler of IRQ `irq`: nothing to end for
 * IRQ 7; for IRQ 15 the master's IR2, which it did put in service. */
IRQ_INLINE VOID irq_end_spurious(INT irq)
{
    if (irq == 15)
        outp(PIC1_CMD, PIC_EOI);
}

#endif
