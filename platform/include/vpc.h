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
#include "../vpc/opl.h"
#include "../vpc/sb_dsp.h"
#include "../vpc/sb_mixer.h"
#include "dos.h"
#include "vpc_program.h"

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
    bool dsp_skips_one_byte_blocks = false;   // the DSP never asks for the byte
                                   // of a one-byte block (0x14 0 0), as
                                   // Bochs's SB16; longer blocks play
    ns_t dsp_irq_latency = 0;      // > 0: the DSP raises the interrupt of 0xF2
                                   // (0xF3) this long after the command, as
                                   // the firmware does (SbDsp::kFirmwareIrqLatency)
    bool no_dos_memory = false;    // DPMI 0x0100 always fails
    int dsp_version = -1;          // >= 0: the DSP answers 0xE1 with
                                   // (dsp_version >> 8, dsp_version & 0xFF)
    bool fm_timer2_flag = false;   // the FM status also shows the timer-2
                                   // flag when timer 1 expires (0xE0)
    int bios_master_mask = -1;     // >= 0: the master 8259 mask the BIOS
                                   // leaves, instead of kBiosMasterMask
    int bios_slave_mask = -1;      // >= 0: the slave's, instead of kBiosSlaveMask
    bool dos_blocks_across_page = false;   // DPMI 0x0100 places each block of
                                   // 2 to 4096 paragraphs across a 64 KB
                                   // physical boundary (see memory.h)
    int spurious_irq = -1;         // 0-15 but 2: a device on this line raises
    ns_t spurious_period = 0;      // its request every spurious_period and
                                   // drops it again while the CPU runs the
                                   // acknowledge: the 8259 answers with IR7
                                   // and sets no in-service bit (IRQ 15 for
                                   // a slave line, the master's IR2 in
                                   // service), unless a real request is there
};

// Parses a KORU_CARD value ("sb16", "sb2 port=240 irq=10 dma=3", ..., or
// the BLASTER form "A220 I5 D1 H5 T6").
// Returns false and sets `error` to a one-line explanation on a bad value.
bool parse_card(const std::string& text, CardConfig& out, std::string& error);

// The model's word in KORU_CARD ("sb16", "sbpro2", ...).
const char* model_name(CardModel model);

// One port access as the bus saw it.
struct TraceEntry {
    ns_t time;
    std::uint16_t port;
    bool write;
    std::uint8_t value;
    bool in_handler;   // made while an interrupt handler was running
    bool flagged = false;   // the device flagged it: an FM write that came
                            // before the chip's address or data delay passed
};

// Powers on a fresh machine; the services of dos.h act on it from now on.
// Interrupts are taken where a CPU takes them.  `sink` (may be null)
// hears the card's output; `keys` (may be null) replaces the key queue
// that push_key() fills.
void power_on(const CardConfig& card = CardConfig(), const Faults& faults = Faults(),
              TimeMode mode = TimeMode::deterministic, AudioSink* sink = nullptr,
              KeySource* keys = nullptr);

// The port trace since power-on (or since clear_trace()).  Recorded by
// default in deterministic time while logs are kept, not in real time
// (set_trace_enabled() turns it on or off).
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

// ---------------------------------------------------------------------
// Inspection and control for tests.
//
// The logs (trace(), dac_bytes(), interrupts(), events(), fm_writes(),
// dos_blocks(), lock_log()) grow with every access and interrupt, and no
// program reads them: they are kept only while keep_logs() is on.  It is
// off by default, so that a long render or playback runs in memory that
// does not grow with the length of the music; the tests' set-up turns it
// on.
//
// In real-time mode the logs are appended to at interrupt time into space
// reserved at power-on (entries beyond it are dropped, never reallocated);
// read them with interrupts disabled (_disable()) or after the activity
// has stopped.
// ---------------------------------------------------------------------

// Whether the machines powered on from now on keep the logs.
void keep_logs(bool on);
bool logs_kept();


