// The mod disc layer: in-memory sectors and track lists as the facade asks
// for them, guarded disc patches and overlays on raw and user reads, and the
// stock-range digest and overlay check of the commit.
#include <cstring>

#include "media/disc/facade.h"
#include "media/disc/image.h"
#include "modrt/disc_layer.h"
#include "modrt/tests/modrt_fixture.h"

namespace fs = std::filesystem;

namespace {

// A Mode 2 Form 1 sector whose user data byte i is (lba * 7 + i) & 0xFF.
std::vector<uint8_t> form1_sector(uint32_t lba) {
    // Bytes not set below stay zero. That includes the eight subheader bytes at 16 to 23, so the
    // form bit in byte 18 is clear, and everything after the user data, which ends at byte 2072.
    std::vector<uint8_t> s(2352, 0);
    s[0] = 0;
    for (int i = 1; i <= 10; ++i) s[size_t(i)] = 0xFF;
    // The header holds minute, second and frame in BCD, counted 150 frames (two seconds) ahead of
    // the LBA, with 75 frames to a second and 4500 to a minute. LBA 17 gives 167, so 00:02:17, and
    // the frame byte is 0x17, not 17.
    const uint32_t a = lba + 150;
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    s[12] = bcd(a / 4500);
    s[13] = bcd((a / 75) % 60);
    s[14] = bcd(a % 75);
    s[15] = 2;
    // The start value moves by 7 per sector, so neighbouring sectors differ at the same offset and
    // a read from the wrong LBA shows up. LBA 5 starts at 35, LBA 6 at 42.
    for (size_t i = 0; i < 2048; ++i) s[24 + i] = uint8_t(lba * 7 + i);
    return s;
}

std::string sha_hex(const std::vector<uint8_t> &bytes) {
    return host_sha256_text(bytes.data(), bytes.size());
}

// Fixture that marks the layer active and lets tests fill the committed plan by hand, without
// loading a package. Entries added this way take part in sector reads only after
// mod_build_disc_index has run.
class ModDiscLayer : public ModTestDir {
protected:
    void SetUp() override {
        ModTestDir::SetUp();
        ModRuntime &rt = mod_state();
        rt.mods_loaded = 1;
        rt.disc_layer_active = 1;
        rt.committed_plan.identity = "plan-id";
    }
    void TearDown() override {
        // Some tests hook the layer into the facade. Unhooking it before the base teardown keeps
        // it out of later tests' reads.
        disc_facade_set_mod_layer(nullptr);
        ModTestDir::TearDown();
    }
    // The address is a byte offset in the stream the target selects: 1 counts 2352 bytes per
    // sector, 2 counts the 2048 user bytes. Byte 10 of LBA 5 is 5 * 2048 + 10 = 10250 in the user
    // stream.
    void add_patch(uint32_t target, uint64_t address, PkgBytes expected, PkgBytes replacement) {
        ModPatch p;
        p.target = target;
        p.address = address;
        p.expected = std::move(expected);
        p.replacement = std::move(replacement);
        p.package_id = "demo.d";
        p.feature_id = "f";
        mod_state().committed_plan.patches.push_back(p);
    }
    // An overlay added here carries no expected bytes, so unlike a patch it has no guard of its
    // own.
    void add_overlay(uint32_t target, uint64_t offset, PkgBytes payload) {
        PlanOverlay o;
        o.target = target;
        o.offset = offset;
        o.payload = std::move(payload);
        mod_state().committed_plan.overlays.push_back(o);
    }
    // Sectors are written back to back from LBA 0, so sector n sits at file offset n * 2352. The
    // stream closes on return, which puts the whole image on disk before a caller opens it.
    fs::path write_disc(uint32_t sectors) {
        const fs::path p = dir / "disc.bin";
        std::ofstream out(p, std::ios::binary);
        for (uint32_t l = 0; l < sectors; ++l) {
            const std::vector<uint8_t> s = form1_sector(l);
            out.write(reinterpret_cast<const char *>(s.data()), std::streamsize(s.size()));
        }
        return p;
    }
};

TEST_F(ModDiscLayer, InMemoryImageSectorsCarryTheirHeaderAndPayload) {
    // Each image sector is stored as 2336 bytes, the 2352 raw bytes less the 16 of sync and
    // header, which the read has to build. The image entry points into this vector, so it must
    // outlive the reads.
    std::vector<uint8_t> payload(2 * 2336);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 13);
    mod_disc_session().images.push_back({0, 2, payload.data()});
    mod_disc_session().extra_track_start = 300;
    uint8_t raw[2352];
    ASSERT_EQ(mod_disc_read_image(0, true, raw, sizeof raw), 1);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 0xFF);
    EXPECT_EQ(raw[11], 0);
    EXPECT_EQ(raw[12], 0x00);
    EXPECT_EQ(raw[13], 0x02);
    EXPECT_EQ(raw[14], 0x00);
    EXPECT_EQ(raw[15], 2);
    EXPECT_EQ(0, std::memcmp(raw + 16, payload.data(), 2336));
    uint8_t user[2048];
    ASSERT_EQ(mod_disc_read_image(1, false, user, sizeof user), 1);
    // A user read also drops the eight subheader bytes, so sector 1's data begins at 2336 + 8 =
    // 2344 in the payload.
    EXPECT_EQ(0, std::memcmp(user, payload.data() + 2336 + 8, 2048));
    EXPECT_EQ(mod_disc_read_image(0, true, raw, 2351), 0);
    EXPECT_EQ(mod_disc_read_image(2, true, raw, sizeof raw), 0) << "outside every image";
    EXPECT_EQ(mod_disc_extra_track_start(), 300u);
    // The images end at sector 2. A smaller argument is raised to that end, and a larger one comes
    // back unchanged.
    EXPECT_EQ(mod_disc_extra_track_end(1), 2u);
    EXPECT_EQ(mod_disc_extra_track_end(5000), 5000u);
    mod_state().disc_layer_active = 0;
    EXPECT_EQ(mod_disc_read_image(0, true, raw, sizeof raw), 0);
    EXPECT_EQ(mod_disc_extra_track_start(), 0u);
}

