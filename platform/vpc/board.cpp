// board.cpp - the port bus, the clock and the services of the virtual PC.
#include "board.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vpc {

void BoardLine::set(bool high) {
    if (!b_) return;
    b_->pic.set_line(irq_, high);
    if (b_->vcd) {
        b_->vcd->signal(b_->line_time_, irq_, high);
        if (irq_ == 0) b_->vcd->signal(b_->line_time_, VcdRecorder::kOut0, high);   // OUT0 drives IRQ 0
        b_->vcd_probe();
    }
}

void Board::vcd_probe() {
    if (!vcd) return;
    const bool intr = pic.intr(), cascade = pic.master().line(2);
    if (intr != vcd_intr_) vcd->signal(line_time_, VcdRecorder::kIntr, vcd_intr_ = intr);
    if (cascade != vcd_cascade_) vcd->signal(line_time_, 2, vcd_cascade_ = cascade);
}

bool Board::record_lines(const std::string& path, std::string& error) {
    if (vcd) return true;
    auto recorder = std::make_unique<VcdRecorder>(realtime());
    if (!recorder->open(path, error)) return false;
    vcd = std::move(recorder);
    line_time_ = now_;
    if (card_dma_) card_dma_->set_monitor(vcd.get());
    if (dsp) dsp->set_monitor(vcd.get());
    for (auto& o : opl)
        if (o) o->set_monitor(vcd.get());
    vcd->signal(now_, 0, pit.out());
    vcd->signal(now_, VcdRecorder::kOut0, pit.out());
    vcd_probe();
    return true;
}

void BoardSink::dac_sample(ns_t t, std::uint8_t value, bool speaker) {
    b_.log(b_.dac, value);
    if (b_.user_sink_) b_.user_sink_->dac_sample(t, value, speaker);
}
void BoardSink::dac_rate(ns_t t, std::uint32_t hz) {
    if (b_.user_sink_) b_.user_sink_->dac_rate(t, hz);
}
void BoardSink::fm_write(ns_t t, int chip, std::uint16_t reg, std::uint8_t value) {
    b_.log(b_.fm, FmWrite{t, chip, reg, value});
    if (b_.user_sink_) b_.user_sink_->fm_write(t, chip, reg, value);
}
void BoardSink::mixer_changed(ns_t t) {
    if (b_.user_sink_) b_.user_sink_->mixer_changed(t);
}

namespace {
// Space reserved for the logs in real time (the interrupt path appends
// without allocating; beyond this nothing more is kept).
constexpr std::size_t kRtDacBytes = 32u << 20;
constexpr std::size_t kRtLog = 1u << 20;
constexpr std::size_t kRtTrace = 1u << 20;
constexpr std::size_t kRtDpmiLog = 4096;   // DOS blocks, lock calls
}  // namespace

Board::Board(const CardConfig& c, const Faults& f, TimeMode mode, AudioSink* sink, KeySource* keys)
    : card(c), faults(f), mode_(mode), keep_logs_(logs_kept()), pit_line_(this, 0), memory(), pic(static_cast<std::uint8_t>(f.bios_master_mask >= 0 ? f.bios_master_mask : kBiosMasterMask),
          static_cast<std::uint8_t>(f.bios_slave_mask >= 0 ? f.bios_slave_mask : kBiosSlaveMask)),
      dma(memory), pit(pit_line_), user_sink_(sink), keys_(keys) {
    sink_ = std::make_unique<BoardSink>(*this);
    for (int i = 0; i < 16; ++i) lines_[i] = std::make_unique<BoardLine>(this, i);
    unconnected_ = std::make_unique<BoardLine>(nullptr, 0);
    for (unsigned v = 0; v < 256; ++v) {
        pm_[v] = bios_far(v);
        rm_[v] = bios_rm(v);
    }
    memory.set_blocks_across_page(f.dos_blocks_across_page);
    handlers_.reserve(1024);
    if (!keep_logs_ || realtime()) trace_enabled = false;
    if (realtime() && keep_logs_) {
        dac.reserve(kRtDacBytes);
        fm.reserve(kRtLog);
        interrupts.reserve(kRtLog);
        events.reserve(kRtLog);
        trace.reserve(kRtTrace);
        dos_blocks.reserve(kRtDpmiLog);
        locks.reserve(kRtDpmiLog);
    }
    calendar_base_ = static_cast<long>(std::time(nullptr));

    // System board: 8237 (0x00-0x0F, pages 0x80-0x8F), 8259 pair, 8254.
    for (std::uint16_t p = 0; p < 0x10; ++p) map(p, &dma, p);
    for (std::uint16_t p = 0x81; p < 0x90; ++p) map(p, &dma, static_cast<std::uint16_t>(0x10 + (p - 0x80)));
    // Port 0x80 (POST codes) decodes nothing here: reads take their time
    // and give 0xFF.
    map(0x20, &pic, 0);
    map(0x21, &pic, 1);
    map(0xA0, &pic, 2);
    map(0xA1, &pic, 3);
    for (std::uint16_t p = 0; p < 4; ++p) map(static_cast<std::uint16_t>(0x40 + p), &pit, p);
    map(0x61, &pit, 4);   // system control port B: counter 2's gate

    if (f.spurious_irq >= 0 && f.spurious_irq < 16 && f.spurious_irq != 2 && f.spurious_period > 0)
        glitch_next_ = f.spurious_period;
    wire_card();
    if (realtime()) rt_start();
}

