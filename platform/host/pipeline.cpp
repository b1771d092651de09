// pipeline.cpp - from the card's sink events to the speakers and files.
//
// Two transports share one output stage (Outputs):
//   - synchronous: the sink calls render inline; used in deterministic
//     time, where the machine runs as fast as it can and the result must be
//     complete and exact;
//   - real time: the sink, called at interrupt time, only pushes the event
//     into a preallocated lock-free ring; a render thread drains it, writes
//     the capture files and renders the sound a few milliseconds behind the
//     card's virtual time.  It wakes when the audio device has taken a
//     period of sound (or, without a device, once a period), not on a
//     timer of its own.
#include <time.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <thread>

#include "host/captures.h"
#include "host/device.h"
#include "host/renderer.h"
#include "common/priority.h"
#include "common/ring.h"
#include "host/threads.h"
#include "vpc_host.h"

namespace vpc::host {

namespace {

ns_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ns_t(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// The DSP's rate after power-on (time constant 0x9C), used for the DSP
// capture when the program converts bytes without ever setting one.
constexpr std::uint32_t kDspPowerOnRate = 10000;

DroWriter::Hardware dro_hardware(CardModel model) {
    switch (fm_layout(model)) {
    case FmLayout::dual_opl2: return DroWriter::dual_opl2;
    case FmLayout::opl3: return DroWriter::opl3;
    default: return DroWriter::opl2;
    }
}

// The output stage: renderer, capture files, audio device.
class Outputs : public FrameConsumer {
public:
    Outputs(CardModel model, bool low_latency)
        : renderer_(model, *this, low_latency), model_(model) {}

    bool open(const PipelineConfig& config, std::string& error) {
        wav_waits_ = config.wav_waits;
        if (!config.wav.empty() &&
            !wav_.open(config.wav, kOutputRate, 2, 16, error, config.wav_label))
            return false;
        if (!config.dsp_wav.empty() &&
            !dsp_wav_.open(config.dsp_wav, kDspPowerOnRate, 1, 8, error, "KORU_DSP_WAV"))
            return false;
        if (!config.dro.empty() && !dro_.open(config.dro, dro_hardware(model_), error, "KORU_DRO"))
            return false;
        return true;
    }

    void attach_device(std::unique_ptr<AudioDevice> device) { device_ = std::move(device); }
    bool has_device() const { return device_ != nullptr; }

    // The DSP capture's header carries the first rate the program set (the
    // power-on rate when it never sets one): detection converts a byte or
    // two at the power-on rate before any playback sets its own.
    void dac_rate(ns_t t, std::uint32_t hz) {
        renderer_.dac_rate(t, hz);
        if (hz && !rate_set_) {
            rate_set_ = true;
            dsp_wav_.set_rate(hz);
        }
    }
    void dac_sample(ns_t t, std::uint8_t value, bool speaker) {
        if (dsp_wav_.is_open()) dsp_wav_.write(&value, 1);
        ++dac_bytes_;
        renderer_.dac_sample(t, value, speaker);
    }
    void fm_write(ns_t t, int chip, std::uint16_t reg, std::uint8_t value) {
        dro_.write(t, chip, reg, value);
        ++fm_writes_;
        renderer_.fm_write(t, chip, reg, value);
    }
    void gains(ns_t t, const MixerGains& g) { renderer_.set_gains(t, g); }
    void render_to(ns_t t) { renderer_.render_to(t); }
    ns_t position() const { return renderer_.position(); }
    void set_speaker_mutes(bool mutes) { renderer_.set_speaker_mutes(mutes); }

    void frames(const std::int16_t* data, std::size_t count) override {
        if (wav_.is_open() && !wav_waits_) wav_.write(data, count * 4);
        if (device_) device_->queue().push(data, count);
    }
    // The WAV file's sound begins at `t`, from a renderer that starts
    // afresh there: nothing made before reaches into it.
    void set_wav_start(ns_t t) {
        renderer_.begin_at(t);
        wav_waits_ = false;
    }
    // The WAV file's sound ends at `t`: nothing made after goes into it.
    void set_wav_end(ns_t t) {
        renderer_.begin_at(t);
        wav_waits_ = true;
    }

    bool finish(ns_t end, std::string& error) {
        if (finished_) return finish_ok_;
        finished_ = true;
        renderer_.finish(end);
        if (device_) device_->close();
        // Every failure is told, one line each.
        bool ok = true;
        std::string e;
        auto note = [&](bool done) {
            if (done) return;
            if (!ok) error += "\n";
            error += e;
            ok = false;
        };
        note(wav_.finish(e));
        note(dsp_wav_.finish(e));
        note(dro_.finish(end, e));
        finish_ok_ = ok;
        return ok;
    }

    // Events that never reached the files (the render thread fell behind
    // the card, its writes stalled): every capture is whole but misses
    // them, and says so when it is completed.
    void events_lost(std::uint64_t count, ns_t first) {
        char why[160];
        std::snprintf(why, sizeof why,
                      "%llu sound events from %.3f s on are not in it: the files were not written as fast "
                      "as the card made them (writes stalled)",
                      static_cast<unsigned long long>(count), double(first) / double(kSecond));
        wav_.cut_short(why);
        dsp_wav_.cut_short(why);
        dro_.cut_short(why);
    }

    // Nothing is kept: the files go, old files of their names stay.
    void discard() {
        if (finished_) return;
        finished_ = true;
        if (device_) device_->close();
        wav_.discard();
        dsp_wav_.discard();
        dro_.discard();
    }

    void fill(PipelineStats& s) const {
        s.frames_rendered = renderer_.frames_out();
        s.dac_bytes = dac_bytes_;
        s.fm_writes = fm_writes_;
        s.fm_samples = renderer_.fm_samples();
        s.device_open = device_ != nullptr;
        if (device_) {
            s.device_underruns = device_->queue().underruns();
            s.device_frames_dropped = device_->queue().dropped();
            s.device_frames_lost = device_->queue().frames_lost();
        }
    }

    // Render thread: waits for the device to take sound, at most `timeout`
    // (the period alone without a device).
    void wait_for_demand(ns_t timeout) {
        if (device_) {
            pulls_ = device_->queue().wait_for_pull(pulls_, timeout);
            return;
        }
        timespec ts{time_t(timeout / kSecond), long(timeout % kSecond)};
        nanosleep(&ts, nullptr);
    }
    void wake() {
        if (device_) device_->queue().wake();
    }

private:
    Renderer renderer_;
    CardModel model_;
    WavWriter wav_;
    WavWriter dsp_wav_;
    DroWriter dro_;
    std::unique_ptr<AudioDevice> device_;
    bool wav_waits_ = false;
    bool rate_set_ = false;
    std::uint64_t dac_bytes_ = 0;
    std::uint64_t fm_writes_ = 0;
    bool finished_ = false;
    bool finish_ok_ = true;
    std::uint32_t pulls_ = 0;
};

// The gaps in the DSP's stream (two converted bytes further apart than one
// and a half sample periods: the end of one DMA block and the start of the
// next), in a histogram of kGapBucket steps.  A new rate starts a new
// stream: the wait between detection's test byte and a program's first
// sound is no gap.
class GapCount {
public:
    void rate(std::uint32_t hz) {
        if (hz) period_ = kSecond / hz;
        any_ = false;
    }
    void byte(ns_t t) {
        const ns_t step = t - last_;
        if (any_ && step > period_ + period_ / 2) {
            const std::size_t b = std::size_t(step / kGapBucket);
            ++buckets_[std::min(b, kBuckets - 1)];
            ++count_;
            max_ = std::max(max_, step);
        }
        any_ = true;
        last_ = t;
    }
    void fill(PipelineStats& s) const {
        s.dac_gaps = count_;
        s.dac_gap_max = max_;
        s.dac_gap_p50 = percentile(0.50);
        s.dac_gap_p99 = percentile(0.99);
    }

private:
    static constexpr ns_t kGapBucket = 10 * kMicrosecond;
    static constexpr std::size_t kBuckets = 10000;   // up to 100 ms
    ns_t percentile(double p) const {
        if (count_ == 0) return 0;
        const std::uint64_t want = std::uint64_t(p * double(count_ - 1)) + 1;
        std::uint64_t seen = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            seen += buckets_[b];
            if (seen >= want) return std::min(max_, ns_t(b + 1) * kGapBucket);
        }
        return max_;
    }
    std::uint32_t buckets_[kBuckets] = {};
    std::uint64_t count_ = 0;
    ns_t max_ = 0;
    ns_t period_ = 100 * kMicrosecond;   // the DSP's power-on 10 kHz
    ns_t last_ = 0;
    bool any_ = false;
};

// ---- synchronous ----

class SyncPipeline final : public Pipeline, public AudioSink {
public:
    explicit SyncPipeline(const PipelineConfig& config)
        : outputs_(config.model, false), read_gains_(config.read_gains) {}
    bool open(const PipelineConfig& config, std::string& error) {
        return outputs_.open(config, error);
    }

