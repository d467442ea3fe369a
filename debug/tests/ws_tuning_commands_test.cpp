// The widescreen tuning commands over the loopback socket, served on this
// thread as the emulation thread serves them in a run: the backdrop stretch
// settings reach the software rasteriser and its counts of the last frame
// come back; the developer's packet rule, the HUD mode, the draw-packet
// census and the background refill probe change what they report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "core/machine/cpu_context.h"
#include "core/machine/services.h"
#include "debug/dispatch.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/soft/soft_raster.h"
#include "gte/engine/gte.h"
#include "gte/widescreen/ws.h"

namespace {

// The counter behind gpu_hooks.frame_counter. Tests advance or set it by hand to begin a new
// frame; SetUp does not put it back to 500, so a test must not rely on the starting value.
uint64_t g_frame = 500;

// Returns without doing anything, so a fatal halt reported through the hook does not end the test
// process.
void quiet_fatal(const char *) {}

// Sets up a software-rendered 320 x 240 screen with a small opaque texture, then starts the debug
// server on a free port. The GPU, widescreen and hook state is global, which is why both SetUp and
// TearDown clear it.
class WsTuningCommands : public ::testing::Test {
protected:
    // Zero until SetUp has picked a port; TearDown uses that to tell whether there is a server to
    // stop.
    int port = 0;
    void SetUp() override {
        gpu_hooks = {};
        gpu_hooks.fatal_halt = quiet_fatal;
        gpu_hooks.frame_counter = &g_frame;
        ws_reset_all();
        gte_install_services();
        rb_select_backend(RB_KIND_SOFTWARE);
        sw_set_scale(1);
        gpu_reset(1);
        // The horizontal display range runs from 0x260 to 0xC60, which is 2560 video clocks, or
        // 320 pixels at 8 clocks each.
        gpu_gp1_write(0x06C60260u);
        gpu_gp1_write(0x08000001u);  // 320 x 240
        gpu_gp1_write(0x05000000u);
        gpu_gp1_write(0x03000000u);
        // Drawing area (0,0) to (319,239), no drawing offset, and a texture page at x = 640 (page
        // column 10) with 15-bit direct colour, so the rectangles below need no palette.
        gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u, 0xE1000000u | 640u / 64 | 2u << 7});
        gp0({0xA0000000u, 640u, 16u << 16 | 16u});
        // The 16 x 16 upload is 256 halfwords, and each word carries two, hence the step of 2. The
        // texels are 0xFFFF because a textured primitive skips texels of value 0.
        for (int i = 0; i < 16 * 16; i += 2) gpu_gp0_write(0xFFFFFFFFu);
        port = free_loopback_port();
        ASSERT_EQ(dbg_server_start(port), 0);
    }
    void TearDown() override {
        // The server goes down first, while the hooks and the widescreen state that its commands
        // use are still in place.
        if (port) dbg_server_stop();
        rb_set_wide_extent(0, 0);
        ws_reset_all();
        gpu_trace_set_enabled(0);
        gpu_trace_set_camera(0, 0);
        gpu_hooks = {};
    }
    static void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_gp0_write(w);
    }
    // Sends a packet as if it had been read from guest memory: word i is announced at address + 4
    // * i, so a four-word packet at 0x80040000 ends at 0x8004000C. The source is put back to
    // 0xFFFFFFFF afterwards, so that later plain gp0 writes do not inherit an address.
    static void send_packet(uint32_t address, const std::vector<uint32_t> &words) {
        for (size_t i = 0; i < words.size(); i++) {
            gpu_set_packet_source(address + 4 * uint32_t(i));
            gpu_gp0_write(words[i]);
        }
        gpu_set_packet_source(0xFFFFFFFFu);
    }
    // Sends one request and serves it on this thread. The blocking client runs in a second thread,
    // because waiting for its answer here would stop the very loop that executes the command. Each
    // reply is also checked for balanced JSON.
    std::string ask(const std::string &line) {
        auto reply = std::async(std::launch::async, [&] { return loopback_ask(port, line); });
        // A zero wait only tests whether the client has finished; the pause is in dbg_slot_wait,
        // which returns early when a command arrives.
        while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            if (dbg_slot_wait(50)) dbg_poll();
        const std::string text = reply.get();
        EXPECT_TRUE(json_balanced(text)) << text;
        return text;
    }
};

