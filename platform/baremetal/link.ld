/* link.ld - a multiboot kernel linked at 1 MB: the multiboot header
 * first, then code, read-only data, constructors, data and bss. */
ENTRY(_start)
SECTIONS
{
    . = 0x100000;
    .text : {
        KEEP(*(.multiboot))
        *(SORT(.text.sorted.*))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    .bss : {
        *(.bss .bss.*)
        *(COMMON)
    }
    . = ALIGN(4096);
    __kernel_end = .;
    /DISCARD/ : { *(.eh_frame) *(.comment) *(.note*) }
}
