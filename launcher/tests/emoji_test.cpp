// Emoji sequences in launcher texts: which code points form a cluster, how
// joined sequences are found, and the placeholders that stand for them
// (through a stand-in rasteriser, so no font is needed).
#include <gtest/gtest.h>

#include <imgui.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/png.h"
#include "launcher/emoji.h"
#include "launcher/ui/emoji_freetype.h"
#include "launcher/ui/fonts.h"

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

bool big(const char *, size_t, int, LauncherEmojiBitmap *out) {
    out->width = out->height = 1024;
    out->pixels.assign(size_t(1024) * 1024 * 4, 0xFF);
    return true;
}
bool refuse(const char *, size_t, int, LauncherEmojiBitmap *) { return false; }

// Once the bitmaps hold their 8 MiB a new sequence is not even registered;
// a sequence that cannot be rendered asks for no atlas rebuild.
TEST_F(LauncherEmoji, UsedUpBitmapBytesLeaveNewSequencesAsText) {
    launcher_emoji_set_rasterizer(big, "test");
    const std::string a = u8(0x1F600), b = u8(0x1F601), c = u8(0x1F602);
    EXPECT_EQ(launcher_emoji_glyph(a.data(), a.size()), LAUNCHER_EMOJI_FIRST);
    EXPECT_EQ(launcher_emoji_glyph(b.data(), b.size()), LAUNCHER_EMOJI_FIRST + 1);
    launcher_emoji_clear_dirty();
    EXPECT_EQ(launcher_emoji_glyph(c.data(), c.size()), 0u);
    EXPECT_EQ(launcher_emoji_glyphs().size(), 2u);
    EXPECT_FALSE(launcher_emoji_fonts_dirty());
    EXPECT_EQ(launcher_emoji_glyph(a.data(), a.size()), LAUNCHER_EMOJI_FIRST) << "known ones still convert";

    launcher_emoji_set_rasterizer(refuse, "test");
    launcher_emoji_reset();
    launcher_emoji_render_all(16);
    EXPECT_EQ(launcher_emoji_glyph(c.data(), c.size()), 0u);
    EXPECT_EQ(launcher_emoji_glyphs().size(), 1u);
    EXPECT_FALSE(launcher_emoji_fonts_dirty());
}

