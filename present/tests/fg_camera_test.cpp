// Camera estimate and vertex placement on synthetic frames: a lattice of
// view-space points seen from two camera poses with a known motion between
// them, projected the way the geometry engine projects (H = 256).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "present/fg_camera.h"

namespace {

constexpr double kProjH = 256.0;

struct Vec {
    double x, y, z;
};

struct Pose {
    double R[3][3];
    Vec T;
};

// Rotation about the vertical axis by `yaw` then about x by `pitch`.
Pose make_pose(double yaw, double pitch, Vec T) {
    double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    double Ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
    double Rx[3][3] = {{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}};
    Pose p{};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++) p.R[r][c] += Rx[r][k] * Ry[k][c];
    p.T = T;
    return p;
}
Vec apply(const Pose &p, Vec a) {
    return {p.R[0][0] * a.x + p.R[0][1] * a.y + p.R[0][2] * a.z + p.T.x,
            p.R[1][0] * a.x + p.R[1][1] * a.y + p.R[1][2] * a.z + p.T.y,
            p.R[2][0] * a.x + p.R[2][1] * a.y + p.R[2][2] * a.z + p.T.z};
}

// An 8 x 6 lattice on a slanted surface; points of the "other" frame.
std::vector<Vec> lattice(int nx = 8, int ny = 6) {
    std::vector<Vec> pts;
    for (int i = 0; i < nx; i++)
        for (int j = 0; j < ny; j++) pts.push_back({-140.0 + 40 * i, -100.0 + 40 * j, 400.0 + 30 * i + 20 * j});
    return pts;
}

// Triangles over the lattice cells, with identities 1 + index and the
// projected screen positions.
std::vector<FgListItem> frame_items(const std::vector<Vec> &pts, int nx, int ny, uint32_t view_key = 0x1234,
                                    uint32_t ident_base = 1) {
    std::vector<FgListItem> items;
    auto add = [&](int a, int b, int c) {
        FgListItem it{};
        it.view_key = view_key;
        it.key = view_key ^ 0x55;
        it.area_x1 = 0;
        it.area_y1 = 0;
        it.area_x2 = 319;
        it.area_y2 = 239;
        int idx[3] = {a, b, c};
        for (int k = 0; k < 3; k++) {
            const Vec &p = pts[size_t(idx[k])];
            it.ident[k] = ident_base + uint32_t(idx[k]);
            it.X[k] = float(p.x);
            it.Y[k] = float(p.y);
            it.Z[k] = float(p.z);
            it.H[k] = float(kProjH);
            it.x[k] = float(kProjH * p.x / p.z + 160.0);
            it.y[k] = float(kProjH * p.y / p.z + 120.0);
        }
        it.record = uint32_t(items.size());
        items.push_back(it);
    };
    for (int i = 0; i + 1 < nx; i++)
        for (int j = 0; j + 1 < ny; j++) {
            int p00 = i * ny + j, p10 = (i + 1) * ny + j, p01 = i * ny + j + 1, p11 = (i + 1) * ny + j + 1;
            add(p00, p10, p01);
            add(p10, p11, p01);
        }
    return items;
}

struct Scene {
    std::vector<Vec> other_pts, ref_pts;
    std::vector<FgListItem> other, ref;
};
Scene scene(const Pose &motion, int nx = 8, int ny = 6) {
    Scene s;
    s.other_pts = lattice(nx, ny);
    for (const Vec &a : s.other_pts) s.ref_pts.push_back(apply(motion, a));
    s.other = frame_items(s.other_pts, nx, ny);
    s.ref = frame_items(s.ref_pts, nx, ny);
    return s;
}

double angle_of(const FgViewFit &v) { return 2.0 * std::acos(std::min(1.0, std::fabs(v.qw))); }

