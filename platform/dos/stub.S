/* stub.S - the DOS extender's real-mode half: the start of the .EXE, the
 * real-mode ends of the switches between the modes, the handlers DOS and
 * the BIOS call for Ctrl-C, Ctrl-Break and critical errors, and the exit.
 *
 * Linked at offset 0 of the MZ load image (mkexe.py: CS = DS = the load
 * segment, no relocations).  At the start it
 *  - checks for a 386 or later and for real mode (under a V86 monitor,
 *    EMM386 or a Windows DOS box, no raw switch is possible): otherwise it
 *    says so in one line and exits with status 1;
 *  - shrinks the program's memory block to the load image;
 *  - takes one DOS block for the real-mode stack and a transfer buffer;
 *  - takes the largest XMS block (locked: its linear address), or without
 *    XMS the memory INT 15h AH=88h reports, and enables A20: XMS, the
 *    BIOS, port 92h, the keyboard controller, each checked by a wrap test
 *    (a20_enable); with none working it says so and exits with status 1;
 *  - puts its own handlers on INT 1Bh, 23h and 24h;
 *  - switches to protected mode (CR0.PE), copies the 32-bit program from
 *    the load image to PM_BASE, clears its bss and jumps to pm_entry
 *    (entry.S).
 * rm_exit undoes all of it in the opposite order and ends the program
 * with INT 21h AH=4Ch.  The IDT, the interrupt vector table and the timer
 * are put back by the protected-mode side before it comes here.
 *
 * The stub's data (the GDT, the register block, the saved state) is at
 * load_base + its offset for the 32-bit side (extender.cpp's STUB()). */
#include "extender.h"

        .code16
        .section .stub, "awx"
        .globl rm_start
rm_start:
        movw %cs, %ax
        movw %ax, %ds
        movw %ax, %ss
        movw $init_stack_top, %sp
        movw %es, psp_seg
        movw %ax, load_seg
        cld

        /* A 386: FLAGS bits 12-15 are stuck at 1 on an 8086 and at 0 on
         * a 286 in real mode. */
        pushf
        popw %cx
        movw %cx, %ax
        andw $0x0fff, %ax
        pushw %ax
        popf
        pushf
        popw %ax
        andw $0xf000, %ax
        cmpw $0xf000, %ax
        je 1f
        movw %cx, %ax
        orw $0xf000, %ax
        pushw %ax
        popf
        pushf
        popw %ax
        pushw %cx
        popf
        testw $0xf000, %ax
        jnz 2f
1:      movw $msg_cpu, %dx
        jmp fail
2:
        /* Real mode, not V86: the machine status word's PE bit. */
        smsw %ax
        testb $1, %al
        movw $msg_v86, %dx
        jnz fail

        /* Keep only the load image (the program is copied out of it). */
        movw load_seg, %bx
        subw psp_seg, %bx
        addw $image_paras, %bx
        movw psp_seg, %ax
        movw %ax, %es
        movb $0x4a, %ah
        int $0x21
        movw $msg_memory, %dx
        jc fail

        /* The real-mode stack and the transfer buffer: one DOS block. */
        movb $0x48, %ah
        movw $RMBUF_PARAS, %bx
        int $0x21
        movw $msg_memory, %dx
        jc fail
        movw %ax, rmbuf_seg
        movw $RMSTACK_TOP, rm_sp_cur

        /* Extended memory: XMS if there is one. */
        movw $0x4300, %ax
        int $0x2f
        cmpb $0x80, %al
        jne no_xms
        movw $0x4310, %ax
        int $0x2f
        movw %bx, xms_entry
        movw %es, xms_entry+2
        movb $0x08, %ah                 /* largest free block, KB -> AX */
        lcall *xms_entry
        movw %ax, xms_kb
        movw %ax, %dx
        movb $0x09, %ah                 /* allocate DX KB -> DX handle */
        lcall *xms_entry
        cmpw $1, %ax
        jne fail_xmem
        movw %dx, xms_handle
        movb $0x0c, %ah                 /* lock -> DX:BX linear address */
        lcall *xms_entry
        cmpw $1, %ax
        jne fail_xmem
        movw %bx, xms_addr
        movw %dx, xms_addr+2
        movb $0x05, %ah                 /* local enable A20 */
        lcall *xms_entry
        cmpw $1, %ax
        jne have_xmem                   /* the other ways are tried next */
        movb $1, a20_by_xms
        jmp have_xmem
no_xms:
        movb $0x88, %ah                 /* KB above 1 MB -> AX */
        int $0x15
        movw %ax, xms_kb
        movl $0x100000, xms_addr
