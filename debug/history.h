// Per-frame history: one record per guest frame with the CPU registers,
// interrupt state, display geometry, pad and serial-port words and up to
// four 128-byte excerpts of guest RAM at the snapshot addresses. Recorded
// by the frame hook while the debug server runs; the store (36000 frames)
// is allocated with the first record. Emulation thread only.
#pragma once
#include <cstdint>

constexpr uint32_t DBG_HISTORY_CAPACITY = 36000;

struct DbgFrameRecord {
    uint32_t frame;
    int32_t verify;      // 0 failed, else passed (nothing verifies here: 1)
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t sr, cause, epc, i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h, disp_disabled;
    uint16_t pad, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    char last_func[32];
    uint32_t excerpt_base[4];
    uint8_t excerpt[4][128];
};

// Appends the record of the current frame (no-op while the server is off).
void dbg_history_record_frame();
uint64_t dbg_history_count();
bool dbg_history_allocated();
// The record of `frame` when held and its slot holds that frame.
const DbgFrameRecord *dbg_history_get(uint64_t frame);
// The slot of `frame` when the frame lies in the held range (the slot's
// own frame number is not compared).
const DbgFrameRecord *dbg_history_slot(uint64_t frame);
void dbg_history_reset();

void dbg_snapshot_set(int slot, uint32_t address);
uint32_t dbg_snapshot_address(int slot);
