// Screenshots at the internal scale, the widened surface, the host's text
// layer and overlay panels, and the GL colour options, through the
// loopback socket; the pictures are decoded and their pixels checked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "debug/dispatch.h"
#include "debug/host_hooks.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "gl/gl_state.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"
#include "present/telemetry.h"
#include "state/menu.h"
#include "tools/debug_client/client.h"

namespace {

namespace fs = std::filesystem;

// Reads an RGB PNG made of stored deflate blocks (what the writer makes).
bool read_png(const fs::path &file, uint32_t *w, uint32_t *h, std::string *rgb) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string png = ss.str();
    // The length test comes first because be32 indexes without a bounds check. The signature holds
    // no zero byte, so comparing against a plain literal covers all eight bytes.
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    // Each byte passes through uint8_t before widening. Where char is signed, a byte such as 0x89
    // would otherwise sign-extend and spoil the upper bits. The caller must make sure that four
    // bytes remain at the offset.
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    };
    std::string idat;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so the step is 12 +
    // len. An IHDR of 13 bytes moves from offset 8 to 33. The CRC is not compared, and a chunk
    // running past the end fails the read.
    for (size_t at = 8; at + 8 <= png.size();) {
        const uint32_t len = be32(at);
        if (at + 12 + len > png.size()) return false;
        const std::string type = png.substr(at + 4, 4);
        if (type == "IHDR") {
            *w = be32(at + 8);
            *h = be32(at + 12);
            // The colour type is byte 9 of the IHDR data, hence 8 + 9 = 17 from the chunk start; 2
            // means RGB without alpha or palette.
            if (png[at + 17] != 2) return false;
        } else if (type == "IDAT") {
            // The image stream may be split between IDAT chunks at any byte, so the pieces are
            // joined before the blocks are parsed.
            idat += png.substr(at + 8, len);
        }
        at += 12 + len;
    }
    std::string raw;
    // Starting at 2 skips the zlib header. Each stored block has a header byte, a little-endian
    // length and its complement, five bytes in all, then the data. A block holds at most 65535
    // bytes, so larger pictures need several; bit 0 of the header marks the last. The checksum
    // after it is left unread.
    for (size_t p = 2;;) {
        if (p + 5 > idat.size()) return false;
        const uint8_t header = uint8_t(idat[p]);
        const uint32_t len = uint8_t(idat[p + 1]) | uint32_t(uint8_t(idat[p + 2])) << 8;
        raw += idat.substr(p + 5, len);
        p += 5 + len;
        if (header & 1) break;
    }
    // Every row carries one filter byte before its pixels: a 4x2 picture must give 2 * (4 * 3 + 1)
    // = 26 bytes. This also catches a final block cut short, since substr silently returns what is
    // there.
    if (raw.size() != size_t(*h) * (size_t(*w) * 3 + 1)) return false;
    rgb->clear();
    // The filter byte is dropped without being applied, so the pixels come out right for rows
    // stored with filter 0.
    for (uint32_t y = 0; y < *h; ++y) rgb->append(raw, size_t(y) * (size_t(*w) * 3 + 1) + 1, size_t(*w) * 3);
    return true;
}

// Returns three bytes, to be compared with a three-byte string. For a width of 4, pixel (3, 1)
// starts at (4 + 3) * 3 = 21.
std::string pixel(const std::string &rgb, uint32_t w, uint32_t x, uint32_t y) { return rgb.substr((size_t(y) * w + x) * 3, 3); }

