/* hw_pc.h - the system board's chips as the library programs them: the
 * 8237 DMA controller (channels 0-3), the 8259 interrupt controller pair,
 * channels 0 and 2 of the 8254 timer and the system control port that
 * gates channel 2.  Port numbers, register layouts
 * and the command bytes the library sends.
 *
 * Names and values only: no code, no state.  Included by the library's
 * own files (card detection, digital playback, the sequencer), never by
 * programs, which see the public headers only. */
#ifndef KORU_HW_PC_H
#define KORU_HW_PC_H

/* ---- 8237 DMA controller, channels 0-3 ----
 * Address and count registers take two writes each, low byte first, in
 * the order kept by the controller's one byte flip-flop.  The count is
 * the number of bytes minus 1.  The page register of each channel (bits
 * 16-23 of the address) is in dma_page_ports. */
#define DMA_ADDRESS(c)        (2 * (c))       /* channel c's address register */
#define DMA_COUNT(c)          (2 * (c) + 1)   /* channel c's count register */
#define DMA_SINGLE_MASK       0x0A   /* bits 1-0 channel; bit 2: 1 masks, 0 unmasks */
#define DMA_MODE              0x0B   /* mode register, plus the channel in bits 1-0 */
#define DMA_CLEAR_FLIPFLOP    0x0C   /* any value: next access is the low byte */
#define DMA_MASK_ON           0x04   /* DMA_SINGLE_MASK: mask the channel */
#define DMA_MODE_SINGLE_READ  0x48   /* single, increment, no auto-init, read memory */

/* ---- 8259 interrupt controllers ----
 * Master: IRQs 0-7 on vectors 08h-0Fh; slave: IRQs 8-15 on 70h-77h,
 * cascaded on the master's IR2. */
#define PIC1_CMD              0x20   /* master: commands (EOI) */
#define PIC1_IMR              0x21   /* master: interrupt mask register */
#define PIC2_CMD              0xA0   /* slave: commands (EOI) */
#define PIC2_IMR              0xA1   /* slave: interrupt mask register */
#define PIC_EOI               0x20   /* non-specific EOI: ends the highest in service */
#define PIC_EOI_SPECIFIC      0x60   /* specific EOI, plus the level 0-7 */
#define PIC_READ_IRR          0x0A   /* OCW3: reads of the command port give IRR */
#define PIC_READ_ISR          0x0B   /* OCW3: reads of the command port give ISR */
#define PIC1_VECTOR_BASE      0x08   /* vector of IRQ 0 */
#define PIC2_VECTOR_BASE      0x70   /* vector of IRQ 8 */

/* ---- 8253/8254 timer, channel 0 (IRQ 0) ----
 * Counts the 1 193 182 Hz input clock; a count of 0 stands for 65536. */
#define PIT_COUNTER0          0x40   /* channel 0 count, low then high byte */
#define PIT_CONTROL           0x43   /* control word */
#define PIT_COUNTER0_MODE3    0x36   /* channel 0, low then high byte, mode 3, binary */
#define PIT_COUNTER0_LATCH    0x00   /* channel 0: latch the count for reading */
#define PIT_FULL_COUNT        65536U /* count 0: the BIOS's 18.2 Hz period */
#define TIMER_VECTOR          PIC1_VECTOR_BASE   /* IRQ 0 */

/* ---- 8254 timer, channel 2 (the PC speaker's) ----
 * Its gate and its output's way to the speaker are bits 0 and 1 of the
 * system control port; its count is read through the latch command. */
#define PIT_COUNTER2          0x42   /* channel 2 count, low then high byte */
#define PIT_COUNTER2_MODE2    0xB4   /* channel 2, low then high byte, mode 2, binary */
#define PIT_COUNTER2_LATCH    0x80   /* channel 2: latch the count for reading */
#define SYSTEM_CONTROL_B      0x61   /* bit 0: channel 2's gate; bit 1: speaker on */
#define SPEAKER_GATE2         0x01
#define SPEAKER_DATA          0x02

#endif
