/* stdlib.c - the 32-bit PC platforms' C library: the heap (first fit over one free
 * list kept in address order, neighbours merged on free), number parsing,
 * exit handlers. */
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "libc.h"

/* Hands out and takes back heap memory, turns text into integers and ends the program. The first
   malloc() claims the range kernel_heap() reports as one free block; after that malloc() takes
   blocks off free_list and free() puts them back, with calloc() and realloc() built on both.
   Number conversions share parse_unsigned(), and each wrapper narrows its 64-bit result and
   reports overflow in errno. exit() runs what atexit() stored before it reaches kernel_exit(). */
int errno = 0;

/* A block: its size (header included, a multiple of 16) and, while free,
 * the next free block. */
typedef struct block {
    /* Stays valid while the block is in use: free() and realloc() read it to learn the block's
       extent. */
    size_t size;
    struct block *next;
    /* Brings the header to 4 + 4 + 8 = 16 bytes, so the memory after it stays 16-byte aligned. */
    size_t pad[2];
} block_t;

#define HEADER sizeof(block_t)

static block_t *free_list = NULL;
static int heap_ready = 0;

static void heap_init(void)
{
    unsigned char *start, *end;
    uintptr_t s, e;
    kernel_heap(&start, &end);
    s = ((uintptr_t)start + 15) & ~(uintptr_t)15;
    e = (uintptr_t)end & ~(uintptr_t)15;
    /* Set before the size test, so a range too small to use is not asked for again; the list stays
       empty and malloc() gives ENOMEM. */
    heap_ready = 1;
    if (e <= s + HEADER)
        return;
    free_list = (block_t *)s;
    free_list->size = e - s;
    free_list->next = NULL;
}

void *malloc(size_t size)
{
    block_t **link, *b;
    size_t need;
    if (!heap_ready)
        heap_init();
    if (size == 0)
        size = 1;
    if (size > (size_t)-1 / 2)
        return NULL;
    /* For size 20: 20 + 16 + 15 = 51, masked to 48. The limit above keeps this sum from wrapping. */
    need = (size + HEADER + 15) & ~(size_t)15;
    for (link = &free_list; (b = *link) != NULL; link = &b->next) {
        if (b->size < need)
            continue;
        /* With need 48, a 64-byte block would leave only 16, so it goes out whole and keeps size
           64; free() then returns all of it. */
        if (b->size - need >= 2 * HEADER) {
            block_t *rest = (block_t *)((unsigned char *)b + need);
            rest->size = b->size - need;
            rest->next = b->next;
            *link = rest;
            b->size = need;
        } else {
            *link = b->next;
        }
        b->next = NULL;
        return (unsigned char *)b + HEADER;
    }
    errno = ENOMEM;
    return NULL;
}

void free(void *p)
{
    block_t *b, *prev = NULL, *cur;
    if (p == NULL)
        return;
    b = (block_t *)((unsigned char *)p - HEADER);
    for (cur = free_list; cur != NULL && cur < b; cur = cur->next)
        prev = cur;
    b->next = cur;
    if (prev != NULL)
        prev->next = b;
    else
        free_list = b;
    /* The following block is merged first, so the next step can fold all three into prev when b
       fills the gap between two free blocks. */
    if (cur != NULL && (unsigned char *)b + b->size == (unsigned char *)cur) {
        b->size += cur->size;
        b->next = cur->next;
    }
    if (prev != NULL && (unsigned char *)prev + prev->size == (unsigned char *)b) {
        prev->size += b->size;
        prev->next = b->next;
    }
}

void *calloc(size_t count, size_t size)
{
    void *p;
    /* Dividing avoids the wrap: 0x10000 * 0x10000 would give 0 in 32 bits, but 0x10000 is above
       0xFFFFFFFF / 0x10000 = 0xFFFF. */
    if (size != 0 && count > (size_t)-1 / size)
        return NULL;
    p = malloc(count * size);
    if (p != NULL)
        memset(p, 0, count * size);
    return p;
}

void *realloc(void *p, size_t size)
{
    block_t *b;
    size_t have;
    void *q;
    if (p == NULL)
        return malloc(size);
    if (size == 0) {
        free(p);
        return NULL;
    }
    b = (block_t *)((unsigned char *)p - HEADER);
    have = b->size - HEADER;
    if (have >= size)
        return p;
    q = malloc(size);
    /* The old block is still allocated and unchanged here, and still the caller's to free. */
    if (q == NULL)
        return NULL;
    memcpy(q, p, have);
    free(p);
    return q;
}

