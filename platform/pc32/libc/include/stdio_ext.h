/* stdio_ext.h - the 32-bit PC platforms' C library: what a stream holds
 * back (always nothing: output is unbuffered). */
#ifndef KORU_PC32_STDIO_EXT_H
#define KORU_PC32_STDIO_EXT_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t __fpending(FILE *f);

#ifdef __cplusplus
}
#endif

#endif
