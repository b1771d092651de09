// vcd.h - the board's lines as a Value Change Dump (IEEE 1364), for
// KORU_VCD=FILE: the 8259 inputs IRQ 0-15 and the CPU's INTR, DREQ, DACK
// and terminal count of 8237 channels 0-3, the 8254's OUT0, the DSP's busy
// and speaker, the FM chips' timer flags.  Times are the board's clock,
// the trace's: nanoseconds since power-on (timescale 1 ns).
//
// The devices report their changes as they find them, some late (a flag
// seen at the next access) and some ahead (the end of a DMA cycle), so the
// recorder keeps every change and writes the file sorted, once, when the
// machine is switched off; a change to the level a line already has is
// left out.  In real time the changes go into space reserved when the
// recording starts (the interrupt path allocates nothing); what does not
// fit is dropped and counted in a comment at the end of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device.h"

namespace vpc {

class VcdRecorder : public LineMonitor {
public:
    // Signal numbers: IRQ n is n.
    static constexpr int kIntr = 16, kDreq0 = 17, kDack0 = 21, kTc0 = 25, kOut0 = 29, kDspBusy = 30,
                         kDspSpeaker = 31, kOplFlags = 32 /* chip * 2 + timer */, kSignals = 36;

    explicit VcdRecorder(bool realtime);

    void line(ns_t t, Line which, int index, bool level) override;
    void signal(ns_t t, int sig, bool level);

    // Writes the dump to `path`; false with `error` set when it cannot.
    bool write(const std::string& path, std::string& error) const;

    std::uint64_t dropped() const { return dropped_; }
    static const char* name(int sig);

private:
    struct Change {
        ns_t t;
        std::uint32_t seq;   // report order, for changes at one time
        std::uint8_t sig;
        bool level;
    };
    bool realtime_;
    std::vector<Change> changes_;
    std::uint32_t seq_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace vpc