TEST_F(ModDiscLayer, TrackListReplacesTheTableOfContents) {
    std::vector<uint8_t> audio(3 * 2352, 0x5A);
    mod_disc_session().tracks.push_back({1000, 3, 0, 0, audio.data()});
    // With no data pointer, this track is redirected to source sector 400 instead of being served
    // from memory.
    mod_disc_session().tracks.push_back({2000, 50, 400, 0, nullptr});
    // Two entries give a count of three because the list starts at track 2; track 1 is counted
    // without an entry.
    EXPECT_EQ(mod_disc_track_count(), 3);
    EXPECT_EQ(mod_disc_track_start(2), 1000u);
    EXPECT_EQ(mod_disc_track_start(3), 2000u);
    // Track 0 asks for the end of the disc: the last track's start plus its length, 2000 + 50.
    EXPECT_EQ(mod_disc_track_start(0), 2050u);
    EXPECT_EQ(mod_disc_track_start(1), 0u);
    EXPECT_EQ(mod_disc_track_start(4), 0u);
    uint8_t raw[2352] = {};
    uint32_t source = 0;
    // The result tells the caller what to do: 1 means the buffer was filled, 2 means read the
    // sector returned in source, 0 means the track list does not serve this read.
    EXPECT_EQ(mod_disc_read_track(1001, raw, sizeof raw, &source), 1);
    EXPECT_EQ(raw[100], 0x5A);
    EXPECT_EQ(mod_disc_read_track(2010, raw, sizeof raw, &source), 2);
    // The offset into the track carries over: 2010 - 2000 = 10, added to 400.
    EXPECT_EQ(source, 410u);
    // LBA 1500 lies in the gap between the first track's end at 1003 and the second's start at
    // 2000.
    EXPECT_EQ(mod_disc_read_track(1500, raw, sizeof raw, &source), 0);
    EXPECT_EQ(mod_disc_read_track(1001, raw, 2000, &source), 0);
    EXPECT_EQ(mod_disc_read_track(2010, raw, sizeof raw, nullptr), 0) << "no redirect output";
    EXPECT_EQ(mod_disc_read_track(1001, raw, sizeof raw, nullptr), 0);
    EXPECT_EQ(mod_disc_read_track(1001, nullptr, sizeof raw, &source), 0);
    mod_state().disc_layer_active = 0;
    EXPECT_EQ(mod_disc_track_count(), 0);
}

