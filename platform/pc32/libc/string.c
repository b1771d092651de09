/* string.c - the 32-bit PC platforms' C library: memory, strings, character classes.
 * memcpy and memset are plain loops the compiler may not turn back into
 * calls of themselves (-fno-tree-loop-distribute-patterns). */
#include <ctype.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>

/* Copies, compares, searches and classifies bytes with plain loops that keep no state, so the
   functions can be called in any order. The larger ones rest on the smaller: strcat() on strlen()
   and strcpy(), strstr() on strncmp(), and the case-blind comparisons on strncasecmp(), which
   folds through tolower(). Only strdup() touches the heap. The copying functions take the
   destination's room on trust, so the caller must provide it. */
void *memcpy(void *dst, const void *src, size_t n)
{
    unsigned char *d = (unsigned char *)dst;
    const unsigned char *s = (const unsigned char *)src;
    while (n--)
        *d++ = *s++;
    return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
    unsigned char *d = (unsigned char *)dst;
    const unsigned char *s = (const unsigned char *)src;
    /* The direction keeps overlapping source bytes from being overwritten before they are read.
       Moving 3 bytes up by one runs from the end: d[2] = s[2], then d[1] = s[1], then d[0] = s[0]. */
    if (d < s) {
        while (n--)
            *d++ = *s++;
    } else {
        while (n--)
            d[n] = s[n];
    }
    return dst;
}

void *memset(void *dst, int c, size_t n)
{
    unsigned char *d = (unsigned char *)dst;
    while (n--)
        *d++ = (unsigned char)c;
    return dst;
}

/* Bytes compare as unsigned, so 0x80 sorts above 0x7F. The result is their difference, not just
   -1, 0 or 1. */
int memcmp(const void *a, const void *b, size_t n)
{
    const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
    for (; n; n--, p++, q++)
        if (*p != *q)
            return *p - *q;
    return 0;
}

void *memchr(const void *s, int c, size_t n)
{
    const unsigned char *p = (const unsigned char *)s;
    for (; n; n--, p++)
        if (*p == (unsigned char)c)
            return (void *)p;
    return NULL;
}

size_t strlen(const char *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

size_t strnlen(const char *s, size_t max)
{
    size_t n = 0;
    /* The bound is tested first, so s[max] is never read and s needs no terminator within max
       bytes. */
    while (n < max && s[n])
        n++;
    return n;
}

int strcmp(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    return (unsigned char)*a - (unsigned char)*b;
}

int strncmp(const char *a, const char *b, size_t n)
{
    for (; n; n--, a++, b++) {
        if (*a != *b)
            return (unsigned char)*a - (unsigned char)*b;
        if (!*a)
            return 0;
    }
    return 0;
}

char *strcpy(char *dst, const char *src)
{
    char *d = dst;
    while ((*d++ = *src++) != 0)
        ;
    return dst;
}

/* Fills exactly n bytes: "ab" with n = 4 gives a, b, 0, 0, but with n = 2 gives a, b and no
   terminator. */
char *strncpy(char *dst, const char *src, size_t n)
{
    size_t i = 0;
    for (; i < n && src[i]; i++)
        dst[i] = src[i];
    for (; i < n; i++)
        dst[i] = 0;
    return dst;
}

char *strcat(char *dst, const char *src)
{
    strcpy(dst + strlen(dst), src);
    return dst;
}

/* Unlike strncpy(), this always terminates, so it can write n + 1 bytes past the old end of the
   text. */
char *strncat(char *dst, const char *src, size_t n)
{
    char *d = dst + strlen(dst);
    while (n-- && *src)
        *d++ = *src++;
    *d = 0;
    return dst;
}

char *strchr(const char *s, int c)
{
    for (;; s++) {
        /* Matching before the end test lets a search for 0 return the terminator's address;
           strrchr() keeps the same order. */
        if (*s == (char)c)
            return (char *)s;
        if (!*s)
            return NULL;
    }
}

char *strrchr(const char *s, int c)
{
    const char *last = NULL;
    for (;; s++) {
        if (*s == (char)c)
            last = s;
        if (!*s)
            return (char *)last;
    }
}

char *strstr(const char *hay, const char *needle)
{
    size_t n = strlen(needle);
    for (; *hay; hay++)
        if (strncmp(hay, needle, n) == 0)
            return (char *)hay;
    /* Reached with an empty needle only when hay is empty too; otherwise strncmp() with n = 0 has
       already matched at the first character. */
    return n == 0 ? (char *)hay : NULL;
}

/* The copy belongs to the caller, who releases it with free(); NULL means malloc() found no room. */
char *strdup(const char *s)
{
    size_t n = strlen(s) + 1;
    char *p = (char *)malloc(n);
    if (p != NULL)
        memcpy(p, s, n);
    return p;
}

/* The messages of the host's C library, for the numbers errno.h has. */
char *strerror(int err)
{
    switch (err) {
    case ENOENT: return (char *)"No such file or directory";
    case EINTR: return (char *)"Interrupted system call";
    case EIO: return (char *)"Input/output error";
    case EBADF: return (char *)"Bad file descriptor";
    case ENOMEM: return (char *)"Cannot allocate memory";
    case EACCES: return (char *)"Permission denied";
    case EISDIR: return (char *)"Is a directory";
    case EINVAL: return (char *)"Invalid argument";
    case EMFILE: return (char *)"Too many open files";
    case ENOSPC: return (char *)"No space left on device";
    case ERANGE: return (char *)"Numerical result out of range";
    default: return (char *)"Unknown error";
    }
}

int strncasecmp(const char *a, const char *b, size_t n)
{
    for (; n; n--, a++, b++) {
        int x = tolower((unsigned char)*a), y = tolower((unsigned char)*b);
        if (x != y)
            return x - y;
        /* x equals y here, so one test shows that both strings have ended. */
        if (!x)
            return 0;
    }
    return 0;
}

int strcasecmp(const char *a, const char *b)
{
    /* The largest size_t serves as no limit; the terminator ends the comparison. */
    return strncasecmp(a, b, (size_t)-1);
}

int stricmp(const char *a, const char *b)
{
    return strncasecmp(a, b, (size_t)-1);
}

int strnicmp(const char *a, const char *b, size_t n)
{
    return strncasecmp(a, b, n);
}

/* These tests are ASCII range comparisons without a lookup table, so a negative argument such as
   EOF is allowed and belongs to no class. */
int isdigit(int c) { return c >= '0' && c <= '9'; }
int isupper(int c) { return c >= 'A' && c <= 'Z'; }
int islower(int c) { return c >= 'a' && c <= 'z'; }
int isalpha(int c) { return isupper(c) || islower(c); }
int isalnum(int c) { return isalpha(c) || isdigit(c); }
int isxdigit(int c) { return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
/* The range '\t' to '\r' is 9 to 13: tab, line feed, vertical tab, form feed and carriage return. */
int isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int isprint(int c) { return c >= 0x20 && c < 0x7F; }
int isgraph(int c) { return c > 0x20 && c < 0x7F; }
int iscntrl(int c) { return (c >= 0 && c < 0x20) || c == 0x7F; }
int ispunct(int c) { return isgraph(c) && !isalnum(c); }
int toupper(int c) { return islower(c) ? c - 'a' + 'A' : c; }
int tolower(int c) { return isupper(c) ? c - 'A' + 'a' : c; }
