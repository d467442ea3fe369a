// Mod texture banks from the GPU's command path to the OpenGL picture
// (EGL surfaceless, llvmpipe), wired the way the host wires them: a shaded
// textured triangle built in a tagged range of guest memory takes its
// texels from the bank its colour bytes name and its corners from its
// trailer, drawn by the GL renderer alone (the software rasteriser's copy
// gets it only by reading the surface back); the same packet elsewhere is
// textured from video memory; the software renderer leaves a bank's
// triangle out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/png.h"

#include "core/machine/bus.h"
#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_state.h"
#include "gl/gl_texture_banks.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "host/mod_session.h"
#include "modrt/texture_banks.h"
#include "modrt/title_profile.h"

namespace {

constexpr uint32_t kTagged = 0x80100000u, kPlain = 0x80140000u;
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0;
constexpr uint32_t kBank = 0x0105;  // bytes 27 and 15 of the packet: 0x01, 0x05

bool gl_ready() {
    static int made = -1;
    if (made < 0) {
        gl_register_backend();
        gl_set_requested_scale(1);
        made = gl_context_create(nullptr);
    }
    if (made == 1 && gl_renderer_state.context) gl_context_make_current(gl_renderer_state.context);
    return made == 1;
}

void put(uint32_t address, uint32_t word) { std::memcpy(mem_ram + (address & 0x1FFFFF), &word, 4); }
void put_float(uint32_t address, float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    put(address, w);
}

// A 15-bit shaded textured triangle over (10,10), (40,10), (10,40) with
// texels (0,0)..(15,15) of the 15-bit page at (512,0), written into guest memory at
// `at`, its colour bytes naming kBank; returns its words.
std::vector<uint32_t> triangle(uint32_t at) {
    const uint32_t grey = 0x808080;
    const std::vector<uint32_t> p = {
        0x34000000u | grey,         10u | 10u << 16, 0u,
        (kBank & 0xFF) << 24 | grey, 40u | 10u << 16, 15u | 0x108u << 16,
        (kBank >> 8) << 24 | grey,   10u | 40u << 16, 15u << 8,
    };
    for (size_t i = 0; i < p.size(); ++i) put(at + 4 * uint32_t(i), p[i]);
    return p;
}

// The packet as the DMA hands it over: its source first, then its words.
void draw(uint32_t source, const std::vector<uint32_t> &words) {
    gpu_set_packet_source(source);
    for (uint32_t w : words) gpu_gp0_write(w);
    gpu_set_packet_source(0xFFFFFFFFu);
}

// The GPU's drawing area over all of video memory, no offset.
void open_drawing_area() {
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u}) gpu_gp0_write(w);
    rb_set_draw_area(0, 0, 1023, 511);
}

// The 1x GL surface's pixel (RGB).
uint32_t gl_pixel(int x, int y) {
    uint32_t px = 0;
    int w = 0, h = 0;
    if (!gl_read_scaled_rect(x, y, 1, 1, &px, 4, 1, &w, &h)) return 0xDEAD;
    return px & 0xFFFFFF;
}

// QV_TEST_PICTURES=<folder> keeps the top-left 200 x 200 of the GL surface.
void keep_picture(const char *name) {
    const char *keep = std::getenv("QV_TEST_PICTURES");
    if (!keep || !*keep) return;
    std::vector<uint32_t> px(200 * 200);
    int w = 0, h = 0;
    if (!gl_read_scaled_rect(0, 0, 200, 200, px.data(), 200 * 4, int(px.size()), &w, &h)) return;
    std::vector<uint8_t> rgb(px.size() * 3);
    for (size_t i = 0; i < px.size(); i++)
        for (int c = 0; c < 3; c++) rgb[i * 3 + size_t(c)] = uint8_t(px[i] >> (16 - 8 * c));
    if (FILE *f = std::fopen((std::filesystem::path(keep) / name).c_str(), "wb")) {
        host_png_write(f, rgb.data(), uint32_t(w), uint32_t(h), 3);
        std::fclose(f);
    }
}

class ModBanksGl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_ready()) GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
        mem_reset_with_rom(nullptr, 0);
        rb_select_backend(RB_KIND_OPENGL);
        gl_set_internal_scale_live(1);
        gpu_hooks = {};
        gpu_reset(1);
        open_drawing_area();
        host_mod_connect_texture_banks();
        ASSERT_EQ(mod_texture_banks_reset(1), 1);
        mod_texture_banks_set_enabled(1);
        ASSERT_TRUE(mod_texture_banks_add_range(kTagged, 0x100));
        std::vector<uint16_t> red(16 * 16, kRed);
        ASSERT_TRUE(mod_texture_bank_set(kBank, red.data(), 16, 16));
        // Video memory's page at (512,0) holds green texels.
        std::vector<uint16_t> green(16 * 16, kGreen);
        rb_upload(512, 0, 16, 16, green.data());
    }
    void TearDown() override {
        mod_texture_banks_reset(1);
        mod_texture_banks_set_renderer({});
        gpu_hooks = {};
        gpu_reset(1);
        rb_select_backend(RB_KIND_SOFTWARE);
    }
};

