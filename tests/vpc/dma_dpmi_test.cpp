// The 8237 as the DSP pulls bytes through it, and the DPMI host: DOS
// memory, locking, vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine.h"

namespace {

// The host maps DOS memory at its own linear address, so a linear address can be used directly as
// a pointer. That holds only for mapped memory; an address outside it would crash the test
// program.
std::uint8_t* at(std::uint32_t linear) { return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(linear)); }

// Plays `count` bytes from physical `address` through channel 1 with
// interrupts off, and returns what the DAC got.
std::vector<std::uint8_t> play(std::uint32_t address, unsigned count) {
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one.
    EXPECT_TRUE(vpct::dsp_reset(0x220));
    // The 8237 and the DSP both take the count less one: 4 bytes are programmed as 3. A count of 0
    // would wrap to 0xFFFF and ask for 64 KB. The channel is set up first, so it is ready when the
    // DSP starts to request bytes.
    vpct::dma_program(1, address, static_cast<std::uint16_t>(count - 1));
    // Command 0x14 starts a single 8-bit output block; its length follows, low byte first.
    vpct::dsp_write(0x220, 0x14);
    vpct::dsp_write(0x220, static_cast<std::uint8_t>(count - 1));
    vpct::dsp_write(0x220, static_cast<std::uint8_t>((count - 1) >> 8));
    // Allows 100 microseconds a byte, so 4 bytes get 400. The tests call play() once on each
    // machine they power on, which keeps earlier sound out of the returned log.
    vpc::run_for(count * 100 * vpc::kMicrosecond);
    return vpc::dac_bytes();
}

}  // namespace

TEST(Dma, TransferWrapsInsideIts64KbPage) {
    vpc::power_on();
    // A 128 KB block covers the whole of page 3 (0x30000-0x3FFFF).
    const std::uint32_t block = vpct::dos_alloc(0x2000);
    ASSERT_NE(block, 0u);
    ASSERT_LE(block, 0x30000u);
    at(0x3FFFE)[0] = 0xA1;
    at(0x3FFFF)[0] = 0xA2;
    at(0x30000)[0] = 0xA3;
    at(0x30001)[0] = 0xA4;
    at(0x40000)[0] = 0xEE;   // where a carry into the page would go
    // The offsets run 0xFFFE, 0xFFFF, 0x0000, 0x0001 while the page register stays 3, so the third
    // byte comes from 0x30000 and the marker at 0x40000 is never played.
    const auto got = play(0x3FFFE, 4);
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(vpc::dma(1).page, 3);
    // 0xFFFE + 4 is 0x10002, of which the 16-bit address register keeps 0x0002.
    EXPECT_EQ(vpc::dma(1).current_address, 0x0002);
}

// A driver that ignores the 64 KB page: with the host placing its DOS
// block across a boundary (the fault setting), a transfer over the whole
// block wraps to the start of the page and plays the wrong bytes.
TEST(Dma, BufferAcrossA64KbPagePlaysWrapped) {
    vpc::Faults f;
    f.dos_blocks_across_page = true;
    vpc::power_on(vpc::CardConfig(), f);
    const std::uint32_t block = vpct::dos_alloc(0x200);   // 8 KB
    ASSERT_NE(block, 0u);
    // Rounds up to the next multiple of 64 KB: a block at 0x2F000 gives 0x30000, which is 0x1000
    // into the block.
    const std::uint32_t boundary = (block + 0xFFFF) & ~0xFFFFu;
    ASSERT_LT(boundary, block + 0x2000) << "the block straddles a page";
    EXPECT_EQ(boundary - block, 0x1000u) << "its middle on the boundary";
    for (std::uint32_t i = 0; i < 0x2000; ++i) at(block)[i] = static_cast<std::uint8_t>(i * 3 + 1);
    const std::uint32_t page_start = boundary - 0x10000;   // where the wrap goes
    ASSERT_GE(page_start, 0x20000u) << "inside the memory the host maps";
    // A marker the pattern can't be mistaken for: the right byte at this point, i = 0x1000, is
    // 0x3001 cut to 0x01.
    at(page_start)[0] = 0xEE;
    const auto got = play(block, 0x2000);
    // All 8 KB are played, so the transfer itself looks normal; only the contents tell that it
    // wrapped. The size has to hold before the bytes are indexed.
    ASSERT_EQ(got.size(), 0x2000u);
    EXPECT_EQ(got[0x0FFF], at(block)[0x0FFF]) << "up to the boundary the bytes are right";
    EXPECT_EQ(got[0x1000], 0xEE) << "then the start of the same page";
    EXPECT_NE(std::vector<std::uint8_t>(got.begin() + 0x1000, got.end()),
              std::vector<std::uint8_t>(at(block) + 0x1000, at(block) + 0x2000));
}

