// The GPU state blob, colour profiles, the renderer table's thunks and the
// software rasteriser's scaled copy.
#include "gpu/tests/gpu_fixture.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <memory>

namespace {

// Drives the GPU with command words and direct renderer calls, then checks VRAM, the rasteriser's
// state and what the hooks reported. The state blob is 288 bytes and cannot hold VRAM, so the
// resume tests save and reload the image beside it and compare the finished picture with an
// uninterrupted run. Hooks, colour profile, filter and trace switch are process-wide, and the
// hooks are plain function pointers, so their lambdas collect into file-level or static variables.
// A test clears the collector before it counts, and most tests put the switches they changed back
// at the end.
class StateTest : public GpuTest {
protected:
    // The buffer is sized by gpu_state_size, so the write has exactly the room it asks for. A
    // failed write is recorded but does not stop the test, and the blob is still returned.
    std::vector<uint8_t> save() {
        std::vector<uint8_t> blob(gpu_state_size());
        EXPECT_EQ(gpu_state_write(blob.data()), 1);
        return blob;
    }
    // Stores the value lowest byte first whatever the host's byte order, so 600 becomes 0x58,
    // 0x02, 0, 0. There is no range check: the offset must leave four bytes in the blob.
    static void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[off + size_t(i)] = uint8_t(v >> (8 * i));
    }
    static void put16(std::vector<uint8_t> &b, size_t off, uint16_t v) {
        b[off] = uint8_t(v);
        b[off + 1] = uint8_t(v >> 8);
    }
};

TEST_F(StateTest, BlobHasFixedSizeAndLayout) {
    // The corruption cases further down write at literal offsets, so a change of size or layout
    // has to be carried into them as well.
    EXPECT_EQ(gpu_state_size(), 288u);
    gp0({0xE1000123, 0xE5000000 | 0x7FFu}); // x page 3, mode 1, depth 2; offset x -1
    // The start column sits in the low ten bits and the row from bit 10 up; the two numbers come
    // back separately at offsets 112 and 116.
    gpu_gp1_write(0x05000000 | 33u | 44u << 10);
    std::vector<uint8_t> b = save();
    // The top byte is widened to unsigned before its shift, because a byte of 0x80 or more moved
    // up 24 places does not fit a signed int.
    auto rd32 = [&](size_t off) { return uint32_t(b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24); };
    EXPECT_EQ(rd32(0), 3u);
    EXPECT_EQ(rd32(8), 1u);
    EXPECT_EQ(rd32(12), 2u);
    // The offset is an 11-bit signed field: 0x7FF is -1, and the blob holds it sign-extended to 32
    // bits.
    EXPECT_EQ(rd32(64), 0xFFFFFFFFu);
    EXPECT_EQ(rd32(112), 33u);
    EXPECT_EQ(rd32(116), 44u);
    EXPECT_EQ(rd32(280) & 0x200, 0x200u); // settle word always carries bit 9
    // A buffer too small fails the write.
    uint8_t small[100];
    // Room for 100 of the 288 bytes. The serialiser has to report the shortage through its result.
    GpuStateWriter w{small, small + sizeof small, 0, false};
    EXPECT_EQ(gpu_state_serialize(&w), 0);
}

// Cuts a 12-word quad after five words, saves, and finishes it twice: once straight on, once after
// a reset and a restore. Both pictures must be equal, which needs the blob to carry the words
// already received.
TEST_F(StateTest, RestoreResumesAPacketMidway) {
    // The upper half of 0x01010008 is the texture page: page 1 (VRAM column 64) with 15-bit
    // texels, which is where the upload below puts them.
    const uint32_t quad[12] = {0x3C808080, xy(0, 0),  0x0000, 0x808080, xy(8, 0),  0x01010008,
                               0x808080,   xy(0, 8), 0x0800, 0x808080, xy(8, 8), 0x0808};
    std::vector<uint16_t> tex(64);
    // Texel value 0 counts as transparent, so the added 1 keeps each texel visible, the first of
    // every sixteen included.
    for (int i = 0; i < 64; i++)
        tex[size_t(i)] = uint16_t(0x0421 * (i & 15) + 1);
    upload(64, 0, 8, 8, tex);
    // Stops inside the second vertex: its colour and position are in, its texture word with the
    // page is still to come.
    for (int i = 0; i < 5; i++)
        gp0(quad[i]);
    std::vector<uint8_t> blob = save();
    std::vector<uint16_t> vram(gpu_vram_array, gpu_vram_array + 1024 * 512);
    for (int i = 5; i < 12; i++)
        gp0(quad[i]);
    std::vector<uint16_t> straight(gpu_vram_array, gpu_vram_array + 1024 * 512);
    // If the quad drew nothing, the comparison at the end would pass without proving anything.
    ASSERT_NE(straight, vram);

    // The reset drops the half-received packet, so the seven remaining words can complete the quad
    // only if the restore brings the first five back.
    gpu_reset(1);
    rb_upload(0, 0, 1024, 512, vram.data());
    ASSERT_EQ(gpu_state_restore(blob.data(), uint32_t(blob.size())), 1);
    for (int i = 5; i < 12; i++)
        gp0(quad[i]);
    EXPECT_TRUE(std::equal(straight.begin(), straight.end(), gpu_vram_array));
}

