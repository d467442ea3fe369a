// Pieces shared by the crash report, the watchdog and the stack capture.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "state/crash_json.h"

struct CpuContext;

// Module table and the first backtrace call, done outside any handler.
void crash_native_prepare();
// "\"module\": ..., \"module_base\": ..., \"module_offset\": ..." for an address.
void crash_module_members(CrashText &t, uint64_t address);
// "\"stack_base\": …, \"stack_limit\": …,\n    \"stack_scan\": [ … ]" of a
// fault: the calling thread's recorded stack and the values of up to 512
// slots from `sp` that point into a module's code (signal-safe).
void crash_stack_members(CrashText &t, uint64_t sp);
// The "native_stack" member (ending with ",\n"): a raw scan of the calling
// thread's stack upward from `start` (0: from the caller) for return
// addresses into the program's code, as runs and a histogram. Signal-safe
// when `in_handler` (then only the stack top recorded for the thread
// bounds the scan, besides unreadable memory).
void crash_native_stack_members(CrashText &t, uint64_t start, bool in_handler);
// Records the calling thread's stack top for scans from a handler (start-up
// does it for the thread installing the handlers and the emulator thread).
void crash_native_note_thread_stack();
// Whether the bytes before the code address `v` are one of the call forms a
// return address follows (reads v[-6] .. v[-1]).
int crash_call_precedes(const uint8_t *v);
void crash_cpu_members(CrashText &t, const CpuContext *ctx);
void crash_ram_peeks(CrashText &t, const CpuContext *ctx, bool with_scratchpad);
uint32_t crash_jal_target(const CpuContext *ctx);
void crash_report_path(char *out, size_t cap, const char *name);
// Makes the calling thread the one freeze dumps walk (the watchdog's start
// does it); the forget undoes it (tests).
void crash_native_set_emulator_thread();
void crash_native_forget_emulator_thread();
// The freeze dump's trace members, each ending with ",\n".
void crash_dump_trace_members(FILE *f);
