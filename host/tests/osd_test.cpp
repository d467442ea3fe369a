// The on-screen display: toast timing and text, the status line under a
// toast, the volume bar, the glyph raster, and the layers drawn onto a
// software renderer at the output's scale.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "host/osd.h"
#include "state/menu.h"

namespace {

uint32_t fake_ms = 1000;
uint32_t fake_clock() { return fake_ms; }

class Osd : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ms = 1000;
        host_osd_set_clock(fake_clock);
        host_osd_reset();
    }
    void TearDown() override {
        host_osd_reset();
        host_osd_set_clock(nullptr);
    }
};

TEST_F(Osd, ToastWithoutDurationLastsTwoSeconds) {
    host_osd_toast("Hello", 0);
    EXPECT_STREQ(host_osd_toast_text(), "Hello");
    fake_ms += 1999;
    EXPECT_STREQ(host_osd_toast_text(), "Hello");
    fake_ms += 1;
    EXPECT_STREQ(host_osd_toast_text(), "");
    EXPECT_EQ(host_osd_dirty(), 1);  // the after-image: one more upload
    host_osd_clear_dirty();
    EXPECT_EQ(host_osd_dirty(), 0);
}

TEST_F(Osd, ToastKeepsSixtyThreeCharactersAndIgnoresEmptyText) {
    host_osd_toast(std::string(70, 'x').c_str(), 500);
    EXPECT_EQ(std::string(host_osd_toast_text()), std::string(63, 'x'));
    host_osd_toast("", 500);
    host_osd_toast(nullptr, 500);
    EXPECT_EQ(std::string(host_osd_toast_text()), std::string(63, 'x'));
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_text_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 63 * 16 + 8);
    EXPECT_EQ(h, 24);
}

TEST_F(Osd, ToastHidesTheStatusLineUntilItExpires) {
    host_osd_set_status("Game 60 FPS  1.00x");
    host_osd_toast("Fast forward: max", 900);
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_text_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 17 * 16 + 8);
    fake_ms += 900;
    ASSERT_EQ(host_osd_text_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 18 * 16 + 8);  // the status line is back
    host_osd_set_status(nullptr);
    EXPECT_EQ(host_osd_text_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
}

// The image of one character against the glyph table: 2x2 ink blocks.
TEST_F(Osd, GlyphsAreDrawnAtTwiceTheirSizeAndUnknownCharactersAsQuestionMarks) {
    const uint8_t a[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
    for (int r = 0; r < 8; r++) EXPECT_EQ(host_osd_glyph('A')[r], a[r]);
    EXPECT_EQ(host_osd_glyph(200), host_osd_glyph('?'));
    const char text[] = {'\xC8', '\0'};
    host_osd_toast(text, 500);
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_text_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 24);
    ASSERT_EQ(h, 24);
    const uint8_t *q = host_osd_glyph('?');
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            bool ink = false;
            if (x >= 4 && x < 20 && y >= 4 && y < 20) ink = (q[(y - 4) / 2] >> ((x - 4) / 2)) & 1;
            EXPECT_EQ(px[y * w + x], ink ? 0xFFFFFFFFu : 0xFF202020u) << x << "," << y;
        }
}

// The rows of the volume image under the bar where the level's number is
// drawn, as text: '#' ink, '.' background, one line per doubled font row.
std::string volume_number(const uint32_t *px, int w) {
    std::string s;
    for (int y = 244; y < 260; y += 2) {
        for (int x = 0; x < w; x += 2) s += px[y * w + x] == 0xFFFFFFFFu ? '#' : '.';
        s += '\n';
    }
    return s;
}

// The same text drawn from the font: `digits` centred in 24 columns.
std::string font_number(const std::string &digits) {
    std::string s;
    const int x0 = (24 - 8 * int(digits.size())) / 2;
    for (int r = 0; r < 8; r++) {
        for (int x = 0; x < 24; x++) {
            const int k = (x - x0) / 8, c = (x - x0) % 8;
            bool ink = x >= x0 && k < int(digits.size()) && (host_osd_glyph(digits[size_t(k)])[r] >> c & 1);
            s += ink ? '#' : '.';
        }
        s += '\n';
    }
    return s;
}

TEST_F(Osd, VolumeBarFillsItsShareOf232RowsAndShowsTheLevel) {
    struct Case {
        int volume, rows;
        const char *digits;
    };
    for (Case c : {Case{100, 232, "100"}, Case{1, 2, "1"}, Case{0, 0, "0"}, Case{50, 116, "50"}}) {
        host_volume_set(c.volume);
        host_volume_step(0);
        const uint32_t *px = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(host_osd_volume_image(&px, &w, &h), 1);
        ASSERT_EQ(w, 48);
        ASSERT_EQ(h, 264);
        int filled = 0;
        for (int y = 4; y <= 235; y++) filled += px[y * 48 + 18] == 0xFFFFFFFFu;
        EXPECT_EQ(filled, c.rows) << c.volume;
        EXPECT_EQ(px[8], 0xFFE0E0E0u);  // the bar's frame
        EXPECT_EQ(volume_number(px, w), font_number(c.digits)) << c.volume;
    }
    EXPECT_EQ(host_volume_step(30), 80);
    EXPECT_EQ(host_volume_step(30), 100);
    fake_ms += 2000;
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(host_osd_volume_image(&px, &w, &h), 0);
}