Board::~Board() { rt_stop(); }

void Board::map(std::uint16_t port, PortDevice* dev, std::uint16_t offset, bool readable) {
    Slot& s = bus_[port & (kPorts - 1)];
    if (readable) s.read = Target{dev, offset};
    s.write[0] = Target{dev, offset};
    s.write[1] = Target{};
}

void Board::map_write_also(std::uint16_t port, PortDevice* dev, std::uint16_t offset) {
    bus_[port & (kPorts - 1)].write[1] = Target{dev, offset};
}

// ---- clock ----

void Board::tick(ns_t cost) {
    if (realtime()) {
        // An access takes its time in virtual time, as in deterministic
        // time: an I/O cycle lasts about 1 us on an ISA bus whatever the
        // processor, and the library's counted polling loops (the DSP's
        // reset answer, its busy bit) rely on that.  The host does it in
        // far less, so virtual time runs ahead of the host's clock by what
        // the accesses cost, and the host's clock catches up as it passes
        // (a handler's FM writes, a few hundred accesses, cost no host
        // time).  Only a main line doing nothing but accesses gets more
        // than kRealTimeLead ahead; it waits for the host there, so that
        // time still runs at the host's pace.
        ns_t t = host_now();
        if (t > now_) now_ = t;
        now_ += cost;
        while (now_ - t > kRealTimeLead) t = host_now();
    } else {
        now_ += cost;
    }
}

ns_t Board::next_event() const {
    // The devices whose events can raise an interrupt.  The FM timers only
    // show in the status register, which is brought up to date at its read.
    ns_t n = std::min(pit.next_event(), glitch_next_);
    if (dsp) n = std::min(n, dsp->next_event());
    return n;
}

void Board::glitch_advance(ns_t t) {
    for (; glitch_next_ <= t; glitch_next_ += faults.spurious_period) {
        if (glitch_high_) continue;   // still up: no new edge
        glitch_high_ = true;
        const ns_t keep = line_time_;
        line_time_ = glitch_next_;
        lines_[faults.spurious_irq]->set(true);
        line_time_ = keep;
    }
}

bool Board::request_waits() const {
    // The CPU will take it as soon as the access under way ends ...
    if (if_flag) return pic.intr();
    // ... or, inside a handler, once the handler has returned.
    if (depth == 0) return false;
    const Pic8259& m = pic.master();
    const Pic8259& s = pic.slave();
    return ((m.irr() & ~m.imr()) | (s.irr() & ~s.imr())) != 0;
}

void Board::sync() {
    // Step through the events in time order, so that every edge reaches the
    // 8259 at its own time.
    //
    // Real time: the board runs late whenever the host does (a timer signal
    // comes a quantum or a scheduling delay after the edge it was set for).
    // A PC would have taken an interrupt at its edge, so virtual time does
    // not run on past an edge while the request it latched waits for the
    // CPU; otherwise a timer whose line falls again half a period later
    // would withdraw it.  Time catches up right after the interrupt (see
    // poll()).  A request that waits on the main line's own disabled
    // stretch does not hold time back: there it may be lost, as on a PC.
    for (int guard = 0; guard < 1000000; ++guard) {
        const ns_t n = next_event();
        if (n > now_) break;
        if (realtime() && request_waits()) {
            now_ = synced_;
            break;
        }
        line_time_ = n;
        pit.advance(n);
        if (dsp) dsp->advance(n);
        glitch_advance(n);
        synced_ = n;
        if (next_event() <= n) break;   // a device that does not move on
    }
    synced_ = now_;
    line_time_ = now_;
    pit.advance(now_);
    if (dsp) dsp->advance(now_);
    glitch_advance(now_);
    if (mixer) mixer->advance(now_);
    for (auto& o : opl)
        if (o) o->advance(now_);
}

