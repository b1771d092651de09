// dos_services.cpp - the DOS extender services of dos.h, on the virtual PC.
//
// The one bridge from the library to the machine: each service is a thin
// call into the board, which does the work (INT 31h goes to its DPMI host;
// other software interrupts are refused with the carry set).  It keeps no
// state of its own and knows nothing of the host side or of the library
// above it.  A service called while no machine is on (a program that did
// not call vpc::host::start_program() first, or one that goes on after
// finish()) stops the program with one line that says so.
#include "dos.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "../vpc/board.h"

namespace {

// The machine the services work on.  None is powered on here behind the
// program's back: one with the defaults (deterministic time, no output)
// would leave a program that polls the card waiting for ever, on a clock
// that moves only with its port accesses.
vpc::Board& board() {
    if (vpc::Board* b = vpc::board_if_on()) return *b;
    fprintf(stderr,
            "%s: the KORU library was used with no machine on: call vpc::host::start_program() "
            "(C: vpc_start_program()) first thing in main()\n",
            program_invocation_short_name);
    fflush(stderr);
    abort();
}

}  // namespace

extern "C" {

unsigned char inp(unsigned short port) { return board().port_in(port); }
void outp(unsigned short port, unsigned char value) { board().port_out(port, value); }

void _disable(void) { board().cli(); }
void _enable(void) { board().sti(); }

unsigned short _code_selector(void) { return vpc::kCodeSelector; }
far_handler_t _far_handler(intr_handler_t handler) { return board().far_handler(handler); }
far_handler_t _dos_getvect(unsigned int vector) {
    if (vector > 0xFF) return far_handler_t{0, 0};
    return board().get_vector(vector);
}
void _dos_setvect(unsigned int vector, far_handler_t handler) { board().set_vector(vector, handler); }
void _call_far_intr(far_handler_t handler) { board().call_far(handler); }
int _far_is_null(far_handler_t handler) { return handler.offset == 0 && handler.selector == 0; }

int int386(int intno, union REGS* in, union REGS* out) {
    if (intno == 0x31) return board().dpmi(in, out);
    // No other software interrupt is served: carry set.
    const union REGS r = *in;
    *out = r;
    out->x.cflag = 1;
    return static_cast<int>(out->x.eax);
}

long _dos_clock(void) { return board().clock_ticks(); }
int _kbhit(void) { return board().key_hit() ? 1 : 0; }
int _getch(void) { return board().key_get(); }
long _dos_time(void) { return board().calendar_time(); }
void _dos_exit_hook(intr_handler_t hook) { board().exit_hook = hook; }

}  // extern "C"
