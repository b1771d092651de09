/* stdio.c - the 32-bit PC platforms' C library: streams over the
 * platform's file handles (libc.h).  stdout and stderr are unbuffered
 * (handles 1 and 2; what a line ending becomes there is the platform's
 * business); a stream read from keeps a small buffer, so that reading a
 * byte at a time costs no call of the platform per byte.  Files are
 * binary: the mode's 'b' and 't' change nothing.  fmemopen() gives a
 * read-only stream over memory. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libc.h"

/* Implements streams as slots of a fixed table plus three static ones for the standard handles.
   Byte, string and formatted calls all end in fread or fwrite, which alone move data and record
   errors. A refilled read buffer puts the platform's position ahead of the stream's, so writing,
   seeking and telling each correct for the unread bytes. Memory streams carry handle -1 and branch
   off before any platform call. */
#define READ_BUFFER 512

struct koru_file {
    int handle;                   /* -1: a stream over memory */
    int in_use;
    const unsigned char *mem;
    /* mem_pos never passes mem_size, so their difference is the number of bytes left. */
    size_t mem_size, mem_pos;
    int eof, error;
    /* The unread bytes lie from buf_pos up to buf_len. The platform's position is ahead of the
       stream's by that difference. */
    size_t buf_pos, buf_len;      /* the read buffer's unread bytes */
    unsigned char buf[READ_BUFFER];
};

#define MAX_FILES 16

static struct koru_file std_in = {0, 1, NULL, 0, 0, 0, 0, 0, 0, {0}};
static struct koru_file std_out = {1, 1, NULL, 0, 0, 0, 0, 0, 0, {0}};
static struct koru_file std_err = {2, 1, NULL, 0, 0, 0, 0, 0, 0, {0}};
static struct koru_file files[MAX_FILES];

FILE *stdin = &std_in;
FILE *stdout = &std_out;
FILE *stderr = &std_err;

static int is_std(FILE *f)
{
    return f == &std_in || f == &std_out || f == &std_err;
}

/* Clears the slot but does not claim it: the caller sets in_use once nothing can fail any more, so
   a failed open leaves the slot free. */
static FILE *free_slot(void)
{
    int i;
    for (i = 0; i < MAX_FILES; i++) {
        if (!files[i].in_use) {
            memset(&files[i], 0, sizeof files[i]);
            return &files[i];
        }
    }
    errno = EMFILE;
    return NULL;
}

FILE *fmemopen(void *buf, size_t size, const char *mode)
{
    FILE *f;
    if (buf == NULL || mode == NULL || mode[0] != 'r' || strchr(mode, '+') != NULL) {
        errno = EINVAL;   /* read-only streams only */
        return NULL;
    }
    f = free_slot();
    if (f == NULL)
        return NULL;
    f->in_use = 1;
    f->handle = -1;
    /* The memory is used in place, not copied, so it must outlive the stream. */
    f->mem = (const unsigned char *)buf;
    f->mem_size = size;
    return f;
}

FILE *fopen(const char *name, const char *mode)
{
    int how, handle;
    FILE *f;
    if (name == NULL || mode == NULL)
        return NULL;
    /* Only the first letter and a '+' after r count. Appending is not offered and fails with
       EINVAL. */
    if (mode[0] == 'r')
        how = strchr(mode, '+') != NULL ? KORU_OPEN_UPDATE : KORU_OPEN_READ;
    else if (mode[0] == 'w')
        how = KORU_OPEN_CREATE;
    else {
        errno = EINVAL;
        return NULL;
    }
    /* The slot comes before the open, so a full table fails without leaving a handle open or
       truncating a file. */
    f = free_slot();
    if (f == NULL)
        return NULL;
    handle = kernel_open(name, how);
    if (handle < 0)
        return NULL;
    f->in_use = 1;
    f->handle = handle;
    return f;
}

