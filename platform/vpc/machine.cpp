// Temporary: control API entry points, filled in by the board.
#include "vpc.h"

namespace vpc {
namespace {
CardConfig g_card;
std::vector<TraceEntry> g_trace;
std::vector<std::uint8_t> g_dac;
std::vector<InterruptEntry> g_ints;
std::vector<MachineEvent> g_events;
std::vector<DosBlock> g_blocks;
std::vector<LockOp> g_locks;
std::vector<FmWrite> g_fm;
}  // namespace

bool parse_card(const std::string&, CardConfig& out, std::string&) { out = CardConfig(); return true; }
void power_on(const CardConfig& card, const Faults&, TimeMode, AudioSink*, KeySource*) { g_card = card; }
void power_off() {}
ns_t now() { return 0; }
void run_for(ns_t) {}
bool run_until(const std::function<bool()>& until, ns_t, ns_t) { return until(); }
const std::vector<TraceEntry>& trace() { return g_trace; }
void clear_trace() { g_trace.clear(); }
void enter_real_mode() {}
void leave_real_mode() {}
void push_key(int) {}
void push_key_at(ns_t, int) {}
const std::vector<std::uint8_t>& dac_bytes() { return g_dac; }
const CardConfig& card_config() { return g_card; }
TimeMode time_mode() { return TimeMode::deterministic; }
SbDsp* dsp() { return nullptr; }
SbMixer* mixer() { return nullptr; }
Opl* opl(int) { return nullptr; }
bool trace_to_file(const std::string&) { return false; }
void set_trace_enabled(bool) {}
bool interrupts_enabled() { return true; }
int handler_depth() { return 0; }
bool in_real_mode() { return false; }
const std::vector<InterruptEntry>& interrupts() { return g_ints; }
void set_irq_line(int, bool) {}
PicState pic(int) { return {}; }
PitState pit() { return {}; }
DmaState dma(int) { return {}; }
far_handler_t pm_vector(unsigned) { return {}; }
far_handler_t bios_handler(unsigned) { return {}; }
bool pm_vector_is_bios(unsigned) { return true; }
std::uint64_t bios_calls(unsigned) { return 0; }
RealModeVector rm_vector(unsigned) { return {}; }
RealModeVector bios_rm_vector(unsigned) { return {}; }
bool rm_vector_is_bios(unsigned) { return true; }
const std::vector<MachineEvent>& events() { return g_events; }
const std::vector<DosBlock>& dos_blocks() { return g_blocks; }
std::uint32_t dos_free_paragraphs() { return 0; }
const std::vector<LockOp>& lock_log() { return g_locks; }
bool region_locked(std::uint32_t, std::uint32_t) { return false; }
const std::vector<FmWrite>& fm_writes() { return g_fm; }
}  // namespace vpc

extern "C" {
unsigned char inp(unsigned short) { return 0xFF; }
void outp(unsigned short, unsigned char) {}
void _disable(void) {}
void _enable(void) {}
unsigned short _code_selector(void) { return 0x0168; }
far_handler_t _far_handler(intr_handler_t h) { return {unsigned(reinterpret_cast<unsigned long>(h)), 0x0168}; }
far_handler_t _dos_getvect(unsigned int) { return {}; }
void _dos_setvect(unsigned int, far_handler_t) {}
void _call_far_intr(far_handler_t) {}
int _far_is_null(far_handler_t h) { return h.offset == 0 && h.selector == 0; }
int int386(int, union REGS* in, union REGS* out) { *out = *in; out->x.cflag = 1; return int(out->x.eax); }
long _dos_clock(void) { return 0; }
int _kbhit(void) { return 0; }
int _getch(void) { return 27; }
long _dos_time(void) { return 0; }
}
