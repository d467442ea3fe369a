// Emoji sequences in launcher texts: which code points form a cluster, how
// joined sequences are found, and the placeholders that stand for them
// (through a stand-in rasteriser, so no font is needed).
#include <gtest/gtest.h>

#include <string>

#include "launcher/emoji.h"

namespace {

size_t cluster(const std::string &s) { return launcher_emoji_cluster_length(s.data(), s.size()); }
std::string u8(uint32_t cp) {
    char b[4];
    return std::string(b, launcher_utf8_encode(cp, b));
}

bool fake(const char *, size_t, int size, LauncherEmojiBitmap *out) {
    out->width = out->height = size;
    out->pixels.assign(size_t(size) * size * 4, 0xFF);
    return true;
}

struct LauncherEmoji : ::testing::Test {
    void SetUp() override {
        launcher_emoji_set_rasterizer(fake, "test");
        launcher_emoji_reset();
        launcher_emoji_render_all(16);
    }
    void TearDown() override {
        launcher_emoji_set_rasterizer(nullptr, nullptr);
        launcher_emoji_reset();
    }
};

TEST(LauncherEmojiRules, Clusters) {
    EXPECT_EQ(cluster("1" + u8(0xFE0F) + u8(0x20E3)), 7u);
    EXPECT_EQ(cluster("1abc"), 0u);
    std::string ri_a = u8(0x1F1E9), ri_b = u8(0x1F1EA);
    EXPECT_EQ(cluster(ri_a), 4u);
    EXPECT_EQ(cluster(ri_a + ri_b), 8u);
    EXPECT_EQ(cluster(ri_a + ri_b + ri_a), 8u);
    EXPECT_EQ(cluster(u8(0x2764)), 0u);
    EXPECT_EQ(cluster(u8(0x2764) + u8(0xFE0F)), 6u);
    std::string flag = u8(0x1F3F4) + u8(0xE0067) + u8(0xE0062) + u8(0xE007F);
    EXPECT_EQ(cluster(flag), flag.size());
    EXPECT_EQ(cluster(u8(0x1F3F4) + u8(0xE0067) + u8(0xE0062)), 4u);
    EXPECT_EQ(cluster(u8(0x1F44D) + u8(0x1F3FD)), 8u);  // with a skin tone
    uint32_t cp = 0;
    EXPECT_EQ(launcher_utf8_decode("\xE2\x82", 2, &cp), 1u);
    EXPECT_EQ(cp, 0xFFFDu);
}

TEST(LauncherEmojiRules, JoinedSequences) {
    std::string family = u8(0x1F468) + u8(0x200D) + u8(0x1F469) + u8(0x200D) + u8(0x1F467);
    std::string text = "hi " + family + u8(0x200D) + "!";
    size_t s = 0, n = 0;
    ASSERT_TRUE(launcher_emoji_find(text.data(), text.size(), 0, &s, &n));
    EXPECT_EQ(s, 3u);
    EXPECT_EQ(n, family.size());  // the trailing joiner is not part of it
    EXPECT_FALSE(launcher_emoji_find("plain", 5, 0, &s, &n));
}

TEST_F(LauncherEmoji, PlaceholdersAndBack) {
    std::string family = u8(0x1F468) + u8(0x200D) + u8(0x1F469);
    std::string text = "A" + u8(0x1F600) + "B" + family + "C";
    char out[64], back[64];
    launcher_emoji_text(text.c_str(), out, sizeof(out));
    EXPECT_EQ(std::string(out), "A" + u8(0xE000) + "B" + u8(0xE001) + "C");
    launcher_emoji_text_restore(out, back, sizeof(back));
    EXPECT_EQ(std::string(back), text);
    // The same sequence keeps its placeholder; an unknown placeholder stays.
    EXPECT_EQ(launcher_emoji_glyph(family.data(), family.size()), 0xE001u);
    std::string unknown = u8(0xE123);
    launcher_emoji_text_restore(unknown.c_str(), back, sizeof(back));
    EXPECT_EQ(std::string(back), unknown);
    // A placeholder that does not fit whole ends the output.
    char tiny[3];
    launcher_emoji_text(u8(0x1F600).c_str(), tiny, sizeof(tiny));
    EXPECT_STREQ(tiny, "");
    EXPECT_TRUE(launcher_emoji_fonts_dirty());
}

TEST_F(LauncherEmoji, FullRegistryLeavesNewSequencesAsText) {
    for (uint32_t i = 0; i < LAUNCHER_EMOJI_MAX; i++) {
        std::string s = u8(0x1F300 + i % 0x350) + (i >= 0x350 ? u8(0x1F3FB + i / 0x350 - 1) : std::string());
        launcher_emoji_glyph(s.data(), s.size());
    }
    ASSERT_EQ(launcher_emoji_glyphs().size(), size_t(LAUNCHER_EMOJI_MAX));
    std::string fresh = u8(0x1F9FF) + u8(0x1F3FF);
    EXPECT_EQ(launcher_emoji_glyph(fresh.data(), fresh.size()), 0u);
    std::string known = u8(0x1F300);
    EXPECT_EQ(launcher_emoji_glyph(known.data(), known.size()), LAUNCHER_EMOJI_FIRST);
    EXPECT_LE(launcher_emoji_glyphs().back().code_point, 0xF8FFu);
}

TEST(LauncherEmojiRules, WithoutARasteriserTextStaysAsItIs) {
    launcher_emoji_set_rasterizer(nullptr, nullptr);
    launcher_emoji_reset();
    std::string t = "x" + u8(0x1F600);
    char out[32];
    launcher_emoji_text(t.c_str(), out, sizeof(out));
    EXPECT_EQ(std::string(out), t);
    EXPECT_STREQ(launcher_emoji_backend_name(), "none");
}

}  // namespace
