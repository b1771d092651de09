// keys.cpp - the keyboard of _kbhit()/_getch() on the 32-bit PC
// platforms: a key script walked in the program's own time, or, without
// one, the platform's console keyboard (pc32.h: console_key_*).
//
// The script is words separated by spaces: a single character is that
// key, ESC the escape key, wait:MS lets MS milliseconds pass.  Each key is
// pressed at the time the waits before it add up to (from the start of
// the program) and waits until it is read.  After the last word there
// are no more keys, on every machine, as at the end of piped input on the
// virtual PC: _kbhit() says none, _getch() returns -1 and keys_ended()
// turns true.
#include <string.h>

#include "pc32.h"

namespace pc32 {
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
bool scripted = false;

}  // namespace

bool keys_init(const char* text) {
    int64_t at = now_ns();
    scripted = text != nullptr;
    if (text == nullptr)
        return true;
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
    return true;
}

bool keys_ended() { return scripted && next_key >= key_count; }

}  // namespace pc32

using namespace pc32;

extern "C" {

int _kbhit(void) {
    if (!scripted)
        return console_key_waiting();
    return next_key < key_count && script[next_key].at <= now_ns();
}

int _getch(void) {
    if (!scripted)
        return console_key_read();
    if (next_key >= key_count)
        return -1;
    wait_until(script[next_key].at);
    return script[next_key++].key;
}

}  // extern "C"
