/* stdio.h - the 32-bit PC platforms' C library: streams over the
 * platform's file handles. */
#ifndef KORU_BM_STDIO_H
#define KORU_BM_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the stream interface around an opaque type, so programs hold only pointers to it: the
   three standard streams, or one obtained from fopen or fmemopen and given back with fclose.
   Reading, writing and positioning all take such a pointer, and the formatted calls come in pairs,
   one with variable arguments and one with a va_list. */
typedef struct koru_file FILE;
typedef long fpos_t;

extern FILE *stdin, *stdout, *stderr;

#define EOF (-1)
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define BUFSIZ 512
#define FILENAME_MAX 260

FILE *fopen(const char *name, const char *mode);
FILE *fmemopen(void *buf, size_t size, const char *mode);
int fclose(FILE *f);
size_t fread(void *buf, size_t size, size_t count, FILE *f);
size_t fwrite(const void *buf, size_t size, size_t count, FILE *f);
int fseek(FILE *f, long offset, int whence);
long ftell(FILE *f);
int fgetc(FILE *f);
int getc(FILE *f);
int feof(FILE *f);
int ferror(FILE *f);
void clearerr(FILE *f);
int fileno(FILE *f);
int fflush(FILE *f);
int fputc(int c, FILE *f);
int putc(int c, FILE *f);
int putchar(int c);
int fputs(const char *s, FILE *f);
int puts(const char *s);
void rewind(FILE *f);
int setvbuf(FILE *f, char *buf, int mode, size_t size);
/* setvbuf accepts these modes but none changes how a stream behaves. */
#define _IOFBF 0
#define _IOLBF 1
#define _IONBF 2

/* The attribute lets the compiler check the arguments against the format string; its numbers are
   the positions of the format and of the first argument checked. */
int printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int fprintf(FILE *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int vprintf(const char *fmt, va_list ap);
int vfprintf(FILE *f, const char *fmt, va_list ap);
int vsprintf(char *buf, const char *fmt, va_list ap);
int vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
void perror(const char *s);

#ifdef __cplusplus
}
#endif

#endif
