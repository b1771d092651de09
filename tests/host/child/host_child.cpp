// host_child - a small program of the host's tests: starts the host side
// like a KORU program (environment, outputs, keyboard, finalisation), but
// feeds the sink itself instead of running the machine.
//
//   host_child play N    real time: feeds a DAC stream (byte k = k mod 256,
//                        10 kHz) and an FM note; after N ms prints "ready"
//                        and goes on until a signal ends it
//   host_child run N     the same, then returns from main after N ms
//   host_child keys      prints the code of every key until ESC
//   host_child ports MODE N END
//                        powers the machine on like a program (MODE rt:
//                        real time, det: deterministic) and writes port
//                        0x300 (nothing decodes it) with k mod 256 for the
//                        k-th write, about 100 writes a millisecond; after N
//                        ms prints "ready K" (K writes so far), then (END
//                        wait) goes on until a signal ends it, or (END
//                        return) lets 500 ms of virtual time pass and
//                        returns from main
//   host_child early     detects the card through the library without
//                        starting the machine first
//   host_child late      starts the machine, finishes, then detects the card
//   host_child lost B MS [B MS ...]
//                        starts the machine (deterministic time), reports
//                        each pair to report_lost() and returns from main
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos.h"
#include "host/startup.h"
#include "koru.h"
#include "vpc_host.h"

namespace {

vpc::ns_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return vpc::ns_t(ts.tv_sec) * vpc::kSecond + ts.tv_nsec;
}

int play(vpc::AudioSink& sink, long ready_ms, bool forever) {
    const vpc::ns_t t0 = now_ns();
    const vpc::ns_t period = 100 * vpc::kMicrosecond;   // 10 kHz
    sink.dac_rate(0, 10000);
    const std::uint8_t note[][2] = {{0x20, 0x01}, {0x23, 0x01}, {0x40, 0x3F}, {0x43, 0x00},
                                    {0x60, 0xF0}, {0x63, 0xF0}, {0xA0, 0x44}, {0xB0, 0x32}};
    for (const auto& w : note) sink.fm_write(0, 0, w[0], w[1]);
    std::uint64_t k = 0;
    bool told = false;
    for (;;) {
        const vpc::ns_t t = now_ns() - t0;
        while (vpc::ns_t(k) * period <= t) {
            sink.dac_sample(vpc::ns_t(k) * period, std::uint8_t(k & 0xFF), true);
            ++k;
        }
        if (!told && t >= ready_ms * vpc::kMillisecond) {
            std::printf("ready %llu\n", static_cast<unsigned long long>(k));
            std::fflush(stdout);
            told = true;
            if (!forever) return 0;
        }
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

int ports(bool real_time, long ready_ms, bool forever) {
    vpc::host::start_program("host_child", real_time ? vpc::TimeMode::real_time : vpc::TimeMode::deterministic);
    const vpc::ns_t t0 = now_ns();
    std::uint64_t k = 0;
    bool told = false;
    for (;;) {
        for (int i = 0; i < 100; ++i, ++k) outp(0x300, static_cast<unsigned char>(k & 0xFF));
        if (!told && now_ns() - t0 >= ready_ms * vpc::kMillisecond) {
            std::printf("ready %llu\n", static_cast<unsigned long long>(k));
            std::fflush(stdout);
            told = true;
            if (!forever) {
                vpc::run_for(500 * vpc::kMillisecond);
                return 0;
            }
        }
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    if (std::strcmp(argv[1], "ports") == 0) {
        if (argc < 5) return 1;
        return ports(std::strcmp(argv[2], "rt") == 0, std::atol(argv[3]), std::strcmp(argv[4], "wait") == 0);
    }
    if (std::strcmp(argv[1], "early") == 0 || std::strcmp(argv[1], "late") == 0) {
        if (argv[1][0] == 'l') {
            vpc::host::start_program("host_child", vpc::TimeMode::deterministic);
            vpc::host::finish();
        }
        std::printf("card %d\n", SndCardType());
        return 0;
    }
    if (std::strcmp(argv[1], "lost") == 0) {
        vpc::host::start_program("host_child", vpc::TimeMode::deterministic);
        for (int i = 2; i + 1 < argc; i += 2)
            vpc::host::report_lost(unsigned(std::atol(argv[i])), unsigned(std::atol(argv[i + 1])));
        return 0;
    }
    if (std::strcmp(argv[1], "keys") == 0) {
        vpc::host::start_outputs("host_child", vpc::TimeMode::real_time);
        vpc::KeySource& keys = vpc::host::console_keys();
        for (;;) {
            const int c = keys.read();
            std::printf("%d\n", c);
            if (c == 27 || c < 0) return 0;
        }
    }
    const long ms = argc > 2 ? std::atol(argv[2]) : 100;
    vpc::AudioSink& sink = vpc::host::start_outputs("host_child", vpc::TimeMode::real_time);
    return play(sink, ms, std::strcmp(argv[1], "play") == 0);
}
