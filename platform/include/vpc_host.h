// vpc_host.h - the host side of the virtual PC: program start-up, sound
// output, capture files and the console keyboard.
//
// The calls a program makes (start_program(), finish(), ...) are declared
// in vpc_program.h.  A program calls start_program() first thing in
// main().  It reads the environment, opens the outputs and powers the
// machine on:
//
//   KORU_CARD=...      the virtual card (vpc::parse_card; default sb16)
//   KORU_TRACE=FILE    the port trace, one line per access
//   KORU_VCD=FILE      the board's lines as a Value Change Dump, written
//                      when the program ends normally
//   KORU_AUDIO=auto    sound to the host's audio device (SDL2) when one
//                      opens, otherwise nowhere, said in one line on
//                      stderr (the default)
//   KORU_AUDIO=sdl     the audio device or nothing: exit status 2 when
//                      none opens
//   KORU_AUDIO=none    no audio device
//   KORU_AUDIO=null    no audio device, but a stand-in that consumes the
//                      sound at the device's pace (benchmarks: counts
//                      underruns like a real device)
//   KORU_WAV=FILE      the 48 kHz 16-bit stereo output as a WAV file
//   KORU_DSP_WAV=FILE  every byte the DSP converted, in order, as an 8-bit
//                      mono WAV at the DSP's first rate
//   KORU_DRO=FILE      every FM register write, timed, as a DOSBox Raw OPL
//                      (v2) capture
//
// A bad value prints a message naming the variable on stderr and exits
// with status 2 before the program runs; so does an output that names the
// same file (device and inode) as one of the program's inputs, or the same
// file as another output.  Every file is made without a name (or under a
// temporary name) in its folder and renamed over its own name when
// complete: when the program returns from main(), calls exit(), or is
// stopped by SIGINT, SIGTERM, SIGHUP or SIGPIPE (exit status 128 + signal
// number; a signal ignored at start stays ignored; the handlers are in
// place before any output is made).  Until then, and for good when the
// program drops its outputs (discard_outputs()) or a file cannot be
// written completely, an old file of that name stays as it was.  A file
// that cannot be written completely, or that is whole but incomplete (a
// WAV at its 4 GB limit, a real-time capture that lost events), is a
// failure: one message naming the variable and the reason, and exit
// status 2 (kOutputFailed) where the program would have ended with 0.
// Descriptors 0-2 closed at start are opened on /dev/null first.  The
// terminal, put into no-echo single-key mode, is restored on all of these
// and on a fatal signal, and while the program is stopped (Ctrl-Z);
// SIGCONT brings the single-key mode back, also after SIGSTOP.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vpc.h"
#include "vpc_program.h"

namespace vpc::host {

// ---------------------------------------------------------------------
// The output pipeline, for tests and tools that drive it themselves.
// ---------------------------------------------------------------------

enum class AudioMode { automatic, sdl, none, null };

// Linear gains of the mixer stages, left and right (1 = full level).
struct MixerGains {
    float master[2] = {1.0f, 1.0f};
    float voice[2] = {1.0f, 1.0f};
    float fm[2] = {1.0f, 1.0f};
};

struct PipelineConfig {
    CardModel model = CardModel::sb16;
    bool real_time = false;          // false: synchronous, rendered inline
    AudioMode audio = AudioMode::none;   // real time only
    std::string wav;                 // "" = no such file
    bool wav_waits = false;          // the WAV waits for set_wav_start()
    std::string wav_label = "KORU_WAV";   // how the user named it (messages)
    std::string dsp_wav;
    std::string dro;
    // Where mixer gains come from when the sink hears mixer_changed()
    // (machine_gains: the machine's mixer); null: every stage stays at full
    // level.  Called at interrupt time in real time: must not allocate or
    // lock.
    bool (*read_gains)(MixerGains&) = nullptr;
};

// The gains of the machine's mixer (vpc::mixer()); false when the card has
// none.
bool machine_gains(MixerGains& g);

struct PipelineStats {
    std::uint64_t events_dropped = 0;    // the interrupt-time ring was full
    std::uint64_t frames_rendered = 0;   // 48 kHz frames
    std::uint64_t device_underruns = 0;  // device wanted sound that was not there
    std::uint64_t device_frames_dropped = 0;   // discarded to keep the latency bound
    std::uint64_t device_frames_lost = 0;   // silence played for want of sound
    std::uint64_t dac_bytes = 0;         // bytes the DSP converted
    std::uint64_t fm_writes = 0;
    // Samples the FM core(s) synthesised (one a chip for each sample at the
    // chip's 49716 Hz while the chip is not asleep: see kFmSleepAfter).
    std::uint64_t fm_samples = 0;
    bool device_open = false;
    // Real time: the gaps in the DSP's stream of virtual time (longer than
    // one and a half sample periods: from one DMA block to the next), their
    // count, median, 99th percentile (within 10 us) and longest.
    std::uint64_t dac_gaps = 0;
    ns_t dac_gap_p50 = 0, dac_gap_p99 = 0, dac_gap_max = 0;
};

// An FM chip that has been silent this long in a row (every operator at
// full attenuation, no attack under way) is no longer synthesised: its
// output is digital silence until the next write to it.  Up to then, and
// whenever something sounds, the output is the core's, sample for sample.
constexpr ns_t kFmSleepAfter = 30 * kSecond;

class Pipeline {
public:
    virtual ~Pipeline() = default;
    // The sink to hand to vpc::power_on().
    virtual AudioSink& sink() = 0;
    // Whether the DAC is muted by the speaker switch (default: as the
    // card model has it).
    virtual void set_speaker_mutes(bool mutes) = 0;
    // Synchronous pipelines (ignored in real time), with wav_waits set: the
    // WAV file begins with the sound of virtual time `t`, rendered afresh
    // from there (the DAC at its midpoint, the resampler empty; the FM chips
    // as they are), so nothing made before reaches into it.  The other
    // captures are not affected.
    virtual void set_wav_start(ns_t t) = 0;
    // Synchronous pipelines: the WAV file ends with the sound of virtual
    // time `t`; what is made after it is not in the file.
    virtual void set_wav_end(ns_t t) = 0;
    // Completes the output up to virtual time `end` (real time: up to the
    // present when `end` is kNever) and closes every file.  Idempotent.
    // False with `error` (a line for each file) when a file could not be
    // written completely; such a file is not kept.
    virtual bool finish(ns_t end, std::string& error) = 0;
    // Drops every file instead (none appears, old files stay as they were)
    // and closes the audio device.  Nothing follows.
    virtual void discard() = 0;
    // In real time the figures are settled once finish() has returned.
    virtual PipelineStats stats() const = 0;
};

// Opens the files (and the audio device in real time).  Null with `error`
// set when a file cannot be created or KORU_AUDIO=sdl finds no device.
// With KORU_AUDIO=auto and no device that opens, the pipeline opens without
// one and `error` says why none opened (it stays empty when one did).
std::unique_ptr<Pipeline> open_pipeline(const PipelineConfig& config, std::string& error);

// Reads KORU_AUDIO's value: "auto", "sdl", "none" or "null" (null or
// empty: auto).  False on anything else.
bool parse_audio_mode(const char* text, AudioMode& out);

}  // namespace vpc::host