// Gives each test its own server port and an empty picture directory. The emulator state is global
// to the process, so SetUp puts the renderer, memory and GPU back to a known start, and a test
// that changes other globals has to restore them itself.
class ShotCommands : public ::testing::Test {
protected:
    int port = 0;
    // Stays null when the server fails to start; TearDown still runs then, and deleting null does
    // nothing.
    PollThread *poller = nullptr;
    fs::path dir;
    void SetUp() override {
        // The software rasteriser without a wide surface, whatever the
        // test before left selected.
        rb_select_backend(RB_KIND_SOFTWARE);
        rb_set_wide_extent(0, 0);
        ws_reset_all();
        mem_reset_with_rom(nullptr, 0);
        gpu_reset(1);
        // The process id keeps test programs running side by side out of each other's files.
        // Removing the directory first matters to the tests that check that a refused command left
        // no picture.
        dir = fs::temp_directory_path() / ("qv_dbg_shots_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        port = free_loopback_port();
        ASSERT_EQ(dbg_server_start(port), 0);
        poller = new PollThread;
    }
    // The poller goes before the server it works with. The text hook is global and would otherwise
    // still supply a picture to the next test.
    void TearDown() override {
        delete poller;
        dbg_server_stop();
        dbg_host_hooks.osd_text_image = nullptr;
        fs::remove_all(dir);
    }
    std::string ask(const std::string &line) { return loopback_ask(port, line); }
    std::string file(const char *name) { return (dir / name).string(); }
    void show_display() {
        uint16_t *vram = gpu_vram();
        vram[2 * 1024 + 3] = 0x7C1F;  // magenta at (3, 2)
        vram[5 * 1024 + 7] = 0x03E0;  // green at (7, 5)
        gpu_gp1_write(0x03000000);    // display on
        gpu_gp1_write(0x08000001);    // 320 wide, NTSC, 15-bit
        gpu_gp1_write(0x05000000);    // display area at (0, 0)
        gpu_gp1_write(0x07000000 | 256u << 10 | 16u);
    }
};

// The first request is sent before show_display, while the reset GPU still has its display off, to
// pin the refusal.
TEST_F(ShotCommands, HiresScreenshotAtScaleOneMatchesVideoMemory) {
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_hires\",\"id\":1,\"path\":\"" + file("a.png") + "\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"display disabled\"}\n");
    show_display();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.disabled, 0);
    const std::string r = ask("{\"cmd\":\"screenshot_hires\",\"id\":2,\"path\":\"" + file("hires.png") + "\"}");
    EXPECT_EQ(r, "{\"id\":2,\"ok\":true,\"path\":\"" + file("hires.png") + "\",\"width\":" + std::to_string(info.width) +
                     ",\"height\":" + std::to_string(info.height) + ",\"scale\":1}\n");
    uint32_t w = 0, h = 0;
    std::string rgb;
    ASSERT_TRUE(read_png(dir / "hires.png", &w, &h, &rgb));
    EXPECT_EQ(w, uint32_t(info.width));
    // The explicit length 3 is needed because these literals contain zero bytes; without it the
    // string would end at the first one. Full 5-bit channels widen to 0xFF, so 0x7C1F reads back
    // as FF 00 FF.
    EXPECT_EQ(pixel(rgb, w, 3, 2), std::string("\xFF\x00\xFF", 3));
    EXPECT_EQ(pixel(rgb, w, 7, 5), std::string("\x00\xFF\x00", 3));
    EXPECT_EQ(pixel(rgb, w, 0, 0), std::string("\x00\x00\x00", 3));
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_hires\",\"id\":3,\"path\":\"/nonexistent-dir/x.png\"}"),
              "{\"id\":3,\"ok\":false,\"error\":\"path outside the diagnostics folder\"}\n");
    // This path lies inside the accepted folder but its subdirectory does not exist, so it passes
    // the folder check and fails on opening.
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_hires\",\"id\":3,\"path\":\"" + file("missing/x.png") + "\"}"),
              "{\"id\":3,\"ok\":false,\"error\":\"cannot open file\"}\n");
}

