/* libc.h - what the kernel's C library needs from the kernel, and the
 * formatter its streams share. */
#ifndef KORU_BM_LIBC_H
#define KORU_BM_LIBC_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Console output (stdout and stderr): the serial line. */
void kernel_console_write(const char *text, size_t length);
/* The multiboot module whose string is `name`: 1 with its bytes, else 0. */
int kernel_module(const char *name, const unsigned char **data, size_t *size);
/* The memory the heap may use: [start, end). */
void kernel_heap(unsigned char **start, unsigned char **end);
/* Ends the program with `status` (after the exit handlers). */
void kernel_exit(int status) __attribute__((noreturn));
/* Stops the machine loudly: a fault that cannot be recovered from. */
void kernel_panic(const char *what) __attribute__((noreturn));

int libc_format(void (*put)(void *ctx, char c), void *ctx, const char *fmt, va_list ap);

#ifdef __cplusplus
}
#endif

#endif
