// device.cpp - SDL2 audio output and the paced stand-in.
#include "host/device.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <cstring>
#include <thread>
#include <type_traits>

#include "common/priority.h"
#include "host/renderer.h"

namespace vpc::host {

namespace {

// Device period: kDeviceFrames (1024 frames, 21.3 ms).  Sound starts with
// two periods queued and is cut back to two when more than four stayed
// queued through a whole window (see take()).  The render thread, woken by
// each pull, has a whole period to deliver the next one before the device
// would run dry.  Measured beside as many busy processes as cores: with
// 512-frame periods and a render thread on a 2 ms timer of its own the
// device ran dry 14 times in 20 s; with these, in none of the runs.  With
// the renderer's lag and the device's own buffer the sound plays about
// 80 ms behind the card, and at most about 140.
constexpr std::size_t kStartFrames = kDeviceFrames * 2;
constexpr std::size_t kLimitFrames = kDeviceFrames * 4;

long futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

std::uint32_t pack(const std::int16_t* f) {
    return std::uint32_t(std::uint16_t(f[0])) | (std::uint32_t(std::uint16_t(f[1])) << 16);
}

}  // namespace

FrameQueue::FrameQueue(std::size_t start, std::size_t limit, std::size_t window)
    : ring_(limit * 4), start_(start), limit_(limit), window_(window) {}

void FrameQueue::push(const std::int16_t* frames, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) ring_.push(pack(frames + 2 * i));
}

