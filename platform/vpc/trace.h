// trace.h - the port trace written to a file (KORU_TRACE=FILE).
//
// One line per port access: "<ns> <port> <R|W> <value> <H|->", time in
// decimal nanoseconds, port and value in hex, H for an access made inside
// an interrupt handler.  In deterministic time lines are written as they
// come; in real time accesses go into a preallocated ring that a writer
// thread drains, so the interrupt path never touches stdio.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vpc.h"

namespace vpc {

class TraceFile {
public:
    static std::unique_ptr<TraceFile> open(const std::string& path, bool realtime);
    ~TraceFile();

    void put(const TraceEntry& e);   // real time: no allocation, no lock
    void close();
    std::uint64_t dropped() const { return dropped_; }

private:
    TraceFile(std::FILE* f, bool realtime);
    void write_line(const TraceEntry& e);
    void drain();

    std::FILE* file_;
    bool realtime_;
    static constexpr std::size_t kRing = 1 << 18;
    std::vector<TraceEntry> ring_;
    std::atomic<std::size_t> head_{0};   // written by the producer
    std::atomic<std::size_t> tail_{0};   // written by the writer thread
    std::atomic<bool> stop_{false};
    std::thread writer_;
    std::uint64_t dropped_ = 0;
};

}  // namespace vpc