class OsdDraw : public Osd {
protected:
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    void open(int w, int h) {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("osd", 0, 0, w, h, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr);
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(renderer, nullptr);
    }
    void TearDown() override {
        host_osd_reset();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        Osd::TearDown();
    }
    uint32_t pixel(int x, int y) {
        uint32_t p = 0;
        SDL_Rect r{x, y, 1, 1};
        SDL_RenderReadPixels(renderer, &r, SDL_PIXELFORMAT_ARGB8888, &p, 4);
        return p | 0xFF000000u;
    }
};

TEST_F(OsdDraw, LayersScaleWithTheOutputHeight) {
    open(1440, 1080);  // 1080 lines: scale 2, margin 16
    SDL_RenderSetLogicalSize(renderer, 640, 480);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    host_osd_toast("A", 1000);
    host_volume_step(0);
    host_osd_draw_sdl(renderer);
    // Text box at (16, 114) (row 51 of every 480), below the game's top line
    // and the picker's title band; 24x24 image drawn 48x48: its background
    // corner and an ink pixel of 'A' (glyph row 0 bit 2 lit at image (8,4)).
    EXPECT_EQ(pixel(16, 114), 0xFF202020u);
    EXPECT_EQ(pixel(15, 113), 0xFF000000u);
    EXPECT_EQ(pixel(16, 113), 0xFF000000u);
    EXPECT_EQ(pixel(16 + 2 * 8, 114 + 2 * 4), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(16 + 2 * 23, 114 + 2 * 23), 0xFF202020u);
    EXPECT_EQ(pixel(16 + 48, 114), 0xFF000000u);
    // Volume panel (48x264 drawn 96x528) at the right edge, centred:
    // x = 1440 - 96 - 16, y = (1080 - 528) / 2; the bar's frame 16 pixels
    // into it, its fill beside the frame, the number under the bar.
    EXPECT_EQ(pixel(1328, 300), 0xFF202020u);
    EXPECT_EQ(pixel(1327, 300), 0xFF000000u);
    EXPECT_EQ(pixel(1328 + 16, 300), 0xFFE0E0E0u);
    EXPECT_EQ(pixel(1328 + 36, 276 + 200), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(1328, 276 + 527), 0xFF202020u);
    EXPECT_EQ(pixel(1328, 276 + 528), 0xFF000000u);
    // The logical mapping of the frame is left as it was.
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    EXPECT_EQ(lw, 640);
    EXPECT_EQ(lh, 480);
}

// A window point lands in the modal picture where the present put it: at
// 1920x1080 the 640x480 picture is drawn 1440 wide from x 240, so the
// window's centre is the picture's; the bars beside it are outside. Before
// any software present the picture counts as stretched over the window.
TEST_F(OsdDraw, WindowPointsMapIntoTheModalPictureAsItWasDrawn) {
    int ix = -1, iy = -1;
    EXPECT_TRUE(host_osd_menu_point(640, 480, 1280, 960, &ix, &iy));
    EXPECT_EQ(ix, 320);
    EXPECT_EQ(iy, 240);
    EXPECT_FALSE(host_osd_menu_point(1280, 10, 1280, 960, &ix, &iy));
    EXPECT_FALSE(host_osd_menu_point(10, 10, 0, 960, &ix, &iy));
    open(1920, 1080);
    state_menu_toggle(0);
    host_osd_draw_sdl(renderer);
    struct Case {
        int x, y;
        bool in;
        int ix, iy;
    } cases[] = {{960, 540, true, 320, 240}, {240, 0, true, 0, 0}, {1679, 1079, true, 639, 479},
                 {239, 540, false, 0, 0}, {1680, 540, false, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(host_osd_menu_point(c.x, c.y, 1920, 1080, &ix, &iy), c.in) << c.x << "," << c.y;
        if (c.in) {
            EXPECT_EQ(ix, c.ix) << c.x;
            EXPECT_EQ(iy, c.iy) << c.y;
        }
    }
    // A HiDPI window of 960x540 points over those pixels: the same spots.
    EXPECT_TRUE(host_osd_menu_point(480, 270, 960, 540, &ix, &iy));
    EXPECT_EQ(ix, 320);
    EXPECT_EQ(iy, 240);
    state_menu_reset();
}

TEST_F(OsdDraw, ExpiredToastIsNotDrawn) {
    open(640, 479);  // below 480 lines the scale stays 1
    host_osd_toast("Gone", 100);
    fake_ms += 100;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    host_osd_draw_sdl(renderer);
    EXPECT_EQ(pixel(8, 50), 0xFF000000u);
    host_osd_toast("Here", 100);
    host_osd_draw_sdl(renderer);
    EXPECT_EQ(pixel(8, 50), 0xFF202020u);
}

}  // namespace
