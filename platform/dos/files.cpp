// files.cpp - the C library's files on DOS (platform/pc32/libc/libc.h):
// INT 21h on DOS's own handles, through the transfer buffer, with paths
// as DOS takes them.  Handles 1 and 2 are text as DOS programs write it:
// each LF goes out as CR LF.  Other handles are binary.
//
// KORU_STDERR: "1" puts standard error on standard output's handle (one
// stream, in order: DOS's shell cannot redirect handle 2); any other value
// names a file for standard error, made at the start through the output
// path below (DosOutput: compared, a temporary name, put in place at the
// end) and on handle 2 from then on.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dos_machine.h"
#include "libc.h"

namespace dosx {
namespace {

// DOS's error codes as errno's.
int errno_of(uint32_t dos_error) {
    switch (dos_error & 0xFFFF) {
    case 2:
    case 3:
        return ENOENT;
    case 4:
        return EMFILE;
    case 5:
        return EACCES;
    case 6:
        return EBADF;
    default:
        return EIO;
    }
}

// One INT 21h call; false (errno set) when DOS reports failure.
bool dos(RmRegs& r) {
    rm_int(0x21, r);
    if (r.flags & kCarry) {
        errno = errno_of(r.eax);
        return false;
    }
    return true;
}

RmRegs regs(uint32_t eax) {
    RmRegs r;
    memset(&r, 0, sizeof r);
    r.eax = eax;
    return r;
}

// A path into the transfer buffer, for DS:DX.
bool put_path(const char* name, RmRegs& r) {
    const size_t n = strlen(name) + 1;
    if (n > XFER_SIZE) {
        errno = ENOENT;
        return false;
    }
    memcpy(xfer_buffer(), name, n);
    r.ds = xfer_segment();
    r.edx = XFER_OFF;
    return true;
}

// A read (INT 21h AH=3Fh) or a write (AH=40h) of n bytes at p through
// the transfer buffer, XFER_SIZE bytes a call: the bytes moved, or -1
// when the first call fails.  A short count (the end of the file, a full
// disk) ends it; a write that moved nothing at all is -1 with ENOSPC (DOS
// reports a full disk as a short count, not as an error).
long transfer(uint32_t function, int handle, uint8_t* p, size_t n) {
    const bool writing = function == 0x4000;
    size_t done = 0;
    while (done < n) {
        size_t chunk = n - done > XFER_SIZE ? XFER_SIZE : n - done;
        if (writing)
            memcpy(xfer_buffer(), p + done, chunk);
        RmRegs r = regs(function);
        r.ebx = (uint32_t)handle;
        r.ecx = (uint32_t)chunk;
        r.ds = xfer_segment();
        r.edx = XFER_OFF;
        if (!dos(r))
            return done ? (long)done : -1;
        const size_t moved = r.eax & 0xFFFF;
        if (!writing)
            memcpy(p + done, xfer_buffer(), moved);
        done += moved;
        if (moved < chunk)
            break;
    }
    if (writing && done == 0 && n > 0) {
        errno = ENOSPC;
        return -1;
    }
    return (long)done;
}

long write_raw(int handle, const uint8_t* p, size_t n) {
    return transfer(0x4000, handle, const_cast<uint8_t*>(p), n);
}

// DOS's full name of a path (INT 21h 60h: the drive, every folder, the
// 8.3 name, in upper case), so that two spellings of one file compare
// equal; the path as given when DOS cannot say.
void full_name(const char* path, char* out, size_t size) {
    RmRegs r = regs(0x6000);
    const size_t n = strlen(path) + 1;
    if (n <= 128 && size >= 128) {
        memcpy(xfer_buffer(), path, n);
        r.ds = r.es = xfer_segment();
        r.esi = XFER_OFF;
        r.edi = XFER_OFF + 256;
        if (dos(r)) {
            memcpy(out, xfer_buffer() + 256, 128);
            out[127] = 0;
            return;
        }
    }
    snprintf(out, size, "%s", path);
}

void message_of(char* message, size_t size, const DosOutput& o, const char* what, int err) {
    snprintf(message, size, "%s: cannot %s '%s': %s", o.label, what, o.path, strerror(err));
}

bool delete_file(const char* name) {
    RmRegs r = regs(0x4100);
    return put_path(name, r) && dos(r);
}

// The outputs made and not yet put in place or dropped, for each new one
// to be compared with (the trace and KORU_STDERR's file).
DosOutput* outputs[2];

void forget(DosOutput& o) {
    for (DosOutput*& p : outputs)
        if (p == &o)
            p = nullptr;
}

void remember(DosOutput& o) {
    forget(o);
    for (DosOutput*& p : outputs)
        if (p == nullptr) {
            p = &o;
            return;
        }
}

// Standard error as KORU_STDERR=FILE asks: a DosOutput, on handle 2
// from the start (console_err keeps the handle 2 DOS gave the program).
DosOutput stderr_out = {"KORU_STDERR", {0}, {0}, {0}, -1, 0};
int console_err = -1;

// Handle `from` onto handle `to` (INT 21h 46h: `to` is closed first).
bool force_duplicate(int from, int to) {
    RmRegs r = regs(0x4600);
    r.ebx = (uint32_t)from;
    r.ecx = (uint32_t)to;
    return dos(r);
}

}  // namespace

bool output_open(DosOutput& o, const char* label, const char* path, const char* const* inputs, char* message,
                 size_t size) {
    o.label = label;
    o.handle = -1;
    o.error = 0;
    o.temp[0] = 0;
    snprintf(o.path, sizeof o.path, "%s", path);
    full_name(path, o.full, sizeof o.full);
    char other[128];
    for (const char* const* in = inputs; in && *in; ++in) {
        full_name(*in, other, sizeof other);
        if (strcmp(other, o.full) == 0) {
            snprintf(message, size, "%s: '%s' is the input file '%s': refused, it would be overwritten", label, path,
                     *in);
            return false;
        }
    }
    for (const DosOutput* p : outputs) {
        if (p != nullptr && p != &o && strcmp(p->full, o.full) == 0) {
            snprintf(message, size, "%s: '%s' is the same file as %s '%s': refused, one would overwrite the other",
                     label, path, p->label, p->path);
            return false;
        }
    }
    // What the name is now (INT 21h 4300h): a folder or a read-only file
    // is refused; a device is written directly.
    RmRegs a = regs(0x4300);
    if (put_path(o.full, a) && dos(a)) {
        if (a.ecx & 0x10) {
            message_of(message, size, o, "create", EISDIR);
            return false;
        }
        if (a.ecx & 0x01) {
            message_of(message, size, o, "create", EACCES);
            return false;
        }
    }
    const int h = kernel_open(o.full, KORU_OPEN_UPDATE);
    if (h >= 0) {
        RmRegs d = regs(0x4400);
        d.ebx = (uint32_t)h;
        if (dos(d) && (d.edx & 0x80)) {
            o.handle = h;
            remember(o);
            return true;
        }
        kernel_close(h);
    } else if (errno == EACCES) {
        message_of(message, size, o, "create", EACCES);
        return false;
    }
    // A new file beside it: INT 21h 5Bh makes a name only when it is free.
    char* slash = strrchr(o.full, '\\');
    const size_t folder = slash ? (size_t)(slash - o.full) + 1 : 0;
    if (folder + 13 > sizeof o.temp) {
        message_of(message, size, o, "create", ENOENT);
        return false;
    }
    for (int n = 0;; n++) {
        snprintf(o.temp, sizeof o.temp, "%.*sKORU%04d.TMP", (int)folder, o.full, n);
        RmRegs t = regs(0x5B00);
        t.ecx = 0;
        if (put_path(o.temp, t) && dos(t)) {
            o.handle = (int)(t.eax & 0xFFFF);
            remember(o);
            return true;
        }
        // 80: the name exists; any other error is the folder's.
        if ((t.eax & 0xFFFF) != 80 || n == 9999) {
            o.temp[0] = 0;
            message_of(message, size, o, "create", errno);
            return false;
        }
    }
}

// A write that falls short is a failure: DOS reports a full drive as a
// short count, not as an error.
void output_write(DosOutput& o, const void* data, size_t n) {
    if (o.handle < 0 || o.error || n == 0)
        return;
    const long w = kernel_write(o.handle, data, n);
    if (w != (long)n)
        o.error = w < 0 ? errno : ENOSPC;
}

bool output_commit(DosOutput& o, char* message, size_t size) {
    if (o.handle < 0)
        return true;
    forget(o);
    if (kernel_close(o.handle) != 0 && !o.error)
        o.error = errno;
    o.handle = -1;
    if (!o.error && o.temp[0]) {
        // DOS renames only onto a free name: the old file goes first.
        RmRegs r = regs(0x5600);
        if (!delete_file(o.full) && errno != ENOENT) {
            o.error = errno;
        } else {
            const size_t n = strlen(o.temp) + 1;
            memcpy(xfer_buffer(), o.temp, n);
            memcpy(xfer_buffer() + 256, o.full, strlen(o.full) + 1);
            r.ds = r.es = xfer_segment();
            r.edx = XFER_OFF;
            r.edi = XFER_OFF + 256;
            if (!dos(r))
                o.error = errno;
            else
                o.temp[0] = 0;
        }
    }
    if (o.temp[0]) {
        delete_file(o.temp);
        o.temp[0] = 0;
    }
    if (o.error) {
        message_of(message, size, o, "write", o.error);
        return false;
    }
    return true;
}

void output_discard(DosOutput& o) {
    forget(o);
    if (o.handle >= 0)
        kernel_close(o.handle);
    o.handle = -1;
    if (o.temp[0])
        delete_file(o.temp);
    o.temp[0] = 0;
}

void stderr_init(const char* const* args) {
    const char* to = getenv("KORU_STDERR");
    if (to == nullptr || *to == 0)
        return;
    if (strcmp(to, "1") == 0) {
        force_duplicate(1, 2);
        return;
    }
    // Made before main() knows its inputs: every argument counts as one,
    // so that the file never takes the place of a file the program was
    // given.  Until the end it is a temporary file beside FILE, which a
    // program that never reaches its end leaves as it was, FILE too.
    char message[320];
    RmRegs d = regs(0x4500);   // a handle for the console's standard error
    d.ebx = 2;
    if (!output_open(stderr_out, "KORU_STDERR", to, args, message, sizeof message) || !dos(d) ||
        !force_duplicate(stderr_out.handle, 2)) {
        if (stderr_out.handle >= 0)
            snprintf(message, sizeof message, "KORU_STDERR: cannot create '%s': %s", to, strerror(errno));
        output_discard(stderr_out);
        fprintf(stderr, "%s: %s\n", kPlatformName, message);
        kernel_exit(2);
    }
    console_err = (int)(d.eax & 0xFFFF);
}

bool stderr_finish() {
    if (stderr_out.handle < 0)
        return true;
    // The console's standard error on handle 2 again, so that the file is
    // closed whole and a failure to put it in place can be told.
    force_duplicate(console_err, 2);
    kernel_close(console_err);
    console_err = -1;
    char message[320];
    if (output_commit(stderr_out, message, sizeof message))
        return true;
    fprintf(stderr, "%s: %s\n", kPlatformName, message);
    return false;
}

}  // namespace dosx

