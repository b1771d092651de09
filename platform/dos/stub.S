/* stub.S - the DOS extender's real-mode half: the start of the .EXE, the
 * real-mode ends of the switches between the modes, the handlers DOS and
 * the BIOS call for Ctrl-C, Ctrl-Break and critical errors, and the exit.
 *
 * Linked at offset 0 of the MZ load image (link.ld writes the MZ header:
 * CS = DS = the load segment, no MZ relocations; dos-reloc.py appends
 * the 32-bit program's own relocation table).  At the start it
 *  - checks for a 386 or later; reads KORU_DOS_WAY (auto, raw, dpmi,
 *    dpmi-reloc: way_setting), which may force a way; asks for a DPMI host (INT 2Fh AX=1687h)
 *    and, with one that takes 32-bit clients, becomes its client
 *    (dpmi_switch); else checks for real mode, or under a V86 monitor
 *    for a VCPI server, whose client it becomes (vcpi_memory, vcpi_up,
 *    entry.S's vcpi_down: its page tables, its pages, the switches
 *    through DE0Ch); with neither it says so in one line, naming what
 *    would serve, and exits with status 1;
 *  - shrinks the program's memory block to the load image and the
 *    relocation table after it;
 *  - takes one DOS block for the real-mode stack and a transfer buffer;
 *  - takes the largest XMS block (locked: its physical address), or
 *    without XMS the memory INT 15h AH=88h reports, or where that is too
 *    little the pages of an EMS driver in real mode (ems_take), and
 *    enables A20: XMS, the BIOS, port 92h, the keyboard controller, each
 *    checked by a wrap test (a20_enable); with none working it says so and
 *    exits with status 1; a block too small for the program is given back
 *    with one line saying what the program needs and what is free;
 *  - puts its own handlers on INT 1Bh, 23h and 24h;
 *  - switches to protected mode (CR0.PE), builds the page directory and
 *    tables at the block's start (linear 0 to PM_BASE is physical memory,
 *    PM_BASE on the rest of the block), turns paging on (CR0.PG), copies
 *    the 32-bit program from the load image to PM_BASE, clears its bss
 *    and jumps to pm_entry (entry.S).  Every switch down turns paging and
 *    protected mode off together, every switch up both on (the code that
 *    does it is in conventional memory, at the same linear and physical
 *    address).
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
        movw %es:0x2c, %bx              /* (a DPMI host makes PSP:2Ch a selector) */
        movw %bx, env_seg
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
        /* KORU_DOS_WAY=raw, dpmi or dpmi-reloc forces a way (auto: the usual). */
        call way_setting
        movw $msg_way_setting, %dx
        jc fail
        /* A DPMI host that takes 32-bit programs (INT 2Fh AX=1687h): the
         * program becomes its client, in real mode or under a V86
         * monitor alike. */
        cmpb $WAY_FORCE_RAW, way_forced
        je 1f
        movw $0x1687, %ax
        int $0x2f
        testw %ax, %ax
        jnz 3f
        testb $1, %bl
        jz 3f
        movw %di, dpmi_entry
        movw %es, dpmi_entry+2
        movw %si, dpmi_paras
        movb $WAY_DPMI, dos_way
        jmp 2f
3:      cmpb $WAY_FORCE_DPMI, way_forced
        movw $msg_no_dpmi, %dx
        je fail
        cmpb $WAY_FORCE_DPMI_RELOC, way_forced
        movw $msg_no_dpmi_reloc, %dx
        je fail
1:
        /* Real mode, or a V86 monitor with VCPI (INT 67h AX=DE00h): the
         * machine status word's PE bit. */
        smsw %ax
        testb $1, %al
        jz 2f
        call vcpi_present
        movw $msg_v86, %dx
        jc fail
        movb $WAY_VCPI, dos_way
2:

        /* Keep only the load image (the program is copied out of it)
         * with the relocation table after it (dos-reloc.py: its bytes,
         * then the words). */
        movw load_seg, %ax
        addw $image_paras, %ax
        movw %ax, %es
        movl %es:0, %eax
        addl $4 + 15, %eax
        shrl $4, %eax
        movw load_seg, %bx
        subw psp_seg, %bx
        addw $image_paras, %bx
        addw %ax, %bx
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

        cmpb $WAY_DPMI, dos_way
        je have_memory                  /* the host's memory, taken in protected mode */
        cmpb $WAY_VCPI, dos_way
        je vcpi_memory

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
        testw %ax, %ax
        jz fail_xmem                    /* none free */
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
        jc 1f
        movw %ax, xms_kb
1:      movl $0x100000, xms_addr
        cmpw $need_kb, xms_kb
        jae have_xmem
        call ems_take                   /* too little: EMS's pages, if there are */
        jnc have_ems
