// Finding numeric-name packs under their root: flat and nested forms, the
// scan's messages, Hashes.ini, duplicates and the pack identity; hostile
// folders are walked in hostile_walk_test.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "replace/numeric_pack.h"
#include "replace/tests/replace_test_util.h"

namespace {

using replace_test::png_bytes;
using Scan = replace_test::NumericScan;
using replace_test::TempDir;
using replace_test::write_file;
namespace fs = std::filesystem;

// Writes small packs into temporary folders, scans them and compares the resulting entries,
// counters and messages. A scan turns file names into numeric keys, joins them with values from
// Hashes.ini, and leaves a pack that the statistics, identity and preload functions then work on.
// The preload tests come last because they need a scanned pack, and they use the image sizes to
// tell a spent budget from an image over its own limit.
TEST(NumericScan, FlatFormTakesImagesFromTheRootAndValuesFromTheParent) {
    TempDir t;
    write_file(t.path / "Hashes.ini", "1A-0 = parent value\n");
    write_file(t.path / "pack" / "1a-0.png", png_bytes(1, 1));
    // Only names that fit the numeric grammar count, so this file must not raise the replacement
    // count of 1.
    write_file(t.path / "pack" / "notes.txt", "x");
    Scan s(t.path / "pack");
    ASSERT_EQ(s.result, 1) << s.error;
    NumericPackStats st;
    hdtex_pack_stats(s.pack, &st);
    EXPECT_EQ(st.replacements, 1u);
    EXPECT_EQ(std::string(st.replacement_dir), (t.path / "pack").string());
    EXPECT_EQ(s.pack->entries.at(hdtex_numeric_key(0x1A, 0)).hashes_value, "parent value");
    // This lookup goes by the data half of the key alone, whatever the clut is.
    EXPECT_EQ(hdtex_pack_has_crc(s.pack, 0x1A), 1);
    EXPECT_EQ(hdtex_pack_has_crc(s.pack, 0x1B), 0);
}

TEST(NumericScan, ARootWithATrailingSeparatorStillFindsTheParentsHashesIni) {
    TempDir t;
    write_file(t.path / "Hashes.ini", "1A-0 = parent value\n");
    write_file(t.path / "pack" / "1a-0.png", png_bytes(1, 1));
    // For a path that ends in a separator, parent_path in the filesystem library only drops the
    // separator. Without extra care the scan would look for pack/Hashes.ini and miss the file one
    // level up.
    Scan s((t.path / "pack").string() + "/");
    ASSERT_EQ(s.result, 1) << s.error;
    EXPECT_EQ(s.pack->hashes_keys, 1u);
    EXPECT_EQ(s.pack->entries.at(hdtex_numeric_key(0x1A, 0)).hashes_value, "parent value");
}

TEST(NumericScan, NestedFormNeedsOneReplacementFolderBesideHashesIni) {
    TempDir t;
    write_file(t.path / "Hashes.ini", "# nothing\n");
    write_file(t.path / "Game-Texture-Replacements" / "2b-index.png", png_bytes(1, 1));
    {
        Scan s(t.path);
        ASSERT_EQ(s.result, 1) << s.error;
        EXPECT_EQ(s.pack->entries.count(hdtex_numeric_key(0x2B, 0xFFFFFFFF)), 1u);
        EXPECT_EQ(s.pack->hashes_keys, 0u);
    }
    // The suffix is matched without regard to case, so this empty folder counts as a second
    // candidate. The scan then refuses the root instead of choosing the one that has images.
    fs::create_directories(t.path / "b-TEXTURE-REPLACEMENTS");
    Scan two(t.path);
    EXPECT_EQ(two.result, 0);
    EXPECT_STREQ(two.error, "pack root must contain exactly one *-texture-replacements directory");
    EXPECT_EQ(two.pack, nullptr);
}

TEST(NumericScan, ScanFailuresSayWhy) {
    TempDir t;
    write_file(t.path / "file", "x");
    fs::create_directories(t.path / "empty");
    write_file(t.path / "nopngs" / "Hashes.ini", "");
    fs::create_directories(t.path / "nopngs" / "x-texture-replacements");
    struct Case {
        fs::path root;
        const char *message;
    } cases[] = {
        {t.path / "missing", "HD asset root is not a directory"},
        {t.path / "file", "HD asset root is not a directory"},
        {t.path / "empty", "no numeric PNGs or Hashes.ini + replacement directory found"},
        {t.path / "nopngs", "replacement directory has no numeric PNGs"},
    };
    for (const Case &c : cases) {
        Scan s(c.root);
        EXPECT_EQ(s.result, 0) << c.root;
        EXPECT_STREQ(s.error, c.message) << c.root;
    }
    NumericPack *p = nullptr;
    char e[64];
    // The output pointer is checked before the root, so the message is about the pointer and not
    // about the folder x.
    EXPECT_EQ(hdtex_scan_pack_root("x", nullptr, e, sizeof e), 0);
    EXPECT_STREQ(e, "out_pack is null");
    // Cleared so that a value from the surrounding environment cannot supply a root when the
    // argument is empty.
    unsetenv("QUORVANIX_HD_TEXTURE_ROOT");
    EXPECT_EQ(hdtex_scan_pack_root("", &p, e, sizeof e), 0);
    EXPECT_STREQ(e, "HD asset root is unset (QUORVANIX_HD_TEXTURE_ROOT)");
}

TEST(NumericScan, DuplicateKeysMakeOneAmbiguousEntry) {
    TempDir t;
    write_file(t.path / "1a-0.png", png_bytes(1, 1));
    // Both names parse to data 0x1A and clut 0. The two files are counted as images but give no
    // replacement, and the entry keeps the path that sorts first, although it was written second.
    write_file(t.path / "01A-00.PNG", png_bytes(1, 1));
    Scan s(t.path);
    ASSERT_EQ(s.result, 1);
    NumericPackStats st;
    hdtex_pack_stats(s.pack, &st);
    EXPECT_EQ(st.image_files, 2u);
    EXPECT_EQ(st.replacements, 0u);
    EXPECT_EQ(st.ambiguous, 1u);
    EXPECT_EQ(s.pack->entries.at(hdtex_numeric_key(0x1A, 0)).path, (t.path / "01A-00.PNG").string());
}

TEST(NumericScan, HashesIniLinesFollowTheirRules) {
    const std::string text = "\xEF\xBB\xBF"
                             "5-5 = bom line\n"
                             "  1A-0  =  foo bar  \r\n"
                             "# 2-0 = comment\n"
                             "[section]\n"
                             "3-0 =\n"
                             "4-0 no equals\n"
                             "6-0 = first\n"
                             "6-0 = last\n"
                             "bad key = x\n";
    const auto v = hdtex_parse_hashes_ini(text);
    // Only 1A-0 and 6-0 survive. The line behind the byte-order mark, the comment, the section,
    // the empty value, the line without an equals sign and the malformed key are dropped. Values
    // lose the blanks and carriage return around them, and a repeated key keeps its last value.
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v.at(hdtex_numeric_key(0x1A, 0)), "foo bar");
    EXPECT_EQ(v.at(hdtex_numeric_key(6, 0)), "last");
}

