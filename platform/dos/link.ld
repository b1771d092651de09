/* link.ld - a DOS program of the extender: one ELF file whose flat image
 * (objcopy -O binary) is the finished MZ .EXE.
 *
 *   file offset 0     the 32-byte MZ header, computed here (no relocations:
 *                     the stub takes its segments from CS)
 *   file offset 32    the real-mode stub (stub.S), linked at 0 of the load
 *                     segment
 *   then              the 32-bit program, linked at PM_BASE (linear 2 MB,
 *                     where paging maps the extended memory block the
 *                     stub takes), stored right after the stub; the stub
 *                     copies it up
 *   .bss              at PM_BASE after it, in extended memory only
 *
 *   then              the relocation table, appended by dos-reloc.py
 *                     (from the --emit-relocs sections), which also
 *                     sets the header's size to include it
 *
 * need_kb, the extended memory the stub asks for, is computed here.
 *
 * The ELF keeps the symbols and the 32-bit code at its run addresses, for
 * objdump and the debugger. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(rm_start)
PM_BASE = 0x200000;
MZ_HEADER = 32;
SECTIONS
{
    .mz 0 : AT(0) {
        SHORT(0x5A4D)                                   /* "MZ" */
        SHORT((MZ_HEADER + image_bytes) % 512)          /* bytes in the last page */
        SHORT((MZ_HEADER + image_bytes + 511) / 512)    /* pages */
        SHORT(0)                                        /* relocations */
        SHORT(MZ_HEADER / 16)                           /* header paragraphs */
        SHORT(0x0010)                                   /* minimum extra paragraphs */
        SHORT(0xFFFF)                                   /* maximum (the stub shrinks it) */
        SHORT(0)                                        /* SS */
        SHORT(init_stack_top)                           /* SP */
        SHORT(0)                                        /* checksum */
        SHORT(rm_start)                                 /* IP */
        SHORT(0)                                        /* CS */
        SHORT(0x1C)                                     /* relocation table */
        SHORT(0)                                        /* overlay */
        LONG(0)
    }
    .stub 0 : AT(MZ_HEADER) { *(.stub) }
    . = ALIGN(16);
    payload_lma = .;
    .payload PM_BASE : AT(MZ_HEADER + payload_lma) {
        *(.text.entry)
        *(SORT(.text.sorted.*))                         /* lib/irq_range.h: each locked range in order */
        *(.text .text.*)
        __text_end = .;                                 /* the code ends here */
        *(.rodata .rodata.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
        *(.data .data.*)
        *(.got .got.plt)                                /* libgcc's cpuinfo is PIC */
        . = ALIGN(16);
    }
    payload_size = SIZEOF(.payload);
    image_bytes = payload_lma + payload_size;
    image_paras = (image_bytes + 15) / 16;
    .bss (NOLOAD) : {
        bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        bss_end = .;
    }
    bss_size = bss_end - bss_start;
    /* The extended memory the stub needs, in KB: the program's pages, the
     * page tables that map them at PM_BASE and their directory, and a page
     * for a block that does not start on a page. */
    prog_need_pages = (bss_end - PM_BASE + 4095) / 4096;
    need_kb = (prog_need_pages + (PM_BASE / 4096 + prog_need_pages + 1023) / 1024 + 2) * 4;
    /DISCARD/ : { *(.eh_frame) *(.comment) *(.note*) *(.igot*) *(.rel*) }
}