have_xmem:
        call a20_enable
        jc fail_a20
        /* The block, wherever it is, holds the page directory and the
         * page tables first, then the program's pages: linear 0 to
         * PM_BASE stays the physical memory (conventional memory, the
         * HMA), the program's pages follow at PM_BASE.  pt_count tables
         * cover linear 0 to PM_BASE + the block's pages. */
        movl xms_addr, %eax
        addl $0xfff, %eax
        andl $0xfffff000, %eax
        movl %eax, pt_phys
        movzwl xms_kb, %ecx
        shll $10, %ecx
        addl xms_addr, %ecx
        andl $0xfffff000, %ecx          /* the block's end, whole pages */
        subl %eax, %ecx
        jbe fail_xmem
        shrl $12, %ecx                  /* the block's pages */
        leal (PM_BASE >> 12) + 1023(%ecx), %edx
        shrl $10, %edx                  /* page tables */
        movl %edx, pt_count
        incl %edx                       /* and the directory */
        subl %edx, %ecx
        jbe fail_xmem
        movl %ecx, prog_pages
        shll $12, %edx
        addl %edx, %eax
        movl %eax, prog_phys
        shll $12, %ecx
        addl $PM_BASE, %ecx
        movl %ecx, xms_end              /* the program's linear end */
        cmpl $bss_end, %ecx
        jb fail_xmem
        jmp have_memory

        /* EMS's pages: the tables first, then the program's, each found
         * by its mark where it is (pm16_ems). */
have_ems:
        call a20_enable                 /* (the marks are found above 1 MB) */
        jc fail_a20
        movl ems_chunks, %ecx
        leal (PM_BASE >> 12) + 1023(%ecx), %edx
        shrl $10, %edx
        cmpl $EMS_MAX_TABLES, %edx
        jbe 1f
        movl $EMS_MAX_TABLES, %edx
1:      movl %edx, pt_count
        incl %edx
        subl %edx, %ecx
        movl %ecx, prog_pages
        shll $12, %ecx
        addl $PM_BASE, %ecx
        movl %ecx, xms_end
        cmpl $bss_end, %ecx
        jb fail_xmem
have_memory:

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
        movl load_base, %eax            /* DE0Ch's GDTR and IDTR values: linear */
        addl %eax, vcpi_regs+4
        addl %eax, vcpi_regs+8
        movl load_base, %eax            /* the TSS of a VCPI client */
        addl $vcpi_tss, %eax
        movw %ax, gdt_tss+2
        shrl $16, %eax
        movb %al, gdt_tss+4
        movb %ah, gdt_tss+7
        movl load_base, %eax
        addl $gdt, %eax
        movl %eax, gdtr+2
        movw load_seg, %ax
        movw %ax, rm_seg_patch          /* the far jump back to real mode */

        inb $0x21, %al
        movb %al, pic1_mask
        inb $0xa1, %al
        movb %al, pic2_mask

        cmpb $WAY_DPMI, dos_way
        je dpmi_switch
        cmpb $WAY_VCPI, dos_way
        jne 1f
        movl $pm16_vcpi, vcpi_eip       /* through the VCPI server, paging on */
        movw $SEL_CODE16, vcpi_cs
        call vcpi_up
1:      cli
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
        cmpb $0, %cs:ems_handle_set
        jne pm16_ems
        /* The directory and the tables, cleared, then filled. */
        movl %cs:pt_phys, %edi
        movl %cs:pt_count, %ecx
        incl %ecx
        shll $10, %ecx
        xorl %eax, %eax
        cld
        addr32 rep stosl
        movl %cs:pt_phys, %edi          /* directory entry i: table i */
        leal 0x1000 + PTE_RW(%edi), %eax
        movl %cs:pt_count, %ecx
1:      addr32 stosl
        addl $0x1000, %eax
        decl %ecx
        jnz 1b
        movl %cs:pt_phys, %edi          /* the tables: linear page n at 4n */
        addl $0x1000, %edi
        movl $PTE_RW, %eax              /* 0 to PM_BASE: itself */
        movl $PM_BASE >> 12, %ecx
1:      addr32 stosl
        addl $0x1000, %eax
        decl %ecx
        jnz 1b
        movl %cs:prog_phys, %eax        /* PM_BASE on: the program's pages */
        orl $PTE_RW, %eax
        movl %cs:prog_pages, %ecx
1:      addr32 stosl
        addl $0x1000, %eax
        decl %ecx
        jnz 1b
paging_on:
        movl %cs:pt_phys, %eax
        movl %eax, %cr3
        movl %cr0, %eax
        orl $CR0_PG, %eax
        movl %eax, %cr0
        jmp pm16_program
/* A VCPI client arrives here, its page tables (built in real mode) in use. */
pm16_vcpi:
        movw $SEL_DATA32, %ax
        movw %ax, %ds
        movw %ax, %es
pm16_program:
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
        movl $SEL_DATA32, %edx
        ljmpl $SEL_CODE32, $pm_entry

/* ---- The DPMI host's client: its data block, its switch (AX=1: a
 * 32-bit client); then, in 16-bit protected mode on the host's
 * selectors for this segment, flat code and data selectors (base 0,
 * limit 4 GB), the program's memory at linear PM_BASE (DPMI 0504h: the
 * program is linked there) or, where the host refuses that (DPMI 0.9) or
 * KORU_DOS_WAY=dpmi-reloc asks, wherever 0501h puts it, the program
 * copied up, its bss cleared, and elsewhere than at PM_BASE the
 * relocation table applied (dos-reloc.py). */
