// startup.cpp - a program's start on the virtual PC: the environment, the
// outputs, power-on, and the finalisation at exit and on signals.
//
// The order matters: descriptors 0, 1 and 2 are held open before anything
// is opened, the stop signals are caught before any output is made, and
// the machine is powered on last.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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
#include "common/output_file.h"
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
    bool ready = false;     // every output made and the machine on
    std::mutex finish_mutex;
    bool finished = false;
    bool finish_ok = true;
    int signal_pipe[2] = {-1, -1};
    std::atomic<int> stop_signal{0};   // the signal that ends the program
    OutputFile stats;                  // KORU_STATS
    // What the program found lost (report_lost): breaks, milliseconds.
    std::atomic<unsigned long long> lost_breaks{0}, lost_ms{0};
};

Program& program() {
    static Program* p = new Program;   // never destroyed: used at exit
    return *p;
}

ConsoleKeys& keys() {
    static ConsoleKeys* k = new ConsoleKeys;
    return *k;
}

// Nothing was opened yet, or what was is dropped (old files stay).
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program().name.c_str(), message.c_str());
    std::fflush(stderr);
    if (program().pipeline) program().pipeline->discard();
    vpc::discard_trace();
    program().stats.discard();
    ConsoleKeys::restore_terminal();
    std::_Exit(2);
}

// One line on stderr for each line of `text`, with the program's name;
// without stdio, so that it may come from the signal watcher while the
// program's thread holds a stream's lock.
void tell(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out += program().name + ": " + text.substr(at, nl - at) + "\n";
        at = nl + 1;
    }
    for (std::size_t done = 0; done < out.size();) {
        // Standard error may be a pipe that is no longer read: once a stop
        // signal came, the line waits for it as a stream output does.
        pollfd p{2, POLLOUT, 0};
        if (program().stop_signal.load() != 0 && poll(&p, 1, kStalledReaderMs) == 0) break;
        const ssize_t n = write(2, out.data() + done, out.size() - done);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) done += std::size_t(n);
    }
}

// The one line of a run that could not keep up, as media players say it:
// `breaks` times, `ms` of the sound lost; nothing without a break.
void tell_lost(unsigned long long breaks, unsigned long long ms) {
    if (breaks == 0) return;
    char line[160];
    const unsigned long long cs = (ms + 5) / 10;
    std::snprintf(line, sizeof line, "the sound broke up %llu time%s: %llu.%02llu s of it was lost", breaks,
                  breaks == 1 ? "" : "s", cs / 100, cs % 100);
    tell(line);
}

// At the end of a run: one line when the audio device ran dry or the
// program found the PC could not keep up (report_lost), both together;
// nothing when neither happened.  With KORU_STATS (real time), the
// figures of the sound's delivery into that file, one "name value" a
// line.  False (with `error`) when the figures could not be written whole.
bool report_sound(const PipelineStats* stats, std::string& error) {
    const Program& p = program();
    unsigned long long breaks = p.lost_breaks.load(), ms = p.lost_ms.load();
    if (stats) {
        breaks += stats->device_underruns;
        ms += (stats->device_frames_lost * 1000 + 24000) / 48000;
    }
    tell_lost(breaks, ms);
    if (!stats) return true;
    const PipelineStats& s = *stats;
    OutputFile& out = program().stats;
    if (!out.is_open()) return true;
    char text[512];
    const int n = std::snprintf(
        text, sizeof text,
        "device_open %d\nunderruns %llu\nframes_lost %llu\nframes_cut %llu\nevents_dropped %llu\n"
        "frames_rendered %llu\ndac_bytes %llu\nfm_writes %llu\nblock_gaps %llu\n"
        "block_gap_p50_ns %lld\nblock_gap_p99_ns %lld\nblock_gap_max_ns %lld\n"
        "program_breaks %llu\nprogram_lost_ms %llu\n",
        s.device_open ? 1 : 0, (unsigned long long)s.device_underruns,
        (unsigned long long)s.device_frames_lost, (unsigned long long)s.device_frames_dropped,
        (unsigned long long)s.events_dropped, (unsigned long long)s.frames_rendered,
        (unsigned long long)s.dac_bytes, (unsigned long long)s.fm_writes,
        (unsigned long long)s.dac_gaps, (long long)s.dac_gap_p50, (long long)s.dac_gap_p99,
        (long long)s.dac_gap_max, p.lost_breaks.load(), p.lost_ms.load());
    if (n > 0) out.write(text, std::size_t(n));
    return out.commit(error);
}