TEST_F(StateTest, RestoreResumesAnUploadAndReloadsIdenticalVram) {
    gp0({0xE1000200, 0x30000000, xy(0, 0), 0x0000FF, xy(30, 3), 0xFF0000, xy(5, 40)});
    // Six pixels need three data words and one is sent, so the save falls inside the upload with
    // pixels 1 and 2 stored.
    gp0({0xA0000000, xy(100, 100), wh(3, 2), 0x00020001});
    std::vector<uint8_t> blob = save();
    std::vector<uint16_t> saved(1024 * 512);
    rb_vram_transfer_out(0, 0, 1024, 512, saved.data());

    // The two data words finish the upload and the rectangle follows at once. If the count of
    // outstanding words were wrong, the rectangle would be swallowed as pixels or the pixels read
    // as commands.
    gp0({0x00040003, 0x00060005, 0x6000FFFF, xy(0, 0), wh(64, 64)});
    std::vector<uint16_t> straight(gpu_vram_array, gpu_vram_array + 1024 * 512);

    gp0({0x02FFFFFF, xy(0, 0), wh(1008, 511)}); // scribble almost everywhere
    rb_upload(0, 0, 1024, 512, saved.data());
    ASSERT_EQ(gpu_state_restore(blob.data(), uint32_t(blob.size())), 1);
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), gpu_vram_array)) << "VRAM reloaded identically";
    // Mode 2 is the upload state, the same number the corruption cases put at offset 140. The next
    // words must be taken as pixels, not as commands.
    EXPECT_EQ(gpu_state.gp0_mode, 2);
    gp0({0x00040003, 0x00060005, 0x6000FFFF, xy(0, 0), wh(64, 64)});
    EXPECT_TRUE(std::equal(straight.begin(), straight.end(), gpu_vram_array));
    // Three pixels to a row: 1, 2, 3 fill row 100 and 4, 5, 6 fill row 101, so the middle of the
    // second row is 5.
    EXPECT_EQ(px(101, 101), 5);
}

TEST_F(StateTest, RestoreRefusesBadBlobsBeforeChangingAnything) {
    std::vector<uint8_t> good = save();
    struct Corruption {
        const char *what;
        // A plain function pointer accepts only lambdas without captures, which works here because
        // put32 and put16 are static and need no fixture object.
        void (*apply)(std::vector<uint8_t> &);
    };
    // Each entry sets up an otherwise believable state and breaks one rule of it, so a refusal
    // points at that rule.
    const Corruption cases[] = {
        {"gp0 mode 9", [](std::vector<uint8_t> &b) { put32(b, 140, 9); }},
        {"packet length beyond the packet", [](std::vector<uint8_t> &b) {
             // Opcode 0x2C takes nine words and the capacity at 212 agrees; the 17 words said to
             // be received are what cannot be true.
             put32(b, 140, 1);
             put32(b, 144, 0x2C000000);
             put32(b, 208, 17);
             put32(b, 212, 9);
         }},
        {"capacity not the opcode's length", [](std::vector<uint8_t> &b) {
             // A flat triangle, opcode 0x20, is one command word and three positions. Two words
             // received would be fine, but the capacity must be 4, not 16.
             put32(b, 140, 1);
             put32(b, 144, 0x20000000);
             put32(b, 208, 2);
             put32(b, 212, 16);
         }},
        {"upload of width 0", [](std::vector<uint8_t> &b) {
             put32(b, 140, 2);
             put16(b, 248, 0);
             put16(b, 250, 4);
             put32(b, 256, 2);
         }},
        {"upload column past the width", [](std::vector<uint8_t> &b) {
             // With a width of 4 the columns run from 0 to 3, so a transfer standing at column 9
             // would go on writing outside its rectangle.
             put32(b, 140, 2);
             put16(b, 248, 4);
             put16(b, 250, 4);
             put16(b, 252, 9);
             put32(b, 256, 2);
         }},
        {"readback of height 600", [](std::vector<uint8_t> &b) {
             // VRAM has 512 rows, so a readback of 600 is refused although its width of 4 is
             // valid.
             put32(b, 260, 1);
             put16(b, 268, 4);
             put16(b, 270, 600);
         }},
        {"polyline phase 7", [](std::vector<uint8_t> &b) { put32(b, 240, 7); }},
        {"hres1 5", [](std::vector<uint8_t> &b) { put32(b, 72, 5); }},
    };
    // Taken before the first refusal and compared after each one, so a restore that changed the
    // status before finding the bad field is noticed.
    const uint32_t status = gpu_read_status();
    for (const Corruption &k : cases) {
        std::vector<uint8_t> b = good;
        k.apply(b);
        EXPECT_EQ(gpu_state_restore(b.data(), uint32_t(b.size())), 0) << k.what;
        EXPECT_EQ(gpu_read_status(), status) << k.what;
    }
    // The content is good here and one byte is missing, so the length alone causes the refusal.
    EXPECT_EQ(gpu_state_restore(good.data(), 287), 0);
    EXPECT_EQ(gpu_state_restore(nullptr, 288), 0);
    // The undamaged blob is accepted, which shows that the refusals above came from the damage and
    // not from the base blob.
    EXPECT_EQ(gpu_state_restore(good.data(), 288), 1);
}

TEST_F(StateTest, SettleWordWithAndWithoutUnsettledFlag) {
    struct Case {
        uint32_t word;
        int settle, unsettled;
    };
    // The low byte is the settle count. With bit 9 set, bit 8 carries the unsettled answer: 0x202
    // gives 0 despite a count of 2, and 0x300 gives 1 despite a count of 0. Without bit 9 the
    // answer follows the count, so 0x002 gives 1 and 0x000 gives 0.
    for (const Case &k : {Case{0x002, 2, 1}, Case{0x202, 2, 0}, Case{0x300, 0, 1}, Case{0x000, 0, 0}}) {
        std::vector<uint8_t> b = save();
        put32(b, 280, k.word);
        ASSERT_EQ(gpu_state_restore(b.data(), 288), 1);
        EXPECT_EQ(gpu_state.display24_settle, k.settle) << std::hex << k.word;
        EXPECT_EQ(gpu_display24_width_unsettled(), k.unsettled) << std::hex << k.word;
    }
}

