// startup.cpp - a program's start on the virtual PC: the environment, the
// outputs, power-on, and the finalisation at exit and on signals.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/console.h"
#include "host/startup.h"
#include "host/threads.h"
#include "vpc/sb_dsp.h"
#include "vpc/sb_mixer.h"
#include "vpc_host.h"

namespace vpc::host {

namespace {

// Everything below lives until the process ends: the machine keeps
// pointers to the sink and the key source.
struct Program {
    std::string name = "koru";
    TimeMode mode = TimeMode::real_time;
    std::unique_ptr<Pipeline> pipeline;
    bool started = false;
    bool powered = false;   // the machine was powered on here
    std::mutex finish_mutex;
    bool finished = false;
    bool finish_ok = true;
    int signal_pipe[2] = {-1, -1};
};

Program& program() {
    static Program* p = new Program;   // never destroyed: used at exit
    return *p;
}

ConsoleKeys& keys() {
    static ConsoleKeys* k = new ConsoleKeys;
    return *k;
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program().name.c_str(), message.c_str());
    std::fflush(stderr);
    ConsoleKeys::restore_terminal();
    std::_Exit(2);
}

// From the main line (finish(), return from main, exit()): the machine is
// switched off first, which stops its interrupts and sound events and
// completes the trace file, then the captures are completed up to the time
// it had reached.  From the signal watcher, while the program's thread
// still runs: the trace is sealed where it stands and the captures are
// completed up to the present.
bool finish_outputs(bool from_main) {
    Program& p = program();
    std::lock_guard<std::mutex> lock(p.finish_mutex);
    if (p.finished) return p.finish_ok;
    p.finished = true;
    ns_t end = kNever;
    if (from_main) {
        if (p.mode == TimeMode::deterministic && vpc::powered_on()) end = vpc::now();
        if (p.powered) vpc::power_off();
    } else {
        vpc::seal_trace();
    }
    if (p.pipeline) {
        std::string error;
        if (!p.pipeline->finish(end, error)) {
            p.finish_ok = false;
            std::fprintf(stderr, "%s: %s\n", p.name.c_str(), error.c_str());
        }
    }
    ConsoleKeys::restore_terminal();
    return p.finish_ok;
}

void at_exit() { finish_outputs(true); }

// SIGINT, SIGTERM, SIGHUP: the handler only passes the number on; the
// watcher thread completes the files and ends the process.
void on_stop_signal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    if (program().signal_pipe[1] >= 0) {
        ssize_t ignored = write(program().signal_pipe[1], &b, 1);
        (void)ignored;
    }
    errno = saved;
}

void watch_signals() {
    unsigned char sig = 0;
    for (;;) {
        const ssize_t n = read(program().signal_pipe[0], &sig, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
    finish_outputs(false);
    // No stdio flush here: the program's thread may hold a stream's lock.
    std::_Exit(128 + sig);
}

// Faults: the terminal is put back, then the fault goes on to whoever
// handled it before (the default action, or a sanitizer's report).
struct sigaction g_old_fault[32];

void on_fault(int sig, siginfo_t* info, void*) {
    ConsoleKeys::restore_terminal();
    sigaction(sig, &g_old_fault[sig], nullptr);
    // A fault of the code re-faults on return and reaches the old handler;
    // a signal sent by someone is raised again.
    if (info == nullptr || info->si_code <= 0 || sig == SIGABRT) raise(sig);
}

void install_signals() {
    Program& p = program();
    if (pipe(p.signal_pipe) == 0) {
        fcntl(p.signal_pipe[0], F_SETFD, FD_CLOEXEC);
        fcntl(p.signal_pipe[1], F_SETFD, FD_CLOEXEC);
        {
            BlockSignals quiet;
            std::thread(watch_signals).detach();
        }
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    }
    if (keys().is_terminal()) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fault;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            sigaction(sig, &sa, &g_old_fault[sig]);
    }
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

AudioSink& start(const char* progname, TimeMode mode, const char* render_wav, bool power,
                 RenderStart render_start = RenderStart::power_on) {
    Program& p = program();
    if (p.started) fail("the machine is started twice");
    p.started = true;
    if (progname && *progname) p.name = progname;
    p.mode = mode;

    CardConfig card;
    const std::string card_text = env("KORU_CARD");
    if (!card_text.empty()) {
        std::string error;
        if (!parse_card(card_text, card, error)) fail(error);   // names KORU_CARD
    }

    const char* audio_text = std::getenv("KORU_AUDIO");
    AudioMode audio = AudioMode::automatic;
    if (!parse_audio_mode(audio_text, audio))
        fail(std::string("KORU_AUDIO='") + audio_text +
             "' is not a sound output: use auto (the default), sdl, none or null");

    PipelineConfig config;
    config.model = card.model;
    config.real_time = mode == TimeMode::real_time;
    config.audio = config.real_time ? audio : AudioMode::none;
    config.wav = render_wav ? std::string(render_wav) : env("KORU_WAV");
    config.wav_waits = render_wav && render_start == RenderStart::marked;
    config.dsp_wav = env("KORU_DSP_WAV");
    config.dro = env("KORU_DRO");
    config.read_gains = machine_gains;

    const std::string trace = env("KORU_TRACE");
    if (!trace.empty() && !trace_to_file(trace))
        fail("KORU_TRACE: cannot create '" + trace + "': " + std::strerror(errno));

    keys().open(0);
    std::string error;
    p.pipeline = open_pipeline(config, error);
    if (!p.pipeline) fail(error);

    install_signals();
    if (power) {
        // A stop signal waits for the machine to be whole.
        std::lock_guard<std::mutex> lock(p.finish_mutex);
        power_on(card, Faults(), mode, &p.pipeline->sink(), &keys());
        p.powered = true;
        if (const SbDsp* d = vpc::dsp()) p.pipeline->set_speaker_mutes(d->speaker_mutes());
        // The mixer's power-on levels; the sink is not reentrant, so the
        // machine's interrupts wait.
        BlockSignals quiet;
        if (vpc::mixer()) p.pipeline->sink().mixer_changed(vpc::now());
    }
    // Registered after power_on(), so that it runs before the machine's own
    // power-off at exit and still finds the machine's time.
    std::atexit(at_exit);
    return p.pipeline->sink();
}

}  // namespace

// Read at interrupt time when the mixer changes.
bool machine_gains(MixerGains& g) {
    const SbMixer* m = vpc::mixer();
    if (!m) return false;
    using S = SbMixer::Source;
    const SbMixer::Side sides[2] = {SbMixer::Side::left, SbMixer::Side::right};
    for (int i = 0; i < 2; ++i) {
        g.master[i] = m->gain(S::master, sides[i]);
        g.voice[i] = m->gain(S::voice, sides[i]);
        g.fm[i] = m->gain(S::fm, sides[i]);
    }
    return true;
}

void start_program(const char* progname, TimeMode mode) { start(progname, mode, nullptr, true); }

void start_render(const char* progname, const char* wav_path, RenderStart from) {
    start(progname, TimeMode::deterministic, wav_path, true, from);
}

AudioSink& start_outputs(const char* progname, TimeMode mode) {
    return start(progname, mode, nullptr, false);
}

void render_from_now() {
    Program& p = program();
    if (p.pipeline && p.powered) p.pipeline->set_wav_start(vpc::now());
}

void render_to_now() {
    Program& p = program();
    if (p.pipeline && p.powered) p.pipeline->set_wav_end(vpc::now());
}

bool finish() { return finish_outputs(true); }

KeySource& console_keys() { return keys(); }

}  // namespace vpc::host