// SetUp chose the software backend with a 0 by 0 wide extent, so there is nothing to dump, and the
// refusal must not leave an empty file behind.
TEST_F(ShotCommands, WideSurfaceNeedsNativeWide) {
    EXPECT_EQ(ask("{\"cmd\":\"wide_full\",\"id\":1,\"path\":\"" + file("w.png") + "\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"no wide surface (SW backend? native-wide engaged?)\"}\n");
    EXPECT_FALSE(fs::exists(dir / "w.png"));
}

int osd_image(const uint32_t **pixels, int *w, int *h) {
    // Static, so the pointer handed out stays valid after the return. Words run row by row: index
    // 7 is pixel (3, 1).
    static const uint32_t words[8] = {0xFF102030u, 0x80405060u, 0, 0, 0, 0, 0, 0x00FFFFFFu};
    *pixels = words;
    *w = 4;
    *h = 2;
    return 1;
}

TEST_F(ShotCommands, HostTextLayerAndOverlayPanels) {
    // The hook is still null here, yet the reply names the path: arguments are checked before the
    // image is asked for.
    EXPECT_EQ(ask("{\"cmd\":\"host_osd_shot\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"need path\"}\n");
    EXPECT_EQ(ask("{\"cmd\":\"host_osd_shot\",\"id\":2,\"path\":\"" + file("o.png") + "\"}"),
              "{\"id\":2,\"ok\":false,\"error\":\"no host OSD text image\"}\n");
    dbg_host_hooks.osd_text_image = osd_image;
    EXPECT_EQ(ask("{\"cmd\":\"host_osd_shot\",\"id\":3,\"path\":\"" + file("o.png") + "\"}"),
              "{\"id\":3,\"ok\":true,\"width\":4,\"height\":2}\n");
    uint32_t w = 0, h = 0;
    std::string rgb;
    ASSERT_TRUE(read_png(dir / "o.png", &w, &h, &rgb));
    EXPECT_EQ(pixel(rgb, w, 0, 0), std::string("\x10\x20\x30", 3));  // alpha dropped
    EXPECT_EQ(pixel(rgb, w, 1, 0), std::string("\x40\x50\x60", 3));
    // Alpha is 0 in this word and the colour still arrives in full, so it is neither blended nor
    // premultiplied.
    EXPECT_EQ(pixel(rgb, w, 3, 1), std::string("\xFF\xFF\xFF", 3));

    struct Case {
        std::string line;
        const char *error;
    } cases[] = {
        {"{\"cmd\":\"overlay_image\",\"id\":4,\"panel\":\"save_states\"}", "panel and path required"},
        {"{\"cmd\":\"overlay_image\",\"id\":4,\"panel\":\"menu\",\"path\":\"" + file("p.png") + "\"}",
         "panel must be save_states or rewind"},
        {"{\"cmd\":\"overlay_image\",\"id\":4,\"panel\":\"rewind\",\"path\":\"" + file("p.png") + "\"}", "overlay is not open"},
        {"{\"cmd\":\"overlay_image\",\"id\":4,\"panel\":\"save_states\",\"path\":\"" + file("p.png") + "\"}",
         "overlay is not open"},
    };
    // The picker state is global, so it is closed explicitly before the cases that expect a closed
    // overlay.
    state_menu_reset();
    for (const Case &c : cases)
        EXPECT_EQ(ask(c.line), std::string("{\"id\":4,\"ok\":false,\"error\":\"") + c.error + "\"}\n") << c.line;
    EXPECT_FALSE(fs::exists(dir / "p.png"));
    // With the save-state picker shown its picture is written.
    state_menu_set_view(1, 0);
    const std::string r = ask("{\"cmd\":\"overlay_image\",\"id\":5,\"panel\":\"save_states\",\"path\":\"" + file("p.png") + "\"}");
    // Closed before the checks, because a failing ASSERT below leaves the test at once and would
    // keep the picker open for later tests.
    state_menu_reset();
    EXPECT_EQ(r, "{\"id\":5,\"ok\":true,\"width\":640,\"height\":480}\n");
    ASSERT_TRUE(read_png(dir / "p.png", &w, &h, &rgb));
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    EXPECT_NE(rgb.find_first_not_of('\0'), std::string::npos) << "the picker picture is not blank";
}

TEST_F(ShotCommands, GlColourOptionsKeepToTheirRanges) {
    // The settings are global, so they are saved here and put back at the end. The cases depend on
    // their order: a request without a value reports what the one before it left, as id 2 reads
    // back the 2 set by id 1. Mode 7 falls back to 0, and 5 for a switch becomes 1.
    const int saved_dither = gl_settings.dither_mode, saved_accurate = gl_settings.accurate_blending;
    struct Case {
        const char *line;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"dithering\",\"id\":1,\"mode\":2}", "{\"id\":1,\"ok\":true,\"mode\":2}\n"},
        {"{\"cmd\":\"dithering\",\"id\":2}", "{\"id\":2,\"ok\":true,\"mode\":2}\n"},
        {"{\"cmd\":\"dithering\",\"id\":3,\"mode\":7}", "{\"id\":3,\"ok\":true,\"mode\":0}\n"},
        {"{\"cmd\":\"accurate_blending\",\"id\":4,\"on\":5}", "{\"id\":4,\"ok\":true,\"on\":1}\n"},
        {"{\"cmd\":\"accurate_blending\",\"id\":5,\"on\":0}", "{\"id\":5,\"ok\":true,\"on\":0}\n"},
        {"{\"cmd\":\"accurate_blending\",\"id\":6}", "{\"id\":6,\"ok\":true,\"on\":0}\n"},
    };
    // EXPECT rather than ASSERT, so a mismatch still reaches the lines that restore the settings.
    for (const Case &c : cases) EXPECT_EQ(ask(c.line), c.reply) << c.line;
    gl_settings.dither_mode = saved_dither;
    gl_settings.accurate_blending = saved_accurate;
}

TEST_F(ShotCommands, WideShotWritesTheWidenedDisplayRows) {
    ws_reset_all();
    show_display();
    // Plain 4:3: nothing is widened, and "screenshot" is the native shot.
    EXPECT_EQ(ask("{\"cmd\":\"wide_shot\",\"id\":1,\"path\":\"" + file("w.png") + "\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"native-wide not engaged (extra=0; need a wide game frame)\"}\n");
    EXPECT_NE(ask("{\"cmd\":\"screenshot\",\"id\":2,\"path\":\"" + file("s.png") + "\"}").find("\"width\":320,"),
              std::string::npos);
    // Native-wide at 16:9: the surface of the displayed buffer is filled
    // with blue, the 4:3 part of video memory stays as it is.
    // The gameplay gate word (0 in cleared RAM) says the game is playing
    // and the game's own mode makes every such frame a 3D scene.
    const uint32_t playing = 0;
    ws_set_gameplay_gate(0x80001000u, &playing, 1);
    ws_set_gte_game_mode(1);
    ws_configure(16, 9, 0, 0, 2);
    ASSERT_GT(ws_margin_px2(), 0);
    const int width = ws_surface_width();
    rb_wide_fill_rows(0, 0, 240, 0x7C00);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // Both commands must report this same size: once widening is engaged, "screenshot" no longer
    // gives the 320-wide picture seen above.
    const std::string expect = ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(info.height) + "}\n";
    EXPECT_EQ(ask("{\"cmd\":\"wide_shot\",\"id\":3,\"path\":\"" + file("w.png") + "\"}"),
              "{\"id\":3,\"ok\":true,\"path\":\"" + file("w.png") + "\"" + expect);
    EXPECT_EQ(ask("{\"cmd\":\"screenshot\",\"id\":4,\"path\":\"" + file("s2.png") + "\"}"),
              "{\"id\":4,\"ok\":true,\"path\":\"" + file("s2.png") + "\"" + expect);
    uint32_t w = 0, h = 0;
    std::string rgb;
    ASSERT_TRUE(read_png(dir / "w.png", &w, &h, &rgb));
    EXPECT_EQ(w, uint32_t(width));
    EXPECT_EQ(pixel(rgb, w, 0, 0), std::string("\x00\x00\xFF", 3));
    // Together with the first pixel this shows that the fill reaches both side edges and the last
    // row.
    EXPECT_EQ(pixel(rgb, w, w - 1, h - 1), std::string("\x00\x00\xFF", 3));
    // The same band from the whole surface dump.
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_wide_hires\",\"id\":5,\"path\":\"" + file("wh.png") + "\"}"),
              "{\"id\":5,\"ok\":true,\"path\":\"" + file("wh.png") + "\",\"width\":" + std::to_string(width) +
                  ",\"height\":" + std::to_string(info.height) + ",\"scale\":1}\n");
    std::string band;
    ASSERT_TRUE(read_png(dir / "wh.png", &w, &h, &band));
    EXPECT_EQ(band, rgb);
    ws_reset_all();
    // Neither SetUp nor TearDown names the gate or the game mode, so they are undone here.
    ws_set_gameplay_gate(0, nullptr, 0);
    ws_set_gte_game_mode(0);
}