have_xmem:
        call a20_enable
        jc fail_a20
        /* The program is linked at PM_BASE: the block must hold it. */
        movl xms_addr, %eax
        cmpl $PM_BASE, %eax
        ja fail_xmem
        movzwl xms_kb, %ecx
        shll $10, %ecx
        addl %ecx, %eax
        movl %eax, xms_end
        cmpl $bss_end, %eax
        jb fail_xmem

        /* Ctrl-Break (INT 1Bh from the BIOS), Ctrl-C (INT 23h from DOS)
         * and critical errors (INT 24h) come to the stub from now on. */
        movw $0x351b, %ax
        int $0x21
        movw %bx, old_int1b
        movw %es, old_int1b+2
        movw $0x3523, %ax
        int $0x21
        movw %bx, old_int23
        movw %es, old_int23+2
        movw $0x3524, %ax
        int $0x21
        movw %bx, old_int24
        movw %es, old_int24+2
        movw $0x251b, %ax
        movw $rm_break, %dx
        int $0x21
        movw $0x2523, %ax
        movw $rm_break, %dx
        int $0x21
        movw $0x2524, %ax
        movw $rm_critical, %dx
        int $0x21

        /* Segment bases of the 16-bit descriptors, the GDT's address. */
        movzwl load_seg, %eax
        shll $4, %eax
        movl %eax, load_base
        movw %ax, gdt_code16+2
        movw %ax, gdt_data16+2
        shrl $16, %eax
        movb %al, gdt_code16+4
        movb %al, gdt_data16+4
        movl load_base, %eax
        addl $gdt, %eax
        movl %eax, gdtr+2
        movw load_seg, %ax
        movw %ax, rm_seg_patch          /* the far jump back to real mode */

        inb $0x21, %al
        movb %al, pic1_mask
        inb $0xa1, %al
        movb %al, pic2_mask

        cli
        lgdtl gdtr
        movl %cr0, %eax
        orb $1, %al
        movl %eax, %cr0
        ljmp $SEL_CODE16, $pm16_copy

/* 16-bit protected mode: copy the program up, clear its bss. */
pm16_copy:
        movw $SEL_DATA32, %ax
        movw %ax, %ds
        movw %ax, %es
        movl %cs:load_base, %esi
        addl $payload_lma, %esi
        movl $PM_BASE, %edi
        movl $payload_size, %ecx
        cld
        addr32 rep movsb
        movl $bss_start, %edi
        movl $bss_size, %ecx
        xorl %eax, %eax
        addr32 rep stosb
        movl %cs:load_base, %ebx
        ljmpl $SEL_CODE32, $pm_entry

/* After extended memory was taken: A20 and the memory given back first. */
fail_a20:
        movw $msg_a20, %si
        jmp 1f
fail_xmem:
        movw $msg_xmem, %si
1:      call xmem_release
        movw %si, %dx
fail:   /* DX: the message; status 1 */
        movb $0x09, %ah
        int $0x21
        movw $0x4c01, %ax
        int $0x21

/* ---- Ctrl-Break and Ctrl-C: noted, then the interrupted work goes on;
 * the 32-bit side ends the program at its next return from real mode. */
rm_break:
        movb $1, %cs:break_seen
        iret

/* ---- A critical error: the DOS call fails and the program sees the
 * failure; DOS does not abort it with the machine still taken.  Where
 * DOS allows "fail" (AH bit 3) that is the answer (AL = 3).  Where it
 * does not (DOS 2, or an error in DOS's own areas), DOS would take
 * "fail" for "abort": the handler then returns to the DOS call's caller
 * itself, as DOS documents for a handler that does not return to it,
 * with the caller's registers, the carry set and AX = 83 (fail on INT
 * 24h).  DOS is whole again at its next call above AH = 0Ch.  Retry
 * could ask forever; ignore would report a failure as a success. */
rm_critical:
        testb $0x08, %ah
        jz 1f
        movb $3, %al
        iret
1:      addw $6, %sp                    /* INT 24h's return address and flags */
        popw %ax                        /* the registers at the INT 21h */
        popw %bx
        popw %cx
        popw %dx
        popw %si
        popw %di
        popw %bp
        popw %ds
        popw %es
        pushw %bp                       /* then INT 21h's own return */
        movw %sp, %bp
        orb $1, 6(%bp)                  /* carry in its flags */
        popw %bp
        movw $83, %ax
        iret

