/* string.h - the 32-bit PC platforms' C library: memory and string functions. */
#ifndef KORU_BM_STRING_H
#define KORU_BM_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memcpy(void *dst, const void *src, size_t n);
/* The ranges may overlap; ftoa in format.c relies on this when it shifts its digits up one place
   for a carry. */
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
/* Looks at no more than max bytes, so %.3s in format.c can print an array that has no NUL. */
size_t strnlen(const char *s, size_t max);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *dst, const char *src);
/* Adds no NUL when src has n or more characters: "ESC" with n = 3 leaves dst unterminated. */
char *strncpy(char *dst, const char *src, size_t n);
char *strcat(char *dst, const char *src);
char *strncat(char *dst, const char *src, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *hay, const char *needle);
/* The copy is on the heap, and the caller must free it. */
char *strdup(const char *s);
char *strerror(int err);
/* Case-insensitive comparison, as the DOS compilers' run-time has it. */
int stricmp(const char *a, const char *b);
int strnicmp(const char *a, const char *b, size_t n);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t n);

#ifdef __cplusplus
}
#endif

#endif
