/* errno.h - the 32-bit PC platforms' C library: the error number (the
 * host's numbers, so that messages read the same everywhere). */
#ifndef KORU_BM_ERRNO_H
#define KORU_BM_ERRNO_H
#ifdef __cplusplus
extern "C" {
#endif
extern int errno;
#define ENOENT 2
#define EINTR  4
#define EIO    5
#define EBADF  9
#define ENOMEM 12
#define EACCES 13
#define EISDIR 21
#define EINVAL 22
#define EMFILE 24
#define ENOSPC 28
#define ERANGE 34
#ifdef __cplusplus
}
#endif
#endif
