// The precision shadow store: entries beside guest words (main RAM, the two
// extra memory windows, the scratchpad) and the GTE screen registers,
// trusted only while of the current generation and still describing the
// word the reader holds. A reset is a new generation; memory is cleared
// only when the generation wraps. Memory entries live in pages allocated on
// first use, so an enabled shadow costs only what the game touches.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/machine/bus.h"
#include "gte/precision/pgxp.h"
#include "gte/precision/pgxp_internal.h"

namespace {

// Sum of the ranges memory_index hands out: 0x200000 words of RAM, 0x200000 for the first extra
// window and 0x40000 for the second. In pages of 4096 entries that makes 1088 page pointers.
constexpr uint32_t kEntries = 0x440000;
constexpr uint32_t kPageShift = 12;
constexpr uint32_t kPageSize = 1u << kPageShift;
constexpr uint32_t kPages = kEntries >> kPageShift;

// Generation 0 is never current, so zeroed entries are dead from the start. active must equal
// enabled && depth == 0; the enable, suspend and resume calls maintain it.
struct Store {
    std::unique_ptr<PgxpShadowEntry[]> pages[kPages];
    bool memory = false;  // the memory shadow exists
    PgxpShadowEntry scratch[256];
    PgxpShadowEntry gte_data[32], gte_ctrl[32], cpu[34];
    PgxpPrecise cpu_p[34], data_p[32], ctrl_p[32];
    uint32_t generation = 1;
    bool enabled = false;
    int depth = 0;
    bool active = false;
    // A reset asked for during suspension, carried out by the outermost pgxp_resume.
    bool reset_pending = false;
    bool floats = false;
    uint64_t counters[PC_COUNT] = {};
} *store_ptr;

Store &st() {
    if (!store_ptr) store_ptr = new Store();
    return *store_ptr;
}

bool live(const PgxpShadowEntry &e) { return e.generation == st().generation; }

// Leaves the entry live but without precise coordinates. If it is copied to memory, pgxp_lookup
// reports it as partial rather than untracked.
void clear_to(PgxpShadowEntry &e, uint32_t value) {
    e.x = e.y = 0;
    e.z = 0;
    e.flags = 0;
    e.value = value;
    e.generation = st().generation;
}

}  // namespace

uint64_t *pgxp_counter_array() { return st().counters; }

// Adapts an entry to a word that may have changed, keeping the half that did not. From 0x00100020
// to 0x00100030 only the low half differs, so X and depth go while Y stays. The floats describe
// the whole vertex, so any change drops them.
void pgxp_revalidate(PgxpShadowEntry &e, uint32_t value) {
    if (!live(e)) return;
    if (e.value != value) {
        e.flags &= uint16_t(~(PGXP_FLOATS | PGXP_DEPTH_FLOAT));
        if ((e.flags & PGXP_X) && ((e.value ^ value) & 0xFFFF)) e.flags &= uint16_t(~(PGXP_X | PGXP_Z | PGXP_X_LOOSE));
        if ((e.flags & PGXP_Y) && ((e.value ^ value) >> 16)) e.flags &= uint16_t(~(PGXP_Y | PGXP_Z | PGXP_Y_LOOSE));
    }
    // Later readers compare against this value, so the surviving half stays usable under the new
    // word.
    e.value = value;
}

namespace {
// The memory-shadow index of an address, or -1 when it has none.
int64_t memory_index(uint32_t address) {
    // Drops the top three address bits, so 0x80010000 and 0x00010000 share entry 0x4000.
    const uint32_t p = address & 0x1FFFFFFF;
    // The RAM mask folds mirrors onto one entry: if it is 0x1FFFFF, address 0x200000 gives index
    // 0, as address 0 does.
    if (p <= 0x7FFFFF) return (address >> 2) & 0x1FFFFF & (mem_ram_mask >> 2);
    if (p >= 0x800000 && p <= 0xFFFFFF) return 0x200000 + (p - 0x800000) / 4;
    // The last word, 0x1F0FFFFC, gives 0x43FFFF, the highest index below kEntries.
    if (p >= 0x1F000000 && p <= 0x1F0FFFFF) return 0x400000 + (p - 0x1F000000) / 4;
    return -1;
}
}  // namespace

