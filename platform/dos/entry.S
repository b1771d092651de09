/* entry.S - the DOS extender's protected-mode glue: the entry from the
 * stub, the real-mode call thunk, the entry of interrupts carried up from
 * real mode, the last switch down to the stub's exit; a VCPI client's
 * switch down through its server; a DPMI client's calls of its host and
 * its entries for the host's IRQs, exceptions and real-mode callback.  Linked at
 * PM_BASE with the program (and relocated with it where a DPMI host puts
 * it elsewhere: every absolute address of it is in dos-reloc.py's
 * table).  The IDT's entry stubs are platform/pc32/isr.S.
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
        cmpb $WAY_VCPI, dos_way(%ebx)
        je vcpi_down
        ljmp $SEL_CODE16, $switch_down16
        .endm

        .code32
        .section .text.entry, "ax"
        .globl pm_entry
pm_entry:                               /* from the stub: EBX = load_base, EDX = the flat data selector */
        movw %dx, %ds
        movw %dx, %es
        movw %dx, %fs
        movw %dx, %gs
        movw %dx, %ss
        movl $pm_stack_top, %esp
        movl %edx, data_selector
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
        cmpb $WAY_DPMI, dos_way(%ebx)
        je 1f
        switch_down rm_exit
1:      movzwl dpmi_cs16(%ebx), %eax    /* a DPMI client: to the stub's 16-bit end */
        movzwl dpmi_ds16(%ebx), %ecx
        movw %cx, %ds
        movw %cx, %ss
        movl $init_stack_top, %esp
        pushl %eax
        pushl $dpmi_exit16
        lretl

/* A VCPI client's switch down (EBX = load_base, rm_next and rm_sp_next
 * set): the far call to the server's entry with AX=DE0Ch, on a stack in
 * the first megabyte (the stub's), the V86 registers above the return
 * address: to rm_dispatch_v86 on the real-mode stack. */
vcpi_down:
        cli
        movw $SEL_DATA32, %ax
        movw %ax, %ds
        movw %ax, %ss
        leal init_stack_top(%ebx), %esp
        movzwl load_seg(%ebx), %eax
        movzwl rmbuf_seg(%ebx), %ecx
        movzwl rm_sp_next(%ebx), %edx
        pushl %eax                      /* GS */
        pushl %eax                      /* FS */
        pushl %eax                      /* DS */
        pushl %eax                      /* ES */
        pushl %ecx                      /* SS */
        pushl %edx                      /* ESP */
        pushl $0                        /* (EFLAGS) */
        pushl %eax                      /* CS */
        pushl $rm_dispatch_v86          /* EIP */
        movl $0xde0c, %eax
        lcall *vcpi_entry(%ebx)

/* void dpmi_host_call_ds(union REGS* r, uint16_t ds): INT 31h of the DPMI
 * host with r's EAX, EBX, ECX, EDX, ESI, EDI, DS = ds and ES the flat data
 * selector; r's registers and carry after it. */
        .globl dpmi_host_call_ds
dpmi_host_call_ds:
        pushl %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        movl 20(%esp), %ebp
        movl 24(%esp), %eax
        pushl %eax                      /* DS for the call */
        movl 0(%ebp), %eax
        movl 4(%ebp), %ebx
        movl 8(%ebp), %ecx
        movl 12(%ebp), %edx
        movl 16(%ebp), %esi
        movl 20(%ebp), %edi
        pushl %ebp
        pushl %ds
        movl 8(%esp), %ebp
        movw %bp, %ds
        movl 4(%esp), %ebp
        int $0x31
        popl %ds
        popl %ebp
        leal 4(%esp), %esp              /* (the carry kept) */
        movl %eax, 0(%ebp)
        movl %ebx, 4(%ebp)
        movl %ecx, 8(%ebp)
        movl %edx, 12(%ebp)
        movl %esi, 16(%ebp)
        movl %edi, 20(%ebp)
        sbbl %eax, %eax
        andl $1, %eax
        movl %eax, 24(%ebp)
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret

/* The hardware interrupts of a DPMI client (DPMI 0205h puts these on the
 * IRQ vectors): the host calls them on its own stack when the interrupt
 * came in real mode, so the handler runs on a stack of the program's
 * own (DS = SS, as the C++ code needs), one slice per nesting level. */
        .macro dpmi_irq v
        .globl dpmi_irq_\v
dpmi_irq_\v:
        pushl $\v
        jmp dpmi_irq_common
        .endm
        dpmi_irq 0x08
        dpmi_irq 0x09
        dpmi_irq 0x0a
        dpmi_irq 0x0b
        dpmi_irq 0x0c
        dpmi_irq 0x0d
        dpmi_irq 0x0e
        dpmi_irq 0x0f
        dpmi_irq 0x70
        dpmi_irq 0x71
        dpmi_irq 0x72
        dpmi_irq 0x73
        dpmi_irq 0x74
        dpmi_irq 0x75
        dpmi_irq 0x76
        dpmi_irq 0x77