// Switches the machine off: runs the program's exit hook (_dos_exit_hook,
// interrupts off, outside the trace), stops the real-time timer and the
// trace writer, completes the trace file.  power_on() takes the old
// machine away by itself, without the hook.
void power_off();
// Whether a machine is on (unlike the calls below, this powers none on).
bool powered_on();
// The program's exit hook (_dos_exit_hook) that power_off() will run,
// null when none is set.
intr_handler_t exit_hook();

const CardConfig& card_config();
TimeMode time_mode();
// Real time: virtual time is CLOCK_MONOTONIC - realtime_origin() (ns).
std::int64_t realtime_origin();

// The card's devices; null where the card has none.
SbDsp* dsp();
SbMixer* mixer();
// chip 0: the first (or only) FM chip; chip 1: the right-hand OPL2 of a
// Sound Blaster Pro (dual OPL2).
Opl* opl(int chip = 0);

// Keyboard: queues a key that becomes available at virtual time `when`.
void push_key_at(ns_t when, int key);

// The trace: KORU_TRACE=FILE support (the program start-up calls it).
// Writes one line per port access ("<ns> <port> <R|W> <value> <H|->")
// from now on.  Returns false (with `error`, when given) when the file
// cannot be created.  The file is made without a name (or under a
// temporary name) and takes its own name when complete; an old file of the
// name stays until then.
bool trace_to_file(const std::string& path, std::string* error = nullptr);
// Completes the trace file where it stands and writes nothing more to it:
// for a signal that ends the program.  Safe from another thread while the
// machine runs (power_off() or the next power_on() still close the file).
void seal_trace();
// After power_off() or seal_trace(): false, with `error` set, when the
// trace file or the value change dump could not be written completely
// (it is not kept then).
bool trace_written(std::string& error);
// Drops the trace file and the value change dump: no new file appears, an
// old one stays as it was (at once, or when the machine that writes it is
// switched off).
void discard_trace();
// KORU_VCD=FILE support: records the board's lines (the 8259 inputs and
// INTR, DREQ/DACK/TC of DMA channels 0-3, OUT0, the DSP's busy and
// speaker, the FM timer flags) from now on, and writes them to `path` as a
// Value Change Dump, as the machine runs in deterministic time (in bounded
// memory) and at the end in real time; the dump is complete when the
// machine is switched off (power_off(), the program's normal end, or the
// next power_on(), which records afresh).  A signal that ends the program
// ends it without the dump: the machine is still running on the program's
// thread then, and an old file of the name stays as it was.  False, with
// `error` set, when the file cannot be created.
bool vcd_to_file(const std::string& path, std::string* error = nullptr);

// ---- CPU ----
// The CPU's two interrupt-acknowledge cycles, in deterministic time: from
// the moment it sees INTR to the 8259's answer.  A line that falls in
// between withdraws its request (a spurious IRQ 7 when it was the only
// one).
constexpr ns_t kInterruptAckTime = 1 * kMicrosecond;
bool interrupts_enabled();     // the interrupt flag
int handler_depth();           // 0 in the main line, 1+ inside handlers
bool in_real_mode();           // the real-mode window is open

// One interrupt the CPU took.
struct InterruptEntry {
    ns_t time;
    int irq;            // 0-15; -1 for a software INT from real-mode code
    unsigned vector;    // the vector that was dispatched
    bool real_mode;     // taken through the real-mode vector table
    bool spurious;      // the 8259 answered with IR7 (no ISR bit set)
    int depth;          // nesting depth of the handler (1 = from main line)
};
const std::vector<InterruptEntry>& interrupts();

// Test hook: drives an 8259 input (irq 0-15) directly, as a card would.
void set_irq_line(int irq, bool high);

// ---- 8259 pair ----
struct PicState {
    std::uint8_t imr;   // mask register (port 0x21 / 0xA1)
    std::uint8_t irr;   // requests latched, not yet acknowledged
    std::uint8_t isr;   // in service, waiting for EOI
    std::uint8_t vector_base;   // 0x08 master, 0x70 slave
};
PicState pic(int chip);   // 0 master, 1 slave
// The masks the virtual BIOS leaves, as an AT BIOS with no sound card
// configured does (and SeaBIOS, QEMU's BIOS): master IRQ 0, 1, 2 (the
// cascade) and 6 open; slave IRQ 8, 12, 13 and 14 open, IRQ 9 (the ISA
// pin of IRQ 2) masked.  Faults::bios_master_mask / bios_slave_mask choose
// others.
constexpr std::uint8_t kBiosMasterMask = 0xB8;
constexpr std::uint8_t kBiosSlaveMask = 0x8E;