TEST_F(StateTest, ColourProfiles) {
    GpuDisplayInfo info{};
    info.height = info.full_height = 1;
    set_px(0, 0, 0x7FFF);
    set_px(1, 0, 0x0001);
    set_px(2, 0, 0x8000);
    gpu_set_color_profile(7); // out of range: raw
    EXPECT_EQ(gpu_color_profile(), 0);
    EXPECT_EQ(gpu_display_pixel_rgb(&info, 0, 0), 0xFFFFFFFFu);
    // Red is the lowest five bits of the pixel and lands in bits 16 to 23 of the result. Five bits
    // widen to eight by repeating the top ones: 1 becomes 8 and 31 becomes 255.
    EXPECT_EQ(gpu_display_pixel_rgb(&info, 1, 0), 0xFF080000u);
    EXPECT_EQ(gpu_display_pixel_rgb(&info, 2, 0), 0xFF000000u); // bit 15 ignored

    gpu_set_color_profile(1);
    uint8_t r, g, b;
    gpu_display_pixel_get(&info, 2, 0, &r, &g, &b);
    // Profile 1 lifts black, so a black pixel comes out as an even grey of 13 instead of 0.
    EXPECT_EQ(r, 13);
    EXPECT_EQ(g, 13);
    EXPECT_EQ(b, 13);

    // 24-bit pixels ignore the profile.
    GpuDisplayInfo d24 = info;
    d24.depth24 = 1;
    // In 24-bit mode the halfwords are read as a byte stream, low byte first: 0x2211 and 0x0033
    // give 0x11, 0x22, 0x33 for red, green and blue. Profile 1 is still selected, so the exact
    // bytes show that its table was bypassed.
    set_px(0, 1, 0x2211);
    set_px(1, 1, 0x0033);
    d24.y = 1;
    EXPECT_EQ(gpu_display_pixel_rgb(&d24, 0, 0), 0xFF112233u);
    gpu_set_color_profile(0);

    int id = -1;
    EXPECT_TRUE(gpu_color_profile_parse("trinitron", &id));
    EXPECT_EQ(id, 3);
    // Names must match in letter case too, and a null name is refused rather than read.
    EXPECT_FALSE(gpu_color_profile_parse("CRT", &id));
    EXPECT_FALSE(gpu_color_profile_parse(nullptr, &id));

    // A table has three bytes for each of the 32768 15-bit colours, which is the length compared
    // below. The caller owns it and gives it back with gpu_color_table_free.
    uint8_t *raw = gpu_color_table_build(0, -1);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(gpu_color_table_is_raw(raw), 1);
    uint8_t *tri = gpu_color_table_build(3, -1);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(gpu_color_table_is_raw(tri), 0);
    EXPECT_NE(std::memcmp(raw, tri, 32768 * 3), 0);
    gpu_color_table_free(raw);
    gpu_color_table_free(tri);
}

TEST_F(StateTest, ScreenSwitchOverridesAtTheNextProfileChange) {
    GpuDisplayInfo info{};
    set_px(0, 0, 0);
    // The variable has to be in place before the profile call, since that is when it takes effect:
    // profile 1 is requested and trinitron is what gets used.
    setenv("PSX_SCREEN", "trinitron", 1);
    gpu_set_color_profile(1);
    uint8_t r;
    gpu_display_pixel_get(&info, 0, 0, &r, nullptr, nullptr);
    // Trinitron's black lift 0.002 (linear part of the curve) encodes to 7, crt's 0.004 to 13.
    EXPECT_EQ(r, 7);
    setenv("PSX_SCREEN", "CRT", 1); // not a profile name: ignored
    // Profile 1 is already the requested one, so going through 2 makes the next call a real
    // change.
    gpu_set_color_profile(2);
    gpu_set_color_profile(1);
    gpu_display_pixel_get(&info, 0, 0, &r, nullptr, nullptr);
    EXPECT_EQ(r, 13);
    // Removed before the profile is set back, so that last change is made without an override.
    unsetenv("PSX_SCREEN");
    gpu_set_color_profile(0);
}

// ---- renderer table -----------------------------------------------------------

struct HdReport {
    // The kind tells how to read the rest: 0 is a written box as x, y, width, height; 3 is a copy
    // with source and destination column; 4 is the flush after a copy and carries nothing.
    int kind, a, b, c, d;
};
std::vector<HdReport> g_reports;