// Before the first atlas build no sequence is registered; the first build
// gives the size and from then on sequences convert.
TEST_F(LauncherEmoji, NothingIsRegisteredBeforeTheFirstAtlasBuild) {
    launcher_emoji_reset();
    const std::string t = "x" + u8(0x1F600);
    char out[32];
    launcher_emoji_text(t.c_str(), out, sizeof(out));
    EXPECT_EQ(std::string(out), t);
    EXPECT_TRUE(launcher_emoji_glyphs().empty());
    EXPECT_FALSE(launcher_emoji_fonts_dirty());
    launcher_emoji_render_all(16);
    launcher_emoji_text(t.c_str(), out, sizeof(out));
    EXPECT_EQ(std::string(out), "x" + u8(LAUNCHER_EMOJI_FIRST));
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

// A sheet written as a PNG with one opaque cell per listed flag (red, or
// half-transparent green for the second).
std::string write_sheet(int width, int height, const std::vector<std::pair<char, char>> &flags) {
    char tmpl[] = "/tmp/qv-flags-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) return {};
    close(fd);
    std::vector<uint8_t> px(size_t(width) * size_t(height) * 4, 0);
    const int cw = width / 26, ch = height / 26;
    for (size_t i = 0; i < flags.size(); i++) {
        const int r = flags[i].first - 'A', c = flags[i].second - 'A';
        for (int y = r * ch; y < (r + 1) * ch; y++)
            for (int x = c * cw; x < (c + 1) * cw; x++) {
                uint8_t *p = &px[(size_t(y) * size_t(width) + size_t(x)) * 4];
                p[0] = i ? 0 : 255, p[1] = i ? 255 : 0, p[2] = 0, p[3] = i ? 128 : 255;
            }
    }
    std::FILE *f = std::fopen(tmpl, "wb");
    const bool ok = f && host_png_write(f, px.data(), uint32_t(width), uint32_t(height), 4);
    if (f) std::fclose(f);
    return ok ? tmpl : std::string();
}

struct LauncherFlags : LauncherEmoji {
    std::vector<std::string> files;
    void TearDown() override {
        launcher_flag_sheet_forget();
        for (const std::string &f : files) std::remove(f.c_str());
        LauncherEmoji::TearDown();
    }
};

// A sheet of 520 by 390 has cells of 20 by 15 and knows which hold a flag
// (either case of the letters); sizes that are not multiples of 26, other
// files and missing ones are refused and keep the sheet loaded before.
TEST_F(LauncherFlags, SheetLoadsItsCellsAndRefusesBadSizes) {
    files.push_back(write_sheet(520, 390, {{'D', 'E'}, {'J', 'P'}}));
    ASSERT_TRUE(launcher_flag_sheet_load(files.back().c_str()));
    EXPECT_TRUE(launcher_flag_sheet_loaded());
    EXPECT_TRUE(launcher_flag_sheet_has('D', 'E'));
    EXPECT_TRUE(launcher_flag_sheet_has('d', 'e'));
    EXPECT_TRUE(launcher_flag_sheet_has('J', 'P'));
    EXPECT_FALSE(launcher_flag_sheet_has('E', 'D'));
    EXPECT_FALSE(launcher_flag_sheet_has('D', '1'));
    LauncherEmojiBitmap b;
    ASSERT_TRUE(launcher_flag_sheet_render('d', 'e', 30, &b));
    EXPECT_EQ(b.height, 30);
    EXPECT_EQ(b.width, 40);  // 20:15 kept
    EXPECT_EQ(b.pixels[0], 255);
    EXPECT_EQ(b.pixels[3], 255);
    ASSERT_TRUE(launcher_flag_sheet_render('J', 'P', 15, &b));
    EXPECT_EQ(b.pixels[1], 255);  // the colour is kept under the alpha
    EXPECT_EQ(b.pixels[3], 128);
    EXPECT_FALSE(launcher_flag_sheet_render('E', 'D', 15, &b));
    EXPECT_FALSE(launcher_flag_sheet_render('D', 'E', 0, &b));

    files.push_back(write_sheet(500, 390, {{'D', 'E'}}));
    EXPECT_FALSE(launcher_flag_sheet_load(files.back().c_str()));
    files.push_back(files[0] + ".txt");
    std::FILE *f = std::fopen(files.back().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a picture", f);
    std::fclose(f);
    EXPECT_FALSE(launcher_flag_sheet_load(files.back().c_str()));
    EXPECT_FALSE(launcher_flag_sheet_load("/nonexistent/flags.png"));
    EXPECT_FALSE(launcher_flag_sheet_load(""));
    EXPECT_TRUE(launcher_flag_sheet_has('D', 'E')) << "a refused file leaves the loaded sheet";
}

// A flag pair the sheet holds is drawn from it; other pairs and other
// sequences go to the rasteriser.
TEST_F(LauncherFlags, FlagPairsComeFromTheSheet) {
    char a = 0, b = 0;
    const std::string de = u8(0x1F1E9) + u8(0x1F1EA), fr = u8(0x1F1EB) + u8(0x1F1F7);
    ASSERT_TRUE(launcher_flag_pair_letters(de.data(), de.size(), &a, &b));
    EXPECT_EQ(a, 'D');
    EXPECT_EQ(b, 'E');
    EXPECT_FALSE(launcher_flag_pair_letters(de.data(), 4, &a, &b));
    const std::string smile = u8(0x1F600) + u8(0x1F600);
    EXPECT_FALSE(launcher_flag_pair_letters(smile.data(), smile.size(), &a, &b));
    files.push_back(write_sheet(520, 390, {{'D', 'E'}}));
    ASSERT_TRUE(launcher_flag_sheet_load(files.back().c_str()));
    LauncherEmojiBitmap bm;
    ASSERT_TRUE(launcher_emoji_render(de.data(), de.size(), 16, &bm));
    EXPECT_EQ(bm.width, 21);  // the sheet's cell shape, not the square stand-in
    ASSERT_TRUE(launcher_emoji_render(fr.data(), fr.size(), 16, &bm));
    EXPECT_EQ(bm.width, 16);
    // The placeholder of a sheet flag stands in texts like any other.
    char out[64];
    launcher_emoji_text(("x" + de).c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), "x" + u8(LAUNCHER_EMOJI_FIRST));
}

// The sheet drawn from the system's colour emoji font holds real flags and
// leaves a pair the font does not join empty.
TEST_F(LauncherFlags, SheetMadeFromTheEmojiFont) {
    const char *font = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
    if (!std::filesystem::exists(font)) GTEST_SKIP() << "no colour emoji font";
    files.push_back(write_sheet(26, 26, {}));
    int drawn = 0;
    std::string error;
    ASSERT_TRUE(launcher_flag_sheet_make(font, files.back().c_str(), 20, 15, &drawn, &error)) << error;
    EXPECT_GT(drawn, 200);
    ASSERT_TRUE(launcher_flag_sheet_load(files.back().c_str()));
    EXPECT_TRUE(launcher_flag_sheet_has('D', 'E'));
    EXPECT_TRUE(launcher_flag_sheet_has('J', 'P'));
    EXPECT_FALSE(launcher_flag_sheet_has('Q', 'Q'));
    EXPECT_FALSE(launcher_flag_sheet_make("/nonexistent.ttf", files.back().c_str(), 20, 15, &drawn, &error));
    EXPECT_NE(error.find("cannot open the emoji font"), std::string::npos) << error;
}

// Typing an emoji into a field with the callback turns it into its
// placeholder and leaves the cursor right after it.
TEST_F(LauncherEmoji, TextFieldKeepsTypedEmojiAsPlaceholders) {
    ImGuiContext *ctx = ImGui::CreateContext();
    char buf[64];
    const std::string typed = "hi " + u8(0x1F600) + " there";
    std::snprintf(buf, sizeof buf, "%s", typed.c_str());
    ImGuiInputTextCallbackData d;
    d.EventFlag = ImGuiInputTextFlags_CallbackEdit;
    d.Flags = ImGuiInputTextFlags_CallbackEdit;
    d.Buf = buf;
    d.BufTextLen = int(std::strlen(buf));
    d.BufSize = int(sizeof buf);
    d.CursorPos = 7;  // right after the emoji
    EXPECT_EQ(launcher_emoji_input_callback(&d), 0);
    const std::string placeholder = u8(LAUNCHER_EMOJI_FIRST);
    EXPECT_EQ(std::string(buf), "hi " + placeholder + " there");
    EXPECT_EQ(d.CursorPos, 3 + int(placeholder.size()));
    EXPECT_EQ(d.SelectionStart, d.CursorPos);
    // Nothing to change: the text stays and so does the cursor.
    d.CursorPos = 2;
    EXPECT_EQ(launcher_emoji_input_callback(&d), 0);
    EXPECT_EQ(d.CursorPos, 2);
    // Other events are left alone.
    std::snprintf(buf, sizeof buf, "%s", typed.c_str());
    d.BufTextLen = int(std::strlen(buf));
    d.EventFlag = ImGuiInputTextFlags_CallbackAlways;
    EXPECT_EQ(launcher_emoji_input_callback(&d), 0);
    EXPECT_EQ(std::string(buf), typed);
    ImGui::DestroyContext(ctx);
}

// A flag by its two-letter code: from the sheet in either case (drawn as
// the placeholder glyph, staying on the line), "[XY]" for one the sheet
// lacks, and nothing at all for a code that is not two letters.
TEST_F(LauncherFlags, DrawFlagByCode) {
    files.push_back(write_sheet(520, 390, {{'D', 'E'}}));
    ASSERT_TRUE(launcher_flag_sheet_load(files.back().c_str()));
    ImGuiContext *ctx = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(400, 300);
    io.DeltaTime = 1.0f / 60;
    io.Fonts->AddFontDefault();
    unsigned char *tex = nullptr;
    int tw = 0, th = 0;
    io.Fonts->GetTexDataAsRGBA32(&tex, &tw, &th);
    ThemePalette palette;
    ui_theme_palette(&palette, "psx");
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("flags");
    ImDrawList *dl = ImGui::GetWindowDrawList();
    auto drawn = [&](const char *code, float *moved_x) {
        const int before = dl->VtxBuffer.Size;
        const float x = ImGui::GetCursorPosX(), y = ImGui::GetCursorPosY();
        launcher_draw_flag(&palette, code);
        if (moved_x) *moved_x = ImGui::GetCursorPosX() - x;
        EXPECT_EQ(ImGui::GetCursorPosY(), y) << code << ": the next item follows on the same line";
        return dl->VtxBuffer.Size - before;
    };
    float de_x = 0, lower_x = 0, fr_x = 0, bad_x = 0;
    EXPECT_GT(drawn("DE", &de_x), 0);
    EXPECT_GT(drawn("de", &lower_x), 0);
    EXPECT_EQ(de_x, lower_x) << "either case draws the same flag";
    EXPECT_GT(drawn("FR", &fr_x), 0);
    EXPECT_GT(fr_x, de_x) << "\"[FR]\" is four characters, the flag one placeholder";
    EXPECT_EQ(drawn("D1", &bad_x), 0);
    EXPECT_EQ(bad_x, 0.0f);
    EXPECT_EQ(drawn("D", nullptr), 0);
    ImGui::End();
    ImGui::EndFrame();
    ImGui::DestroyContext(ctx);
}

}  // namespace