// ---- logs ----

// A port access, now, into the trace and the trace file.
void Board::log_port(std::uint16_t port, bool write, std::uint8_t value, bool flagged) {
    const TraceEntry e{now_, port, write, value, depth > 0, flagged};
    if (trace_enabled) log(trace, e);
    if (trace_file) trace_file->put(e);
}

// A change of vector or mask, now, with the CPU's state at it.
void Board::log_event(MachineEvent ev) {
    ev.time = now_;
    ev.interrupts_enabled = if_flag;
    ev.in_handler = depth > 0;
    log(events, ev);
}

// ---- ports ----

std::uint8_t Board::port_in(std::uint16_t port) {
    enter();
    tick(kPortCost);
    sync();
    std::uint8_t v = 0xFF;   // nothing decodes the port: the bus floats high
    if (port < kPorts) {
        const Target& t = bus_[port].read;
        if (t.dev) v = t.dev->read(t.offset);
    }
    log_port(port, false, v);
    leave();
    poll();
    return v;
}

void Board::port_out(std::uint16_t port, std::uint8_t value) {
    bool flagged = false;
    enter();
    tick(kPortCost);
    sync();
    if (port < kPorts) {
        const Slot& s = bus_[port];
        if ((port == 0x21 || port == 0xA1) && !(port == 0x21 ? pic.master() : pic.slave()).initialising()) {
            MachineEvent ev{};
            ev.kind = MachineEvent::Kind::pic_mask;
            ev.index = port == 0x21 ? 0 : 1;
            ev.mask = value;
            log_event(ev);
        }
        // A device that flags the write (an FM write too early) raises its
        // count: the trace marks the access.
        for (const Target& t : s.write) {
            if (!t.dev) continue;
            const std::uint64_t before = t.dev->flagged();
            t.dev->write(t.offset, value);
            flagged = flagged || t.dev->flagged() != before;
        }
    }
    log_port(port, true, value, flagged);
    vcd_probe();   // a mask or an end of interrupt may change INTR
    leave();
    poll();
}

// ---- vectors ----

far_handler_t Board::far_handler(intr_handler_t fn) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(fn);
    if (a > 0xFFFFFFFFu) {
        std::fprintf(stderr,
                     "vpc: handler address %p does not fit a 32-bit offset; "
                     "the program must be linked position dependent (-no-pie)\n",
                     reinterpret_cast<void*>(a));
        std::abort();
    }
    const std::uint32_t off = static_cast<std::uint32_t>(a);
    if (off != 0) {
        enter();
        bool known = false;
        for (std::uint32_t h : handlers_) known = known || h == off;
        if (!known && handlers_.size() < handlers_.capacity()) handlers_.push_back(off);
        leave();
        poll();
    }
    return far_handler_t{off, kCodeSelector};
}

void Board::set_vector(unsigned v, far_handler_t h) {
    if (v > 0xFF) return;
    enter();
    pm_[v] = h;
    MachineEvent ev{};
    ev.kind = MachineEvent::Kind::pm_vector;
    ev.index = v;
    ev.handler = h;
    log_event(ev);
    leave();
    poll();
}

// ---- DPMI host: INT 31h ----