dpmi_switch:
        movw dpmi_paras, %bx
        xorw %ax, %ax
        testw %bx, %bx
        jz 1f
        movb $0x48, %ah
        int $0x21
        movw $msg_memory, %dx
        jc fail_late
1:      movw %ax, %es
        movw $1, %ax
        lcall *dpmi_entry
        movw $msg_dpmi_switch, %dx
        jc fail_late
        movw %cs, dpmi_cs16             /* DS: this segment's data selector */
        movw %ds, dpmi_ds16
        xorw %ax, %ax                   /* two descriptors */
        movw $2, %cx
        int $0x31
        jc dpmi_fail
        movw %ax, dpmi_code32
        movw $0x0003, %ax
        int $0x31
        addw dpmi_code32, %ax
        movw %ax, dpmi_data32
        movw dpmi_code32, %bx
        movw $0xc0fa, %si               /* 32-bit code, DPL 3 */
        call dpmi_flat
        jc dpmi_fail
        movw dpmi_data32, %bx
        movw $0xc0f2, %si               /* 32-bit data, DPL 3 */
        call dpmi_flat
        jc dpmi_fail
        pushw %ds                       /* the largest free block -> ECX */
        popw %es
        movl $dpmi_info, %edi
        movw $0x0500, %ax
        int $0x31
        movl dpmi_info, %ecx
        andl $0xfffff000, %ecx
        cmpl $DPMI_MAX_BYTES, %ecx
        jbe 1f
        movl $DPMI_MAX_BYTES, %ecx
1:      movl %ecx, %eax
        shrl $10, %eax
        cmpl $0xffff, %eax
        jbe 2f
        movw $0xffff, %ax
2:      movw %ax, xms_kb
        cmpw $need_kb, %ax
        jb dpmi_short
        movl %ecx, dpmi_size
        cmpb $WAY_FORCE_DPMI_RELOC, way_forced
        je 1f
        movl $PM_BASE, %ebx             /* committed pages at PM_BASE */
        movl $1, %edx
        movw $0x0504, %ax
        int $0x31
        movl %ebx, %eax
        jnc 2f
1:      movl dpmi_size, %ecx            /* DPMI 0.9: wherever the host has it */
        movl %ecx, %ebx
        shrl $16, %ebx
        movw $0x0501, %ax
        int $0x31                       /* -> BX:CX linear, SI:DI handle */
        movw $msg_dpmi_memory, %dx
        jc dpmi_fail_msg
        movw %bx, %ax
        shll $16, %eax
        movw %cx, %ax
        shll $16, %esi
        movw %di, %si
        movb $1, dpmi_moved
2:      movl %esi, dpmi_handle          /* EAX: the block's linear address */
        movb $1, dpmi_handle_set
        movl %eax, %edx
        addl dpmi_size, %edx
        movl %edx, xms_end
        addl $0xfff, %eax               /* the program on the block's first page */
        andl $0xfffff000, %eax
        movl %eax, %edx                 /* EDX: where the program runs */
        movl %eax, %ebx
        subl $PM_BASE, %ebx
        movl %ebx, prog_delta           /* EBX: its distance from its link address */
        movl load_base, %ebp
        addl $image_bytes, %ebp         /* EBP: the relocation table */
        movw dpmi_data32, %ax
        movw %ax, %es
        movl load_base, %esi
        addl $payload_lma, %esi
        movl %edx, %edi
        movl $payload_size, %ecx
        pushw %ds
        movw %ax, %ds
        cld
        addr32 rep movsb
        leal bss_start(%ebx), %edi
        movl $bss_size, %ecx
        xorl %eax, %eax
        addr32 rep stosb
        /* Elsewhere than at PM_BASE: the difference added to every
         * absolute address of the program in it (the table's words: the
         * distance from the place before, 0 and a 32-bit one after it). */
        testl %ebx, %ebx
        jz 5f
        movl %ebp, %esi
        addr32 lodsl
        leal (%esi,%eax), %ecx
        movl %edx, %edi
3:      cmpl %ecx, %esi
        jae 5f
        xorl %eax, %eax
        addr32 lodsw
        testw %ax, %ax
        jnz 4f
        addr32 lodsl
4:      addl %eax, %edi
        addl %ebx, (%edi)
        jmp 3b
5:      popw %ds
        movl load_base, %ebx
        movzwl dpmi_data32, %edx
        movzwl dpmi_code32, %eax
        pushl %eax
        movl $pm_entry, %eax
        addl prog_delta, %eax
        pushl %eax
        lretl

/* Descriptor BX flat: base 0, access rights SI, limit 4 GB (CF on failure). */
dpmi_flat:
        movw $0x0007, %ax
        xorw %cx, %cx
        xorw %dx, %dx
        int $0x31
        jc 1f
        movw $0x0009, %ax
        movw %si, %cx
        int $0x31
        jc 1f
        movw $0x0008, %ax
        movw $0xffff, %cx
        movw $0xffff, %dx
        int $0x31
1:      ret

/* The host's memory too small: what is needed and what is free. */
dpmi_short:
        call say_memory_short
        jmp dpmi_fail_msg