using namespace dosx;

extern "C" {

int kernel_open(const char* name, int how) {
    RmRegs r = regs(how == KORU_OPEN_CREATE ? 0x3C00 : how == KORU_OPEN_UPDATE ? 0x3D02 : 0x3D00);
    if (!put_path(name, r) || !dos(r))
        return -1;
    return (int)(r.eax & 0xFFFF);
}

long kernel_read(int handle, void* buf, size_t n) {
    return transfer(0x3F00, handle, (uint8_t*)buf, n);
}

// Text onto handle 1 or 2: each LF as CR LF, in runs through a small
// buffer.  A run DOS takes only in part ends the write with the caller's
// bytes it took whole (an LF counts once its CR LF is out), or -1 when none.
static long text_write(int handle, const uint8_t* p, size_t n) {
    uint8_t text[1024];
    size_t used = 0, run_start = 0;
    for (size_t i = 0; i <= n; i++) {
        if (i == n || used + 2 > sizeof text) {
            const long w = used ? write_raw(handle, text, used) : 0;
            if (w < 0 || (size_t)w < used) {
                size_t taken = run_start, out = 0;
                while (w > 0 && taken < i && out + (p[taken] == '\n' ? 2u : 1u) <= (size_t)w)
                    out += p[taken++] == '\n' ? 2u : 1u;
                if (taken == 0) {
                    if (w >= 0)
                        errno = ENOSPC;
                    return -1;
                }
                return (long)taken;
            }
            used = 0;
            run_start = i;
            if (i == n)
                break;
        }
        if (p[i] == '\n')
            text[used++] = '\r';
        text[used++] = p[i];
    }
    return (long)n;
}

// Handles 1 and 2 take text (text_write).  A write to KORU_STDERR's file
// that falls short is that output's failure, told at the end; nothing is
// written to the file after it (the file would have a gap).
long kernel_write(int handle, const void* buf, size_t n) {
    const uint8_t* p = (const uint8_t*)buf;
    if (handle != 1 && handle != 2)
        return write_raw(handle, p, n);
    if (handle == 2 && console_err >= 0 && stderr_out.error) {
        errno = stderr_out.error;
        return -1;
    }
    const long w = text_write(handle, p, n);
    if (handle == 2 && w != (long)n && console_err >= 0 && !stderr_out.error)
        stderr_out.error = w < 0 ? errno : ENOSPC;
    return w;
}

long kernel_seek(int handle, long offset, int whence) {
    RmRegs r = regs(0x4200 | (uint32_t)(whence & 3));
    r.ebx = (uint32_t)handle;
    r.ecx = (uint32_t)offset >> 16;
    r.edx = (uint32_t)offset & 0xFFFF;
    if (!dos(r))
        return -1;
    return (long)(((r.edx & 0xFFFF) << 16) | (r.eax & 0xFFFF));
}

int kernel_close(int handle) {
    RmRegs r = regs(0x3E00);
    r.ebx = (uint32_t)handle;
    return dos(r) ? 0 : -1;
}

// IOCTL 4400h: a character device with the console's input or output bit.
int kernel_isatty(int handle) {
    RmRegs r = regs(0x4400);
    r.ebx = (uint32_t)handle;
    if (!dos(r))
        return 0;
    return (r.edx & 0x80) && (r.edx & 0x03) ? 1 : 0;
}

}  // extern "C"
