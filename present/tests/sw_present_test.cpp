// The software present on SDL's offscreen video driver: placement of the
// picture, texture and staging growth, the drawn picture read back, and
// the screenshot file.
#include <gtest/gtest.h>

#include <SDL.h>
#include <malloc.h>
#include <unistd.h>
#include <cstdint>
#include <string>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <vector>

#include "present/shot_burst.h"
#include "present/sw_present.h"

#include <stb/stb_image.h>

namespace {

TEST(DestRect, FourThreeBoxCentredAndShortDisplaysCentredVertically) {
    struct Case {
        int k, logical, lines;
        bool four_three;
        PresentRect want;
    };
    const Case cases[] = {
        {1, 640, 240, true, {0, 0, 640, 480}},
        {2, 1280, 240, true, {0, 0, 1280, 960}},
        {1, 853, 240, true, {106, 0, 640, 480}},   // 16:9 logical area, 4:3 picture in the middle
        {1, 640, 224, true, {0, 16, 640, 448}},    // 224 lines: 448 high, centred
        {3, 1920, 224, true, {0, 48, 1920, 1344}},
        {1, 640, 480, true, {0, 0, 640, 480}},     // interlaced heights use the full box
        {1, 853, 240, false, {0, 0, 853, 480}},    // no 4:3 framing: the whole logical area
    };
    for (const Case &c : cases) {
        PresentRect r = present_sw_dest_rect(c.k, c.logical, c.lines, c.four_three);
        EXPECT_EQ(r.x, c.want.x) << c.k << " " << c.logical << " " << c.lines;
        EXPECT_EQ(r.y, c.want.y) << c.k << " " << c.logical << " " << c.lines;
        EXPECT_EQ(r.w, c.want.w) << c.k << " " << c.logical << " " << c.lines;
        EXPECT_EQ(r.h, c.want.h) << c.k << " " << c.logical << " " << c.lines;
    }
}

class Offscreen : public ::testing::Test {
protected:
    SDL_Window *window = nullptr;
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("t", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        present_screenshot_reset();
        present_sw_attach(window);
        present_sw_set_scale(1);
        present_sw_set_aspect(4, 3);
    }
    void TearDown() override {
        present_sw_attach(nullptr);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        present_screenshot_reset();
    }
};

TEST_F(Offscreen, InitCreatesRendererTextureAndStaging) {
    ASSERT_EQ(present_sw_init(), 0) << SDL_GetError();
    EXPECT_NE(present_sw_renderer(), nullptr);
    int w = 0, h = 0;
    present_sw_texture_size(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 576);
    EXPECT_EQ(present_sw_pixels_capacity(), 368640u);
}

TEST_F(Offscreen, TextureAndStagingOnlyGrow) {
    ASSERT_EQ(present_sw_init(), 0);
    ASSERT_EQ(present_sw_texture_ensure(1280, 480), 0);
    int w = 0, h = 0;
    present_sw_texture_size(&w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 576);
    SDL_Texture *t = present_sw_texture();
    ASSERT_EQ(present_sw_texture_ensure(320, 240), 0);
    EXPECT_EQ(present_sw_texture(), t);  // no new texture for a smaller request
    uint32_t *p = present_sw_pixels();
    EXPECT_TRUE(present_sw_pixels_reserve(1000));
    EXPECT_EQ(present_sw_pixels(), p);
    EXPECT_TRUE(present_sw_pixels_reserve(368640 * 4));
    EXPECT_EQ(present_sw_pixels_capacity(), 368640u * 4);
}

// A pixel count too large to have a size in bytes is refused with the
// message, and the old buffer stays whole (its contents and its room).
TEST_F(Offscreen, OversizedStagingRequestKeepsTheOldBuffer) {
    ASSERT_EQ(present_sw_init(), 0);
    uint32_t *p = present_sw_pixels();
    const size_t room = present_sw_pixels_capacity();
    p[0] = 0x11223344u;
    p[room - 1] = 0x55667788u;
    // Four bytes a pixel: this count wraps to a size of 4 bytes.
    const size_t wraps = SIZE_MAX / sizeof(uint32_t) + 2;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(present_sw_pixels_reserve(wraps));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvanix: failed to allocate " + std::to_string(wraps) + " present pixels\n");
    EXPECT_EQ(present_sw_pixels(), p);
    EXPECT_EQ(present_sw_pixels_capacity(), room);
    EXPECT_GE(malloc_usable_size(p), room * sizeof(uint32_t)) << "the buffer was not shrunk";
    EXPECT_EQ(p[0], 0x11223344u);
    EXPECT_EQ(p[room - 1], 0x55667788u);
}

TEST_F(Offscreen, StagingScaleIsCappedAtFourTextureIsNot) {
    present_sw_set_scale(6);
    ASSERT_EQ(present_sw_init(), 0);
    int w = 0, h = 0;
    present_sw_texture_size(&w, &h);
    EXPECT_EQ(w, 3840);
    EXPECT_EQ(h, 3456);
    EXPECT_EQ(present_sw_pixels_capacity(), 368640u * 16);
}

// A 320 x 240 picture of four coloured quadrants drawn at 2x into a 640 x
// 480 window, read back from the screenshot file.
TEST_F(Offscreen, PictureScaledIntoTheWindowAndScreenshot) {
    ASSERT_EQ(present_sw_init(), 0);
    uint32_t *px = present_sw_pixels();
    const uint32_t quad[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) px[y * 320 + x] = quad[(y >= 120) * 2 + (x >= 160)];
    ASSERT_TRUE(present_sw_draw(320, 240, 240, true, true));
    std::filesystem::path shot =
        std::filesystem::temp_directory_path() / ("qv_sw_present_shot_" + std::to_string(getpid()) + ".png");
    std::filesystem::remove(shot);
    uint64_t before = present_screenshot_completed();
    ASSERT_TRUE(present_screenshot_request(shot.string()));
    present_sw_present_frame();
    EXPECT_EQ(present_screenshot_completed(), before + 1);
    EXPECT_TRUE(present_screenshot_last_ok());
    ASSERT_TRUE(std::filesystem::exists(shot));
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(s, nullptr);
    // The drawn frame is still in the renderer's target: read it directly.
    ASSERT_TRUE(present_sw_draw(320, 240, 240, true, true));
    ASSERT_EQ(SDL_RenderReadPixels(present_sw_renderer(), nullptr, SDL_PIXELFORMAT_ARGB8888, s->pixels, s->pitch), 0);
    auto at = [&](int x, int y) { return static_cast<uint32_t *>(s->pixels)[y * (s->pitch / 4) + x] | 0xFF000000u; };
    EXPECT_EQ(at(0, 0), quad[0]);
    EXPECT_EQ(at(319, 239), quad[0]);
    EXPECT_EQ(at(320, 0), quad[1]);
    EXPECT_EQ(at(0, 240), quad[2]);
    EXPECT_EQ(at(639, 479), quad[3]);
    SDL_FreeSurface(s);
    std::ifstream in(shot, std::ios::binary);
    char sig[8] = {};
    in.read(sig, 8);
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
    std::filesystem::remove(shot);
}

// While the guest is held the last frame is drawn again where it was, even
// though the staging pixels already hold something else, with the overlay
// on top; before any frame the held draw is black.
int overlay_calls = 0;
void count_overlay(SDL_Renderer *) { overlay_calls++; }

TEST_F(Offscreen, HeldFrameIsTheLastFrameDrawnAgain) {
    ASSERT_EQ(present_sw_init(), 0);
    present_sw_set_overlay(count_overlay);
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(s, nullptr);
    auto read = [&] {
        EXPECT_EQ(SDL_RenderReadPixels(present_sw_renderer(), nullptr, SDL_PIXELFORMAT_ARGB8888, s->pixels, s->pitch),
                  0);
    };
    auto at = [&](int x, int y) { return static_cast<uint32_t *>(s->pixels)[y * (s->pitch / 4) + x] | 0xFF000000u; };

    ASSERT_TRUE(present_sw_draw_held());
    read();
    EXPECT_EQ(at(320, 240), 0xFF000000u) << "nothing drawn yet: black";

    uint32_t *px = present_sw_pixels();
    for (int i = 0; i < 256 * 224; i++) px[i] = (i % 256) < 128 ? 0xFFFF0000u : 0xFF0000FFu;
    ASSERT_TRUE(present_sw_draw(256, 224, 224, true, true));
    read();
    std::vector<uint32_t> drawn(640 * 480);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) drawn[size_t(y) * 640 + size_t(x)] = at(x, y);
    for (int i = 0; i < 256 * 224; i++) px[i] = 0xFF00FF00u;  // the next frame, never drawn

