// vcd.h - the board's lines as a Value Change Dump (IEEE 1364), for
// KORU_VCD=FILE: the 8259 inputs IRQ 0-15 and the CPU's INTR, DREQ, DACK
// and terminal count of 8237 channels 0-3, the 8254's OUT0, the DSP's busy
// and speaker, the FM chips' timer flags.  Times are the board's clock,
// the trace's: nanoseconds since power-on (timescale 1 ns).
//
// The devices report their changes as they find them, some late (a flag
// seen at the next access) and some ahead (the end of a DMA cycle), so the
// recorder keeps the latest changes and writes them sorted.  In
// deterministic time it keeps a window of kWindow changes: when that is
// full, the older half goes to the file, so memory stays the same however
// long the machine runs.  A change that is reported after later times were
// already written goes in at the first time still open, and the file's
// last comment counts them.  In real time the changes go into space
// reserved when the recording starts (the interrupt path allocates and
// writes nothing) and are written when the machine is switched off; what
// does not fit is dropped, counted in a comment at the end of the file,
// and the dump is reported as incomplete.  A change to the level a line
// already has is left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "device.h"

namespace vpc {

class VcdRecorder : public LineMonitor {
public:
    // Signal numbers: IRQ n is n.
    static constexpr int kIntr = 16, kDreq0 = 17, kDack0 = 21, kTc0 = 25, kOut0 = 29, kDspBusy = 30,
                         kDspSpeaker = 31, kOplFlags = 32 /* chip * 2 + timer */, kSignals = 36;
    static constexpr std::size_t kWindow = 1u << 18;

    explicit VcdRecorder(bool realtime);

    // Makes the dump file and writes its header; false with `error` set.
    bool open(const std::string& path, std::string& error);
    void line(ns_t t, Line which, int index, bool level) override;
    void signal(ns_t t, int sig, bool level);
    // Writes what is kept and completes the file; false with `error` set
    // when it could not be written or misses changes.
    bool finish(std::string& error);
    // Drops the file: no new one, an old one stays.
    void discard() { out_.discard(); }

    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t late() const { return late_; }
    static const char* name(int sig);

private:
    struct Change {
        ns_t t;
        std::uint32_t seq;   // report order, for changes at one time
        std::uint8_t sig;
        bool level;
    };
    // Sorts what is kept and writes the `count` oldest changes.
    void flush(std::size_t count);

    bool realtime_;
    OutputFile out_;
    std::vector<Change> changes_;
    std::uint32_t seq_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t late_ = 0;
    bool level_[kSignals] = {};
    ns_t stamp_ = 0;   // the time written last
};

}  // namespace vpc
