/* isr.S - the interrupt entry stubs of the 32-bit PC platforms (shared by
 * the bare-metal kernel and the DOS extender on its raw switch and as a
 * VCPI client, where the IDT is ours; a DPMI host's client enters through
 * platform/dos/entry.S instead): the fast entries of the hardware IRQs and
 * the frame builder every other vector enters.  interrupts.cpp fills the
 * IDT from the two tables at the end and says which vector takes which.
 *
 * The frame builder: the stub pushes its vector number, then isr_common
 * saves the general registers and the segment registers (no FPU state:
 * nothing of the platform, the library or the programs uses floating
 * point), loads the flat data segment (selector 0x10 on both platforms),
 * clears the direction flag and calls isr_dispatch(frame).  The CPU's
 * error code (exceptions 8, 10-14 and 17) is not popped: those exceptions
 * end the program, they never return.  It serves the CPU's exceptions,
 * the spurious-capable lines (IRQ 7 and 15: the 8259's in-service
 * register tells them), the master 8259 while it is on the exception
 * vectors 08h-0Fh, a line whose handler is null, and everything else.
 *
 * The fast entry of IRQ n (0-6 on the master while it is off 08h-0Fh,
 * 8-14 on the slave) does what isr_dispatch and run_irq do for it, with
 * only what a handler may change saved: the handlers are plain C
 * functions (cdecl), which keep EBX, ESI, EDI, EBP and ESP, so EAX, ECX
 * and EDX are pushed; the direction flag cleared; for IRQ 0 the timer's
 * period added to koru_ports.clocks; koru_ports.handler_depth counted up;
 * the handler of the program's vector (8 + n, or 70h + n - 8) called
 * through isr_vectors, on the interrupted stack; interrupts off again (a
 * handler may have turned them on); the depth counted down; IRET.  The
 * gate has cleared IF.  The flags the handler leaves need no restoring:
 * the IRET puts back the interrupted ones.
 *
 * Why the fast entry loads no segment register: a C handler uses DS and
 * ES (ES by the string instructions) and never changes them, and an
 * interrupt through this IDT finds them flat already:
 *  - the platform's own code that runs on other selectors does so with
 *    interrupts off: the DOS stub's 16-bit protected-mode code (the copy
 *    of the program, the page tables, the EMS marks on FS) runs from a
 *    CLI before the first switch up, every switch up and down
 *    (platform/dos/stub.S switch_up, switch_down16, entry.S rm_call,
 *    vcpi_down) runs with IF clear, a VCPI server's switch through DE0Ch
 *    is called with IF clear, and entry.S's pm_entry, pm_call_return and
 *    pm_callback load the flat selectors into every segment register
 *    before the flags with IF can come back (pm_call_return's POPF,
 *    dos_main's STI); a bare-metal kernel has no selector but 08h and 10h;
 *  - an interrupt that comes in real mode (or in V86 mode under a VCPI
 *    server, through the server's IDT) never comes here: the real-mode
 *    hook (stub.S rm_irq_common) switches up to entry.S's pm_callback,
 *    which loads the flat selectors and calls run_irq itself;
 *  - an NMI, which IF does not hold back, is vector 2: the frame builder;
 *  - everything else is flat C code built by gcc, which writes no segment
 *    register, and the platform hands a program no other selector to
 *    load (on the raw switch DPMI 0100h's selectors are counts past the
 *    GDT's limit, whose load faults; no descriptor function is served):
 *    a program's own assembly that loads DS or ES keeps interrupts off
 *    while it holds another selector, as it must keep SS flat for every
 *    entry, the frame builder's too.
 * FS and GS are no handler's: the frame builder saves them but loads
 * neither either. */

#define DATA_SEL  0x10

/* koru_ports' fields (pc32_ports.h; interrupts.cpp checks the offsets). */
#define PORTS_PIT_RELOAD  0
#define PORTS_CLOCKS      8
#define PORTS_DEPTH       16
#define VECTOR_SIZE       8   /* far_handler_t: offset, selector */

        .section .text
/* isr_common: the stack holds the vector number, then what the CPU
 * pushed (an error code for some exceptions, EIP, CS, EFLAGS). */
isr_common:
        pushal
        pushl %ds
        pushl %es
        pushl %fs
        pushl %gs
        movw $DATA_SEL, %ax
        movw %ax, %ds
        movw %ax, %es
        cld
        pushl %esp                      /* the frame */
        call isr_dispatch
        addl $4, %esp
        popl %gs
        popl %fs
        popl %es
        popl %ds
        popal
        addl $4, %esp                   /* the vector number */
        iret

        .macro stub n
        .align 8
isr_stub_\n:
        pushl $\n
        jmp isr_common
        .endm

/* The fast entry of IRQ `line`, whose handler is at the program's vector
 * `v`.  IRQ 0's carry into the clocks' high word is out of the way. */
        .macro fast line, v
        .align 16
isr_fast_\line:
        pushl %eax
        pushl %ecx
        pushl %edx
        cld
        .if \line == 0
        movl koru_ports + PORTS_PIT_RELOAD, %eax
        addl %eax, koru_ports + PORTS_CLOCKS
        jc 2f
1:
        .endif
        incl koru_ports + PORTS_DEPTH
        call *isr_vectors + \v * VECTOR_SIZE
        cli
        decl koru_ports + PORTS_DEPTH
        popl %edx
        popl %ecx
        popl %eax
        iret
        .if \line == 0
2:      incl koru_ports + PORTS_CLOCKS + 4
        jmp 1b
        .endif
        .endm

        fast 0, 0x08
        fast 1, 0x09
        fast 2, 0x0a
        fast 3, 0x0b
        fast 4, 0x0c
        fast 5, 0x0d
        fast 6, 0x0e
        fast 8, 0x70
        fast 9, 0x71
        fast 10, 0x72
        fast 11, 0x73
        fast 12, 0x74
        fast 13, 0x75
        fast 14, 0x76

/* each m, from, to: the macro m for every number from..to.  The four
 * ranges keep the recursion within the assembler's nesting limit. */
        .altmacro
        .macro each m, from, to
        \m %(\from)
        .if \to-\from
        each \m, %(\from+1), \to
        .endif
        .endm
        .macro each_vector m
        each \m, 0, 63
        each \m, 64, 127
        each \m, 128, 191
        each \m, 192, 255
        .endm

        each_vector stub

        .macro stub_addr n
        .long isr_stub_\n
        .endm

        .section .rodata
        .align 4
        .globl isr_stub_table, isr_fast_table
/* The frame builder's stub of each vector. */
isr_stub_table:
        each_vector stub_addr
/* The fast entry of each IRQ line, 0 for the spurious-capable 7 and 15. */
isr_fast_table:
        .long isr_fast_0, isr_fast_1, isr_fast_2, isr_fast_3
        .long isr_fast_4, isr_fast_5, isr_fast_6, 0
        .long isr_fast_8, isr_fast_9, isr_fast_10, isr_fast_11
        .long isr_fast_12, isr_fast_13, isr_fast_14, 0

        .section .note.GNU-stack, "", @progbits