TEST_F(ModDiscLayer, GuardedPatchesAndOverlaysChangeSectorsAsRead) {
    // User stream: a patch at 10 bytes into LBA 5, an overlay from 2044
    // bytes into LBA 5 running 6 bytes into LBA 6.
    std::vector<uint8_t> s5 = form1_sector(5);
    // The guard is taken from the generated sector, so it matches: 35 + 10 and 35 + 11, or 45 and
    // 46.
    add_patch(2, 5 * 2048 + 10, {s5[24 + 10], s5[24 + 11]}, {0xAA, 0xBB});
    add_overlay(2, 5 * 2048 + 2044, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Raw stream: a guard that starts inside LBA 7 and ends past it is skipped.
    add_patch(1, 7 * 2352 + 2350, {0, 0, 0, 0}, {9, 9, 9, 9});
    mod_build_disc_index();
    EXPECT_EQ(mod_state().raw_patch_index.count(7), 1u);
    // An overlay that crosses a boundary has to be indexed under each sector it touches, or the
    // read of LBA 6 would miss its last six bytes.
    EXPECT_EQ(mod_state().user_overlay_index.count(6), 1u);

    std::vector<uint8_t> user(s5.begin() + 24, s5.begin() + 24 + 2048);
    mod_disc_patch_sector(5, false, user.data(), user.size());
    EXPECT_EQ(user[10], 0xAA);
    EXPECT_EQ(user[11], 0xBB);
    EXPECT_EQ(user[2044], 1);
    EXPECT_EQ(user[2047], 4);
    EXPECT_EQ(user[9], s5[24 + 9]);

    // The same LBA read raw: the user-stream changes land behind the subheader.
    std::vector<uint8_t> raw = form1_sector(5);
    mod_disc_patch_sector(5, true, raw.data(), raw.size());
    EXPECT_EQ(raw[24 + 10], 0xAA);
    EXPECT_EQ(raw[24 + 2047], 4);
    std::vector<uint8_t> raw6 = form1_sector(6);
    mod_disc_patch_sector(6, true, raw6.data(), raw6.size());
    EXPECT_EQ(raw6[24 + 0], 5);
    EXPECT_EQ(raw6[24 + 5], 10);
    EXPECT_EQ(raw6[24 + 6], form1_sector(6)[24 + 6]);
    // A Form 2 sector keeps its bytes: its data is not the user stream.
    std::vector<uint8_t> form2 = form1_sector(5);
    // Bit 0x20 of byte 18, the submode, marks Form 2.
    form2[18] |= 0x20;
    std::vector<uint8_t> before = form2;
    mod_disc_patch_sector(5, true, form2.data(), form2.size());
    EXPECT_EQ(form2, before);

    // The guard covers bytes 2350 to 2353, and only two of them are in this sector. Those two are
    // zero and would match, so unchanged bytes show that a partial match writes nothing.
    std::vector<uint8_t> raw7 = form1_sector(7);
    const std::vector<uint8_t> raw7_before = raw7;
    mod_disc_patch_sector(7, true, raw7.data(), raw7.size());
    EXPECT_EQ(raw7, raw7_before);
    EXPECT_EQ(mod_state().disc_plan_rejected, 0) << "a guard past the sector's end is skipped, not failed";

    // The layer off: nothing changes.
    mod_state().disc_layer_active = 0;
    std::vector<uint8_t> plain = form1_sector(5);
    mod_disc_patch_sector(5, true, plain.data(), plain.size());
    EXPECT_EQ(plain, form1_sector(5));
}

TEST_F(ModDiscLayer, AFailedGuardEndsDiscPatchingForTheSession) {
    // LBA 3's first user byte is 3 * 7 = 21 (0x15), so a guard of 0xEE must fail.
    add_patch(2, 3 * 2048, {0xEE}, {0x11});
    add_patch(2, 4 * 2048, {form1_sector(4)[24]}, {0x22});
    add_overlay(2, 4 * 2048 + 100, {0x33});
    mod_build_disc_index();
    std::vector<uint8_t> s3 = form1_sector(3);
    std::vector<uint8_t> u3(s3.begin() + 24, s3.begin() + 24 + 2048);
    const std::vector<uint8_t> u3_before = u3;
    testing::internal::CaptureStderr();
    mod_disc_patch_sector(3, false, u3.data(), u3.size());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "quorvanix: disc mod plan plan-id rejected at LBA 3+0 (expected-byte guard failed; disc overlay "
                   "disabled)\n");
    EXPECT_EQ(u3, u3_before);
    EXPECT_EQ(mod_state().disc_plan_rejected, 1);
    // LBA 4's guard holds, but the session's disc plan is gone.
    std::vector<uint8_t> s4 = form1_sector(4);
    std::vector<uint8_t> u4(s4.begin() + 24, s4.begin() + 24 + 2048);
    const std::vector<uint8_t> u4_before = u4;
    // Neither the matching patch nor the unguarded overlay at byte 100 is applied, since the
    // rejection covers the whole disc plan.
    mod_disc_patch_sector(4, false, u4.data(), u4.size());
    EXPECT_EQ(u4, u4_before);
}

