#include "debug/sreg_trace.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/diag/entry_watch.h"
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"

namespace {

std::unique_ptr<DbgSregRecord[]> sreg_store;
uint64_t sreg_total = 0;
std::vector<uint32_t> yields;

// The previous record's s0..s3 of up to 64 threads (64 x 20 bytes).
struct Prev {
    uint32_t tcb, s[4];
};
Prev prev[64];

uint32_t word_at(uint32_t address) { return (address & 3) == 0 ? mem_raw_read32(address) : 0; }

Prev *prev_of(uint32_t tcb) {
    for (Prev &p : prev)
        if (p.tcb == tcb) return &p;
    for (Prev &p : prev)
        if (p.tcb == 0) {
            p.tcb = tcb;
            return &p;
        }
    return nullptr;  // more threads than the table holds: no previous values
}

void sreg_on_entry(CpuContext *c, uint32_t pc, uint32_t reason) {
    if (!sreg_store) return;
    const uint32_t *g = c->gpr;
    DbgSregRecord &r = sreg_store[sreg_total % DBG_SREG_CAPACITY];
    const uint32_t pcb = word_at(0x108);
    r.seq = sreg_total;
    r.tcb = pcb ? word_at(pcb) : 0;
    r.func = pc;
    r.ra = g[31];
    r.sp = g[29];
    for (int i = 0; i < 8; ++i) r.s[i] = g[16 + i];
    for (int i = 0; i < 4; ++i) r.a[i] = g[4 + i];
    Prev *p = prev_of(r.tcb);
    for (int i = 0; i < 4; ++i) {
        r.prev_s[i] = p ? p->s[i] : 0;
        if (p) p->s[i] = r.s[i];
    }
    const uint32_t sp = g[29];
    r.stk10 = word_at(sp + 0x10);
    r.stk14 = word_at(sp + 0x14);
    r.stk18 = word_at(sp + 0x18);
    r.stk1c = word_at(sp + 0x1C);
    r.stk20 = word_at(sp + 0x20);
    r.stk28 = word_at(sp + 0x28);
    r.stk40 = word_at(sp + 0x40);
    r.frame = uint32_t(host_frame_counter);
    r.reason = uint8_t(reason);
    ++sreg_total;
}

}  // namespace

bool dbg_sreg_configure(const std::vector<uint32_t> &functions, const std::vector<uint32_t> &yield_functions) {
    cpu_entry_watch_remove(sreg_on_entry);
    yields.clear();
    for (uint32_t f : yield_functions) yields.push_back(f & 0x1FFFFFFFu);
    if (functions.empty() && yield_functions.empty()) return true;
    if (!sreg_store) sreg_store.reset(new (std::nothrow) DbgSregRecord[DBG_SREG_CAPACITY]());
    if (!sreg_store) return false;
    for (uint32_t f : functions)
        if (!dbg_sreg_is_yield(f) && !cpu_entry_watch_add(f, sreg_on_entry, DBG_SREG_ENTRY)) return false;
    for (uint32_t f : yield_functions)
        if (!cpu_entry_watch_add(f, sreg_on_entry, DBG_SREG_YIELD)) return false;
    return true;
}

bool dbg_sreg_is_yield(uint32_t func) {
    for (uint32_t y : yields)
        if (y == (func & 0x1FFFFFFFu)) return true;
    return false;
}

uint64_t dbg_sreg_total() { return sreg_total; }

const DbgSregRecord *dbg_sreg_at(uint64_t seq) {
    if (!sreg_store || seq >= sreg_total || sreg_total - seq > DBG_SREG_CAPACITY) return nullptr;
    const DbgSregRecord *r = &sreg_store[seq % DBG_SREG_CAPACITY];
    return r->seq == seq ? r : nullptr;
}

void dbg_sreg_clear() {
    sreg_total = 0;
    std::memset(prev, 0, sizeof prev);
}

void dbg_sreg_reset() {
    cpu_entry_watch_remove(sreg_on_entry);
    yields.clear();
    dbg_sreg_clear();
    sreg_store.reset();
}
