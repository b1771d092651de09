/* extender.h - the DOS extender's constants and the layout shared by its
 * real-mode stub (stub.S), its protected-mode glue (entry.S) and its C++
 * part: selectors, where the program is linked, the real-mode stack and
 * transfer buffer, the register block of a real-mode call.  Included by
 * the files of platform/dos/ only. */
#ifndef KORU_DOS_EXTENDER_H
#define KORU_DOS_EXTENDER_H

/* The GDT: flat code and data as platform/pc32/ expects them, and 16-bit
 * code and data based at the stub for the way back to real mode. */
#define SEL_CODE32 0x08
#define SEL_DATA32 0x10
#define SEL_CODE16 0x18
#define SEL_DATA16 0x20

/* The 32-bit program is linked here and copied here from the load image:
 * a linear address, where paging maps the pages of the extended memory
 * block the stub takes, wherever they are; below it linear addresses are
 * physical ones (conventional memory, the HMA).  A DPMI host without
 * 0504h puts the program elsewhere, relocated (the stub's prog_delta). */
#define PM_BASE     0x00200000
#define CR0_PG      0x80000000
#define PTE_RW      0x003        /* present, writable (supervisor) */
/* EMS's pages as the program's memory (no XMS, no INT 15h memory): at
 * most this many page tables' worth, each 4 KB marked to be found. */
#define EMS_MAX_TABLES 16
#define EMS_MARK       0x55524f4b   /* "KORU" */

/* The way the program took into protected mode (the stub's dos_way). */
#define WAY_RAW   0      /* real mode: the stub's own switch */
#define WAY_DPMI  1      /* a DPMI host's client */
#define WAY_VCPI  2      /* a VCPI server's client (V86 mode) */
#define SEL_VCPI  0x28   /* the VCPI server's code (DE01h) */
#define SEL_TSS   0x40   /* a VCPI client's TSS */
#define VCPI_MAX_PAGES 4096   /* 16 MB of the server's pages at most */
/* KORU_DOS_WAY's forcing (the stub's way_forced). */
#define WAY_FORCE_RAW   1
#define WAY_FORCE_DPMI  2
#define WAY_FORCE_DPMI_RELOC 3   /* a DPMI client, its memory from 0501h (0504h not tried) */
/* A DPMI client's interrupt stack: a slice for each nesting level. */
#define IRQ_STACK_SLICE 0x2000
/* The most of a DPMI host's memory the program takes. */
#define DPMI_MAX_BYTES 0x04000000

/* The real-mode stack and the transfer buffer share one DOS block. */
#define RMSTACK_SIZE 0x4000
#define RMSTACK_TOP  RMSTACK_SIZE
#define XFER_OFF     RMSTACK_SIZE
#define XFER_SIZE    0x8000
#define RMBUF_PARAS  ((RMSTACK_SIZE + XFER_SIZE) / 16)
#define RM_FRAME     1024        /* real-mode stack given to one switch down */

/* The register block of a real-mode call, laid out as DPMI's 0300h. */
#define RMCS_EDI   0
#define RMCS_ESI   4
#define RMCS_EBP   8
#define RMCS_EBX   16
#define RMCS_EDX   20
#define RMCS_ECX   24
#define RMCS_EAX   28
#define RMCS_FLAGS 32
#define RMCS_ES    34
#define RMCS_DS    36
#define RMCS_FS    38
#define RMCS_GS    40
#define RMCS_IP    42
#define RMCS_CS    44
#define RMCS_SP    46
#define RMCS_SS    48
#define RMCS_SIZE  52

/* rm_call's kinds beyond INT n (0-255). */
#define RM_FAR_CALL  0x100   /* far call to CS:IP, flags as given */
#define RM_FAR_INTR  0x200   /* as INT: flags pushed, IF off, to CS:IP */

#endif
