// The software-drawn menu: its exact pixels at 640x480 against a golden
// picture, the layout's figures, scrolling, the two-line header, and the
// 5x7 font's rules.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/overlay_menu.h"
#include "ui/palette.h"
#include "ui/soft_menu.h"
#include "tests/support/test_output.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBackground = 0xFF10151C;

struct Pixels {
    int w, h;
    std::vector<uint32_t> px;
    Pixels(int width, int height, uint32_t fill = kBackground) : w(width), h(height), px(size_t(width) * height, fill) {}
    uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
    void draw(OverlayMenu *m) { ui_menu_layout_soft(m, px.data(), w, h, w * 4); }
};

uint32_t pal(int index) {
    ThemePalette p;
    ui_theme_palette(&p, "psx");
    auto c = [&](int k) { return uint32_t(int(p.colors[index][k] * 255.0f)); };
    return 0xFF000000u | c(0) << 16 | c(1) << 8 | c(2);
}

int disc = 1;
int soft_get_value(void *, const OverlayMenuItem *item, int *out) {
    if (item->kind == OVERLAY_ITEM_ACTION) return 0;
    *out = disc;
    return 1;
}
int soft_set_value(void *, const OverlayMenuItem *, int v, int) {
    disc = v;
    return 1;
}
int soft_action(void *, const OverlayMenuItem *) { return 0; }

const OverlayMenuItem kDiscItems[] = {
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.", OVERLAY_ITEM_RANGE, 1,
     2, 1, nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
     OVERLAY_ITEM_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"system.resume", "Game", "Resume", "Return to your game without changing discs.", OVERLAY_ITEM_ACTION, 0, 0, 0,
     nullptr, 0, nullptr},
};

struct DiscMenu {
    char subtitle[64] = "Mounted: Disc 1";
    OverlayMenu *m;
    DiscMenu() {
        disc = 1;
        OverlayMenuDesc d{};
        d.title = "Game menu";
        d.subtitle = subtitle;
        d.items = kDiscItems;
        d.item_count = 3;
        d.get_value = soft_get_value;
        d.set_value = soft_set_value;
        d.action = soft_action;
        d.platform_key = "psx";
        m = ui_soft_menu_create(&d);
    }
    ~DiscMenu() { ui_soft_menu_destroy(m); }
};

bool load_golden(const fs::path &path, Pixels *out) {
    int w = 0, h = 0, n = 0;
    stbi_uc *data = stbi_load(path.string().c_str(), &w, &h, &n, 3);
    if (!data) return false;
    *out = Pixels(w, h);
    for (int i = 0; i < w * h; i++)
        out->px[size_t(i)] = 0xFF000000u | uint32_t(data[i * 3]) << 16 | uint32_t(data[i * 3 + 1]) << 8 | data[i * 3 + 2];
    stbi_image_free(data);
    return true;
}

