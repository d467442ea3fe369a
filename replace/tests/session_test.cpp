// The HD texture session without a renderer: reloads and their rules, VRAM
// events feeding both layouts, draw lookups (numeric, hashed, composed),
// the residency record, and dumping that writes each texture once under a
// pack's name so that the dumps, moved into "replacements", replace it.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "replace/hashed_walk.h"
#include "replace/hdtex_lookup.h"
#include "replace/hdtex_residency.h"
#include "replace/hdtex_session.h"
#include "replace/tests/replace_test_util.h"

namespace {

using replace_test::png_bytes;
using replace_test::TempDir;
using replace_test::write_file;
namespace fs = std::filesystem;

// A 64 x 64 15-bit texture uploaded at (640, 0): the first texture page of
// 15-bit mode at x 640 is tpage 10 with depth bits 2.
constexpr int kX = 640, kY = 0, kW = 64, kH = 64;
constexpr uint32_t kTpage = 10 | 2 << 7;

// The fixture owns the 1024 x 512 words that the library is pointed at. A test that changes this
// vector changes what the library sees, which the residency test uses to make VRAM differ by one
// word. The session itself is global, so the fixture's own steps must run around each test to keep
// one test's session out of the next.
struct Session : ::testing::Test {
    TempDir t;
    std::vector<uint16_t> vram = std::vector<uint16_t>(524288, 0);

    void SetUp() override {
        // The texture is a gradient: red rises with x in the low five bits, green with y in the
        // next five, and bit 15 is set throughout. Texel (0, 0) is 0x8000 and texel (63, 63) is
        // 0x83FF. The rest of VRAM stays 0, which the composition test reads as transparent
        // texels.
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++)
                vram[size_t(kY + y) * 1024 + size_t(kX + x)] = uint16_t(0x8000 | (x * 31 / 63) | (y * 31 / 63) << 5);
        hdtex_renderer_init_vram(vram.data());
    }
    // The session goes first, then the VRAM pointer is dropped. Both happen while the vector still
    // exists, since members are destroyed after TearDown; otherwise the library would keep a
    // pointer into freed memory.
    void TearDown() override {
        hdtex_session_destroy();
        hdtex_set_vram(nullptr);
    }
    // The 64 rows are copied out of the 1024-word stride into 4096 packed words before the
    // checksum is taken. The result names the numeric pack's image, so it has to cover the words
    // in the same order as the tracker does.
    uint32_t upload_crc() {
        std::vector<uint16_t> w;
        for (int y = 0; y < kH; y++)
            w.insert(w.end(), vram.begin() + (kY + y) * 1024 + kX, vram.begin() + (kY + y) * 1024 + kX + kW);
        return hdtex_vram_crc32(w.data(), w.size());
    }
    // The same packed words as for the checksum, put through the hash that file names of the
    // hashed layout carry.
    uint64_t upload_hash() {
        std::vector<uint16_t> w;
        for (int y = 0; y < kH; y++)
            w.insert(w.end(), vram.begin() + (kY + y) * 1024 + kX, vram.begin() + (kY + y) * 1024 + kX + kW);
        return hdtex_hash_words(w.data(), w.size());
    }
    // Builds the smallest numeric pack: an empty Hashes.ini beside a folder ending in
    // "-texture-replacements". The file name is the data checksum in eight hex digits, then 0 for
    // the palette, as a 15-bit texture has none. The opaque green image is four times the upload's
    // size in each direction. The checksum is read from VRAM, so VRAM must be filled before this
    // is called.
    fs::path numeric_pack(const char *name = "pack") {
        const fs::path root = t.path / name;
        write_file(root / "Hashes.ini", "");
        char file[32];
        std::snprintf(file, sizeof file, "%08X-0.png", upload_crc());
        write_file(root / "x-texture-replacements" / file, png_bytes(256, 256, 0x00FF00FFu));
        return root;
    }
    // Returns the session's own result, 1 for a loaded pack. The buffer starts zeroed, so the
    // caller's string is empty when no message was written.
    int reload(const fs::path &root, bool replace = true, bool dump = false, std::string *error = nullptr) {
        char e[512] = {};
        const int r = hdtex_session_reload(root.c_str(), replace, dump, e, sizeof e);
        if (error)
            *error = e;
        return r;
    }
    // The bounds are inclusive, so 0 to 63 asks for the whole 64 x 64 texture. After a hit the
    // tests hand the result to hdtex_release_result; a miss is not released.
    bool lookup(HdTexLookupResult *r, int u0 = 0, int v0 = 0, int u1 = 63, int v1 = 63) {
        const int bounds[4] = {u0, v0, u1, v1};
        return hdtex_session_draw_lookup(kTpage, 0, 0, bounds, 0, false, r);
    }
};