    AudioSink& sink() override { return *this; }
    void set_speaker_mutes(bool mutes) override { outputs_.set_speaker_mutes(mutes); }
    // Like the sink's calls: rendered up to `t` in slices, and not once
    // the pipeline is finishing (a stop signal's watcher may be completing
    // the files meanwhile).
    void set_wav_start(ns_t t) override {
        Busy b(*this);
        if (b && catch_up(t)) outputs_.set_wav_start(t);
    }
    void set_wav_end(ns_t t) override {
        Busy b(*this);
        if (b && catch_up(t)) outputs_.set_wav_end(t);
    }
    // May come from another thread (a signal watcher) while the program
    // still runs: the sink is shut first, and a call under way finishes.
    bool finish(ns_t end, std::string& error) override {
        shut();
        if (end == kNever) end = outputs_.position();
        return outputs_.finish(end, error);
    }
    void discard() override {
        shut();
        outputs_.discard();
    }
    PipelineStats stats() const override {
        PipelineStats s;
        outputs_.fill(s);
        return s;
    }

    void dac_sample(ns_t t, std::uint8_t value, bool speaker) override {
        Busy b(*this);
        if (b && catch_up(t)) outputs_.dac_sample(t, value, speaker);
    }
    void dac_rate(ns_t t, std::uint32_t hz) override {
        Busy b(*this);
        if (b && catch_up(t)) outputs_.dac_rate(t, hz);
    }
    void fm_write(ns_t t, int chip, std::uint16_t reg, std::uint8_t value) override {
        Busy b(*this);
        if (b && catch_up(t)) outputs_.fm_write(t, chip, reg, value);
    }
    void mixer_changed(ns_t t) override {
        Busy b(*this);
        MixerGains g;
        if (b && catch_up(t) && read_gains_ && read_gains_(g)) outputs_.gains(t, g);
    }

private:
    // An event may come hours of virtual time after the one before (a song
    // with a long silence): the stretch up to it is rendered in slices, and
    // a stop (finish() from the signal watcher) is taken between two of
    // them.  False once stopping.
    static constexpr ns_t kSlice = 50 * kMillisecond;
    bool catch_up(ns_t t) {
        for (ns_t at = outputs_.position(); at + kSlice < t; at += kSlice) {
            if (stopping_.load(std::memory_order_relaxed)) return false;
            outputs_.render_to(at + kSlice);
        }
        return !stopping_.load(std::memory_order_relaxed);
    }