dpmi_fail:
        movw $msg_dpmi_fail, %dx
dpmi_fail_msg:                          /* DX: the message; status 1 */
        movzwl %dx, %edx                /* (DS:EDX for a 32-bit client) */
        movb $0x09, %ah
        int $0x21
        movb $1, exit_code
        jmp dpmi_exit16

/* ---- The DPMI client's end, in 16-bit protected mode on this segment's
 * selectors (entry.S's pm_to_exit comes here): the 8259 masks and INT
 * 1Bh/23h/24h as found, the memory and the descriptors given back, then
 * INT 21h AH=4Ch: the host ends the client. */
        .globl dpmi_exit16
dpmi_exit16:
        movw %ds, %ax
        movw %ax, %es
        movw %ax, %fs
        movw %ax, %gs
        movb pic1_mask, %al
        outb %al, $0x21
        movb pic2_mask, %al
        outb %al, $0xa1
        movb $0x1b, %bl
        movl old_int1b, %edx
        call dpmi_set_rm_vector
        movb $0x23, %bl
        movl old_int23, %edx
        call dpmi_set_rm_vector
        movb $0x24, %bl
        movl old_int24, %edx
        call dpmi_set_rm_vector
        cmpb $0, dpmi_handle_set
        je 1f
        movw dpmi_handle, %di
        movw dpmi_handle+2, %si
        movw $0x0502, %ax
        int $0x31
1:      movw dpmi_code32, %bx
        testw %bx, %bx
        jz 2f
        movw $0x0001, %ax
        int $0x31
        movw dpmi_data32, %bx
        movw $0x0001, %ax
        int $0x31
2:      movb exit_code, %al
        movb $0x4c, %ah
        int $0x21

/* Real-mode vector BL := EDX (segment:offset), through the host. */
dpmi_set_rm_vector:
        movw %dx, %cx
        shrl $16, %edx
        xchgw %cx, %dx                  /* CX:DX = segment:offset */
        movw $0x0201, %ax
        int $0x31
        ret

/* A failure after INT 1Bh/23h/24h were taken, still in real mode: the
 * message, then the exit that puts them back.  DX: the message. */
fail_late:
        movb $0x09, %ah
        int $0x21
        movb $1, exit_code
        jmp rm_exit

/* ---- The VCPI server's client (a V86 monitor with EMS and VCPI:
 * EMM386, JEMM386, JemmEx).  CF clear when the server answers DE00h, with
 * the 8259s where DOS keeps them (DE0Ah: the vectors of the program's
 * table; other vectors are not followed). */
vcpi_present:
        call ems_driver
        jne 9f
        movw $0xde00, %ax
        int $0x67
        testb %ah, %ah
        jnz 9f
        movw $0xde0a, %ax               /* the 8259s' vectors */
        int $0x67
        testb %ah, %ah
        jnz 9f
        cmpw $0x08, %bx
        jne 8f
        cmpw $0x70, %cx
        jne 8f
        clc
        ret
8:      movw $msg_vcpi_pic, %dx         /* said here: not the V86 line */
        jmp fail
9:      stc
        ret

/* ZF set when INT 67h leads to an EMS driver (its device name). */
ems_driver:
        pushw %es
        xorw %ax, %ax
        movw %ax, %es
        movw %es:(0x67 * 4 + 2), %es
        movw $0x0a, %di
        movw $ems_name, %si
        movw $8, %cx
        cld
        repe cmpsb
        popw %es
        ret

/* The program's memory from the VCPI server, in real mode: a DOS block
 * for the page directory and tables (their physical addresses from
 * DE06h), table 0 the server's own (DE01h, with its three descriptors in
 * the GDT and its entry point), the program's pages one by one (DE04h)
 * mapped from linear PM_BASE on. */
vcpi_memory:
        movw $0xde03, %ax               /* free pages -> EDX */
        int $0x67
        testb %ah, %ah
        jnz fail_xmem
        cmpl $VCPI_MAX_PAGES, %edx
        jbe 1f
        movl $VCPI_MAX_PAGES, %edx
1:      movl %edx, %eax
        shll $2, %eax
        movw %ax, xms_kb
        cmpw $need_kb, %ax
        jb fail_xmem
        movl %edx, prog_pages
        leal (PM_BASE >> 12) + 1023(%edx), %ecx
        shrl $10, %ecx
        movl %ecx, pt_count
        leal 2(%ecx), %ebx              /* tables, the directory, the alignment */
        shlw $8, %bx                    /* 4 KB = 256 paragraphs */
        movb $0x48, %ah
        int $0x21
        movw $msg_memory, %dx
        jc fail
        addw $0xff, %ax                 /* on a 4 KB boundary */
        andw $0xff00, %ax
        movw %ax, vcpi_dir_seg
        movw %ax, %es                   /* all cleared */
        movl pt_count, %ecx
        incl %ecx
        shll $11, %ecx                  /* words */
        xorw %di, %di
        xorw %ax, %ax
        cld
1:      stosw
        testw %di, %di
        jnz 2f
        movw %es, %dx
        addw $0x1000, %dx
        movw %dx, %es
