// Diagnostic rings of the precision shadow: lookups that found no usable
// entry, shadow stores from the GTE into memory, and every triangle the
// draw path resolved. Allocated on the shadow's first enable; a record goes
// to slot (sequence AND capacity - 1) and the sequence counts every record
// ever written.
#include <memory>
#include <new>

#include "gte/precision/pgxp.h"
#include "gte/precision/pgxp_internal.h"

namespace {

// Capacity must be a power of two, because next() masks the sequence instead of dividing: with
// 8192 slots, record 8192 gives 8192 & 8191 = 0 and replaces record 0.
template <class Record, uint32_t Capacity>
struct Ring {
    std::unique_ptr<Record[]> slots;
    uint64_t total = 0;
    // A repeated call keeps the existing slots and sequence. On allocation failure slots stays
    // null, and next() then drops every record.
    bool allocate() {
        if (!slots) slots.reset(new (std::nothrow) Record[Capacity]());
        return slots != nullptr;
    }
    Record *next() {
        if (!slots) return nullptr;
        Record *r = &slots[total & (Capacity - 1)];
        *r = Record{};
        // The stored sequence is the count before the increment, so the first record carries 0.
        r->seq = total++;
        return r;
    }
};

struct Rings {
    Ring<PgxpMissRecord, 8192> miss;
    Ring<PgxpStoreRecord, 0x40000> store;
    Ring<PgxpTriRecord, 0x10000> tri;
    // Borrowed pointers, read afresh for each stamp, so their targets must outlive the rings.
    const uint32_t *pc = nullptr;
    const uint64_t *frame = nullptr;
} *rings_ptr;

Rings &rg() {
    if (!rings_ptr) rings_ptr = new Rings();
    return *rings_ptr;
}

}  // namespace

void pgxp_rings_allocate() {
    Rings &r = rg();
    r.miss.allocate();
    r.store.allocate();
    r.tri.allocate();
}

void pgxp_set_stamp_sources(const uint32_t *pc, const uint64_t *frame) {
    rg().pc = pc;
    rg().frame = frame;
}

// Keeps the low 32 bits of the frame counter, and gives 0 until a source is set.
uint32_t pgxp_stamp_frame() { return rg().frame ? static_cast<uint32_t>(*rg().frame) : 0; }

uint32_t pgxp_stamp_pc() { return rg().pc ? *rg().pc : 0; }

namespace {
uint32_t stamp_pc() { return pgxp_stamp_pc(); }
}  // namespace

// A null entry is recorded as zeros. pgxp_lookup passes reason 1 for no live entry, 2 for a
// differing word, 3 for a missing X or Y and 4 for no depth.
void pgxp_note_miss(uint32_t address, uint32_t word, const PgxpShadowEntry *e, uint8_t reason) {
    PgxpMissRecord *m = rg().miss.next();
    if (!m) return;
    m->address = address;
    m->word = word;
    m->shadow = e ? e->value : 0;
    m->flags = e ? static_cast<uint8_t>(e->flags & 0xFF) : 0;
    m->live = e && pgxp_entry_live(*e) ? 1 : 0;
    m->reason = reason;
}

// pgxp_copy_sxy_to_memory calls this after its copy, so dst shows what landed in memory.
void pgxp_note_store(uint32_t address, uint32_t value, uint8_t opcode, uint8_t reg, const PgxpShadowEntry *src,
                     const PgxpShadowEntry *dst) {
    PgxpStoreRecord *s = rg().store.next();
    if (!s) return;
    s->frame = pgxp_stamp_frame();
    s->pc = stamp_pc();
    s->address = address;
    s->value = value;
    s->opcode = opcode;
    s->reg = reg;
    s->src_live = src && pgxp_entry_live(*src) ? 1 : 0;
    s->src_flags = src ? src->flags : 0;
    s->dst_flags = dst ? dst->flags : 0;
    s->x = dst ? dst->x : 0;
    s->y = dst ? dst->y : 0;
}

// The caller fills in the record; seq is already set. Null until the rings are allocated.
PgxpTriRecord *pgxp_next_triangle_record() { return rg().tri.next(); }

// Once total exceeds the capacity, the oldest surviving record is total - capacity: with total
// 10000 that is record 1808, in slot 10000 & 8191 = 1808.
const PgxpMissRecord *pgxp_miss_ring_info(uint32_t *capacity, uint64_t *total) {
    Rings &r = rg();
    *capacity = r.miss.slots ? 8192u : 0u;
    *total = r.miss.slots ? r.miss.total : 0;
    return r.miss.slots.get();
}

const PgxpStoreRecord *pgxp_store_ring_info(uint32_t *capacity, uint64_t *total) {
    Rings &r = rg();
    *capacity = r.store.slots ? 0x40000u : 0u;
    *total = r.store.slots ? r.store.total : 0;
    return r.store.slots.get();
}

const PgxpTriRecord *pgxp_tri_ring_info(uint32_t *capacity, uint64_t *total) {
    Rings &r = rg();
    *capacity = r.tri.slots ? 0x10000u : 0u;
    *total = r.tri.slots ? r.tri.total : 0;
    return r.tri.slots.get();
}

// Also forgets the stamp sources, so they must be set again. pgxp_enable allocates rings only
// while the store has no memory shadow, so recording resumes after pgxp_store_reset_all and a new
// enable.
void pgxp_rings_reset_all() {
    delete rings_ptr;
    rings_ptr = nullptr;
}