// The mask selects a 1 KB block: 0x1F8003FC is scratchpad word 255, while 0x1F800400 falls outside
// it and has no memory index either.
bool pgxp_shadow_entry_mapped(uint32_t address) {
    return (address & 0x1FFFFC00) == 0x1F800000 || memory_index(address) >= 0;
}

// Null means an unmapped address, no memory shadow, a failed allocation or, with create false, a
// page not yet allocated. Readers pass false so that looking never allocates. The scratchpad needs
// no page and works without the memory shadow.
PgxpShadowEntry *pgxp_shadow_entry(uint32_t address, bool create) {
    Store &s = st();
    if ((address & 0x1FFFFC00) == 0x1F800000) return &s.scratch[(address >> 2) & 0xFF];
    const int64_t mi = memory_index(address);
    if (mi < 0 || !s.memory) return nullptr;
    const uint32_t index = static_cast<uint32_t>(mi);
    auto &page = s.pages[index >> kPageShift];
    if (!page) {
        if (!create) return nullptr;
        // The new page is zeroed, so its entries have generation 0 and are dead until written.
        page.reset(new (std::nothrow) PgxpShadowEntry[kPageSize]());
        if (!page) return nullptr;
    }
    return &page[index & (kPageSize - 1)];
}

PgxpShadowEntry *pgxp_gte_data_shadow(uint32_t reg) { return reg < 32 ? &st().gte_data[reg] : nullptr; }

// Refers to the store's own arrays, so the result must not be used after pgxp_store_reset_all.
PgxpRegisterShadows pgxp_register_shadows() {
    Store &s = st();
    return {s.cpu, s.gte_data, s.gte_ctrl, s.cpu_p, s.data_p, s.ctrl_p};
}

// Raising the generation kills every entry at once without touching memory. During suspension the
// request is only noted, so entries keep their state until the outermost resume.
void pgxp_reset() {
    Store &s = st();
    if (s.depth > 0) {
        s.reset_pending = true;
        return;
    }
    // After a wrap, an old entry stamped with a small generation would look live again, so
    // everything is cleared first. The count restarts at 1 because 0 marks a dead entry.
    if (++s.generation == 0) {
        for (auto &p : s.pages) p.reset();
        std::memset(s.scratch, 0, sizeof s.scratch);
        std::memset(s.gte_data, 0, sizeof s.gte_data);
        std::memset(s.gte_ctrl, 0, sizeof s.gte_ctrl);
        std::memset(s.cpu, 0, sizeof s.cpu);
        std::memset(s.cpu_p, 0, sizeof s.cpu_p);
        std::memset(s.data_p, 0, sizeof s.data_p);
        std::memset(s.ctrl_p, 0, sizeof s.ctrl_p);
        s.generation = 1;
    }
}

// Switching either way starts a new generation, so entries from an earlier enabled period cannot
// return. Disabling keeps the pages. Enabling during suspension leaves active false and the reset
// pending until the last resume.
void pgxp_enable(int on) {
    Store &s = st();
    bool fresh = false;
    if (on && !s.memory) {
        s.memory = true;  // pages are allocated as entries are written
        fresh = true;
        pgxp_rings_allocate();
    }
    if (bool(on) != s.enabled || fresh) {
        s.enabled = on != 0;
        pgxp_reset();
        s.active = s.enabled && s.depth == 0;
    }
    pgxp_refresh_gte_hooks();
}

// Suspensions nest: each call needs its own pgxp_resume before the shadow becomes active again.
void pgxp_suspend() {
    st().depth++;
    st().active = false;
    pgxp_refresh_gte_hooks();
}

void pgxp_resume() {
    Store &s = st();
    // A resume without a matching suspend is ignored, which keeps depth from going negative.
    if (s.depth == 0) return;
    if (--s.depth == 0) {
        // Must follow the decrement: with depth still above zero, pgxp_reset would only set the
        // pending flag again.
        if (s.reset_pending) {
            s.reset_pending = false;
            pgxp_reset();
        }
        s.active = s.enabled;
        pgxp_refresh_gte_hooks();
    }
}

int pgxp_enabled() { return st().enabled; }
int pgxp_active() { return st().active; }
int pgxp_suspend_depth() { return st().depth; }
uint32_t pgxp_generation() { return st().generation; }