void FrameQueue::pull(std::int16_t* out, std::size_t count) {
    take(out, count);
    pulls_.fetch_add(1, std::memory_order_release);
    futex(pulls_, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void FrameQueue::take(std::int16_t* out, std::size_t count) {
    std::size_t have = ring_.size();
    if (!started_) {
        if (have < start_) {
            std::memset(out, 0, count * 4);
            if (dry_ && !closed_.load(std::memory_order_relaxed))
                lost_.fetch_add(count, std::memory_order_relaxed);
            return;
        }
        started_ = true;
        dry_ = false;
    }
    // The device's clock and the host's drift apart slowly: the queue is
    // cut back only when it stayed above the limit over a whole window.  A
    // device thread woken late catches up by itself (its pulls come closer
    // together), so cutting then would only make it run dry.
    window_min_ = std::min(window_min_, have);
    window_frames_ += count;
    std::uint32_t f;
    if (window_frames_ >= window_) {
        if (window_min_ > limit_) {
            const std::size_t cut = have - start_;
            for (std::size_t i = 0; i < cut; ++i) ring_.pop(f);
            dropped_.fetch_add(cut, std::memory_order_relaxed);
        }
        window_frames_ = 0;
        window_min_ = SIZE_MAX;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (ring_.pop(f)) {
            out[2 * i] = std::int16_t(f & 0xFFFF);
            out[2 * i + 1] = std::int16_t(f >> 16);
            continue;
        }
        // Dry: silence for the rest, and wait for a new start level.
        std::memset(out + 2 * i, 0, (count - i) * 4);
        if (!closed_.load(std::memory_order_relaxed)) {
            underruns_.fetch_add(1, std::memory_order_relaxed);
            lost_.fetch_add(count - i, std::memory_order_relaxed);
            dry_ = true;
        }
        started_ = false;
        break;
    }
}

std::uint32_t FrameQueue::wait_for_pull(std::uint32_t seen, std::int64_t timeout_ns) {
    const std::uint32_t now = pulls_.load(std::memory_order_acquire);
    if (now != seen) return now;
    const timespec ts{time_t(timeout_ns / 1000000000), long(timeout_ns % 1000000000)};
    futex(pulls_, FUTEX_WAIT_PRIVATE, seen, &ts);   // also ends on a pull just made
    return pulls_.load(std::memory_order_acquire);
}

void FrameQueue::wake() {
    pulls_.fetch_add(1, std::memory_order_release);
    futex(pulls_, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

AudioDevice::AudioDevice() : queue_(kStartFrames, kLimitFrames) {}

namespace {

// SDL2 is loaded when a program first opens the audio device, not with
// the program: a render, a listing or a test never plays to a device, and
// Debian's SDL2 brings some 47 libraries along (X11, Wayland, PulseAudio,
// ...), about 4 ms of CPU at every start.  It is loaded by its soname, as
// the dynamic linker would load it, and stays loaded (its threads).
struct SdlApi {
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
};

const SdlApi* sdl_api(std::string& error) {
    static SdlApi api;
    static bool loaded = false;
    if (loaded) return &api;
    const char* const soname = "libSDL2-2.0.so.0";
    void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = dlerror();
        error = std::string("cannot load SDL2: ") + (why ? why : soname);
        return nullptr;
    }
    bool all = true;
    auto get = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        if (fn == nullptr && all) {
            all = false;
            error = std::string(soname) + " has no " + name;
        }
    };
    get(api.SetHint, "SDL_SetHint");
    get(api.InitSubSystem, "SDL_InitSubSystem");
    get(api.QuitSubSystem, "SDL_QuitSubSystem");
    get(api.GetError, "SDL_GetError");
    get(api.OpenAudioDevice, "SDL_OpenAudioDevice");
    get(api.PauseAudioDevice, "SDL_PauseAudioDevice");
    get(api.CloseAudioDevice, "SDL_CloseAudioDevice");
    if (!all) return nullptr;
    loaded = true;
    return &api;
}

class SdlDevice : public AudioDevice {
public:
    bool open(std::string& error) {
        sdl_ = sdl_api(error);
        if (sdl_ == nullptr) return false;
        sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (sdl_->InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = sdl_->GetError();
            return false;
        }
        inited_ = true;
        SDL_AudioSpec want{}, have{};
        want.freq = int(kOutputRate);
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = kDeviceFrames;
        want.callback = &SdlDevice::callback;
        want.userdata = this;
        device_ = sdl_->OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            error = sdl_->GetError();
            return false;
        }
        sdl_->PauseAudioDevice(device_, 0);
        return true;
    }
    void close() override {
        queue_.close();
        if (device_) sdl_->CloseAudioDevice(device_);
        device_ = 0;
        if (inited_) sdl_->QuitSubSystem(SDL_INIT_AUDIO);
        inited_ = false;
    }
    ~SdlDevice() override { close(); }

private:
    static void callback(void* self, Uint8* stream, int len) {
        auto* d = static_cast<SdlDevice*>(self);
        if (!d->asked_) {   // SDL's audio thread, where SDL left it at its default
            ask_for_priority(Urgency::bounded);
            d->asked_ = true;
        }
        d->queue_.pull(reinterpret_cast<std::int16_t*>(stream), std::size_t(len) / 4);
    }
    const SdlApi* sdl_ = nullptr;
    SDL_AudioDeviceID device_ = 0;
    bool asked_ = false;   // SDL's audio thread only
    bool inited_ = false;
};

class NullDevice : public AudioDevice {
public:
    NullDevice() {
        thread_ = std::thread([this] { run(); });
    }
    void close() override {
        queue_.close();
        if (thread_.joinable()) {
            stop_.store(true);
            thread_.join();
        }
    }
    ~NullDevice() override { close(); }

private:
    void run() {
        ask_for_priority(Urgency::bounded);
        std::int16_t buffer[kDeviceFrames * 2];
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        const long period = long(1000000000ull * kDeviceFrames / kOutputRate);
        while (!stop_.load()) {
            next.tv_nsec += period;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            queue_.pull(buffer, kDeviceFrames);
        }
    }
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace

std::unique_ptr<AudioDevice> open_sdl_device(std::string& error) {
    auto device = std::make_unique<SdlDevice>();
    std::fflush(stderr);
    const int saved_stderr = dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_stderr >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) ::close(null);
    const bool ok = device->open(error);
    if (saved_stderr >= 0) {
        dup2(saved_stderr, 2);
        ::close(saved_stderr);
    }
    if (!ok) return nullptr;
    return device;
}

std::unique_ptr<AudioDevice> open_null_device() { return std::make_unique<NullDevice>(); }

}  // namespace vpc::host