// ---- 8254 channel 0 ----
struct PitState {
    std::uint32_t reload;   // 1..65536 (a count of 0 means 65536)
    int mode;               // 0..5
    int access;             // 1 low byte, 2 high byte, 3 low then high
    double rate_hz;         // 1193182 / reload
    ns_t period;            // time between two IRQ 0 edges
    std::uint64_t ticks;    // IRQ 0 edges since power-on
};
PitState pit();
constexpr std::uint32_t kPitHz = 1193182;

// ---- 8237 channels 0-3 ----
struct DmaState {
    bool masked;
    std::uint8_t mode;              // last mode byte for the channel
    std::uint16_t base_address;     // as programmed
    std::uint16_t base_count;       // as programmed (N moves N+1 bytes)
    std::uint16_t current_address;
    std::uint16_t current_count;    // 0xFFFF after terminal count
    std::uint8_t page;
    bool terminal_count;            // reached since the status was read
    std::uint64_t bytes_moved;      // since power-on
    std::uint32_t physical() const { return (std::uint32_t(page) << 16) | current_address; }
};
DmaState dma(int channel);
// What memory above 1 MB (and unmapped conventional memory) reads as.
constexpr std::uint8_t kOpenBusByte = 0xFF;

// ---- Interrupt vectors ----
// The protected-mode vector table (what _dos_getvect returns).
far_handler_t pm_vector(unsigned vector);
// The virtual BIOS / extender default handler of a vector.
far_handler_t bios_handler(unsigned vector);
bool pm_vector_is_bios(unsigned vector);
// How often the default handler of a vector ran (through the CPU or a
// chained _call_far_intr()).
std::uint64_t bios_calls(unsigned vector);

struct RealModeVector {
    std::uint16_t segment;
    std::uint16_t offset;
    std::uint32_t linear() const { return (std::uint32_t(segment) << 4) + offset; }
};
RealModeVector rm_vector(unsigned vector);
RealModeVector bios_rm_vector(unsigned vector);   // BIOS default, in F000
bool rm_vector_is_bios(unsigned vector);

// Vector changes and interrupt mask writes, in order.
struct MachineEvent {
    enum class Kind { pm_vector, rm_vector, pic_mask };
    ns_t time;
    Kind kind;
    unsigned index;             // vector, or 0/1 for the master/slave mask
    far_handler_t handler;      // pm_vector: the new handler
    RealModeVector rm;          // rm_vector: the new vector
    std::uint8_t mask;          // pic_mask: the value written
    bool interrupts_enabled;    // the interrupt flag at the change
    bool in_handler;
};
const std::vector<MachineEvent>& events();

// ---- DPMI host ----
struct DosBlock {
    std::uint16_t segment;
    std::uint16_t selector;
    std::uint32_t paragraphs;
    std::uint32_t linear() const { return std::uint32_t(segment) << 4; }
    std::uint32_t bytes() const { return paragraphs * 16u; }
};
const std::vector<DosBlock>& dos_blocks();
// Paragraphs of conventional memory the host can still hand out.
std::uint32_t dos_free_paragraphs();

struct LockOp {
    ns_t time;
    std::uint32_t address;
    std::uint32_t size;
    bool lock;      // true 0x0600, false 0x0601
    bool ok;        // carry clear
};
const std::vector<LockOp>& lock_log();
// True while every byte of the range is covered by a lock not undone.
bool region_locked(std::uint32_t address, std::uint32_t size);

// ---- FM ----
struct FmWrite {
    ns_t time;
    int chip;            // as AudioSink::fm_write
    std::uint16_t reg;   // 0x100 set for the second bank of an OPL3
    std::uint8_t value;
};
const std::vector<FmWrite>& fm_writes();

}  // namespace vpc
