#include "media/disc/facade.h"

#include <gtest/gtest.h>

#include "media/tests/disc_fixtures.h"

using namespace fixture;

namespace {

// A stand-in mod disc layer whose answers the tests set.
struct FakeLayer {
    int tracks = 0;
    uint32_t list_leadout = 0;
    std::vector<uint32_t> list_starts;  // tracks 2..
    uint32_t extra_start = 0, extra_end = 0;
    int patched = 0;
    int redirect_to = -1;
} g_fake;

const DiscModLayer kFake = {
    [] { return g_fake.tracks; },
    [](int track) -> uint32_t {
        if (track == 0) return g_fake.list_leadout;
        if (track >= 2 && size_t(track - 2) < g_fake.list_starts.size()) return g_fake.list_starts[size_t(track - 2)];
        return 0;
    },
    [] { return g_fake.extra_start; },
    [](uint32_t lba) { return g_fake.extra_start ? std::max(lba, g_fake.extra_end) : lba; },
    [](uint32_t lba, uint8_t *buf, size_t, uint32_t *redirect) -> int {
        if (g_fake.redirect_to >= 0) {
            *redirect = uint32_t(g_fake.redirect_to);
            return 2;
        }
        if (lba == 7777) {
            memset(buf, 0x5A, 2352);
            return 1;
        }
        return 0;
    },
    [](uint32_t lba, bool raw, uint8_t *buf, size_t) -> bool {
        if (!g_fake.extra_start || lba < g_fake.extra_start || lba >= g_fake.extra_end) return false;
        memset(buf, raw ? 0xAB : 0xCD, raw ? 2352 : 2048);
        return true;
    },
    [](uint32_t, bool, uint8_t *data, size_t) {
        g_fake.patched++;
        data[0] ^= 0xFF;
    },
};

struct FacadeTest : ::testing::Test {
    TempDir dir;
    DiscImage img;
    void SetUp() override {
        g_fake = FakeLayer{};
        write_raw_track(dir / "t1.bin", 0, 20, 2);
        write_raw_track(dir / "t2.bin", 0, 10, 0);
        write_text(dir / "d.cue",
                   "FILE t1.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
                   "FILE t2.bin BINARY\n TRACK 02 AUDIO\n INDEX 00 00:00:00\n INDEX 01 00:00:02\n");
        ASSERT_TRUE(disc_image_open(&img, dir / "d.cue")) << img.error;
    }
    void TearDown() override { disc_facade_set_mod_layer(nullptr); }
};

}  // namespace

TEST_F(FacadeTest, PassThroughWithoutModLayer) {
    EXPECT_EQ(disc_leadout(&img), 30u);
    EXPECT_EQ(disc_track_count(&img), 2);
    EXPECT_EQ(disc_track_attr(&img, 2), 1);
    EXPECT_EQ(disc_track_attr(&img, 9), 0);
    EXPECT_EQ(disc_track_pregap(&img, 2), 20u);
    EXPECT_EQ(disc_track_start(&img, 2), 22u);
    std::vector<uint8_t> buf(2352);
    ASSERT_TRUE(disc_read_raw(&img, 19, buf.data(), buf.size()));
    EXPECT_EQ(buf, raw_sector(19, 2));
    ASSERT_TRUE(disc_read_raw_direct(&img, 21, buf.data(), buf.size()));
    EXPECT_EQ(buf, raw_sector(1, 0));
    ASSERT_TRUE(disc_read_user(&img, 5, buf.data(), 2048));
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 2048, user_sector(5).begin()));
    EXPECT_FALSE(disc_read_raw(&img, 19, buf.data(), 2048)) << "a raw read needs a whole sector's room";
    EXPECT_FALSE(disc_read_user(&img, 5, buf.data(), 2047));
    EXPECT_FALSE(disc_read_user(&img, 5, nullptr, 2048));
    EXPECT_FALSE(disc_read_raw(&img, 30, buf.data(), buf.size()));
}

