// board.h - the virtual PC: the port bus, the system devices, the card,
// the CPU's interrupt logic and the DPMI host, on one integer clock.
//
// Time.  In deterministic time every port access and clock read costs
// about 1 us of virtual time and nothing happens between them; run_for()
// steps from one device event to the next.  In real time virtual time is
// the host's monotonic clock since power-on (running ahead of it by at
// most kRealTimeLead on the costs of port accesses), and a POSIX timer
// signal delivered to the program's thread brings the devices up to date
// and takes the interrupts that became due, wherever the main line is
// (see realtime.cpp).
//
// Interrupts.  The CPU shim takes a hardware interrupt when the interrupt
// flag is set and the 8259 pair asserts INTR: right after a port access,
// at _enable(), after a handler returns and, in real time, when the timer
// signal arrives.  In deterministic time the acknowledge takes
// kInterruptAckTime, in which the devices run on (a request withdrawn
// meanwhile gives a spurious IRQ 7).  The handler installed on the vector
// runs with the flag cleared; its return acts as IRET and restores the
// flag.  While the
// real-mode window is open the interrupt goes through the real-mode vector
// table instead (cpu.cpp).
//
// Everything here runs on the program's one thread.  In real time the
// signal path takes no lock and allocates nothing: it only runs when the
// main line is outside the board (`busy_` is 0) and the interrupt flag is
// set; otherwise it leaves `pending_` for the main line.
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "dma.h"
#include "memory.h"
#include "opl.h"
#include "pic.h"
#include "pit.h"
#include "sb_dsp.h"
#include "sb_mixer.h"
#include "trace.h"
#include "vcd.h"
#include "vpc.h"

namespace vpc {

// Selector of the program's code segment, and of the extender's own code
// (where the default handlers live).
constexpr std::uint16_t kCodeSelector = 0x0170;
constexpr std::uint16_t kBiosSelector = 0x0010;

// Costs of the services in deterministic time.
constexpr ns_t kPortCost = 1 * kMicrosecond;
constexpr ns_t kClockCost = 1 * kMicrosecond;
constexpr ns_t kKeyCost = 10 * kMicrosecond;
// Real time: how far virtual time may run ahead of the host's clock on the
// costs of port accesses (see Board::tick).  Events reach the host's audio
// at most this much before their time.
constexpr ns_t kRealTimeLead = 1 * kMillisecond;
// Real time: how long a key test that finds nothing idles, as a DOS
// multitasker's idle call gives the rest of the time slice away (a key that
// comes ends the wait; interrupts are taken meanwhile).  A keyboard loop
// then wakes 100 times a second instead of spinning.
constexpr ns_t kIdleKeyWait = 10 * kMillisecond;

class Board;

// An 8259 input (or, with no board, a line that goes nowhere).
class BoardLine : public IrqLine {
public:
    BoardLine(Board* b, int irq) : b_(b), irq_(irq) {}
    void set(bool high) override;

private:
    Board* b_;
    int irq_;
};

// What the card sounds like: recorded for tests, passed on to the host.
class BoardSink : public AudioSink {
public:
    explicit BoardSink(Board& b) : b_(b) {}
    void dac_sample(ns_t t, std::uint8_t value, bool speaker) override;
    void dac_rate(ns_t t, std::uint32_t hz) override;
    void fm_write(ns_t t, int chip, std::uint16_t reg, std::uint8_t value) override;
    void mixer_changed(ns_t t) override;

private:
    Board& b_;
};

class Board {
public:
    Board(const CardConfig& card, const Faults& faults, TimeMode mode, AudioSink* sink, KeySource* keys);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // ---- the services ----
    std::uint8_t port_in(std::uint16_t port);
    void port_out(std::uint16_t port, std::uint8_t value);
    void cli();
    void sti();
    far_handler_t get_vector(unsigned v) const { return pm_[v & 0xFF]; }
    void set_vector(unsigned v, far_handler_t h);
    void call_far(far_handler_t h);
    far_handler_t far_handler(intr_handler_t fn);
    int dpmi(union REGS* in, union REGS* out);
    long clock_ticks();
    bool key_hit();
    int key_get();
    // The main line idles inside DOS until a key is waiting (true), an
    // interrupt has been taken or virtual time reaches `deadline` (false).
    bool key_wait(ns_t deadline);
    long calendar_time();

    // ---- control ----
    ns_t now() const { return now_; }
    std::int64_t host_origin() const { return host_t0_; }
    TimeMode mode() const { return mode_; }
    bool realtime() const { return mode_ == TimeMode::real_time; }
    void run_for(ns_t d);
    void enter_real_mode();
    void leave_real_mode();
    void push_key(ns_t when, int key);
    void set_irq_line(int irq, bool high);

    // ---- the BIOS default handlers (cpu.cpp) ----
    void bios_default(unsigned v);
    static far_handler_t bios_far(unsigned v);
    static RealModeVector bios_rm(unsigned v);

    // Interrupt entry from the real-time signal.
    void on_timer_signal();

