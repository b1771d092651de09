/* pc32_ports.h - port access on the 32-bit PC platforms (the bare-metal
 * kernel and the DOS extender): the record they keep of the 8254's
 * channel 0 (the 100 Hz clock follows the rate the program gives it) and
 * of the port trace, both updated by inline code around the IN or OUT
 * instruction itself.
 *
 * On DOS (KORU_PORTS_INLINE, set by the DOS platform's compile options)
 * inp() and outp() are defined here as inline functions: interrupt-time
 * code that calls them calls nothing, the instruction and its bookkeeping
 * are in the handler's own code.  The bare-metal kernel calls the same
 * inline pieces from its out-of-line inp()/outp().
 *
 * Included by dos.h only; touches nothing but the ports and the state
 * below, which the platform defines and reads. */
#ifndef KORU_PC32_PORTS_H
#define KORU_PC32_PORTS_H

#ifdef __cplusplus
extern "C" {
#endif

/* One port access of the trace.  `time` is in the platform's unit (bare
 * metal: ns of the virtual clock; DOS: 8254 input clocks of the timer
 * periods elapsed when it was made). */
struct koru_port_access {
    unsigned long long time;
    unsigned short port;
    unsigned char value;
    unsigned char flags;   /* bit 0 a write, bit 1 made by an interrupt handler */
};

struct koru_ports_state {
    /* 8254 channel 0: the reload the program gave it and the state of a
     * two-byte write. */
    volatile unsigned int pit_reload;         /* 1..65536 */
    volatile unsigned char pit_access;        /* 1 low, 2 high, 3 low then high */
    volatile unsigned char pit_high_next;
    volatile unsigned char pit_low;
    volatile unsigned char pit_changed;       /* the program wrote a reload */
    /* 8254 input clocks of the IRQ 0 periods so far (added at each IRQ 0). */
    volatile unsigned long long clocks;
    /* Interrupt handlers running now (nesting depth). */
    volatile int handler_depth;
    /* The trace: null while off. */
    struct koru_port_access *volatile trace;
    unsigned int trace_cap;
    volatile unsigned int trace_len;
    volatile unsigned int trace_lost;
};
extern struct koru_ports_state koru_ports;

static inline unsigned int koru_flags_save_cli(void)
{
    unsigned int f;
    __asm__ volatile("pushfl; popl %0; cli" : "=r"(f) : : "memory");
    return f;
}

static inline void koru_flags_restore(unsigned int f)
{
    __asm__ volatile("pushl %0; popfl" : : "r"(f) : "memory", "cc");
}

/* A write to port 0x40 or 0x43: what it does to channel 0's reload. */
static inline void koru_pit_write(unsigned short port, unsigned char value)
{
    if (port == 0x43) {
        unsigned access = (value >> 4) & 3;
        if ((value >> 6) != 0 || access == 0)
            return;   /* another channel, or a counter latch */
        koru_ports.pit_access = (unsigned char)access;
        koru_ports.pit_high_next = access == 2;
    } else if (port == 0x40) {
        unsigned reload;
        if (koru_ports.pit_access == 3 && !koru_ports.pit_high_next) {
            koru_ports.pit_low = value;
            koru_ports.pit_high_next = 1;
            return;
        }
        if (koru_ports.pit_access == 1)
            reload = value;
        else if (koru_ports.pit_access == 2)
            reload = (unsigned)value << 8;
        else
            reload = koru_ports.pit_low | ((unsigned)value << 8);
        koru_ports.pit_high_next = koru_ports.pit_access == 2;
        koru_ports.pit_reload = reload == 0 ? 65536 : reload;
        koru_ports.pit_changed = 1;
    }
}

/* One record of the trace, when it is on (interrupts off around it). */
static inline void koru_trace_record(unsigned long long time, unsigned short port, unsigned char value, int write)
{
    struct koru_port_access *t = koru_ports.trace;
    if (t != 0) {
        unsigned f = koru_flags_save_cli();
        unsigned n = koru_ports.trace_len;
        if (n < koru_ports.trace_cap) {
            t[n].time = time;
            t[n].port = port;
            t[n].value = value;
            t[n].flags = (unsigned char)((write ? 1 : 0) | (koru_ports.handler_depth > 0 ? 2 : 0));
            koru_ports.trace_len = n + 1;
        } else {
            koru_ports.trace_lost = koru_ports.trace_lost + 1;
        }
        koru_flags_restore(f);
    }
}

static inline unsigned char koru_in8(unsigned short port)
{
    unsigned char v;
    __asm__ volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

static inline void koru_out8(unsigned short port, unsigned char v)
{
    __asm__ volatile("outb %0, %w1" : : "a"(v), "Nd"(port));
}

#ifdef KORU_PORTS_INLINE
/* The time of a DOS trace record: the timer periods elapsed. */
static inline unsigned long long koru_port_time(void)
{
    unsigned f = koru_flags_save_cli();
    unsigned long long t = koru_ports.clocks;
    koru_flags_restore(f);
    return t;
}

static inline unsigned char inp(unsigned short port)
{
    unsigned char v = koru_in8(port);
    if (koru_ports.trace != 0)
        koru_trace_record(koru_port_time(), port, v, 0);
    return v;
}

static inline void outp(unsigned short port, unsigned char value)
{
    /* Channel 0's reload is followed; a control word for another channel
     * (channel 2's latch, at interrupt time) is a plain OUT. */
    if (port == 0x40 || (port == 0x43 && (value >> 6) == 0)) {
        unsigned f = koru_flags_save_cli();
        koru_pit_write(port, value);
        koru_out8(port, value);
        koru_flags_restore(f);
    } else {
        koru_out8(port, value);
    }
    if (koru_ports.trace != 0)
        koru_trace_record(koru_port_time(), port, value, 1);
}
#endif

#ifdef __cplusplus
}
#endif

#endif