TEST_F(Session, ANumericPackReplacesATrackedUpload) {
    ASSERT_EQ(reload(numeric_pack()), 1);
    ASSERT_NE(g_hdtex_session->numeric_pack, nullptr);
    hdtex_track_upload(kX, kY, kW, kH);
    HdTexLookupResult r;
    // The preload decoded the pack's image already.
    ASSERT_TRUE(lookup(&r, 8, 8, 40, 40));
    // Kind 1 is the answer for a numeric pack; the hashed test further down gets 2 for a whole
    // image and 4 for a composition.
    EXPECT_EQ(r.kind, 1u);
    EXPECT_EQ(r.width, 256u);
    // The span counts the game's texels while the width counts image pixels, so 256 over 64 gives
    // four image pixels per texel. The span is that of the whole upload, not of the 8 to 40 that
    // was drawn.
    EXPECT_EQ(r.span_u, 64u);
    EXPECT_EQ(r.origin_u, 0);
    // The key holds the data checksum in its high 32 bits and the palette checksum in its low 32,
    // which is 0 here.
    EXPECT_EQ(r.key, uint64_t(upload_crc()) << 32);
    EXPECT_EQ(r.pixels[1], 0xFF);
    hdtex_release_result(&r);
    // A write into the texture ends the match.
    hdtex_note_vram_write(kX + 10, 10, 1, 1);
    // The written word is texel (10, 10) of the upload and lies inside the drawn area 8 to 40, so
    // that area is no longer wholly covered.
    EXPECT_FALSE(lookup(&r, 8, 8, 40, 40));
    HdTexDiag d;
    hdtex_diag(&d);
    EXPECT_EQ(d.format, 1);
    EXPECT_EQ(d.replacement_count, 1u);
    // Two lookups were made, one hit and one miss: both count as queries, and the hit alone as a
    // ready draw.
    EXPECT_EQ(d.ready_draws, 1u);
    EXPECT_EQ(d.draw_queries, 2u);
}

TEST_F(Session, ReloadingTheSameRootKeepsTrackingAndAnotherRootStartsEmpty) {
    // Both packs hold an image for the same upload, so the miss under "b" can come only from the
    // emptied tracking, not from a lacking replacement.
    const fs::path a = numeric_pack("a"), b = numeric_pack("b");
    ASSERT_EQ(reload(a), 1);
    hdtex_track_upload(kX, kY, kW, kH);
    // The generation has to move even when the root is the same, so that a holder of earlier
    // results can tell that the pack was loaded again.
    const uint64_t gen = hdtex_generation;
    ASSERT_EQ(reload(a), 1);
    EXPECT_EQ(hdtex_generation, gen + 1);
    HdTexLookupResult r;
    // No upload is tracked between the second reload and this lookup: the hit rests on tracking
    // carried over from before it.
    EXPECT_TRUE(lookup(&r));
    hdtex_release_result(&r);
    ASSERT_EQ(reload(b), 1);
    EXPECT_FALSE(lookup(&r));
}

