// Compiled code held off while a mod's instruction hook is armed inside it.
// Instruction hooks fire where the interpreter steps an instruction; a
// compiled function (the main executable's generated code, a variant of the
// static overlay tables, a function of a native overlay library) runs its
// instructions without asking. So while the session's hook table names an
// instruction, every compiled function whose range holds that address while
// the hook's instruction word is there runs interpreted, and it runs
// compiled again once the hook is gone. The dispatch paths ask only while
// cpu_hook_hold_count is non-zero. Main thread only.
#pragma once
#include <cstdint>

struct CodeRange;
struct OverlayRange;

// An armed hook: the guest address (any form) and the instruction word it
// expects there.
struct CpuHookHold {
    uint32_t address;
    uint32_t word;
};

// Number of held instructions (0: nothing is held).
extern uint32_t cpu_hook_hold_count;

// Replaces the held instructions (kept physical and sorted). Direct calls
// between native library functions are checked again, and lookups refused
// while an instruction that is now released was held are not remembered.
void cpu_hook_hold_set(const CpuHookHold *holds, uint32_t count);
// Whether [start, start + length) (any address form) holds a held address
// whose word in guest memory is the one its hook expects.
bool cpu_hook_held(uint32_t start, uint32_t length);
// The same over the ranges of one compiled function; a held one is counted
// as a refusal.
bool cpu_hook_held_code(const CodeRange *ranges, uint32_t count);
bool cpu_hook_held_overlay(const OverlayRange *ranges, uint32_t count);
bool cpu_hook_held_pairs(const uint32_t *starts, const uint32_t *lengths, int count);
// Compiled functions sent to the interpreter because they were held.
uint64_t cpu_hook_hold_refusals();
// Nothing held, no refusals.
void cpu_hook_hold_reset();