TEST(FgCamera, RecoversAKnownCameraMotion) {
    Pose motion = make_pose(0.1, 0.03, {5, -3, 10});
    Scene s = scene(motion);
    FgEstimate e;
    std::vector<FgPlacement> pl;
    ASSERT_EQ(fg_camera_estimate(s.other, s.ref, fg_camera_params(0), &e, &pl), 1) << e.reason;
    EXPECT_EQ(e.views, 1u);
    const FgViewFit &v = e.view[0];
    EXPECT_EQ(v.ref_points, 48u);
    EXPECT_EQ(v.pairs, 48u);
    EXPECT_EQ(v.inliers, 48u);
    // The rotation angle of yaw 0.1 then pitch 0.03 about perpendicular axes.
    double trace = motion.R[0][0] + motion.R[1][1] + motion.R[2][2];
    EXPECT_NEAR(angle_of(v), std::acos((trace - 1) / 2), 1e-6);
    EXPECT_NEAR(v.tx, 5, 1e-4);
    EXPECT_NEAR(v.ty, -3, 1e-4);
    EXPECT_NEAR(v.tz, 10, 1e-4);
    EXPECT_EQ(e.place_camera, 3u * s.ref.size());
    EXPECT_EQ(e.place_object + e.place_neighbour + e.place_unchanged, 0u);
}

TEST(FgCamera, PlacementAtPhaseFollowsThePartialMotion) {
    Pose motion = make_pose(0.12, 0.0, {8, 0, -20});
    Scene s = scene(motion);
    FgEstimate e;
    std::vector<FgPlacement> pl;
    ASSERT_EQ(fg_camera_estimate(s.other, s.ref, fg_camera_params(0), &e, &pl), 1) << e.reason;
    for (double t : {0.0, 0.25, 0.5, 0.75}) {
        std::vector<float> X, Y;
        FgMargins m[4];
        fg_reproject_vertices(s.ref, &e, pl, t, &X, &Y, m);
        // Expected: the other frame's points moved by the fraction t of the
        // motion (rotation by t of the angle about the same axis, t of T).
        Pose part = make_pose(0.12 * t, 0.0, {8 * t, 0, -20 * t});
        for (size_t i = 0; i < s.ref.size(); i++)
            for (int k = 0; k < 3; k++) {
                uint32_t id = s.ref[i].ident[k] - 1;
                Vec p = apply(part, s.other_pts[id]);
                EXPECT_NEAR(X[i * 3 + size_t(k)], kProjH * p.x / p.z + 160.0, 0.02) << t;
                EXPECT_NEAR(Y[i * 3 + size_t(k)], kProjH * p.y / p.z + 120.0, 0.02) << t;
            }
    }
    // At t >= 1 the reference positions stand.
    std::vector<float> X, Y;
    fg_reproject_vertices(s.ref, &e, pl, 1.0, &X, &Y, nullptr);
    EXPECT_EQ(X[0], s.ref[0].x[0]);
}

TEST(FgCamera, ViewTransformsAgreeWithEachOther) {
    Pose motion = make_pose(0.2, -0.05, {4, 2, 6});
    Scene s = scene(motion);
    FgEstimate e;
    std::vector<FgPlacement> pl;
    ASSERT_EQ(fg_camera_estimate(s.other, s.ref, fg_camera_params(0), &e, &pl), 1);
    FgMatrix a, b;
    ASSERT_TRUE(fg_view_transform(e, 0, 0.4, &a));
    ASSERT_TRUE(fg_view_transform_from_other(e, 0, 0.4, &b));
    // Reference point -> phase equals its other-frame point -> phase.
    for (size_t i = 0; i < s.ref_pts.size(); i += 7) {
        Vec P = s.ref_pts[i], A = s.other_pts[i];
        for (int r = 0; r < 3; r++) {
            double pa = a.m[r][0] * P.x + a.m[r][1] * P.y + a.m[r][2] * P.z + a.c[r];
            double pb = b.m[r][0] * A.x + b.m[r][1] * A.y + b.m[r][2] * A.z + b.c[r];
            EXPECT_NEAR(pa, pb, 1e-3);  // positions are stored as floats
        }
    }
    EXPECT_FALSE(fg_view_transform(e, 1, 0.5, &a));
    EXPECT_FALSE(fg_view_transform(e, -1, 0.5, &a));
}

