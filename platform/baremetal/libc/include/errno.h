/* errno.h - the kernel's C library: the error number. */
#ifndef KORU_BM_ERRNO_H
#define KORU_BM_ERRNO_H
#ifdef __cplusplus
extern "C" {
#endif
extern int errno;
#define ENOENT 2
#define EIO    5
#define EBADF  9
#define ENOMEM 12
#define EINVAL 22
#define ERANGE 34
#ifdef __cplusplus
}
#endif
#endif
