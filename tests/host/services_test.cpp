// The DOS extender services with no machine on: a program that uses the
// library before vpc::host::start_program() (or after finish()) is stopped
// with one line that names the call it is missing, instead of polling a
// machine whose time never runs.
#include <gtest/gtest.h>

#include <signal.h>

#include "programs.h"

using namespace hosttest;

TEST(Services, NoMachineOnStopsTheProgramWithOneLine) {
    const struct { const char* mode; const char* when; } rows[] = {
        {"early", "before start_program"}, {"late", "after finish"}};
    const std::string line =
        "host_child: the KORU library was used with no machine on: call vpc::host::start_program() "
        "first thing in main()\n";
    for (const auto& row : rows) {
        const Outcome r = run_program("tests/host_child", fresh_dir(std::string("services-") + row.mode), {row.mode});
        EXPECT_EQ(r.status, 1000 + SIGABRT) << row.when << ": " << r.err;
        EXPECT_EQ(r.err, line) << row.when;
    }
}