TEST_F(StateTest, CopyReportsBracketOnlyWhileTrackingIsActive) {
    g_reports.clear();
    rb_hdtex_hooks.active = [] { return 0; };
    rb_hdtex_hooks.note_vram_copy = [](int sx, int, int dx, int, int, int) { g_reports.push_back({3, sx, dx, 0, 0}); };
    rb_hdtex_hooks.flush_pending_copy = [] { g_reports.push_back({4, 0, 0, 0, 0}); };
    rb_hdtex_hooks.note_vram_write = [](int x, int y, int w, int h) { g_reports.push_back({0, x, y, w, h}); };
    gp0({0x80000000, xy(0, 0), xy(10, 0), wh(2, 2)});
    EXPECT_TRUE(g_reports.empty());
    rb_hdtex_hooks.active = [] { return 1; };
    gp0({0x80000000, xy(0, 0), xy(10, 0), wh(2, 2)});
    // An active copy is announced first and flushed second, and it adds no ordinary write report.
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].kind, 3);
    EXPECT_EQ(g_reports[0].a, 0);
    EXPECT_EQ(g_reports[0].b, 10);
    EXPECT_EQ(g_reports[1].kind, 4);
    // Drawn boxes are clipped to the drawing area; nothing inside, no report.
    g_reports.clear();
    gp0({0xE3000000 | 10u << 10 | 10u, 0xE4000000 | 20u << 10 | 20u});
    // The triangle's box spans columns 0 to 40 and rows 0 to 15. Clipped to the area 10 to 20,
    // both ends included, it leaves columns 10 to 20 and rows 10 to 15: 11 wide and 6 high.
    gp0({0x20000000, xy(0, 0), xy(40, 12), xy(5, 15)});
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].a, 10);
    EXPECT_EQ(g_reports[0].b, 10);
    EXPECT_EQ(g_reports[0].c, 11);
    EXPECT_EQ(g_reports[0].d, 6);
    g_reports.clear();
    // One rectangle has no width and the other starts at 30, beyond the area's last column and row
    // of 20. Neither touches a pixel, so neither may be reported.
    rb_draw_flat_rect(0, 0, 0, 5, 0);
    rb_draw_flat_rect(30, 30, 4, 4, 0);
    EXPECT_TRUE(g_reports.empty());
    rb_hdtex_hooks = {};
}

// Every drawing operation asks the tracking once whether it runs, armed or
// not, and reports only when it does.
int g_active_asks = 0;
// The answer the active hook gives; the test flips it between passes.
int g_tracking_on = 0;

TEST_F(StateTest, EachDrawAsksTheTrackingOnce) {
    g_reports.clear();
    rb_hdtex_hooks.active = [] {
        g_active_asks++;
        return g_tracking_on;
    };
    rb_hdtex_hooks.note_vram_write = [](int x, int y, int w, int h) { g_reports.push_back({0, x, y, w, h}); };
    rb_hdtex_hooks.note_vram_copy = [](int sx, int, int dx, int, int, int) { g_reports.push_back({3, sx, dx, 0, 0}); };
    rb_hdtex_hooks.flush_pending_copy = [] { g_reports.push_back({4, 0, 0, 0, 0}); };
    struct Case {
        const char *name;
        void (*draw)();
        size_t reports;  // while tracking
    };
    // A copy makes two reports, the note and the flush; the other operations report one written
    // box.
    const Case cases[] = {
        {"flat triangle", [] { rb_draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x1F); }, 1},
        {"shaded triangle", [] { rb_draw_shaded_triangle(0, 0, 0xFF, 8, 0, 0xFF00, 0, 8, 0xFF0000); }, 1},
        {"textured triangle", [] { rb_draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 480, 0); }, 1},
        {"flat line", [] { rb_draw_flat_line(0, 0, 9, 4, 0xFFFFFF); }, 1},
        {"shaded line", [] { rb_draw_shaded_line(0, 0, 0xFF, 9, 4, 0xFF00); }, 1},
        {"rectangle", [] { rb_draw_flat_rect(2, 2, 4, 4, 0x1F); }, 1},
        {"copy", [] { rb_copy(0, 0, 16, 0, 4, 4); }, 2},
    };
    for (int on : {0, 1}) {
        g_tracking_on = on;
        for (const Case &c : cases) {
            // Cleared before each draw, so the count belongs to that single operation. Two
            // questions in one draw would show up as 2.
            g_active_asks = 0;
            g_reports.clear();
            c.draw();
            EXPECT_EQ(g_active_asks, 1) << c.name << (on ? " while tracking" : " without tracking");
            EXPECT_EQ(g_reports.size(), on ? c.reports : 0u) << c.name;
        }
    }
    rb_hdtex_hooks = {};
}

TEST_F(StateTest, BackendSelectionAndUvLimits) {
    testing::internal::CaptureStdout();
    rb_select_backend(RB_KIND_VULKAN);
    EXPECT_EQ(rb_backend_kind(), RB_KIND_SOFTWARE);
    EXPECT_EQ(rb_active_ops, &sw_ops);
    rb_select_backend(RB_KIND_OPENGL); // no OpenGL renderer registered
    EXPECT_EQ(rb_backend_kind(), RB_KIND_SOFTWARE);
    // A kind that names no renderer also leaves software active but prints nothing, as the
    // expected text holds just the two lines for Vulkan and OpenGL.
    rb_select_backend(5);
    EXPECT_EQ(rb_active_ops, &sw_ops);
    // Text still in the stdio buffer would be absent from the captured output.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quorvanix: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n"
              "quorvanix: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n")
        << "one line for each backend that cannot be had, none for software";
    EXPECT_EQ(rb_has_wide_display(), 1);
    // A table without the wide display slot: the thunk answers 0.
    RendererOps narrow = sw_ops;
    narrow.render_wide_display = nullptr;
    rb_active_ops = &narrow;
    uint32_t pixel = 0x12345678;
    EXPECT_EQ(rb_has_wide_display(), 0);
    EXPECT_EQ(rb_render_wide_display(&pixel, 4, 0, 0, 1), 0);
    EXPECT_EQ(pixel, 0x12345678u);
    // The table in use is a local variable of this test, so the pointer must go back to sw_ops
    // before that variable ends.
    rb_active_ops = &sw_ops;

    // Ten texels from 250 reach 259, past the 256-texel page. The coordinate wraps to 0, so no
    // narrower range than the full 0 to 255 covers both parts.
    RbUvRect r = rb_uv_limits_rect(250, 0, 260, 4);
    EXPECT_EQ(r.u_min, 0);
    EXPECT_EQ(r.u_max, 255);
    // The end coordinate is exclusive: 16 up to 32 samples texels 16 to 31.
    r = rb_uv_limits_rect(16, 0, 32, 4);
    EXPECT_EQ(r.u_min, 16);
    EXPECT_EQ(r.u_max, 31);
    const int xs[3] = {0, 16, 0}, ys[3] = {0, 0, 16}, vs[3] = {0, 0, 0};
    // The first u equals x, the second is 16 - x. The pixel at x = 16 is not drawn, so x runs from
    // 0 to 15: growing gives 0 to 15, shrinking gives 16 down to 1. A last argument of 1 keeps
    // both ends, 0 to 16.
    const int grow[3] = {0, 16, 0}, shrink[3] = {16, 0, 16};
    r = rb_uv_limits_triangle(xs, ys, grow, vs, 0);
    EXPECT_EQ(r.u_min, 0);
    EXPECT_EQ(r.u_max, 15);
    r = rb_uv_limits_triangle(xs, ys, shrink, vs, 0);
    EXPECT_EQ(r.u_min, 1);
    EXPECT_EQ(r.u_max, 16);
    r = rb_uv_limits_triangle(xs, ys, shrink, vs, 1);
    EXPECT_EQ(r.u_min, 0);
    EXPECT_EQ(r.u_max, 16);
    // Preset to 9 so that a sign of 0 is known to have been written. A null pointer skips the sign
    // that is not wanted.
    int su = 9, sv = 9;
    sw_uv_gradient_signs(xs, ys, grow, vs, &su, &sv);
    EXPECT_EQ(su, 1);
    EXPECT_EQ(sv, 0);
    sw_uv_gradient_signs(xs, ys, shrink, vs, &su, nullptr);
    EXPECT_EQ(su, -1);
}