TEST_F(WsTuningCommands, BackdropStretchSettingsReachTheRasteriserAndReportTheFrame) {
    // Before anything is drawn the source range is inverted, ffffffff to 00000000, so the first
    // packet seen sets both ends.
    EXPECT_EQ(ask("{\"cmd\":\"ws_backdrop_stretch\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"on\":1,\"pct\":0,\"thresh\":24,\"mode\":1,\"dbg\":{\"applied\":0,\"prims\":0,"
              "\"wide_cur\":-1,\"base\":0,\"wide_w\":0,\"off\":0,\"bd_lo\":\"00000000\",\"bd_hi\":\"00000000\","
              "\"src_lo\":\"ffffffff\",\"src_hi\":\"00000000\"}}\n");
    std::string r = ask("{\"cmd\":\"ws_backdrop_stretch\",\"id\":2,\"on\":0,\"pct\":150,\"thresh\":30,\"mode\":0}");
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"on\":0,\"pct\":150,\"thresh\":30,\"mode\":0,", 0), 0u) << r;
    EXPECT_EQ(sw_ws_backdrop_stretch_on, 0);
    EXPECT_EQ(sw_ws_backdrop_stretch_pct, 150);
    // Absent keys keep their values.
    r = ask("{\"cmd\":\"ws_backdrop_stretch\",\"id\":3,\"on\":1,\"pct\":0}");
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"on\":1,\"pct\":0,\"thresh\":30,\"mode\":0,", 0), 0u) << r;
    EXPECT_EQ(sw_ws_backdrop_stretch_on, 1);

    // A native-wide frame in which the developer's rule picks one of two
    // textured rectangles; the next frame reports what was drawn.
    ws_set_full_2d(1);
    ws_configure(16, 9, 0, 0, 2);
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u});
    r = ask("{\"cmd\":\"ws_dbg_stretch\",\"id\":4,\"mode\":1,\"lo\":\"0x80040000\",\"hi\":\"80040100\"}");
    // The addresses are read as hex with or without 0x and lose their top three bits, so
    // 0x80040000 is kept as 00040000 and a packet matches whichever memory mirror it was sent
    // from.
    EXPECT_EQ(r.rfind("{\"id\":4,\"ok\":true,\"mode\":1,\"on\":1,\"pct\":0,\"lo\":\"00040000\",\"hi\":\"00040100\","
                      "\"clut\":\"0000\",",
                      0),
              0u)
        << r;
    // Request 2 left the mode at 0 and request 3 did not name it, so a 1 here can only come from
    // setting the rule.
    EXPECT_EQ(ws_backdrop_stretch_get().mode, 1) << "the rule switches the classification mode on";
    // Opcode 0x64 is a textured rectangle of free size: colour, position, texture coordinates,
    // then 16 x 16. This one lies inside the rule's range and the next, at 0x80050000, outside it,
    // which gives two primitives and one stretched.
    send_packet(0x80040000u, {0x64808080u, 0u, 0u, 16u << 16 | 16u});
    send_packet(0x80050000u, {0x64808080u, 20u, 0u, 16u << 16 | 16u});
    g_frame++;
    r = ask("{\"cmd\":\"ws_backdrop_stretch\",\"id\":5}");
    // At 16:9 the 320-pixel frame grows to 320 * 4 / 3 = 426, and the native picture starts (426 -
    // 320) / 2 = 53 pixels in.
    EXPECT_NE(r.find("\"dbg\":{\"applied\":1,\"prims\":2,\"wide_cur\":0,\"base\":320,\"wide_w\":426,\"off\":53,"), std::string::npos)
        << r;
    // The range keeps full guest addresses, unlike the masked rule, and uses the address of each
    // packet's first word: the high end is 80050000, not 8005000C.
    EXPECT_NE(r.find("\"src_lo\":\"80040000\",\"src_hi\":\"80050000\""), std::string::npos) << r;
    // The rule's counts of that frame are latched by its present and stay
    // reported while the next frame draws.
    ws_counters_latch();
    send_packet(0x80060000u, {0x64808080u, 40u, 0u, 16u << 16 | 16u});
    r = ask("{\"cmd\":\"ws_dbg_stretch\",\"id\":6}");
    EXPECT_NE(r.find("\"matched\":1,\"matched_tagged\":0,\"applied\":1}"), std::string::npos) << r;
}