/* ---- Switch up, interrupts off, to the 32-bit code at `target` (entry.S,
 * which loads the IDT).  The GDT is loaded again each time: real-mode
 * code may have loaded its own (the BIOS's block move, INT 15h AH=87h,
 * does, and so do RAM disks and caches without XMS). */
        .macro switch_up target
        lgdtl %cs:gdtr
        movl %cr0, %eax
        orb $1, %al
        movl %eax, %cr0
        ljmpl $SEL_CODE32, $\target
        .endm

/* ---- Switch down: protected mode (16-bit, CS = SEL_CODE16) to real mode,
 * then to the real-mode routine at rm_next with SS:SP = rmbuf_seg:rm_sp_next. */
        .globl switch_down16
switch_down16:
        movw $SEL_DATA16, %ax
        movw %ax, %ds
        movw %ax, %es
        movw %ax, %fs
        movw %ax, %gs
        movw %ax, %ss
        movl %cr0, %eax
        andb $0xfe, %al
        movl %eax, %cr0
        .byte 0xea
        .word rm_dispatch
rm_seg_patch:
        .word 0
rm_dispatch:
        movw %cs, %ax
        movw %ax, %ds
        movw %ax, %es
        movw rmbuf_seg, %ax
        movw %ax, %ss
        movzwl rm_sp_next, %esp
        lidt rm_idtr
        jmp *rm_next

/* ---- Real-mode call: rm_kind < 256: INT n through the vector table;
 * RM_FAR_CALL: far call to rmcs CS:IP; RM_FAR_INTR: interrupt-style call
 * (flags pushed, IF off) to rmcs CS:IP.
 *
 * The block rmcs, rm_kind and rm_target are shared by every real-mode
 * call, also by the ones an interrupt's handler makes (a reflected IRQ):
 * they are read and written only while interrupts are off.  Interrupts
 * come on no earlier than the IRET that enters the routine (flags and
 * CS:IP at once) and go off again before the first result is stored; an
 * interrupt that arrives in between finds every register saved by the
 * real-mode entry of interrupts (rm_irq_common) and restored after it. */
        .globl rm_call_entry
rm_call_entry:
        movw rmcs+RMCS_IP, %ax
        movw rmcs+RMCS_CS, %dx
        cmpl $RM_FAR_CALL, rm_kind
        jae 1f
        xorw %bx, %bx
        movw %bx, %es
        movw rm_kind, %bx
        shlw $2, %bx
        movw %es:(%bx), %ax
        movw %es:2(%bx), %dx
1:      movw %ax, rm_target
        movw %dx, rm_target+2
        movw rmcs+RMCS_FLAGS, %cx
        cmpl $RM_FAR_CALL, rm_kind
        je 2f
        pushw %cx                       /* INT: the flags its IRET restores */
        andw $0xfcff, %cx               /* entered with IF and TF off */
2:      pushw %cs                       /* the routine returns to rm_call_back */
        pushw $rm_call_back
        pushw %cx                       /* the IRET below: its flags, */
        pushw rm_target+2               /* then the routine's CS:IP */
        pushw rm_target
        movl rmcs+RMCS_EAX, %eax
        movl rmcs+RMCS_EBX, %ebx
        movl rmcs+RMCS_ECX, %ecx
        movl rmcs+RMCS_EDX, %edx
        movl rmcs+RMCS_ESI, %esi
        movl rmcs+RMCS_EDI, %edi
        movl rmcs+RMCS_EBP, %ebp
        movw rmcs+RMCS_ES, %es
        movw rmcs+RMCS_FS, %fs
        movw rmcs+RMCS_GS, %gs
        movw rmcs+RMCS_DS, %ds
        iret
rm_call_back:
        pushf
        cli
        popw %cs:rmcs+RMCS_FLAGS
        movl %eax, %cs:rmcs+RMCS_EAX
        movl %ebx, %cs:rmcs+RMCS_EBX
        movl %ecx, %cs:rmcs+RMCS_ECX
        movl %edx, %cs:rmcs+RMCS_EDX
        movl %esi, %cs:rmcs+RMCS_ESI
        movl %edi, %cs:rmcs+RMCS_EDI
        movl %ebp, %cs:rmcs+RMCS_EBP
        movw %ds, %cs:rmcs+RMCS_DS
        movw %es, %cs:rmcs+RMCS_ES
        movw %fs, %cs:rmcs+RMCS_FS
        movw %gs, %cs:rmcs+RMCS_GS
        switch_up pm_call_return

/* ---- A hardware interrupt (or the library's INT 18h) arriving in real
 * mode on a vector whose protected-mode handler the program installed:
 * up to protected mode, the handler, back. */
        .macro rmhook v
        .globl rm_irq_\v
