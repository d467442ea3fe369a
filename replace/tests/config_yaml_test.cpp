// config.yaml of hashed packs: options, warnings and aliases.
#include <gtest/gtest.h>

#include "replace/hashed_pack.h"
#include "replace/tests/replace_test_util.h"

namespace {

using replace_test::TempDir;
using replace_test::write_file;

// googletest builds a new fixture for each test, so every test starts with its own folder and a
// pack at its defaults. Only the path of the replacements folder is set; a test that needs files
// there writes them itself.
struct ConfigYaml : ::testing::Test {
    TempDir t;
    HashedPack *pack = hdtex_pack_new();
    void SetUp() override { pack->replacements_dir = t.path / "replacements"; }
    void TearDown() override { hdtex_hashed_pack_free(pack); }
    void apply(const std::string &text) { hdtex_apply_config_text(pack, text); }
};

TEST_F(ConfigYaml, AFreshPackHasTheDefaults) {
    EXPECT_EQ(pack->generation, 1u);
    EXPECT_EQ(pack->max_hash_cache_entries, 256u);
    EXPECT_EQ(pack->max_hash_cache_bytes, 67108864u);
    EXPECT_EQ(pack->cache_limit, 67108864u);
    EXPECT_EQ(pack->dump_texture_width_threshold, 16);
    EXPECT_EQ(pack->dump_vram_write_height_threshold, 128);
    EXPECT_TRUE(pack->reduce_palette_range);
    EXPECT_TRUE(pack->dump_vram_write_force_alpha_channel);
    EXPECT_FALSE(pack->dump_c16_textures);
    // Nothing has written a config.yaml here, so this also shows that a missing file gives no
    // warning.
    hdtex_read_config_yaml(pack, t.path / "config.yaml");
    EXPECT_EQ(pack->warning_count, 0u);
}

TEST_F(ConfigYaml, ValuesAreReadOrWarnedAbout) {
    struct Case {
        std::string line;
        std::string warning; // empty: none
    } cases[] = {
        {"DumpC16Textures: Yes", ""},
        {"DumpTexturePages: ON", ""},
        {"DumpFullTexturePages: y", "invalid config.yaml boolean: DumpFullTexturePages"},
        {"MaxVRAMWriteSplits: 65535", ""},
        {"MaxVRAMWriteCoalesceWidth: 65536", "invalid config.yaml integer: MaxVRAMWriteCoalesceWidth"},
        {"MaxVRAMWriteCoalesceWidth: +5", "invalid config.yaml integer: MaxVRAMWriteCoalesceWidth"},
        {"MaxVRAMWriteCoalesceWidth: 0x10", "invalid config.yaml integer: MaxVRAMWriteCoalesceWidth"},
        {"MaxVRAMWriteCoalesceWidth:", "invalid config.yaml integer: MaxVRAMWriteCoalesceWidth"},
        {"MaxHashCacheVRAMUsageMB: 100", ""},
        {"MaxHashCacheEntries: 100000", ""},
        {"MaxReplacementCacheVRAMUsage: 0", ""},
        {"ReducePaletteRange: false # comment", ""},
        {"ConvertCopiesToWrites: 'true' # comment", "invalid config.yaml boolean: ConvertCopiesToWrites"},
        {"ReplacementScaleLinearFilter: # only a comment", "invalid config.yaml boolean: ReplacementScaleLinearFilter"},
        {"dumpc16textures: true", "unsupported config.yaml option: dumpc16textures"},
        {"  DumpC16Textures: true", "unsupported nested config.yaml option: DumpC16Textures"},
        {"just words", "unsupported config.yaml syntax"},
        {"X: " + std::string(4100, 'a'), "oversized config.yaml line"},
    };
    // All cases run on the same pack, so accepted values remain for the checks after the loop. The
    // warning text is cleared for each case but the count is not, hence the difference.
    for (const Case &c : cases) {
        const uint64_t before = pack->warning_count;
        pack->warnings.clear();
        apply(c.line + "\n");
        EXPECT_EQ(pack->warning_count - before, c.warning.empty() ? 0u : 1u) << c.line;
        EXPECT_EQ(pack->warnings, c.warning) << c.line;
    }
    EXPECT_TRUE(pack->dump_c16_textures);
    EXPECT_TRUE(pack->dump_texture_pages);
    EXPECT_EQ(pack->max_vram_write_splits, 65535);
    // Four lines tried to set this width and all were refused, so it still holds 0.
    EXPECT_EQ(pack->max_vram_write_coalesce_width, 0);
    // 100 MB would be 104857600 bytes; the value is held at 67108864 without a warning. In the
    // same way, 100000 entries become 4096.
    EXPECT_EQ(pack->max_hash_cache_bytes, 67108864u);
    EXPECT_EQ(pack->max_hash_cache_entries, 4096u);
    EXPECT_EQ(pack->cache_limit, 0u);
    EXPECT_FALSE(pack->reduce_palette_range);
}

TEST_F(ConfigYaml, TheFileSizeLimitIsOneMebibyte) {
    std::string text = "DumpC16Textures: true\n";
    // Pads the text to exactly the limit. The first line keeps its line break, so the padding
    // forms a comment line of its own and the option stays readable.
    text.resize(1048576, '#');
    write_file(t.path / "config.yaml", text);
    hdtex_read_config_yaml(pack, t.path / "config.yaml");
    EXPECT_TRUE(pack->dump_c16_textures);
    // Switched off again so that the second read would show if it applied anything. One byte over
    // the limit drops the whole file, the valid first line included.
    pack->dump_c16_textures = false;
    write_file(t.path / "config.yaml", text + "#");
    hdtex_read_config_yaml(pack, t.path / "config.yaml");
    EXPECT_FALSE(pack->dump_c16_textures);
    EXPECT_EQ(pack->warnings, "config.yaml exceeds 1 MiB");
}

TEST_F(ConfigYaml, AliasesGiveAFileASecondName) {
    const std::string h = "0123456789ABCDEF";
    const std::string a = "texupload-C16-" + h + "-16x16-0-0-16x16";
    const std::string b = "texupload-C16-FEDCBA9876543210-16x16-0-0-16x16";
    // The file has to exist, because an alias to a missing target is warned about instead of
    // added.
    write_file(t.path / "replacements" / "sub" / "x.png", "png");
    HdTexKey ka;
    ASSERT_TRUE(hdtex_parse_file_key(a.c_str(), &ka));
    // Takes the first name before the aliases are read, which makes the first alias line a repeat
    // that is dropped without a warning.
    hdtex_index_add(pack, ka, (t.path / "replacements" / "sub" / "x.png").string());
    // The two block aliases differ only in indentation: the path under 4444 stands level with its
    // key and is refused, the one under 5555 is deeper and accepted. The option after them ends
    // the alias section, so the last line counts as a nested option.
    apply("Aliases:\n"
          "  " + a + ": sub/x.png\n"          // name already taken: ignored
          "  " + b + ": sub/x.png\n"          // added
          "  nonsense: sub/x.png\n"
          "  texupload-C16-6666666666666666-16x16-0-0-16x16: ../x.png\n"
          "  texupload-C16-1111111111111111-16x16-0-0-16x16: /abs.png\n"
          "  texupload-C16-2222222222222222-16x16-0-0-16x16: sub/x.gif\n"
          "  texupload-C16-3333333333333333-16x16-0-0-16x16: sub/missing.png\n"
          "  texupload-C16-4444444444444444-16x16-0-0-16x16: |\n"
          "  sub/x.png\n"
          "  texupload-C16-5555555555555555-16x16-0-0-16x16: |\n"
          "      sub/x.png\n"
          "DumpC16Textures: true\n"
          "  " + b + ": sub/x.png\n");
    // The three are the indexed name, the alias b and the 5555 block alias. The seven warnings
    // below appear in the order of the lines that caused them.
    EXPECT_EQ(pack->entries.size(), 3u);
    EXPECT_EQ(pack->warnings, "invalid alias key; unsupported alias path; unsupported alias path; unsupported alias path; "
                              "alias target missing; unsupported alias block; "
                              "unsupported nested config.yaml option: " + b);
    // The result is a position, so 0 is a hit too.
    EXPECT_GE(hdtex_find_entry_by_name(pack, b), 0);
    EXPECT_GE(hdtex_find_entry_by_name(pack, "texupload-C16-5555555555555555-16x16-0-0-16x16"), 0);
    EXPECT_TRUE(pack->dump_c16_textures);
}

TEST_F(ConfigYaml, WarningTextStopsGrowingAfter2048Characters) {
    // The text has 24 characters, so 200 repeats make at least 4800, well past the limit.
    for (int i = 0; i < 200; i++)
        hdtex_pack_warn(pack, "a warning of some length");
    EXPECT_EQ(pack->warning_count, 200u);
    const size_t len = pack->warnings.size();
    // The text may run past 2048, since a warning that begins below the limit can end above it.
    // What counts is that one more leaves the length unchanged, while the counter above has gone
    // on to 200.
    EXPECT_GE(len, 2048u);
    hdtex_pack_warn(pack, "more");
    EXPECT_EQ(pack->warnings.size(), len);
}

} // namespace
