// The debug server's trace members of a freeze dump.
#pragma once
#include <cstdint>
#include <cstdio>

// JSON arrays of the newest `cap` records: the main write trace and the
// per-frame history.
void dbg_wtrace_json(FILE *f, uint32_t cap);
void dbg_frame_history_json(FILE *f, uint32_t cap);
// Hands both writers to the freeze dumps.
void dbg_install_dump_members();
