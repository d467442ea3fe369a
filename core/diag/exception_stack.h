// The exception-entry stack profile ("ce"): at each guest exception entry
// (an interrupt handler run or a SYSCALL into the guest's handler), how
// deep the host stack is. Per frame it keeps the entries, the deepest one
// in KiB and the guest function running at it; the last 512 closed frames
// stay in a ring. The first entry deeper than the trip depth
// (PSX_CE_TRIP_KB, default 512 KiB; 0 = never) is kept with the stack's
// bounds and pointer. Emulation thread only; the crash report reads it
// where it stands.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t CPU_CE_RING = 512;

struct CpuCeFrame {
    uint32_t frame, entries, max_kb, max_func;
};
struct CpuCeTrip {
    uint32_t frame, kb;
    uint64_t base, dealloc, sp;  // stack top, stack bottom, stack pointer at the entry
};

// One exception entry at the current host stack position.
void cpu_ce_note_entry();
// The current frame's record (false before the first entry).
bool cpu_ce_current(CpuCeFrame *out);
// The trip record (false until one entry passed the trip depth).
bool cpu_ce_trip(CpuCeTrip *out);
uint64_t cpu_ce_closed_frames();
const CpuCeFrame *cpu_ce_closed_at(uint64_t index);  // null when not held
// The trip depth in KiB (read from PSX_CE_TRIP_KB on first use); tests set it.
uint32_t cpu_ce_trip_kb();
void cpu_ce_set_trip_kb(uint32_t kb);
// The profile as a JSON object; 0 before the first entry.
size_t cpu_ce_profile_json(char *buffer, size_t size);
// Back to the start state; the switch is read again.
void cpu_ce_reset();