TEST(NumericScan, PackIdentityFollowsTheKeySet) {
    TempDir a, b;
    write_file(a.path / "1-0.png", png_bytes(1, 1));
    write_file(b.path / "1-0.png", png_bytes(1, 1));
    write_file(b.path / "2-0.png", png_bytes(1, 1));
    Scan sa(a.path), sb(b.path);
    ASSERT_EQ(sa.result, 1);
    ASSERT_EQ(sb.result, 1);
    EXPECT_NE(hdtex_pack_id(sa.pack), 0u);
    EXPECT_NE(hdtex_pack_id(sa.pack), hdtex_pack_id(sb.pack));
    // FNV-1a 32 of the key 1 << 32 as eight bytes, lowest first.
    uint32_t h = 0x811C9DC5u;
    // The set byte comes fifth, at i = 4. FNV-1a needs the xor before the multiplication, which
    // wraps at 32 bits. As the id equals this value, neither the folder nor the image bytes take
    // part in it.
    for (int i = 0; i < 8; i++) {
        h ^= uint8_t((1ull << 32) >> (8 * i));
        h *= 0x01000193u;
    }
    EXPECT_EQ(hdtex_pack_id(sa.pack), h);
}

// The preload's counters as the pack summary prints them: images that do
// not fit the preload budget are over the cap, not failed; an image above
// the per-image limit fails whatever the budget.
TEST(NumericPreload, TheBudgetSetsOverTheCapAndTheImageLimitSetsFailed) {
    TempDir t;
    write_file(t.path / "1-0.png", png_bytes(2, 2));
    write_file(t.path / "2-0.png", png_bytes(2, 2));
    struct Case {
        uint64_t budget;
        int result, loaded, over_cap, failed;
        uint64_t bytes;
    } cases[] = {
        {0, 0, 0, 2, 0, 0},   // nothing fits: every image is over the cap
        {16, 0, 1, 1, 0, 16}, // room for one 2 x 2 image
        {64, 1, 2, 0, 0, 32}, // room for both
    };
    for (const Case &c : cases) {
        // A fresh scan for each budget, so images loaded in one case cannot affect the next. One
        // image takes 2 x 2 x 4 = 16 bytes, and the result is 1 only in the case where both are
        // loaded.
        Scan s(t.path);
        ASSERT_EQ(s.result, 1) << s.error;
        PreloadStats st;
        EXPECT_EQ(hdtex_preload_pack(s.pack, c.budget, 2, &st), c.result) << c.budget;
        EXPECT_EQ(st.total, 2) << c.budget;
        EXPECT_EQ(st.loaded, c.loaded) << c.budget;
        EXPECT_EQ(st.over_cap, c.over_cap) << c.budget;
        EXPECT_EQ(st.failed, c.failed) << c.budget;
        EXPECT_EQ(st.bytes, c.bytes) << c.budget;
    }
    // A per-image limit of 3 pixels (12 bytes): a 2 x 2 image is refused by
    // its header with a large budget, and named with the reason.
    Scan s(t.path);
    ASSERT_EQ(s.result, 1) << s.error;
    // The image needs 16 bytes against this limit of 12, while the preload budget of 1 MiB has
    // ample room. The message prints the limit in whole MiB, so 12 bytes reads as 0.
    s.pack->cache.budget = 12;
    PreloadStats st;
    EXPECT_EQ(hdtex_preload_pack(s.pack, 1 << 20, 2, &st), 0);
    EXPECT_EQ(st.over_cap, 0);
    EXPECT_EQ(st.failed, 2);
    ASSERT_EQ(st.failures.size(), 2u);
    EXPECT_NE(st.failures[0].find("1-0.png: its 2 x 2 pixels exceed the 0 MiB image limit"), std::string::npos)
        << st.failures[0];
}

} // namespace