2:      decl %ecx
        jnz 1b
        movw vcpi_dir_seg, %ax          /* table 0: the server's */
        addw $0x100, %ax
        movw %ax, %es
        xorw %di, %di
        movw $gdt_vcpi, %si
        movw $0xde01, %ax
        int $0x67
        testb %ah, %ah
        jnz vcpi_fail
        cmpw $(PM_BASE >> 12) * 4, %di  /* the server's entries end below PM_BASE */
        ja vcpi_fail
        movl %ebx, vcpi_entry
        movw $SEL_VCPI, vcpi_entry+4
        xorl %ebx, %ebx                 /* the directory: table t at entry t */
1:      movzwl vcpi_dir_seg, %ecx
        shrw $8, %cx                    /* the directory's page number */
        leal 1(%ecx,%ebx), %ecx
        movw $0xde06, %ax               /* physical address of page CX -> EDX */
        int $0x67
        testb %ah, %ah
        jnz vcpi_fail
        orb $7, %dl                     /* present, writable, user (V86 runs through table 0) */
        movw vcpi_dir_seg, %ax
        movw %ax, %es
        movl %edx, %es:(,%ebx,4)
        incl %ebx
        cmpl pt_count, %ebx
        jb 1b
        movzwl vcpi_dir_seg, %ecx       /* CR3: the directory's physical address */
        shrw $8, %cx
        movw $0xde06, %ax
        int $0x67
        testb %ah, %ah
        jnz vcpi_fail
        movl %edx, vcpi_cr3
        xorl %ebx, %ebx                 /* the program's pages */
1:      cmpl prog_pages, %ebx
        jae 3f
        movw $0xde04, %ax               /* a page -> EDX */
        int $0x67
        testb %ah, %ah
        jnz 3f
        orb $3, %dl
        call vcpi_pte
        movl %edx, %es:(,%eax,4)
        incl %ebx
        movl %ebx, vcpi_pages
        jmp 1b
3:      movl vcpi_pages, %ecx
        shll $12, %ecx
        addl $PM_BASE, %ecx
        movl %ecx, xms_end
        cmpl $bss_end, %ecx
        jb fail_xmem
        jmp have_memory
vcpi_fail:
        call xmem_release
        movw $msg_vcpi, %dx
        jmp fail

/* The page table entry of the program's page EBX (counted from PM_BASE)
 * under VCPI: ES = its table's segment (one 4 KB table a 4 MB of linear
 * addresses, after the directory), EAX = its index there.  ECX is lost. */
vcpi_pte:
        leal PM_BASE >> 12(%ebx), %eax
        movl %eax, %ecx
        shrl $10, %ecx
        shll $8, %ecx
        addw vcpi_dir_seg, %cx
        addw $0x100, %cx
        movw %cx, %es
        andl $1023, %eax
        ret

/* The VCPI pages given back (DE05h), read back from their entries. */
vcpi_release:
        xorl %ebx, %ebx
1:      cmpl vcpi_pages, %ebx
        jae 2f
        call vcpi_pte
        movl %es:(,%eax,4), %edx
        andw $0xf000, %dx
        movw $0xde05, %ax
        int $0x67
        incl %ebx
        jmp 1b
2:      movl $0, vcpi_pages
        ret

/* V86 to protected mode through the server (DE0Ch), at vcpi_cs:vcpi_eip,
 * interrupts off; the TSS marked not busy for the server's LTR. */
vcpi_up:
        cli
        andb $0xfd, %cs:gdt_tss+5
        movl %cs:load_base, %esi
        addl $vcpi_regs, %esi
        movw $0xde0c, %ax
        int $0x67

/* EMS's pages as the program's memory, where no XMS or INT 15h memory
 * serves (an EMS driver without VCPI in real mode: DOSBox's xms=false with
 * ems=true).  EMS gives no physical addresses: each 4 KB of each page is
 * marked through the page frame (the mark, a number of this start, its
 * index), and protected mode finds the marks in physical memory above
 * 1 MB.  CF set: no EMS or too little, xms_kb the KB it has free. */
ems_take:
        call ems_driver
        jne 9f
        movb $0x42, %ah                 /* unallocated pages -> BX */
        int $0x67
        testb %ah, %ah
        jnz 9f
        cmpw $EMS_MAX_TABLES * 64, %bx  /* what the tables can map */
        jbe 1f
        movw $EMS_MAX_TABLES * 64, %bx
1:      movw %bx, %ax
        shlw $4, %ax                    /* 16 KB pages */
        cmpw xms_kb, %ax
        jbe 9f                          /* no more than INT 15h's */
        movw %ax, xms_kb
        cmpw $need_kb, %ax
        jb 9f
        movw %bx, ems_pages
        movb $0x43, %ah                 /* allocate BX pages -> DX handle */
        int $0x67
        testb %ah, %ah
        jnz 9f
        movw %dx, ems_handle
        movb $1, ems_handle_set
        movb $0x47, %ah                 /* the frame's mapping, kept */
        int $0x67
        testb %ah, %ah
        jnz 8f
        movb $1, ems_map_saved
        movb $0x41, %ah                 /* the page frame -> BX */
        int $0x67
        testb %ah, %ah
        jnz 8f
        movw %bx, ems_frame
        xorw %ax, %ax                   /* the mark's number: the BIOS tick */
        movw %ax, %es
        movl %es:0x46c, %eax
        xorl $0x5a3c0f17, %eax
        movl %eax, ems_nonce
        xorw %bx, %bx                   /* each logical page at the frame's first */