TEST_F(FacadeTest, NoDisc) {
    std::vector<uint8_t> buf(2352);
    EXPECT_EQ(disc_track_count(nullptr), 1);
    EXPECT_EQ(disc_leadout(nullptr), 0u);
    EXPECT_EQ(disc_track_start(nullptr, 1), 0u);
    EXPECT_FALSE(disc_read_raw(nullptr, 0, buf.data(), buf.size()));
    EXPECT_FALSE(disc_read_raw_direct(nullptr, 0, buf.data(), buf.size()));
    EXPECT_FALSE(disc_read_user(nullptr, 0, buf.data(), buf.size()));
    EXPECT_EQ(disc_track_count_with_extra(nullptr), 1);
    EXPECT_EQ(disc_leadout_with_extra(nullptr), 0u);
}

TEST_F(FacadeTest, ExtraDataTrackFromTheModLayer) {
    g_fake.extra_start = 30;
    g_fake.extra_end = 50;
    disc_facade_set_mod_layer(&kFake);
    EXPECT_EQ(disc_track_count(&img), 3);
    EXPECT_EQ(disc_track_start(&img, 3), 30u);
    EXPECT_EQ(disc_track_pregap(&img, 3), 30u);
    EXPECT_EQ(disc_track_attr(&img, 3), 0);
    EXPECT_EQ(disc_leadout(&img), 50u);
    EXPECT_EQ(disc_leadout_with_extra(&img), 50u);
    EXPECT_EQ(disc_track_count_with_extra(&img), 3);
    std::vector<uint8_t> buf(2352);
    ASSERT_TRUE(disc_read_raw(&img, 31, buf.data(), buf.size()));
    EXPECT_EQ(buf[0], 0xAB ^ 0xFF) << "served by the layer, then patched";
    EXPECT_EQ(buf[1], 0xAB);
    ASSERT_TRUE(disc_read_user(&img, 49, buf.data(), 2048));
    EXPECT_EQ(buf[1], 0xCD);
    ASSERT_TRUE(disc_read_raw(&img, 3, buf.data(), buf.size()));
    auto want = raw_sector(3, 2);
    want[0] ^= 0xFF;
    EXPECT_EQ(buf, want) << "stock sectors pass through the patcher too";
    EXPECT_EQ(g_fake.patched, 3);
}

TEST_F(FacadeTest, ModTrackListReplacesTheTableOfContents) {
    g_fake.tracks = 4;
    g_fake.list_starts = {100, 200, 300};
    g_fake.list_leadout = 400;
    disc_facade_set_mod_layer(&kFake);
    EXPECT_EQ(disc_track_count(&img), 4);
    EXPECT_EQ(disc_leadout(&img), 400u);
    EXPECT_EQ(disc_track_attr(&img, 1), 0);
    for (int t = 2; t <= 4; t++) {
        EXPECT_EQ(disc_track_attr(&img, t), 1);
        EXPECT_EQ(disc_track_start(&img, t), disc_track_pregap(&img, t));
    }
    EXPECT_EQ(disc_track_start(&img, 1), 0u);
    EXPECT_EQ(disc_track_count_with_extra(&img), 2) << "the debug view ignores the list";

    std::vector<uint8_t> buf(2352);
    EXPECT_TRUE(disc_read_raw(&img, 7777, buf.data(), buf.size()));
    EXPECT_EQ(buf[0], 0x5A) << "held track images are not patched";
    EXPECT_FALSE(disc_read_raw(&img, 5, buf.data(), buf.size()));
    g_fake.redirect_to = 4;
    ASSERT_TRUE(disc_read_raw(&img, 123, buf.data(), buf.size()));
    EXPECT_EQ(buf, raw_sector(4, 2));
    ASSERT_TRUE(disc_read_raw_direct(&img, 6, buf.data(), buf.size())) << "data reads ignore the list";
    EXPECT_EQ(g_fake.patched, 1);
}