// From the main line (finish(), return from main, exit()): the machine is
// switched off first, which stops its interrupts and sound events and
// completes the trace file, then the captures are completed up to the time
// it had reached.  From the signal watcher, while the program's thread
// still runs: the trace is sealed where it stands and the captures are
// completed up to the present.
bool finish_outputs(bool from_main, int sig = 0) {
    Program& p = program();
    std::lock_guard<std::mutex> lock(p.finish_mutex);
    // The program's thread after a stop signal was taken: the watcher has
    // completed the files (it held the lock); the program ends as the
    // signal says, not as its main() would have.
    if (from_main && p.finished && p.stop_signal.load() != 0) std::_Exit(128 + p.stop_signal.load());
    if (sig) p.stop_signal.store(sig);
    if (p.finished) return p.finish_ok;
    p.finished = true;
    // A stop signal while the outputs are still being made: none of them
    // is complete, so none takes its name (old files stay); the program's
    // thread may be making the next one meanwhile.
    if (!from_main && !p.ready) {
        remove_temporary_files();
        ConsoleKeys::restore_terminal();
        return false;
    }
    ns_t end = kNever;
    if (from_main) {
        if (p.mode == TimeMode::deterministic && vpc::powered_on()) end = vpc::now();
        if (p.powered) vpc::power_off();
    } else {
        vpc::seal_trace();
    }
    std::string error;
    if (!vpc::trace_written(error)) {
        p.finish_ok = false;
        tell(error);
    }
    if (p.pipeline && !p.pipeline->finish(end, error)) {
        p.finish_ok = false;
        tell(error);
    }
    if (p.pipeline) {
        const PipelineStats stats = p.pipeline->stats();
        if (!report_sound(&stats, error)) {
            p.finish_ok = false;
            tell(error);
        }
    } else {
        report_sound(nullptr, error);
    }
    // What is still under a temporary name (the line dump, which a signal
    // does not complete) goes.
    if (!from_main) remove_temporary_files();
    ConsoleKeys::restore_terminal();
    // A stop signal came while the program's own thread completed the
    // files (the watcher waited for it, a stalled stream's write given
    // up): the program ends as the signal says.  No stdio flush: standard
    // output may be the stalled stream.
    if (from_main && p.stop_signal.load() != 0) std::_Exit(128 + p.stop_signal.load());
    return p.finish_ok;
}

void discard_all() {
    Program& p = program();
    std::lock_guard<std::mutex> lock(p.finish_mutex);
    if (p.finished) return;
    p.finished = true;
    vpc::discard_trace();
    if (p.powered) vpc::power_off();
    if (p.pipeline) p.pipeline->discard();
    p.stats.discard();
    ConsoleKeys::restore_terminal();
}

// An output that was not written completely is a failure of the program,
// however main() ended.
void at_exit() {
    if (finish_outputs(true)) return;
    std::fflush(nullptr);
    std::_Exit(kOutputFailed);
}

// SIGINT, SIGTERM, SIGHUP, SIGPIPE: the handler only passes the number
// on; the watcher thread completes the files and ends the process.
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
    // Known before the files are completed, by whichever thread does it;
    // a write blocked on a reader that stopped reading gives up, so that
    // the program's thread, which may hold the files, lets them go.
    program().stop_signal.store(sig);
    stop_blocked_writes();
    finish_outputs(false, sig);
    // No stdio flush here: the program's thread may hold a stream's lock.
    std::_Exit(128 + sig);
}

// Ctrl-Z: the terminal is put back as the shell expects it, the process
// stops; when it goes on (SIGCONT, also after a SIGSTOP) the single-key
// mode comes back.
void on_job_control(int sig) {
    const int saved = errno;
    if (sig == SIGTSTP) {
        ConsoleKeys::suspend_terminal();
        struct sigaction dfl {}, mine {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGTSTP, &dfl, &mine);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTSTP);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(SIGTSTP);   // stops here until SIGCONT
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        sigaction(SIGTSTP, &mine, nullptr);
    }
    ConsoleKeys::resume_terminal();
    errno = saved;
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

// Installs `handler` for `sig` unless the signal was ignored when the
// program started (nohup, a shell's background job): that stays ignored.
void catch_signal(int sig, const struct sigaction& handler, struct sigaction* old = nullptr) {
    struct sigaction found {};
    if (sigaction(sig, nullptr, &found) != 0) return;
    if (!(found.sa_flags & SA_SIGINFO) && found.sa_handler == SIG_IGN) return;
    sigaction(sig, &handler, old);
}

// SIGINT, SIGTERM, SIGHUP, SIGPIPE, before any output is made.
void install_stop_signals() {
    Program& p = program();
    if (pipe(p.signal_pipe) != 0) return;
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
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) catch_signal(sig, sa);
}

// Job control and faults, once the keyboard is known to be a terminal.
void install_terminal_signals() {
    if (!keys().is_terminal()) return;
    struct sigaction jobs {}, faults {};
    jobs.sa_handler = on_job_control;
    sigemptyset(&jobs.sa_mask);
    jobs.sa_flags = SA_RESTART;
    for (int sig : {SIGTSTP, SIGCONT}) catch_signal(sig, jobs);
    faults.sa_sigaction = on_fault;
    sigemptyset(&faults.sa_mask);
    faults.sa_flags = SA_SIGINFO | SA_NODEFER;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) catch_signal(sig, faults, &g_old_fault[sig]);
}