int Board::dpmi(union REGS* in, union REGS* out) {
    const union REGS r = *in;
    union REGS o = r;
    o.x.cflag = 0;
    enter();
    tick(kPortCost);
    switch (r.x.eax & 0xFFFF) {
    case 0x0100: {   // allocate DOS memory block: BX paragraphs
        const std::uint32_t paras = r.x.ebx & 0xFFFF;
        ConventionalMemory::Block b{};
        std::uint32_t largest = 0;
        if (faults.no_dos_memory) {
            o.x.cflag = 1;
            o.x.eax = (o.x.eax & 0xFFFF0000u) | 0x0008;   // insufficient memory
            o.x.ebx = o.x.ebx & 0xFFFF0000u;
        } else if (!memory.allocate(paras, b, largest)) {
            o.x.cflag = 1;
            o.x.eax = (o.x.eax & 0xFFFF0000u) | 0x0008;
            o.x.ebx = (o.x.ebx & 0xFFFF0000u) | (largest > 0xFFFF ? 0xFFFF : largest);
        } else {
            o.x.eax = (o.x.eax & 0xFFFF0000u) | b.segment;
            o.x.edx = (o.x.edx & 0xFFFF0000u) | b.selector;
            log(dos_blocks, DosBlock{b.segment, b.selector, b.paragraphs});
        }
        break;
    }
    case 0x0200: {   // get real-mode vector: BL -> CX:DX
        const RealModeVector& rv = rm_[r.x.ebx & 0xFF];
        o.x.ecx = (o.x.ecx & 0xFFFF0000u) | rv.segment;
        o.x.edx = (o.x.edx & 0xFFFF0000u) | rv.offset;
        break;
    }
    case 0x0201: {   // set real-mode vector: BL, CX:DX
        const unsigned v = r.x.ebx & 0xFF;
        rm_[v] = RealModeVector{static_cast<std::uint16_t>(r.x.ecx), static_cast<std::uint16_t>(r.x.edx)};
        MachineEvent ev{};
        ev.kind = MachineEvent::Kind::rm_vector;
        ev.index = v;
        ev.rm = rm_[v];
        log_event(ev);
        break;
    }
    case 0x0600:     // lock linear region: BX:CX address, SI:DI size
    case 0x0601: {   // unlock
        const bool lock = (r.x.eax & 0xFFFF) == 0x0600;
        const std::uint32_t addr = ((r.x.ebx & 0xFFFF) << 16) | (r.x.ecx & 0xFFFF);
        const std::uint32_t size = ((r.x.esi & 0xFFFF) << 16) | (r.x.edi & 0xFFFF);
        bool ok = true;
        if (size != 0) {
            const std::uint64_t end = static_cast<std::uint64_t>(addr) + size;
            if (end > 0x100000000ull) {
                ok = false;
                o.x.eax = (o.x.eax & 0xFFFF0000u) | 0x8025;   // invalid linear address
            } else {
                const std::uint32_t first = addr >> 12;
                const std::uint32_t last = static_cast<std::uint32_t>((end - 1) >> 12);
                if (lock) {
                    for (std::uint32_t p = first; p <= last; ++p) ++page_locks[p];
                } else {
                    // A page that is not locked: nothing is unlocked.
                    for (std::uint32_t p = first; p <= last && ok; ++p) ok = page_locks[p] > 0;
                    if (ok) {
                        for (std::uint32_t p = first; p <= last; ++p)
                            if (--page_locks[p] == 0) page_locks.erase(p);
                    } else {
                        o.x.eax = (o.x.eax & 0xFFFF0000u) | 0x8002;   // invalid state
                    }
                }
            }
        }
        if (!ok) o.x.cflag = 1;
        log(locks, LockOp{now_, addr, size, lock, ok});
        break;
    }
    default:
        o.x.cflag = 1;
        o.x.eax = (o.x.eax & 0xFFFF0000u) | 0x8001;   // unsupported function
        break;
    }
    leave();
    *out = o;
    poll();
    return static_cast<int>(o.x.eax);
}

// ---- clock, keyboard, calendar ----

long Board::clock_ticks() {
    enter();
    tick(kClockCost);
    sync();
    const long t = static_cast<long>(now_ / (kSecond / DOS_CLOCKS_PER_SEC));
    leave();
    poll();
    return t;
}

long Board::calendar_time() { return calendar_base_ + static_cast<long>(now_ / kSecond); }

void Board::push_key(ns_t when, int key) {
    enter();
    auto it = key_queue_.begin();
    while (it != key_queue_.end() && it->first <= when) ++it;
    key_queue_.insert(it, {when, key});
    leave();
    poll();
}

bool Board::key_test() {
    enter();
    tick(kKeyCost);
    sync();
    bool hit;
    if (keys_)
        hit = keys_->available();
    else
        hit = !key_queue_.empty() && key_queue_.front().first <= now_;
    leave();
    poll();
    return hit;
}

