/* portable.h - fixed-width type aliases used by every KORU interface. */
#ifndef PORTABLE_H
#define PORTABLE_H

typedef unsigned char  BYTE;   /* unsigned 8-bit */
typedef unsigned short WORD;   /* unsigned 16-bit */
typedef unsigned int   UINT;   /* unsigned 32-bit */
typedef unsigned int   DWORD;  /* unsigned 32-bit */
typedef char           CHAR;   /* character */
typedef short          SHORT;  /* signed 16-bit */
typedef int            INT;    /* signed 32-bit */
typedef int            LONG;   /* signed 32-bit */
#define VOID void

#endif
