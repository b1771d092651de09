// captures.h - the capture files: a PCM WAV writer and the DOSBox Raw
// OPL (version 2) writer.
//
// Each writer keeps its header up to date at finish(); a file is complete
// and valid, under its own name, once finish() has returned true.  Until
// then it has no name of its own (vpc::OutputFile); a writer
// destroyed without finish() leaves no file and an old file of the name
// as it was.  `label` is what the user named the file by (KORU_WAV, -w,
// ...): the error messages start with it.
//
// To a pipe or a FIFO (a file that cannot seek) a writer makes a stream:
// the header goes out first and states the largest sizes (0xFFFFFFFF, as
// stream writers do), and nothing is gone back to.  A file that reaches
// its format's limit (4 GB of WAV data, 2^32 - 1 DRO pairs) ends whole
// there, and finish() reports it as incomplete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "vpc.h"
#include "common/output_file.h"

namespace vpc::host {

// PCM WAV (RIFF WAVE, a "fmt " chunk of 16 bytes and one "data" chunk).
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool open(const std::string& path, std::uint32_t rate, int channels, int bits,
              std::string& error, const std::string& label = "KORU_WAV");
    bool is_open() const { return file_.is_open(); }
    // The rate written to the header (may change until finish()).
    void set_rate(std::uint32_t rate) { rate_ = rate; }
    void write(const void* data, std::size_t bytes);
    // Writes the final sizes and closes.  False (with `error`) when the
    // file could not be written completely.
    bool finish(std::string& error);
    // Drops the file: no new file, an old one stays.
    void discard() { file_.discard(); }
    // The file misses sound (why): finish() keeps it and reports it.
    void cut_short(const std::string& why) {
        if (file_.is_open()) file_.cut_short(why);
    }
    std::uint64_t data_bytes() const { return data_bytes_; }

private:
    void write_header(bool at_start);

    OutputFile file_;
    std::uint32_t rate_ = 0;
    int channels_ = 0;
    int bits_ = 0;
    std::uint64_t data_bytes_ = 0;
};

// DOSBox Raw OPL capture, version 2.0.
//
// Header (little-endian): "DBRAWOPL", version major 2 and minor 0 (16 bits
// each), length in register/value pairs (32 bits, delay pairs included),
// length in milliseconds (32 bits), hardware type (0 OPL2, 1 dual OPL2,
// 2 OPL3), format 0 (interleaved pairs), compression 0, the short and long
// delay codes, the codemap length and the codemap: codemap[i] is the
// register that code i writes.  A code with bit 7 set writes that register
// in the second bank (OPL3) or on the second chip (dual OPL2).  A pair
// (short delay code, n) waits n + 1 ms; (long delay code, n) waits
// (n + 1) * 256 ms.
//
// The codemap is fixed: every register that has a function on an OPL2 or
// OPL3 (124 of them), in ascending order; the delay codes follow it.  A
// write to a register without a function (a gap in the operator or channel
// ranges, 0x06, 0xF6...) changes nothing on the chip and is not recorded;
// the format cannot hold more than 127 different registers.
class DroWriter {
public:
    static constexpr int kCodemapLength = 124;
    static constexpr std::uint8_t kShortDelay = kCodemapLength;
    static constexpr std::uint8_t kLongDelay = kCodemapLength + 1;
    static constexpr std::size_t kHeaderBytes = 26 + kCodemapLength;

    enum Hardware : std::uint8_t { opl2 = 0, dual_opl2 = 1, opl3 = 2 };

    DroWriter() = default;
    ~DroWriter();
    DroWriter(const DroWriter&) = delete;
    DroWriter& operator=(const DroWriter&) = delete;

    bool open(const std::string& path, Hardware hardware, std::string& error,
              const std::string& label = "KORU_DRO");
    bool is_open() const { return file_.is_open(); }
    void write(ns_t t, int chip, std::uint16_t reg, std::uint8_t value);
    // Records the time up to `end` and writes the final header.
    bool finish(ns_t end, std::string& error);
    void discard() { file_.discard(); }
    void cut_short(const std::string& why) {
        if (file_.is_open()) file_.cut_short(why);
    }

    // The codemap index of a register (bank bit excluded), or -1.
    static int code_of(std::uint8_t reg);
    static std::uint8_t codemap(int index);

    std::uint64_t pairs() const { return pairs_; }
    std::uint64_t skipped() const { return skipped_; }

private:
    void delay_to(std::uint64_t ms);
    void pair(std::uint8_t code, std::uint8_t value);
    void write_header(bool at_start);

    OutputFile file_;
    Hardware hardware_ = opl2;
    std::uint64_t ms_ = 0;   // time the file has reached
    std::uint64_t pairs_ = 0;
    std::uint64_t skipped_ = 0;
};

}  // namespace vpc::host
