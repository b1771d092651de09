/* dpmi.h - the DPMI host's functions the library calls: their numbers (in
 * AX) and the software interrupt that carries them.  The carry flag set
 * on return means the call failed.
 *
 * Names and values only: no code, no state.  Included by the library's
 * own files (DOS memory and locking, the real-mode vector of the playback
 * engine's stub), never by programs. */
#ifndef KORU_DPMI_H
#define KORU_DPMI_H

#define DPMI_INT            0x31
#define DPMI_DOS_ALLOC      0x0100   /* BX paragraphs -> AX segment, DX selector */
#define DPMI_GET_RM_VECTOR  0x0200   /* BL vector -> CX:DX segment:offset */
#define DPMI_SET_RM_VECTOR  0x0201   /* BL vector, CX:DX segment:offset */
#define DPMI_LOCK           0x0600   /* BX:CX address, SI:DI size */
#define DPMI_UNLOCK         0x0601   /* BX:CX address, SI:DI size */

#endif
