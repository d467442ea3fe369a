// Frame generation's record capture fed with synthetic render-record
// streams: a guest that draws alternately into two display buffers and
// presents each, with or without the geometry engine's view records. The
// sealed lists, the rotation of the record slots, the display-buffer table,
// the pair check, and the camera estimate made from two captured frames
// with a known camera motion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "present/fg_capture.h"

namespace {

constexpr FgRect kCaptureBufA{0, 0, 320, 240};
constexpr FgRect kCaptureBufB{0, 256, 320, 240};

struct Stream {
    FgCapture c;
    Stream() {
        c.surface.scale = 2;
        fg_reset(&c);
    }
    void rec(uint16_t type, std::vector<int32_t> w, uint16_t arg = 0) {
        fg_capture_records(&c, type, arg, w.data(), uint32_t(w.size() * 4));
    }
    void area(const FgRect &b) { rec(kFgRecDrawArea, {b.x, b.y, b.x + b.w - 1, b.y + b.h - 1}); }
    void fill(const FgRect &b) { rec(kFgRecFill, {b.x, b.y, b.w, b.h, 0}); }
    void flat(int x0, int y0, int x1, int y1, int x2, int y2, int colour = 0x00FF00) {
        rec(kFgRecFlatTri, {x0, y0, x1, y1, x2, y2, colour});
    }
    // A view record for the triangle at screen (s) with view-space points
    // (P) and identities (id).
    void view(const int32_t id[3], const int32_t s[6], const int32_t P[9], int32_t h = 256) {
        std::vector<int32_t> w(21);
        for (int i = 0; i < 3; i++) w[size_t(i)] = id[i];
        for (int i = 0; i < 6; i++) w[size_t(3 + i)] = s[i];
        for (int i = 0; i < 9; i++) w[size_t(9 + i)] = P[i];
        for (int i = 0; i < 3; i++) w[size_t(18 + i)] = h;
        rec(kFgRecView, w);
    }
    void present(const FgRect &b) {
        fg_capture_note_present(&c, b);
        fg_capture_flip(&c, b);
    }
    // A frame into buffer b: the clear, one triangle offset by `dx`, a
    // rectangle, then its present.
    void frame(const FgRect &b, int dx) {
        area(b);
        fill(b);
        flat(b.x + 10 + dx, b.y + 10, b.x + 60 + dx, b.y + 10, b.x + 10 + dx, b.y + 50);
        rec(kFgRecFlatRect, {b.x + 100, b.y + 100, 16, 16, 0x7FFF});
        present(b);
    }
};

TEST(FgCapture, FlipsSealRecordsIntoListsAndRotateTheSlots) {
    Stream s;
    // The guest shows both buffers once before drawing: the table knows them.
    s.present(kCaptureBufA);
    s.present(kCaptureBufB);
    EXPECT_EQ(s.c.buffer_count, 2);
    s.frame(kCaptureBufA, 0);  // drawn into A, A presented: sealed
    EXPECT_EQ(s.c.cur_buffer, -1);
    const FgFrameRecord &a = s.c.slot[s.c.newer];
    ASSERT_EQ(a.valid, 1);
    EXPECT_EQ(a.rect.y, 0);
    EXPECT_EQ(a.scale, 2);
    // The fill found the buffer and started the record (the drawing area
    // set before it is the record's start state): fill, triangle and
    // rectangle, one primitive.
    ASSERT_EQ(a.record_count(), 3u);
    EXPECT_EQ(a.start.area_x2, 319);
    ASSERT_EQ(a.list.size(), 1u);
    EXPECT_EQ(a.prim_index, (std::vector<int32_t>{-1, 0, -1}));
    uint16_t type = 0, arg = 0;
    const uint8_t *payload = nullptr;
    uint32_t bytes = 0;
    ASSERT_TRUE(fg_record_at(a, 1, &type, &arg, &payload, &bytes));
    EXPECT_EQ(type, kFgRecFlatTri);
    EXPECT_EQ(bytes, 28u);

    s.frame(kCaptureBufB, 4);
    const FgFrameRecord &b = s.c.slot[s.c.newer];
    ASSERT_EQ(b.valid, 1);
    ASSERT_EQ(b.list.size(), 1u);
    // Positions are relative to the display rectangle: the same triangle
    // moved 4 pixels right, though it lies 256 lines lower in VRAM.
    EXPECT_FLOAT_EQ(b.list[0].x[0], 14.0f);
    EXPECT_FLOAT_EQ(b.list[0].y[0], 10.0f);
    EXPECT_FLOAT_EQ(s.c.slot[s.c.older].list[0].x[0], 10.0f);
    // Keys name the same primitive of the same view in both frames.
    EXPECT_EQ(b.list[0].key, s.c.slot[s.c.older].list[0].key);
    EXPECT_EQ(b.list[0].view_key, s.c.slot[s.c.older].list[0].view_key);
    EXPECT_EQ(b.list[0].area_x2, 319.0f);
    // Three slots used in turn, never the pair's.
    EXPECT_NE(s.c.current, s.c.newer);
    EXPECT_NE(s.c.current, s.c.older);
    char buf[96];
    FgPresentInfo p{kCaptureBufB, 0, 1, 0};
    EXPECT_STREQ(fg_pair_eligibility(&s.c, p, buf), "");
    EXPECT_EQ(b.linear, 1);
}

// The cases of the pair check, each with its reason text.
TEST(FgCapture, PairCheckReasons) {
    char buf[96];
    struct Row {
        const char *name;
        void (*setup)(Stream &s);
        FgRect present;
        const char *reason;
    } rows[] = {
        {"fresh", [](Stream &) {}, kCaptureBufA, "older list invalid"},
        {"one frame", [](Stream &s) { s.present(kCaptureBufA), s.present(kCaptureBufB), s.frame(kCaptureBufA, 0); }, kCaptureBufA,
         "older list invalid"},
        {"two frames", [](Stream &s) { s.present(kCaptureBufA), s.present(kCaptureBufB), s.frame(kCaptureBufA, 0), s.frame(kCaptureBufB, 2); },
         kCaptureBufB, ""},
        {"present of the other buffer",
         [](Stream &s) { s.present(kCaptureBufA), s.present(kCaptureBufB), s.frame(kCaptureBufA, 0), s.frame(kCaptureBufB, 2); }, kCaptureBufA,
         "newer list is another buffer"},
        {"size change",
         [](Stream &s) {
             s.present(kCaptureBufA), s.present(kCaptureBufB), s.frame(kCaptureBufA, 0);
             s.present(FgRect{0, 256, 256, 240});
             s.frame(FgRect{0, 256, 256, 240}, 2);
         },
         FgRect{0, 256, 256, 240}, "display size changed 320x240@0,0 -> 256x240@0,256"},
        {"wide width",
         [](Stream &s) {
             s.present(kCaptureBufA), s.present(kCaptureBufB), s.frame(kCaptureBufA, 0);
             s.c.surface.wide_width = 428;
             s.frame(kCaptureBufB, 2);
         },
         kCaptureBufB, "wide width changed"},
        {"no scale",
         [](Stream &s) {
             s.present(kCaptureBufA), s.present(kCaptureBufB);
             s.c.surface.scale = 0;
             s.frame(kCaptureBufA, 0);
             s.c.surface.scale = 2;
             s.frame(kCaptureBufB, 2);
         },
         kCaptureBufB, "no scale"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Stream s;
        row.setup(s);
        EXPECT_STREQ(fg_pair_eligibility(&s.c, FgPresentInfo{row.present, 0, 0, 0}, buf), row.reason);
    }
}

// A reset in the middle of a frame: the next record is sealed invalid, so
// two more flips are needed before the pair can be used.
TEST(FgCapture, FirstRecordAfterAResetIsInvalid) {
    Stream s;
    s.present(kCaptureBufA);
    s.present(kCaptureBufB);
    s.frame(kCaptureBufA, 0);
    s.frame(kCaptureBufB, 1);
    char buf[96];
    ASSERT_STREQ(fg_pair_eligibility(&s.c, FgPresentInfo{kCaptureBufB, 0, 0, 0}, buf), "");
    s.c.reset_request = true;
    s.frame(kCaptureBufA, 2);  // honoured at this present: this record started mid-frame
    EXPECT_EQ(s.c.slot[s.c.newer].valid, 0);
    EXPECT_STREQ(fg_pair_eligibility(&s.c, FgPresentInfo{kCaptureBufA, 0, 0, 0}, buf), "older list invalid");
    s.frame(kCaptureBufB, 3);
    EXPECT_STREQ(fg_pair_eligibility(&s.c, FgPresentInfo{kCaptureBufB, 0, 0, 0}, buf), "older list invalid");
    s.frame(kCaptureBufA, 4);
    EXPECT_STREQ(fg_pair_eligibility(&s.c, FgPresentInfo{kCaptureBufA, 0, 0, 0}, buf), "");
}

// Drawing whose area lies in no known buffer stays in the current record;
// a fifth display buffer drops the oldest and forgets the current one.
TEST(FgCapture, DisplayBufferTable) {
    Stream s;
    s.present(kCaptureBufA);
    s.present(kCaptureBufB);
    s.area(kCaptureBufA);
    s.flat(0, 0, 10, 0, 0, 10);
    EXPECT_EQ(s.c.cur_buffer, 0);
    s.area(FgRect{640, 0, 64, 64});  // an off-screen texture page
    s.flat(640, 0, 650, 0, 640, 10);
    EXPECT_EQ(s.c.cur_buffer, 0);
    EXPECT_EQ(s.c.slot[s.c.current].record_count(), 3u);
    EXPECT_EQ(s.c.prims.size(), 2u);
    // The same origin with a new size replaces the entry.
    fg_capture_note_present(&s.c, FgRect{0, 0, 368, 240});
    EXPECT_EQ(s.c.buffer_count, 2);
    EXPECT_EQ(s.c.buffers[0].w, 368);
    fg_capture_note_present(&s.c, FgRect{320, 0, 320, 240});
    fg_capture_note_present(&s.c, FgRect{320, 256, 320, 240});
    EXPECT_EQ(s.c.buffer_count, 4);
    EXPECT_EQ(s.c.cur_buffer, 0);
    fg_capture_note_present(&s.c, FgRect{640, 256, 320, 240});
    EXPECT_EQ(s.c.buffer_count, 4);
    EXPECT_EQ(s.c.cur_buffer, -1);
    EXPECT_EQ(s.c.buffers[0].y, 256);
    EXPECT_EQ(s.c.buffers[3].x, 640);
}

// Fills, rectangles and lines are stored for the redraw but never yield a
// primitive; a view record matches only a triangle within 1.5 pixels of
// its projected positions, and is forgotten after one triangle.
TEST(FgCapture, PrimitivesAndViewData) {
    Stream s;
    s.present(kCaptureBufA);
    s.area(kCaptureBufA);
    s.fill(FgRect{0, 0, 320, 240});
    s.rec(kFgRecFlatRect, {10, 10, 20, 20, 1});
    s.rec(kFgRecFlatLine, {10, 10, 50, 50, 1});
    s.rec(kFgRecShadedLine, {10, 10, 1, 50, 50, 2});
    EXPECT_TRUE(s.c.prims.empty());
    const int32_t id[3] = {7, 8, 9};
    const int32_t scr[6] = {100, 100, 140, 100, 100, 140};
    const int32_t P[9] = {-60, -20, 1000, 20, -20, 1000, -60, 20, 1000};
    s.view(id, scr, P);
    s.flat(101, 100, 141, 101, 100, 139);  // within 1.5 px
    s.view(id, scr, P);
    s.flat(102, 100, 142, 100, 102, 140);  // 2 px off
    s.flat(100, 100, 140, 100, 100, 140);  // no view record any more
    ASSERT_EQ(s.c.prims.size(), 3u);
    EXPECT_EQ(s.c.view_records, 2u);
    EXPECT_EQ(s.c.prims[0].ident[1], 8u);
    EXPECT_FLOAT_EQ(s.c.prims[0].X[1], 20.0f);
    EXPECT_FLOAT_EQ(s.c.prims[0].Z[2], 1000.0f);
    EXPECT_FLOAT_EQ(s.c.prims[0].H[0], 256.0f);
    EXPECT_EQ(s.c.prims[1].ident[0], 0u);
    EXPECT_EQ(s.c.prims[2].ident[0], 0u);
    // Precise positions replace the integer ones, for one triangle.
    s.rec(kFgRecPreciseXy, {1, 10 << 16 | 0x8000, 20 << 16, 30 << 16, 20 << 16, 10 << 16, 40 << 16});
    s.flat(10, 20, 30, 20, 10, 40);
    s.flat(10, 20, 30, 20, 10, 40);
    ASSERT_EQ(s.c.prims.size(), 5u);
    EXPECT_FLOAT_EQ(s.c.prims[3].x[0], 10.5f);
    EXPECT_FLOAT_EQ(s.c.prims[4].x[0], 10.0f);
    // Ignored types are not stored at all.
    const size_t n = s.c.slot[s.c.current].record_count();
    s.rec(8, {0, 0, 1, 1, 2, 2});
    s.rec(kFgRecPresent, {0, 0, 320, 240, 0, 1});
    s.rec(30, {1});
    EXPECT_EQ(s.c.slot[s.c.current].record_count(), n);
}

// Keys: what a primitive is (type, colour, texture coordinates, page and
// palette), not where it is.
TEST(FgCapture, ExtractionKeysTable) {
    float xs[3], ys[3];
    uint32_t k1 = 0, k2 = 0;
    struct Row {
        uint16_t type;
        std::vector<int32_t> a, b;
        bool same;
    } rows[] = {
        {kFgRecFlatTri, {0, 0, 1, 0, 0, 1, 5}, {9, 9, 8, 9, 9, 8, 5}, true},
        {kFgRecFlatTri, {0, 0, 1, 0, 0, 1, 5}, {0, 0, 1, 0, 0, 1, 6}, false},
        {kFgRecShadedTri, {0, 0, 1, 1, 0, 2, 0, 1, 3}, {5, 5, 9, 6, 5, 9, 5, 6, 9}, true},
        {kFgRecTexTri, {0, 0, 1, 2, 1, 0, 3, 4, 0, 1, 5, 6, 7, 8, 9}, {4, 4, 1, 2, 5, 4, 3, 4, 4, 5, 5, 6, 7, 8, 9},
         true},
        {kFgRecTexTri, {0, 0, 1, 2, 1, 0, 3, 4, 0, 1, 5, 6, 7, 8, 9}, {0, 0, 1, 2, 1, 0, 3, 4, 0, 1, 5, 6, 7, 9, 9},
         false},
        {kFgRecShadedTexTri, {0, 0, 1, 2, 3, 1, 0, 3, 4, 3, 0, 1, 5, 6, 3, 7, 8, 9, 10},
         {0, 0, 1, 2, 3, 1, 0, 3, 4, 3, 0, 1, 5, 6, 3, 7, 8, 9, 11}, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        ASSERT_TRUE(fg_extract_vertices(r.type, r.a.data(), uint32_t(r.a.size() * 4), nullptr, xs, ys, &k1));
        ASSERT_TRUE(fg_extract_vertices(r.type, r.b.data(), uint32_t(r.b.size() * 4), nullptr, xs, ys, &k2));
        EXPECT_EQ(k1 == k2, r.same);
    }
    // Short payloads and other types draw no triangle.
    const int32_t w[7] = {};
    EXPECT_FALSE(fg_extract_vertices(kFgRecFlatTri, w, 24, nullptr, xs, ys, &k1));
    EXPECT_FALSE(fg_extract_vertices(kFgRecFlatRect, w, 28, nullptr, xs, ys, &k1));
    // A projected triangle carries homogeneous double positions (x*w, y*w,
    // w): the screen position is the quotient.
    std::vector<uint8_t> proj(3 * 8 * 8 + 24);
    for (int v = 0; v < 3; v++) {
        const double w = 2.0 + v;
        const double d[8] = {(10.25 + v) * w, 20.5 * w, w, 3.0, 4.0, 1, 1, 1};
        std::memcpy(proj.data() + v * 64, d, 64);
    }
    ASSERT_TRUE(fg_extract_vertices(kFgRecProjected, proj.data(), uint32_t(proj.size()), nullptr, xs, ys, &k1));
    EXPECT_FLOAT_EQ(xs[2], 12.25f);
    EXPECT_FLOAT_EQ(ys[1], 20.5f);
    // Other texture coordinates give another key; a vertex at w <= 0 or a
    // short payload gives no triangle.
    std::vector<uint8_t> moved = proj;
    const double u2 = 7.0;
    std::memcpy(moved.data() + 3 * 8, &u2, 8);
    ASSERT_TRUE(fg_extract_vertices(kFgRecProjected, moved.data(), uint32_t(moved.size()), nullptr, xs, ys, &k2));
    EXPECT_NE(k1, k2);
    EXPECT_FALSE(fg_extract_vertices(kFgRecProjected, proj.data(), uint32_t(proj.size() - 4), nullptr, xs, ys, &k2));
    std::vector<uint8_t> behind = proj;
    const double w0 = 0.0;
    std::memcpy(behind.data() + 2 * 8, &w0, 8);
    EXPECT_FALSE(fg_extract_vertices(kFgRecProjected, behind.data(), uint32_t(behind.size()), nullptr, xs, ys, &k2));
}

// FNV-1a over words hashes each word's bytes lowest first.
TEST(FgCapture, FnvOfWords) {
    const uint32_t w[1] = {0x64636261};  // "abcd"
    EXPECT_EQ(fg_fnv_words(w, 1, 0x811c9dc5u), 0xce3479bdu);
    EXPECT_EQ(fg_fnv_words(w, 0, 0x811c9dc5u), 0x811c9dc5u);
}

// Two frames of a lattice scene drawn through view records, the camera
// moved between them: the captured lists give the camera estimate the
// motion that was applied.
TEST(FgCapture, CapturedFramesGiveTheCameraMotionBack) {
    const int nx = 8, ny = 6;
    const double yaw = 0.06, h = 256.0;
    const double T[3] = {12.0, -8.0, 30.0};
    auto point = [&](int i, int j, int frame, double out[3]) {
        const double a[3] = {4 * (-140.0 + 40 * i), 4 * (-100.0 + 40 * j), 4 * (400.0 + 30 * i + 20 * j)};
        if (frame == 0) {
            std::memcpy(out, a, sizeof a);
            return;
        }
        const double c = std::cos(yaw), s = std::sin(yaw);
        out[0] = c * a[0] + s * a[2] + T[0];
        out[1] = a[1] + T[1];
        out[2] = -s * a[0] + c * a[2] + T[2];
    };
    Stream st;
    st.present(kCaptureBufA);
    st.present(kCaptureBufB);
    for (int frame = 0; frame < 2; frame++) {
        const FgRect b = frame == 0 ? kCaptureBufA : kCaptureBufB;
        st.area(b);
        st.fill(b);
        auto tri = [&](int i0, int j0, int i1, int j1, int i2, int j2) {
            const int ii[3] = {i0, i1, i2}, jj[3] = {j0, j1, j2};
            int32_t id[3], scr[6], P[9];
            for (int k = 0; k < 3; k++) {
                double p[3];
                point(ii[k], jj[k], frame, p);
                id[k] = 1 + ii[k] * ny + jj[k];
                for (int q = 0; q < 3; q++) P[3 * k + q] = int32_t(std::lround(p[q]));
                scr[2 * k] = int32_t(std::lround(h * P[3 * k] / P[3 * k + 2] + 160.0)) + b.x;
                scr[2 * k + 1] = int32_t(std::lround(h * P[3 * k + 1] / P[3 * k + 2] + 120.0)) + b.y;
            }
            st.view(id, scr, P);
            st.flat(scr[0], scr[1], scr[2], scr[3], scr[4], scr[5]);
        };
        for (int i = 0; i + 1 < nx; i++)
            for (int j = 0; j + 1 < ny; j++) {
                tri(i, j, i + 1, j, i, j + 1);
                tri(i + 1, j, i + 1, j + 1, i, j + 1);
            }
        st.present(b);
    }
    char buf[96];
    ASSERT_STREQ(fg_pair_eligibility(&st.c, FgPresentInfo{kCaptureBufB, 0, 0, 0}, buf), "");
    const FgFrameRecord &older = st.c.slot[st.c.older], &newer = st.c.slot[st.c.newer];
    ASSERT_EQ(newer.list.size(), size_t(2 * (nx - 1) * (ny - 1)));
    for (const FgListItem &it : newer.list) ASSERT_TRUE(fg_item_has_view(it));
    FgEstimate e;
    std::vector<FgPlacement> pl;
    ASSERT_EQ(fg_camera_estimate(older.list, newer.list, fg_camera_params(0), &e, &pl), 1) << e.reason;
    EXPECT_EQ(e.views, 1u);
    EXPECT_EQ(e.view[0].pairs, uint32_t(nx * ny));
    EXPECT_NEAR(2.0 * std::acos(std::min(1.0, std::fabs(e.view[0].qw))), yaw, 0.002);
    EXPECT_NEAR(e.view[0].tx, T[0], 1.5);
    EXPECT_NEAR(e.view[0].ty, T[1], 1.5);
    EXPECT_NEAR(e.view[0].tz, T[2], 1.5);
    EXPECT_EQ(e.place_camera, uint32_t(3 * newer.list.size()));
    // Halfway, every vertex lies between its two frames' screen positions.
    std::vector<float> X, Y;
    FgMargins m[4];
    fg_reproject_vertices(newer.list, &e, pl, 0.5, &X, &Y, m);
    ASSERT_EQ(X.size(), 3 * newer.list.size());
    const uint32_t ident = newer.list[0].ident[0];
    float ox = 0;
    for (const FgListItem &it : older.list)
        for (int k = 0; k < 3; k++)
            if (it.ident[k] == ident) ox = it.x[k];
    const float nxp = newer.list[0].x[0];
    EXPECT_GT(std::fabs(nxp - ox), 4.0f);
    EXPECT_NEAR(X[0], 0.5f * (nxp + ox), 0.25f * std::fabs(nxp - ox));
}

}  // namespace
