// libFuzzer target over the sound file loader: every input is written to a
// file of its own with a .wav name (and, for one input in four, .raw) and
// loaded.  A load must give either nothing or a buffer of the stated
// length; the sanitizers catch reads past the file image or the buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "koru.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::string base = "/tmp/koru-fuzz-wav-" + std::to_string(getpid());
    const bool raw = size > 0 && (data[0] & 3) == 3 && size % 7 == 0;
    std::string name = base + (raw ? ".raw" : ".wav");
    // A stated data length of up to 2 GB is allocated and padded whole;
    // keep it below 16 MB so that the fuzzer spends its time on headers.
    std::uint8_t image[4096];
    if (size > sizeof image) size = sizeof image;
    if (size) std::memcpy(image, data, size);
    if (size >= 20) {
        const std::uint64_t fmtlen = image[16] | image[17] << 8 | image[18] << 16 | std::uint64_t(image[19]) << 24;
        const std::uint64_t at = 24 + fmtlen + 3;   // top byte of the data length
        if (at < size) image[at] = 0;
    }
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(image, 1, size, f);
    std::fclose(f);

    SOUND snd;
    snd.filename = name.data();
    snd.data = nullptr;
    snd.length = -1;
    snd.rate = 11025;
    BYTE* got = DSPload(&snd);
    if (got) {
        if (got != snd.data || snd.length <= 0) std::abort();
        // Touch every byte: the buffer must be as long as it says.
        unsigned sum = 0;
        for (LONG i = 0; i < snd.length; i++) sum += got[i];
        asm volatile("" : : "r"(sum));
        std::free(got);
    }
    std::remove(name.c_str());
    return 0;
}
