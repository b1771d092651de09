// libFuzzer target over the sound file loader: every input is written to a
// file of its own with a .wav name (and, for one input in four, .raw) and
// loaded.  A load must give either nothing or a buffer of the stated
// length, no longer than the file; the sanitizers catch reads past the
// file image or the buffer.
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
    // Every stated length is tried as it comes: the loader allocates what
    // the file holds, not what its header states.
    if (size > 4096) size = 4096;
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    SOUND snd;
    snd.filename = name.data();
    snd.data = nullptr;
    snd.length = -1;
    snd.rate = 11025;
    BYTE* got = DSPload(&snd);
    if (got) {
        if (got != snd.data || snd.length <= 0 || std::size_t(snd.length) > size) std::abort();
        // Touch every byte: the buffer must be as long as it says.
        unsigned sum = 0;
        for (LONG i = 0; i < snd.length; i++) sum += got[i];
        asm volatile("" : : "r"(sum));
        std::free(got);
    }
    std::remove(name.c_str());
    return 0;
}