    // Shuts the sink: no call starts any more, and the one under way ends.
    void shut() {
        stopping_.store(true);
        while (busy_.load()) std::this_thread::yield();
    }

    // Marks a sink call under way; false once the pipeline is finishing.
    class Busy {
    public:
        explicit Busy(SyncPipeline& p) : p_(p) {
            p_.busy_.store(true);
            ok_ = !p_.stopping_.load();
            if (!ok_) p_.busy_.store(false);
        }
        ~Busy() {
            if (ok_) p_.busy_.store(false);
        }
        explicit operator bool() const { return ok_; }

    private:
        SyncPipeline& p_;
        bool ok_;
    };
    friend class Busy;

    Outputs outputs_;
    bool (*read_gains_)(MixerGains&);
    std::atomic<bool> busy_{false};
    std::atomic<bool> stopping_{false};
};

// ---- real time ----

struct Event {
    enum Kind : std::uint8_t { dac, rate, fm, gains };
    ns_t t;
    Kind kind;
    std::uint8_t chip;
    std::uint8_t value;
    bool speaker;
    std::uint16_t reg;
    std::uint32_t hz;
    MixerGains mixer;
};

class RealtimePipeline final : public Pipeline, public AudioSink {
public:
    // About three seconds of a 44 kHz DAC stream with FM traffic on top.
    static constexpr std::size_t kRingEvents = 1 << 17;
    // The renderer stays this far behind the card, so that events reported
    // a little late still land at their own time: the DAC bytes of a block
    // reach the ring at the machine's next sound step (10 ms, see
    // platform/vpc/realtime.cpp) and a scheduling delay later.  It grows
    // (up to kMaxLag) when events arrive later than that (a starved program
    // thread).
    static constexpr ns_t kLag = 15 * kMillisecond;
    static constexpr ns_t kMaxLag = 30 * kMillisecond;
    static constexpr ns_t kLagMargin = 2 * kMillisecond;
    // The render thread's wake-up: the device's period; a device that has
    // stopped asking does not stop the captures.
    static constexpr ns_t kPeriod = ns_t(kDeviceFrames) * kSecond / kOutputRate;
    static constexpr ns_t kWaitLimit = 2 * kPeriod;