/* The real-mode callback (DPMI 0303h) that INT 18h in real mode leads to
 * while the program holds protected-mode vector 18h (the library's stub
 * for IRQs 8 to 15 issues it): the real-mode IRET done on the callback's
 * register block (DS:ESI the real-mode stack, ES:EDI the block), then the
 * vector's handler as an IRQ's. */
        .globl dpmi_rm_int18
dpmi_rm_int18:
        cld
        lodsw                           /* IP, CS, FLAGS from the real-mode stack */
        movw %ax, %es:RMCS_IP(%edi)
        lodsw
        movw %ax, %es:RMCS_CS(%edi)
        lodsw
        movw %ax, %es:RMCS_FLAGS(%edi)
        addw $6, %es:RMCS_SP(%edi)
        pushl $0x18
dpmi_irq_common:
        pushal
        pushl %ds
        pushl %es
        pushl %fs
        pushl %gs
        movl 48(%esp), %esi             /* the vector */
        movw %cs:data_selector, %ax
        movw %ax, %ds
        movw %ax, %es
        movl %esp, %ebx                 /* the interrupted stack */
        movw %ss, %cx
        cmpw %ax, %cx
        je 1f
        movw %ax, %ss                   /* the program's: a slice of irq_stack */
        movl irq_stack_next, %esp
        subl $IRQ_STACK_SLICE, irq_stack_next
1:      pushl %ecx
        pushl %ebx
        cld
        pushl %esi
        call dpmi_irq_entry             /* extender.cpp */
        addl $4, %esp
        popl %ebx
        popl %ecx
        movw %cs:data_selector, %ax
        cmpw %ax, %cx
        je 2f
        addl $IRQ_STACK_SLICE, irq_stack_next
        movw %cx, %ss
        movl %ebx, %esp
2:      popl %gs
        popl %fs
        popl %es
        popl %ds
        popal
        addl $4, %esp
        iret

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

/* The CPU exceptions of a DPMI client (DPMI 0203h puts these on them):
 * the host calls them on its own stack with a far return to it, the error
 * code and the faulting CS:EIP, EFLAGS and SS:ESP; the return goes to
 * dpmi_fault_resume on a stack of its own instead, with the exception's
 * number, error code and EIP kept for it. */
        .macro dpmi_exc n
        .globl dpmi_exc_\n
dpmi_exc_\n:
        pushl $\n
        jmp dpmi_exc_common
        .endm
        dpmi_exc 0
        dpmi_exc 4
        dpmi_exc 5
        dpmi_exc 6
        dpmi_exc 7
        dpmi_exc 10
        dpmi_exc 11
        dpmi_exc 12
        dpmi_exc 13
        dpmi_exc 14
        dpmi_exc 16
dpmi_exc_common:                        /* 0: n, 4: return EIP, CS, 12: error, 16: EIP, CS, EFLAGS, ESP, SS */
        pushl %eax
        pushl %ds
        movw %cs:data_selector, %ax
        movw %ax, %ds
        movl 8(%esp), %eax
        movl %eax, fault_vector
        movl 20(%esp), %eax
        movl %eax, fault_error
        movl 24(%esp), %eax
        movl %eax, fault_eip
        movl $dpmi_fault_resume, 24(%esp)
        xorl %eax, %eax
        movw %cs, %ax
        movl %eax, 28(%esp)
        andl $~0x100, 32(%esp)          /* no single step */
        movl $fault_stack_top, 36(%esp)
        movl data_selector, %eax
        movl %eax, 40(%esp)
        popl %ds
        popl %eax
        addl $4, %esp
        lret
dpmi_fault_resume:
        movl %cs:data_selector, %eax
        movw %ax, %ds
        movw %ax, %es
        movw %ax, %fs
        movw %ax, %gs
        cld
        pushl fault_error
        pushl fault_eip
        pushl fault_vector
        call dpmi_fault                 /* extender.cpp: never returns */
1:      jmp 1b

        .data
        .globl load_base_pm, pm_idtr
load_base_pm: .long 0
data_selector: .long SEL_DATA32
fault_vector: .long 0
fault_error: .long 0
fault_eip: .long 0
irq_stack_next: .long irq_stack_top
saved_pm_esp: .long 0
        .align 4
        .word 0
pm_idtr: .word 0
        .long 0

        .bss
        .align 16
        .skip 65536
pm_stack_top:
        .skip IRQ_STACK_SLICE * 4
irq_stack_top:
        .skip 0x4000
fault_stack_top:

        .section .note.GNU-stack, "", @progbits