TEST_F(Session, ReloadRulesAndTheirMessages) {
    std::string error;
    EXPECT_EQ(reload("", true, false, &error), 0);
    EXPECT_EQ(error, "Select an external texture-pack directory.");
    fs::create_directories(t.path / "empty-texture-replacements");
    // The folder's ending alone makes this a candidate for the numeric layout, and without images
    // that is an error. The "plain" folder below is just as empty but loads.
    EXPECT_EQ(reload(t.path / "empty-texture-replacements", true, false, &error), 0);
    EXPECT_EQ(error, "no numeric PNGs or Hashes.ini + replacement directory found");
    EXPECT_EQ(g_hdtex_session, nullptr) << "a failed reload installs nothing";
    // The same empty folder under another name is a hashed pack.
    fs::create_directories(t.path / "plain");
    ASSERT_EQ(reload(t.path / "plain"), 1);
    EXPECT_EQ(g_hdtex_session->numeric_pack, nullptr);
    EXPECT_FALSE(fs::exists(t.path / "plain" / "replacements")) << "loading makes nothing in the pack";
    EXPECT_FALSE(fs::exists(t.path / "plain" / "dumps"));
    // A root named "replacements" has its parent as the base.
    fs::create_directories(t.path / "p2" / "replacements");
    ASSERT_EQ(reload(t.path / "p2" / "replacements"), 1);
    EXPECT_FALSE(fs::exists(t.path / "p2" / "replacements" / "replacements"));
    // However the root is spelled: trailing separators, a "." step, or
    // "Replacements" in capitals, nothing is made beside it or inside.
    for (const std::string &spelling : {(t.path / "p3").string() + "/", (t.path / "p4" / "replacements").string() + "/",
                                        (t.path / "p5" / "replacements").string() + "//",
                                        (t.path / "p6" / "Replacements").string() + "/./"}) {
        SCOPED_TRACE(spelling);
        // Normalising turns "p6/Replacements/./" into "p6/Replacements/", whose last component is
        // empty, and parent_path then removes just that empty component. The folder can so be
        // created without going through the spelling under test.
        const fs::path folder = fs::path(spelling).lexically_normal().parent_path();
        fs::create_directories(folder);
        ASSERT_EQ(reload(spelling), 1);
        // For "p3" the root is its own base; the other three name a replacements folder, so the
        // base is one level up and a dumps folder would belong there.
        const fs::path base = folder.filename() == "p3" ? folder : folder.parent_path();
        EXPECT_FALSE(fs::exists(base / "dumps"));
        EXPECT_FALSE(fs::exists(folder / "replacements" / "replacements"));
        EXPECT_FALSE(fs::exists(folder / "replacements" / "dumps"));
        EXPECT_FALSE(fs::exists(folder / "Replacements" / "dumps"));
        EXPECT_FALSE(fs::exists(folder / "dumps" / "dumps"));
    }
    // A null message buffer of size 0 is accepted. The call repeats the last reload of the loop,
    // so it needs a live session, as the failure after the destroy shows.
    EXPECT_EQ(hdtex_session_reload_current(nullptr, 0), 1);
    hdtex_session_destroy();
    char e[64];
    EXPECT_EQ(hdtex_session_reload_current(e, sizeof e), 0);
    EXPECT_STREQ(e, "No texture-pack session is active.");
}

TEST_F(Session, RememberedUploadsAreBoundedAndAWholeVramUploadResets) {
    ASSERT_EQ(reload(numeric_pack()), 1);
    hdtex_track_upload(kX, kY, kW, kH);
    // Two lists are at work: the session's remembered rectangles and the numeric tracker's
    // uploads. One tracked upload enters both, but they are emptied by different events.
    ASSERT_EQ(g_hdtex_session->remembered_uploads.size(), 1u);
    EXPECT_EQ(g_hdtex_session->numeric_pack->tracker.uploads.size(), 1u);
    hdtex_track_upload(0, 0, 1024, 512);
    // An upload of all 1024 x 512 words empties the tracker and is not itself kept there. The
    // remembered list still has the texture's rectangle, from which the rescan below restores it.
    EXPECT_TRUE(g_hdtex_session->numeric_pack->tracker.uploads.empty());
    // The rescan after a restage records the remembered upload again.
    hdtex_rescan_vram();
    EXPECT_EQ(g_hdtex_session->numeric_pack->tracker.uploads.size(), 1u);
    HdTexLookupResult r;
    EXPECT_TRUE(lookup(&r));
    hdtex_release_result(&r);
    // The 257th remembered rectangle drops the oldest; an identical one is
    // not added twice.
    g_hdtex_session->remembered_uploads.clear();
    // The 256 rectangles differ in x, from 0 to 255, so the front element tells which were
    // dropped. Adding one more removes x 0 and leaves x 1 in front.
    for (int i = 0; i < 256; i++)
        g_hdtex_session->remembered_uploads.push_back({uint16_t(i), 300, 1, 1});
    hdtex_track_upload(kX, kY, kW, kH);
    ASSERT_EQ(g_hdtex_session->remembered_uploads.size(), 256u);
    EXPECT_EQ(g_hdtex_session->remembered_uploads.front().x, 1) << "the oldest left";
    EXPECT_EQ(g_hdtex_session->remembered_uploads.back().x, kX);
    // With the list full, a repeat that was added anyway would push out x 1, so the front is
    // checked as well as the size.
    hdtex_track_upload(kX, kY, kW, kH);
    EXPECT_EQ(g_hdtex_session->remembered_uploads.size(), 256u);
    EXPECT_EQ(g_hdtex_session->remembered_uploads.front().x, 1);
}