    explicit RealtimePipeline(const PipelineConfig& config)
        : outputs_(config.model, true), read_gains_(config.read_gains), ring_(kRingEvents),
          origin_(monotonic_ns()) {}

    ~RealtimePipeline() override { discard(); }

    bool open(const PipelineConfig& config, std::string& error) {
        if (!outputs_.open(config, error)) return false;
        BlockSignals quiet;   // the threads below never take the machine's signals
        switch (config.audio) {
        case AudioMode::none: break;
        case AudioMode::null: outputs_.attach_device(open_null_device()); break;
        case AudioMode::automatic:
        case AudioMode::sdl: {
            std::string why;
            auto device = open_sdl_device(why);
            if (!device && config.audio == AudioMode::sdl) {
                error = "KORU_AUDIO=sdl: no audio device opens: " + why;
                return false;
            }
            if (!device) error = why.empty() ? "no reason given" : why;   // auto: opens without
            outputs_.attach_device(std::move(device));
            break;
        }
        }
        origin_ = monotonic_ns();
        thread_ = std::thread([this] { run(); });
        return true;
    }

    AudioSink& sink() override { return *this; }
    void set_speaker_mutes(bool mutes) override {
        // Before the first event only; the render thread owns the renderer.
        mutes_pending_.store(mutes ? 1 : 0);
    }
    // Offline renders only: the render thread owns the renderer.
    void set_wav_start(ns_t) override {}
    void set_wav_end(ns_t) override {}

    bool finish(ns_t, std::string& error) override {
        if (finished_.exchange(true)) return finish_ok_;
        ns_t end = outputs_.position();
        if (thread_.joinable()) {
            stop_.store(true);
            outputs_.wake();
            thread_.join();
            drain();
            end = std::max(outputs_.position(), std::max(last_t_, estimated_now()));
        }
        if (ring_.dropped()) outputs_.events_lost(ring_.dropped(), first_lost_.load());
        finish_ok_ = outputs_.finish(end, error);
        return finish_ok_;
    }

    void discard() override {
        if (finished_.exchange(true)) return;
        if (thread_.joinable()) {
            stop_.store(true);
            outputs_.wake();
            thread_.join();
        }
        outputs_.discard();
    }

    PipelineStats stats() const override {
        PipelineStats s;
        outputs_.fill(s);
        gaps_.fill(s);
        s.events_dropped = ring_.dropped();
        return s;
    }

