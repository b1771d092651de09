/* hw_dsp.h - the Sound Blaster DSP as the library drives it: its ports,
 * relative to the DSP's base port (sb_dsp), the bits of its status ports
 * and the command bytes the library sends.
 *
 * Names and values only: no code, no state.  Included by the library's
 * own files (the DSP protocol, card detection, digital playback), never by
 * programs. */
#ifndef KORU_HW_DSP_H
#define KORU_HW_DSP_H

/* ---- Ports, relative to sb_dsp ---- */
#define DSP_RESET          0x06   /* write: 1, wait at least 3 us, 0 */
#define DSP_READ_DATA      0x0A   /* read: the DSP's next byte */
#define DSP_WRITE          0x0C   /* write: command or data; read: write-buffer status */
#define DSP_READ_STATUS    0x0E   /* read: read-buffer status; acknowledges the 8-bit interrupt */

#define DSP_STATUS_BIT     0x80   /* bit 7 of both status ports: busy / data waiting */
#define DSP_READY          0xAA   /* the byte a DSP reads out after a reset */

/* ---- Commands ---- */
#define DSP_DMA8_OUT       0x14   /* 8-bit single-cycle DMA output; length - 1, low byte first */
#define DSP_TIME_CONSTANT  0x40   /* then 256 - 1000000 / rate */
#define DSP_SPEAKER_ON     0xD1
#define DSP_SPEAKER_OFF    0xD3
#define DSP_GET_VERSION    0xE1   /* answers the major, then the minor number */
#define DSP_RAISE_IRQ      0xF2   /* raises the 8-bit interrupt */

#endif
