// trace.h - the port trace written to a file (KORU_TRACE=FILE).
//
// One line per port access: "<ns> <port> <R|W> <value> <H|->", time in
// decimal nanoseconds, port and value in hex, H for an access made inside
// an interrupt handler.  In deterministic time lines are written as they
// come; in real time accesses go into a preallocated ring that a writer
// thread drains, so the interrupt path never touches stdio.  The file is
// complete after close(), or after seal() when a signal ends the program.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "common/ring.h"
#include "vpc.h"

namespace vpc {

class TraceFile {
public:
    static std::unique_ptr<TraceFile> open(const std::string& path, bool realtime);
    ~TraceFile();

    void put(const TraceEntry& e);   // real time: no allocation, no lock
    // Completes the file where it stands: every line put so far is written
    // whole, and nothing more is.  May come from another thread while the
    // program still runs (a signal ending it); close() still follows.
    void seal();
    void close();
    std::uint64_t dropped() const { return ring_ ? ring_->dropped() : 0; }

private:
    TraceFile(std::FILE* f, bool realtime);
    void write_line(const TraceEntry& e);
    void drain();
    void stop_writer();

    std::FILE* file_;
    bool realtime_;
    static constexpr std::size_t kRing = 1 << 18;
    std::unique_ptr<SpscRing<TraceEntry>> ring_;   // real time only
    std::atomic<bool> stop_{false};
    std::atomic<bool> sealed_{false};
    std::thread writer_;
};

}  // namespace vpc