TEST_F(WsTuningCommands, DebugRuleArgumentsAreMaskedAndModeZeroStillSwitchesTheStretchOn) {
    // Minus one leaves a setting as it is, so this forces only the switch and the mode to 0; the
    // 1s checked below are then the command's doing.
    ws_set_backdrop_stretch(0, -1, -1, 0);
    std::string r = ask("{\"cmd\":\"ws_dbg_stretch\",\"id\":1,\"mode\":0,\"lo\":\"0x80010000\",\"hi\":\"0xFFFFFFFF\","
                        "\"clut\":\"0x12345\",\"pct\":125}");
    // The range ends are cut to 29 bits, 0xFFFFFFFF to 1fffffff, and the palette word to 16 bits,
    // 0x12345 to 2345.
    EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"mode\":0,\"on\":1,\"pct\":125,\"lo\":\"00010000\",\"hi\":\"1fffffff\","
                 "\"clut\":\"2345\",\"matched\":0,\"matched_tagged\":0,\"applied\":0}\n");
    EXPECT_EQ(ws_backdrop_stretch_get().mode, 1);
    int mode = -1;
    uint32_t lo = 0, hi = 0, clut = 0;
    ws_get_debug_rule(&mode, &lo, &hi, &clut);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(lo, 0x00010000u);
    EXPECT_EQ(hi, 0x1FFFFFFFu);
    EXPECT_EQ(clut, 0x2345u);
    // Without "mode" the rule's mode stays and the stretch is not touched.
    ws_set_backdrop_stretch(0, -1, -1, -1);
    r = ask("{\"cmd\":\"ws_dbg_stretch\",\"id\":2,\"clut\":\"7\"}");
    // "on" stays 0 this time, while pct and lo still hold what request 1 set.
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"mode\":0,\"on\":0,\"pct\":125,\"lo\":\"00010000\"", 0), 0u) << r;
    EXPECT_NE(r.find("\"clut\":\"0007\""), std::string::npos) << r;
    // An unknown mode is kept as off.
    ask("{\"cmd\":\"ws_dbg_stretch\",\"id\":3,\"mode\":12}");
    ws_get_debug_rule(&mode, nullptr, nullptr, nullptr);
    EXPECT_EQ(mode, 0);
}

TEST_F(WsTuningCommands, HudModeSwitchesTheTagRectangleAnchoring) {
    EXPECT_EQ(ask("{\"cmd\":\"ws_hud_mode\",\"id\":1}"),
              "{\"id\":1,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}\n");
    // An explicit -1 gets the same answer as an absent key, so it cannot be used as a value.
    EXPECT_EQ(ask("{\"cmd\":\"ws_hud_mode\",\"id\":2,\"tag_rects\":-1}"),
              "{\"id\":2,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}\n");
    // Any positive number is reduced to 1, as 5 is here.
    EXPECT_EQ(ask("{\"cmd\":\"ws_hud_mode\",\"id\":3,\"tag_rects\":5}"), "{\"id\":3,\"ok\":true,\"tag_rects\":1}\n");
    EXPECT_EQ(ws_hud_tag_rects(), 1);
    // What it changes: a tagged element in the left third moves into the
    // left margin in native-wide mode with corner anchoring.
    ws_set_full_2d(1);
    ws_configure(16, 9, 0x80002000u, 0, 2);
    ws_set_nw_hud_corners(1);
    CpuContext builder{};
    // Register 4 carries the first argument in the MIPS calling convention. The hook tags the
    // packet at that address, and giving packet_source the same address below makes the next
    // rectangle count as tagged.
    builder.gpr[4] = 0x80030000u;
    ws_hook_sprite_tag(&builder);
    gpu_state.packet_source = 0x80030000u;
    // The element spans x 56 to 72, within the left third of 320, so it shifts by the whole left
    // margin of (426 - 320) / 2 = 53.
    EXPECT_EQ(ws_rect_offset(56, 16), -53);
    EXPECT_EQ(ask("{\"cmd\":\"ws_hud_mode\",\"id\":4,\"tag_rects\":0}"), "{\"id\":4,\"ok\":true,\"tag_rects\":0}\n");
    // The packet is still tagged; only the switch changed, and the offset drops to zero.
    EXPECT_EQ(ws_rect_offset(56, 16), 0);
    // TearDown does not restore packet_source itself, so the test clears it here.
    gpu_state.packet_source = 0xFFFFFFFFu;
}

