// bench_irq386: what the DOS build's interrupt-time code costs a 386 and a
// 486, from instruction counts.
//
// The library is the DOS build's own (build options, -march=i386, the
// inline port instructions), linked into a 32-bit Linux process with the
// DOS build's interrupt entry (platform/pc32: isr.S and interrupts.cpp).
// The process steps that code one instruction at a time with the trap
// flag: each instruction traps, and the handler records where the next
// one starts.  The instructions a Linux process may not run (IN, OUT,
// CLI, STI, loads of the extender's segment selectors) fault instead; the
// fault handler plays them (a PIC with every line in service, an FM chip
// and a DSP that are always ready), counts them and steps over them.
// Every count is exact and the same on every run; the cycles are
// estimates from the table below (Intel's published timings for the
// 386DX and the 486DX, cache hits, no wait states; port
// accesses at their protected-mode timing, the ISA bus's own time shown
// apart).
//
// The interrupt entry is set up as the extender's start sets it up on its
// raw switch (the IDT built, the master 8259 moved to 50h), and every
// interrupt enters through what the IDT holds for its vector, as the
// processor would.
//
// It counts: fill_buffer's instructions per output byte for 1 to 4
// channels beside the hand-written reference loop (step.S, checked byte
// for byte against fill_buffer's mix); a timer interrupt with no event
// due on songs of 1, 8 and 32 tracks; the instructions of an event; the
// platform's entry and exit of the timer's interrupt, beside the same
// interrupt through the frame builder that serves every other vector;
// and, over the songs given, the share of a 33 MHz 386DX and 486DX that
// the programs' interrupts take.
//
//   bench_irq386 [SECONDS] [SONG.mid...]   (default 20 seconds of each song)
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include "koru.h"
#include "pc32_ports.h"
#include "../../lib/digital/dig_engine.h"

extern "C" {
void step_call(void* fn, uint32_t a, uint32_t b);
void step_call_done(void);
void step_interrupt(uint32_t entry);
void step_interrupt_done(void);
void ref_mix4(BYTE* out, const BYTE* const* src);
BYTE ref_clip[1024];
extern const uint32_t isr_stub_table[256];
void irq386_start(unsigned master_base);
uint32_t irq386_idt_entry(unsigned v);
}