static unsigned long long parse_unsigned(const char *s, char **end, int base, int *neg, int *ok)
{
    const char *p = s;
    unsigned long long v = 0;
    int any = 0;
    *neg = 0;
    *ok = 1;
    while (isspace((unsigned char)*p))
        p++;
    if (*p == '+' || *p == '-')
        *neg = *p++ == '-';
    /* The prefix counts only with a hex digit behind it: "0xg" parses as 0 and leaves end at the
       x. */
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit((unsigned char)p[2])) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    for (;; p++) {
        int d;
        if (isdigit((unsigned char)*p)) d = *p - '0';
        else if (isalpha((unsigned char)*p)) d = tolower((unsigned char)*p) - 'a' + 10;
        else break;
        if (d >= base)
            break;
        /* Overflow only clears *ok; the loop goes on, so end still lands after the last digit. */
        if (v > (~0ull - (unsigned)d) / (unsigned)base)
            *ok = 0;
        v = v * (unsigned)base + (unsigned)d;
        any = 1;
    }
    if (end != NULL)
        *end = (char *)(any ? p : s);
    return v;
}

long long strtoll(const char *s, char **end, int base)
{
    int neg, ok;
    unsigned long long v = parse_unsigned(s, end, base, &neg, &ok);
    if (!ok || v > (neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull)) {
        errno = ERANGE;
        return neg ? (-0x7FFFFFFFFFFFFFFFll - 1) : 0x7FFFFFFFFFFFFFFFll;
    }
    return neg ? (long long)(0ull - v) : (long long)v;
}

unsigned long long strtoull(const char *s, char **end, int base)
{
    int neg, ok;
    unsigned long long v = parse_unsigned(s, end, base, &neg, &ok);
    if (!ok) {
        errno = ERANGE;
        return ~0ull;
    }
    return neg ? 0ull - v : v;
}

long strtol(const char *s, char **end, int base)
{
    long long v = strtoll(s, end, base);
    if (v > 0x7FFFFFFFll) {
        errno = ERANGE;
        return 0x7FFFFFFFL;
    }
    if (v < -0x80000000ll) {
        errno = ERANGE;
        return -0x7FFFFFFFL - 1;
    }
    return (long)v;
}

unsigned long strtoul(const char *s, char **end, int base)
{
    unsigned long long v = strtoull(s, end, base);
    /* "-1" arrives as 0xFFFFFFFFFFFFFFFF, passes this test and is cut to 0xFFFFFFFF. */
    if (v > 0xFFFFFFFFull && v < 0xFFFFFFFF00000000ull) {
        errno = ERANGE;
        return 0xFFFFFFFFUL;
    }
    return (unsigned long)v;
}

int atoi(const char *s) { return (int)strtol(s, NULL, 10); }
long atol(const char *s) { return strtol(s, NULL, 10); }
int abs(int v) { return v < 0 ? -v : v; }
long labs(long v) { return v < 0 ? -v : v; }

char *getenv(const char *name)
{
    const char *e = kernel_environment();
    size_t n = strlen(name);
    if (e == NULL || n == 0 || strchr(name, '=') != NULL)
        return NULL;
    /* The block is a run of NUL-terminated NAME=value strings closed by an empty one. The result
       points into it. */
    for (; *e; e += strlen(e) + 1)
        if (strncmp(e, name, n) == 0 && e[n] == '=')
            return (char *)e + n + 1;
    return NULL;
}

#define MAX_ATEXIT 16
static void (*exit_fns[MAX_ATEXIT])(void);
static int exit_count = 0;

int atexit(void (*fn)(void))
{
    if (exit_count == MAX_ATEXIT)
        return -1;
    exit_fns[exit_count++] = fn;
    return 0;
}

void exit(int status)
{
    /* Last registered runs first. Counting down before the call means a handler that itself calls
       exit() continues with the remaining ones instead of running again. */
    while (exit_count > 0)
        exit_fns[--exit_count]();
    kernel_exit(status);
}

void _Exit(int status)
{
    kernel_exit(status);
}

void abort(void)
{
    kernel_panic("abort() called");
}
