// trace.cpp - the trace file.
#include "trace.h"

#include <chrono>
#include <csignal>
#include <pthread.h>

namespace vpc {

std::unique_ptr<TraceFile> TraceFile::open(const std::string& path, bool realtime) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return nullptr;
    return std::unique_ptr<TraceFile>(new TraceFile(f, realtime));
}

TraceFile::TraceFile(std::FILE* f, bool realtime) : file_(f), realtime_(realtime) {
    if (!realtime_) return;
    ring_ = std::make_unique<SpscRing<TraceEntry>>(kRing);
    // The writer thread must never take the board's timer signal: start
    // it with every signal blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    writer_ = std::thread([this] {
        while (!stop_.load(std::memory_order_acquire)) {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        drain();
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TraceFile::~TraceFile() { close(); }

void TraceFile::write_line(const TraceEntry& e) {
    std::fprintf(file_, "%lld %03X %c %02X %c\n", static_cast<long long>(e.time), e.port, e.write ? 'W' : 'R',
                 e.value, e.in_handler ? 'H' : '-');
}

void TraceFile::put(const TraceEntry& e) {
    if (!file_) return;
    if (!realtime_) {
        // Under the stream's lock, so that a seal() from another thread
        // falls between two whole lines.
        flockfile(file_);
        if (!sealed_.load(std::memory_order_relaxed)) write_line(e);
        funlockfile(file_);
        return;
    }
    if (!sealed_.load(std::memory_order_relaxed)) ring_->push(e);
}

void TraceFile::drain() {
    TraceEntry e;
    while (ring_->pop(e)) write_line(e);
    std::fflush(file_);
}

void TraceFile::stop_writer() {
    if (writer_.joinable()) {
        stop_.store(true, std::memory_order_release);
        writer_.join();   // its last drain writes what is in the ring
    }
}

void TraceFile::seal() {
    if (!file_ || sealed_.exchange(true)) return;
    stop_writer();
    flockfile(file_);
    std::fflush(file_);
    funlockfile(file_);
}

void TraceFile::close() {
    if (!file_) return;
    stop_writer();
    if (dropped()) std::fprintf(file_, "# %llu accesses dropped (trace ring full)\n",
                                static_cast<unsigned long long>(dropped()));
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace vpc