TEST_F(ShotCommands, CaptureMarkHoldsTheGpuTimelineUntilRelease) {
    ws_reset_all();
    EXPECT_EQ(ask("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"peek\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"op must be status|mark|release\"}\n");
    const std::string before = ask("{\"cmd\":\"capture_mark\",\"id\":2}");
    ASSERT_EQ(before.rfind("{\"id\":2,\"ok\":true,\"frozen\":0,", 0), 0u) << before;
    // Later checks are relative to this value, so marks made earlier in the same process do not
    // matter.
    const uint64_t count = std::stoull(reply_member(before, "count"));
    host_frame_counter = 77;
    const std::string mark = ask("{\"cmd\":\"capture_mark\",\"id\":3,\"op\":\"mark\"}");
    // Without native-wide drawing the wide shot is not written.
    EXPECT_EQ(mark, "{\"id\":3,\"ok\":true,\"frozen\":1,\"mark_frame\":77,\"count\":" + std::to_string(count + 1) +
                        ",\"wide_path\":\"capture_mark_77_wide.png\",\"wide_ok\":0,\"frame\":77,"
                        "\"display_ring\":[0,0]}\n")
        << "no GP0 packet held: no gp0_ring";
    // The reply names the file even when wide_ok is 0; the name is relative to the working
    // directory, not to the test's folder.
    EXPECT_FALSE(fs::exists("capture_mark_77_wide.png"));
    const uint64_t held = present_gpu_timeline_count();
    present_gpu_timeline_push(kTimelineVblank, 0, 0);
    EXPECT_EQ(present_gpu_timeline_count(), held) << "the timeline is held";
    // A second mark while frozen changes nothing: it still reports frame 77, not 80, and the count
    // does not rise again.
    host_frame_counter = 80;
    const std::string again = ask("{\"cmd\":\"capture_mark\",\"id\":4,\"op\":\"mark\"}");
    EXPECT_NE(again.find("\"mark_frame\":77,\"count\":" + std::to_string(count + 1) + ","), std::string::npos) << again;
    // Release lifts the freeze but keeps the frame of the last mark.
    EXPECT_NE(ask("{\"cmd\":\"capture_mark\",\"id\":5,\"op\":\"release\"}").find("\"frozen\":0,\"mark_frame\":77,"),
              std::string::npos);
    present_gpu_timeline_push(kTimelineVblank, 0, 0);
    // Exactly one more: the push made during the hold was dropped, not queued for later.
    EXPECT_EQ(present_gpu_timeline_count(), held + 1);
    host_frame_counter = 0;
}

}  // namespace
