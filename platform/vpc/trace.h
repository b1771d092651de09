// trace.h - the port trace written to a file (KORU_TRACE=FILE).
//
// One line per port access: "<ns> <port> <R|W> <value> <H|->", time in
// decimal nanoseconds, port and value in hex, H for an access made inside
// an interrupt handler, and " early" after a write the device flagged (an
// FM write before the chip's delay had passed).  In deterministic time lines are written as they
// come; in real time accesses go into a preallocated ring that a writer
// thread drains, so the interrupt path never touches stdio.  The file is
// complete after close(), or after seal() when a signal ends the program;
// until then it has no name of its own (OutputFile).
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "common/ring.h"
#include "common/output_file.h"
#include "vpc.h"

namespace vpc {

class TraceFile {
public:
    // Null with `error` set when the file cannot be created.
    static std::unique_ptr<TraceFile> open(const std::string& path, bool realtime, std::string& error);
    ~TraceFile();   // discards a file not closed

    void put(const TraceEntry& e);   // real time: no allocation, no lock
    // Completes the file where it stands: every line put so far is written
    // whole, and nothing more is.  May come from another thread while the
    // program still runs (a signal ending it); close() still follows.
    // False with `error` when the file could not be written completely
    // (it is not kept then).
    bool seal(std::string& error);
    bool close(std::string& error);
    // Drops the file: no new one, an old one stays.
    void discard();
    std::uint64_t dropped() const { return ring_ ? ring_->dropped() : 0; }

private:
    TraceFile(std::unique_ptr<OutputFile> out, bool realtime);
    void write_line(const TraceEntry& e);
    void drain();
    void stop_writer();

    std::unique_ptr<OutputFile> out_;
    std::FILE* file_;   // out_'s stream
    bool realtime_;
    static constexpr std::size_t kRing = 1 << 18;
    std::unique_ptr<SpscRing<TraceEntry>> ring_;   // real time only
    std::atomic<bool> stop_{false};
    std::atomic<bool> sealed_{false};
    std::thread writer_;
};

}  // namespace vpc