TEST_F(WsTuningCommands, CensusSwitchesAndDumpsThePacketTrace) {
    // "dump" is not an action the command knows, so the request is treated as a dump without its
    // frame range. A negative end counts as absent too.
    EXPECT_EQ(ask("{\"cmd\":\"ws_census\",\"id\":1,\"action\":\"dump\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n");
    EXPECT_EQ(ask("{\"cmd\":\"ws_census\",\"id\":2,\"start\":3,\"end\":-1}"),
              "{\"id\":2,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n");
    std::string r = ask("{\"cmd\":\"ws_census\",\"id\":3,\"action\":\"off\"}");
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"on\":0,\"seq\":", 0), 0u) << r;
    // The trace and its sequence number outlive a test, so the checks are made relative to this
    // count rather than to zero.
    const uint64_t before = gpu_trace_count();
    gp0({0x20FFFFFFu, 0u, 10u, 10u << 16});
    EXPECT_EQ(gpu_trace_count(), before) << "switched off: nothing recorded";
    r = ask("{\"cmd\":\"ws_census\",\"id\":4,\"action\":\"on\"}");
    EXPECT_EQ(r, "{\"id\":4,\"ok\":true,\"on\":1,\"seq\":" + std::to_string(before) + "}\n");
    g_frame = 9770777;  // a frame no other test draws in (the trace ring is shared)
    send_packet(0x80045000u, {0x20FFFFFFu, 0u, 10u, 10u << 16});
    // The vertices are (20,0), (30,0) and (0,10). In the dump x and y are those of the first
    // vertex, while xmin and xmax span all three, hence 20,0,0,30 in the row checked below.
    send_packet(0x80045010u, {0x20FFFFFFu, 20u, 30u, 10u << 16});
    // The process id keeps test processes that run at the same time from writing to one file.
    const std::string path = ::testing::TempDir() + "ws_census_command_" + std::to_string(getpid()) + ".csv";
    // Both ends of the frame range are included: start equal to end still yields the two packets
    // of that frame.
    r = ask("{\"cmd\":\"ws_census\",\"id\":5,\"start\":9770777,\"end\":9770777,\"out\":\"" + path + "\"}");
    EXPECT_EQ(r, "{\"id\":5,\"ok\":true,\"rows\":2,\"path\":\"" + path + "\",\"seq\":" + std::to_string(before + 2) +
                     "}\n");
    std::string text;
    // If the file is missing, text stays empty and the checks on it fail, with no need for an
    // error path here.
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f)) text += buf;
        std::fclose(f);
    }
    std::remove(path.c_str());
    EXPECT_EQ(text.rfind("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", 0), 0u) << text;
    EXPECT_NE(text.find("9770777,0x80045010,0,0,20,0,0,30,0,0x20,0\n"), std::string::npos) << text;
    // The expected error concerns where the path lies, not a failed attempt to open it.
    EXPECT_EQ(ask("{\"cmd\":\"ws_census\",\"id\":6,\"start\":0,\"end\":1,\"out\":\"/nonexistent-dir/c.csv\"}"),
              "{\"id\":6,\"ok\":false,\"error\":\"path outside the diagnostics folder\"}\n");

    // Armed with the game's camera words, each packet carries them.
    gpu_hooks.mem_read16 = [](uint32_t a) -> uint32_t { return a == 0x1F800120u ? 0x0123u : a == 0x1F800124u ? 0xFF00u : 0u; };
    r = ask("{\"cmd\":\"ws_census\",\"id\":7,\"action\":\"on\",\"cam_x\":\"0x1F800120\",\"cam_y\":\"0x1F800124\"}");
    EXPECT_EQ(r.rfind("{\"id\":7,\"ok\":true,\"on\":1,", 0), 0u) << r;
    // A new frame number keeps the earlier packets, recorded without a camera, out of this dump.
    g_frame = 9770778;
    send_packet(0x80045020u, {0x20FFFFFFu, 0u, 10u, 10u << 16});
    r = ask("{\"cmd\":\"ws_census\",\"id\":8,\"start\":9770778,\"end\":9770778,\"out\":\"" + path + "\"}");
    text.clear();
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f)) text += buf;
        std::fclose(f);
    }
    std::remove(path.c_str());
    EXPECT_NE(text.find("9770778,0x80045020,291,-256,"), std::string::npos) << text;
}

TEST_F(WsTuningCommands, RefillProbeKeepsItsFlagAndValidatesOnRequest) {
    // validate_bad is -1 until a validation has run. That keeps "not checked" apart from the 0
    // that request 3 gets after a check that found nothing bad.
    EXPECT_EQ(ask("{\"cmd\":\"dravik_freshfix\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n");
    EXPECT_EQ(ask("{\"cmd\":\"dravik_freshfix\",\"id\":2,\"on\":0}"),
              "{\"id\":2,\"ok\":true,\"freshfix\":0,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n");
    EXPECT_EQ(ws_refill_flag(), 0);
    // Validation runs: with no map pointers in guest memory no ring cell is
    // compared and none is bad.
    EXPECT_EQ(ask("{\"cmd\":\"dravik_freshfix\",\"id\":3,\"validate\":1}"),
              "{\"id\":3,\"ok\":true,\"freshfix\":0,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":0}\n");
}

}  // namespace