TEST(FgCamera, SafetyLimitsOfTheFit) {
    struct Row {
        double yaw;
        Vec T;
        int ok;
        const char *reason;
    } rows[] = {
        {0.349, {0, 0, 0}, 1, ""},
        {0.36, {0, 0, 0}, 0, "camera turned too far"},
        // Reference depths 150..460 (median about 300): a shift of 250 is too far.
        {0.0, {0, 0, -250}, 0, "camera moved too far"},
        {0.0, {0, 0, -100}, 1, ""},
    };
    for (const Row &r : rows) {
        Scene s = scene(make_pose(r.yaw, 0, r.T));
        FgEstimate e;
        std::vector<FgPlacement> pl;
        EXPECT_EQ(fg_camera_estimate(s.other, s.ref, fg_camera_params(0), &e, &pl), r.ok) << r.yaw;
        EXPECT_STREQ(e.reason, r.reason) << r.yaw;
        if (!r.ok) {
            for (const FgPlacement &p : pl) ASSERT_EQ(p.kind, kFgUnchanged);
        }
    }
}

TEST(FgCamera, ViewCountsAndSmallViews) {
    Scene s = scene(make_pose(0.05, 0, {0, 0, 0}));
    FgEstimate e;
    std::vector<FgPlacement> pl;
    // No view data at all.
    std::vector<FgListItem> flat = s.ref;
    for (FgListItem &it : flat) it.ident[0] = it.ident[1] = it.ident[2] = 0;
    EXPECT_EQ(fg_camera_estimate(s.other, flat, fg_camera_params(0), &e, &pl), 0);
    EXPECT_STREQ(e.reason, "no projections");
    // Five views.
    std::vector<FgListItem> many = s.ref;
    for (size_t i = 0; i < many.size(); i++) many[i].view_key = uint32_t(i % 5);
    EXPECT_EQ(fg_camera_estimate(s.other, many, fg_camera_params(0), &e, &pl), 0);
    EXPECT_STREQ(e.reason, "too many views");
    // Two small views (under 24 items each) that cannot be fitted never fail
    // the estimate.
    Scene a = scene(make_pose(0.05, 0, {0, 0, 0}), 4, 4);  // 18 items
    std::vector<FgListItem> other = a.other, ref = a.ref;
    std::vector<FgListItem> b_other = frame_items(a.other_pts, 4, 4, 0x99, 1000);
    std::vector<FgListItem> b_ref = frame_items(a.ref_pts, 4, 4, 0x99, 1000);
    other.insert(other.end(), b_other.begin(), b_other.end());
    ref.insert(ref.end(), b_ref.begin(), b_ref.end());
    EXPECT_EQ(fg_camera_estimate(other, ref, fg_camera_params(0), &e, &pl), 1);
    EXPECT_EQ(e.views, 2u);
    EXPECT_STREQ(e.view[0].reason, "few pairs");
    EXPECT_EQ(e.place_unchanged, uint32_t(pl.size()));
    // One large view without partners fails it.
    Scene big = scene(make_pose(0.05, 0, {0, 0, 0}));
    std::vector<FgListItem> lonely = big.other;
    for (FgListItem &it : lonely)
        for (uint32_t &id : it.ident) id += 5000;
    EXPECT_EQ(fg_camera_estimate(lonely, big.ref, fg_camera_params(0), &e, &pl), 0);
    EXPECT_STREQ(e.reason, "few pairs");
}

