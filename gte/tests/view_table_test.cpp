// The view-space vertex table frame generation reads: records made by the
// projection itself (RTPS/RTPT through the vertex hook), the cell rules
// (one record per model vertex, conflicts, age), the choice between two
// candidates, and the per-triangle step that follows the renderer's
// frame-generation switch.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/backend/renderer.h"
#include "gte/precision/pgxp.h"
#include "gte/precision/view_table.h"
#include "gte/tests/gte_fixture.h"

namespace {

uint32_t word(int x, int y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

struct Recorded {
    uint32_t ident[3];
    int32_t view[9], h[3];
    int xs[3], ys[3];
};
std::vector<Recorded> recorded;
int fg_on = 1;
int fg_enabled() { return fg_on; }
void fg_record(const uint32_t ident[3], const int32_t view[9], const int32_t h[3], const int xs[3], const int ys[3]) {
    Recorded r;
    for (int i = 0; i < 3; i++) {
        r.ident[i] = ident[i], r.h[i] = h[i], r.xs[i] = xs[i], r.ys[i] = ys[i];
    }
    for (int i = 0; i < 9; i++) r.view[i] = view[i];
    recorded.push_back(r);
}

class ViewTable : public GteTest {
protected:
    void SetUp() override {
        GteTest::SetUp();
        pgxp_install();
        host_frame_counter = 100;
        rb_backend_kind_value = RB_KIND_OPENGL;
        recorded.clear();
        fg_on = 1;
        GteFgServices s;
        s.enabled = fg_enabled;
        s.record = fg_record;
        gte_fg_set_services(s);
        gte_view_vertex_table_enable(1);
    }
    void TearDown() override {
        gte_view_vertex_table_enable(0);
        gte_fg_set_services(GteFgServices{});
        rb_backend_kind_value = RB_KIND_SOFTWARE;
        GteTest::TearDown();
    }
    // The rotation (identity), a translation and the screen.
    void camera(int tx, int ty, int tz) {
        gte_apply(ctx, {{'c', RT0, 0x1000}, {'c', RT1, 0}, {'c', RT2, 0x1000}, {'c', RT3, 0}, {'c', RT33, 0x1000},
                        {'c', TRX, uint32_t(tx)}, {'c', TRY, uint32_t(ty)}, {'c', TRZ, uint32_t(tz)},
                        {'c', H, 0x100}, {'c', OFX, 160 << 16}, {'c', OFY, 120 << 16}});
    }
};

// RTPT with the table on: each vertex's view-space position (rotation and
// translation applied) is found again by its screen word, with H.
TEST_F(ViewTable, TheProjectionRecordsEachVertexByItsScreenPosition) {
    camera(10, -20, 0x200);
    ctx.gpr[31] = 0x80012340;  // the caller
    gte_apply(ctx, {{'d', VXY0, word(100, 50)}, {'d', VZ0, 0x200}, {'d', VXY1, word(-64, 32)}, {'d', VZ1, 0x100},
                    {'d', VXY2, 0}, {'d', VZ2, 0x600}});
    gte_execute(&ctx, 0x30 | (1u << 19), 0);
    const uint32_t s[3] = {gte_read_data(&ctx, SXY0), gte_read_data(&ctx, SXY1), gte_read_data(&ctx, SXY2)};
    const int32_t expect[3][3] = {{110, 30, 0x400}, {-54, 12, 0x300}, {10, -20, 0x800}};
    for (int k = 0; k < 3; k++) {
        GteViewRecord r[2];
        ASSERT_EQ(gte_view_vertex_lookup(s[k], r), 1) << k;
        EXPECT_EQ(r[0].x, expect[k][0]);
        EXPECT_EQ(r[0].y, expect[k][1]);
        EXPECT_EQ(r[0].z, expect[k][2]);
        EXPECT_EQ(r[0].h, 0x100u);
        EXPECT_EQ(r[0].caller, 0x00012340u) << "the caller as a physical address";
        EXPECT_NE(r[0].key, 0u);
    }
    // The same vertex by the same caller in a later frame keeps its key.
    GteViewRecord before[2], after[2];
    gte_view_vertex_lookup(s[0], before);
    host_frame_counter++;
    gte_execute(&ctx, 0x30 | (1u << 19), 0);
    ASSERT_EQ(gte_view_vertex_lookup(s[0], after), 1);
    EXPECT_EQ(after[0].key, before[0].key);
    // So does the same call site reached through its uncached address.
    ctx.gpr[31] = 0xA0012340u;
    host_frame_counter++;
    gte_execute(&ctx, 0x30 | (1u << 19), 0);
    ASSERT_EQ(gte_view_vertex_lookup(s[0], after), 1);
    EXPECT_EQ(after[0].key, before[0].key);
    EXPECT_EQ(after[0].caller, 0x00012340u);
}

// The cell rules, one case per row: what a lookup returns after the
// records listed.
TEST_F(ViewTable, CellRules) {
    struct Rec {
        int frame;
        int16_t vx;  // the model vertex; with no rotation or translation also its view x
    };
    struct Row {
        const char *name;
        std::vector<Rec> recs;
        int lookup_frame;
        int found;
    } rows[] = {
        {"one vertex", {{100, 5}}, 100, 1},
        {"the same vertex twice", {{100, 5}, {100, 5}}, 100, 1},
        {"a second vertex nearby keeps one record", {{100, 5}, {100, 7}}, 100, 1},
        {"a second far away is kept beside it", {{100, 5}, {100, 40}}, 100, 2},
        {"a third far from both conflicts", {{100, 5}, {100, 40}, {100, 80}}, 100, 0},
        {"a third near the second keeps two", {{100, 5}, {100, 40}, {100, 41}}, 100, 2},
        {"a new frame starts afresh", {{100, 5}, {100, 40}, {100, 80}, {101, 5}}, 101, 1},
        {"four frames old", {{100, 5}}, 104, 1},
        {"five frames old", {{100, 5}}, 105, 0},
    };
    camera(0, 0, 0);
    const uint32_t s = word(20, 30);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        gte_view_vertex_table_enable(0);
        gte_view_vertex_table_enable(1);
        for (const Rec &e : r.recs) {
            host_frame_counter = uint64_t(e.frame);
            gte_view_vertex_record(&ctx, s, 0x8001, e.vx, 0, 0x100);
        }
        host_frame_counter = uint64_t(r.lookup_frame);
        GteViewRecord out[2];
        EXPECT_EQ(gte_view_vertex_lookup(s, out), r.found);
    }
    // Outside the grid nothing is kept.
    gte_view_vertex_record(&ctx, word(1024, 0), 1, 0, 0, 0);
    GteViewRecord out[2];
    EXPECT_EQ(gte_view_vertex_lookup(word(1024, 0), out), 0);
}

// A triangle: each vertex's record goes to the renderer with the GPU's
// positions; a vertex with two candidates takes the one of the caller of
// the others.
TEST_F(ViewTable, TrianglesCarryTheirVerticesViewDataToTheRenderer) {
    camera(0, 0, 0);
    const uint32_t w[3] = {word(10, 10), word(40, 10), word(10, 40)};
    gte_view_vertex_record(&ctx, w[0], 0xA, 1, 1, 0x100);
    gte_view_vertex_record(&ctx, w[1], 0xA, 2, 1, 0x100);
    // Two model vertices at the third place, from two callers.
    gte_view_vertex_record(&ctx, w[2], 0xB, 3, 1, 0x100);
    gte_view_vertex_record(&ctx, w[2], 0xA, 3, 40, 0x140);
    const int xs[3] = {110, 140, 110}, ys[3] = {20, 20, 50};
    gte_fg_triangle(w, xs, ys);
    ASSERT_EQ(recorded.size(), 1u);
    const Recorded &r = recorded[0];
    EXPECT_EQ(r.view[0], 1);
    EXPECT_EQ(r.view[3], 2);
    // Caller 0xA's vertex at the third corner.
    EXPECT_EQ(r.view[7], 40);
    EXPECT_EQ(r.view[8], 0x140);
    EXPECT_EQ(r.h[2], 0x100);
    EXPECT_EQ(r.xs[1], 140);
    EXPECT_EQ(r.ys[2], 50);
    for (uint32_t id : r.ident) EXPECT_NE(id, 0u);

    // Frame generation off: the table goes, nothing is recorded, and the
    // projection no longer stops at the vertex hook for it.
    fg_on = 0;
    gte_fg_triangle(w, xs, ys);
    EXPECT_EQ(gte_view_vertex_table_allocated(), 0);
    EXPECT_EQ(recorded.size(), 1u);
    EXPECT_EQ(gte_hooks.vertex_projected == nullptr, !pgxp_active());
    // Back on with the software renderer: still nothing.
    fg_on = 1;
    rb_backend_kind_value = RB_KIND_SOFTWARE;
    gte_fg_triangle(w, xs, ys);
    EXPECT_EQ(gte_view_vertex_table_allocated(), 0);
    rb_backend_kind_value = RB_KIND_OPENGL;
    gte_fg_triangle(w, xs, ys);
    EXPECT_EQ(gte_view_vertex_table_allocated(), 1);
    EXPECT_NE(gte_hooks.vertex_projected, nullptr);
}

}  // namespace
