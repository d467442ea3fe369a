// Projection adjustments: the field-of-view ratio on H, the horizontal
// squash of projected X, and the snapshot the post effects read.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gte/tests/gte_fixture.h"

namespace {

TEST_F(GteTest, FieldOfViewRatioScalesH) {
    EXPECT_EQ(gte_projection_distance(0x100), 0x100u);  // 1:1 leaves H
    gte_set_fov_ratio(1000, 8000);                         // fov_scale 8
    EXPECT_EQ(gte_projection_distance(0x100), 0x20u);
    EXPECT_EQ(gte_projection_distance(0), 0u);
    EXPECT_EQ(gte_projection_distance(3), 1u);  // 3 / 8 truncates to 0, clamped to 1
    gte_set_fov_ratio(1000, 100);               // fov_scale 0.1
    EXPECT_EQ(gte_projection_distance(0x2000), 0xFFFFu);
    EXPECT_EQ(gte_projection_distance(0xFFFF8000), 0xFFFFu);  // H is used as unsigned 16 bits
    gte_set_fov_ratio(0, 5);
    EXPECT_EQ(gte_projection_distance(0x1234), 0x1234u);
}

TEST_F(GteTest, AspectSetsTheSquashRatio) {
    struct Row {
        int32_t num, den, want_num, want_den;
    } rows[] = {{16, 9, 3, 4}, {21, 9, 4, 7}, {4, 3, 1, 1}, {0, 9, 1, 1}, {16, -1, 1, 1}};
    for (const Row &r : rows) {
        gte_set_aspect(r.num, r.den);
        int32_t n = 0, d = 0;
        gte_squash_ratio(&n, &d);
        EXPECT_EQ(n, r.want_num) << r.num << ":" << r.den;
        EXPECT_EQ(d, r.want_den) << r.num << ":" << r.den;
    }
}

// RTPS of V0 = (x, 0, 0x100) with n = 1.0 and OFX = 0: SX = x * ratio.
uint32_t project_x(CpuContext &ctx, int16_t x) {
    gte_apply(ctx, {{'c', RT0, 0x1000}, {'c', RT2, 0x1000}, {'c', RT33, 0x1000}, {'c', H, 0x100},
                    {'d', VXY0, uint16_t(x)}, {'d', VZ0, 0x100}});
    gte_execute(&ctx, 0x01 | 1u << 19, 0);
    return gte_read_data(&ctx, SXY2);
}

TEST_F(GteTest, SquashScalesProjectedXTowardZero) {
    EXPECT_EQ(project_x(ctx, 100), 100u);
    gte_set_aspect(16, 9);
    EXPECT_EQ(project_x(ctx, 100), 75u);  // 100 * 3 / 4
    // -7 * 0x10000 * 3 / 4 = -0x54000 -> >> 16 = -6 (the product truncates
    // toward zero before the shift floors).
    EXPECT_EQ(project_x(ctx, -7), 0x0000FFFAu);
    // While widescreen reports a bypass the squash does not apply.
    gte_hooks.squash_bypassed = [] { return 1; };
    EXPECT_EQ(project_x(ctx, 100), 100u);
}

TEST_F(GteTest, SnapshotPublishesOnlyWhileEnabled) {
    GteProjectionSnapshot s{};
    EXPECT_EQ(gte_projection_snapshot_read(&s), 0);
    EXPECT_EQ(gte_projection_snapshot_read(nullptr), 0);
    EXPECT_EQ(gte_projection_snapshot_enable(1), 1);
    EXPECT_EQ(gte_projection_snapshot_enable(1), 1);
    EXPECT_EQ(gte_projection_snapshot_read(&s), 0);  // nothing projected since enabling
    gte_apply(ctx, {{'c', OFX, 0x00A00000}, {'c', OFY, 0x00780000}});
    project_x(ctx, 1);
    ASSERT_EQ(gte_projection_snapshot_read(&s), 1);
    EXPECT_EQ(s.h, 0x100u);
    EXPECT_EQ(s.ofx, 0x00A00000);
    EXPECT_EQ(s.ofy, 0x00780000);
    EXPECT_EQ(gte_projection_snapshot_enable(0), 0);
    EXPECT_EQ(gte_projection_snapshot_read(&s), 0);
}

TEST_F(GteTest, SnapshotReaderOnAnotherThreadSeesConsistentSets) {
    // The writer alternates between two sets; a reader never sees a mix.
    gte_projection_snapshot_enable(1);
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, good{0};
    std::thread reader([&] {
        while (!stop) {
            GteProjectionSnapshot s{};
            if (!gte_projection_snapshot_read(&s)) continue;
            bool a = s.h == 1 && s.ofx == 10 && s.ofy == 100, b = s.h == 2 && s.ofx == 20 && s.ofy == 200;
            (a || b ? good : mixed)++;
        }
    });
    for (int i = 0; i < 200000 || good.load() == 0; i++) {
        if (i & 1) gte_projection_publish(1, 10, 100);
        else gte_projection_publish(2, 20, 200);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(good.load(), 0);
}

}  // namespace

// The game file's [video] fov_scale: read once, a bad value reported and
// replaced by the faithful 1.0; the per-frame hand-over turns the scale
// into the ratio on H.
TEST(GteFovScale, ReadFromTheGameFileAndAppliedToH) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("qv_gte_fov_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Row {
        const char *text;
        double want;
        const char *reason;  // null: nothing reported
    } rows[] = {
        {"[video]\nfov_scale = 2\n", 2.0, nullptr},
        {"[video]\nfov_scale = 0.75\n", 0.75, nullptr},
        {"[video]\nfov_scale = 8.0\n", 8.0, nullptr},
        {"[video]\nother = 1\n", 1.0, nullptr},
        {"[game]\nname = \"x\"\n", 1.0, nullptr},
        {"[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = 9\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = \"wide\"\n", 1.0, "must be a number"},
        {"[video\nfov_scale = 2\n", 1.0, ""},
    };
    const fs::path file = dir / "game.toml";
    for (const Row &r : rows) {
        {
            std::ofstream o(file, std::ios::trunc);
            o << r.text;
        }
        testing::internal::CaptureStderr();
        const double got = gte_load_fov_scale(file);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_DOUBLE_EQ(got, r.want) << r.text;
        if (r.reason) {
            EXPECT_NE(err.find("quorvanix: [video] fov_scale ignored ("), std::string::npos) << r.text;
            EXPECT_NE(err.find(r.reason), std::string::npos) << err;
            EXPECT_NE(err.find("using 1.0 (faithful)"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "") << r.text;
        }
    }
    EXPECT_DOUBLE_EQ(gte_load_fov_scale(dir / "absent.toml"), 1.0);
    fs::remove_all(dir);

    gte_apply_fov_scale(2.0);
    EXPECT_EQ(gte_projection_distance(0x100), 0x80u);  // H halved: a wider view
    gte_apply_fov_scale(8.0);
    EXPECT_EQ(gte_projection_distance(0x100), 0x20u);
    gte_apply_fov_scale(1.0);
    EXPECT_EQ(gte_projection_distance(0x100), 0x100u);
    EXPECT_EQ(gte_projection_params.fov_num, 1);
    EXPECT_EQ(gte_projection_params.fov_den, 1);
}