TEST(FgCamera, AmbiguousIdentityGivesNoPair) {
    Scene s = scene(make_pose(0.05, 0, {0, 0, 0}));
    // The other frame holds identity 1 twice, at nearly the same distance.
    FgListItem twin = s.other[0];
    twin.X[0] += 0.5f;
    twin.Z[0] += 0.0f;
    FgListItem twin2 = s.other[0];
    twin2.X[0] -= 0.5f;
    std::vector<FgListItem> other = s.other;
    // Replace the original occurrence: the two copies straddle it.
    for (FgListItem &it : other)
        for (int k = 0; k < 3; k++)
            if (it.ident[k] == 1) it.X[k] += 0.5f;
    other.push_back(twin2);
    FgViewFit v{};
    v.key = 0x1234;
    std::vector<FgPair> pairs;
    std::vector<uint8_t> inl;
    fg_camera_fit(other, s.ref, fg_camera_params(0), &v, &pairs, &inl, nullptr);
    EXPECT_EQ(v.pairs, 47u);
    for (const FgPair &p : pairs) EXPECT_NE(p.ident, 1u);
}

TEST(FgCamera, SmallIndependentMotionIsObjectPlaced) {
    Pose motion = make_pose(0.05, 0, {2, 0, 0});
    Scene s = scene(motion);
    // Points 20..23 moved on their own by 6 units in the reference frame.
    for (FgListItem &it : s.ref)
        for (int k = 0; k < 3; k++)
            if (it.ident[k] >= 21 && it.ident[k] <= 24) {
                it.X[k] += 6.0f;
                it.x[k] = float(kProjH * it.X[k] / it.Z[k] + 160.0);
            }
    FgEstimate e;
    std::vector<FgPlacement> pl;
    ASSERT_EQ(fg_camera_estimate(s.other, s.ref, fg_camera_params(0), &e, &pl), 1) << e.reason;
    EXPECT_EQ(e.view[0].inliers, 44u);
    for (size_t i = 0; i < s.ref.size(); i++)
        for (int k = 0; k < 3; k++) {
            uint32_t id = s.ref[i].ident[k];
            const FgPlacement &p = pl[i * 3 + size_t(k)];
            if (id >= 21 && id <= 24) {
                EXPECT_EQ(p.kind, kFgObject) << id;
                // The other frame's own position is kept for interpolation.
                EXPECT_NEAR(p.ax, s.other_pts[id - 1].x, 1e-3);
            } else {
                EXPECT_EQ(p.kind, kFgCamera) << id;
            }
        }
    EXPECT_GT(e.place_object, 0u);
}

TEST(FgCamera, UntrackedVerticesTakeTheirTriangleAverage) {
    Scene s = scene(make_pose(0.05, 0, {3, 0, 0}));
    // One triangle loses the identity of one vertex: it becomes a neighbour.
    FgListItem &it = s.ref[10];
    it.ident[2] = 0;
    FgEstimate e;
    std::vector<FgPlacement> pl;
    ASSERT_EQ(fg_camera_estimate(s.other, s.ref, fg_camera_params(0), &e, &pl), 1);
    EXPECT_EQ(pl[10 * 3 + 2].kind, kFgNeighbour);
    EXPECT_EQ(pl[10 * 3 + 2].view, 0);
    EXPECT_EQ(e.place_neighbour, 1u);
    std::vector<float> X, Y;
    fg_reproject_vertices(s.ref, &e, pl, 0.5, &X, &Y, nullptr);
    // The vertex shares its place with tracked vertices of other triangles,
    // so welding moves it with them.
    uint32_t id = s.ref[10].ident[0];
    (void)id;
    float want_x = 0, want_y = 0;
    bool found = false;
    for (size_t i = 0; i < s.ref.size() && !found; i++)
        for (int k = 0; k < 3; k++)
            if (i != 10 && s.ref[i].x[k] == it.x[2] && s.ref[i].y[k] == it.y[2]) {
                want_x = X[i * 3 + size_t(k)];
                want_y = Y[i * 3 + size_t(k)];
                found = true;
                break;
            }
    ASSERT_TRUE(found);
    EXPECT_NEAR(X[10 * 3 + 2], want_x, 1e-3);
    EXPECT_NEAR(Y[10 * 3 + 2], want_y, 1e-3);
}

