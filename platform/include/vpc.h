// vpc.h - control of the virtual PC, for tests and for the programs' start-up.
//
// The library never includes this header: it sees the machine only through
// the services of dos.h.  Tests power on a fresh machine in deterministic
// time, drive it, and inspect what the devices saw.  The programs power it
// on in real time, with the card KORU_CARD names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../vpc/device.h"

namespace vpc {

enum class CardModel { sb16, sbpro2, sbpro, sb2, adlib, none };

struct CardConfig {
    CardModel model = CardModel::sb16;
    int port = 0x220;   // DSP / card base port (adlib: always 0x388)
    int irq = 5;        // 2, 3, 5, 7 or 10 (2 is wired as IRQ 9 on an AT)
    int dma = 1;        // 8-bit channel 0, 1 or 3
};

// Fault knobs for tests.
struct Faults {
    bool dsp_stuck_busy = false;   // write-buffer status bit 7 never clears
    bool irq_unconnected = false;  // the card's IRQ line goes nowhere
    bool dma_unconnected = false;  // the card's DMA request is never served
    bool dsp_no_version = false;   // the DSP answers 0xE1 with nothing
    bool no_dos_memory = false;    // DPMI 0x0100 always fails
};

// Parses a KORU_CARD value ("sb16", "sb2 port=240 irq=10 dma=3", ...).
// Returns false and sets `error` to a one-line explanation on a bad value.
bool parse_card(const std::string& text, CardConfig& out, std::string& error);

// One port access as the bus saw it.
struct TraceEntry {
    ns_t time;
    std::uint16_t port;
    bool write;
    std::uint8_t value;
    bool in_handler;   // made while an interrupt handler was running
};

enum class TimeMode {
    deterministic,   // tests: every port access and clock read costs about
                     // 1 us of virtual time; nothing happens between them
    real_time,       // programs: virtual time follows the host's monotonic
                     // clock and timed interrupts preempt the main line
};

// Where the keys of _kbhit()/_getch() come from.  The default source is
// the queue that push_key() fills.
class KeySource {
public:
    virtual ~KeySource() = default;
    virtual bool available() = 0;
    virtual int read() = 0;   // blocks until a key arrives
};

// Powers on a fresh machine; the services of dos.h act on it from now on.
// Interrupts are taken where a CPU takes them.  `sink` (may be null)
// hears the card's output; `keys` (may be null) replaces the key queue.
void power_on(const CardConfig& card = CardConfig(), const Faults& faults = Faults(),
              TimeMode mode = TimeMode::deterministic, AudioSink* sink = nullptr,
              KeySource* keys = nullptr);

// Virtual time now.
ns_t now();

// Lets virtual time pass (the main line idles with the current interrupt
// flag), taking every interrupt that becomes due.
void run_for(ns_t duration);

// The port trace since power-on (or since clear_trace()).
const std::vector<TraceEntry>& trace();
void clear_trace();

// The real-mode window: while open, a hardware interrupt goes through the
// real-mode vector table, as it would while DOS code runs.
void enter_real_mode();
void leave_real_mode();

// Keyboard: queues a key for _kbhit()/_getch().
void push_key(int key);

// Every byte the DSP's DAC converted since power-on, in order.
const std::vector<std::uint8_t>& dac_bytes();

}  // namespace vpc