namespace {

// The dome commands: the switch with its target aspect, the far threshold
// with the statistics of what the GTE projected since the last ask, and the
// probe's callers.
TEST_F(WsTuningCommands, DomeThresholdAndProbeAnswerWithTheGtesCounts) {
    // SetUp does not reset the projection state, so this test does it at both ends; the defaults
    // checked first and the tests that follow depend on it.
    gte_projection_reset();
    EXPECT_EQ(ask("{\"cmd\":\"ws_dome\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}\n");
    // The requested aspect is stored relative to 4:3: (16 / 9) / (4 / 3) = 48 / 36, reduced to 4 /
    // 3.
    EXPECT_EQ(gte_projection_params.dome_num, 4);
    EXPECT_EQ(gte_projection_params.dome_den, 3);
    EXPECT_EQ(ask("{\"cmd\":\"ws_far_threshold\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"threshold\":900,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}\n");
    // Two triangles through the GTE: one at SZ3 700, one at 1000.
    CpuContext ctx{};
    // Control registers 0, 2 and 4 get the diagonal of an identity rotation, 0x1000 being 1.0 in
    // 4.12 fixed point; register 26 is the projection distance.
    gte_write_ctrl(&ctx, 0, 0x1000);
    gte_write_ctrl(&ctx, 2, 0x1000);
    gte_write_ctrl(&ctx, 4, 0x1000);
    gte_write_ctrl(&ctx, 26, 0x200);
    for (uint32_t depth : {700u, 1000u}) {
        // Register 7 is the Z translation. With all vertices at zero and no rotation, it is
        // exactly the depth each vertex comes out with.
        gte_write_ctrl(&ctx, 7, depth);
        for (int i = 0; i < 6; i++) gte_write_data(&ctx, i, 0);
        // Command 0x30 transforms three vertices at once, so the two passes give six depths. Only
        // the three at 1000 are far, whether measured against 900 or 800.
        gte_execute(&ctx, 0x80030, 0);
    }
    EXPECT_EQ(ask("{\"cmd\":\"ws_far_threshold\",\"id\":3,\"t\":800}"),
              "{\"id\":3,\"ok\":true,\"threshold\":800,\"sz_min\":700,\"sz_max\":1000,\"sz_n\":6,\"sz_far\":3}\n");
    EXPECT_EQ(gte_far_threshold(), 800);
    EXPECT_EQ(ask("{\"cmd\":\"ws_far_threshold\",\"id\":4,\"t\":-5}"),
              "{\"id\":4,\"ok\":true,\"threshold\":-5,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}\n")
        << "any value sent is stored; the statistics were taken";
    EXPECT_EQ(ask("{\"cmd\":\"ws_dome\",\"id\":5,\"on\":0,\"num\":4,\"den\":3}"),
              "{\"id\":5,\"ok\":true,\"on\":0,\"num\":4,\"den\":3}\n");
    EXPECT_FALSE(gte_projection_params.dome_armed);

    EXPECT_EQ(ask("{\"cmd\":\"ws_dome_probe\",\"id\":6}"), "{\"id\":6,\"ok\":true,\"n\":0,\"funcs\":[]}\n");
    EXPECT_EQ(ask("{\"cmd\":\"ws_dome_probe\",\"id\":7,\"on\":1,\"thr\":900}"), "{\"id\":7,\"ok\":true,\"n\":0,\"funcs\":[]}\n");
    // The vertices are still zero from the first loop. With the limit at 900 the triangle at 700
    // is left out and the other two add 2 * 3 = 6 hits with a maximum of 1200, under one caller
    // because the return-address register stays 0.
    for (uint32_t depth : {700u, 1000u, 1200u}) {
        gte_write_ctrl(&ctx, 7, depth);
        gte_execute(&ctx, 0x80030, 0);
    }
    EXPECT_EQ(ask("{\"cmd\":\"ws_dome_probe\",\"id\":8}"),
              "{\"id\":8,\"ok\":true,\"n\":1,\"funcs\":[{\"ra\":\"0x00000000\",\"n\":6,\"max_sz\":1200}]}\n");
    gte_projection_reset();
}

}  // namespace