TEST(Dma, MemoryThatIsNotThereReadsFF) {
    struct Row {
        std::uint32_t address;
        const char* what;
    } rows[] = {{0x100000, "1 MB"}, {0x1F0000, "above 1 MB"}, {0xC0000, "ROM area"}, {0x00400, "BIOS data"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Powered on for each row, so the DAC log holds that row's two bytes alone. The transfer
        // still completes; the missing memory shows only as 0xFF.
        vpc::power_on();
        const auto got = play(r.address, 2);
        EXPECT_EQ(got, (std::vector<std::uint8_t>{0xFF, 0xFF}));
    }
}

TEST(Dma, CountOfNMovesNPlusOneAndTerminalCountMasks) {
    vpc::power_on();
    const std::uint32_t block = vpct::dos_alloc(1);
    // Each byte is 0x10 plus its offset, so a value in the DAC log tells where it was read from.
    for (int i = 0; i < 16; ++i) at(block)[i] = static_cast<std::uint8_t>(0x10 + i);
    // The DSP asks for 8 bytes, the 8237 is given a count of 4: five move,
    // then the channel masks itself and the DSP stalls.
    ASSERT_TRUE(vpct::dsp_reset(0x220));
    // A count of 4 moves five bytes; the 7 sent to the DSP below asks for eight, so three are
    // still owed when the channel stops.
    vpct::dma_program(1, block, 4);
    vpct::dsp_write(0x220, 0x14);
    vpct::dsp_write(0x220, 7);
    vpct::dsp_write(0x220, 0);
    vpc::run_for(10 * vpc::kMillisecond);
    EXPECT_EQ(vpc::dac_bytes(), (std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14}));
    EXPECT_TRUE(vpc::dma(1).masked);
    // Through the ports: count 0xFFFF, address one past the last byte, the
    // status bit set once.
    outp(0x0C, 0);
    // The write to 0x0C reset the 8237's byte flip-flop, so the first read of a register gives its
    // low byte and the second its high byte. The declarators are evaluated left to right, which
    // keeps that order.
    const int lo = inp(0x03), hi = inp(0x03);
    // The count runs one past zero at terminal count, from 0 to 0xFFFF.
    EXPECT_EQ(lo | (hi << 8), 0xFFFF);
    const int alo = inp(0x02), ahi = inp(0x02);
    EXPECT_EQ(static_cast<std::uint32_t>(alo | (ahi << 8)), (block + 5) & 0xFFFF);
    // Bit 1 is channel 1's terminal count. Reading the status register clears it, so the second
    // read finds 0.
    EXPECT_EQ(inp(0x08) & 0x02, 0x02);
    EXPECT_EQ(inp(0x08) & 0x02, 0x00);
    // Unmasked again with a fresh count, the stalled block goes on.
    vpct::dma_program(1, block + 5, 10);
    // The DSP gets no new command: it takes the three bytes it still lacks, though the channel now
    // offers eleven. 5 + 3 makes 8, and the last one is offset 7, value 0x17.
    vpc::run_for(10 * vpc::kMillisecond);
    EXPECT_EQ(vpc::dac_bytes().size(), 8u);
    EXPECT_EQ(vpc::dac_bytes()[7], 0x17);
}