1:      movw $0x4400, %ax
        movw ems_handle, %dx
        pushw %bx
        int $0x67
        popw %bx
        testb %ah, %ah
        jnz 8f
        movw ems_frame, %es
        movzwl %bx, %edx
        shll $2, %edx
        xorw %di, %di
2:      movl $EMS_MARK, %es:(%di)
        movl ems_nonce, %eax
        movl %eax, %es:4(%di)
        movl %edx, %es:8(%di)
        incl %edx
        addw $0x1000, %di
        cmpw $0x4000, %di               /* four marks a page */
        jb 2b
        incw %bx
        cmpw ems_pages, %bx
        jb 1b
        movzwl ems_pages, %eax
        shll $2, %eax
        movl %eax, ems_chunks
        movb $0x30, %al                 /* the top of memory: CMOS 30h/31h, KB above 1 MB */
        outb %al, $0x70
        inb $0x71, %al
        movb %al, %cl
        movb $0x31, %al
        outb %al, $0x70
        inb $0x71, %al
        movb %al, %ch
        movzwl %cx, %eax
        shll $10, %eax
        addl $0x100000, %eax
        movl %eax, ems_top
        clc
        ret
8:      call ems_release
9:      stc
        ret

/* EMS's pages given back: the marks wiped, the frame's mapping as found,
 * the handle freed. */
ems_release:
        cmpb $0, ems_handle_set
        je 9f
        cmpw $0, ems_frame
        je 3f
        xorw %bx, %bx
1:      cmpw ems_pages, %bx
        jae 3f
        movw $0x4400, %ax
        movw ems_handle, %dx
        pushw %bx
        int $0x67
        popw %bx
        testb %ah, %ah
        jnz 3f
        movw ems_frame, %es
        xorw %di, %di
2:      movl $0, %es:(%di)
        addw $0x1000, %di
        cmpw $0x4000, %di
        jb 2b
        incw %bx
        jmp 1b
3:      cmpb $0, ems_map_saved
        je 4f
        movw ems_handle, %dx
        movb $0x48, %ah
        int $0x67
4:      movw ems_handle, %dx
        movb $0x45, %ah
        int $0x67
        movb $0, ems_handle_set
9:      ret

/* 16-bit protected mode, paging off: the EMS pages' marks found in
 * physical memory.  First the directory's and the tables' (indices 0 to
 * pt_count), cleared and the directory filled, then every page's entry
 * in its table.  A mark missing (or found twice) ends the program with
 * its message, from real mode. */
pm16_ems:
        movw $SEL_DATA16, %ax           /* the stub's data, writable */
        movw %ax, %fs
        xorl %ebx, %ebx                 /* marks found */
        movl $0x100000, %esi
1:      call ems_mark
        jc 2f
        incl %ebx
        cmpl %cs:pt_count, %eax
        ja 2f
        cmpl $0, %fs:ems_tables(,%eax,4)
        jne ems_lost
        movl %esi, %fs:ems_tables(,%eax,4)
2:      addl $0x1000, %esi
        cmpl %cs:ems_top, %esi
        jb 1b
        cmpl %cs:ems_chunks, %ebx
        jne ems_lost
        xorl %edx, %edx                 /* the tables and directory cleared */
1:      movl %fs:ems_tables(,%edx,4), %edi
        testl %edi, %edi
        jz ems_lost
        movl $1024, %ecx
        xorl %eax, %eax
        addr32 rep stosl
        incl %edx
        cmpl %cs:pt_count, %edx
        jbe 1b
        movl %fs:ems_tables, %edi       /* directory entry i: table i */
        movl $1, %edx
1:      movl %fs:ems_tables(,%edx,4), %eax
        orl $PTE_RW, %eax
        movl %eax, -4(%edi,%edx,4)
        incl %edx
        cmpl %cs:pt_count, %edx
        jbe 1b
        movl %fs:ems_tables + 4, %edi   /* 0 to PM_BASE: itself */
        movl $PTE_RW, %eax
        movl $PM_BASE >> 12, %ecx
1:      addr32 stosl
        addl $0x1000, %eax
        decl %ecx
        jnz 1b
        movl $0x100000, %esi            /* each program page: PM_BASE + its index */
1:      call ems_mark
        jc 2f
        subl %cs:pt_count, %eax
        jbe 2f
        leal (PM_BASE >> 12) - 1(%eax), %eax    /* its linear page */
        movl %eax, %edx
        shrl $10, %edx
        andl $1023, %eax
        movl %fs:ems_tables + 4(,%edx,4), %edi
        movl %esi, %edx
        orl $PTE_RW, %edx
        movl %edx, (%edi,%eax,4)