    overlay_calls = 0;
    ASSERT_TRUE(present_sw_draw_held());
    EXPECT_EQ(overlay_calls, 1);
    read();
    size_t differ = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) differ += at(x, y) != drawn[size_t(y) * 640 + size_t(x)];
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(at(100, 240), 0xFFFF0000u);
    EXPECT_EQ(at(540, 240), 0xFF0000FFu);
    EXPECT_EQ(at(320, 5), 0xFF000000u) << "224 lines: the bars stay black";
    SDL_FreeSurface(s);
    present_sw_set_overlay(nullptr);
}

// Only the band of rows that changed since a texture last held the picture
// is sent, and the window always shows the whole current picture. The two
// textures are used in turn, so each compares against the frame before the
// previous one.
TEST_F(Offscreen, OnlyChangedRowsAreUploadedAndThePictureStaysWhole) {
    ASSERT_EQ(present_sw_init(), 0);
    uint32_t *px = present_sw_pixels();
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) px[y * 320 + x] = 0xFF000000u | uint32_t(x * 0x10101 + y * 0x100);
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(s, nullptr);
    // The window must show px scaled 2x, checked at every other pixel.
    auto window_matches = [&]() {
        if (SDL_RenderReadPixels(present_sw_renderer(), nullptr, SDL_PIXELFORMAT_ARGB8888, s->pixels, s->pitch) != 0)
            return size_t(1) << 30;
        size_t bad = 0;
        for (int y = 0; y < 480; y += 2)
            for (int x = 0; x < 640; x += 2) {
                uint32_t got = static_cast<uint32_t *>(s->pixels)[y * (s->pitch / 4) + x] | 0xFF000000u;
                bad += got != px[(y / 2) * 320 + x / 2];
            }
        return bad;
    };
    struct Step {
        int first_row, rows_changed;  // rows changed before the draw (-1: none)
        int uploaded;                  // rows expected to be sent
    };
    const Step steps[] = {
        {-1, 0, 240},  // first texture: everything
        {-1, 0, 240},  // second texture: everything
        {-1, 0, 0},    // unchanged since the first texture's frame
        {100, 3, 3},   // rows 100..102 changed
        {-1, 0, 3},    // the other texture still holds the old rows 100..102
        {-1, 0, 0},
        {0, 1, 1},     // the first row alone
        {239, 1, 240}, // the last row: the other texture lacks row 0 too, so 0..239
        {-1, 0, 1},    // row 239 is missing in the other texture
    };
    int n = 0;
    for (const Step &st : steps) {
        for (int r = st.first_row; r >= 0 && r < st.first_row + st.rows_changed; r++)
            for (int x = 0; x < 320; x++) px[r * 320 + x] ^= 0x00FFFFFFu;
        ASSERT_TRUE(present_sw_draw(320, 240, 240, true, true));
        EXPECT_EQ(present_sw_last_upload_rows(), st.uploaded) << "step " << n;
        EXPECT_EQ(window_matches(), 0u) << "step " << n;
        present_sw_present_frame();
        n++;
    }
    // A size change and an invalidation both send every row.
    ASSERT_TRUE(present_sw_draw(256, 240, 240, true, true));
    EXPECT_EQ(present_sw_last_upload_rows(), 240);
    present_sw_invalidate();
    ASSERT_TRUE(present_sw_draw(256, 240, 240, true, true));
    EXPECT_EQ(present_sw_last_upload_rows(), 240);
    SDL_FreeSurface(s);
}