TEST(FgCamera, VertexPassingTheNearLimitIsClampedAndCounted) {
    // The camera backs away by 100; a reference vertex only 30 deep lay
    // behind the camera before the motion, so half way it would be at
    // depth -20: it is clamped to max(16, Z/4) and counted, not dropped.
    Scene s = scene(make_pose(0.0, 0.0, {0, 0, 100}));
    FgEstimate e;
    std::vector<FgPlacement> pl;
    ASSERT_EQ(fg_camera_estimate(s.other, s.ref, fg_camera_params(0), &e, &pl), 1) << e.reason;
    std::vector<float> X, Y;
    fg_reproject_vertices(s.ref, &e, pl, 0.5, &X, &Y, nullptr);
    EXPECT_EQ(e.clamped, 0u);
    s.ref[0].Z[0] = 30.0f;
    fg_reproject_vertices(s.ref, &e, pl, 0.5, &X, &Y, nullptr);
    EXPECT_EQ(e.clamped, 1u);
    EXPECT_TRUE(std::isfinite(X[0]));
    EXPECT_TRUE(std::isfinite(Y[0]));
}

TEST(FgObjects, InterpolationAndMovedFlags) {
    // Two-dimensional items (no view data): a small sprite that moved by 10
    // pixels, one that stayed, and one that jumped too far.
    auto item = [](uint32_t key, float x, float y, float size) {
        FgListItem it{};
        it.key = key;
        it.view_key = 7;
        it.x[0] = x;
        it.y[0] = y;
        it.x[1] = x + size;
        it.y[1] = y;
        it.x[2] = x;
        it.y[2] = y + size;
        return it;
    };
    std::vector<FgListItem> ref = {item(1, 100, 100, 16), item(2, 50, 50, 16), item(3, 200, 10, 16),
                                   item(4, 10, 10, 80)};
    std::vector<FgListItem> other = {item(1, 90, 100, 16), item(2, 50, 50, 16), item(3, 260, 10, 16),
                                     item(4, 0, 10, 80)};
    std::vector<float> X, Y;
    for (const FgListItem &it : ref)
        for (int k = 0; k < 3; k++) {
            X.push_back(it.x[k]);
            Y.push_back(it.y[k]);
        }
    fg_object_interp(ref, other, 0.25, &X, &Y, 24.0f);
    EXPECT_FLOAT_EQ(X[0], 97.5f);   // moved a quarter of the way
    EXPECT_FLOAT_EQ(X[3], 50.0f);   // did not move
    EXPECT_FLOAT_EQ(X[6], 200.0f);  // too far: left alone
    EXPECT_FLOAT_EQ(X[9], 7.5f);    // big, but moved within the tolerance
    std::vector<uint8_t> flags;
    fg_moved_flags(ref, &other, 24.0f, &flags);
    EXPECT_EQ(flags, (std::vector<uint8_t>{1, 0, 0, 0}));  // the big item is over 48 x 48
    fg_moved_flags(ref, nullptr, 24.0f, &flags);
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0, 0, 0}));
    // f outside (0, 1) leaves positions alone.
    std::vector<float> X2 = {100, 116, 100}, Y2 = {100, 100, 116};
    std::vector<FgListItem> one = {ref[0]};
    fg_object_interp(one, other, 1.0, &X2, &Y2, 24.0f);
    EXPECT_FLOAT_EQ(X2[0], 100.0f);
}

TEST(FgCamera, MedianDepth) {
    EXPECT_DOUBLE_EQ(fg_median_depth({}), 0.0);
    EXPECT_DOUBLE_EQ(fg_median_depth({5, 5, 5}), 5.0);
    // 0..63 in steps of 1: bins of width 63/64; half the points by bin 31.
    std::vector<float> z;
    for (int i = 0; i <= 63; i++) z.push_back(float(i));
    double m = fg_median_depth(z);
    EXPECT_NEAR(m, 0 + (31 + 0.5) * 63.0 / 64.0, 1e-9);
}

}  // namespace