TEST(Dma, AutoInitReloads) {
    vpc::power_on();
    const std::uint32_t block = vpct::dos_alloc(1);
    for (int i = 0; i < 4; ++i) at(block)[i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_TRUE(vpct::dsp_reset(0x220));
    vpct::dma_program(1, block, 1, 0x58);   // auto-init, two bytes
    // The DSP asks for six bytes and the channel holds two, so the pair has to be reloaded twice;
    // 3 and 4, which follow it in memory, must not be heard. With auto-init the channel stays
    // unmasked at terminal count.
    vpct::dsp_write(0x220, 0x14);
    vpct::dsp_write(0x220, 5);
    vpct::dsp_write(0x220, 0);
    vpc::run_for(10 * vpc::kMillisecond);
    EXPECT_EQ(vpc::dac_bytes(), (std::vector<std::uint8_t>{1, 2, 1, 2, 1, 2}));
    EXPECT_FALSE(vpc::dma(1).masked);
}

// The sizes include zero, which must still yield an address and a selector. Blocks are kept
// allocated, so each must lie at or above the end of the one before; gaps are allowed, as a block
// may have to move up to fit its page.
TEST(Dpmi, DosBlocksByParagraphAtTheirLinearAddress) {
    vpc::power_on();
    struct Row {
        unsigned paragraphs;
    } rows[] = {{0}, {1}, {2}, {0x200}, {1}};
    std::uint32_t prev_end = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE("paragraphs " + std::to_string(r.paragraphs));
        union REGS out;
        const std::uint32_t lin = vpct::dos_alloc(r.paragraphs, &out);
        ASSERT_NE(lin, 0u);
        EXPECT_EQ(lin % 16, 0u);
        EXPECT_GE(lin, prev_end) << "blocks do not overlap";
        // 0xA0000 is the end of the 640 KB of conventional memory.
        EXPECT_LT(lin + r.paragraphs * 16, 0xA0000u);
        EXPECT_NE(out.x.edx & 0xFFFF, 0u) << "a selector";
        std::memset(at(lin), 0x5A, r.paragraphs * 16);   // usable as a pointer
        // 0x1000 paragraphs are 64 KB, the most that one page can hold. Zero is left out because
        // its last byte, lin - 1, would lie before the block.
        if (r.paragraphs && r.paragraphs <= 0x1000) {
            EXPECT_EQ(lin >> 16, (lin + r.paragraphs * 16 - 1) >> 16) << "inside one 64 KB page";
        }
        prev_end = lin + r.paragraphs * 16;
        EXPECT_EQ(vpc::dos_blocks().back().paragraphs, r.paragraphs);
        EXPECT_EQ(vpc::dos_blocks().back().linear(), lin);
    }
}

TEST(Dpmi, ExhaustionReportsTheLargestBlock) {
    vpc::power_on();
    union REGS out;
    // 0xFFFF paragraphs are almost 1 MB, more than DOS memory can hold, so the call must fail with
    // carry set and the largest free block in BX.
    EXPECT_EQ(vpct::dos_alloc(0xFFFF, &out), 0u);
    EXPECT_EQ(out.x.cflag, 1u);
    const unsigned largest = out.x.ebx & 0xFFFF;
    EXPECT_GT(largest, 0x7000u);
    EXPECT_EQ(largest, vpc::dos_free_paragraphs());
    // The reported size must really be available; once it is taken not even one paragraph is left,
    // and BX says 0.
    EXPECT_NE(vpct::dos_alloc(largest), 0u);
    EXPECT_EQ(vpct::dos_alloc(1, &out), 0u);
    EXPECT_EQ(out.x.ebx & 0xFFFF, 0u);

    vpc::Faults f;
    f.no_dos_memory = true;
    vpc::power_on(vpc::CardConfig(), f);
    EXPECT_EQ(vpct::dos_alloc(1, &out), 0u);
    EXPECT_EQ(out.x.cflag, 1u);
    EXPECT_TRUE(vpc::dos_blocks().empty());
}