TEST_F(Session, TheResidencyRecordRestoresTrackingOnlyForItsPackAndVram) {
    ASSERT_EQ(reload(numeric_pack()), 1);
    hdtex_track_upload(kX, kY, kW, kH);
    uint8_t *rec = nullptr;
    size_t size = 0;
    // The record is allocated by the call and freed here with std::free. The vector copy lets each
    // damaged form below start from the same good bytes.
    ASSERT_EQ(hdtex_state_save(&rec, &size), 1);
    ASSERT_GE(size, 16u);
    EXPECT_EQ(std::memcmp(rec, "PHDR\2\0\0\0", 8), 0);
    const std::vector<uint8_t> good(rec, rec + size);
    std::free(rec);
    // Tracking is emptied first, so that the later hit can come only from the loaded record.
    hdtex_reset_tracking();
    HdTexLookupResult r;
    EXPECT_FALSE(lookup(&r));
    // The bytes are taken by value, so a case cannot spoil the good copy. Besides the refusal, the
    // lookup must still miss: a refused record may not restore a part of the tracking.
    auto refused = [&](std::vector<uint8_t> b, const char *what) {
        EXPECT_EQ(hdtex_state_load(b.data(), b.size()), 0) << what;
        EXPECT_FALSE(lookup(&r)) << what;
    };
    auto b = good;
    // Byte 4 follows the four-letter tag and is the low byte of the version. The record carries 2,
    // and both the newer 3 and the older 1 are refused.
    b[4] = 3;
    refused(b, "version 3");
    b = good;
    b[4] = 1;
    refused(b, "version 1");
    refused(std::vector<uint8_t>(good.begin(), good.begin() + 16), "16 bytes");
    b = good;
    b[12] ^= 1;
    refused(b, "another pack");
    // Word 100 is in row 0 far left of the texture at x 640, yet the record is refused. It is tied
    // to VRAM outside the tracked uploads too, not just to the texture's own texels.
    vram[100] ^= 1;
    refused(good, "VRAM differs by one pixel");
    vram[100] ^= 1;
    // The same bytes load once VRAM is put back, which also shows that the refusals before left
    // nothing that blocks a good record.
    EXPECT_EQ(hdtex_state_load(good.data(), good.size()), 1);
    EXPECT_TRUE(lookup(&r)) << "replaced at once, without a new upload";
    hdtex_release_result(&r);
    // A hashed-only session has no record.
    fs::create_directories(t.path / "hashed");
    ASSERT_EQ(reload(t.path / "hashed"), 1);
    EXPECT_EQ(hdtex_state_save(&rec, &size), 0);
    // The pointer still held the address freed above, so this checks that a failing save sets it
    // to null and leaves a caller nothing stale to free.
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(hdtex_state_load(good.data(), good.size()), 0);
}

// A faulty manifest beside a pack the session loads is told, with the file
// and the reason; the pack is loaded as it would be without one.
TEST_F(Session, AFaultyManifestIsToldAndThePackStillLoads) {
    const fs::path root = t.path / "withmanifest";
    fs::create_directories(root / "replacements");
    // Well-formed TOML with the wrong element type: numbers where strings are expected. The
    // failure is thus in the manifest's meaning, not in its syntax.
    write_file(root / "texture-pack.toml", "game_ids = [1, 2]\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(reload(root), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quorvanix: texture pack: manifest ignored: " + (root / "texture-pack.toml").string() +
                       ": game_ids must be a list of game IDs\n"),
              std::string::npos)
        << err;
    write_file(root / "texture-pack.toml", "game_ids = [\"ABCD-12345\"]\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(reload(root), 1);
    // The word is also part of the folder name "withmanifest", so a line on stderr that merely
    // named this root would fail the check as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("manifest"), std::string::npos);
}

