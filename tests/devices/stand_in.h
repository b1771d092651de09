// stand_in.h - a scripted stand-in for the board, for testing one device alone.
//
// The clock only moves when a test moves it.  run_to() steps the device from
// event to event, as the board does, so that what the IRQ line recorder
// sees carries the time of the event that raised it.
#pragma once

#include <cstdint>
#include <vector>

#include "../vpc/device.h"   // platform/include/../vpc

namespace devtest {

using vpc::ns_t;

struct Edge {
    ns_t time;
    bool high;
};

// An IRQ line that records its edges with the stand-in's clock.
class RecordingIrq : public vpc::IrqLine {
public:
    explicit RecordingIrq(const ns_t& clock) : clock_(clock) {}
    void set(bool high) override {
        if (high != level) edges.push_back({clock_, high});
        level = high;
    }
    bool level = false;
    std::vector<Edge> edges;

private:
    const ns_t& clock_;
};

// An 8237 channel as the device sees it: `count` bytes from `memory`, then
// terminal count and nothing more.  `served` false: the request is never
// answered (channel masked or not programmed).
class ArrayDma : public vpc::DmaChannel {
public:
    bool transfer(ns_t, std::uint8_t& byte, bool& terminal) override {
        if (!served || count == 0 || memory.empty()) return false;
        byte = memory[position % memory.size()];
        ++position;
        --count;
        terminal = count == 0;
        return true;
    }
    std::vector<std::uint8_t> memory;
    std::size_t position = 0;
    std::size_t count = 0;
    bool served = true;
};

struct DacSample {
    ns_t time;
    std::uint8_t value;
    bool speaker;
};
struct RateChange {
    ns_t time;
    std::uint32_t hz;
};
struct FmWrite {
    ns_t time;
    int chip;
    std::uint16_t reg;
    std::uint8_t value;
};

class RecordingSink : public vpc::AudioSink {
public:
    void dac_sample(ns_t t, std::uint8_t value, bool speaker) override { samples.push_back({t, value, speaker}); }
    void dac_rate(ns_t t, std::uint32_t hz) override { rates.push_back({t, hz}); }
    void fm_write(ns_t t, int chip, std::uint16_t reg, std::uint8_t value) override {
        fm.push_back({t, chip, reg, value});
    }
    void mixer_changed(ns_t t) override { mixer_changes.push_back(t); }

    std::vector<DacSample> samples;
    std::vector<RateChange> rates;
    std::vector<FmWrite> fm;
    std::vector<ns_t> mixer_changes;
};

// Port access and time for one device.
class StandIn {
public:
    StandIn(vpc::PortDevice& device, ns_t& clock) : device_(device), now(clock) {}

    void out(std::uint16_t offset, std::uint8_t value) {
        device_.advance(now);
        device_.write(offset, value);
    }
    std::uint8_t in(std::uint16_t offset) {
        device_.advance(now);
        return device_.read(offset);
    }
    // Lets time pass up to `t`, one device event at a time.
    void run_to(ns_t t) {
        for (ns_t e = device_.next_event(); e <= t; e = device_.next_event()) {
            if (e > now) now = e;
            device_.advance(now);
            if (device_.next_event() == e) break;   // a device that does not move on
        }
        if (t > now) now = t;
        device_.advance(now);
    }
    void run_for(ns_t d) { run_to(now + d); }

private:
    vpc::PortDevice& device_;

public:
    ns_t& now;
};

}  // namespace devtest
