// What a program on the host side says when it runs where something is
// missing: an audio device that does not open under KORU_AUDIO=auto (the
// program goes on and says so in one line), or a machine it never started
// (the library's first service stops it with one line naming the call).
#include <gtest/gtest.h>

#include <signal.h>

#include "programs.h"

using namespace hosttest;

// SDL's ALSA driver told to use a device that does not exist: no device.
TEST(Notices, AutoAudioWithoutADeviceSaysSoInOneLine) {
    const std::vector<std::string> no_device = {"SDL_AUDIODRIVER=alsa", "AUDIODEV=koru-no-such-device"};
    const struct { const char* audio; bool told; } rows[] = {
        {"KORU_AUDIO=auto", true}, {"KORU_AUDIO=", true}, {"KORU_AUDIO=none", false}};
    for (const auto& row : rows) {
        std::vector<std::string> env = no_device;
        env.push_back(row.audio);
        const Outcome r = run_program("tests/host_child", fresh_dir("notices-audio"), {"run", "10"}, env);
        EXPECT_EQ(r.status, 0) << row.audio << ": " << r.err;
        if (!row.told) {
            EXPECT_EQ(r.err, "") << row.audio;
            continue;
        }
        if (r.err.empty()) GTEST_SKIP() << "an audio device opened";
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << row.audio << ": one line: " << r.err;
        EXPECT_EQ(r.err.rfind("host_child: no audio device opens (", 0), 0u) << r.err;
        for (const char* way : {"nothing will be heard", "KORU_WAV=", "KORU_AUDIO=none", "SDL_AUDIODRIVER"})
            EXPECT_NE(r.err.find(way), std::string::npos) << row.audio << ": " << way << " in " << r.err;
    }
}

TEST(Notices, NoMachineOnStopsTheProgramWithOneLine) {
    const struct { const char* mode; const char* when; } rows[] = {
        {"early", "before start_program"}, {"late", "after finish"}};
    const std::string line =
        "host_child: the KORU library was used with no machine on: call vpc::host::start_program() "
        "(C: vpc_start_program()) first thing in main()\n";
    for (const auto& row : rows) {
        const Outcome r = run_program("tests/host_child", fresh_dir(std::string("notices-") + row.mode), {row.mode});
        EXPECT_EQ(r.status, 1000 + SIGABRT) << row.when << ": " << r.err;
        EXPECT_EQ(r.err, line) << row.when;
    }
}

// What a program found lost (report_lost) is told once, when the run
// ends, in the line the audio device's breaks use, the reports added up;
// nothing without a break.
TEST(Notices, LostSoundIsToldInOneLineAtTheEnd) {
    const struct { std::vector<std::string> args; const char* err; } rows[] = {
        {{"lost", "0", "0"}, ""},
        {{"lost", "1", "4"}, "host_child: the sound broke up 1 time: 0.00 s of it was lost\n"},
        {{"lost", "2", "90", "1", "5"}, "host_child: the sound broke up 3 times: 0.10 s of it was lost\n"},
        {{"lost", "10316", "5664"}, "host_child: the sound broke up 10316 times: 5.66 s of it was lost\n"},
    };
    for (const auto& row : rows) {
        const Outcome r = run_program("tests/host_child", fresh_dir("notices-lost"), row.args, {"KORU_AUDIO=none"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, row.err);
    }
}
