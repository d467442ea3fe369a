// The saved-register trace: at each entry of a routine game.toml names
// ([diagnostics.saved_registers]: traced routines and thread-yield
// routines, at most 8 each), the running thread's TCB, the callee-saved
// registers, this thread's s0..s3 at its previous record (a side table of
// 64 threads), the arguments and seven stack words. Nothing is traced
// unless the file names a routine; the 262144 records are allocated when
// one is named. Emulation thread only.
#pragma once
#include <cstdint>
#include <vector>

constexpr uint32_t DBG_SREG_CAPACITY = 262144;

enum DbgSregReason : uint8_t {
    DBG_SREG_ENTRY = 1,  // entry of a traced routine
    DBG_SREG_YIELD = 2,  // entry of a thread-yield routine
};

struct DbgSregRecord {
    uint64_t seq;
    uint32_t tcb, func, ra, sp;
    uint32_t s[8], prev_s[4], a[4];
    uint32_t stk10, stk14, stk18, stk1c, stk20, stk28, stk40;
    uint32_t frame;
    uint8_t reason;
};

// Replaces the watched routines; false when the store cannot be allocated.
bool dbg_sreg_configure(const std::vector<uint32_t> &functions, const std::vector<uint32_t> &yield_functions);
// Whether `func` is one of the yield routines (compared physically).
bool dbg_sreg_is_yield(uint32_t func);
uint64_t dbg_sreg_total();
const DbgSregRecord *dbg_sreg_at(uint64_t seq);  // null when not held
void dbg_sreg_clear();  // the ring, the side table and the total
void dbg_sreg_reset();  // unwatches everything too (tests)
