// output_file.h - a file the programs write (a capture, the port trace, a
// render): written whole or not at all.
//
// A regular file (or a name that does not exist yet) is written as a new
// file without a name (O_TMPFILE) in the same folder, or where the file
// system cannot do that under a temporary name there (".NAME.XXXXXX",
// shortened when the name is near the longest the folder allows), and is
// put in place by commit() with a rename, so that an old file of that name
// stays as it was until the new one is complete, and stays for good when
// the new one is discarded or could not be written.  A nameless file
// leaves nothing behind however the process ends.
//
// A name that is a symbolic link is followed: the file it points to is
// replaced (or made, when the link dangles), the link stays.  A regular
// file that the user may not write is refused, as a shell's redirection
// would refuse it.  A name that exists and is not a regular file (a device
// such as /dev/null, a FIFO, a pipe, a terminal) is written directly:
// there is nothing to rename; when it cannot seek (a pipe, a FIFO) the
// writers make a stream of it (seekable()).
//
// A stream whose reader stops reading without closing it blocks the
// writer, as it blocks cat.  Once the program is stopping
// (stop_blocked_writes(): a stop signal), a write waits at most
// kStalledReader for the reader to take something; then the stream ends
// where it stands and commit() reports it as incomplete, so that a signal
// still ends the program.
//
// Every failure (open, write, flush, close, rename) is remembered with its
// errno; commit() reports the first one as "<label>: cannot write '<path>':
// <reason>", where the label is the name the user gave the file by
// (KORU_WAV, -w, ...).  A file that is whole but holds less than it should
// (cut_short()) is put in place, and commit() reports it as a failure too.
//
// May not touch: anything of the machine or of the programs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vpc {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();   // discards what was not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file (nameless or under its temporary name).  False with
    // `error` set ("<label>: cannot create '<path>': <reason>").
    bool open(const std::string& path, const std::string& label, std::string& error);
    bool is_open() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }
    // False for a pipe or a FIFO: what is written cannot be gone back to.
    bool seekable() const { return seekable_; }

    // Buffered writes; a failure is remembered.
    void write(const void* data, std::size_t bytes);
    // Writes at `offset` from the start (a header written last).
    void write_at(long offset, const void* data, std::size_t bytes);
    // The file is valid but does not hold everything it should: `why`
    // says what is missing.  It is still put in place; commit() returns
    // false with "<label>: '<path>' is incomplete: <why>".  The first
    // reason given is kept.
    void cut_short(const std::string& why);

    // Completes the file under its own name and closes it.  False with
    // `error` set when anything failed: the new file is removed then and
    // an old file of the name stays (but see cut_short()).
    bool commit(std::string& error);
    // Completes the file under its own name while another thread may
    // still hold the stream (a signal ending the program): the stream is
    // flushed by the caller under its lock and stays open; close() or the
    // process's end follows.  Same result as commit().
    bool commit_open(std::string& error);
    // Closes and removes the new file; the old file stays.
    void discard();

    // The stream, for writers that format into it; report_failure() after
    // a failed call.
    std::FILE* stream() { return file_; }
    void report_failure(int err);
    bool failed() const { return errno_ != 0; }

private:
    bool finish_rename(std::string& error);
    bool put_in_place();
    void close_stream();
    // The stream's writes to a descriptor that cannot seek (fopencookie).
    static long stream_write(void* self, const char* data, std::size_t bytes);
    static int stream_close(void* self);

    std::FILE* file_ = nullptr;
    std::string path_;    // the name as given
    std::string label_;
    std::string final_;   // the file replaced (the link's target for a link)
    std::string temp_;    // the temporary name; empty when nameless or direct
    bool nameless_ = false;
    bool seekable_ = true;
    int fd_ = -1;         // file_'s descriptor
    int errno_ = 0;
    std::string short_;   // why the file holds less than it should
    bool done_ = false;
    bool stalled_ = false;         // a stream's reader stopped reading
    unsigned long long streamed_ = 0;   // bytes a stream took
};

// How long a write to a stream waits for its reader once the program is
// stopping.
constexpr int kStalledReaderMs = 1000;

// The program is stopping (a stop signal): a write blocked on a stream
// whose reader no longer reads gives up after kStalledReaderMs.  From any
// thread; not from a signal handler.
void stop_blocked_writes();

// Whether `path` can be created as an output (its folder is writable, or
// it is an existing file that can be written), without touching it.
bool output_creatable(const std::string& path, const std::string& label, std::string& error);

// The same file (device and inode) as `other`: both exist and are one.
bool same_file(const std::string& path, const std::string& other);

// Whether two output names would write one file: the same existing file
// (through a link, another path, a hard link), or the same name yet to be
// made (also through a dangling link).  Two names of one character device
// (/dev/null, a terminal) are not one file: each write stands alone.
bool same_output(const std::string& path, const std::string& other);

// Removes every temporary name that exists at this moment and lets no new
// one be made: for a signal that ends the program before its outputs are
// complete.  Nameless files need nothing; they go with the process.
void remove_temporary_files();

}  // namespace vpc
