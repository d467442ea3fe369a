/*
 * Records thread events in a ring and ties each to the latest stores that touched the watched
 * words. Store notes update one entry per watched word, and the next accepted record copies those
 * entries beside the words' current values. Both paths do nothing while disarmed or frozen. The
 * running total serves as sequence number and write position, so recording, copying and reset must
 * agree on it.
 */
#include "debug/parity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "base/env_switch.h"

namespace {

struct WatchedStore {
    uint32_t pc, frame, tcb;
    uint64_t cycle;
};

struct ParityState {
    int armed = 0, frozen = 0;
    uint32_t tcb_filter = 0, trigger = 0, off1 = 136, off2 = 0;
    int count = 0;
    uint32_t watched[6] = {};
    WatchedStore stores[6] = {};
    uint32_t last_tcb = 0;
    uint64_t total = 0;
};
ParityState st;
std::unique_ptr<DbgParityRecord[]> ring;

bool allocate() {
    // The array is zeroed on allocation and survives disarming, so arming again keeps the earlier
    // records.
    if (!ring) ring.reset(new (std::nothrow) DbgParityRecord[DBG_PARITY_RING]());
    return ring != nullptr;
}

}  // namespace

const char *dbg_parity_kind_name(uint32_t kind) {
    static const char *const names[7] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < 7 ? names[kind] : "?";
}

void dbg_parity_set_enabled(int on) {
    // A failed allocation turns the request into a disarm, so callers learn the outcome from
    // dbg_parity_enabled.
    if (on && !allocate()) on = 0;
    st.armed = on ? 1 : 0;
    if (st.armed) mem_store_observers |= MEM_OBSERVE_PARITY;
    else mem_store_observers &= ~MEM_OBSERVE_PARITY;
}

int dbg_parity_enabled() { return st.armed; }
int dbg_parity_frozen() { return st.frozen; }
uint64_t dbg_parity_total() { return st.total; }

void dbg_parity_configure(uint32_t tcb, uint32_t trigger, uint32_t tcb_offset1, uint32_t tcb_offset2,
                          const uint32_t *watched, int count) {
    if (count < 0) count = 0;
    if (count > 6) count = 6;
    st.tcb_filter = tcb;
    st.trigger = trigger;
    st.off1 = tcb_offset1;
    st.off2 = tcb_offset2;
    st.count = count;
    // Unused slots become 0, which the store and record paths treat as nothing to watch.
    for (int i = 0; i < 6; ++i) st.watched[i] = i < count && watched ? watched[i] : 0;
    std::memset(st.stores, 0, sizeof st.stores);
}

void dbg_parity_note_store(uint32_t addr, uint32_t length, uint32_t pc) {
    if (!st.armed || st.frozen) return;
    if (length == 0) length = 1;
    // Segment bits are masked off both addresses so that mirrors compare equal, and 64 bits keep
    // the end from wrapping.
    const uint64_t lo = addr & 0x1FFFFFFFu, hi = lo + length;
    for (int i = 0; i < st.count; ++i) {
        if (!st.watched[i]) continue;
        const uint64_t w = st.watched[i] & 0x1FFFFFFFu;
        // Overlap test against a four-byte word: for a watch at 0x80010000, a byte stored at
        // 0x10003 matches and one at 0x10004 does not. The thread noted is the one seen by the
        // latest record call, not looked up at the store.
        if (w < hi && lo < w + 4)
            st.stores[i] = WatchedStore{pc, uint32_t(host_frame_counter), st.last_tcb, cpu_cycles_now()};
    }
}

void dbg_parity_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                       uint32_t (*reader)(void *user, uint32_t address), void *user) {
    if (!st.armed || st.frozen || !reader || !ring) return;
    auto read = [&](uint32_t address) { return reader(user, address); };
    const uint32_t pcb = read(0x108);
    const uint32_t tcb = pcb ? read(pcb) : 0;
    // Updated before the filter, so stores are credited correctly even when the running thread's
    // events are not recorded.
    st.last_tcb = tcb;
    if (st.tcb_filter && tcb != st.tcb_filter) return;
    DbgParityRecord &r = ring[st.total % DBG_PARITY_RING];
    r = DbgParityRecord{};
    r.seq = st.total;
    r.frame = uint32_t(host_frame_counter);
    r.kind = kind;
    r.cycle = cpu_cycles_now();
    r.cur_tcb = tcb;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    r.target = target;
    // Without a thread filter both fields stay 0.
    if (st.tcb_filter && tcb) {
        r.epc = read(tcb + st.off1);
        r.state = read(tcb + st.off2);
    }
    for (int i = 0; i < 6; ++i) {
        if (i < st.count && st.watched[i]) r.w[i] = read(st.watched[i]);
        r.wwpc[i] = st.stores[i].pc;
        r.wwcy[i] = st.stores[i].cycle;
        r.wwf[i] = st.stores[i].frame;
        r.wwt[i] = st.stores[i].tcb;
    }
    ++st.total;
    // Checked after the record is counted, so the triggering event is the last one kept; its
    // original kind is overwritten. Events rejected by the thread filter never get here and cannot
    // freeze the ring.
    if (st.trigger && target == st.trigger) {
        r.kind = 6;
        st.frozen = 1;
    }
}

// Keeps the armed flag, filter, trigger and watch list, so an armed trace resumes at sequence 0.
void dbg_parity_reset() {
    st.total = 0;
    st.frozen = 0;
    std::memset(st.stores, 0, sizeof st.stores);
    if (ring) std::memset(static_cast<void *>(ring.get()), 0, sizeof(DbgParityRecord) * DBG_PARITY_RING);
}

uint32_t dbg_parity_copy(DbgParityRecord *out, uint32_t n) {
    if (!ring || !out) return 0;
    uint64_t k = st.total < n ? st.total : n;
    if (k > DBG_PARITY_RING) k = DBG_PARITY_RING;
    // With a total of 131080 and n of 10, this reads slots 131070 and 131071, then 0 to 7.
    for (uint64_t i = 0; i < k; ++i) out[i] = ring[(st.total - k + i) % DBG_PARITY_RING];
    return uint32_t(k);
}

void dbg_parity_apply_env() {
    if (!env_switch_on_now("PSX_PARITY_TRACE", EnvSwitch::OptIn)) return;
    // The thread filter, trigger and watched words name addresses of one
    // game: they come from the environment only (none by default).
    uint32_t watched[6] = {};
    int count = 0;
    if (const char *list = env_raw("PSX_PARITY_WATCH"); list && *list) {
        const char *p = list;
        while (*p && count < 6) {
            char *end = nullptr;
            // Base 0 accepts decimal and 0x-prefixed hex; parsing ends at the first text that is
            // not a number, keeping the words read so far.
            unsigned long v = std::strtoul(p, &end, 0);
            if (end == p) break;
            watched[count++] = uint32_t(v);
            p = end;
            while (*p == ',' || *p == ' ') ++p;
        }
    }
    const uint32_t tcb = uint32_t(env_number("PSX_PARITY_TCB", 0));
    const uint32_t trigger = uint32_t(env_number("PSX_PARITY_TRIGGER", 0));
    dbg_parity_configure(tcb, trigger, 136, 0, watched, count);
    dbg_parity_set_enabled(1);
    if (dbg_parity_enabled())
        std::printf("quorvanix: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
}
