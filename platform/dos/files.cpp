// files.cpp - the C library's files on DOS (platform/pc32/libc/libc.h):
// INT 21h on DOS's own handles, through the transfer buffer, with paths
// as DOS takes them.  Handles 1 and 2 are text as DOS programs write it:
// each LF goes out as CR LF.  Other handles are binary.
//
// KORU_STDERR: "1" puts standard error on standard output's handle (one
// stream, in order: DOS's shell cannot redirect handle 2); any other value
// is a file created for standard error.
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

}  // namespace

void stderr_init() {
    const char* to = getenv("KORU_STDERR");
    if (to == nullptr || *to == 0)
        return;
    int handle = 1;
    if (strcmp(to, "1") != 0 && (handle = kernel_open(to, KORU_OPEN_CREATE)) < 0)
        return;
    RmRegs r = regs(0x4600);   // force-duplicate the handle onto 2
    r.ebx = (uint32_t)handle;
    r.ecx = 2;
    dos(r);
    if (handle != 1)
        kernel_close(handle);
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

long kernel_write(int handle, const void* buf, size_t n) {
    const uint8_t* p = (const uint8_t*)buf;
    if (handle != 1 && handle != 2)
        return write_raw(handle, p, n);
    // Text: each LF as CR LF, in runs through a small buffer.  A run DOS
    // takes only in part ends the write with the caller's bytes it took
    // whole (an LF counts once its CR LF is out), or -1 when none.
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