// A burst: one request captures the next three presents, written when the
// third is taken; a window resize ends a burst early with what it has.
TEST_F(Offscreen, ScreenshotBurstWritesOneFilePerFrame) {
    setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
    present_shot_burst_reset();
    ASSERT_EQ(present_shot_burst_length(), 3);
    ASSERT_EQ(present_sw_init(), 0);
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv_sw_burst_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string base = (dir / "burst").string();
    uint32_t *px = present_sw_pixels();
    auto frame = [&](uint32_t colour) {
        for (int i = 0; i < 320 * 240; i++) px[i] = colour;
        ASSERT_TRUE(present_sw_draw(320, 240, 240, true, true));
        present_sw_present_frame();
    };
    frame(0xFF000000u);  // a frame before the request
    const uint64_t first = present_sw_frames_presented();
    uint64_t before = present_screenshot_completed();
    ASSERT_TRUE(present_screenshot_request(base));
    const uint32_t colours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(present_screenshot_completed(), before) << i;  // not before the burst ends
        frame(colours[i]);
    }
    EXPECT_EQ(present_screenshot_completed(), before + 1);
    EXPECT_TRUE(present_screenshot_last_ok());
    size_t files = 0;
    for (auto &e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        files++;
    }
    EXPECT_EQ(files, 3u);
    // Each file holds the picture its frame showed, at window size.
    for (int i = 0; i < 3; i++) {
        std::filesystem::path f = present_shot_burst_name(base, i, 'r', first + uint64_t(i));
        ASSERT_TRUE(std::filesystem::exists(f)) << f;
        int w = 0, h = 0, n = 0;
        unsigned char *img = stbi_load(f.string().c_str(), &w, &h, &n, 3);
        ASSERT_NE(img, nullptr) << f;
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        uint32_t centre = uint32_t(img[(240 * 640 + 320) * 3]) << 16 | uint32_t(img[(240 * 640 + 320) * 3 + 1]) << 8 |
                          img[(240 * 640 + 320) * 3 + 2];
        EXPECT_EQ(centre | 0xFF000000u, colours[i]) << i;
        stbi_image_free(img);
    }
    // Interrupted by a resize after two frames: those two are written, the
    // result is a failure.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(present_screenshot_request(base));
    frame(0xFF111111u);
    frame(0xFF222222u);
    SDL_SetWindowSize(window, 800, 600);
    frame(0xFF333333u);
    EXPECT_EQ(present_screenshot_completed(), before + 2);
    EXPECT_FALSE(present_screenshot_last_ok());
    EXPECT_TRUE(std::filesystem::exists(present_shot_burst_name(base, 0, 'r', first + 3)));
    EXPECT_TRUE(std::filesystem::exists(present_shot_burst_name(base, 1, 'r', first + 4)));
    EXPECT_FALSE(std::filesystem::exists(present_shot_burst_name(base, 2, 'r', first + 5)));
    std::filesystem::remove_all(dir);
    unsetenv("PSX_PRESENT_SHOT_BURST");
    present_shot_burst_reset();
}