// Descriptors 0, 1 and 2 are the standard input, output and error: one
// that is closed when the program starts (2>&-) is opened on /dev/null
// before anything else is opened, so that no output file takes its number
// and gets the program's messages or its listing.
__attribute__((constructor(101))) void hold_standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Refuses an output that is one of the inputs (it would be destroyed) or
// the same file as another output (one would overwrite the other), before
// anything is made.
void refuse_clashing_outputs(const PipelineConfig& config, const std::string& trace, const std::string& vcd,
                             const std::string& stats, const char* const* inputs) {
    const struct { const std::string& path; const std::string label; } outputs[] = {
        {config.wav, config.wav_label}, {config.dsp_wav, "KORU_DSP_WAV"}, {config.dro, "KORU_DRO"},
        {trace, "KORU_TRACE"}, {vcd, "KORU_VCD"}, {stats, "KORU_STATS"}};
    const std::size_t count = sizeof outputs / sizeof outputs[0];
    for (std::size_t i = 0; i < count; ++i) {
        const auto& out = outputs[i];
        if (out.path.empty()) continue;
        for (const char* const* in = inputs; in && *in; ++in)
            if (same_file(out.path, *in))
                fail(out.label + ": '" + out.path + "' is the input file '" + *in +
                     "': refused, it would be overwritten");
        for (std::size_t j = 0; j < i; ++j)
            if (!outputs[j].path.empty() && same_output(out.path, outputs[j].path))
                fail(out.label + ": '" + out.path + "' is the same file as " + outputs[j].label + " '" +
                     outputs[j].path + "': refused, one would overwrite the other");
    }
}

AudioSink& start(const char* progname, TimeMode mode, const char* render_wav, bool power,
                 const char* const* inputs, RenderStart render_start = RenderStart::power_on) {
    Program& p = program();
    if (p.started) fail("the machine is started twice");
    p.started = true;
    if (progname && *progname) p.name = progname;
    p.mode = mode;
    // Caught before any output is made: a stop signal from here on leaves
    // no temporary file.
    install_stop_signals();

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
    if (render_wav) config.wav_label = "-w";
    config.dsp_wav = env("KORU_DSP_WAV");
    config.dro = env("KORU_DRO");
    config.read_gains = machine_gains;

    const std::string trace = env("KORU_TRACE");
    const std::string vcd = env("KORU_VCD");
    const std::string stats = env("KORU_STATS");
    refuse_clashing_outputs(config, trace, vcd, stats, inputs);
    std::string trace_error;
    if (!trace.empty() && !trace_to_file(trace, &trace_error)) fail(trace_error);
    if (!vcd.empty() && !vcd_to_file(vcd, &trace_error)) fail(trace_error);
    if (!stats.empty() && !p.stats.open(stats, "KORU_STATS", trace_error)) fail(trace_error);

    keys().open(0);
    install_terminal_signals();
    std::string error;
    p.pipeline = open_pipeline(config, error);
    if (!p.pipeline) fail(error);
    // KORU_AUDIO=auto without a device: the run goes on, but not in silence.
    if (!error.empty())
        tell("no audio device opens (" + error + "): nothing will be heard; SDL_AUDIODRIVER chooses "
             "SDL's driver, KORU_WAV=out.wav records the sound, KORU_AUDIO=none plays without this line");

    {
        // A stop signal waits for the machine to be whole.
        std::lock_guard<std::mutex> lock(p.finish_mutex);
        if (power) {
            power_on(card, Faults(), mode, &p.pipeline->sink(), &keys());
            p.powered = true;
            if (const SbDsp* d = vpc::dsp()) p.pipeline->set_speaker_mutes(d->speaker_mutes());
            // The mixer's power-on levels; the sink is not reentrant, so the
            // machine's interrupts wait.
            BlockSignals quiet;
            if (vpc::mixer()) p.pipeline->sink().mixer_changed(vpc::now());
        }
        p.ready = true;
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

void start_program(const char* progname, TimeMode mode, const char* const* inputs) {
    start(progname, mode, nullptr, true, inputs);
}

void report_lost(unsigned breaks, unsigned lost_ms) {
    program().lost_breaks.fetch_add(breaks);
    program().lost_ms.fetch_add(lost_ms);
}

void start_render(const char* progname, const char* wav_path, RenderStart from, const char* const* inputs) {
    start(progname, TimeMode::deterministic, wav_path, true, inputs, from);
}

AudioSink& start_outputs(const char* progname, TimeMode mode, const char* const* inputs) {
    return start(progname, mode, nullptr, false, inputs);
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

void discard_outputs() { discard_all(); }

const char* machine_way() { return nullptr; }

KeySource& console_keys() { return keys(); }

}  // namespace vpc::host

// A C program's start-up call: start_program() in real time.
extern "C" void vpc_start_program(const char* progname, const char* const* inputs) {
    vpc::host::start_program(progname, vpc::TimeMode::real_time, inputs);
}
