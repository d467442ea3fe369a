// The debug server's trace members of a freeze dump.
#pragma once
#include <cstdint>
#include <cstdio>

// JSON arrays of the newest `cap` records: the all-writes trace, the main
// write trace and the per-frame history.
void dbg_wtrace_all_json(FILE *f, uint32_t cap);
void dbg_wtrace_json(FILE *f, uint32_t cap);
void dbg_frame_history_json(FILE *f, uint32_t cap);
// Hands the writers to the freeze dumps, and the unknown-dispatch ring and
// the stack profile to the last-run report.
void dbg_install_dump_members();
