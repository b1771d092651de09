// cpu.cpp - the CPU's side of interrupts: the acknowledge cycle, the
// handler call, the real-mode window and the default handlers of the BIOS
// and the DOS extender.
//
// Real-mode window.  While the main line is inside DOS (_getch's wait, a
// key test in real time, or a test's enter_real_mode()), a hardware
// interrupt goes through the real-mode vector table:
//  - a vector that points into conventional memory runs that code, on an
//    interpreter of INT n (0xCD nn) and IRET (0xCF); INT n is passed up to
//    the protected-mode handler of vector n, as the extender does;
//  - a vector left at the BIOS: for the master's vectors 8-0x0F the
//    extender passes the interrupt up to the protected-mode handler; for
//    the slave's 0x70-0x77 the BIOS handler runs in real mode (end of
//    interrupt, and INT 0Ah for IRQ 9), so a card above IRQ 7 is served in
//    real mode only through a stub of its own.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "board.h"

namespace vpc {

namespace {

template <unsigned V>
void bios_entry() {
    board().bios_default(V);
}

template <std::size_t... I>
constexpr std::array<intr_handler_t, 256> make_bios_table(std::index_sequence<I...>) {
    return {&bios_entry<static_cast<unsigned>(I)>...};
}

// One default handler per vector, each at its own address.
const std::array<intr_handler_t, 256> kBiosHandlers = make_bios_table(std::make_index_sequence<256>{});

std::uint32_t offset_of(intr_handler_t fn) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(fn));
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void die(const char* what, ...) {
    va_list ap;
    va_start(ap, what);
    std::vfprintf(stderr, what, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace

far_handler_t Board::bios_far(unsigned v) { return far_handler_t{offset_of(kBiosHandlers[v & 0xFF]), kBiosSelector}; }

RealModeVector Board::bios_rm(unsigned v) {
    // The BIOS keeps its handlers in the F000 segment.
    return RealModeVector{0xF000, static_cast<std::uint16_t>(0xE000 + (v & 0xFF) * 8)};
}

void Board::poll() {
    if (busy_) return;
    for (;;) {
        if (realtime() && pending_) {
            // The timer signal came while the board was busy or IF was
            // clear: bring the devices up to now and re-arm.
            pending_ = 0;
            enter();
            tick(0);
            sync();
            rt_arm();
            leave();
        }
        if (!if_flag) {
            if (realtime() && pending_) continue;
            return;
        }
        enter();
        if (!pic.intr()) {
            if (realtime()) rt_arm();
            leave();
            if (realtime() && pending_) continue;
            return;
        }
        // INTA: the CPU clears IF as it takes the vector.  In deterministic
        // time the acknowledge cycles take kInterruptAckTime, and the
        // devices run on meanwhile: a line that falls in them withdraws its
        // request, and the 8259 answers with IR7 (a spurious interrupt).
        // In real time the host's own delays stand for them.
        const bool saved_if = if_flag;
        if_flag = false;
        if (!realtime()) {
            tick(kInterruptAckTime);
            sync();
        }
        int irq = 0;
        bool spurious = false;
        // Faults::spurious_irq: the device drops its line while the INTA
        // cycles run.
        const int falling = glitch_high_ ? faults.spurious_irq : -1;
        glitch_high_ = false;
        line_time_ = now_;
        if (falling >= 0 && vcd) vcd->signal(now_, falling, false);
        const unsigned vector = pic.acknowledge(irq, spurious, falling);
        vcd_probe();
        leave();
        interrupt(vector, irq, spurious, false, saved_if);
        // Real time: virtual time may have waited at this interrupt's edge
        // (sync()); bring the devices up to the present before looking for
        // the next request.
        if (realtime()) pending_ = 1;
    }
}

void Board::interrupt(unsigned vector, int irq, bool spurious, bool software, bool saved_if) {
    enter();
    log(interrupts, InterruptEntry{now_, software ? -1 : irq, vector, real_mode, spurious, depth + 1});
    leave();
    if (!software) irqs_taken_ = irqs_taken_ + 1;
    // INT: flags pushed, IF cleared; the handler's return is the IRET.
    if_flag = false;
    depth = depth + 1;
    if (real_mode)
        rm_dispatch(vector);
    else
        call(pm_[vector & 0xFF]);
    depth = depth - 1;
    if_flag = saved_if;
}

void Board::call(far_handler_t h) {
    if (h.offset == 0) die("vpc: interrupt through a null vector (offset 0x%X, selector 0x%X)", h.offset, h.selector);
    // The program's own handlers first: they are the ones interrupts
    // usually reach, and there are few of them.
    bool known = false;
    for (std::size_t i = 0; !known && i < handlers_.size(); ++i) known = handlers_[i] == h.offset;
    for (std::size_t i = 0; !known && i < kBiosHandlers.size(); ++i) known = offset_of(kBiosHandlers[i]) == h.offset;
    if (!known)
        die("vpc: call of a handler at 0x%X:%X that no _far_handler() or _dos_getvect() gave out", h.selector,
            h.offset);
    reinterpret_cast<intr_handler_t>(static_cast<std::uintptr_t>(h.offset))();
}

void Board::call_pm(unsigned vector) {
    // The extender switches to protected mode for the handler.
    const bool was_real = real_mode;
    real_mode = false;
    call(pm_[vector & 0xFF]);
    real_mode = was_real;
}

void Board::call_far(far_handler_t h) {
    if (h.offset == 0 && h.selector == 0) return;
    // PUSHF, CALL FAR: the flags come back with the handler's IRET.
    const bool saved_if = if_flag;
    call(h);
    if_flag = saved_if;
    poll();
}

void Board::rm_dispatch(unsigned vector) {
    const RealModeVector rv = rm_[vector & 0xFF];
    const RealModeVector bios = bios_rm(vector);
    if (rv.segment != bios.segment || rv.offset != bios.offset) {
        run_real_mode_code(rv);
        return;
    }
    if (vector >= 0x08 && vector <= 0x0F)
        call_pm(vector);   // the extender passes IRQs 0-7 up to protected mode
    else
        bios_default(vector);   // the BIOS's own handler, in real mode
}

void Board::run_real_mode_code(RealModeVector at) {
    std::uint32_t ip = at.linear();
    for (int steps = 0; steps < 256; ++steps) {
        if (ip < ConventionalMemory::kArenaStart || ip + 1 >= ConventionalMemory::kArenaEnd)
            die("vpc: real-mode code at linear 0x%05X is outside the DOS memory the host maps", ip);
        const std::uint8_t op = memory.read_physical(ip);
        if (op == 0xCF) return;   // IRET
        if (op == 0xCD) {         // INT n: passed up to protected mode
            const unsigned n = memory.read_physical(ip + 1);
            enter();
            log(interrupts, InterruptEntry{now_, -1, n, true, false, depth + 1});
            leave();
            const bool saved_if = if_flag;
            if_flag = false;
            depth = depth + 1;
            call_pm(n);
            depth = depth - 1;
            if_flag = saved_if;
            ip += 2;
            continue;
        }
        die("vpc: real-mode code at linear 0x%05X: opcode 0x%02X (only INT n and IRET run here)", ip, op);
    }
    die("vpc: real-mode code at 0x%05X runs on without IRET", at.linear());
}

void Board::bios_default(unsigned v) {
    enter();
    ++bios_calls_[v & 0xFF];
    const std::uint8_t misr = pic.master().isr();
    const std::uint8_t sisr = pic.slave().isr();
    leave();
    if (v >= 0x08 && v <= 0x0F) {
        // IRQ 0-7: end of interrupt at the master; for IRQ 7 only when it
        // is really in service (a spurious IRQ 7 gets none).
        if (v == 0x0F && !(misr & 0x80)) return;
        port_out(0x20, 0x20);
    } else if (v == 0x71) {
        // IRQ 9, the AT's IRQ 2: acknowledge the slave, then INT 0Ah.
        port_out(0xA0, 0x61);
        interrupt(0x0A, -1, false, true, if_flag);
    } else if (v >= 0x70 && v <= 0x77) {
        if (!(v == 0x77 && !(sisr & 0x80))) port_out(0xA0, 0x20);
        port_out(0x20, 0x20);
    }
    // Other vectors: nothing to do.
}

}  // namespace vpc