bool Board::key_hit() {
    // Real time: the key test is a DOS call, and with nothing waiting it
    // idles a moment in there; interrupts meanwhile come through the
    // real-mode vector table, as they do while DOS runs.
    const bool was_real = real_mode;
    if (realtime()) real_mode = true;
    const bool hit = key_test();
    // In real time a key test with nothing waiting gives the host a
    // moment, until a key comes (interrupts still come): a program's
    // keyboard loop then polls about a hundred times a second instead of
    // spinning flat out.
    if (!hit && realtime()) rt_wait(now_ + kIdleKeyWait, true, false);
    real_mode = was_real;
    return hit;
}

bool Board::key_wait(ns_t deadline) {
    // A DOS idle call that returns on a key or an interrupt: the host
    // sleeps until one of them or the deadline comes.
    const bool was_real = real_mode;
    real_mode = true;
    bool hit = key_test();
    if (!hit) {
        if (realtime())
            rt_wait(deadline, true, true);
        else if (deadline > now_)
            run_for(std::min(deadline - now_, kMillisecond));
        hit = key_test();
    }
    real_mode = was_real;
    return hit;
}

int Board::key_get() {
    // The wait runs inside DOS: the real-mode window is open.
    const bool was_real = real_mode;
    real_mode = true;
    int key = -1;
    for (;;) {
        if (key_hit()) {
            if (keys_) {
                key = keys_->read();
            } else {
                enter();
                key = key_queue_.front().second;
                key_queue_.pop_front();
                leave();
            }
            break;
        }
        if (keys_ && keys_->ended()) break;   // no key will come: -1
        if (!keys_ && !realtime()) {
            if (key_queue_.empty()) {
                std::fprintf(stderr, "vpc: _getch() waits for a key that never comes (queue one with push_key)\n");
                std::abort();
            }
            const ns_t due = key_queue_.front().first;
            run_for(due > now_ ? due - now_ : 0);
        } else if (!realtime()) {
            run_for(kMillisecond);
        }   // in real time key_hit() has waited for a key
    }
    real_mode = was_real;
    return key;
}

// ---- control ----

void Board::rt_wait(ns_t end, bool until_key, bool until_irq) {
    const std::uint32_t taken = irqs_taken_;
    for (;;) {
        poll();
        if (until_irq && irqs_taken_ != taken) break;
        const ns_t t = host_now();
        if (t >= end) break;
        if (until_key && !keys_ && !key_queue_.empty() && key_queue_.front().first <= t) break;
        // An interrupt taken between the test above and the sleep below
        // (its signal came in between) does not end the sleep: with
        // `until_irq` the sleep then ends soon after the next wake-up the
        // timer is set for.  Without one, the signal ends it at once.
        ns_t wake = end;
        if (until_irq && armed_ != kNever) wake = std::min(wake, armed_ + kMillisecond);
        if (until_key && !keys_ && !key_queue_.empty()) wake = std::min(wake, key_queue_.front().first);
        const std::int64_t abs = host_t0_ + wake;
        const int input = until_key && keys_ ? keys_->wait_for_input(abs) : -1;
        if (input > 0) break;
        if (input == 0) continue;   // the time has passed, or an interrupt came
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(abs / kSecond);
        ts.tv_nsec = static_cast<long>(abs % kSecond);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
    enter();
    tick(0);
    sync();
    leave();
    poll();
}

void Board::run_for(ns_t d) {
    if (d < 0) d = 0;
    if (realtime()) {
        rt_wait(now_ + d, false, false);
        return;
    }
    const ns_t end = now_ + d;
    for (;;) {
        poll();
        const ns_t n = next_event();
        if (n > end) break;
        enter();
        now_ = n > now_ ? n : now_ + 1;   // an event left due: move on
        sync();
        leave();
    }
    enter();
    if (end > now_) now_ = end;
    sync();
    leave();
    poll();
}

void Board::enter_real_mode() { real_mode = true; poll(); }
void Board::leave_real_mode() { real_mode = false; }

void Board::set_irq_line(int irq, bool high) {
    if (irq < 0 || irq > 15) return;
    enter();
    line_time_ = now_;
    pic.set_line(irq, high);
    if (vcd) vcd->signal(now_, irq, high);
    vcd_probe();
    leave();
    poll();
}

void Board::cli() { if_flag = false; }

void Board::sti() {
    if_flag = true;
    poll();
}

}  // namespace vpc
