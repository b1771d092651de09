/* recwave.c - a preloaded library (LD_PRELOAD) that run-on-dosbox.sh puts
 * under DOSBox 0.74 (SDL 1.2) for headless runs.  It needs no SDL
 * headers: the few SDL 1.2 types and values it uses are below.
 *
 *  - DOSBOX_RECWAVE=1 presses Ctrl+F6 ("Rec Wave", DOSBox's own wave
 *    capture) once: the mixer's output, each emulated millisecond of it,
 *    goes to [dosbox] captures= as NAME_000.wav, which DOSBox completes at
 *    exit.  The capture is exact in emulated time, where SDL's disk audio
 *    is paced by the wall clock.
 *  - DOSBOX_FASTFORWARD=1 also holds Alt+F12 ("Speedlock"): emulated time
 *    runs as fast as the host allows, each emulated millisecond still
 *    whole (with cycles=fixed N; with cycles=max DOSBox drops to max/3).
 *  - DOSBOX_NOSPLASH=1 moves SDL_GetTicks on by a second at the start-up
 *    splash loop's first poll, so that loop (a fixed 600 ms) ends at once.
 *  - DOSBOX_TYPE="N:KEY N:KEY ..." types each KEY (its SDL key number: a
 *    character's code, 27 for ESC) on DOSBox's keyboard, pressed at the
 *    Nth event poll and released at the next.  DOSBox polls its events
 *    about once an emulated millisecond, so N counts roughly in them; the
 *    keys reach the program through the keyboard's IRQ 1 and the BIOS.
 *
 * The keys go in at the first SDL_PollEvent calls made from another place
 * than the first caller, one event a call: the first caller is the splash
 * loop, which throws events away.  This leans on DOSBox 0.74's key mapper
 * and start-up; another DOSBox build may need other means.
 *
 * It touches DOSBox through SDL_PollEvent, SDL_PushEvent and SDL_GetTicks
 * only.  Build: gcc -shared -fPIC -O2 -o recwave.so recwave.c -ldl */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* SDL 1.2 (SDL_events.h, SDL_keysym.h) */
enum { SDL_KEYDOWN = 2, SDL_KEYUP = 3, SDL_RELEASED = 0, SDL_PRESSED = 1 };
enum { SDLK_F6 = 287, SDLK_F12 = 293, SDLK_LCTRL = 306, SDLK_LALT = 308 };
enum { KMOD_NONE = 0, KMOD_LCTRL = 0x40, KMOD_LALT = 0x100 };
typedef struct { uint8_t scancode; int sym; int mod; uint16_t unicode; } SDL_keysym;
typedef struct { uint8_t type, which, state; SDL_keysym keysym; } SDL_KeyboardEvent;
typedef union { uint8_t type; SDL_KeyboardEvent key; uint8_t pad[64]; } SDL_Event;   /* real: 24 bytes */

struct KeyEvent {
    int down, sym, mod;
};
static const struct KeyEvent kRecord[] = {
    {1, SDLK_LCTRL, KMOD_LCTRL}, {1, SDLK_F6, KMOD_LCTRL}, {0, SDLK_F6, KMOD_LCTRL}, {0, SDLK_LCTRL, KMOD_NONE}};
static const struct KeyEvent kFastForward[] = {
    {1, SDLK_LALT, KMOD_LALT}, {1, SDLK_F12, KMOD_LALT} /* held: never released */, {0, SDLK_LALT, KMOD_NONE}};

static struct KeyEvent queue[8];
static int queued, pushed;
static uint32_t ticks_offset;

/* DOSBOX_TYPE's keys: the poll each is pressed at. */
struct TypedKey {
    long at;
    int sym;
};
static struct TypedKey typed[64];
static int typed_count, typed_next, typed_down;
static long polls;

static void read_typed(void) {
    const char *p = getenv("DOSBOX_TYPE");
    while (p != NULL && *p && typed_count < (int)(sizeof typed / sizeof typed[0])) {
        char *end;
        long at = strtol(p, &end, 10);
        if (end == p || *end != ':') break;
        p = end + 1;
        long sym = strtol(p, &end, 10);
        if (end == p) break;
        typed[typed_count].at = at;
        typed[typed_count].sym = (int)sym;
        typed_count++;
        p = end;
        while (*p == ' ') p++;
    }
}

static int enabled(const char *name) {
    const char *v = getenv(name);
    return v != NULL && strcmp(v, "1") == 0;
}

static void push_key(const struct KeyEvent *k) {
    static int (*push)(SDL_Event *);
    if (!push) push = (int (*)(SDL_Event *))dlsym(RTLD_DEFAULT, "SDL_PushEvent");
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.key.type = k->down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = k->down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = k->sym;
    e.key.keysym.mod = k->mod;
    push(&e);
}

uint32_t SDL_GetTicks(void) {
    static uint32_t (*real)(void);
    if (!real) real = (uint32_t (*)(void))dlsym(RTLD_NEXT, "SDL_GetTicks");
    return real() + ticks_offset;
}

int SDL_PollEvent(SDL_Event *event) {
    static int (*real)(SDL_Event *);
    static void *first_caller;
    void *caller = __builtin_return_address(0);
    if (!real) real = (int (*)(SDL_Event *))dlsym(RTLD_NEXT, "SDL_PollEvent");
    if (!first_caller) {
        first_caller = caller;
        read_typed();
        if (enabled("DOSBOX_NOSPLASH")) ticks_offset = 1000;
        if (enabled("DOSBOX_RECWAVE")) {
            memcpy(queue + queued, kRecord, sizeof kRecord);
            queued += (int)(sizeof kRecord / sizeof kRecord[0]);
        }
        if (enabled("DOSBOX_FASTFORWARD")) {
            memcpy(queue + queued, kFastForward, sizeof kFastForward);
            queued += (int)(sizeof kFastForward / sizeof kFastForward[0]);
        }
    }
    if (caller != first_caller) {
        polls++;
        if (pushed < queued) {
            push_key(&queue[pushed++]);
        } else if (typed_next < typed_count && polls >= typed[typed_next].at) {
            const struct KeyEvent k = {!typed_down, typed[typed_next].sym, KMOD_NONE};
            push_key(&k);
            if (typed_down) typed_next++;
            typed_down = !typed_down;
        }
    }
    return real(event);
}