TEST_F(ModBanksGl, TaggedTrianglesDrawTheirBankOnlyOnTheGlSurface) {
    draw(kTagged, triangle(kTagged));
    draw(kPlain, triangle(kPlain));  // the same words outside the range
    gl_sync_cpu();
    // Both at (10,10)..(40,40): the untagged one drawn last, from video memory.
    EXPECT_EQ(gl_pixel(15, 15), 0x00F800u) << std::hex << gl_pixel(15, 15);
    EXPECT_EQ(gl_texture_bank_texture_count(), 1);

    // A tagged triangle alone: red on the GL surface, never in the CPU copy.
    gpu_reset(1);
    open_drawing_area();
    draw(kTagged, triangle(kTagged));
    EXPECT_EQ(gpu_vram_array[15 * 1024 + 15], 0) << "the software rasteriser draws no bank texels";
    gl_sync_cpu();
    EXPECT_EQ(gl_pixel(15, 15), 0xF80000u) << std::hex << gl_pixel(15, 15);
    EXPECT_EQ(gl_pixel(60, 60), 0u);
}

// Under dual raster (the CPU copy is the picture) banks are refused, unless
// the title's active profile says its game needs them.
TEST_F(ModBanksGl, DualRasterDrawsBanksOnlyForATitleProfileThatNeedsThem) {
    const struct {
        int profile, active, needs, drawn;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 0, 0}, {1, 1, 1, 1}};
    for (const auto &c : cases) {
        TitleNetplayProfile profile;
        profile.needs_texture_banks = c.needs;
        mod_title_profile_register(c.profile ? &profile : nullptr);
        mod_title_profile_set_active(c.active);
        gl_set_cpu_auth_dual(1);
        gpu_reset(1);
        open_drawing_area();
        EXPECT_EQ(gl_texture_banks_usable(), c.drawn) << c.profile << c.active << c.needs;
        EXPECT_EQ(gl_select_texture_bank(kBank), c.drawn) << c.profile << c.active << c.needs;
        EXPECT_EQ(gl_select_texture_bank(0), 1);
        draw(kTagged, triangle(kTagged));
        gl_set_cpu_auth_dual(0);
        gl_sync_cpu();
        // Refused, the tagged triangle is left out.
        EXPECT_EQ(gl_pixel(15, 15), c.drawn ? 0xF80000u : 0u) << c.profile << c.active << c.needs;
        mod_title_profile_register(nullptr);
    }
}

TEST_F(ModBanksGl, TheTrailerPlacesTheCornersExactly) {
    const std::vector<uint32_t> words = triangle(kTagged);
    put(kTagged + 36, kModTrailerTag);
    for (int i = 0; i < 3; ++i) put_float(kTagged + 40 + 4 * uint32_t(i), 0.5f);
    const float xy[6] = {100, 100, 160, 100, 100, 160};
    for (int i = 0; i < 6; ++i) put_float(kTagged + 52 + 4 * uint32_t(i), xy[i]);
    draw(kTagged, words);
    draw(kPlain, triangle(kPlain));
    gl_sync_cpu();
    keep_picture("mod_bank_trailer.png");
    EXPECT_EQ(gl_pixel(15, 15), 0x00F800u) << "the untagged one, from video memory";
    EXPECT_EQ(gl_pixel(110, 110), 0xF80000u) << std::hex << gl_pixel(110, 110);
    EXPECT_EQ(gl_pixel(45, 15), 0u);
}

TEST_F(ModBanksGl, WithoutABankOrOnTheSoftwareRendererTheTriangleIsLeftOut) {
    // A bank with no texels is refused by the renderer: nothing is drawn.
    const std::vector<uint32_t> words = triangle(kTagged);
    std::vector<uint32_t> other = words;
    other[3] = (other[3] & 0xFFFFFF) | 0x07u << 24;  // bank 0x0107: empty
    draw(kTagged, other);
    gl_sync_cpu();
    EXPECT_EQ(gl_pixel(15, 15), 0u);
    // The software renderer draws no bank.
    rb_select_backend(RB_KIND_SOFTWARE);
    gpu_reset(1);
    open_drawing_area();
    std::vector<uint16_t> green(16 * 16, kGreen);
    rb_upload(512, 0, 16, 16, green.data());
    draw(kTagged, words);
    EXPECT_EQ(gpu_vram_array[15 * 1024 + 15], 0);
    draw(kPlain, triangle(kPlain));
    EXPECT_EQ(gpu_vram_array[15 * 1024 + 15], kGreen) << "an untagged one is drawn as usual";
}

}  // namespace