TEST_F(ModDiscLayer, TheFacadeReadsThroughTheLayer) {
    const fs::path disc = write_disc(20);
    add_overlay(2, 17 * 2048 + 4, {0xC0, 0xFF, 0xEE});
    mod_build_disc_index();
    mod_disc_layer_install();
    DiscImage image;
    ASSERT_TRUE(disc_image_open(&image, disc));
    uint8_t user[2048], raw[2352];
    ASSERT_TRUE(disc_read_user(&image, 17, user, sizeof user));
    EXPECT_EQ(user[4], 0xC0);
    EXPECT_EQ(user[6], 0xEE);
    EXPECT_EQ(user[7], form1_sector(17)[24 + 7]);
    ASSERT_TRUE(disc_read_raw_direct(&image, 17, raw, sizeof raw));
    EXPECT_EQ(raw[24 + 5], 0xFF);
    // Another disc mounted: the layer leaves its sectors alone.
    mod_state().disc_path = disc;
    // The image stays open throughout; only the path reported as mounted, compared with disc_path,
    // switches the layer off and on again.
    mod_disc_mounted(dir / "other.bin");
    ASSERT_TRUE(disc_read_user(&image, 17, user, sizeof user));
    EXPECT_EQ(user[4], form1_sector(17)[24 + 4]);
    mod_disc_mounted(disc);
    ASSERT_TRUE(disc_read_user(&image, 17, user, sizeof user));
    EXPECT_EQ(user[4], 0xC0);
}

