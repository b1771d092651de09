// machine.cpp - the control API of vpc.h: power, time, inspection.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#include "board.h"
#include "common/output_file.h"
#include "trace.h"

namespace vpc {

// Owns the one machine of the process: builds it, takes it away, and answers questions about its
// state by copying from or pointing into the board. Calls that go through board() switch on a
// default machine if none is there, while board_if_on(), powered_on() and exit_hook() only look.
// The trace and dump paths outlive a single board, so a power_on() replacing a running machine
// carries them over, and power_off() forgets them. Failures of either output file meet in one
// error string, which trace_written() reports.
int board_timer_signal();   // realtime.cpp

namespace {

Board* volatile g_board = nullptr;
std::unique_ptr<TraceFile> g_trace_file;
std::string g_trace_path;
// The time mode g_trace_file was opened for; attach_trace() compares it with the new board's to
// decide whether the file can go on being used.
bool g_trace_realtime = false;
// Shared with the value change dump. Later failures do not overwrite the first, and only
// trace_to_file() clears it.
std::string g_trace_error;   // the first failure of the trace file
// Covers the value change dump as well; naming a new output through trace_to_file() or
// vcd_to_file() turns it off again.
bool g_trace_discard = false;   // close it by dropping it

void close_trace_file() {
    if (!g_trace_file) return;
    if (g_trace_discard) {
        g_trace_file->discard();
        g_trace_file.reset();
        return;
    }
    std::string error;
    if (!g_trace_file->close(error) && g_trace_error.empty()) g_trace_error = error;
    g_trace_file.reset();
}
bool g_atexit = false;
bool g_keep_logs = false;
std::string g_vcd_path;   // KORU_VCD

// The machine's value change dump, completed as it is switched off; not
// kept at all when the program's outputs are dropped.  A dump that cannot
// be written (or misses changes) is a failure of the machine's files, as
// the trace's.
void write_vcd(Board& b) {
    if (!b.vcd) return;
    if (g_trace_discard) {
        b.vcd->discard();
        return;
    }
    std::string error;
    if (!b.vcd->finish(error) && g_trace_error.empty()) g_trace_error = error;
}

void start_vcd(Board& b) {
    std::string error;
    if (!b.record_lines(g_vcd_path, error) && g_trace_error.empty()) g_trace_error = error;
}

void at_exit() { power_off(); }

// Takes the machine away; no timer signal may find it half torn down.
void destroy_board() {
    Board* b = g_board;
    if (!b) return;
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, board_timer_signal());
    pthread_sigmask(SIG_BLOCK, &set, &old);
    // Cleared before the dump is finished and the board deleted, so board_if_on() gives null
    // throughout the teardown.
    g_board = nullptr;
    write_vcd(*b);
    delete b;
    // Puts back the saved mask instead of unblocking the signal, so a caller that already had it
    // blocked keeps it blocked.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// An open file is shared by successive boards as long as their time mode is the same; a change of
// mode closes it and opens the path again. If opening fails, the board gets a null trace_file and
// the reason waits in g_trace_error.
void attach_trace(Board& b) {
    if (g_trace_path.empty()) return;
    if (!g_trace_file || g_trace_realtime != b.realtime()) {
        close_trace_file();
        std::string error;
        g_trace_file = TraceFile::open(g_trace_path, b.realtime(), error);
        if (!g_trace_file && g_trace_error.empty()) g_trace_error = error;
        g_trace_realtime = b.realtime();
    }
    b.trace_file = g_trace_file.get();
}

}  // namespace

Board* board_if_on() { return g_board; }

Board& board() {
    if (!g_board) power_on();
    return *g_board;
}

void power_off() {
    if (!g_board) return;
    // The program's exit hook (the library silences the card) runs on the
    // machine as the main line left it, interrupts off, outside the trace.
    if (intr_handler_t hook = g_board->exit_hook) {
        // Cleared before the call, so the hook runs once even if it comes back into power_off().
        g_board->exit_hook = nullptr;
        g_board->cli();
        g_board->trace_enabled = false;
        g_board->trace_file = nullptr;
        hook();
    }
    // The board holds a plain pointer to the trace file, so it has to go before the file is
    // closed.
    destroy_board();
    close_trace_file();
    g_trace_path.clear();
    g_vcd_path.clear();
}

intr_handler_t exit_hook() { return g_board ? g_board->exit_hook : nullptr; }

bool vcd_to_file(const std::string& path, std::string* error) {
    std::string why;
    if (!output_creatable(path, "KORU_VCD", why)) {
        if (error) *error = why;
        return false;
    }
    g_vcd_path = path;
    g_trace_discard = false;
    // A running machine starts recording at once; otherwise the path waits for the next
    // power_on().
    if (Board* b = g_board) {
        std::string made;
        if (!b->record_lines(path, made)) {
            if (error) *error = made;
            return false;
        }
    }
    return true;
}

void power_on(const CardConfig& card, const Faults& faults, TimeMode mode, AudioSink* sink, KeySource* keys) {
    std::string keep_path = g_trace_path;
    destroy_board();
    Board* b = new Board(card, faults, mode, sink, keys);
    g_trace_path = keep_path;
    attach_trace(*b);
    if (!g_vcd_path.empty()) start_vcd(*b);
    // Published last, once trace and dump are attached, so board_if_on() does not hand out a
    // half-prepared board.
    g_board = b;
    // One registration serves every later machine, since at_exit() acts on whichever board is on
    // by then.
    if (!g_atexit) {
        g_atexit = true;
        std::atexit(at_exit);
    }
}

bool trace_to_file(const std::string& path, std::string* error) {
    std::string why;
    if (!output_creatable(path, "KORU_TRACE", why)) {
        if (error) *error = why;
        return false;
    }
    // Dropping the old file forces attach_trace() to open the new path even when the time mode is
    // unchanged. The error is cleared after this close, so a failure of the old file is not
    // reported against the new one.
    close_trace_file();
    g_trace_error.clear();
    g_trace_discard = false;
    g_trace_path = path;
    // With the machine off, the file is opened only at power_on(), and a failure there shows up in
    // trace_written() instead of here.
    if (Board* b = g_board) {
        attach_trace(*b);
        if (!g_trace_file) {
            if (error) *error = g_trace_error;
            return false;
        }
    }
    return true;
}

void seal_trace() {
    std::string error;
    if (g_trace_file && !g_trace_file->seal(error) && g_trace_error.empty()) g_trace_error = error;
}

// True also when no output was asked for. Closing the trace and finishing the dump can still add a
// failure, so the answer is final only after power_off().
bool trace_written(std::string& error) {
    error = g_trace_error;
    return g_trace_error.empty();
}

void discard_trace() {
    // The machine may be writing to it: dropped when it is switched off.
    g_trace_discard = true;
    if (!g_board) close_trace_file();
}

bool powered_on() { return g_board != nullptr; }

void keep_logs(bool on) { g_keep_logs = on; }
bool logs_kept() { return g_keep_logs; }

void set_trace_enabled(bool on) { board().trace_enabled = on; }

ns_t now() { return board().now(); }
void run_for(ns_t duration) { board().run_for(duration); }
bool wait_key_or_interrupt(ns_t deadline) { return board().key_wait(deadline); }

// The reference points into the current board and dangles once that board is replaced or switched
// off; the same holds for the other calls here that return references to board members.
const std::vector<TraceEntry>& trace() { return board().trace; }
void clear_trace() { board().trace.clear(); }
void enter_real_mode() { board().enter_real_mode(); }
void leave_real_mode() { board().leave_real_mode(); }
void push_key(int key) { board().push_key(board().now(), key); }
void push_key_at(ns_t when, int key) { board().push_key(when, key); }
const std::vector<std::uint8_t>& dac_bytes() { return board().dac; }
const CardConfig& card_config() { return board().card; }
TimeMode time_mode() { return board().mode(); }
std::int64_t realtime_origin() { return board().host_origin(); }
SbDsp* dsp() { return board().dsp.get(); }
SbMixer* mixer() { return board().mixer.get(); }
Opl* opl(int chip) { return chip == 0 || chip == 1 ? board().opl[chip].get() : nullptr; }

bool interrupts_enabled() { return board().if_flag; }
int handler_depth() { return board().depth; }
bool in_real_mode() { return board().real_mode; }
const std::vector<InterruptEntry>& interrupts() { return board().interrupts; }
void set_irq_line(int irq, bool high) { board().set_irq_line(irq, high); }

PicState pic(int chip) {
    const Pic8259& p = chip == 0 ? board().pic.master() : board().pic.slave();
    return PicState{p.imr(), p.irr(), p.isr(), p.vector_base()};
}

PitState pit() {
    const Pit8254& p = board().pit;
    PitState s{};
    s.reload = p.reload();
    s.mode = p.mode();
    s.access = p.access();
    s.rate_hz = static_cast<double>(kPitHz) / p.reload();
    s.period = Pit8254::clocks_to_ns(p.reload());
    s.ticks = p.rising_edges();
    return s;
}

// The channel number is taken modulo 4, so 5 shows channel 1. Reading terminal_count here leaves
// the status bit set, unlike a read of the status port.
DmaState dma(int channel) {
    const Dma8237& d = board().dma;
    const Dma8237::Channel& c = d.channel(channel);
    DmaState s{};
    s.masked = c.masked;
    s.mode = c.mode;
    s.base_address = c.base_address;
    s.base_count = c.base_count;
    s.current_address = c.current_address;
    s.current_count = c.current_count;
    s.page = c.page;
    s.terminal_count = d.terminal_count_seen(channel);
    s.bytes_moved = c.bytes_moved;
    return s;
}

far_handler_t pm_vector(unsigned vector) { return board().get_vector(vector); }
far_handler_t bios_handler(unsigned vector) { return Board::bios_far(vector); }
bool pm_vector_is_bios(unsigned vector) {
    const far_handler_t a = board().get_vector(vector), b = Board::bios_far(vector);
    return a.offset == b.offset && a.selector == b.selector;
}
std::uint64_t bios_calls(unsigned vector) { return board().bios_calls_[vector & 0xFF]; }

RealModeVector rm_vector(unsigned vector) { return board().rm_[vector & 0xFF]; }
RealModeVector bios_rm_vector(unsigned vector) { return Board::bios_rm(vector); }
// Compares segment and offset as a pair, not the linear address: 1234:0010 and 1235:0000 both mean
// 0x12350 but count as different.
bool rm_vector_is_bios(unsigned vector) {
    const RealModeVector a = board().rm_[vector & 0xFF], b = Board::bios_rm(vector);
    return a.segment == b.segment && a.offset == b.offset;
}

const std::vector<MachineEvent>& events() { return board().events; }
const std::vector<DosBlock>& dos_blocks() { return board().dos_blocks; }
std::uint32_t dos_free_paragraphs() { return board().memory.free_paragraphs(); }
const std::vector<LockOp>& lock_log() { return board().locks; }

bool region_locked(std::uint32_t address, std::uint32_t size) {
    const auto& pages = board().page_locks;
    // An empty region counts as locked; returning here also keeps end - 1 below from wrapping when
    // the address is 0.
    if (size == 0) return true;
    // In 64 bits, as a region may end at 4 GB: 0xFFFFF000 plus 0x1000 would be 0 in 32 bits and
    // the loop would check nothing.
    const std::uint64_t end = static_cast<std::uint64_t>(address) + size;
    // Each 4 KB page touched must be locked: address 0x1FFF with size 2 ends at 0x2001 and checks
    // pages 1 and 2.
    for (std::uint64_t p = address >> 12; p <= (end - 1) >> 12; ++p) {
        auto it = pages.find(static_cast<std::uint32_t>(p));
        if (it == pages.end() || it->second <= 0) return false;
    }
    return true;
}

const std::vector<FmWrite>& fm_writes() { return board().fm; }

}  // namespace vpc
