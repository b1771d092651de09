// The value change dump of the board's lines (KORU_VCD).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machine.h"
#include "../vpc/dma.h"

namespace {

struct Edge {
    vpc::ns_t time;
    std::string signal;
    int level;
};

struct Dump {
    std::map<std::string, std::string> ids;   // name -> identifier code
    std::vector<Edge> edges;                  // after $dumpvars
    std::string timescale;
    bool definitions_ended = false, times_increase = true;
};

// Reads a dump as GTKWave would: header, then "#time" and "<0|1><id>" lines.
Dump read_dump(const std::string& path) {
    Dump d;
    std::ifstream in(path);
    std::string line;
    std::map<std::string, std::string> names;   // id -> name
    vpc::ns_t t = -1;
    bool in_dumpvars = false;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string first;
        w >> first;
        if (first == "$timescale") w >> d.timescale;
        else if (first == "$var") {
            std::string type, width, id, name;
            w >> type >> width >> id >> name;
            EXPECT_EQ(type, "wire");
            EXPECT_EQ(width, "1");
            d.ids[name] = id;
            names[id] = name;
        } else if (first == "$enddefinitions") d.definitions_ended = true;
        else if (first == "$dumpvars") in_dumpvars = true;
        else if (first == "$end") in_dumpvars = false;
        else if (!first.empty() && first[0] == '#') {
            const vpc::ns_t next = std::stoll(first.substr(1));
            if (next <= t) d.times_increase = false;
            t = next;
        } else if (!in_dumpvars && first.size() == 2 && (first[0] == '0' || first[0] == '1')) {
            d.edges.push_back({t, names[first.substr(1)], first[0] - '0'});
        }
    }
    return d;
}

// The first edge of `signal` to `level` at or after `from`, or null.
const Edge* find(const Dump& d, const std::string& signal, int level, vpc::ns_t from = 0) {
    for (const Edge& e : d.edges)
        if (e.signal == signal && e.level == level && e.time >= from) return &e;
    return nullptr;
}

std::string dump_path() { return std::string(KORU_BINARY_DIR) + "/tests/vcd_test_" + std::to_string(getpid()) + ".vcd"; }

volatile int g_calls = 0;
void card_isr() {
    g_calls = g_calls + 1;
    inp(0x22E);
    outp(0x20, 0x20);
}

}  // namespace

TEST(Vcd, HeaderNamesEveryLine) {
    const std::string path = dump_path();
    vpc::power_on();
    ASSERT_TRUE(vpc::vcd_to_file(path));
    vpc::run_for(200 * vpc::kMillisecond);   // a few BIOS timer ticks
    vpc::power_off();
    const Dump d = read_dump(path);
    std::remove(path.c_str());
    EXPECT_EQ(d.timescale, "1ns");
    EXPECT_TRUE(d.definitions_ended);
    EXPECT_TRUE(d.times_increase);
    std::vector<std::string> names = {"intr", "out0", "dsp_busy", "dsp_speaker", "opl_timer1", "opl_timer2"};
    for (int i = 0; i < 16; ++i) names.push_back("irq" + std::to_string(i));
    for (int c = 0; c < 4; ++c)
        for (const char* s : {"dreq", "dack", "tc"}) names.push_back(s + std::to_string(c));
    for (const std::string& n : names) EXPECT_EQ(d.ids.count(n), 1u) << n;
    // The 8254 at 18.2 Hz: OUT0 and IRQ 0 rise together once a period.
    const Edge* first = find(d, "out0", 1, 1);
    ASSERT_NE(first, nullptr);
    const Edge* second = find(d, "out0", 1, first->time + 1);
    ASSERT_NE(second, nullptr);
    EXPECT_NEAR(double(second->time - first->time), double(vpc::pit().period), 1.0);
    ASSERT_NE(find(d, "irq0", 1, first->time), nullptr);
    EXPECT_EQ(find(d, "irq0", 1, first->time)->time, first->time);
}

// A one-byte DMA block: DREQ, DACK and terminal count at the request, the
// card's IRQ edge with the fetch of its one byte, INTR with it, the
// handler's acknowledge dropping the IRQ; in that order, at those times.
TEST(Vcd, OneByteDmaBlockEdges) {
    const std::string path = dump_path();
    vpc::power_on();
    ASSERT_TRUE(vpc::vcd_to_file(path));
    ASSERT_TRUE(vpct::dsp_reset(0x220));
    _dos_setvect(0x0D, _far_handler(card_isr));
    vpct::unmask_irq(5);
    const std::uint32_t block = vpct::dos_alloc(1);
    vpct::dma_program(1, block, 0);
    vpct::dsp_write(0x220, 0x14);
    vpct::dsp_write(0x220, 0);
    vpct::dsp_write(0x220, 0);
    vpc::ns_t written = -1;   // the command's last byte
    for (const vpc::TraceEntry& e : vpc::trace())
        if (e.write && e.port == 0x22C) written = e.time;
    EXPECT_EQ(g_calls, 1);
    vpc::run_for(vpc::kMillisecond);
    vpc::power_off();
    const Dump d = read_dump(path);
    std::remove(path.c_str());
    ASSERT_TRUE(d.times_increase);

    const char* rising[] = {"dreq1", "dack1", "tc1", "irq5", "intr"};
    std::size_t last = 0;
    for (const char* s : rising) {
        const Edge* e = find(d, s, 1);
        ASSERT_NE(e, nullptr) << s;
        EXPECT_EQ(e->time, written) << s;
        const std::size_t at = static_cast<std::size_t>(e - d.edges.data());
        EXPECT_GE(at, last) << s << " out of order";
        last = at;
    }
    EXPECT_EQ(find(d, "dreq1", 0, written)->time, written + vpc::Dma8237::Port::kCycle / 2);
    EXPECT_EQ(find(d, "dack1", 0, written)->time, written + vpc::Dma8237::Port::kCycle);
    EXPECT_EQ(find(d, "tc1", 0, written)->time, written + vpc::Dma8237::Port::kCycle);
    EXPECT_EQ(find(d, "intr", 0, written)->time, written + vpc::kInterruptAckTime)
        << "the CPU takes it at once: INTR drops at the acknowledge";
    const Edge* ack = find(d, "irq5", 0, written);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->time, written + vpc::kInterruptAckTime + vpc::kMicrosecond) << "the handler's read of +0xE";
    // The DSP's busy went up with each command byte.
    EXPECT_NE(find(d, "dsp_busy", 1, written), nullptr);
}