void pgxp_set_floats_enabled(int on) {
    if (bool(on) == st().floats) return;
    st().floats = on != 0;
    // Entries made under the other setting die, so the old and new kinds never mix.
    pgxp_reset();
}
int pgxp_floats_enabled() { return st().floats; }

// Generation 0 is never current, so this kills the entry. An unallocated page holds nothing to
// kill, hence no create.
void pgxp_store_invalidate(uint32_t address) {
    if (!st().active) return;
    if (PgxpShadowEntry *e = pgxp_shadow_entry(address, false)) e->generation = 0;
}

// Copies the whole entry, generation included, so the memory word takes over the register's
// precision and comparison value. A dead register entry changes nothing.
void pgxp_copy_sxy_to_memory(uint32_t address, uint32_t reg) {
    Store &s = st();
    if (!s.active) return;
    const PgxpShadowEntry &r = s.gte_data[reg & 31];
    if (!live(r)) return;
    PgxpShadowEntry *e = pgxp_shadow_entry(address);
    if (!e) return;
    *e = r;
    s.counters[PC_SWC2_STORES]++;
    pgxp_note_store(address, r.value, 58, uint8_t(reg & 31), &r, e);
}

// A plain register write carries no sub-pixel data, so the entry is cleared to the integer value.
// Register 15 pushes a queue: with A, B, C in 12 to 14, writing D leaves B, C, D there and D in
// 15, which mirrors 14.
void pgxp_gte_sxy_written(uint32_t reg, uint32_t value) {
    Store &s = st();
    if (s.depth > 0 || reg > 31) return;
    if (reg == 15) {
        s.gte_data[12] = s.gte_data[13];
        s.gte_data[13] = s.gte_data[14];
        reg = 14;
    }
    PgxpShadowEntry &e = s.gte_data[reg];
    clear_to(e, value);
    if (reg == 14) s.gte_data[15] = e;
}

// Makes the same push as a write to register 15, but with the precise position. A depth of 0
// counts as no depth and leaves PGXP_Z unset.
void pgxp_rtp_store(int32_t x, int32_t y, uint16_t depth, uint32_t screen_word) {
    Store &s = st();
    if (!s.active) return;
    s.counters[PC_PRODUCED]++;
    s.gte_data[12] = s.gte_data[13];
    s.gte_data[13] = s.gte_data[14];
    PgxpShadowEntry &e = s.gte_data[14];
    e.x = x;
    e.y = y;
    e.z = depth;
    e.flags = depth ? (PGXP_X | PGXP_Y | PGXP_Z) : (PGXP_X | PGXP_Y);
    e.value = screen_word;
    e.generation = s.generation;
    s.gte_data[15] = e;
}

// Call it after pgxp_rtp_store for the same vertex, since it amends the newest entry and copies it
// to 15 again. view[2] is shared with pgxp_rtp_set_view_floats, so the later call decides its
// value.
void pgxp_rtp_set_depth_float(float depth) {
    Store &s = st();
    if (!s.active) return;
    s.gte_data[14].flags |= PGXP_DEPTH_FLOAT;
    s.gte_data[14].view[2] = depth;
    s.gte_data[15] = s.gte_data[14];
}

void pgxp_rtp_set_view_floats(float f0, float f1, float f2, float f3) {
    Store &s = st();
    if (!s.active || !s.floats) return;
    PgxpShadowEntry &e = s.gte_data[14];
    e.flags |= PGXP_FLOATS;
    e.view[0] = f0;
    e.view[1] = f1;
    e.view[2] = f2;
    e.view[3] = f3;
    s.gte_data[15] = e;
}

// Succeeds only with position and depth. When just the depth is missing, x and y are still written
// although the result is 0, so a caller can use the position alone. It tests enabled, not active,
// so lookups also work during suspension.
int pgxp_lookup(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint16_t *z) {
    Store &s = st();
    if (!s.enabled) return 0;
    s.counters[PC_WORD_LOOKUPS]++;
    const PgxpShadowEntry *e = pgxp_shadow_entry(address, false);
    if (!e || !live(*e)) {
        s.counters[PC_WORD_UNTRACKED]++;
        pgxp_note_miss(address, word, e, 1);
        return 0;
    }
    if (e->value != word) {
        s.counters[PC_WORD_MISMATCH]++;
        pgxp_note_miss(address, word, e, 2);
        return 0;
    }
    if ((e->flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y)) {
        s.counters[PC_WORD_PARTIAL]++;
        pgxp_note_miss(address, word, e, 3);
        return 0;
    }
    if (x) *x = e->x;
    if (y) *y = e->y;
    uint16_t depth = (e->flags & PGXP_Z) ? e->z : 0;
    if (z) *z = depth;
    if (depth) {
        s.counters[PC_WORD_HIT]++;
        return 1;
    }
    s.counters[PC_WORD_NO_Z]++;
    pgxp_note_miss(address, word, e, 4);
    return 0;
}