rm_irq_\v:
        pushw $\v
        jmp rm_irq_common
        .endm
        rmhook 0x08
        rmhook 0x09
        rmhook 0x0a
        rmhook 0x0b
        rmhook 0x0c
        rmhook 0x0d
        rmhook 0x0e
        rmhook 0x0f
        rmhook 0x70
        rmhook 0x71
        rmhook 0x72
        rmhook 0x73
        rmhook 0x74
        rmhook 0x75
        rmhook 0x76
        rmhook 0x77
        rmhook 0x18
rm_irq_common:
        cli                             /* a chained call may come with IF on */
        pushal
        pushw %ds
        pushw %es
        pushw %fs
        pushw %gs
        movw %ss, %cs:cb_ss
        movw %sp, %cs:cb_sp
        movw %sp, %bp
        movw 40(%bp), %ax
        movw %ax, %cs:cb_vector
        switch_up pm_callback
        .globl rm_irq_return
rm_irq_return:
        movw %cs:cb_ss, %ss
        movw %cs:cb_sp, %sp
        popw %gs
        popw %fs
        popw %es
        popw %ds
        popal
        addw $2, %sp
        iret

/* ---- While the program runs the master 8259 raises IRQ n on a free
 * vector instead of 8 + n (off the processor's exceptions, extender.cpp);
 * in real mode that vector passes it on to INT 8 + n, where DOS, the BIOS
 * and resident programs have their handlers. */
        .macro rmfwd n
        .globl rm_fwd_\n
rm_fwd_\n:
        int $(8 + \n)
        iret
        .endm
        rmfwd 0
        rmfwd 1
        rmfwd 2
        rmfwd 3
        rmfwd 4
        rmfwd 5
        rmfwd 6
        rmfwd 7

/* ---- Exit: the 8259 masks, INT 1Bh/23h/24h, A20 and XMS as found, then
 * INT 21h AH=4Ch with the program's status. */
        .globl rm_exit
rm_exit:
        movb pic1_mask, %al
        outb %al, $0x21
        movb pic2_mask, %al
        outb %al, $0xa1
        sti
        pushw %ds
        movw $0x251b, %ax
        ldsw %cs:old_int1b, %dx
        int $0x21
        movw $0x2523, %ax
        ldsw %cs:old_int23, %dx
        int $0x21
        movw $0x2524, %ax
        ldsw %cs:old_int24, %dx
        int $0x21
        popw %ds
        call xmem_release
        movb exit_code, %al
        movb $0x4c, %ah
        int $0x21

/* ---- A20 on, for the memory above 1 MB: each way in turn until the
 * wrap test finds it on.  XMS's local enable, when there is XMS, comes
 * first (above); then the line as found, the BIOS (INT 15h AX=2401h),
 * the fast gate of port 92h (bit 0, the reset, kept clear), and last the
 * keyboard controller's output port, the AT's own way, slow and holding
 * the reset line too.  CF set when none works.  Each way tried is noted,
 * for xmem_release to undo. */
a20_enable:
        call a20_is_on
        jnz 8f
        movw $0x2401, %ax               /* the BIOS's A20 enable */
        int $0x15
        jc 1f
        movb $1, a20_by_bios
        call a20_wait
        jnz 8f
1:      inb $0x92, %al                  /* fast A20, the old value kept */
        movb %al, port92
        movb $1, a20_by_port
        orb $2, %al
        andb $0xfe, %al                 /* bit 0 would reset the processor */
        outb %al, $0x92
        call a20_wait
        jnz 8f
        movb $0xdf, %ah                 /* output port: A20 on, no reset */
        call kbc_output_port
        movb $1, a20_by_kbc
        call a20_wait
        jnz 8f
        stc
        ret
8:      clc
        ret

/* The wrap test, repeated for a while (a gate may take time to switch):
 * ZF clear when A20 is on. */
a20_wait:
        pushw %cx
        xorw %cx, %cx
1:      call a20_is_on
        loopz 1b
        popw %cx
        ret

/* The wrap test: ZF clear when A20 is on, that is when the byte at
 * FFFF:0510 (1 MB + 500h) is not the byte at 0000:0500.  Both bytes are
 * put back; AX and BX clobbered. */
a20_is_on:
        pushw %ds
        pushw %es
        pushf
        cli
        xorw %ax, %ax
        movw %ax, %ds
        notw %ax
        movw %ax, %es
        movb 0x500, %bl
        movb %es:0x510, %bh
        movb $0x00, 0x500
        movb $0xff, %es:0x510
        movb 0x500, %al                 /* 0FFh: the same byte, A20 off */
        movb %bh, %es:0x510
        movb %bl, 0x500
        popf
        popw %es
        popw %ds
        cmpb $0xff, %al
        ret

