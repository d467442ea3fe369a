// The parity trace: at each function entry and thread switch the core
// reports, a record of the current thread, its saved EPC and state word and
// up to six watched guest words, with the last store that touched each of
// them. Armed on request; storage is allocated when first armed. A record
// whose target is the trigger address is marked and freezes the ring until
// it is reset.
#pragma once
#include <cstdint>

struct CpuContext;

struct DbgParityRecord {
    uint64_t seq;
    uint32_t frame, kind;
    uint64_t cycle;
    uint32_t cur_tcb, pc, ra, sp, epc, state, target;
    uint32_t w[6];
    uint32_t wwpc[6];
    uint64_t wwcy[6];
    uint32_t wwf[6];
    uint32_t wwt[6];
};

constexpr uint32_t DBG_PARITY_RING = 131072;

// Kind names: 0 dispatch, 1 changethread, 2 rfe, 3 yield, 4 save,
// 5 restore, 6 trigger; "?" otherwise.
const char *dbg_parity_kind_name(uint32_t kind);

void dbg_parity_set_enabled(int on);
int dbg_parity_enabled();
int dbg_parity_frozen();
uint64_t dbg_parity_total();
// Thread filter (0 = any), trigger target (0 = none), the two offsets into
// the thread control block read as EPC and state, and the watched words
// (count clamped to 0..6). Clears the store history.
void dbg_parity_configure(uint32_t tcb, uint32_t trigger, uint32_t tcb_offset1, uint32_t tcb_offset2,
                          const uint32_t *watched, int count);
// A guest RAM store of `length` bytes at physical `addr` by `pc`.
void dbg_parity_note_store(uint32_t addr, uint32_t length, uint32_t pc);
// One event, with `read(user, address)` reading guest words.
void dbg_parity_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                       uint32_t (*read)(void *user, uint32_t address), void *user);
void dbg_parity_reset();
// Copies the newest min(n, total, capacity) records oldest first.
uint32_t dbg_parity_copy(DbgParityRecord *out, uint32_t n);
// PSX_PARITY_TRACE, PSX_PARITY_TCB, PSX_PARITY_TRIGGER, PSX_PARITY_WATCH.
void dbg_parity_apply_env();