TEST_F(StateTest, PlotTexelHonoursClipAndModulation) {
    // The clip runs from 2 to 5 with both ends included, so column 5 is still drawn and column 1
    // is not.
    const SwTarget t{gpu_vram_array, 1024, 512, 1, 2, 2, 5, 5};
    // Modulation in 5-bit units, 16 = unchanged.
    sw_plot_texel(t, 1, 3, rgb15(10, 10, 10), 16, 16, 16, 0);   // left of the clip
    // Each channel is multiplied by its factor and divided by 16, fraction dropped: 10 * 8 / 16 =
    // 5, 10 * 16 / 16 = 10, 10 * 31 / 16 = 19.
    sw_plot_texel(t, 3, 3, rgb15(10, 10, 10), 8, 16, 31, 0);    // halved red, x31/16 blue
    sw_plot_texel(t, 4, 3, 0, 16, 16, 16, 1);                   // transparent
    sw_plot_texel(t, 5, 3, rgb15(10, 10, 10), 255, -3, 32, 0);  // held to 0..31: x31/16, 0, x31/16
    EXPECT_EQ(px(1, 3), 0);
    EXPECT_EQ(px(3, 3), rgb15(5, 10, 19));
    EXPECT_EQ(px(4, 3), 0);
    EXPECT_EQ(px(5, 3), rgb15(19, 0, 19));
}

TEST_F(StateTest, RasteriserStateRules) {
    // The modulation is kept in 5-bit units: 128 is the unit 16.
    sw_set_modulation(128, 255, 79, 1);
    EXPECT_EQ(sw_state.mod_r, 16);
    EXPECT_EQ(sw_state.mod_g, 31);
    // 79 / 8 is 9.875 and the fraction is dropped.
    EXPECT_EQ(sw_state.mod_b, 9);
    EXPECT_EQ(sw_state.raw, 1);
    sw_set_modulation(128, 128, 128, 0);
    // A zero weight refuses all three and leaves perspective off; the division needs weights above
    // zero.
    EXPECT_EQ(sw_set_vertex_w(1, 1.0f, 0.0f, 1.0f), 0);
    EXPECT_EQ(sw_state.persp_on, 0);
    EXPECT_EQ(sw_set_vertex_w(1, 1.0f, 2.0f, 1.0f), 1);
    // While this mode is on, a filter request is answered with 0 but remembered. Leaving the mode
    // returns the previous value, 1, and the remembered filter shows again.
    sw_set_cpu_auth_mode(1);
    EXPECT_EQ(sw_texture_filter(1), 0);
    EXPECT_EQ(sw_set_cpu_auth_mode(0), 1);
    EXPECT_EQ(sw_get_texture_filter(), 1);
    gpu_gp1_write(0x00000000); // the guest resets its GPU: the host's filter setting stays
    EXPECT_EQ(rb_get_texture_filter(), 1);
    sw_texture_filter(0);
    // Each edge is held to VRAM on its own and the pair is not reordered: 600 becomes 511 while
    // 300 stays, so the top lies below the bottom and nothing can be drawn.
    sw_set_draw_area(-5, 600, 2000, 300);
    int x1, y1, x2, y2;
    sw_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(y1, 511);
    EXPECT_EQ(x2, 1023);
    EXPECT_EQ(y2, 300);
    sw_draw_flat_rect(0, 0, 1024, 512, 0x7FFF); // reversed area: nothing
    EXPECT_EQ(count_not(0, 0, 1024, 512, 0), 0);
    // Mode 2 subtracts and stops at 0, here 16 - 24. Mode 3 adds a quarter of the second colour: 3
    // / 4 drops to 0 and red stays at 31.
    EXPECT_EQ(sw_blend(rgb15(16, 0, 0), rgb15(24, 0, 0), 2), 0);
    EXPECT_EQ(sw_blend(rgb15(31, 0, 0), rgb15(3, 0, 0), 3), rgb15(31, 0, 0));
}