TEST(ShotBurst, LengthIsReadOnceAndCapped) {
    const std::pair<const char *, int> cases[] = {{"300", 240}, {"-5", 0}, {"0", 0}, {"", 0}, {"12", 12}};
    for (const auto &c : cases) {
        setenv("PSX_PRESENT_SHOT_BURST", c.first, 1);
        present_shot_burst_reset();
        EXPECT_EQ(present_shot_burst_length(), c.second) << c.first;
    }
    unsetenv("PSX_PRESENT_SHOT_BURST");
    present_shot_burst_reset();
    EXPECT_EQ(present_shot_burst_length(), 0);
    EXPECT_EQ(present_shot_burst_name("a/b", 7, 'g', 123), "a/b_07_g_f123.png");
}

TEST_F(Offscreen, ScreenshotRequestRejectsEmptyAndOverlongPaths) {
    EXPECT_FALSE(present_screenshot_request(""));
    EXPECT_FALSE(present_screenshot_request(std::string(600, 'a')));
}

// The request's reset forgets a request nobody took and the last outcome.
TEST_F(Offscreen, ScreenshotResetForgetsThePendingRequestAndTheCount) {
    ASSERT_TRUE(present_screenshot_request("a.png"));
    present_screenshot_served(true);
    ASSERT_TRUE(present_screenshot_pending());
    ASSERT_EQ(present_screenshot_completed(), 1u);
    present_screenshot_reset();
    EXPECT_FALSE(present_screenshot_pending());
    EXPECT_EQ(present_screenshot_completed(), 0u);
    EXPECT_FALSE(present_screenshot_last_ok());
    std::string path;
    EXPECT_FALSE(present_screenshot_take(&path));
}

}  // namespace