    // ---- state for inspection ----
    const CardConfig card;
    const Faults faults;
    TimeMode mode_;
    const bool keep_logs_;   // the logs below are appended to
    BoardLine pit_line_;
    ConventionalMemory memory;
    PicPair pic;
    Dma8237 dma;
    Pit8254 pit;
    std::unique_ptr<SbDsp> dsp;
    std::unique_ptr<SbMixer> mixer;
    std::unique_ptr<Opl> opl[2];

    volatile bool if_flag = true;
    volatile int depth = 0;
    volatile bool real_mode = false;

    far_handler_t pm_[256];
    RealModeVector rm_[256];
    // _dos_exit_hook's function: power_off() runs it (machine.cpp).
    intr_handler_t exit_hook = nullptr;
    std::uint64_t bios_calls_[256] = {};

    std::vector<TraceEntry> trace;
    bool trace_enabled = true;
    std::vector<std::uint8_t> dac;
    std::vector<FmWrite> fm;
    std::vector<InterruptEntry> interrupts;
    std::vector<MachineEvent> events;
    std::vector<LockOp> locks;
    std::vector<DosBlock> dos_blocks;
    std::map<std::uint32_t, int> page_locks;   // 4 KB page -> lock count

    TraceFile* trace_file = nullptr;   // owned by trace.cpp

    // KORU_VCD: the lines as a value change dump, while recording.
    std::unique_ptr<VcdRecorder> vcd;
    // Starts it, writing to `path` (machine.cpp completes it at power-off);
    // false with `error` when the file cannot be made.
    bool record_lines(const std::string& path, std::string& error);

    // Appends to a log while logs are kept; in real time only inside the
    // space reserved.
    template <class T, class V>
    void log(std::vector<T>& v, V&& value) {
        if (!keep_logs_ || (realtime() && v.size() == v.capacity())) return;
        v.push_back(std::forward<V>(value));
    }

private:
    friend class BoardSink;
    friend class BoardLine;

    struct Target {
        PortDevice* dev = nullptr;
        std::uint16_t offset = 0;
    };
    struct Slot {
        Target read;
        Target write[2];
    };
    static constexpr std::size_t kPorts = 0x400;   // ISA decodes 10 address bits

    void map(std::uint16_t port, PortDevice* dev, std::uint16_t offset, bool readable = true);
    void map_write_also(std::uint16_t port, PortDevice* dev, std::uint16_t offset);
    void wire_card();   // card.cpp

    // Clock.
    void tick(ns_t cost);
    // The waveform dump: INTR and the cascade (IRQ 2) after a change at the
    // 8259s, at line_time_ (the time of the device event being run).
    void vcd_probe();
    ns_t line_time_ = 0;
    bool vcd_intr_ = false;
    bool vcd_cascade_ = false;
    void sync();
    void log_port(std::uint16_t port, bool write, std::uint8_t value, bool flagged = false);
    void log_event(MachineEvent ev);
    bool request_waits() const;
    // The key test of a DOS call, with no idling.
    bool key_test();
    ns_t next_event() const;
    // Faults::spurious_irq: the device's raises up to `t`.
    void glitch_advance(ns_t t);
    ns_t glitch_next_ = kNever;
    bool glitch_high_ = false;

    // Interrupts (cpu.cpp).
    void enter() { busy_ = busy_ + 1; std::atomic_signal_fence(std::memory_order_seq_cst); }
    void leave() { std::atomic_signal_fence(std::memory_order_seq_cst); busy_ = busy_ - 1; }
    void poll();
    void interrupt(unsigned vector, int irq, bool spurious, bool software, bool saved_if);
    void call_pm(unsigned vector);
    void call(far_handler_t h);
    void rm_dispatch(unsigned vector);
    void run_real_mode_code(RealModeVector at);

    // Real time (realtime.cpp).
    void rt_start();
    // Real time: idles until the host's clock reaches `end`, taking
    // interrupts; with `until_key` input that comes ends it early, with
    // `until_irq` the first hardware interrupt taken.
    void rt_wait(ns_t end, bool until_key, bool until_irq);
    void rt_stop();
    void rt_arm();
    ns_t next_wake() const;
    ns_t host_now() const;

    AudioSink* user_sink_;
    KeySource* keys_;
    std::unique_ptr<BoardSink> sink_;
    std::unique_ptr<BoardLine> lines_[16];
    std::unique_ptr<BoardLine> unconnected_;
    std::unique_ptr<Dma8237::Port> card_dma_;
    std::array<Slot, kPorts> bus_{};

    ns_t now_ = 0;
    ns_t synced_ = 0;   // the devices have been brought up to this time
    long calendar_base_ = 0;
    std::deque<std::pair<ns_t, int>> key_queue_;
    std::vector<std::uint32_t> handlers_;   // offsets given out by _far_handler

    volatile std::sig_atomic_t busy_ = 0;
    volatile std::sig_atomic_t pending_ = 0;
    // Hardware interrupts taken, counted for key_wait (the signal path
    // counts too).
    volatile std::uint32_t irqs_taken_ = 0;
    // Real time.
    std::int64_t host_t0_ = 0;
    void* timer_ = nullptr;
    bool timer_valid_ = false;
    ns_t armed_ = kNever;
};

// The machine the services act on (powered on by vpc::power_on).
Board& board();
Board* board_if_on();

}  // namespace vpc
