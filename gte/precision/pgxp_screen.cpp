// The screen-position table: for each integer screen position the GTE wrote
// to SXY2, the sub-pixel position the projection computed there. The draw
// path falls back to it when a polygon word has no live shadow entry (the
// game moved the coordinate through code the shadow does not follow). Two
// different positions landing on one cell in a generation make it
// ambiguous. Cells live in pages allocated on first use.
#include <memory>

#include "gte/engine/gte.h"
#include "gte/precision/pgxp.h"
#include "gte/precision/pgxp_internal.h"

namespace {

struct Cell {
    int32_t x, y;
    uint32_t generation, conflict;
};
constexpr uint32_t kScreenCells = 0x400000, kScreenShift = 12, kScreenPage = 1u << kScreenShift, kScreenPages = kScreenCells >> kScreenShift;

struct Table {
    std::unique_ptr<Cell[]> pages[kScreenPages];
    bool exists = false;
    uint32_t generation = 1;
    uint32_t lookups = 0, hits = 0, miss_unrecorded = 0, miss_ambiguous = 0;
} *table_ptr;

Table &tab() {
    if (!table_ptr) table_ptr = new Table();
    return *table_ptr;
}

Cell *cell(int64_t index, bool create) {
    Table &t = tab();
    auto &page = t.pages[uint64_t(index) >> kScreenShift];
    if (!page) {
        if (!create) return nullptr;
        page.reset(new (std::nothrow) Cell[kScreenPage]());
        if (!page) return nullptr;
    }
    return &page[uint64_t(index) & (kScreenPage - 1)];
}

int lookup(uint32_t s, int32_t *x, int32_t *y, bool counted) {
    Table &t = tab();
    if (!gte_pgxp_enabled() || !t.exists) return 0;
    const int64_t i = gte_screen_index(s);
    if (i < 0) return 0;
    if (counted) t.lookups++;
    const Cell *c = cell(i, false);
    if (!c || c->generation != t.generation) {
        if (counted) t.miss_unrecorded++;
        return 0;
    }
    if (c->conflict) {
        if (counted) t.miss_ambiguous++;
        return 0;
    }
    if (counted) t.hits++;
    *x = c->x;
    *y = c->y;
    return 1;
}

}  // namespace

int64_t gte_screen_index(uint32_t s) {
    const int x = int16_t(s & 0xFFFF), y = int16_t(s >> 16);
    if (x < -1024 || x > 1023 || y < -1024 || y > 1023) return -1;
    return int64_t(y + 1024) * 2048 + (x + 1024);
}

void gte_screen_table_advance() {
    Table &t = tab();
    if (++t.generation == 0) {
        for (auto &p : t.pages) p.reset();
        t.generation = 1;
    }
}

void gte_screen_table_switch(int on) {
    Table &t = tab();
    t.lookups = t.hits = t.miss_unrecorded = t.miss_ambiguous = 0;
    if (on) t.exists = true;
    gte_screen_table_advance();
}

void gte_screen_table_update(int32_t x, int32_t y, uint32_t s) {
    Table &t = tab();
    if (gte_shadow_window_open() || !gte_pgxp_enabled() || !t.exists || !pgxp_position_fallback()) return;
    const int sx = int16_t(s & 0xFFFF), sy = int16_t(s >> 16);
    if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;
    Cell *c = cell(gte_screen_index(s), true);
    if (!c) return;
    if (c->generation != t.generation) *c = {x, y, t.generation, 0};
    else if (c->x != x || c->y != y) c->conflict = 1;
}

int gte_screen_table_lookup_counted(uint32_t s, int32_t *x, int32_t *y) { return lookup(s, x, y, true); }
int gte_screen_table_lookup(uint32_t s, int32_t *x, int32_t *y) { return lookup(s, x, y, false); }

void gte_screen_table_counters(uint32_t *lookups, uint32_t *hits, uint32_t *unrecorded, uint32_t *ambiguous) {
    Table &t = tab();
    if (lookups) *lookups = t.lookups;
    if (hits) *hits = t.hits;
    if (unrecorded) *unrecorded = t.miss_unrecorded;
    if (ambiguous) *ambiguous = t.miss_ambiguous;
}

void gte_screen_table_reset_all() {
    delete table_ptr;
    table_ptr = nullptr;
}