namespace {

constexpr double kMHz = 33.0;
constexpr double kIsaAccessUs = 1.0;   // one ISA port access, about (8 MHz bus)
constexpr double kMixGoal = 1.2;
constexpr double kEntryGoal386 = 150;
constexpr unsigned kMasterAt = 0x50;   // the first base the extender tries for the master 8259

// ---- The disassembly of this program ----

struct Insn {
    uint32_t addr;
    uint32_t next;     // address of the following instruction
    char mn[12];       // mnemonic, size suffix removed
    char form[8];      // operand kinds in AT&T order: r, m, i, s (segment), * (indirect)
    bool rep;
    int sym;           // index into syms
};
struct Sym {
    uint32_t addr;
    char name[96];
};
Insn* insns;
int n_insns;
Sym* syms;
int n_syms;

const char* const kSuffixed[] = {"mov", "add", "sub", "and", "or", "xor", "adc", "sbb", "cmp", "test", "inc",
                                 "dec", "neg", "not", "push", "pop", "shl", "shr", "sar", "sal", "rol", "ror",
                                 "lea", "imul", "mul", "div", "idiv", "xchg", "call", "ret", "jmp", "lret",
                                 "stos", "movs", "lods", "cmps", "scas", "iret", "in", "out", "pusha", "popa",
                                 "pushf", "popf", "leave", "nop"};

void normalise(const char* raw, char* out) {
    if (strncmp(raw, "movzb", 5) == 0 || strncmp(raw, "movzw", 5) == 0) {
        strcpy(out, "movzx");
        return;
    }
    if (strncmp(raw, "movsb", 5) == 0 && raw[5] != 0) {
        strcpy(out, "movsx");
        return;
    }
    if (strncmp(raw, "movsw", 5) == 0 && raw[5] != 0) {
        strcpy(out, "movsx");
        return;
    }
    size_t n = strlen(raw);
    for (const char* s : kSuffixed) {
        if (strcmp(raw, s) == 0) {
            strcpy(out, s);
            return;
        }
    }
    if (n > 1 && (raw[n - 1] == 'b' || raw[n - 1] == 'w' || raw[n - 1] == 'l')) {
        for (const char* s : kSuffixed) {
            if (strlen(s) == n - 1 && strncmp(raw, s, n - 1) == 0) {
                strcpy(out, s);
                return;
            }
        }
    }
    snprintf(out, 12, "%s", raw);
}

char kind_of(const char* op) {
    while (*op == ' ')
        op++;
    if (*op == '*')
        return '*';
    if (*op == '$')
        return 'i';
    if (*op == '%') {
        if ((op[1] == 'c' || op[1] == 'd' || op[1] == 'e' || op[1] == 'f' || op[1] == 'g' || op[1] == 's') &&
            op[2] == 's' && (op[3] == 0 || op[3] == ',' || op[3] == ' '))
            return 's';
        if (strchr(op, '(') != nullptr || strchr(op, ':') != nullptr)
            return 'm';   // %es:(%edi)
        return 'r';
    }
    return 'm';
}

void operand_form(const char* ops, char* form) {
    int depth = 0, n = 0;
    const char* start = ops;
    char buf[96];
    for (const char* p = ops;; p++) {
        if (*p == '(')
            depth++;
        if (*p == ')')
            depth--;
        if ((*p == ',' && depth == 0) || *p == 0 || *p == '#' || *p == '<') {
            size_t len = size_t(p - start);
            if (len > 0 && len < sizeof buf && n < 6) {
                memcpy(buf, start, len);
                buf[len] = 0;
                char* b = buf;
                while (*b == ' ')
                    b++;
                if (*b != 0) {
                    if (n > 0)
                        form[n++] = ',';
                    form[n++] = kind_of(b);
                }
            }
            if (*p != ',')
                break;
            start = p + 1;
        }
    }
    form[n] = 0;
}

bool load_disassembly(void) {
    char cmd[512];
    snprintf(cmd, sizeof cmd, "%s -d --no-show-raw-insn -w /proc/%d/exe", KORU_OBJDUMP, (int)getpid());
    FILE* f = popen(cmd, "r");
    if (f == nullptr)
        return false;
    int cap = 1 << 16, scap = 1 << 12;
    insns = (Insn*)malloc(sizeof(Insn) * size_t(cap));
    syms = (Sym*)malloc(sizeof(Sym) * size_t(scap));
    char line[1024];
    while (fgets(line, sizeof line, f) != nullptr) {
        unsigned addr;
        char name[512];
        if (sscanf(line, "%x <%511[^>]>:", &addr, name) == 2 && line[0] != ' ') {
            if (n_syms == scap) {
                scap *= 2;
                syms = (Sym*)realloc(syms, sizeof(Sym) * size_t(scap));
            }
            syms[n_syms].addr = addr;
            snprintf(syms[n_syms].name, sizeof syms[n_syms].name, "%s", name);
            n_syms++;
            continue;
        }
        char* colon = strchr(line, ':');
        if (line[0] != ' ' || colon == nullptr || sscanf(line, " %x:", &addr) != 1)
            continue;
        char* text = colon + 1;
        while (*text == '\t' || *text == ' ')
            text++;
        if (*text == 0 || *text == '\n' || strncmp(text, "(bad)", 5) == 0)
            continue;
        text[strcspn(text, "\n")] = 0;
        Insn in;
        memset(&in, 0, sizeof in);
        in.addr = addr;
        in.sym = n_syms - 1;
        char* mn = text;
        if (strncmp(mn, "rep", 3) == 0 && (mn[3] == ' ' || mn[3] == 'z' || mn[3] == 'n')) {
            in.rep = true;
            mn += strcspn(mn, " ");
            while (*mn == ' ')
                mn++;
        }
        char raw[32];
        size_t ml = strcspn(mn, " \t");
        snprintf(raw, sizeof raw, "%.*s", int(ml < 31 ? ml : 31), mn);
        normalise(raw, in.mn);
        const char* ops = mn + ml;
        while (*ops == ' ' || *ops == '\t')
            ops++;
        operand_form(ops, in.form);
        if (n_insns > 0 && insns[n_insns - 1].next == 0)
            insns[n_insns - 1].next = addr;
        if (n_insns == cap) {
            cap *= 2;
            insns = (Insn*)realloc(insns, sizeof(Insn) * size_t(cap));
        }
        insns[n_insns++] = in;
    }
    pclose(f);
    // (An instruction's `next` is the following line's address: where it
    // falls through to, which tells a branch taken from one not taken.)
    return n_insns > 0;
}

const Insn* insn_at(uint32_t a) {
    int lo = 0, hi = n_insns - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (insns[mid].addr == a)
            return &insns[mid];
        if (insns[mid].addr < a)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// ---- The timings (clocks): 386DX, 486DX ----

struct Timing {
    const char* mn;     // mnemonics separated by spaces
    const char* form;   // operand form, "" for any
    int c386, c486;
};
// Sources: the Intel 386 DX and 486 DX data books' instruction timing
// tables; protected mode, same privilege; "7+m" read as 9; memory forms
// with the cache hit of the 486.
const Timing kTimings[] = {
    {"mov", "r,r", 2, 1},      {"mov", "m,r", 4, 1},      {"mov", "r,m", 2, 1},     {"mov", "i,r", 2, 1},
    {"mov", "i,m", 2, 1},      {"mov", "r,s", 18, 9},     {"mov", "m,s", 19, 9},    {"mov", "s,r", 2, 3},
    {"mov", "s,m", 2, 3},      {"movzx movsx", "r,r", 3, 3}, {"movzx movsx", "m,r", 6, 3},
    {"add sub and or xor adc sbb", "r,r", 2, 1}, {"add sub and or xor adc sbb", "m,r", 6, 2},
    {"add sub and or xor adc sbb", "r,m", 7, 3}, {"add sub and or xor adc sbb", "i,r", 2, 1},
    {"add sub and or xor adc sbb", "i,m", 7, 3}, {"cmp", "r,r", 2, 1}, {"cmp", "m,r", 6, 2},
    {"cmp", "r,m", 5, 2},      {"cmp", "i,r", 2, 1},      {"cmp", "i,m", 5, 2},     {"test", "r,r", 2, 1},
    {"test", "i,r", 2, 1},     {"test", "", 5, 2},        {"inc dec neg not", "r", 2, 1},
    {"inc dec neg not", "m", 6, 3}, {"lea", "", 2, 1},    {"shl shr sar sal rol ror", "i,r", 3, 2},
    {"shl shr sar sal rol ror", "r", 3, 3}, {"shl shr sar sal rol ror", "r,r", 3, 3},
    {"shl shr sar sal rol ror", "", 7, 4}, {"shld shrd", "", 3, 2}, {"imul mul", "", 22, 26},
    {"div", "", 38, 40},       {"idiv", "", 43, 43},      {"push", "r", 2, 1},      {"push", "i", 2, 1},
    {"push", "m", 5, 4},       {"push", "s", 2, 3},       {"pop", "r", 4, 1},       {"pop", "m", 5, 6},
    {"pop", "s", 21, 9},       {"pusha", "", 18, 11},     {"popa", "", 24, 9},      {"pushf", "", 4, 3},
    {"popf", "", 5, 6},        {"call", "*", 10, 5},      {"call", "", 9, 3},       {"ret", "", 12, 5},
    {"jmp", "*", 10, 5},       {"jmp", "", 9, 3},         {"setcc", "r", 4, 3},     {"setcc", "m", 5, 4},
    {"cld std clc stc cmc", "", 2, 2}, {"cli sti", "", 3, 5}, {"nop", "", 3, 1},   {"xchg", "r,r", 3, 3},
    {"xchg", "", 5, 5},        {"cltd cwtl cbtw cwtd", "", 3, 3}, {"leave", "", 4, 5},
    {"in", "", 7, 8},          {"out", "", 5, 10},        {"iret", "", 22, 15},     {"stos movs", "", 5, 4},
    {"lods", "", 5, 5},
};
// The processor's own entry through an interrupt gate (INT n's timing).
constexpr int kGate386 = 59, kGate486 = 44;

bool in_list(const char* list, const char* mn) {
    size_t n = strlen(mn);
    for (const char* p = list; *p;) {
        size_t l = strcspn(p, " ");
        if (l == n && strncmp(p, mn, n) == 0)
            return true;
        p += l;
        while (*p == ' ')
            p++;
    }
    return false;
}

int unpriced_count;
char unpriced[16][16];

void price(const Insn* in, bool taken, int* c386, int* c486) {
    const char* mn = in->mn;
    if (mn[0] == 'j' && strcmp(mn, "jmp") != 0) {   // conditional jumps
        *c386 = taken ? 9 : 3;
        *c486 = taken ? 3 : 1;
        return;
    }
    char m[12];
    snprintf(m, sizeof m, "%s", mn);
    if (strncmp(m, "set", 3) == 0)
        strcpy(m, "setcc");
    for (const Timing& t : kTimings) {
        if (!in_list(t.mn, m))
            continue;
        if (t.form[0] != 0 && strcmp(t.form, in->form) != 0)
            continue;
        *c386 = t.c386;
        *c486 = t.c486;
        return;
    }
    *c386 = 4;
    *c486 = 2;
    for (int i = 0; i < unpriced_count; i++)
        if (strcmp(unpriced[i], m) == 0)
            return;
    if (unpriced_count < 16)
        snprintf(unpriced[unpriced_count++], 16, "%s", m);
}

// ---- Stepping ----

constexpr size_t kTraceCap = 1u << 24;
uint32_t* trace;
volatile size_t trace_len;
volatile int stepping;
uint8_t pic_command[2];

void record(uint32_t eip) {
    if (stepping && trace_len < kTraceCap)
        trace[trace_len++] = eip;
}

void on_trap(int, siginfo_t*, void* ctx) {
    ucontext_t* u = (ucontext_t*)ctx;
    record((uint32_t)u->uc_mcontext.gregs[REG_EIP]);
}

uint8_t port_read(unsigned port) {
    if (port == 0x20 || port == 0xA0)
        return pic_command[port == 0xA0] == 0x0B ? 0xFF : 0x00;   // every line in service
    return 0x00;   // DSP and FM ready, nothing pending
}
void port_write(unsigned port, uint8_t v) {
    if (port == 0x20 || port == 0xA0)
        pic_command[port == 0xA0] = v;
}

// IN, OUT, CLI, STI and MOV to a segment register, played; anything else
// is a real fault.
void on_segv(int sig, siginfo_t*, void* ctx) {
    ucontext_t* u = (ucontext_t*)ctx;
    greg_t* g = u->uc_mcontext.gregs;
    const uint8_t* p = (const uint8_t*)g[REG_EIP];
    uint32_t len = 0;
    const unsigned dx = unsigned(g[REG_EDX]) & 0xFFFF;
    switch (p[0]) {
    case 0xEC: g[REG_EAX] = (g[REG_EAX] & ~0xFF) | port_read(dx); len = 1; break;
    case 0xE4: g[REG_EAX] = (g[REG_EAX] & ~0xFF) | port_read(p[1]); len = 2; break;
    case 0xEE: port_write(dx, uint8_t(g[REG_EAX])); len = 1; break;
    case 0xE6: port_write(p[1], uint8_t(g[REG_EAX])); len = 2; break;
    case 0xFA: case 0xFB: len = 1; break;
    case 0x8E: if ((p[1] & 0xC0) == 0xC0) len = 2; break;
    default: break;
    }
    if (len == 0) {
        fprintf(stderr, "bench_irq386: fault (signal %d) at %p: %02x %02x\n", sig, (const void*)p, p[0], p[1]);
        _exit(2);
    }
    g[REG_EIP] += len;
    record((uint32_t)g[REG_EIP]);
}

// ---- Costs of a stepped run ----

struct Cost {
    double insns, c386, c486, ports;
    void add(const Cost& o) {
        insns += o.insns;
        c386 += o.c386;
        c486 += o.c486;
        ports += o.ports;
    }
    void add_insn(const Insn* in, bool taken, bool iteration) {
        int a, b;
        price(in, taken, &a, &b);
        if (!iteration)
            insns += 1;
        c386 += a;
        c486 += b;
        if (strcmp(in->mn, "in") == 0 || strcmp(in->mn, "out") == 0)
            ports += 1;
    }
};

// What one stepped run did: the platform's part and the installed
// handler's (from its first instruction to its return), instructions at
// given addresses (entries of functions of interest) counted.
struct Run {
    Cost platform, handler;
    int entered[4];
    bool handled;   // the handler was entered
    bool bad;
};

Run analyse(uint32_t handler, const uint32_t* watch, int n_watch) {
    Run r;
    memset(&r, 0, sizeof r);
    const uint32_t done1 = (uint32_t)(uintptr_t)step_call_done, done2 = (uint32_t)(uintptr_t)step_interrupt_done;
    size_t n = trace_len;
    int depth = 0, handler_depth = 0;
    enum { before, inside, after } state = before;
    for (size_t i = 0; i < n; i++) {
        const uint32_t a = trace[i];
        if (a == done1 || a == done2)
            break;
        const Insn* in = insn_at(a);
        if (in == nullptr) {
            fprintf(stderr, "bench_irq386: no instruction at %08x\n", a);
            r.bad = true;
            break;
        }
        if (a == handler && state == before) {
            state = inside;
            handler_depth = depth;
            r.handled = true;
        }
        for (int w = 0; w < n_watch; w++)
            if (a == watch[w])
                r.entered[w]++;
        const uint32_t following = i + 1 < n ? trace[i + 1] : 0;
        const bool iteration = i > 0 && trace[i - 1] == a && in->rep;
        const bool taken = following != in->next;
        (state == inside ? r.handler : r.platform).add_insn(in, taken, iteration);
        if (strcmp(in->mn, "call") == 0)
            depth++;
        if (strcmp(in->mn, "ret") == 0) {
            depth--;
            if (state == inside && depth < handler_depth)
                state = after;   // the handler has returned
        }
    }
    return r;
}

void stepped_call(void* fn, uint32_t a, uint32_t b) {
    trace_len = 0;
    stepping = 1;
    step_call(fn, a, b);
    stepping = 0;
}

// An interrupt entered at `entry` (an IDT entry's stub).
void stepped_interrupt(uint32_t entry) {
    trace_len = 0;
    stepping = 1;
    step_interrupt(entry);
    stepping = 0;
}

// What the IDT holds for the program's IRQ vector v (8 + n on the master,
// wherever the 8259 puts it; 70h + n on the slave).
uint32_t irq_entry(unsigned v) { return irq386_idt_entry(v < 0x70 ? kMasterAt + v - 8 : v); }

uint32_t addr_of(void (*fn)()) { return (uint32_t)(uintptr_t)fn; }

// ---- The mixer ----

BYTE sound[4][1 << 16];
BYTE dma[DSP_BUF_SIZE] __attribute__((aligned(16)));
BYTE ref_out[DSP_HALF_SIZE];
BYTE expect[DSP_HALF_SIZE];

void load_channels(int k, int skew) {
    for (int c = 0; c < 4; c++) {
        sb_chan[c].data = sound[c] + c * 1237 + skew;
        sb_chan[c].length = c < k ? 20000 : 0;
    }
}

bool mixer(void) {
    uint32_t seed = 1;
    for (int c = 0; c < 4; c++)
        for (int i = 0; i < (1 << 16); i++) {
            seed = seed * 1664525u + 1013904223u;
            sound[c][i] = BYTE(seed >> 24);
        }
    for (int s = 0; s < 1024; s++)
        ref_clip[s] = BYTE(s < 384 ? 0 : s > 639 ? 255 : s - 384);
    sb_buf[0] = dma;
    sb_buf[1] = dma + DSP_HALF_SIZE;
    select_mixer();
    mix_avx2 = 0;   // a 386 (and the DOS platform, which leaves the AVX state off)

    bool all = true, ok = true;
    double per_byte[5] = {0, 0, 0, 0, 0};
    printf("fill_buffer, one block of %d bytes (instructions per output byte; 386DX and 486DX cycles per byte):\n",
           DSP_HALF_SIZE);
    for (int k = 1; k <= 4; k++) {
        load_channels(k, 0);
        for (int i = 0; i < DSP_HALF_SIZE; i++) {
            int sum = 128;
            for (int c = 0; c < k; c++)
                sum += sound[c][c * 1237 + i] - 128;
            expect[i] = BYTE(sum < 0 ? 0 : sum > 255 ? 255 : sum);
        }
        stepped_call((void*)fill_buffer, 0, 0);
        Run r = analyse(0, nullptr, 0);
        const bool same = memcmp(dma, expect, DSP_HALF_SIZE) == 0;
        ok = ok && same && !r.bad;
        per_byte[k] = r.platform.insns / DSP_HALF_SIZE;
        printf("  %d channel%s  %6.2f instructions  %6.1f (386)  %5.1f (486)%s\n", k, k == 1 ? " " : "s",
               r.platform.insns / DSP_HALF_SIZE, r.platform.c386 / DSP_HALF_SIZE, r.platform.c486 / DSP_HALF_SIZE,
               same ? "" : "  WRONG BYTES");
    }
    const BYTE* src[4] = {sound[0], sound[1] + 1237, sound[2] + 2 * 1237, sound[3] + 3 * 1237};
    stepped_call((void*)ref_mix4, (uint32_t)(uintptr_t)ref_out, (uint32_t)(uintptr_t)src);
    Run r = analyse(0, nullptr, 0);
    const bool same = memcmp(ref_out, expect, DSP_HALF_SIZE) == 0;   // expect holds the 4-channel mix
    ok = ok && same && !r.bad;
    const double ratio = per_byte[4] / (r.platform.insns / DSP_HALF_SIZE);
    printf("  reference, hand-written i386 loop, 4 channels  %6.2f instructions  %6.1f (386)  %5.1f (486)%s\n",
           r.platform.insns / DSP_HALF_SIZE, r.platform.c386 / DSP_HALF_SIZE, r.platform.c486 / DSP_HALF_SIZE,
           same ? " (same bytes as fill_buffer)" : "  WRONG BYTES");
    const bool met = ok && ratio <= kMixGoal;
    all = all && met;
    printf("  fill_buffer, 4 channels: %.2f times the reference's instructions  goal at most %.1f: %s\n", ratio,
           kMixGoal, met ? "met" : "NOT MET");
    return all;
}

// ---- The card's interrupt: one block end with four channels ----

Cost dsp_block;

bool card_interrupt(void) {
    sb_irq = 5;
    sb_dma = 1;
    sb_dsp = 0x220;
    _dos_setvect(0x0D, _far_handler(DSPISR));
    load_channels(4, 0);
    sb_buflen[0] = sb_buflen[1] = DSP_HALF_SIZE;
    sb_bufnum = 0;
    dsp_in_handler = 0;
    // The half DSPISR refills (the one just played, 0) cleared first, so
    // that the mix is seen to happen: expect still holds mixer()'s
    // 4-channel mix of the same channels.
    memset(dma, 0, DSP_HALF_SIZE);
    stepped_interrupt(irq_entry(0x0D));
    Run r = analyse(addr_of(DSPISR), nullptr, 0);
    const bool mixed = memcmp(dma, expect, DSP_HALF_SIZE) == 0;
    dsp_block = r.platform;
    dsp_block.add(r.handler);
    dsp_block.c386 += kGate386;
    dsp_block.c486 += kGate486;
    printf("card interrupt, one 4096-byte block of 4 channels: %.0f instructions (platform %.0f, DSPISR %.0f), "
           "%.0f (386) / %.0f (486) cycles, %.0f port accesses; the mix, with interrupts off, %.1f ms on a "
           "386DX-33%s\n",
           dsp_block.insns, r.platform.insns, r.handler.insns, dsp_block.c386, dsp_block.c486, dsp_block.ports,
           dsp_block.c386 / (kMHz * 1e3), mixed ? "" : "  WRONG BYTES");
    return !r.bad && r.handled && mixed;
}

// ---- The timer interrupt ----

extern "C" void bios_clock(void) {}

struct Song {
    double seconds;
    int interrupts, events, ticks, chained;
    bool counted;   // every interrupt entered the handler, the clock and the depth as they should be
    Cost platform, handler;
    Cost quiet;      // one interrupt with no event due and no chained call: its handler
    bool quiet_seen;
    double event_insns;   // of the interrupts that walked one tick with events: beyond `quiet`
    int event_count;
};

// The handler's instructions and events of each interrupt that walked
// one tick without the chained call, and their number.
double* tick_insns;
int* tick_events;
int n_ticked;

// Plays `song` through the timer's interrupt entry (what the IDT holds,
// or `entry`) for up to `seconds` of the song's time, one stepped
// interrupt per timer period.
Song play_song(MIDI* song, double seconds, int max_interrupts, uint32_t entry = 0) {
    Song s;
    memset(&s, 0, sizeof s);
    s.counted = true;
    n_ticked = 0;
    if (tick_insns == nullptr) {
        tick_insns = (double*)malloc(sizeof(double) << 20);
        tick_events = (int*)malloc(sizeof(int) << 20);
    }
    _dos_setvect(8, _far_handler(bios_clock));
    CardTested = 1;
    sb_type = 2;   // a Sound Blaster 2.0: one OPL2
    sb_base = 0x388;
    sb_data = 0x389;
    sb_voices = 9;
    if (MIDI_Play(song, 1) != 1)
        return s;
    const uint32_t watch[3] = {addr_of((void (*)())process_event), addr_of(FMPlayNextTick), addr_of(bios_clock)};
    while (songPlaying == 1 && s.seconds < seconds && s.interrupts < max_interrupts) {
        const double period = double(koru_ports.pit_reload) / 1193182.0;
        const unsigned long long clocks = koru_ports.clocks + koru_ports.pit_reload;
        stepped_interrupt(entry != 0 ? entry : irq_entry(8));
        Run r = analyse(addr_of(FMTickISR), watch, 3);
        if (r.bad)
            break;
        s.counted = s.counted && r.handled && koru_ports.clocks == clocks && koru_ports.handler_depth == 0;
        s.interrupts++;
        s.seconds += period;
        s.events += r.entered[0];
        s.ticks += r.entered[1];
        s.chained += r.entered[2];
        s.platform.add(r.platform);
        s.handler.add(r.handler);
        if (r.entered[0] == 0 && r.entered[2] == 0 && r.entered[1] == 1 && !s.quiet_seen && s.interrupts > 2) {
            s.quiet = r.handler;
            s.quiet_seen = true;
        }
        if (r.entered[1] == 1 && r.entered[2] == 0 && r.entered[0] > 0 && n_ticked < (1 << 20)) {
            tick_insns[n_ticked] = r.handler.insns;
            tick_events[n_ticked++] = r.entered[0];
        }
    }
    for (int i = 0; i < n_ticked && s.quiet_seen; i++) {
        s.event_insns += tick_insns[i] - s.quiet.insns;
        s.event_count += tick_events[i];
    }
    MIDI_Stop();
    return s;
}

// A song of `tracks` tracks, each a note at once and its end 2000 ticks later.
MIDI* many_tracks(int tracks) {
    static BYTE data[64][16];
    MIDI* m = (MIDI*)calloc(1, sizeof(MIDI));
    m->format = 1;
    m->tracks = SHORT(tracks);
    m->tdivision = 96;
    m->tempo = 500000;
    for (int i = 0; i < tracks; i++) {
        const BYTE t[] = {0x00, BYTE(0x90 | (i & 7)), BYTE(40 + i), 0x40, 0x8F, 0x50, BYTE(0x80 | (i & 7)),
                          BYTE(40 + i), 0x40, 0x00, 0xFF, 0x2F, 0x00};
        memcpy(data[i], t, sizeof t);
        m->track[i] = data[i];
        m->tracklen[i] = sizeof t;
    }
    return m;
}

bool quiet_interrupts(void) {
    const int counts[3] = {1, 8, 32};
    double insns[3];
    printf("timer interrupt with no event due (FMTickISR, one tick walked):\n");
    for (int i = 0; i < 3; i++) {
        MIDI* m = many_tracks(counts[i]);
        Song s = play_song(m, 1.0, 40);
        free(m);
        insns[i] = s.quiet.insns;
        printf("  %2d track%s  %4.0f instructions  %5.0f (386)  %4.0f (486) cycles\n", counts[i],
               counts[i] == 1 ? " " : "s", s.quiet.insns, s.quiet.c386, s.quiet.c486);
        if (!s.quiet_seen)
            return false;
    }
    const bool met = insns[0] == insns[1] && insns[1] == insns[2];
    printf("  the same whatever the track count  goal: %s\n", met ? "met" : "NOT MET");
    return met;
}

MIDI* load_song(const char* path) { return MIDI_Load(path); }

void share_line(const char* what, double per_second386, double per_second486, double ports_per_second) {
    printf("  %-44s %6.2f %% of a 386DX-33, %6.2f %% of a 486DX-33 (ISA port time: %5.2f %% more)\n", what,
           per_second386 / (kMHz * 1e4), per_second486 / (kMHz * 1e4), ports_per_second * kIsaAccessUs / 1e4);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    double seconds = argc > 1 ? atof(argv[1]) : 20.0;
    if (seconds <= 0)
        seconds = 20.0;
    trace = (uint32_t*)malloc(sizeof(uint32_t) * kTraceCap);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sa.sa_sigaction = on_trap;
    sigaction(SIGTRAP, &sa, nullptr);
    sa.sa_sigaction = on_segv;
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGILL, &sa, nullptr);
    if (trace == nullptr || !load_disassembly()) {
        printf("bench_irq386: cannot disassemble itself with %s\n", KORU_OBJDUMP);
        return 1;
    }
    printf("bench_irq386: the DOS build's interrupt code (i386), stepped one instruction at a time; "
           "cycles estimated from the 386DX/486DX timing table (cache hits, no wait states)\n");
    irq386_start(kMasterAt);

    bool all = mixer();
    all = card_interrupt() && all;
    all = quiet_interrupts() && all;

    // The platform's entry and exit of the timer's interrupt, through what
    // the IDT holds for it and through the frame builder (isr_dispatch),
    // on the same song: the handler's part is left out of both.
    MIDI* m = many_tracks(1);
    Song one = play_song(m, 1.0, 40);
    Song full = play_song(m, 1.0, 40, isr_stub_table[kMasterAt]);
    free(m);
    const bool fast = irq_entry(8) != isr_stub_table[kMasterAt];
    const double n = one.interrupts, nf = full.interrupts;
    const double e386 = one.platform.c386 / n + kGate386, e486 = one.platform.c486 / n + kGate486;
    const bool entry_met = fast && one.counted && full.counted && n > 0 && nf > 0 && e386 < kEntryGoal386;
    all = all && entry_met;
    printf("platform entry and exit (gate, %s, IRET): %.0f instructions, %.0f (386) / %.0f (486) cycles; "
           "through the frame builder (gate, stub, frame, isr_dispatch, IRET) %.0f instructions, %.0f / %.0f%s  "
           "goal under %.0f on a 386: %s\n",
           fast ? "the IRQ's fast entry" : "NOT the fast entry", one.platform.insns / n, e386, e486,
           full.platform.insns / nf, full.platform.c386 / nf + kGate386, full.platform.c486 / nf + kGate486,
           one.counted && full.counted ? "" : " (a handler, clock or depth WRONG)", kEntryGoal386,
           entry_met ? "met" : "NOT MET");

    const double blocks = 22050.0 / DSP_HALF_SIZE;
    printf("share of the processor taken by the interrupts:\n");
    share_line("zimpa, 4 sounds at 22050 Hz (card interrupt)", dsp_block.c386 * blocks, dsp_block.c486 * blocks,
               dsp_block.ports * blocks);
    for (int i = 2; i < argc; i++) {
        MIDI* song = load_song(argv[i]);
        if (song == nullptr) {
            printf("  %s: does not load\n", argv[i]);
            all = false;
            continue;
        }
        Song s = play_song(song, seconds, 1 << 30);
        MIDI_Free(song);
        if (s.interrupts == 0) {
            printf("  %s: does not play\n", argv[i]);
            all = false;
            continue;
        }
        // An event's instructions: the handler's beyond what the song's
        // interrupts with nothing due take, in the interrupts that walked
        // one tick.
        const double per_event = s.event_count ? s.event_insns / s.event_count : 0;
        const char* base = strrchr(argv[i], '/') ? strrchr(argv[i], '/') + 1 : argv[i];
        char quiet_text[64] = "none walked one tick with nothing due";
        if (s.quiet_seen && s.event_count)
            snprintf(quiet_text, sizeof quiet_text, "%.0f with nothing due; per event about %.0f", s.quiet.insns,
                     per_event);
        printf("  midiplay %s: %.1f s, %d interrupts (%.0f a second), %d ticks, %d events; "
               "per interrupt %.0f instructions (platform %.0f, FMTickISR %.0f; %s)\n",
               base, s.seconds, s.interrupts, s.interrupts / s.seconds, s.ticks, s.events,
               (s.platform.insns + s.handler.insns) / s.interrupts, s.platform.insns / s.interrupts,
               s.handler.insns / s.interrupts, quiet_text);
        char what[96];
        snprintf(what, sizeof what, "midiplay %.30s (timer interrupt)", base);
        share_line(what, (s.platform.c386 + s.handler.c386 + kGate386 * s.interrupts) / s.seconds,
                   (s.platform.c486 + s.handler.c486 + kGate486 * s.interrupts) / s.seconds,
                   (s.platform.ports + s.handler.ports) / s.seconds);
        if (!s.counted) {
            printf("  %s: a handler, the clock or the depth WRONG\n", base);
            all = false;
        }
    }
    if (unpriced_count > 0) {
        printf("instructions priced at a default 4 (386) / 2 (486) cycles, not in the table:");
        for (int i = 0; i < unpriced_count; i++)
            printf(" %s", unpriced[i]);
        printf("\n");
    }
    printf("bench_irq386: every goal %s\n", all ? "met" : "NOT MET");
    return 0;
}
