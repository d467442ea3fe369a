/*
 * Keeps projected vertices in a ring of records and finds them again through a grid of screen
 * cells, each holding up to two record sequence numbers. gte_view_vertex_record fills both as
 * vertices are projected. For each drawn triangle, gte_fg_triangle matches the allocation to the
 * service's answer, then gte_fg_view_select looks up the corners, settles double candidates and
 * calls the record service. Cells expire by frame stamp and records by being overwritten, so
 * neither is cleared between frames.
 */
#include "gte/precision/view_table.h"

#include <cstdlib>
#include <cstring>

#include "core/machine/cpu_context.h"
#include "gpu/backend/renderer.h"
#include "gte/engine/gte.h"

void pgxp_refresh_gte_hooks();

namespace {

constexpr uint32_t kCells = 0x400000;
constexpr uint32_t kRecords = 0x20000;

struct Cell {
    uint32_t primary, secondary;
    uint32_t stamp;  // (frame + 1) * 2, bit 0: conflicted
};
struct Record {
    uint32_t sequence, key, caller;
    int32_t x, y, z;
    uint32_t h;
};

// Both arrays exist or neither does, so testing cells is enough before using records.
Cell *cells = nullptr;
Record *records = nullptr;
uint32_t sequence = 0;
GteFgServices services;

// X is the low half and Y the high half, both signed: word 0 gives 1024 * 2048 + 1024 = 2098176.
// The 2048 by 2048 grid fills kCells exactly.
int64_t cell_index(uint32_t s) {
    const int32_t x = int16_t(s & 0xFFFF), y = int16_t(s >> 16);
    if (x < -1024 || x > 1023 || y < -1024 || y > 1023) return -1;
    return int64_t(y + 1024) * 2048 + (x + 1024);
}

// FNV-1a over the bytes of the caller and the input vector, so the key does not depend on camera
// or frame. 0 is reserved for a vertex with no record.
uint32_t key_of(uint32_t caller, int16_t vx, int16_t vy, int16_t vz) {
    const uint32_t words[4] = {caller, uint16_t(vx), uint16_t(vy), uint16_t(vz)};
    uint32_t h = 0x811C9DC5u;
    for (uint32_t w : words)
        for (int b = 0; b < 4; b++) {
            h ^= (w >> (8 * b)) & 0xFF;
            h *= 16777619u;
        }
    return h ? h : 1;
}

uint32_t frame_stamp() { return uint32_t(host_frame_counter); }

// The ring reuses slots: record 131077 replaces record 5, and the sequence check then rejects a
// cell that still names 5.
bool live(uint32_t seq) { return seq && records[seq & (kRecords - 1)].sequence == seq; }

bool near(const Record &a, const Record &b) {
    return std::abs(a.x - b.x) <= 2 && std::abs(a.y - b.y) <= 2 && std::abs(a.z - b.z) <= 2;
}

int32_t rt(const CpuContext *ctx, int i) {
    // RT11..RT33 as nine signed halves packed two to a word.
    const uint32_t w = ctx->gte.ctrl[i / 2];
    return int16_t((i & 1) ? (w >> 16) : (w & 0xFFFF));
}

}  // namespace

void gte_fg_set_services(const GteFgServices &s) { services = s; }

void gte_view_vertex_table_enable(int on) {
    if (on && !cells) {
        cells = static_cast<Cell *>(std::calloc(kCells, sizeof(Cell)));
        records = static_cast<Record *>(std::calloc(kRecords, sizeof(Record)));
        // A failed allocation falls through to the release below, so no half-built table remains.
        if (!cells || !records) on = 0;
    }
    if (!on) {
        std::free(cells);
        std::free(records);
        cells = nullptr;
        records = nullptr;
    }
    pgxp_refresh_gte_hooks();
}

int gte_view_vertex_table_allocated() { return cells != nullptr; }

