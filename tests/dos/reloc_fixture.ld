/* reloc_fixture.ld - reloc_fixture.S laid out as platform/dos/link.ld
 * lays out a program: the stub at 0, the program at 2 MB. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)
SECTIONS
{
    .stub 0 : { *(.stub) }
    .payload 0x200000 : AT(0x1000) { *(.text .text.*) *(.data .data.*) . = ALIGN(16); }
    .bss (NOLOAD) : { *(.bss .bss.*) }
    /DISCARD/ : { *(.eh_frame) *(.comment) *(.note*) }
}