TEST(Dpmi, LockAndUnlockBookkeeping) {
    vpc::power_on();
    // Functions 0x0600 and 0x0601 lock and unlock a linear region: address in BX:CX, size in
    // SI:DI, high halves first. True means that carry came back clear.
    auto call = [](unsigned fn, std::uint32_t addr, std::uint32_t size) {
        union REGS r;
        std::memset(&r, 0, sizeof r);
        r.x.eax = fn;
        r.x.ebx = addr >> 16;
        r.x.ecx = addr & 0xFFFF;
        r.x.esi = size >> 16;
        r.x.edi = size & 0xFFFF;
        int386(0x31, &r, &r);
        return r.x.cflag == 0;
    };
    const std::uint32_t code = 0x401234;
    EXPECT_TRUE(call(0x0600, code, 0x2000));
    EXPECT_TRUE(vpc::region_locked(code, 0x2000));
    // The first lock covers 0x401234 to 0x403233, so pages 0x401 to 0x403; 0x4000 bytes would
    // reach into page 0x405.
    EXPECT_FALSE(vpc::region_locked(code, 0x4000));
    EXPECT_TRUE(call(0x0600, code, 0x10));   // counts per page
    // Page 0x401 was locked twice and stays locked once; 0x402 and 0x403 fall to zero. That is why
    // code is still locked below and code + 0x1000 is not.
    EXPECT_TRUE(call(0x0601, code, 0x2000));
    EXPECT_TRUE(vpc::region_locked(code, 0x10));
    EXPECT_FALSE(vpc::region_locked(code + 0x1000, 0x10));
    EXPECT_TRUE(call(0x0601, code, 0x10));
    EXPECT_FALSE(call(0x0601, code, 0x10)) << "not locked any more";
    // The refused unlock is logged too, as the fifth entry with ok false.
    ASSERT_EQ(vpc::lock_log().size(), 5u);
    EXPECT_TRUE(vpc::lock_log()[0].lock);
    EXPECT_EQ(vpc::lock_log()[0].address, code);
    EXPECT_EQ(vpc::lock_log()[0].size, 0x2000u);
    EXPECT_FALSE(vpc::lock_log()[4].ok);
}

TEST(Dpmi, UnservedFunctionsSetCarry) {
    vpc::power_on();
    for (unsigned fn : {0x0000u, 0x0101u, 0x0202u, 0x0203u, 0x0205u, 0x0303u, 0x0500u}) {
        union REGS r;
        // Clearing the registers also clears cflag, so a carry of 1 must come from the call.
        std::memset(&r, 0, sizeof r);
        r.x.eax = fn;
        int386(0x31, &r, &r);
        EXPECT_EQ(r.x.cflag, 1u) << "function 0x" << std::hex << fn;
    }
    union REGS r;
    std::memset(&r, 0, sizeof r);
    int386(0x21, &r, &r);
    EXPECT_EQ(r.x.cflag, 1u);
}

namespace {
// The handlers are never run; the test needs only their addresses.
void handler_a() {}
void handler_b() {}
}  // namespace

TEST(Dpmi, VectorsGetSetRestoreAndTheirLog) {
    vpc::power_on();
    // Vector 0x0D belongs to IRQ 5. The BIOS handler is saved first, so the test can put it back
    // and check that it is recognised.
    const far_handler_t bios = _dos_getvect(0x0D);
    const far_handler_t a = _far_handler(handler_a);
    EXPECT_EQ(a.selector, _code_selector());
    EXPECT_EQ(a.offset, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&handler_a)));
    // The vector and the mask are changed with interrupts off, and the log notes that state:
    // entries 0 and 1 must say disabled, entry 2, set after _enable(), enabled.
    _disable();
    _dos_setvect(0x0D, a);
    outp(0x21, 0x98);
    _enable();
    EXPECT_EQ(_dos_getvect(0x0D).offset, a.offset);
    _dos_setvect(0x0D, _far_handler(handler_b));
    _dos_setvect(0x0D, bios);
    EXPECT_TRUE(vpc::pm_vector_is_bios(0x0D));

    // Real-mode vectors: kept by the host, BIOS values at start.
    union REGS r;
    std::memset(&r, 0, sizeof r);
    // Function 0x0200 reads a real-mode vector: its number in BL, the result as segment in CX and
    // offset in DX.
    r.x.eax = 0x0200;
    r.x.ebx = 0x72;
    int386(0x31, &r, &r);
    EXPECT_EQ(r.x.cflag, 0u);
    EXPECT_EQ(r.x.ecx & 0xFFFF, vpc::bios_rm_vector(0x72).segment);
    EXPECT_EQ(r.x.edx & 0xFFFF, vpc::bios_rm_vector(0x72).offset);
    vpct::set_rm_vector(0x72, 0x9000, 0x0004);
    EXPECT_EQ(vpc::rm_vector(0x72).linear(), 0x90004u);

    const auto& ev = vpc::events();
    // Three protected-mode vectors, one mask and one real-mode vector were set; reading vectors
    // adds no entry.
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].kind, vpc::MachineEvent::Kind::pm_vector);
    EXPECT_FALSE(ev[0].interrupts_enabled);
    EXPECT_EQ(ev[1].kind, vpc::MachineEvent::Kind::pic_mask);
    EXPECT_EQ(ev[1].mask, 0x98);
    EXPECT_FALSE(ev[1].interrupts_enabled);
    EXPECT_TRUE(ev[2].interrupts_enabled);
    EXPECT_EQ(ev[3].handler.offset, bios.offset);
    EXPECT_EQ(ev[4].kind, vpc::MachineEvent::Kind::rm_vector);
    EXPECT_EQ(ev[4].index, 0x72u);
}

