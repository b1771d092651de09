// trace.cpp - the trace file.
#include "trace.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>

namespace vpc {

std::unique_ptr<TraceFile> TraceFile::open(const std::string& path, bool realtime, std::string& error) {
    auto out = std::make_unique<OutputFile>();
    if (!out->open(path, "KORU_TRACE", error)) return nullptr;
    return std::unique_ptr<TraceFile>(new TraceFile(std::move(out), realtime));
}

TraceFile::TraceFile(std::unique_ptr<OutputFile> out, bool realtime)
    : out_(std::move(out)), file_(out_->stream()), realtime_(realtime) {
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

TraceFile::~TraceFile() { discard(); }

void TraceFile::write_line(const TraceEntry& e) {
    if (std::fprintf(file_, "%lld %03X %c %02X %c%s\n", static_cast<long long>(e.time), e.port,
                     e.write ? 'W' : 'R', e.value, e.in_handler ? 'H' : '-', e.flagged ? " early" : "") < 0)
        out_->report_failure(errno);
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
    if (std::fflush(file_) != 0) out_->report_failure(errno);
}

void TraceFile::stop_writer() {
    if (writer_.joinable()) {
        stop_.store(true, std::memory_order_release);
        writer_.join();   // its last drain writes what is in the ring
    }
}

bool TraceFile::seal(std::string& error) {
    if (!file_ || sealed_.exchange(true)) return true;
    stop_writer();
    flockfile(file_);
    if (std::fflush(file_) != 0) out_->report_failure(errno);
    funlockfile(file_);
    // The stream stays open: the program's thread may still be at put().
    return out_->commit_open(error);
}

bool TraceFile::close(std::string& error) {
    if (!file_) return true;
    stop_writer();
    if (dropped() && std::fprintf(file_, "# %llu accesses dropped (trace ring full)\n",
                                  static_cast<unsigned long long>(dropped())) < 0)
        out_->report_failure(errno);
    file_ = nullptr;
    return out_->commit(error);
}

void TraceFile::discard() {
    if (!file_) return;
    stop_writer();
    file_ = nullptr;
    out_->discard();
}

}  // namespace vpc