// Images that cannot be decoded are named with their reason, a screenful
// at most, and counted as failed, not as replacements.
TEST_F(Session, ImagesThatFailToDecodeAreNamedAndCounted) {
    const fs::path root = t.path / "broken";
    // Makes a valid file name for a 64 x 64 15-bit texture with a chosen hash. The names have to
    // parse, or the files would be passed over before decoding and the failure under test would
    // not occur.
    auto name_for = [&](uint64_t hash) {
        HdTexKey k;
        k.format = 2;
        k.hash = hash;
        k.src_w = kW;
        k.src_h = kH;
        k.w = kW;
        k.h = kH;
        char name[192];
        EXPECT_TRUE(hdtex_format_file_key(k, name, sizeof name));
        return std::string(name) + ".png";
    };
    write_file(root / "replacements" / name_for(1), png_bytes(64, 64, 0x0000FFFFu));
    write_file(root / "replacements" / name_for(2), "not an image at all");
    write_file(root / "replacements" / name_for(3), "");
    // Sixteen files with a PNG signature and nothing readable behind it: the format is recognised
    // and the decoder fails. With the text file and the empty file that makes 18 failures beside
    // one good image.
    for (uint64_t h = 10; h < 26; h++) write_file(root / "replacements" / name_for(h), "\x89PNG\r\n\x1a\nbroken");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(reload(root), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("quorvanix: texture pack '" + root.string() +
                       "': 1 replacements, 0 ambiguous, 18 ignored (18 failed to decode)\n"),
              std::string::npos)
        << out;
    size_t lines = 0;
    for (size_t at = err.find("quorvanix: texture pack: image not used: "); at != std::string::npos;
         at = err.find("quorvanix: texture pack: image not used: ", at + 1))
        lines++;
    // Of the 18 failures this many get a line of their own, and the summary speaks of the other 2.
    // Both checks hold together only while the limit is 16, so a changed limit needs another
    // number of broken files here.
    EXPECT_EQ(lines, kPreloadFailureLines) << err;
    EXPECT_NE(err.find("quorvanix: texture pack: 2 more images not used\n"), std::string::npos) << err;
    // Files 2 and 3 must be among the failures that are named, not the 2 left to the summary, so
    // this depends on the order in which failures are reported.
    EXPECT_NE(err.find((root / "replacements" / name_for(2)).string() + ": texture image must be PNG, JPEG, or WebP\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find((root / "replacements" / name_for(3)).string() + ": the file is empty\n"), std::string::npos)
        << err;
}

TEST_F(Session, AHashedPackReplacesWholeOrComposesOverTheGamesTexels) {
    const fs::path root = t.path / "hashed";
    HdTexKey k;
    k.format = 2;
    // The texture is found by content and size: the hash of the packed words with the source and
    // used sizes both 64 x 64. Any other hash would leave the file unmatched.
    k.hash = upload_hash();
    k.src_w = kW;
    k.src_h = kH;
    k.w = kW;
    k.h = kH;
    char name[192];
    ASSERT_TRUE(hdtex_format_file_key(k, name, sizeof name));
    write_file(root / "replacements" / (std::string(name) + ".png"), png_bytes(256, 256, 0x0000FFFFu));
    ASSERT_EQ(reload(root), 1);
    hdtex_track_upload(kX, kY, kW, kH);
    HdTexLookupResult r;
    ASSERT_TRUE(lookup(&r, 4, 4, 60, 60));
    EXPECT_EQ(r.kind, 2u);
    EXPECT_EQ(r.span_u, 64u);
    EXPECT_EQ(r.pixels[2], 0xFF);
    hdtex_release_result(&r);
    // A draw reaching past the texture into untracked texels: a composition
    // of the replacement over the game's own texels.
    ASSERT_TRUE(lookup(&r, 32, 0, 95, 63));
    // The draw spans u 32 to 95, and the texture ends at 63, so neither the image alone nor VRAM
    // alone can serve it.
    EXPECT_EQ(r.kind, 4u);
    // The drawn area is 64 texels wide and the composition keeps the replacement's scale of four,
    // hence 256.
    EXPECT_EQ(r.width, 256u);
    // The top bit is set in the key of a composed image.
    EXPECT_TRUE(r.key >> 63);
    // Pixel 10 is texel 32 + 10 / 4 = 34, inside the texture. Pixel 200 is texel 32 + 50 = 82,
    // beyond its last column 63.
    const uint8_t *left = r.pixels + (10 * size_t(r.width) + 10) * 4;
    const uint8_t *right = r.pixels + (10 * size_t(r.width) + 200) * 4;
    EXPECT_EQ(left[2], 0xFF) << "the replacement's half";
    EXPECT_EQ(right[3], 0) << "VRAM beyond the texture is 0: transparent";
    const uint64_t id = r.key;
    hdtex_release_result(&r);
    // The same draw again must give the same key, so that an image kept under it can be used
    // again. The counters below confirm one build and one hit.
    ASSERT_TRUE(lookup(&r, 32, 0, 95, 63));
    EXPECT_EQ(r.key, id);
    hdtex_release_result(&r);
    HdTexDiag d;
    hdtex_diag(&d);
    EXPECT_EQ(d.composition_builds, 1u);
    EXPECT_EQ(d.composition_hits, 1u);
    EXPECT_EQ(d.format, 2);
    // A second reading with nothing changed in between adds no further entry to the history.
    hdtex_diag(&d);
    EXPECT_EQ(g_hdtex_session->diag_history.size(), 1u);
}

TEST_F(Session, DumpsAreWrittenOnceAndReplaceTheTextureAsAPack) {
    const fs::path root = t.path / "authoring";
    write_file(root / "config.yaml", "DumpC16Textures: true\n");
    ASSERT_EQ(reload(root, false, true), 1);
    hdtex_track_upload(kX, kY, kW, kH);
    HdTexLookupResult r;
    EXPECT_FALSE(lookup(&r, 0, 0, 63, 63)) << "replacement is off; the draw is only dumped";
    // Each round turns dumping off before it looks at the folder, so the checks see the state
    // after dumping has ended.
    hdtex_set_dump(false);
    HdTexKey k;
    k.format = 2;
    k.hash = upload_hash();
    k.src_w = kW;
    k.src_h = kH;
    k.w = kW;
    k.h = kH;
    char name[192];
    ASSERT_TRUE(hdtex_format_file_key(k, name, sizeof name));
    // The expected name is made by the formatter that pack files use. This is what allows a dump
    // to be moved into replacements without renaming.
    const fs::path dumped = root / "dumps" / (std::string(name) + ".png");
    ASSERT_TRUE(fs::exists(dumped)) << dumped;
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(root / "dumps"))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "no temporary file stays behind";
    // A second run over the same texture never overwrites the file.
    write_file(dumped, "kept");
    ASSERT_EQ(reload(root, false, true), 1);
    hdtex_track_upload(kX, kY, kW, kH);
    lookup(&r);
    hdtex_set_dump(false);
    // The text is no image, so any rewrite of the file would show.
    EXPECT_EQ(replace_test::read_file(dumped), "kept");
    // Nothing is dumped while dumping is held off (a generated frame's redraw).
    fs::remove(dumped);
    ASSERT_EQ(reload(root, false, true), 1);
    hdtex_track_upload(kX, kY, kW, kH);
    // The file was removed just before, so a draw would write it again; only the hold-off keeps it
    // away. The hold is lifted afterwards, as it would otherwise last into the next round.
    hdtex_set_dump_suppressed(true);
    lookup(&r);
    hdtex_set_dump_suppressed(false);
    hdtex_set_dump(false);
    EXPECT_FALSE(fs::exists(dumped)) << "a draw was dumped while dumping was held off";
    // Dumped again into an empty folder, then moved into replacements, the
    // texture is replaced by its own dump.
    ASSERT_EQ(reload(root, false, true), 1);
    hdtex_track_upload(kX, kY, kW, kH);
    lookup(&r);
    hdtex_set_dump(false);
    ASSERT_TRUE(fs::exists(dumped));
    fs::create_directories(root / "replacements");  // the player makes it
    // The rename keeps the file name and empties the dumps folder of it, so the hit below must
    // come from replacements. The reload comes after the move because the pack's files are found
    // when it is loaded.
    fs::rename(dumped, root / "replacements" / dumped.filename());
    ASSERT_EQ(reload(root, true, false), 1);
    hdtex_track_upload(kX, kY, kW, kH);
    ASSERT_TRUE(lookup(&r));
    EXPECT_EQ(r.kind, 2u);
    // A dump has the game's own size, one pixel per texel.
    EXPECT_EQ(r.width, 64u);
    // The dumped texel (0, 0) is 0x8000: black, opaque.
    EXPECT_EQ(r.pixels[0], 0);
    // Bit 15 keeps this black texel opaque, whereas a word of 0 came out transparent in the
    // composition test.
    EXPECT_EQ(r.pixels[3], 255);
    hdtex_release_result(&r);
}

// Loading a pack makes nothing in it: no replacements folder when it has
// none, no dumps folder while dumping is off, and the dumps folder only
// with the first dump.
TEST_F(Session, LoadingAPackMakesNoFolderThePlayerDidNotAskFor) {
    const fs::path root = t.path / "pack";
    write_file(root / "config.yaml", "DumpC16Textures: true\n");
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_EQ(reload(root, true, false), 1);
    EXPECT_EQ(entries(), std::vector<std::string>{"config.yaml"});
    // The named folder does not exist, and the reload still succeeds with the parent as base. It
    // must not be created by having been named.
    ASSERT_EQ(reload(root / "replacements", true, false), 1);
    EXPECT_EQ(entries(), std::vector<std::string>{"config.yaml"});
    // Dumping on: still nothing until a texture is dumped.
    ASSERT_EQ(reload(root, false, true), 1);
    EXPECT_EQ(entries(), std::vector<std::string>{"config.yaml"});
    hdtex_track_upload(kX, kY, kW, kH);
    HdTexLookupResult r;
    lookup(&r);
    hdtex_set_dump(false);
    // The draw is what brings the dumps folder into being; the three reloads and the upload before
    // it left the folder as it was.
    EXPECT_EQ(entries(), (std::vector<std::string>{"config.yaml", "dumps"}));
}

TEST(SampleReplacement, AlphaClassesAndFiltering) {
    // Two pixels in a row, sampled at u 0.2 in pixel units, which picks the first. Its alpha is 0,
    // and the flag for semi-transparent drawing decides whether that means half or nothing.
    const uint8_t px[2 * 4] = {10, 10, 10, 0, 200, 100, 50, 255};
    uint8_t out[4];
    hdtex_sample_replacement(px, 2, 1, true, false, 0.2, 0.5, out);
    EXPECT_EQ(out[3], 128) << "(10, 10, 10, 0) drawn semi-transparent is half";
    hdtex_sample_replacement(px, 2, 1, false, false, 0.2, 0.5, out);
    EXPECT_EQ(out[3], 0);
    const uint8_t black[4] = {0, 0, 0, 255}, empty[4] = {0, 0, 0, 0};
    hdtex_sample_replacement(black, 1, 1, true, false, 0, 0, out);
    EXPECT_EQ(out[3], 0) << "opaque black drawn semi-transparent is transparent";
    // Black with alpha 0 stays transparent even when drawn semi-transparent, unlike (10, 10, 10,
    // 0) above: the colour tells the two apart.
    hdtex_sample_replacement(empty, 1, 1, true, false, 0, 0, out);
    EXPECT_EQ(out[3], 0);
    // Filtering between an opaque and a transparent pixel takes the opaque colour only.
    const uint8_t pair[8] = {0, 0, 0, 0, 200, 100, 50, 255};
    hdtex_sample_replacement(pair, 2, 1, false, true, 1.0, 0.5, out);
    // At u 1.0 both pixels weigh the same. A plain average would give red 100 and alpha near 127,
    // a dark fringe along cut-out edges; the expected values are those of the opaque pixel.
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[3], 255);
}

} // namespace
