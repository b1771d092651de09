/* dosmem.cpp - conventional memory and page locking from the DPMI host,
 * through INT 31h.
 *
 * DPMI calls only: no port access, no card state.  DOS blocks are never
 * released (the library keeps the few it takes for the whole run). */
#include <string.h>
#include "koru.h"
#include "dpmi.h"

#define MAX_PARAGRAPHS    0xFFFFu  /* the count travels in BX */

UINT D32DosMemAlloc(UINT size)
{
    union REGS r;
    /* Whole 16-byte paragraphs, rounded up; computed wide so that a size
     * near 4 GB does not wrap to a small request. */
    unsigned long long paragraphs = ((unsigned long long)size + 15) / 16;

    /* More than BX can carry would be cut to its low 16 bits and give a
     * smaller block than asked for: refuse it instead. */
    if (paragraphs > MAX_PARAGRAPHS)
        return 0;

    memset(&r, 0, sizeof r);
    r.w.ax = DPMI_DOS_ALLOC;
    r.w.bx = (unsigned short)paragraphs;
    int386(DPMI_INT, &r, &r);
    if (r.x.cflag)
        return 0;
    /* The selector in DX is not kept: the block is never freed.  In the
     * flat model the segment times 16 is the linear address. */
    return (UINT)r.w.ax * 16u;
}

/* DPMI 0x0600 / 0x0601 on the linear region [address, address + size). */
static INT region_call(unsigned short function, UINT address, UINT size)
{
    union REGS r;

    memset(&r, 0, sizeof r);
    r.w.ax = function;
    r.w.bx = (unsigned short)(address >> 16);
    r.w.cx = (unsigned short)(address & 0xFFFF);
    r.w.si = (unsigned short)(size >> 16);
    r.w.di = (unsigned short)(size & 0xFFFF);
    int386(DPMI_INT, &r, &r);
    return r.x.cflag ? 0 : 1;
}

INT Lock_Region(UINT address, UINT size)
{
    return region_call(DPMI_LOCK, address, size);
}

INT Unlock_Region(UINT address, UINT size)
{
    return region_call(DPMI_UNLOCK, address, size);
}
