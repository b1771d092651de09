/* libc.h - what the C library of the 32-bit PC platforms needs from the
 * platform under it (the bare-metal kernel, the DOS extender), and the
 * formatter its streams share.  Each platform implements these calls in
 * its own files; the C library calls nothing else of it. */
#ifndef KORU_PC32_LIBC_H
#define KORU_PC32_LIBC_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Files by handle.  Handles 1 and 2 are standard output and error (always
 * open); handle 0 standard input.  Each call returns -1 on failure and
 * sets errno. */
#define KORU_OPEN_READ   0   /* existing file, read only */
#define KORU_OPEN_CREATE 1   /* created or truncated, write only */
#define KORU_OPEN_UPDATE 2   /* existing file, read and write */
int kernel_open(const char *name, int how);
long kernel_read(int handle, void *buf, size_t n);
long kernel_write(int handle, const void *buf, size_t n);
long kernel_seek(int handle, long offset, int whence);   /* the new position */
int kernel_close(int handle);
/* 1 when the handle is the console (a terminal), else 0. */
int kernel_isatty(int handle);
/* The environment: NAME=VALUE strings one after the other, each ended by
 * a NUL, an empty string after the last; NULL when there is none. */
const char *kernel_environment(void);
/* The memory the heap may use: [start, end). */
void kernel_heap(unsigned char **start, unsigned char **end);
/* Ends the program with `status` (after the exit handlers). */
void kernel_exit(int status) __attribute__((noreturn));
/* Stops the program loudly: a fault that cannot be recovered from. */
void kernel_panic(const char *what) __attribute__((noreturn));

int libc_format(void (*put)(void *ctx, char c), void *ctx, const char *fmt, va_list ap);

#ifdef __cplusplus
}
#endif

#endif
