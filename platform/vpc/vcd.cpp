// vcd.cpp - the value change dump of the board's lines.
#include "vcd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace vpc {

namespace {
// In real time this is the bound on the whole recording, 4,194,304 changes, as nothing is written
// out before finish().
constexpr std::size_t kRealtimeChanges = 1u << 22;
}  // namespace

VcdRecorder::VcdRecorder(bool realtime) : realtime_(realtime) {
    // The capacity reserved here is the limit that signal() tests, so the push there never has to
    // reallocate.
    changes_.reserve(realtime_ ? kRealtimeChanges : kWindow);
}

// The table's order must follow the signal numbers of the header; a number outside it gives "?".
const char* VcdRecorder::name(int sig) {
    static const char* const kNames[kSignals] = {
        "irq0",  "irq1",  "irq2",  "irq3",  "irq4",  "irq5",  "irq6",  "irq7",  "irq8",
        "irq9",  "irq10", "irq11", "irq12", "irq13", "irq14", "irq15", "intr", "dreq0",
        "dreq1", "dreq2", "dreq3", "dack0", "dack1", "dack2", "dack3", "tc0",   "tc1",
        "tc2",   "tc3",   "out0",  "dsp_busy", "dsp_speaker", "opl_timer1", "opl_timer2",
        "opl_right_timer1", "opl_right_timer2",
    };
    return sig >= 0 && sig < kSignals ? kNames[sig] : "?";
}

void VcdRecorder::signal(ns_t t, int sig, bool level) {
    if (changes_.size() == changes_.capacity()) {
        // In real time the newest change is dropped and what is already recorded stays. Without an
        // open file there is nowhere to flush to, so the change is dropped as well.
        if (realtime_ || !out_.is_open()) {
            ++dropped_;
            return;
        }
        // Only the older half goes out. The newer half stays behind so that a change reported late
        // can still be sorted into its place.
        flush(changes_.size() / 2);
    }
    changes_.push_back(Change{t, seq_++, static_cast<std::uint8_t>(sig), level});
}

void VcdRecorder::line(ns_t t, Line which, int index, bool level) {
    switch (which) {
    case dreq: signal(t, kDreq0 + (index & 3), level); break;
    case dack: signal(t, kDack0 + (index & 3), level); break;
    case terminal_count: signal(t, kTc0 + (index & 3), level); break;
    case dsp_busy: signal(t, kDspBusy, level); break;
    case dsp_speaker: signal(t, kDspSpeaker, level); break;
    // Two flags per chip, timer 1 first: index 1 with timer 2 gives kOplFlags + 3, the last name
    // in the table.
    case opl_timer1: signal(t, kOplFlags + 2 * (index & 1), level); break;
    case opl_timer2: signal(t, kOplFlags + 2 * (index & 1) + 1, level); break;
    }
}

namespace {
// Identifier codes: one printable character each, from '!'.
char id(int sig) { return static_cast<char>('!' + sig); }
}  // namespace

bool VcdRecorder::open(const std::string& path, std::string& error) {
    if (!out_.open(path, "KORU_VCD", error)) return false;
    std::FILE* f = out_.stream();
    std::fprintf(f, "$version KORU virtual PC $end\n$timescale 1ns $end\n$scope module board $end\n");
    for (int s = 0; s < kSignals; ++s) std::fprintf(f, "$var wire 1 %c %s $end\n", id(s), name(s));
    std::fprintf(f, "$upscope $end\n$enddefinitions $end\n");
    // Power-on levels: every line low, but OUT0 (and IRQ 0 with it) high.
    level_[0] = level_[kOut0] = true;
    std::fprintf(f, "#0\n$dumpvars\n");
    for (int s = 0; s < kSignals; ++s) std::fprintf(f, "%d%c\n", level_[s] ? 1 : 0, id(s));
    std::fprintf(f, "$end\n");
    // Matches the "#0" just written, so a change at time 0 goes out without a new time line.
    stamp_ = 0;
    return true;
}

void VcdRecorder::flush(std::size_t count) {
    // Changes may be reported out of time order; equal times keep the order of their reports
    // through seq.
    std::stable_sort(changes_.begin(), changes_.end(), [](const Change& a, const Change& b) {
        return a.t != b.t ? a.t < b.t : a.seq < b.seq;
    });
    std::FILE* f = out_.stream();
    for (std::size_t i = 0; i < count; ++i) {
        const Change& c = changes_[i];
        // level_ holds the level last written, so a repeated level adds no line.
        if (c.t < 0 || level_[c.sig] == c.level) continue;
        level_[c.sig] = c.level;
        // Time in the dump can't run backwards: with stamp_ at 500, a change at 400 is written
        // under #500.
        if (c.t < stamp_) {
            ++late_;   // later times are written already
        } else if (c.t != stamp_) {
            stamp_ = c.t;
            std::fprintf(f, "#%lld\n", static_cast<long long>(stamp_));
        }
        std::fprintf(f, "%d%c\n", c.level ? 1 : 0, id(c.sig));
    }
    changes_.erase(changes_.begin(), changes_.begin() + long(count));
    if (std::ferror(f)) out_.report_failure(errno);
}

bool VcdRecorder::finish(std::string& error) {
    if (!out_.is_open()) return true;
    // Must come before the notes below, since this flush can still raise late_.
    flush(changes_.size());
    std::FILE* f = out_.stream();
    if (late_)
        std::fprintf(f, "$comment %llu changes were reported after later times had been written: each is "
                        "at the first time still open $end\n",
                     static_cast<unsigned long long>(late_));
    if (dropped_) {
        std::fprintf(f, "$comment %llu changes dropped (recording space full) $end\n",
                     static_cast<unsigned long long>(dropped_));
        out_.cut_short(std::to_string(dropped_) + " line changes are not in it (the space for a real-time "
                       "recording was full)");
    }
    return out_.commit(error);
}

}  // namespace vpc