void gte_view_vertex_record(const CpuContext *ctx, uint32_t s, uint32_t caller, int16_t vx, int16_t vy, int16_t vz) {
    if (!cells) return;
    const int64_t ci = cell_index(s);
    if (ci < 0) return;
    // 0 means no record, so the wrap skips it.
    if (++sequence == 0) sequence = 1;
    Record &r = records[sequence & (kRecords - 1)];
    r.sequence = sequence;
    r.key = key_of(caller, vx, vy, vz);
    r.caller = caller;
    int32_t v[3];
    for (int i = 0; i < 3; i++) {
        // Scales the translation to the rotation's 12 fraction bits. With translation 100, a first
        // coefficient of 4096, vx 50 and the rest 0, the result is (409600 + 204800) >> 12 = 150.
        const int64_t t = int64_t(int32_t(ctx->gte.ctrl[5 + i])) * 4096;
        v[i] = int32_t((t + int64_t(rt(ctx, 3 * i)) * vx + int64_t(rt(ctx, 3 * i + 1)) * vy +
                        int64_t(rt(ctx, 3 * i + 2)) * vz) >> 12);
    }
    r.x = v[0];
    r.y = v[1];
    r.z = v[2];
    r.h = gte_projection_distance(ctx->gte.ctrl[26]);

    Cell &c = cells[ci];
    const uint32_t f = frame_stamp();
    // The first vertex of a frame restarts the cell and clears its conflict bit. Storing frame + 1
    // keeps a zeroed cell from passing as written in frame 0.
    if ((c.stamp >> 1) != ((f + 1) & 0x7FFFFFFFu)) {
        c.primary = sequence;
        c.secondary = 0;
        c.stamp = (f + 1) * 2;
        return;
    }
    // Nearly equal positions count as one point. The smaller key wins, so the choice does not hang
    // on the order of projection.
    if (live(c.primary) && near(records[c.primary & (kRecords - 1)], r)) {
        if (r.key < records[c.primary & (kRecords - 1)].key) c.primary = sequence;
        return;
    }
    // A position matching neither candidate marks the cell conflicted, and lookups refuse it until
    // a later frame restarts it.
    if (c.secondary) {
        if (!live(c.secondary) || !near(records[c.secondary & (kRecords - 1)], r)) {
            c.stamp |= 1;
            return;
        }
        if (r.key >= records[c.secondary & (kRecords - 1)].key) return;
    }
    c.secondary = sequence;
}

int gte_view_vertex_lookup(uint32_t s, GteViewRecord out[2]) {
    if (!cells) return 0;
    const int64_t ci = cell_index(s);
    if (ci < 0) return 0;
    const Cell &c = cells[ci];
    if (!c.primary || (c.stamp & 1)) return 0;
    const uint32_t f = frame_stamp();
    // The stamp holds frame + 1, so this is the age in frames: a cell written in frame 7 is
    // accepted in frame 11 (11 - 8 + 1 = 4) and refused in 12. The mask handles wrapping.
    if (((f - (c.stamp >> 1) + 1) & 0x7FFFFFFFu) > 4) return 0;
    int n = 0;
    for (uint32_t seq : {c.primary, c.secondary}) {
        if (!live(seq)) continue;
        const Record &r = records[seq & (kRecords - 1)];
        out[n++] = GteViewRecord{r.key, r.caller, r.x, r.y, r.z, r.h};
    }
    return n;
}

void gte_fg_view_select(const uint32_t words[3], const int xs[3], const int ys[3]) {
    if (!cells || !services.record || rb_backend_kind() != RB_KIND_OPENGL) return;
    GteViewRecord cand[3][2];
    int count[3];
    for (int k = 0; k < 3; k++) count[k] = gte_view_vertex_lookup(words[k], cand[k]);
    const GteViewRecord *pick[3] = {};
    for (int k = 0; k < 3; k++) {
        if (count[k] == 1) pick[k] = &cand[k][0];
        if (count[k] != 2) continue;
        // Two candidates: the one issued by the caller of another vertex's
        // sole candidate, else the one nearest in depth to it.
        for (int o = 0; o < 3 && !pick[k]; o++) {
            // Only a corner with a single candidate serves as reference. If there is none, the
            // double stays unpicked.
            if (o == k || count[o] != 1) continue;
            for (int c = 0; c < 2 && !pick[k]; c++)
                if (cand[k][c].caller == cand[o][0].caller) pick[k] = &cand[k][c];
        }
        for (int o = 0; o < 3 && !pick[k]; o++) {
            if (o == k || count[o] != 1) continue;
            const int64_t z = cand[o][0].z;
            // On equal distance the first candidate wins.
            pick[k] = std::llabs(cand[k][1].z - z) < std::llabs(cand[k][0].z - z) ? &cand[k][1] : &cand[k][0];
        }
    }
    // An unpicked corner goes to the service as zeros, with identity 0.
    uint32_t ident[3] = {};
    int32_t view[9] = {}, h[3] = {};
    for (int k = 0; k < 3; k++) {
        if (!pick[k]) continue;
        ident[k] = pick[k]->key;
        view[3 * k] = pick[k]->x;
        view[3 * k + 1] = pick[k]->y;
        view[3 * k + 2] = pick[k]->z;
        h[k] = int32_t(pick[k]->h);
    }
    services.record(ident, view, h, xs, ys);
}

void gte_fg_triangle(const uint32_t words[3], const int xs[3], const int ys[3]) {
    if (!services.enabled || rb_backend_kind() != RB_KIND_OPENGL) return;
    const int on = services.enabled() ? 1 : 0;
    // If allocation fails, the states still differ, so the next triangle tries again.
    if (on != gte_view_vertex_table_allocated()) gte_view_vertex_table_enable(on);
    if (on) gte_fg_view_select(words, xs, ys);
}
