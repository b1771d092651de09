/* stdio.c - the kernel's C library: stdout and stderr write to the
 * serial console unbuffered; files are the multiboot modules, read-only,
 * opened by the name the module was given. */
#include <stdio.h>
#include <string.h>

#include "libc.h"

/* A stream is either the console, which only takes output, or a window on a module's bytes, which
   only gives input. fopen() hands out slots of files[] and fclose() frees them; data points at the
   bytes kernel_module() gave, and pos is the next one to read. */
struct koru_file {
    int console;                  /* 1: stdout/stderr, 0: a module */
    int in_use;
    const unsigned char *data;
    size_t size, pos;
    int eof, error;
};

#define MAX_FILES 16

static struct koru_file console_out = {1, 1, NULL, 0, 0, 0, 0};
static struct koru_file console_err = {1, 1, NULL, 0, 0, 0, 0};
/* With no data and size 0, every read from stdin returns nothing and fgetc() gives EOF. */
static struct koru_file no_input = {0, 1, NULL, 0, 0, 0, 0};
static struct koru_file files[MAX_FILES];

FILE *stdin = &no_input;
FILE *stdout = &console_out;
FILE *stderr = &console_err;

FILE *fopen(const char *name, const char *mode)
{
    const unsigned char *data;
    size_t size;
    int i;
    /* "r" and "rb" pass; "w", "a" and "r+" are refused. */
    if (name == NULL || mode == NULL || mode[0] != 'r' || strchr(mode, '+') != NULL)
        return NULL;   /* the modules are read-only */
    if (!kernel_module(name, &data, &size))
        return NULL;
    for (i = 0; i < MAX_FILES; i++) {
        if (!files[i].in_use) {
            /* A reused slot still holds the last file's position and flags, so it is cleared
               first. */
            memset(&files[i], 0, sizeof files[i]);
            files[i].in_use = 1;
            files[i].data = data;
            files[i].size = size;
            return &files[i];
        }
    }
    /* All sixteen slots are taken; a slot comes back only through fclose(). */
    return NULL;
}

int fclose(FILE *f)
{
    if (f == NULL || !f->in_use)
        return EOF;
    /* The standard streams stay in use, so closing one leaves it working. */
    if (!f->console && f != stdin)
        f->in_use = 0;
    return 0;
}

size_t fread(void *buf, size_t size, size_t count, FILE *f)
{
    size_t want, left, items;
    if (f == NULL || f->console || size == 0 || count == 0)
        return 0;
    /* fseek() may leave pos beyond the end; the test keeps the unsigned subtraction from wrapping. */
    left = f->pos < f->size ? f->size - f->pos : 0;
    /* Only whole items are read: with 30 bytes left, size 4 and count 10, seven items (28 bytes)
       are copied and pos stops 2 bytes before the end. */
    items = left / size;
    if (items > count)
        items = count;
    else
        f->eof = 1;
    want = items * size;
    memcpy(buf, f->data + f->pos, want);
    f->pos += want;
    return items;
}

int fgetc(FILE *f)
{
    unsigned char c;
    /* The byte is unsigned, so 0xFF comes back as 255 and not as EOF. */
    return fread(&c, 1, 1, f) == 1 ? c : EOF;
}

int getc(FILE *f)
{
    return fgetc(f);
}

size_t fwrite(const void *buf, size_t size, size_t count, FILE *f)
{
    if (f == NULL || !f->console) {
        if (f != NULL)
            f->error = 1;
        return 0;
    }
    kernel_console_write((const char *)buf, size * count);
    return count;
}

int fseek(FILE *f, long offset, int whence)
{
    long base;
    if (f == NULL || f->console)
        return -1;
    /* An unknown whence gives -1, which the next test refuses. SEEK_END with offset -4 on a
       100-byte module gives 96. */
    base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (long)f->pos
         : whence == SEEK_END ? (long)f->size : -1;
    if (base < 0 || base + offset < 0)
        return -1;
    f->pos = (size_t)(base + offset);
    f->eof = 0;
    return 0;
}

long ftell(FILE *f)
{
    if (f == NULL || f->console)
        return -1;
    return (long)f->pos;
}

void rewind(FILE *f)
{
    fseek(f, 0, SEEK_SET);
}

int feof(FILE *f)
{
    return f != NULL && f->eof;
}

int ferror(FILE *f)
{
    return f != NULL && f->error;
}

int fflush(FILE *f)
{
    (void)f;   /* the console is unbuffered */
    return 0;
}

int setvbuf(FILE *f, char *buf, int mode, size_t size)
{
    (void)f;
    (void)buf;
    (void)mode;
    (void)size;
    return 0;
}

int fputc(int c, FILE *f)
{
    char ch = (char)c;
    /* The cast keeps a written 0xFF apart from EOF. */
    return fwrite(&ch, 1, 1, f) == 1 ? (unsigned char)c : EOF;
}

int putc(int c, FILE *f)
{
    return fputc(c, f);
}

int putchar(int c)
{
    return fputc(c, stdout);
}

int fputs(const char *s, FILE *f)
{
    size_t n = strlen(s);
    return fwrite(s, 1, n, f) == n ? 0 : EOF;
}

int puts(const char *s)
{
    if (fputs(s, stdout) == EOF)
        return EOF;
    return fputc('\n', stdout) == EOF ? EOF : 0;
}

/* Formatted output goes to the console in runs, not a byte at a time. */
typedef struct {
    char buf[128];
    size_t len;
} run_t;

static void put_run(void *ctx, char c)
{
    run_t *r = (run_t *)ctx;
    /* len is below 128 on entry, because a full buffer is written out at once: 300 characters make
       two writes of 128, and vfprintf() sends the last 44. */
    r->buf[r->len++] = c;
    if (r->len == sizeof r->buf) {
        kernel_console_write(r->buf, r->len);
        r->len = 0;
    }
}

int vfprintf(FILE *f, const char *fmt, va_list ap)
{
    run_t r;
    int n;
    if (f == NULL || !f->console)
        return -1;
    r.len = 0;
    n = libc_format(put_run, &r, fmt, ap);
    /* The run lives on the stack, so its rest must go out before returning; this also keeps the
       output in order with later fputs() calls. */
    if (r.len)
        kernel_console_write(r.buf, r.len);
    return n;
}

int vprintf(const char *fmt, va_list ap)
{
    return vfprintf(stdout, fmt, ap);
}

int fprintf(FILE *f, const char *fmt, ...)
{
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = vfprintf(f, fmt, ap);
    va_end(ap);
    return n;
}

int printf(const char *fmt, ...)
{
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = vfprintf(stdout, fmt, ap);
    va_end(ap);
    return n;
}

void perror(const char *s)
{
    /* A null or empty s leaves out the prefix. */
    if (s != NULL && *s)
        fprintf(stderr, "%s: ", s);
    fputs("error\n", stderr);
}