int fclose(FILE *f)
{
    if (f == NULL || !f->in_use)
        return EOF;
    /* Closing a standard stream succeeds without effect, and it stays usable. */
    if (is_std(f))
        return 0;
    f->in_use = 0;
    if (f->handle < 0)
        return 0;
    return kernel_close(f->handle) < 0 ? EOF : 0;
}

size_t fread(void *buf, size_t size, size_t count, FILE *f)
{
    unsigned char *out = (unsigned char *)buf;
    size_t want, got = 0;
    if (f == NULL || size == 0 || count == 0)
        return 0;
    /* Catches a product that would wrap: with a 32-bit size_t, size 4 and count 0x40000000 would
       multiply to 0. */
    if (count > (size_t)-1 / size) {
        f->error = 1;
        return 0;
    }
    want = size * count;
    if (f->handle < 0) {
        size_t left = f->mem_size - f->mem_pos;
        /* Only whole items are taken: with 10 bytes left, size 4 and count 3, two items are
           copied, eof is set and 2 bytes stay unread. */
        size_t items = left / size < count ? left / size : count;
        if (items < count)
            f->eof = 1;
        memcpy(out, f->mem + f->mem_pos, items * size);
        f->mem_pos += items * size;
        return items;
    }
    while (got < want) {
        size_t n;
        long r;
        int direct;
        /* Buffered bytes go first, since they precede whatever the platform would deliver next. */
        if (f->buf_pos < f->buf_len) {
            n = f->buf_len - f->buf_pos;
            if (n > want - got)
                n = want - got;
            memcpy(out + got, f->buf + f->buf_pos, n);
            f->buf_pos += n;
            got += n;
            continue;
        }
        direct = want - got >= READ_BUFFER;   /* large reads go straight in */
        if (direct) {
            r = kernel_read(f->handle, out + got, want - got);
        } else {
            /* May bring in more than is wanted; the next pass copies out the part needed and the
               rest waits for later calls. */
            r = kernel_read(f->handle, f->buf, READ_BUFFER);
            f->buf_pos = 0;
            f->buf_len = r > 0 ? (size_t)r : 0;
        }
        if (r < 0) {
            f->error = 1;
            break;
        }
        if (r == 0) {
            f->eof = 1;
            break;
        }
        if (direct)
            got += (size_t)r;
    }
    /* After an error or the end of the file, a partly read item is not counted, though its bytes
       are already in the caller's memory. */
    return got / size;
}

int fgetc(FILE *f)
{
    unsigned char c;
    /* The unsigned char keeps a byte of 0xFF as 255, distinct from EOF. */
    return fread(&c, 1, 1, f) == 1 ? c : EOF;
}

int getc(FILE *f)
{
    return fgetc(f);
}

/* Gives back what the read buffer holds unread: the handle's position
 * then is the stream's. */
static int drop_buffer(FILE *f)
{
    long back = (long)(f->buf_len - f->buf_pos);
    f->buf_pos = f->buf_len = 0;
    /* After 100 of 512 buffered bytes were read, this seeks back 412. With nothing unread there is
       no seek at all, so plain output never depends on the handle being seekable. */
    if (back > 0 && kernel_seek(f->handle, -back, SEEK_CUR) < 0)
        return -1;
    return 0;
}

size_t fwrite(const void *buf, size_t size, size_t count, FILE *f)
{
    const unsigned char *p = (const unsigned char *)buf;
    size_t want, done = 0;
    if (f == NULL || size == 0 || count == 0)
        return 0;
    /* The order matters: a memory stream is refused before drop_buffer could pass its handle of -1
       to the platform. */
    if (count > (size_t)-1 / size || f->handle < 0 || drop_buffer(f) < 0) {
        f->error = 1;
        return 0;
    }
    want = size * count;
    while (done < want) {
        long w = kernel_write(f->handle, p + done, want - done);
        /* A short write is continued by the loop. One that accepts nothing ends it and is reported
           as a full disk, since repeating it might never finish. */
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            f->error = 1;
            break;
        }
        done += (size_t)w;
    }
    return done / size;
}