TEST_F(StateTest, PerspectiveWeightsCorrectTextureCoordinatesForOneTriangle) {
    std::vector<uint16_t> row(32);
    // Column u holds u + 1, so a drawn pixel tells which column was sampled, and no texel is the
    // transparent 0.
    for (int i = 0; i < 32; i++)
        row[size_t(i)] = uint16_t(i + 1);
    upload(64, 0, 32, 1, row);
    const int tpage = 1 | 2 << 7;
    rb_set_modulation(128, 128, 128, 1);
    // Weights 1 and 3 along the top edge: at x = 8, u = (48 * 0.5) / (0.5 + 1.5) = 12.
    EXPECT_EQ(rb_set_vertex_w(1, 1.0f, 3.0f, 1.0f), 1);
    rb_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 0, 0, 0, tpage);
    EXPECT_EQ(px(8, 0), 13);
    EXPECT_EQ(px(4, 0), 9); // u = 12 / 1.5 = 8
    // The weights held for that triangle only.
    rb_draw_textured_triangle(0, 20, 0, 0, 16, 20, 16, 0, 0, 36, 0, 0, 0, 0, tpage);
    // Without weights u at x = 8 is simply 8, stored as 9, where the weighted triangle gave 13.
    EXPECT_EQ(px(8, 20), 9);
    EXPECT_EQ(sw_state.persp_on, 0);
}

TEST_F(StateTest, FilteringBlendsNeighbouringTexelsWithinTheUvLimits) {
    upload(64, 0, 2, 1, {rgb15(0, 0, 0) | 0x0400, rgb15(16, 0, 0) | 0x0400}); // blue 1 keeps texel 0 opaque
    const int tpage = 1 | 2 << 7;
    rb_set_modulation(128, 128, 128, 1);
    // Two texels stretched over four pixels: without filtering each one covers two.
    rb_draw_textured_rect_uv(0, 0, 4, 1, 0, 0, 2, 1, 0, 0, tpage);
    const int nearest[4] = {0, 0, 16, 16};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(px(x, 0) & 31, nearest[x]) << x;
    // The filter is a host setting that a GP1 reset leaves alone, so the test that turns it on
    // also turns it off.
    EXPECT_EQ(rb_texture_filter(1), 1);
    rb_draw_textured_rect_uv(0, 1, 4, 1, 0, 0, 2, 1, 0, 0, tpage);
    rb_texture_filter(0);
    // The end pixels keep the pure values 0 and 16 because a neighbour outside the rectangle's own
    // texels is not mixed in; the two between them are blends.
    const int filtered[4] = {0, 7, 15, 16};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(px(x, 1) & 31, filtered[x]) << x;
}

TEST_F(StateTest, PrecisePositionsPlaceScaledVerticesBetweenPixels) {
    sw_set_scale(2);
    // Positions are 16.16 fixed point, so 10 * 65536 + 16384 is 10.25. They apply to the next
    // triangle drawn, so this call has to come right before it.
    rb_set_precise_xy(1, 10 * 65536 + 16384, 0, 20 * 65536, 0, 10 * 65536 + 16384, 10 * 65536);
    rb_draw_flat_triangle(10, 0, 20, 0, 10, 10, rgb15(31, 0, 0));
    EXPECT_EQ(px(10, 0), rgb15(31, 0, 0)); // the 1x image keeps integer vertices
    EXPECT_EQ(sw_state.scaled[20], 0);     // 10.25 x 2 = 20.5 rounds to 21
    EXPECT_EQ(sw_state.scaled[21], rgb15(31, 0, 0));
    rb_draw_flat_triangle(10, 30, 20, 30, 10, 40, rgb15(0, 31, 0)); // the next one is plain again
    // The scaled rows are 2048 wide. Vertex (10, 30) lands on column 20, row 60, without the
    // quarter pixel of the triangle before.
    EXPECT_EQ(sw_state.scaled[60 * 2048 + 20], rgb15(0, 31, 0));
}

