// device.h (host) - the host audio device and the frame queue feeding it.
//
// The render thread pushes 48 kHz stereo frames into a lock-free queue;
// the device's own thread (SDL's audio callback, or the paced stand-in)
// pulls them, a device period at a time, and each pull wakes the render
// thread (a futex: no lock, no wake-up while nothing is asked for).  The
// queue is kept short: the device starts once two periods are queued, and
// frames beyond the latency bound are discarded so the output never drifts
// behind the card.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "common/ring.h"

namespace vpc::host {

// The device period: frames a device takes at a time (21.3 ms).  Why, and
// the queue's levels: see device.cpp.
constexpr std::size_t kDeviceFrames = 1024;

class FrameQueue {
public:
    static constexpr std::size_t kCutWindow = 48000;   // one second

    // `start` frames queued start the sound; more than `limit` frames
    // queued through a whole window (`window` frames pulled) are cut back
    // to `start`.
    FrameQueue(std::size_t start, std::size_t limit, std::size_t window = kCutWindow);

    // Render thread.
    void push(const std::int16_t* frames, std::size_t count);
    // Device thread: fills `count` frames, with silence where the queue
    // ran dry (an underrun, once sound has started).
    void pull(std::int16_t* out, std::size_t count);

    // Render thread: waits until the device has pulled since `seen` (the
    // value this returned before; 0 the first time) or `timeout` has
    // passed, and returns the pull count.
    std::uint32_t wait_for_pull(std::uint32_t seen, std::int64_t timeout_ns);
    // Ends a wait at once.
    void wake();

    std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // Frames of silence the device played, once sound had started, because
    // the queue had run dry.
    std::uint64_t frames_lost() const { return lost_.load(std::memory_order_relaxed); }
    std::uint64_t dropped() const {
        return dropped_.load(std::memory_order_relaxed) + ring_.dropped();
    }
    // Stops counting underruns (the sound has ended).
    void close() { closed_.store(true, std::memory_order_relaxed); }

private:
    void take(std::int16_t* out, std::size_t count);

    SpscRing<std::uint32_t> ring_;
    std::size_t start_, limit_, window_;
    bool started_ = false;   // device thread only
    bool dry_ = false;       // device thread only: waiting after an underrun
    std::size_t window_frames_ = 0, window_min_ = SIZE_MAX;   // device thread only
    std::atomic<std::uint32_t> pulls_{0};   // the futex word
    std::atomic<bool> closed_{false};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> lost_{0};
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    FrameQueue& queue() { return queue_; }
    virtual void close() = 0;

protected:
    AudioDevice();
    FrameQueue queue_;
};

// The host's audio device through SDL2.  Null with `error` when none opens.
// What the audio libraries print while trying (ALSA's complaints on a
// machine without sound, say) goes nowhere: the caller says what failed.
std::unique_ptr<AudioDevice> open_sdl_device(std::string& error);

// A device that consumes frames at 48 kHz of the host's clock and plays
// them nowhere.
std::unique_ptr<AudioDevice> open_null_device();

}  // namespace vpc::host