int fseek(FILE *f, long offset, int whence)
{
    if (f == NULL || (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END))
        return -1;
    if (f->handle < 0) {
        long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (long)f->mem_pos : (long)f->mem_size;
        /* The position just past the last byte is allowed; anything beyond it or before the start
           is refused and leaves the stream where it was. */
        if (base + offset < 0 || (size_t)(base + offset) > f->mem_size) {
            errno = EINVAL;
            return -1;
        }
        f->mem_pos = (size_t)(base + offset);
        f->eof = 0;
        return 0;
    }
    /* The caller counts from the stream's position, the platform from its own: with 412 bytes
       unread, a move of +10 becomes -402. */
    if (whence == SEEK_CUR)
        offset -= (long)(f->buf_len - f->buf_pos);
    f->buf_pos = f->buf_len = 0;
    if (kernel_seek(f->handle, offset, whence) < 0)
        return -1;
    f->eof = 0;
    return 0;
}

long ftell(FILE *f)
{
    long pos;
    if (f == NULL)
        return -1;
    if (f->handle < 0)
        return (long)f->mem_pos;
    pos = kernel_seek(f->handle, 0, SEEK_CUR);
    /* With the platform at 512 and 412 bytes unread, the stream is at 100. */
    return pos < 0 ? -1 : pos - (long)(f->buf_len - f->buf_pos);
}

void rewind(FILE *f)
{
    if (fseek(f, 0, SEEK_SET) == 0)
        f->error = 0;
}

int feof(FILE *f)
{
    return f != NULL && f->eof;
}

int ferror(FILE *f)
{
    return f != NULL && f->error;
}

void clearerr(FILE *f)
{
    if (f != NULL)
        f->eof = f->error = 0;
}

int fileno(FILE *f)
{
    return f != NULL ? f->handle : -1;
}

int fflush(FILE *f)
{
    (void)f;   /* output is unbuffered */
    return 0;
}

size_t __fpending(FILE *f)
{
    (void)f;   /* nothing is ever held back */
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
    /* An empty string writes nothing and still succeeds, as 0 equals n. */
    return fwrite(s, 1, n, f) == n ? 0 : EOF;
}

int puts(const char *s)
{
    if (fputs(s, stdout) == EOF)
        return EOF;
    return fputc('\n', stdout) == EOF ? EOF : 0;
}

/* Formatted output goes out in runs, not a byte at a time. */
typedef struct {
    FILE *f;
    char buf[128];
    size_t len;
} run_t;

static void put_run(void *ctx, char c)
{
    run_t *r = (run_t *)ctx;
    r->buf[r->len++] = c;
    if (r->len == sizeof r->buf) {
        /* The result is not needed here: fwrite records a failure in the stream, and vfprintf
           looks there at the end. */
        fwrite(r->buf, 1, r->len, r->f);
        r->len = 0;
    }
}

int vfprintf(FILE *f, const char *fmt, va_list ap)
{
    run_t r;
    int n;
    if (f == NULL)
        return -1;
    r.f = f;
    r.len = 0;
    n = libc_format(put_run, &r, fmt, ap);
    /* Sends the last run, which did not fill the buffer. r lives on the stack, so its text would
       be lost otherwise. */
    if (r.len)
        fwrite(r.buf, 1, r.len, f);
    /* The error flag stays set until clearerr or a successful rewind, so an earlier failure on the
       stream also gives -1. */
    return ferror(f) ? -1 : n;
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
    if (s != NULL && *s)
        fprintf(stderr, "%s: ", s);
    fprintf(stderr, "%s\n", strerror(errno));
}

/* unistd.h's descriptors are the platform's handles. */
ssize_t read(int fd, void *buf, size_t n)
{
    return kernel_read(fd, buf, n);
}

ssize_t write(int fd, const void *buf, size_t n)
{
    /* Makes a single call and returns its result, so a short write is left to the caller; fwrite
       is the one that loops. */
    return kernel_write(fd, buf, n);
}

int isatty(int fd)
{
    return kernel_isatty(fd);
}