2:      addl $0x1000, %esi
        cmpl %cs:ems_top, %esi
        jb 1b
        movl %fs:ems_tables, %eax
        movl %eax, %fs:pt_phys
        jmp paging_on

/* The mark at ESI: CF clear and its index in EAX when it is one of ours. */
ems_mark:
        cmpl $EMS_MARK, (%esi)
        jne 1f
        movl %cs:ems_nonce, %eax
        cmpl %eax, 4(%esi)
        jne 1f
        movl 8(%esi), %eax
        cmpl %cs:ems_chunks, %eax
        jae 1f
        clc
        ret
1:      stc
        ret

/* A mark not found: back to real mode, the message, the exit. */
ems_lost:
        movw %fs:rm_sp_cur, %ax
        movw %ax, %fs:rm_sp_next
        movw $ems_lost_rm, %fs:rm_next
        jmp switch_down16
ems_lost_rm:
        movw $msg_ems, %dx
        movb $0x09, %ah
        int $0x21
        movb $1, exit_code
        jmp rm_exit

/* After extended memory was taken: A20 and the memory given back first. */
fail_a20:
        movw $msg_a20, %si
        jmp 1f
fail_xmem:
        call xmem_release
        call say_memory_short
        jmp fail
1:      call xmem_release
        movw %si, %dx
fail:   /* DX: the message; status 1 */
        movb $0x09, %ah
        int $0x21
        movw $0x4c01, %ax
        int $0x21

/* The memory message but its last part: what the program needs and
 * what is free, in KB; returns DX = the last part, for the caller's
 * ending.  The whole of EDX is set, for a 32-bit DPMI client's DS:EDX. */
say_memory_short:
        movl $msg_xmem, %edx
        movb $0x09, %ah
        int $0x21
        movw $need_kb, %ax
        call print_decimal
        movl $msg_xmem_free, %edx
        movb $0x09, %ah
        int $0x21
        movw xms_kb, %ax
        call print_decimal
        movl $msg_xmem_end, %edx
        ret

/* AX in decimal on standard output (DOS's AH=02h). */
print_decimal:
        movw $10, %cx
        xorw %bx, %bx
1:      xorw %dx, %dx
        divw %cx
        pushw %dx
        incw %bx
        testw %ax, %ax
        jnz 1b
2:      popw %dx
        addb $'0', %dl
        movb $0x02, %ah
        int $0x21
        decw %bx
        jnz 2b
        ret

/* KORU_DOS_WAY in the environment: way_forced WAY_FORCE_RAW,
 * WAY_FORCE_DPMI or WAY_FORCE_DPMI_RELOC, or 0 (auto, or not set); CF
 * set for another value. */
way_setting:
        pushw %ds
        movw env_seg, %ax
        testw %ax, %ax
        jz 8f
        movw %ax, %es
        xorw %di, %di
1:      cmpb $0, %es:(%di)              /* the block's end */
        je 8f
        movw $way_name, %si
        movw $way_name_end - way_name, %cx
        pushw %di
        repe cmpsb
        popw %ax
        je 2f
        movw %ax, %di                   /* the next string */
        xorb %al, %al
        movw $0xffff, %cx
        repne scasb
        jmp 1b
2:      addw $way_name_end - way_name, %ax
        movw %ax, %di
        movw $way_raw, %si
        movb $WAY_FORCE_RAW, %bl
        call way_value
        je 7f
        movw $way_dpmi, %si
        movb $WAY_FORCE_DPMI, %bl
        call way_value
        je 7f
        movw $way_dpmi_reloc, %si
        movb $WAY_FORCE_DPMI_RELOC, %bl
        call way_value
        je 7f
        movw $way_auto, %si
        xorb %bl, %bl
        call way_value
        je 7f
        popw %ds
        stc
        ret
7:      movb %bl, way_forced
8:      popw %ds
        clc
        ret
/* ZF set when ES:DI holds the string at SI with its 0 (DI kept). */
way_value:
        pushw %di
1:      lodsb
        cmpb %es:(%di), %al
        jne 2f
        incw %di
        testb %al, %al
        jnz 1b
2:      popw %di
        ret

/* ---- A DPMI client's wait for the next interrupt: HLT in real mode,
 * called far through the host (HLT at the client's CPL 3 would fault). */
        .globl rm_halt
rm_halt:
        sti
        hlt
        lret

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
        cmpb $WAY_VCPI, %cs:dos_way
        jne .Lraw_up\@
        movl $\target, %cs:vcpi_eip
        movw $SEL_CODE32, %cs:vcpi_cs
        call vcpi_up
.Lraw_up\@:
        lgdtl %cs:gdtr
        movl %cr0, %eax
        orl $CR0_PG | 1, %eax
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
        andl $~(CR0_PG | 1), %eax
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
/* The same from the VCPI server's switch down (V86 mode: SS:SP set by it,
 * no LIDT). */
        .globl rm_dispatch_v86
rm_dispatch_v86:
        movw %cs, %ax
        movw %ax, %ds
        movw %ax, %es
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
 * unlocked and freed, EMS's pages freed. */