TEST_F(ModDiscLayer, StockRangeDigestsSpanSectors) {
    const fs::path disc = write_disc(20);
    // 10 user bytes from 2044 bytes into LBA 10: 4 of LBA 10, 6 of LBA 11.
    std::vector<uint8_t> expect;
    for (int i = 2044; i < 2048; ++i) expect.push_back(form1_sector(10)[24 + size_t(i)]);
    for (int i = 0; i < 6; ++i) expect.push_back(form1_sector(11)[24 + size_t(i)]);
    std::string hex, error;
    ASSERT_TRUE(mod_stock_range_read(disc, 2, 10 * 2048 + 2044, 10, &hex, &error)) << error;
    EXPECT_EQ(hex, sha_hex(expect));
    // The raw stream: header bytes of LBA 3.
    const std::vector<uint8_t> s3 = form1_sector(3);
    ASSERT_TRUE(mod_stock_range_read(disc, 1, 3 * 2352 + 12, 4, &hex, &error)) << error;
    EXPECT_EQ(hex, sha_hex({s3.begin() + 12, s3.begin() + 16}));
    // The disc has 20 sectors, so this range runs 8 bytes past the end of the last one.
    EXPECT_FALSE(mod_stock_range_read(disc, 2, 19 * 2048 + 2040, 16, &hex, &error));
    EXPECT_EQ(error, "overlay expected range exceeds stock image");
    // Offset plus length wraps around to 11 here, so a bounds check on the plain sum would accept
    // the range.
    EXPECT_FALSE(mod_stock_range_read(disc, 2, ~uint64_t(0) - 4, 16, &hex, &error));
    EXPECT_EQ(error, "overlay expected range exceeds stock image");
    EXPECT_FALSE(mod_stock_range_read(dir / "none.bin", 2, 0, 16, &hex, &error));
    // Only the start of the message is compared; what follows the prefix is left open.
    EXPECT_EQ(error.rfind("cannot open stock image range: ", 0), 0u) << error;
}

// A package replacing eight bytes of the disc's user stream, with the
// digest of the stock bytes it expects there.
TEST_F(ModDiscLayer, CommitChecksTheStockBytesAnOverlayReplaces) {
    const fs::path disc = write_disc(20);
    std::vector<uint8_t> stock;
    for (size_t i = 0; i < 8; ++i) stock.push_back(form1_sector(18)[24 + 100 + i]);
    uint8_t disc_digest[32];
    ASSERT_EQ(host_sha256_file(disc, disc_digest), 0);
    char disc_hex[65];
    host_sha256_hex(disc_digest, disc_hex);
    // Rewrites the same manifest on each call, so the second load sees only the new expected
    // digest. The temporary streams close at the end of their statements, leaving both files
    // complete before mod_startup_load reads them.
    auto package = [&](const std::string &expected) {
        const fs::path m = dir / "mods/bundled/demo.d/1.0.0/manifest.toml";
        fs::create_directories(m.parent_path());
        std::ofstream(m, std::ios::binary)
            << "format_version = 4\nid = \"demo.d\"\nversion = \"1.0.0\"\nname = \"D\"\n"
               "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \""
            << disc_hex << "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
               "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = "
            << (18 * 2048 + 100) << "\nfile = \"NEW.DAT\"\nsha256 = \"" << sha_hex({'R', 'E', 'P', 'L', 'A', 'C', 'E', 'D'})
            << "\"\nexpected_sha256 = \"" << expected << "\"\n";
        std::ofstream(m.parent_path() / "NEW.DAT", std::ios::binary) << "REPLACED";
    };
    package(sha_hex(stock));
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    ASSERT_TRUE(mod_content_check(disc, &error, true)) << error;
    ASSERT_EQ(mod_state().committed_plan.overlays.size(), 1u);
    // The test never calls mod_build_disc_index, so the index must already have been filled by the
    // load and the content check.
    EXPECT_EQ(mod_state().user_overlay_index.count(18), 1u);
    mod_disc_layer_install();
    mod_disc_mounted(disc);
    DiscImage image;
    ASSERT_TRUE(disc_image_open(&image, disc));
    uint8_t user[2048];
    ASSERT_TRUE(disc_read_user(&image, 18, user, sizeof user));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(user + 100), 8), "REPLACED");

    // A disc whose bytes there differ refuses the plan at commit.
    stock[0] ^= 1;
    package(sha_hex(stock));
    // The disc file and its own digest are unchanged, so the target still matches. Only the digest
    // of the eight replaced bytes is off, by one flipped bit in its input, which leaves the range
    // check as the step that refuses.
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    EXPECT_FALSE(mod_content_check(disc, &error, true));
    EXPECT_EQ(error, "demo.d/f: stock overlay range checksum failed");
    EXPECT_EQ(mod_state().plan_committed, 0);
}

}  // namespace
