// The 8259A pair alone: priority, in-service, EOI, the cascade on IR2,
// masks, edge triggering and spurious acknowledges.
#include <gtest/gtest.h>

#include <string>

#include "../vpc/pic.h"

namespace {

using vpc::PicPair;

// A pair with every input open (the BIOS masks are tested on the board).
struct Pair {
    Pair() : pic(0x00, 0x00) {}
    void raise(int irq) { pic.set_line(irq, true); }
    void lower(int irq) { pic.set_line(irq, false); }
    // The CPU's INTA cycle; returns the vector.
    unsigned ack(int* irq_out = nullptr, bool* spurious_out = nullptr) {
        int irq = -1;
        bool spurious = false;
        const unsigned v = pic.acknowledge(irq, spurious);
        if (irq_out) *irq_out = irq;
        if (spurious_out) *spurious_out = spurious;
        return v;
    }
    void eoi_master() { pic.write(0, 0x20); }
    void eoi_slave() { pic.write(2, 0x20); }
    void mask(int chip, std::uint8_t m) { pic.write(chip ? 3 : 1, m); }
    PicPair pic;
};

}  // namespace

TEST(Pic8259, FixedPriorityAndNonSpecificEoi) {
    // Requests on IR 6, 3 and 0 at once come one at a time, highest first;
    // while one is in service nothing of lower priority is passed on.
    Pair p;
    for (int irq : {6, 3, 0}) p.raise(irq);
    const struct { unsigned vector; std::uint8_t isr; } rows[] = {{0x08, 0x01}, {0x0B, 0x08}, {0x0E, 0x40}};
    for (const auto& row : rows) {
        const std::string name = "vector " + std::to_string(row.vector);
        ASSERT_TRUE(p.pic.intr()) << name;
        EXPECT_EQ(p.ack(), row.vector) << name;
        EXPECT_EQ(p.pic.master().isr(), row.isr) << name;
        EXPECT_FALSE(p.pic.intr()) << name << ": lower requests wait for the EOI";
        p.eoi_master();
        EXPECT_EQ(p.pic.master().isr(), 0) << name;
    }
    EXPECT_FALSE(p.pic.intr());
}

TEST(Pic8259, HigherRequestNestsAndEoiEndsTheHighestInService) {
    Pair p;
    p.raise(5);
    EXPECT_EQ(p.ack(), 0x0Du);
    p.raise(7);
    EXPECT_FALSE(p.pic.intr()) << "IR7 is below IR5 in service";
    p.raise(3);
    ASSERT_TRUE(p.pic.intr()) << "IR3 is above IR5 in service";
    EXPECT_EQ(p.ack(), 0x0Bu);
    EXPECT_EQ(p.pic.master().isr(), 0x28);
    // A non-specific EOI ends IR3 (the highest in service), not IR5.
    p.eoi_master();
    EXPECT_EQ(p.pic.master().isr(), 0x20);
    EXPECT_FALSE(p.pic.intr()) << "IR7 still waits for IR5's EOI";
    p.eoi_master();
    ASSERT_TRUE(p.pic.intr());
    EXPECT_EQ(p.ack(), 0x0Fu);
    // A specific EOI (0x60 + n) ends exactly that level.
    p.pic.write(0, 0x67);
    EXPECT_EQ(p.pic.master().isr(), 0);
}

TEST(Pic8259, SlaveRequestThroughTheCascade) {
    Pair p;
    p.raise(10);
    ASSERT_TRUE(p.pic.intr());
    int irq = -1;
    EXPECT_EQ(p.ack(&irq), 0x72u);
    EXPECT_EQ(irq, 10);
    EXPECT_EQ(p.pic.master().isr(), 0x04) << "the master's IR2 is in service";
    EXPECT_EQ(p.pic.slave().isr(), 0x04);
    // Without special fully nested mode the master's IR2 holds back every
    // other slave request, even one above IRQ 10, and master IR 3-7; IR0
    // and IR1 still come.
    p.raise(8);
    p.raise(4);
    EXPECT_FALSE(p.pic.intr());
    p.raise(1);
    ASSERT_TRUE(p.pic.intr());
    EXPECT_EQ(p.ack(), 0x09u);
    p.eoi_master();   // ends IR1
    EXPECT_FALSE(p.pic.intr());
    // The slave's EOI first, then the master's: IRQ 8 comes next, then 4.
    p.eoi_slave();
    EXPECT_EQ(p.pic.slave().isr(), 0);
    EXPECT_FALSE(p.pic.intr()) << "the master has not had its EOI yet";
    p.eoi_master();
    ASSERT_TRUE(p.pic.intr());
    EXPECT_EQ(p.ack(&irq), 0x70u);
    EXPECT_EQ(irq, 8);
    p.eoi_slave();
    p.eoi_master();
    ASSERT_TRUE(p.pic.intr());
    EXPECT_EQ(p.ack(), 0x0Cu);
}

