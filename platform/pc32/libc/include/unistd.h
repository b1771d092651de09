/* unistd.h - the 32-bit PC platforms' C library: reading and writing a
 * handle of the platform directly (stdio.h's streams are unbuffered, so
 * the two never hold each other's bytes back). */
#ifndef KORU_PC32_UNISTD_H
#define KORU_PC32_UNISTD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef long ssize_t;
#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
ssize_t read(int fd, void *buf, size_t n);
ssize_t write(int fd, const void *buf, size_t n);
int isatty(int fd);

#ifdef __cplusplus
}
#endif

#endif