    // Interrupt time: push and go.  An event that finds the ring full is
    // lost; the time of the first one is kept for the files' report.
    void push(const Event& e) {
        if (ring_.push(e)) return;
        ns_t none = kNever;
        first_lost_.compare_exchange_strong(none, e.t, std::memory_order_relaxed);
    }
    void dac_sample(ns_t t, std::uint8_t value, bool speaker) override {
        Event e{};
        e.t = t;
        e.kind = Event::dac;
        e.value = value;
        e.speaker = speaker;
        push(e);
    }
    void dac_rate(ns_t t, std::uint32_t hz) override {
        Event e{};
        e.t = t;
        e.kind = Event::rate;
        e.hz = hz;
        push(e);
    }
    void fm_write(ns_t t, int chip, std::uint16_t reg, std::uint8_t value) override {
        Event e{};
        e.t = t;
        e.kind = Event::fm;
        e.chip = std::uint8_t(chip);
        e.reg = reg;
        e.value = value;
        push(e);
    }
    void mixer_changed(ns_t t) override {
        Event e{};
        e.t = t;
        e.kind = Event::gains;
        if (read_gains_ && read_gains_(e.mixer)) push(e);
    }

private:
    ns_t estimated_now() const { return monotonic_ns() - origin_; }

    void apply_pending_mutes() {
        const int m = mutes_pending_.exchange(-1);
        if (m >= 0) outputs_.set_speaker_mutes(m == 1);
    }

    void drain() {
        apply_pending_mutes();
        Event e;
        bool any = false;
        ns_t newest = 0;
        while (ring_.pop(e)) {
            any = true;
            newest = std::max(newest, e.t);
            if (e.t < outputs_.position())
                lag_ = std::min(kMaxLag, std::max(lag_, outputs_.position() - e.t + kLagMargin));
            last_t_ = std::max(last_t_, e.t);
            switch (e.kind) {
            case Event::dac:
                gaps_.byte(e.t);
                outputs_.dac_sample(e.t, e.value, e.speaker);
                break;
            case Event::rate:
                gaps_.rate(e.hz);
                outputs_.dac_rate(e.t, e.hz);
                break;
            case Event::fm: outputs_.fm_write(e.t, e.chip, e.reg, e.value); break;
            case Event::gains: outputs_.gains(e.t, e.mixer); break;
            }
        }
        if (!any) return;
        // Virtual time 0 is the host time origin_; an event can only
        // arrive after it happened (or up to the machine's lead on the
        // host's clock before, 1 ms: kRealTimeLead in platform/vpc), so the
        // smallest (arrival - time) seen is the best bound of the origin,
        // give or take that lead, which the lag covers.  Every event of
        // the batch had arrived when the clock is read after it, the
        // newest one last.
        const ns_t arrival = monotonic_ns();
        if (!seen_event_ || arrival - newest < origin_) origin_ = arrival - newest;
        seen_event_ = true;
    }

    void run() {
        ask_for_priority(Urgency::bounded);
        while (!stop_.load(std::memory_order_relaxed)) {
            drain();
            // Nothing is rendered before the card's first event: until then
            // the time origin is only a guess.
            const ns_t target = estimated_now() - lag_;
            if (seen_event_ && target > outputs_.position()) outputs_.render_to(target);
            outputs_.wait_for_demand(outputs_.has_device() ? kWaitLimit : kPeriod);
        }
    }

    Outputs outputs_;
    bool (*read_gains_)(MixerGains&);
    SpscRing<Event> ring_;
    GapCount gaps_;   // render thread
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> mutes_pending_{-1};
    std::atomic<ns_t> first_lost_{kNever};
    bool finish_ok_ = true;
    bool seen_event_ = false;
    ns_t origin_ = 0;
    ns_t lag_ = kLag;
    ns_t last_t_ = 0;
};

}  // namespace

bool parse_audio_mode(const char* text, AudioMode& out) {
    std::string s = text ? text : "";
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));   // any letter case
    if (s.empty() || s == "auto") out = AudioMode::automatic;
    else if (s == "sdl") out = AudioMode::sdl;
    else if (s == "none") out = AudioMode::none;
    else if (s == "null") out = AudioMode::null;
    else return false;
    return true;
}

std::unique_ptr<Pipeline> open_pipeline(const PipelineConfig& config, std::string& error) {
    if (config.real_time) {
        auto p = std::make_unique<RealtimePipeline>(config);
        if (!p->open(config, error)) return nullptr;
        return p;
    }
    auto p = std::make_unique<SyncPipeline>(config);
    if (!p->open(config, error)) return nullptr;
    return p;
}

}  // namespace vpc::host
