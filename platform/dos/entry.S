/* entry.S - the DOS extender's protected-mode glue: the entry from the
 * stub, the real-mode call thunk, the entry of interrupts carried up from
 * real mode, and the last switch down to the stub's exit.  Linked at
 * PM_BASE with the program.  The IDT's entry stubs are platform/pc32/isr.S.
 *
 * The stub's data is addressed as load_base + its offset (the stub is
 * linked at 0). */
#include "extender.h"

/* The flat data selector in DS, ES, FS, GS and SS (AX clobbered). */
        .macro flat_data_segments
        movw $SEL_DATA32, %ax
        movw %ax, %ds
        movw %ax, %es
        movw %ax, %fs
        movw %ax, %gs
        movw %ax, %ss
        .endm

/* The switch down to the stub's real-mode code at `next` (EBX =
 * load_base), on the stub's stack where it stands; with `frame`, a later
 * switch down starts that much lower, below the stack `next` runs on. */
        .macro switch_down next, frame
        movw rm_sp_cur(%ebx), %ax
        movw %ax, rm_sp_next(%ebx)
        .ifnb \frame
        subw $\frame, rm_sp_cur(%ebx)
        .endif
        movw $\next, rm_next(%ebx)
        ljmp $SEL_CODE16, $switch_down16
        .endm

        .code32
        .section .text.entry, "ax"
        .globl pm_entry
pm_entry:                               /* from the stub: EBX = load_base */
        flat_data_segments
        movl $pm_stack_top, %esp
        pushl $2                        /* real mode leaves NT and IOPL set: clear them */
        popfl
        movl %ebx, load_base_pm
        pushl $0                        /* no return address frame */
        movl %esp, %ebp
        call dos_main                   /* extender.cpp: never returns */
1:      cli
        hlt
        jmp 1b

/* void pm_to_exit(void): the last switch down, to the stub's rm_exit. */
        .text
        .globl pm_to_exit
pm_to_exit:
        cli
        movl load_base_pm, %ebx
        switch_down rm_exit

/* void rm_call(struct RmRegs *r, unsigned kind): kind < 256 is INT kind,
 * RM_FAR_CALL and RM_FAR_INTR call r->cs:r->ip.  The register block goes
 * down and comes back through the stub's rmcs. */
        .globl rm_call
rm_call:
        pushl %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        pushfl
        cli
        cld
        movl load_base_pm, %ebx
        movl 24(%esp), %esi
        leal rmcs(%ebx), %edi
        movl $RMCS_SIZE/4, %ecx
        rep movsl
        movl 28(%esp), %eax
        movl %eax, rm_kind(%ebx)
        pushl saved_pm_esp
        movl %esp, saved_pm_esp
        switch_down rm_call_entry, RM_FRAME
        .globl pm_call_return
pm_call_return:
        flat_data_segments
        movl saved_pm_esp, %esp
        lidt pm_idtr
        popl saved_pm_esp
        movl load_base_pm, %ebx
        addw $RM_FRAME, rm_sp_cur(%ebx)
        leal rmcs(%ebx), %esi
        movl 24(%esp), %edi
        movl $RMCS_SIZE/4, %ecx
        cld
        rep movsl
        popfl
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret

/* An interrupt that came in real mode on a vector the program hooked:
 * its handler on the stack below the last rm_call's, then back down. */
        .globl pm_callback
pm_callback:
        flat_data_segments
        movl saved_pm_esp, %esp
        lidt pm_idtr
        pushl $2                        /* flags as real mode left them: NT and IOPL off */
        popfl
        cld
        movl load_base_pm, %ebx
        pushl cb_sp(%ebx)               /* cb_sp and cb_ss */
        movzwl cb_vector(%ebx), %eax
        pushl %eax                      /* no FPU state: nothing uses one */
        call irq_from_real_mode         /* extender.cpp */
        addl $4, %esp
        cli
        movl load_base_pm, %ebx
        popl %eax
        movl %eax, cb_sp(%ebx)
        switch_down rm_irq_return

        .data
        .globl load_base_pm, pm_idtr
load_base_pm: .long 0
saved_pm_esp: .long 0
        .align 4
        .word 0
pm_idtr: .word 0
        .long 0

        .bss
        .align 16
        .skip 65536
pm_stack_top:

        .section .note.GNU-stack, "", @progbits
