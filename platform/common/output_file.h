// output_file.h - a file the programs write (a capture, the port trace, a
// render): written whole or not at all.
//
// A regular file (or a name that does not exist yet) is written under a
// temporary name in the same folder (".NAME.XXXXXX") and renamed over its
// name by commit(), so that an old file of that name stays as it was until
// the new one is complete, and stays for good when the new one is
// discarded or could not be written.  A name that is a symbolic link is
// followed: the file it points to is replaced, the link stays.  A name
// that exists and is not a regular file (a device such as /dev/null, a
// FIFO, a terminal) is written directly: there is nothing to rename.
//
// Every failure (open, write, flush, close, rename) is remembered with its
// errno; commit() reports the first one as "<label>: cannot write '<path>':
// <reason>", where the label is the name the user gave the file by
// (KORU_WAV, -w, ...).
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

    // Creates the file (its temporary name).  False with `error` set
    // ("<label>: cannot create '<path>': <reason>").
    bool open(const std::string& path, const std::string& label, std::string& error);
    bool is_open() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

    // Buffered writes; a failure is remembered.
    void write(const void* data, std::size_t bytes);
    // Writes at `offset` from the start (a header written last).
    void write_at(long offset, const void* data, std::size_t bytes);

    // Completes the file under its own name and closes it.  False with
    // `error` set when anything failed: the temporary file is removed then
    // and an old file of the name stays.
    bool commit(std::string& error);
    // Completes the file under its own name while another thread may
    // still hold the stream (a signal ending the program): the stream is
    // flushed by the caller under its lock and stays open; close() or the
    // process's end follows.  Same result as commit().
    bool commit_open(std::string& error);
    // Closes and removes the temporary file; the old file stays.
    void discard();

    // The stream, for writers that format into it; report_failure() after
    // a failed call.
    std::FILE* stream() { return file_; }
    void report_failure(int err);
    bool failed() const { return errno_ != 0; }

private:
    bool finish_rename(std::string& error);
    void close_stream();

    std::FILE* file_ = nullptr;
    std::string path_;    // the name as given
    std::string label_;
    std::string final_;   // the file replaced (the link's target for a link)
    std::string temp_;    // empty when written directly
    int errno_ = 0;
    bool done_ = false;
};

// Whether `path` can be created as an output (its folder is writable, or
// it is an existing file that can be written), without touching it.
bool output_creatable(const std::string& path, const std::string& label, std::string& error);

// The same file (device and inode) as `other`: both exist and are one.
bool same_file(const std::string& path, const std::string& other);

}  // namespace vpc