TEST_F(StateTest, ScaledCopyDrawsBlocksAndRendersAtScale) {
    // The scale is held to 1 to 4. At 1 there is no scaled copy and the pointer is null, so it may
    // be indexed only after a larger scale is set.
    sw_set_scale(9);
    EXPECT_EQ(sw_get_scale(), 4);
    sw_set_scale(0);
    EXPECT_EQ(sw_get_scale(), 1);
    EXPECT_EQ(sw_state.scaled, nullptr);

    sw_set_scale(2);
    gp0({0x600000F8, xy(1, 1), wh(2, 2)});
    // Pixels 1 and 2 cover scaled columns and rows 2 to 5: position 5 is the last one inside, 1
    // and 6 are the first outside.
    EXPECT_EQ(sw_state.scaled[2 * 2048 + 2], rgb15(31, 0, 0));
    EXPECT_EQ(sw_state.scaled[5 * 2048 + 5], rgb15(31, 0, 0));
    EXPECT_EQ(sw_state.scaled[6 * 2048 + 6], 0);
    EXPECT_EQ(sw_state.scaled[1 * 2048 + 1], 0);
    // A triangle covers four times the pixels.
    gp0({0x2000F800, xy(10, 10), xy(14, 10), xy(10, 14)});
    int n = 0;
    for (int y = 20; y < 30; y++)
        for (int x = 20; x < 30; x++)
            n += sw_state.scaled[size_t(y) * 2048 + size_t(x)] == rgb15(0, 31, 0);
    // The legs are 8 scaled pixels and each row is one shorter than the last, 36 in all. Enlarged
    // 1x pixels would step by two instead.
    EXPECT_EQ(n, 8 + 7 + 6 + 5 + 4 + 3 + 2 + 1);
    // Fill, copy and upload reach the scaled copy as blocks.
    gp0({0x02001F00, xy(32, 40), wh(16, 1)});
    // The last filled pixel, column 47 of row 40, covers columns 94 and 95 of rows 80 and 81; this
    // is its far corner. Green 0x1F loses three bits and becomes 3.
    EXPECT_EQ(sw_state.scaled[81 * 2048 + 95], rgb15(0, 3, 0));
    gp0({0x80000000, xy(32, 40), xy(200, 40), wh(1, 1)});
    EXPECT_EQ(sw_state.scaled[81 * 2048 + 401], rgb15(0, 3, 0));
    upload(300, 2, 1, 1, {0x1234});
    EXPECT_EQ(sw_state.scaled[5 * 2048 + 601], 0x1234);
    // A sprite repeats each texel over a 2 x 2 block.
    upload(64, 0, 3, 1, {1, 2, 3});
    gp0({0xE1000101, 0x65000000, xy(400, 10), 0, wh(3, 1)});
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(sw_state.scaled[20 * 2048 + 800 + size_t(i)], i / 2 + 1) << i;
        EXPECT_EQ(sw_state.scaled[21 * 2048 + 800 + size_t(i)], i / 2 + 1) << i;
    }
    sw_set_scale(3);
    std::vector<uint32_t> out(960 * 720);
    // The result is the number of pixels written: 320 x 240 at scale 3 is 960 x 720, which sets
    // the size of the buffer.
    EXPECT_EQ(rb_render_display_hires(out.data(), 960 * 4, 0, 0, 320, 240), 960 * 720);
    sw_set_scale(1);
    EXPECT_EQ(rb_render_display(out.data(), 4, 1, 1, 1, 1), 1);
    // The red rectangle drawn at scale 2 is still in the 1x image after the scale changes.
    EXPECT_EQ(out[0], 0xFFFF0000u);
}

} // namespace

namespace {
// Starts at -1, a value the hook is not given here, so a missing call cannot pass for on or off.
int g_pgxp_enabled = -1;
int g_other_users = 0;

TEST_F(StateTest, TextureCorrectionSwitchesThePrecisionShadowWithItsOtherUsers) {
    gpu_hooks.pgxp_enable = [](int on) { g_pgxp_enabled = on; };
    gpu_hooks.precision_users = [] { return g_other_users; };
    g_other_users = 0;
    gpu_set_texture_correction(1);
    EXPECT_EQ(g_pgxp_enabled, 1);
    EXPECT_EQ(gpu_texture_correction_enabled(), 1);
    gpu_set_texture_correction(0);
    EXPECT_EQ(g_pgxp_enabled, 0);
    // A change among the other users is not noticed by itself; the refresh call asks the hook
    // again. The shadow then comes on while texture correction stays off.
    g_other_users = 1; // geometry correction turned on elsewhere
    gpu_refresh_precision_shadow();
    EXPECT_EQ(g_pgxp_enabled, 1);
    EXPECT_EQ(gpu_texture_correction_enabled(), 0);
    int allows = -1, left = -1, right = -1;
    gpu_get_coverage(&allows, &left, &right);
    EXPECT_EQ(allows, 1);
    EXPECT_EQ(left, 255);
    EXPECT_EQ(right, 255);
}
} // namespace

namespace {
TEST_F(StateTest, HostileCallsStayInBounds) {
    // Adding two such coordinates overflows a 32-bit int, so sizes have to be checked before any
    // sum is relied on. All three shapes are dropped whole, even the line along row 0.
    rb_draw_flat_triangle(2147483000, 0, 0, 2147483000, -2147483000, 5, 0x7FFF);
    rb_draw_flat_rect(2147483000, 0, 2147483000, 10, 0x7FFF);
    rb_draw_flat_line(-2147483000, 0, 2147483000, 0, 0xFFFFFF);
    EXPECT_EQ(count_not(0, 0, 1024, 512, 0), 0);
    // A weight near zero sends the perspective quotient far out of range.
    rb_set_modulation(128, 128, 128, 1);
    upload(64, 0, 1, 1, {0x1234});
    rb_set_vertex_w(1, 1e-30f, 1.0f, 1.0f);
    rb_draw_textured_triangle(0, 0, 255, 0, 8, 0, 0, 0, 0, 8, 0, 255, 0, 0, 1 | 2 << 7);
    // The single non-zero texel is at the page's origin, so a coloured pixel shows that the
    // triangle was drawn and that sampling stayed where it could find it.
    EXPECT_NE(count_not(0, 0, 8, 8, 0), 0);
    const GpuDisplayInfo info{0x7FFFFFFF, 0x7FFFFFFF, 320, 240, 240, 0, 0, 0, 1, 0};
    // Origin and column are both the largest int, so their sum does not fit. The answer is opaque
    // black, not a VRAM read.
    EXPECT_EQ(gpu_display_pixel_rgb(&info, 0x7FFFFFFF, 0), 0xFF000000u);
}

// Random command words on both ports: the GPU never leaves its state
// machine's ranges (run under the sanitizers, nothing is touched out of
// bounds either).
TEST_F(StateTest, RandomCommandStreamsKeepTheStateMachineInRange) {
    // A fixed seed and wrapping unsigned arithmetic give the same words on every run, so a failure
    // can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int i = 0; i < 60000; i++) {
        uint32_t w = next();
        // The low four bits pick the action: 0 writes GP1, 1 reads data, the rest feed GP0. Reads
        // are mixed in so that readbacks are also cut short or drained.
        if ((w & 0xF) == 0)
            gpu_gp1_write(next() & 0x3FFFFFFF);
        else if ((w & 0xF) == 1)
            gpu_read_data();
        else
            gp0(next());
        ASSERT_TRUE(gpu_state.gp0_mode >= 0 && gpu_state.gp0_mode <= 4);
        ASSERT_TRUE(gpu_state.packet_len >= 0 && gpu_state.packet_len <= 16);
        // Bits 26 and 28 must read as 1 after every step, also in the middle of a packet or an
        // upload.
        ASSERT_EQ(gpu_read_status() & 0x14000000u, 0x14000000u);
    }
    EXPECT_FALSE(g_fatal_texts.empty()); // unknown commands were reported, not executed
}
} // namespace