TEST(Clock, ProcessorClockAt100HzOfVirtualTime) {
    vpc::power_on();
    const long c0 = _dos_clock();
    vpc::run_for(vpc::kSecond);
    EXPECT_EQ(_dos_clock() - c0, 100);
    // A one-second busy wait on the clock ends after about a second.
    const vpc::ns_t t0 = vpc::now();
    const long start = _dos_clock();
    // The body is empty, so virtual time has to advance through the clock calls themselves, or the
    // wait would never end.
    while (_dos_clock() - start < DOS_CLOCKS_PER_SEC) {
    }
    EXPECT_NEAR(static_cast<double>(vpc::now() - t0), 1e9, 1e7);
    EXPECT_GE(_dos_time(), 1600000000L);
}

TEST(Keyboard, QueuedKeysAndTheirTime) {
    vpc::power_on();
    EXPECT_FALSE(_kbhit());
    vpc::push_key('a');
    vpc::push_key_at(vpc::now() + vpc::kSecond, 27);
    EXPECT_TRUE(_kbhit());
    EXPECT_EQ(_getch(), 'a');
    EXPECT_FALSE(_kbhit());
    const vpc::ns_t t0 = vpc::now();
    // The second key isn't due yet, so _getch() waits in virtual time until it is. t0 is taken a
    // little after the key was queued, which the millisecond of slack allows for.
    EXPECT_EQ(_getch(), 27);
    EXPECT_GE(vpc::now() - t0, vpc::kSecond - vpc::kMillisecond);
}

TEST(Trace, PortAccessesInOrderWithTheHandlerFlag) {
    vpc::power_on();
    // Drops whatever start-up may have traced, so the three entries counted below are this test's
    // own.
    vpc::clear_trace();
    outp(0x21, 0xB8);
    inp(0x21);
    vpc::run_for(60 * vpc::kMillisecond);   // one BIOS timer tick: its EOI
    const auto& t = vpc::trace();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_TRUE(t[0].write);
    EXPECT_EQ(t[0].port, 0x21);
    EXPECT_EQ(t[0].value, 0xB8);
    EXPECT_FALSE(t[0].in_handler);
    EXPECT_FALSE(t[1].write);
    EXPECT_EQ(t[1].value, 0xB8);
    EXPECT_EQ(t[2].port, 0x20);
    EXPECT_EQ(t[2].value, 0x20);
    EXPECT_TRUE(t[2].in_handler);
    EXPECT_LT(t[0].time, t[1].time);

    const std::string path = std::string(KORU_BINARY_DIR) + "/tests/vpc_trace_test.txt";
    ASSERT_TRUE(vpc::trace_to_file(path));
    outp(0x388, 0x04);
    inp(0x388);
    // The machine is switched off before the file is opened, so that its trace is complete.
    vpc::power_off();
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[2][64] = {};
    ASSERT_NE(std::fgets(line[0], sizeof line[0], f), nullptr);
    ASSERT_NE(std::fgets(line[1], sizeof line[1], f), nullptr);
    std::fclose(f);
    // The match starts at the port, because the time before it isn't fixed here; "-" marks an
    // access outside a handler. For the read, the value is left open as well.
    EXPECT_NE(std::strstr(line[0], " 388 W 04 -"), nullptr) << line[0];
    EXPECT_NE(std::strstr(line[1], " 388 R "), nullptr) << line[1];
}
