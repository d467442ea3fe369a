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
// The "native_stack" member of the calling thread (signal-safe).
void crash_native_stack_members(CrashText &t, uint64_t fault_pc);
void crash_cpu_members(CrashText &t, const CpuContext *ctx);
void crash_ram_peeks(CrashText &t, const CpuContext *ctx, bool with_scratchpad);
uint32_t crash_jal_target(const CpuContext *ctx);
void crash_report_path(char *out, size_t cap, const char *name);
// The freeze dump's trace members, each ending with ",\n".
void crash_dump_trace_members(FILE *f);