xmem_release:
        call ems_release
        call vcpi_release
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
gdt_vcpi:
        .quad 0, 0, 0                   /* 0x28-0x38 the VCPI server's (DE01h) */
gdt_tss:
        .quad 0x0000890000000067        /* 0x40 a VCPI client's TSS, base = load_base + vcpi_tss */
gdt_end:
        .balign 4
        .word 0
gdtr:   .word gdt_end - gdt - 1
        .long 0
        .word 0
rm_idtr: .word 0x3ff
        .long 0
        .balign 4
vcpi_regs:                              /* DE0Ch's system registers */
vcpi_cr3: .long 0
        .long gdtr                      /* + load_base: patched below */
        .long rm_idtr
        .word 0                         /* LDTR */
        .word SEL_TSS
vcpi_eip: .long 0
vcpi_cs: .word 0
        .balign 4
        .globl vcpi_entry
vcpi_entry: .long 0                     /* the server's entry: offset, selector */
        .word 0
vcpi_pages: .long 0
vcpi_dir_seg: .word 0
        .balign 4
vcpi_tss: .skip 104
        .balign 4
        .globl rmcs, rm_kind, rm_next, rm_sp_cur, rm_sp_next, load_base, load_seg, psp_seg
        .globl env_seg, xms_handle, ems_handle_set
        .globl rmbuf_seg, xms_addr, xms_end, xms_kb, exit_code, cb_sp, cb_vector, break_seen
rmcs:   .skip RMCS_SIZE
rm_kind: .long 0
rm_target: .long 0
load_base: .long 0
xms_addr: .long 0
xms_end: .long 0
pt_phys: .long 0
pt_count: .long 0
prog_phys: .long 0
prog_pages: .long 0
ems_nonce: .long 0
dpmi_entry: .long 0
dpmi_size: .long 0
dpmi_handle: .long 0
prog_delta: .long 0                     /* where the program runs - PM_BASE */
dpmi_info: .skip 48
dpmi_paras: .word 0
        .globl dpmi_cs16, dpmi_ds16, dpmi_code32, dpmi_data32, dos_way, init_stack_top, dpmi_moved, prog_delta
dpmi_cs16: .word 0
dpmi_ds16: .word 0
dpmi_code32: .word 0
dpmi_data32: .word 0
dpmi_handle_set: .byte 0
dpmi_moved: .byte 0                     /* the program runs elsewhere than at PM_BASE */
dos_way: .byte WAY_RAW
way_forced: .byte 0
ems_chunks: .long 0
ems_top: .long 0
ems_tables: .skip 4 * (EMS_MAX_TABLES + 1)
ems_pages: .word 0
ems_handle: .word 0
ems_frame: .word 0
ems_handle_set: .byte 0
ems_map_saved: .byte 0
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
env_seg: .word 0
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
msg_v86: .ascii "koru dos: the processor is in virtual 8086 mode (EMM386, JEMM, QEMM) and neither VCPI nor a DPMI host answers: turn VCPI on, load a DPMI host (HDPMI32 -r) or boot without the memory manager\r\n$"
msg_memory: .ascii "koru dos: not enough conventional memory\r\n$"
msg_xmem: .ascii "koru dos: not enough extended memory: this program needs $"
msg_xmem_free: .ascii " KB, $"
msg_xmem_end: .ascii " KB free in one block\r\n$"
msg_ems: .ascii "koru dos: the EMS pages could not be found in memory (EMS without VCPI on a memory board?)\r\n$"
ems_name: .ascii "EMMXXXX0"
msg_vcpi: .ascii "koru dos: the VCPI server refused its interface or a page\r\n$"
msg_vcpi_pic: .ascii "koru dos: the VCPI server has the 8259s on other vectors than DOS's 08h and 70h\r\n$"
msg_way_setting: .ascii "koru dos: KORU_DOS_WAY takes auto, raw, dpmi or dpmi-reloc\r\n$"
msg_no_dpmi: .ascii "koru dos: KORU_DOS_WAY=dpmi, but no DPMI host for 32-bit programs answers\r\n$"
msg_no_dpmi_reloc: .ascii "koru dos: KORU_DOS_WAY=dpmi-reloc, but no DPMI host for 32-bit programs answers\r\n$"
way_name: .ascii "KORU_DOS_WAY="
way_name_end:
way_raw: .asciz "raw"
way_dpmi: .asciz "dpmi"
way_dpmi_reloc: .asciz "dpmi-reloc"
way_auto: .asciz "auto"
msg_dpmi_switch: .ascii "koru dos: the DPMI host refused to switch to protected mode\r\n$"
msg_dpmi_fail: .ascii "koru dos: the DPMI host refused a descriptor\r\n$"
msg_dpmi_memory: .ascii "koru dos: the DPMI host refused the program's memory (DPMI 0501h)\r\n$"
msg_a20: .ascii "koru dos: the A20 line cannot be enabled (XMS, the BIOS, port 92h and the keyboard controller tried): no memory above 1 MB\r\n$"
        .balign 16
init_stack:
        .skip 512
        .globl init_stack_top
init_stack_top:
        .balign 16
        .section .note.GNU-stack, "", @progbits