void save_png(const fs::path &path, const Pixels &p) {
    std::vector<uint8_t> rgb(size_t(p.w) * p.h * 3);
    for (size_t i = 0; i < p.px.size(); i++) {
        rgb[i * 3] = uint8_t(p.px[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(p.px[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(p.px[i]);
    }
    stbi_write_png(path.string().c_str(), p.w, p.h, 3, rgb.data(), p.w * 3);
}

// The golden pictures: the section list, and the rows of the Disc section
// with a notice showing.
void expect_golden(const Pixels &got, const char *name) {
    const fs::path golden = fs::path(QV_UI_GOLDEN_DIR) / name;
    if (const char *u = std::getenv("QV_UPDATE_GOLDEN"); u && *u == '1') save_png(golden, got);
    Pixels want(1, 1);
    ASSERT_TRUE(load_golden(golden, &want)) << golden;
    ASSERT_EQ(want.w, got.w);
    ASSERT_EQ(want.h, got.h);
    size_t differ = 0;
    int fx = -1, fy = -1;
    for (int y = 0; y < got.h; y++)
        for (int x = 0; x < got.w; x++)
            if ((got.at(x, y) & 0xFFFFFF) != (want.at(x, y) & 0xFFFFFF) && differ++ == 0) fx = x, fy = y;
    const std::string shot = test_output_path(std::string("got_") + name);
    if (differ) {
        save_png(shot, got);
        test_output_keep();
    }
    EXPECT_EQ(differ, 0u) << name << " differs first at " << fx << "," << fy << "; the picture is " << shot;
}

TEST(SoftMenu, SectionListAt640x480MatchesItsGoldenAndTheLayoutFigures) {
    DiscMenu menu;
    ui_soft_menu_open(menu.m);
    Pixels p(640, 480);
    p.draw(menu.m);
    expect_golden(p, "soft_menu_sections_640x480.png");
    // Panel 488 x 456 at (76, 12): its frame in the accent colour.
    EXPECT_EQ(p.at(76, 12), pal(10));
    EXPECT_EQ(p.at(76 + 487, 12 + 455), pal(10));
    EXPECT_EQ(p.at(77, 13), pal(10));   // thickness 2
    EXPECT_NE(p.at(78, 14), pal(10));
    // The dim layer over the background outside the panel (alpha 130).
    const uint32_t dimmed = 0xFF000000u | ((0x10 * 125) / 255) << 16 | ((0x15 * 125) / 255) << 8 | (0x1C * 125) / 255;
    EXPECT_EQ(p.at(10, 10), dimmed);
    // Header line at y 60, both from x 92 to 547; the keys' footer is wider
    // than the panel and takes two lines, so its line is at y 384 (404 less
    // one line of 20) instead of cutting the text.
    EXPECT_EQ(p.at(92, 60), pal(6));
    EXPECT_EQ(p.at(547, 61), pal(6));
    EXPECT_EQ(p.at(92, 384), pal(6));
    EXPECT_NE(p.at(91, 384), pal(6));
    EXPECT_NE(p.at(92, 404), pal(6));
    auto text_in = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += p.at(x, y) == pal(12);
        return n;
    };
    EXPECT_GT(text_in(92, 398, 548, 412), 200);  // "UP/DOWN SELECT  LEFT/RIGHT CHANGE"
    EXPECT_GT(text_in(92, 418, 300, 432), 100);  // "ENTER ACCEPT"
    EXPECT_EQ(text_in(300, 418, 548, 432), 0);
    // The highlight bar of the first row (y 76): from (84, 70), 472 x 30.
    EXPECT_EQ(p.at(84, 70), pal(5));
    EXPECT_EQ(p.at(84 + 471, 99), pal(5));
    EXPECT_NE(p.at(84, 100), pal(5));
}

TEST(SoftMenu, RowsWithANoticeMatchTheirGolden) {
    DiscMenu menu;
    ui_soft_menu_open(menu.m);
    ui_menu_input(menu.m, OVERLAY_INPUT_ACCEPT, 1, 0);  // into "Disc"
    ui_menu_input(menu.m, OVERLAY_INPUT_RIGHT, 1, 0);   // disc 2: "Saved"
    ui_overlay_notify(menu.m, "Could not open that disc.");
    Pixels p(640, 480);
    p.draw(menu.m);
    expect_golden(p, "soft_menu_rows_640x480.png");
    EXPECT_EQ(menu.m->notice_timer, 179u);  // each draw counts one frame
    // The help of "Selected disc" is wider than the panel: it wraps, the
    // second line ("AND RESUME.") at y 418 under the first at y 398.
    int help = 0;
    for (int y = 418; y < 432; y++)
        for (int x = 92; x < 548; x++) help += p.at(x, y) == pal(12);
    EXPECT_GT(help, 80);
    // The notice's letters on the line at y 444, right-aligned to x 548.
    int accent = 0;
    for (int y = 444; y < 458; y++)
        for (int x = 240; x < 548; x++) accent += p.at(x, y) == pal(10);
    EXPECT_GT(accent, 100);
    // The selected value "2" in the accent colour, right-aligned at R = 548.
    int value = 0;
    for (int y = 76; y < 90; y++)
        for (int x = 536; x < 548; x++) value += p.at(x, y) == pal(10);
    EXPECT_GT(value, 10);
}

// A notice and a help longer than two lines keep every word: the notice
// wraps right-aligned above the bottom line and the help takes the lines
// it needs, the rows giving up the room.
TEST(SoftMenu, LongNoticesAndHelpWrapWithinThePanel) {
    static const OverlayMenuItem rows[] = {
        {"a", "List", "First", "One two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen",
         OVERLAY_ITEM_ACTION, 0, 0, 0, nullptr, 0, nullptr}};
    OverlayMenuDesc d{};
    d.items = rows;
    d.item_count = 1;
    d.platform_key = "psx";
    OverlayMenu *m = ui_overlay_create(&d);
    ui_overlay_select_section(m, 0);
    m->open = 1;
    ui_overlay_notify(m, "Applies with a quick restart when you close the menu");
    Pixels p(640, 480);
    p.draw(m);
    auto accent_in = [&](int y0) {
        int n = 0;
        for (int y = y0; y < y0 + 14; y++)
            for (int x = 92; x < 548; x++) n += p.at(x, y) == pal(10);
        return n;
    };
    EXPECT_GT(accent_in(424), 100);  // "APPLIES WITH A QUICK RESTART WHEN YOU"
    EXPECT_GT(accent_in(444), 60);   // "CLOSE THE MENU"
    // Nothing is drawn past the panel's right text edge (inside its frame).
    int past = 0;
    for (int y = 16; y < 464; y++)
        for (int x = 549; x < 556; x++)
            if (p.at(x, y) == pal(10) || p.at(x, y) == pal(12)) {
                if (past++ == 0) ADD_FAILURE() << "drawn at " << x << "," << y;
            }
    EXPECT_EQ(past, 0);
    // The help: 89 characters, three lines of at most 38 at y 358, 378, 398
    // (footer line at 344 for the three help lines and two notice lines).
    EXPECT_EQ(p.at(92, 344), pal(6));
    for (int y0 : {358, 378, 398}) {
        int n = 0;
        for (int y = y0; y < y0 + 14; y++)
            for (int x = 92; x < 548; x++) n += p.at(x, y) == pal(12);
        EXPECT_GT(n, 60) << "help line at " << y0;
    }
    ui_overlay_destroy(m);
}

// What a click at a point of the picture lands on: the lines as they are
// drawn (the first row's bar from y 70, 30 high, x 84..555 at 640x480), a
// line scrolled out of view or the space between panel and frame hits
// nothing, and neither does a closed menu.
TEST(SoftMenu, APointFindsTheLineDrawnThere) {
    DiscMenu menu;
    uint64_t row = 99;
    EXPECT_EQ(ui_menu_soft_row_at(menu.m, 640, 480, 300, 80, &row), 0) << "closed";
    ui_soft_menu_open(menu.m);
    struct Case {
        int x, y, hit;
        uint64_t row;
    } cases[] = {{300, 70, 1, 0}, {300, 99, 1, 0}, {84, 85, 1, 0}, {555, 85, 1, 0}, {300, 100, 1, 1},
                 {300, 129, 1, 1}, {300, 130, 0, 0}, {83, 85, 0, 0}, {556, 85, 0, 0}, {300, 60, 0, 0}};
    for (const Case &c : cases) {
        row = 99;
        EXPECT_EQ(ui_menu_soft_row_at(menu.m, 640, 480, c.x, c.y, &row), c.hit) << c.x << "," << c.y;
        if (c.hit) {
            EXPECT_EQ(row, c.row) << c.x << "," << c.y;
        }
    }
    // Into "Disc": its two rows.
    ui_menu_input(menu.m, OVERLAY_INPUT_ACCEPT, 1, 0);
    ASSERT_EQ(ui_menu_soft_row_at(menu.m, 640, 480, 300, 115, &row), 1);
    EXPECT_EQ(row, 1u);
}

TEST(SoftMenu, AClosedMenuDrawsNothingAndBadBuffersAreRefused) {
    DiscMenu menu;
    Pixels p(640, 480);
    p.draw(menu.m);
    for (uint32_t v : p.px) ASSERT_EQ(v, kBackground);
    ui_soft_menu_open(menu.m);
    ui_menu_layout_soft(menu.m, p.px.data(), 640, 480, 640 * 4 - 4);
    ui_menu_layout_soft(menu.m, p.px.data(), 0, 480, 0);
    ui_menu_layout_soft(menu.m, nullptr, 640, 480, 2560);
    for (uint32_t v : p.px) ASSERT_EQ(v, kBackground);
}

TEST(SoftMenu, ScaleNeverDropsBelowOneAndLongHeadersTakeASecondLine) {
    DiscMenu menu;
    ui_soft_menu_open(menu.m);
    // At 223 lines the scale is 1: the panel is 244 wide, its frame 1 thick.
    Pixels small(320, 223);
    small.draw(menu.m);
    EXPECT_EQ(small.at(38, 6), pal(10));
    EXPECT_NE(small.at(39, 7), pal(10));
    // A long subtitle: the header line moves down by 10 (y 6+24+10).
    std::snprintf(menu.subtitle, sizeof menu.subtitle, "Mounted: Disc 1 of a rather long set");
    Pixels two(320, 223);
    two.draw(menu.m);
    EXPECT_EQ(two.at(60, 40), pal(6));
    EXPECT_NE(two.at(60, 30), pal(6));
}

TEST(SoftMenu, ScrollingKeepsTheSelectionOnTheLastVisibleRow) {
    std::vector<OverlayMenuItem> many;
    static const char *const ids[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11",
                                      "r12", "r13"};
    for (const char *id : ids)
        many.push_back({id, "List", id, nullptr, OVERLAY_ITEM_ACTION, 0, 0, 0, nullptr, 0, nullptr});
    OverlayMenuDesc d{};
    d.items = many.data();
    d.item_count = many.size();
    d.platform_key = "psx";
    OverlayMenu *m = ui_overlay_create(&d);
    ui_overlay_select_section(m, 0);
    m->open = 1;
    m->selection = 13;  // 10 rows fit over the two-line footer: rows 4..13 show, the selection at the bottom
    Pixels p(640, 480);
    p.draw(m);
    EXPECT_EQ(p.at(84, 76 + 9 * 30 - 6), pal(5));
    EXPECT_NE(p.at(84, 76 + 10 * 30 - 6), pal(5));
    EXPECT_NE(p.at(84, 76 - 6), pal(5));
    ui_overlay_destroy(m);
}

TEST(Font5x7, GlyphsAndTextRules) {
    EXPECT_EQ(ui_glyph_5x7(' '), 0u);
    EXPECT_EQ(ui_glyph_5x7('A'), 0x4631FC62Eull);
    EXPECT_EQ(ui_glyph_5x7('a'), 0x4631FC62Eull);
    EXPECT_EQ(ui_glyph_5x7('0'), 0x3A39ACE2Eull);
    EXPECT_EQ(ui_glyph_5x7('?'), 0x10041062Eull);
    EXPECT_EQ(ui_glyph_5x7('_'), 0x7C0000000ull);
    EXPECT_EQ(ui_glyph_5x7('*'), 0x100420A2Eull);  // no glyph: the fallback
    for (char c : std::string("!#%'()+,-./:<=>[]0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        EXPECT_NE(ui_glyph_5x7(static_cast<unsigned char>(c)), 0x100420A2Eull) << c;

    auto draw = [](const char *text, int limit) {
        Pixels p(64, 10, 0);
        ui_draw_text_5x7(p.px.data(), 64, 10, 64 * 4, 1, 1, 1, 0xFFFFFF, text, limit);
        return p;
    };
    Pixels upper = draw("AB", 64), lower = draw("ab", 64);
    EXPECT_EQ(upper.px, lower.px);
    // A UTF-8 letter takes no space; the fallback draws for '*'.
    Pixels utf = draw("A\xC3\xA9" "B", 64);
    EXPECT_EQ(utf.px, upper.px);
    // Text stops before the first glyph that would cross the limit:
    // "AB" from x 1 needs x 12 for B's right edge.
    Pixels cut = draw("AB", 11);
    Pixels one = draw("A", 64);
    EXPECT_EQ(cut.px, one.px);
    EXPECT_NE(draw("AB", 12).px, one.px);
}

TEST(Font5x7, FillsClipAndBlend) {
    Pixels p(4, 4, 0xFF000000);
    ui_fill_rect(p.px.data(), 4, 4, 16, -2, -2, 4, 4, 0x123456, 255);
    EXPECT_EQ(p.at(1, 1), 0xFF123456u);
    EXPECT_EQ(p.at(2, 2), 0xFF000000u);
    ui_fill_rect(p.px.data(), 4, 4, 16, 2, 2, 10, 10, 0xFFFFFF, 51);
    EXPECT_EQ(p.at(3, 3), 0xFF333333u);
}

TEST(ThemePalette, KeysAndSharedEntries) {
    ThemePalette a, b, c, d;
    ui_theme_palette(&a, "PSX");
    ui_theme_palette(&b, "ps2");
    ui_theme_palette(&c, "xyz");
    ui_theme_palette(&d, nullptr);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    EXPECT_EQ(0, std::memcmp(&c, &d, sizeof c));
    EXPECT_NE(0, std::memcmp(&a, &c, sizeof a));
    for (int i : {9, 13, 14, 15})
        for (int k = 0; k < 4; k++) EXPECT_EQ(a.colors[i][k], c.colors[i][k]);
    EXPECT_EQ(0, std::memcmp(a.metrics, c.metrics, sizeof a.metrics));
    EXPECT_EQ(a.scanlines, 0);
    EXPECT_EQ(c.scanlines, 1);
}

}  // namespace