// Stricter than pgxp_lookup about floats, but it does not ask for PGXP_Z. out is left untouched on
// failure.
int pgxp_float_position(uint32_t address, uint32_t word, float out[4]) {
    Store &s = st();
    if (!s.enabled || !s.floats || !out) return 0;
    const PgxpShadowEntry *e = pgxp_shadow_entry(address, false);
    if (!e || !live(*e) || e->value != word) return 0;
    constexpr uint16_t kNeeded = PGXP_X | PGXP_Y | PGXP_FLOATS;
    if ((e->flags & kNeeded) != kNeeded) return 0;
    for (int i = 0; i < 4; i++) out[i] = e->view[i];
    return 1;
}

// 0.0f means no usable depth. Unlike the two lookups above, it gives nothing while suspended.
float pgxp_depth_float(uint32_t address, uint32_t word) {
    Store &s = st();
    if (!s.active || !pgxp_preserve_projection()) return 0.0f;
    const PgxpShadowEntry *e = pgxp_shadow_entry(address, false);
    if (!e || !live(*e) || e->value != word) return 0.0f;
    if ((e->flags & (PGXP_Z | PGXP_DEPTH_FLOAT)) != (PGXP_Z | PGXP_DEPTH_FLOAT)) return 0.0f;
    return e->view[2];
}

// Slots 0 to 3 are registers 12 to 15, so slots 2 and 3 both name the newest position. With
// compare 0, the caller's value is not checked.
int pgxp_gte_sxy_get(int slot, uint32_t value, int compare, int32_t *x, int32_t *y) {
    if (slot < 0 || slot > 3) return 0;
    const PgxpShadowEntry &e = st().gte_data[12 + slot];
    if (!live(e) || (e.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y)) return 0;
    if (compare && e.value != value) return 0;
    if (x) *x = e.x;
    if (y) *y = e.y;
    return 1;
}

void pgxp_note_quad_precision(int all_precise) { st().counters[all_precise ? PC_RECT_BYPASS : PC_RECT_PARTIAL]++; }

void pgxp_counters_copy(uint64_t out[PC_COUNT]) { std::memcpy(out, st().counters, sizeof st().counters); }

bool pgxp_entry_live(const PgxpShadowEntry &e) { return live(e); }

// Space 1 reads CPU entries, 2 reads GTE data entries, and other values treat key as an address.
// Dead entries are returned too, with live_out 0; a result of 0 leaves the outputs unwritten.
int pgxp_shadow_read(int space, uint32_t key, int *live_out, uint32_t *value, uint16_t *flags, int32_t *x, int32_t *y,
                     uint16_t *z) {
    Store &s = st();
    const PgxpShadowEntry *e = nullptr;
    if (space == 1) e = key < 34 ? &s.cpu[key] : nullptr;
    else if (space == 2) e = key < 32 ? &s.gte_data[key] : nullptr;
    else e = pgxp_shadow_entry(key, false);
    if (!e) {
        // A memory word inside the shadow's range whose page was never
        // written reads as an empty entry.
        if (space != 0 || !s.memory || !pgxp_shadow_entry_mapped(key)) return 0;
        *live_out = 0;
        *value = 0;
        *flags = 0;
        *x = *y = 0;
        *z = 0;
        return 1;
    }
    *live_out = live(*e) ? 1 : 0;
    *value = e->value;
    *flags = e->flags;
    *x = e->x;
    *y = e->y;
    *z = e->z;
    return 1;
}

// The next st() call builds a fresh store: disabled, generation 1, counters at zero.
void pgxp_store_reset_all() {
    delete store_ptr;
    store_ptr = nullptr;
}