// The CPU build agrees with the GPU's own pixel conversion, for every
// colour profile, wrapping at the right edge of VRAM.
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/soft/soft_raster.h"
#include "present/sw_frame.h"

namespace {

TEST(BuildDisplay, MatchesTheGpuPixelConversionUnderEveryProfile) {
    gpu_reset(1);
    uint32_t seed = 12345;
    for (size_t i = 0; i < 1024 * 512; i++) {
        seed = seed * 1103515245u + 12345u;
        gpu_vram_array[i] = uint16_t(seed >> 8);
    }
    GpuDisplayInfo info{};
    info.y = 300;
    info.width = 320;
    info.height = 240;
    info.full_height = 240;
    std::vector<uint32_t> out(320 * 240);
    // 900: the area runs past column 1023 and wraps; 64: it does not.
    for (int x : {900, 64})
    for (int profile = 0; profile < 4; profile++) {
        info.x = x;
        gpu_set_color_profile(profile);
        SwFrame frame;
        ASSERT_TRUE(present_build_display(info, out.data(), out.size(), 8, nullptr, &frame));
        EXPECT_EQ(frame.width, 320);
        EXPECT_EQ(frame.height, 240);
        size_t bad = 0;
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++)
                bad += out[size_t(y) * 320 + size_t(x)] != (0xFF000000u | gpu_display_pixel_rgb(&info, x, y));
        EXPECT_EQ(bad, 0u) << "profile " << profile << " x " << x;
    }
    gpu_set_color_profile(0);
    std::vector<uint32_t> small(100);
    SwFrame frame;
    EXPECT_FALSE(present_build_display(info, small.data(), small.size(), 8, nullptr, &frame));  // does not fit
    info.disabled = 1;
    EXPECT_FALSE(present_build_display(info, out.data(), out.size(), 8, nullptr, &frame));
}

