// keys.cpp - the keyboard of _kbhit()/_getch(): a key script from the
// kernel command line, walked in the machine's virtual time.
//
// The script is words separated by spaces: a single character is that
// key, ESC the escape key, wait:MS lets MS milliseconds pass.  Each key is
// pressed at the time the waits before it add up to (from the start of
// the machine) and waits until it is read.  After the last word there are
// no more keys, as at the end of piped input on the virtual PC: _kbhit()
// says 0 and _getch() returns -1 (after the script's last wait has
// passed), and keys_ended() turns true.
#include <string.h>

#include "machine.h"

namespace bm {
namespace {

constexpr int kMaxKeys = 256;
constexpr int kEsc = 27;

struct Key {
    int64_t at;
    int key;
};
Key script[kMaxKeys];
int key_count = 0;
int next_key = 0;
int64_t script_end = 0;   // when the last word has passed: no more keys

}  // namespace

bool keys_init(const char* text) {
    int64_t at = now_ns();
    const char* p = text;
    while (*p) {
        while (*p == ' ') p++;
        if (!*p)
            break;
        const char* w = p;
        while (*p && *p != ' ') p++;
        const size_t n = (size_t)(p - w);
        int key;
        if (n == 1) {
            key = (unsigned char)w[0];
        } else if (n == 3 && strncmp(w, "ESC", 3) == 0) {
            key = kEsc;
        } else if (n > 5 && strncmp(w, "wait:", 5) == 0) {
            int64_t ms = 0;
            for (const char* d = w + 5; d < p; d++) {
                if (*d < '0' || *d > '9' || ms > 100000000)
                    return false;
                ms = ms * 10 + (*d - '0');
            }
            at += ms * 1000000;
            continue;
        } else {
            return false;
        }
        if (key_count == kMaxKeys)
            return false;
        script[key_count++] = Key{at, key};
    }
    script_end = at;
    return true;
}

bool keys_ended() { return next_key >= key_count && script_end <= now_ns(); }

}  // namespace bm

using namespace bm;

extern "C" {

int _kbhit(void) { return next_key < key_count && script[next_key].at <= now_ns(); }

int _getch(void) {
    if (next_key >= key_count) {
        wait_until(script_end);
        return -1;
    }
    wait_until(script[next_key].at);
    return script[next_key++].key;
}

}  // extern "C"