/* AH to the keyboard controller's output port (command D1h), each byte
 * once the controller has taken the one before (status bit 1 clear,
 * waited for at most 65536 reads), interrupts off meanwhile. */
kbc_output_port:
        pushf
        cli
        call kbc_ready
        movb $0xd1, %al
        outb %al, $0x64
        call kbc_ready
        movb %ah, %al
        outb %al, $0x60
        call kbc_ready
        popf
        ret
kbc_ready:
        pushw %cx
        xorw %cx, %cx
1:      inb $0x64, %al
        testb $2, %al
        loopnz 1b
        popw %cx
        ret

/* A20 as found (each way tried undone, the last first), the XMS block
 * unlocked and freed. */
xmem_release:
        cmpb $0, a20_by_kbc
        je 1f
        movb $0xdd, %ah                 /* output port: A20 off, no reset */
        call kbc_output_port
1:      cmpb $0, a20_by_port
        je 1f
        movb port92, %al
        outb %al, $0x92
1:      cmpb $0, a20_by_bios
        je 1f
        movw $0x2400, %ax               /* the BIOS's A20 disable */
        int $0x15
1:      cmpb $0, a20_by_xms
        je 2f
        movb $0x06, %ah                 /* local disable A20 */
        lcall *xms_entry
2:      movw xms_handle, %dx
        testw %dx, %dx
        jz 3f
        movb $0x0d, %ah                 /* unlock (fails harmlessly if not locked) */
        lcall *xms_entry
        movw xms_handle, %dx
        movb $0x0a, %ah                 /* free */
        lcall *xms_entry
3:      ret

/* ---- Data shared with the protected-mode side (at load_base + offset). */
        .balign 8
gdt:    .quad 0
        .quad 0x00CF9A000000FFFF        /* 0x08 flat code, 32-bit */
        .quad 0x00CF92000000FFFF        /* 0x10 flat data */
gdt_code16:
        .quad 0x00009A000000FFFF        /* 0x18 code, 16-bit, base = load_base */
gdt_data16:
        .quad 0x000092000000FFFF        /* 0x20 data, 64 KB, base = load_base */
gdt_end:
        .balign 4
        .word 0
gdtr:   .word gdt_end - gdt - 1
        .long 0
        .word 0
rm_idtr: .word 0x3ff
        .long 0
        .balign 4
        .globl rmcs, rm_kind, rm_next, rm_sp_cur, rm_sp_next, load_base, load_seg, psp_seg
        .globl rmbuf_seg, xms_addr, xms_end, xms_kb, exit_code, cb_sp, cb_vector, break_seen
rmcs:   .skip RMCS_SIZE
rm_kind: .long 0
rm_target: .long 0
load_base: .long 0
xms_addr: .long 0
xms_end: .long 0
xms_entry: .long 0
old_int1b: .long 0
old_int23: .long 0
old_int24: .long 0
cb_sp:  .word 0                         /* cb_sp and cb_ss: one 32-bit word */
cb_ss:  .word 0
cb_vector: .word 0
rm_next: .word 0
rm_sp_cur: .word 0
rm_sp_next: .word 0
load_seg: .word 0
psp_seg: .word 0
rmbuf_seg: .word 0
xms_kb: .word 0
xms_handle: .word 0
exit_code: .byte 0
pic1_mask: .byte 0
pic2_mask: .byte 0
port92: .byte 0
a20_by_port: .byte 0
a20_by_xms: .byte 0
a20_by_bios: .byte 0
a20_by_kbc: .byte 0
break_seen: .byte 0
msg_cpu: .ascii "koru dos: this program needs a 386 or later\r\n$"
msg_v86: .ascii "koru dos: the processor is in virtual 8086 mode (EMM386, QEMM or a Windows DOS box): run the program from plain DOS\r\n$"
msg_memory: .ascii "koru dos: not enough conventional memory\r\n$"
msg_xmem: .ascii "koru dos: not enough extended memory at 2 MB\r\n$"
msg_a20: .ascii "koru dos: the A20 line cannot be enabled (XMS, the BIOS, port 92h and the keyboard controller tried): no memory above 1 MB\r\n$"
        .balign 16
init_stack:
        .skip 512
        .globl init_stack_top
init_stack_top:
        .balign 16
        .section .note.GNU-stack, "", @progbits