// The native-wide picture is the displayed buffer's wide surface, margins
// included, at the backend's scale; without a surface for that buffer, for a
// 24-bit display or without room the plain display is built instead.
TEST(BuildWideDisplay, TakesTheDisplayedBuffersWideSurface) {
    gpu_reset(1);
    rb_select_backend(RB_KIND_SOFTWARE);
    sw_set_scale(1);
    GpuDisplayInfo info{};
    info.x = 320;
    info.width = 320;
    info.height = 240;
    info.full_height = 240;
    std::vector<uint32_t> out(426 * 240);
    SwFrame frame;
    rb_set_wide_extent(426, 53);
    EXPECT_FALSE(present_build_wide_display(info, 426, out.data(), out.size(), &frame)) << "no surface yet";
    rb_wide_fill_rows(320, 0, 240, 0x001F);  // red over the whole surface
    rb_wide_clear_margins(320, 0, 240, 0x7C00, 1);  // blue left margin
    ASSERT_TRUE(present_build_wide_display(info, 426, out.data(), out.size(), &frame));
    EXPECT_EQ(frame.width, 426);
    EXPECT_EQ(frame.height, 240);
    EXPECT_EQ(frame.lines, 240);
    EXPECT_EQ(out[0], 0xFF0000FFu);
    EXPECT_EQ(out[52], 0xFF0000FFu);
    EXPECT_EQ(out[53], 0xFFFF0000u);
    EXPECT_EQ(out[239 * 426 + 425], 0xFFFF0000u);
    std::vector<uint32_t> small(426 * 239);
    EXPECT_FALSE(present_build_wide_display(info, 426, small.data(), small.size(), &frame));
    info.x = 0;  // another buffer: no surface
    EXPECT_FALSE(present_build_wide_display(info, 426, out.data(), out.size(), &frame));
    info.x = 320;
    info.depth24 = 1;
    EXPECT_FALSE(present_build_wide_display(info, 426, out.data(), out.size(), &frame));
    info.depth24 = 0;
    EXPECT_FALSE(present_build_wide_display(info, 320, out.data(), out.size(), &frame)) << "no wider than the display";
    rb_set_wide_extent(0, 0);
}

// A 24-bit display: three bytes of the VRAM line per pixel (red first),
// starting on either byte of a halfword, rows the picture does not reach and columns
// past the line's end black.
TEST(BuildDisplay, TwentyFourBitRowsTakeThreeBytesPerPixel) {
    gpu_reset(1);
    uint32_t seed = 777;
    for (size_t i = 0; i < 1024 * 512; i++) {
        seed = seed * 1103515245u + 12345u;
        gpu_vram_array[i] = uint16_t(seed >> 9);
    }
    auto vram_byte = [](int row, int k) {
        uint16_t h = gpu_vram_array[size_t(row & 511) * 1024 + size_t(k >> 1)];
        return uint32_t((k & 1) ? h >> 8 : h & 0xFF);
    };
    struct Case {
        int x, y, width, height, full, top;
    };
    const Case cases[] = {
        {0, 0, 320, 240, 240, 0},
        {7, 20, 320, 200, 240, 20},    // odd start column, picture starts 20 rows down
        {700, 500, 640, 240, 240, 0},  // line ends after (2047 - 1400) / 3 + 1 pixels; rows wrap at 512
    };
    for (const Case &c : cases) {
        GpuDisplayInfo info{};
        info.x = c.x;
        info.y = c.y;
        info.width = c.width;
        info.height = c.height;
        info.full_height = c.full;
        info.top = c.top;
        info.depth24 = 1;
        std::vector<uint32_t> out(size_t(c.width) * size_t(c.full), 0x12345678u);
        SwFrame frame;
        ASSERT_TRUE(present_build_display(info, out.data(), out.size(), 0, nullptr, &frame));
        EXPECT_TRUE(frame.depth24);
        const int b0 = 2 * c.x;
        const int reach = std::min(c.width, (2045 - b0) / 3 + 1);
        size_t bad = 0;
        for (int r = 0; r < c.full; r++)
            for (int j = 0; j < c.width; j++) {
                uint32_t want = 0xFF000000u;
                int i = r - c.top;
                if (i >= 0 && i < c.height && j < reach) {
                    int row = c.y + i, b = b0 + 3 * j;
                    want |= vram_byte(row, b) << 16 | vram_byte(row, b + 1) << 8 | vram_byte(row, b + 2);
                }
                bad += out[size_t(r) * size_t(c.width) + size_t(j)] != want;
            }
        EXPECT_EQ(bad, 0u) << "x " << c.x << " y " << c.y;
    }
}

}  // namespace
