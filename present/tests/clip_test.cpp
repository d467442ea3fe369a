// Homogeneous triangle clipping and texel bounds of textured triangles.
#include <gtest/gtest.h>

#include <cmath>

#include "present/clip.h"

namespace {

ClipVertex vtx(double x, double y, double w, double a = 0) {
    ClipVertex v{};
    v.v[0] = x;
    v.v[1] = y;
    v.v[2] = w;
    v.v[4] = a;
    return v;
}

TEST(HomogeneousClip, TriangleBehindTheNearPlaneVanishes) {
    ClipVertex tri[3] = {vtx(0, 0, 0.5), vtx(1, 0, 0.9), vtx(0, 1, 0.2)};
    ClipVertex out[8];
    EXPECT_EQ(gl_clip_polygon_homogeneous(tri, out, -1, 1, -1, 1), 0);
}

TEST(HomogeneousClip, InsideTriangleIsKeptWhole) {
    ClipVertex tri[3] = {vtx(0, 0, 2), vtx(1, 0, 2), vtx(0, 1, 2)};
    ClipVertex out[8];
    ASSERT_EQ(gl_clip_polygon_homogeneous(tri, out, -1, 1, -1, 1), 3);
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 3; c++) EXPECT_DOUBLE_EQ(out[i].v[c], tri[i].v[c]) << i << "," << c;
}

TEST(HomogeneousClip, CrossingOneSidePlaneGivesFourVerticesOnThePlane) {
    // Vertex 1 pokes past x = w (x_max 1): the corner is cut off.
    ClipVertex tri[3] = {vtx(0, 0, 1, 0.0), vtx(3, 0, 1, 3.0), vtx(0, 0.5, 1, 0.0)};
    ClipVertex out[8];
    int n = gl_clip_polygon_homogeneous(tri, out, -1, 1, -1, 1);
    ASSERT_EQ(n, 4);
    int on_plane = 0;
    for (int i = 0; i < n; i++) {
        double x = out[i].v[0], w = out[i].v[2];
        EXPECT_LE(x, w + 1e-12);
        if (std::fabs(x - w) < 1e-12) {
            on_plane++;
            // The attribute follows x along the edge it was cut from.
            EXPECT_NEAR(out[i].v[4], 1.0, 1e-12);
        }
    }
    EXPECT_EQ(on_plane, 2);
}

TEST(HomogeneousClip, NearPlaneCutInterpolatesAllComponents) {
    // w runs 0..2 along the edge; the cut at w = 1 lies half way.
    ClipVertex a = vtx(0, 0, 2), b = vtx(0.0, 0, 0), c = vtx(0.2, 0.2, 2);
    for (int k = 3; k < 8; k++) {
        a.v[k] = 10;
        b.v[k] = 20;
        c.v[k] = 10;
    }
    ClipVertex tri[3] = {a, b, c};
    ClipVertex out[8];
    int n = gl_clip_polygon_homogeneous(tri, out, -10, 10, -10, 10);
    ASSERT_EQ(n, 4);
    bool found_mid = false;
    for (int i = 0; i < n; i++)
        if (std::fabs(out[i].v[2] - 1.0) < 1e-12 && std::fabs(out[i].v[0]) < 1e-12) {
            found_mid = true;
            for (int k = 3; k < 8; k++) EXPECT_NEAR(out[i].v[k], 15.0, 1e-12);
        }
    EXPECT_TRUE(found_mid);
}

struct BoundsCase {
    const char *what;
    float pos[3][2];
    int u[3], v[3];
    bool exact;
    TexelRect want;
    int u_after[3], v_after[3];
};

TEST(TexelBounds, Table) {
    const BoundsCase cases[] = {
        // Sprite-like triangle, u rising to the right, v rising down.
        {"rounding drops the last texel", {{0, 0}, {16, 0}, {0, 16}}, {0, 16, 0}, {0, 0, 16}, false,
         {0, 0, 15, 15}, {0, 16, 0}, {0, 0, 16}},
        {"exact keeps the maximum", {{0, 0}, {16, 0}, {0, 16}}, {0, 16, 0}, {0, 0, 16}, true, {0, 0, 16, 16},
         {0, 16, 0}, {0, 0, 16}},
        // u falling to the right: the minimum rises and u moves up by one.
        {"backwards texture", {{0, 0}, {16, 0}, {0, 16}}, {16, 0, 16}, {4, 4, 4}, false, {1, 4, 16, 4},
         {17, 1, 17}, {4, 4, 4}},
        // Opposite winding gives the same answer: the sign follows the area.
        {"other winding", {{0, 0}, {0, 16}, {16, 0}}, {0, 0, 16}, {0, 16, 0}, false, {0, 0, 15, 15}, {0, 0, 16},
         {0, 16, 0}},
        {"crosses a page", {{0, 0}, {10, 0}, {0, 10}}, {250, 260, 255}, {5, 5, 6}, true, {0, 5, 255, 6},
         {250, 260, 255}, {5, 5, 6}},
        {"second page reduces", {{0, 0}, {10, 0}, {0, 10}}, {260, 270, 265}, {300, 300, 310}, true,
         {4, 44, 14, 54}, {260, 270, 265}, {300, 300, 310}},
        // u varies along both axes: no sign, no adjustment.
        {"diagonal gradient", {{0, 0}, {16, 0}, {0, 16}}, {0, 16, 16}, {0, 0, 0}, false, {0, 0, 16, 0},
         {0, 16, 16}, {0, 0, 0}},
        {"zero area", {{0, 0}, {8, 0}, {16, 0}}, {0, 8, 16}, {0, 0, 0}, false, {0, 0, 16, 0}, {0, 8, 16},
         {0, 0, 0}},
    };
    for (const BoundsCase &c : cases) {
        int u[3] = {c.u[0], c.u[1], c.u[2]}, v[3] = {c.v[0], c.v[1], c.v[2]};
        TexelRect r{};
        gl_triangle_texel_bounds(c.pos, u, v, c.exact, &r);
        EXPECT_EQ(r.u_min, c.want.u_min) << c.what;
        EXPECT_EQ(r.v_min, c.want.v_min) << c.what;
        EXPECT_EQ(r.u_max, c.want.u_max) << c.what;
        EXPECT_EQ(r.v_max, c.want.v_max) << c.what;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(u[i], c.u_after[i]) << c.what;
            EXPECT_EQ(v[i], c.v_after[i]) << c.what;
        }
    }
}

}  // namespace