TEST(Pic8259, MaskedRequestIsLatchedAndTakenAtTheUnmask) {
    const struct { int irq; int chip; std::uint8_t bit; unsigned vector; } rows[] = {
        {5, 0, 0x20, 0x0D}, {10, 1, 0x04, 0x72}, {7, 0, 0x80, 0x0F}, {15, 1, 0x80, 0x77}};
    for (const auto& row : rows) {
        const std::string name = "IRQ " + std::to_string(row.irq);
        Pair p;
        p.mask(row.chip, row.bit);
        p.raise(row.irq);
        EXPECT_FALSE(p.pic.intr()) << name;
        EXPECT_EQ(row.chip ? p.pic.slave().irr() : p.pic.master().irr(), row.bit) << name << ": latched";
        p.mask(row.chip, 0);
        ASSERT_TRUE(p.pic.intr()) << name;
        bool spurious = true;
        EXPECT_EQ(p.ack(nullptr, &spurious), row.vector) << name;
        EXPECT_FALSE(spurious) << name;
    }
    // The master's mask on IR2 holds back the whole slave.
    Pair p;
    p.mask(0, 0x04);
    p.raise(9);
    EXPECT_FALSE(p.pic.intr());
    p.mask(0, 0x00);
    ASSERT_TRUE(p.pic.intr());
    EXPECT_EQ(p.ack(), 0x71u);
}

TEST(Pic8259, EdgeTriggeredLineHeldHighRequestsOnce) {
    Pair p;
    p.raise(5);
    EXPECT_EQ(p.ack(), 0x0Du);
    p.eoi_master();
    EXPECT_FALSE(p.pic.intr()) << "no new edge while the line stays high";
    p.lower(5);
    p.raise(5);
    ASSERT_TRUE(p.pic.intr());
    EXPECT_EQ(p.ack(), 0x0Du);
}

TEST(Pic8259, WithdrawnRequestGivesASpuriousIr7) {
    // The line falls after the CPU saw INTR but before its acknowledge.
    const struct { int irq; unsigned vector; int spurious_irq; std::uint8_t master_isr; } rows[] = {
        {3, 0x0F, 7, 0x00},    // master: IR7, no in-service bit
        {11, 0x77, 15, 0x04},  // slave: IR15; the master's IR2 really was taken
    };
    for (const auto& row : rows) {
        const std::string name = "IRQ " + std::to_string(row.irq);
        Pair p;
        p.raise(row.irq);
        ASSERT_TRUE(p.pic.intr()) << name;
        if (row.irq >= 8) {
            // The master has passed on the cascade's request; the slave's
            // line drops before the second INTA pulse reaches it.
            p.pic.slave().set_line(row.irq - 8, false);
        } else {
            p.lower(row.irq);
        }
        int irq = -1;
        bool spurious = false;
        EXPECT_EQ(p.ack(&irq, &spurious), row.vector) << name;
        EXPECT_TRUE(spurious) << name;
        EXPECT_EQ(irq, row.spurious_irq) << name;
        EXPECT_EQ(p.pic.master().isr(), row.master_isr) << name;
        EXPECT_EQ(p.pic.slave().isr(), 0) << name;
    }
    // A request withdrawn before the CPU saw it is simply gone.
    Pair p;
    p.raise(4);
    p.lower(4);
    EXPECT_FALSE(p.pic.intr());
}

TEST(Pic8259, Ocw3SelectsIrrOrIsrAndIcw1Reinitialises) {
    Pair p;
    p.raise(5);
    p.raise(3);
    p.ack();   // IR3 in service, IR5 requested
    EXPECT_EQ(p.pic.read(0), 0x20) << "IRR after power-on";
    p.pic.write(0, 0x0B);
    EXPECT_EQ(p.pic.read(0), 0x08) << "ISR after OCW3 0x0B";
    EXPECT_EQ(p.pic.read(0), 0x08) << "the choice persists";
    p.pic.write(0, 0x0A);
    EXPECT_EQ(p.pic.read(0), 0x20);
    p.mask(0, 0x5A);
    EXPECT_EQ(p.pic.read(1), 0x5A);
    // ICW1..ICW4 as a BIOS sends them, with another vector base: mask,
    // requests and in-service state start over.
    for (auto [a0, v] : {std::pair{0, 0x11}, {1, 0x50}, {1, 0x04}, {1, 0x01}}) p.pic.write(a0, std::uint8_t(v));
    EXPECT_EQ(p.pic.master().vector_base(), 0x50);
    EXPECT_EQ(p.pic.master().imr(), 0);
    EXPECT_EQ(p.pic.master().isr(), 0);
    EXPECT_FALSE(p.pic.intr()) << "a line already high needs a new edge";
    p.raise(6);
    EXPECT_EQ(p.ack(), 0x56u);
}