namespace {
std::vector<std::array<int, 4>> g_dumped;

TEST_F(StateTest, TextureDumpReportsCarryTheSampledUvRange) {
    rb_hdtex_hooks.dump_enabled = [] { return 1; };
    rb_hdtex_hooks.dump_texture_draw = [](int, int, int, const int uv[4], uint32_t, int) {
        g_dumped.push_back({uv[0], uv[1], uv[2], uv[3]});
    };
    g_dumped.clear();
    gp0(0xE1000001);
    // Texels 250 to 259 wrap, so the report widens to 0 to 255 as in the rectangle limits above;
    // rows 0 to 3 stay exact. The next sprite does not wrap and reports 16 to 31 and 8 to 11.
    gp0({0x65000000, xy(0, 0), 250, wh(10, 4)});
    gp0({0x65000000, xy(0, 0), 16 | 8 << 8, wh(16, 4)});
    ASSERT_EQ(g_dumped.size(), 2u);
    EXPECT_EQ(g_dumped[0], (std::array<int, 4>{0, 0, 255, 3}));
    EXPECT_EQ(g_dumped[1], (std::array<int, 4>{16, 8, 31, 11}));
    rb_hdtex_hooks = {};
}

// The trace is off until armed: packets drawn before leave the count alone.
// Armed with camera addresses it records the guest halfwords there.
TEST_F(StateTest, PacketTraceIsOffUntilArmedAndRecordsTheNamedCameraWords) {
    gpu_trace_set_enabled(0);
    const uint64_t before = gpu_trace_count();
    gp0({0x600000F8, xy(1, 1), wh(1, 1)});
    EXPECT_EQ(gpu_trace_count(), before);
    // Static locals can be used by a lambda without captures, which the hook pointer requires.
    static uint32_t read_from[2];
    static int reads;
    reads = 0;
    gpu_hooks.mem_read16 = [](uint32_t a) -> uint32_t {
        read_from[reads++ & 1] = a;
        // 0xFFF6 is -10 as a signed halfword, so the trace row shows whether the sign was kept.
        return a == 0x1F800200u ? 0xFFF6u : 33u;
    };
    gpu_trace_set_camera(0x1F800200u, 0x1F800204u);
    gpu_trace_set_enabled(1);
    gpu_set_packet_source(0x00054330);
    gp0({0x600000F8, xy(2, 3), wh(1, 1)});
    EXPECT_EQ(gpu_trace_count(), before + 1);
    EXPECT_EQ(read_from[0], 0x1F800200u);
    EXPECT_EQ(read_from[1], 0x1F800204u);
    const std::string path = ::testing::TempDir() + "gpu_trace_cam_test.csv";
    EXPECT_GE(gpu_trace_csv_write(0, 0xFFFFFFFFu, path.c_str()), 1);
    // Earlier records may precede this one in the output, so the last line read is the packet just
    // drawn.
    std::string last;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) last = line;
        std::fclose(f);
    }
    std::remove(path.c_str());
    EXPECT_EQ(last, "0,0x00054330,-10,33,2,3,0,0,0,0x60,0\n");
    // Without addresses nothing of the guest is read.
    reads = 0;
    // Two zero addresses switch the camera reads off while the trace itself stays armed.
    gpu_trace_set_camera(0, 0);
    gp0({0x600000F8, xy(2, 3), wh(1, 1)});
    EXPECT_EQ(reads, 0);
    gpu_hooks.mem_read16 = nullptr;
    gpu_trace_set_enabled(0);
}

TEST_F(StateTest, PacketTraceCsv) {
    gpu_trace_set_enabled(1);
    const uint64_t before = gpu_trace_count();
    gpu_set_packet_source(0x00054320);
    gp0({0x600000F8, xy(-5, 7), wh(1, 1)});
    EXPECT_EQ(gpu_trace_count(), before + 1);
    const std::string path = ::testing::TempDir() + "gpu_trace_test.csv";
    EXPECT_GE(gpu_trace_csv_write(0, 0xFFFFFFFFu, path.c_str()), 1);
    FILE *f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");
    std::string last;
    while (std::fgets(line, sizeof line, f))
        last = line;
    std::fclose(f);
    // With no camera addresses both camera columns are 0, and the negative x is written with its
    // sign.
    EXPECT_EQ(last, "0,0x00054320,0,0,-5,7,0,0,0,0x60,0\n");
    EXPECT_EQ(gpu_trace_csv_write(5, 4, path.c_str()), 0); // only the header
    // A path that cannot be opened gives -1, distinct from the 0 of an empty range.
    EXPECT_EQ(gpu_trace_csv_write(0, 1, "/nonexistent-dir/trace.csv"), -1);
    std::remove(path.c_str());
    gpu_trace_set_enabled(0);
}
} // namespace
