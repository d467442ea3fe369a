// Video commands through the loopback socket: the menu host state and the
// display aspect through the host table, dynamic resolution and HD texture
// switches of this build, and the GL coherency events.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/machine/cpu_context.h"
#include "debug/dispatch.h"
#include "debug/host_hooks.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "gl/gl_state.h"
#include "gte/widescreen/ws_projection.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_projection.h"
#include "present/dynres.h"
#include "present/pacing.h"
#include "tools/debug_client/client.h"

namespace {

// Gives each test a fresh server on its own port. A request travels over the socket, is carried
// out on the poller's thread, and ask returns once the reply is back, so a test changes the
// globals between two asks. Those globals and the host hooks belong to the whole process and
// outlive the fixture.
class VideoCommands : public ::testing::Test {
protected:
    int port = 0;
    // Owned by the fixture. It stays null when the server fails to start, and TearDown still runs
    // then, where deleting null does nothing.
    PollThread *poller = nullptr;
    void SetUp() override {
        host_frame_counter = 0;
        port = free_loopback_port();
        ASSERT_EQ(dbg_server_start(port), 0);
        poller = new PollThread;
    }
    void TearDown() override {
        // The poller is joined first, so no request is being carried out while the server stops
        // and the hooks are cleared.
        delete poller;
        dbg_server_stop();
        // Cleared so that the next test starts without a host. A hook missing from this list must
        // be cleared by the test that sets it.
        dbg_host_hooks.menu_state_json = nullptr;
        dbg_host_hooks.display_aspect_set = nullptr;
        dbg_host_hooks.ws_nw_get = nullptr;
        dbg_host_hooks.ws_nw_set = nullptr;
        host_frame_counter = 0;
    }
    std::string ask(const std::string &line) { return loopback_ask(port, line); }
};

// Writes bare members without braces or an outer comma, because the command places them inside its
// own reply object.
void fake_menu(char *buffer, size_t size) {
    std::snprintf(buffer, size, "\"provider\":\"\",\"paused\":1,\"pause_depth\":2");
}

int aspect_calls = 0;
int last_num = 0, last_den = 0, last_adaptive = -1;
// Notes every call, refused ones too, so a test can tell whether a request got this far. The ratio
// is compared by cross-multiplying: 16:9 gives 48 >= 36 and passes, 3:4 gives 9 >= 16 and fails.
// Both terms must also lie in 1..99.
int fake_aspect(int num, int den, int adaptive) {
    ++aspect_calls;
    last_num = num;
    last_den = den;
    last_adaptive = adaptive;
    return num * 3 >= den * 4 && num < 100 && den < 100 && num > 0 && den > 0;
}

// Kept from call to call, so a setting that a request leaves out shows up in the reply with its
// earlier value.
int32_t applied_ir = 1, applied_ss = 1000;
int applies = 0;
// Zero for either setting means it was not given and stays as it is. The values now in force go
// back through the out pointers, and the return value becomes the reply's "restart" member.
unsigned fake_video_apply(int32_t ir, int32_t ss, int32_t *out_ir, int32_t *out_ss) {
    ++applies;
    if (ir != 0) applied_ir = ir;
    if (ss != 0) applied_ss = ss;
    *out_ir = applied_ir;
    *out_ss = applied_ss;
    return ir == 8640 ? 2u : 0u; // the fake renderer cannot reach 8640 lines live
}
// The slots are, in order, the applied resolution, the applied supersample, whether live changes
// are possible, and whether a restart is pending. The reply prints them in the same order.
void fake_video_get(int out[4]) {
    out[0] = applied_ir;
    out[1] = applied_ss;
    out[2] = 1;
    out[3] = applied_ir == 8640 ? 1 : 0;
}

// video_set checks its keys before anything changes, then applies them
// through the host and answers the record and what the host applied.
TEST_F(VideoCommands, VideoSetValidatesAppliesAndReportsTheLiveSettings) {
    applies = 0;
    const std::string ir_error =
        "{\"id\":1,\"ok\":false,\"error\":\"invalid internal_resolution (1 native, -1 match display, -2 auto, "
        "2..8640 lines)\"}\n";
    // The numbers sit just outside the allowed ranges: -3 and 8641 for the resolution, 999 and
    // 4001 for the supersample. Zero is refused as well, although it lies between valid values.
    // The row with -2 has a valid resolution, so a single bad key is enough to refuse the request.
    struct Row {
        const char *args;
        const char *error;
    } rows[] = {
        {",\"internal_resolution\":0", "invalid internal_resolution"},
        {",\"internal_resolution\":-3", "invalid internal_resolution"},
        {",\"internal_resolution\":8641", "invalid internal_resolution"},
        {"", "video_set needs internal_resolution and/or supersample"},
        {",\"internal_resolution\":-2,\"supersample\":999", "invalid supersample (1000..4000 thousandths)"},
        {",\"supersample\":4001", "invalid supersample (1000..4000 thousandths)"},
    };
    for (const Row &r : rows) {
        const std::string reply = ask(std::string("{\"cmd\":\"video_set\",\"id\":1") + r.args + "}");
        EXPECT_EQ(reply.rfind("{\"id\":1,\"ok\":false,\"error\":\"", 0), 0u) << r.args << " " << reply;
        EXPECT_NE(reply.find(r.error), std::string::npos) << r.args << " " << reply;
    }
    // The rows above look for part of the message; this compares the whole line, with its list of
    // accepted values.
    EXPECT_EQ(ask("{\"cmd\":\"video_set\",\"id\":1,\"internal_resolution\":0}"), ir_error);
    // Without a host nothing can be applied.
    EXPECT_EQ(ask("{\"cmd\":\"video_set\",\"id\":2,\"supersample\":1500}"),
              "{\"id\":2,\"ok\":false,\"error\":\"not available\"}\n");
    EXPECT_EQ(applies, 0);

    dbg_host_hooks.video_settings_apply = fake_video_apply;
    dbg_host_hooks.video_settings_get = fake_video_get;
    // The supersample alone: the setting stays.
    EXPECT_EQ(ask("{\"cmd\":\"video_set\",\"id\":3,\"supersample\":1500}"),
              "{\"id\":3,\"ok\":true,\"restart\":0,\"internal_resolution\":1,\"supersample\":1500,"
              "\"applied_internal_resolution\":1,\"applied_supersample\":1500,\"live_capable\":1,"
              "\"restart_pending\":0}\n");
    // Only the resolution is sent, so the 1500 in the reply is left from the request before.
    EXPECT_EQ(ask("{\"cmd\":\"video_set\",\"id\":4,\"internal_resolution\":-2}"),
              "{\"id\":4,\"ok\":true,\"restart\":0,\"internal_resolution\":-2,\"supersample\":1500,"
              "\"applied_internal_resolution\":-2,\"applied_supersample\":1500,\"live_capable\":1,"
              "\"restart_pending\":0}\n");
    // The fake answers 2 for 8640 lines, which appears as "restart":2, and its last slot turns to
    // 1, which appears as "restart_pending":1.
    EXPECT_EQ(ask("{\"cmd\":\"video_set\",\"id\":5,\"internal_resolution\":8640,\"supersample\":1000}"),
              "{\"id\":5,\"ok\":true,\"restart\":2,\"internal_resolution\":8640,\"supersample\":1000,"
              "\"applied_internal_resolution\":8640,\"applied_supersample\":1000,\"live_capable\":1,"
              "\"restart_pending\":1}\n");
    // One call for each accepted request, ids 3 to 5, even when a request carries both settings.
    EXPECT_EQ(applies, 3);
    dbg_host_hooks.video_settings_apply = nullptr;
    dbg_host_hooks.video_settings_get = nullptr;
}

TEST_F(VideoCommands, MenuStateAndDisplayAspectGoThroughTheHost) {
    // Without a host: every member present and zero.
    const std::string bare = ask("{\"cmd\":\"menu_host\",\"id\":1}");
    EXPECT_EQ(bare.rfind("{\"id\":1,\"ok\":true,\"provider\":\"\",\"attached\":0,", 0), 0u) << bare;
    EXPECT_NE(bare.find("\"disc_count\":0,\"disc_mounted\":0}"), std::string::npos) << bare;
    // 16:9 is a valid shape, but with no hook to take it the command gives the same refusal as for
    // a bad ratio.
    EXPECT_EQ(ask("{\"cmd\":\"display_aspect\",\"id\":2,\"num\":16,\"den\":9}"),
              "{\"id\":2,\"ok\":false,\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\"}\n");

    dbg_host_hooks.menu_state_json = fake_menu;
    dbg_host_hooks.display_aspect_set = fake_aspect;
    EXPECT_EQ(ask("{\"cmd\":\"menu_host\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"provider\":\"\",\"paused\":1,\"pause_depth\":2}\n");
    aspect_calls = 0;
    EXPECT_EQ(ask("{\"cmd\":\"display_aspect\",\"id\":4,\"num\":16,\"den\":9,\"adaptive\":3}"),
              "{\"id\":4,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":1}\n");
    // The request said 3, so the command reduces the flag to 0 or 1 before it calls the host.
    EXPECT_EQ(last_adaptive, 1);
    EXPECT_EQ(ask("{\"cmd\":\"display_aspect\",\"id\":5,\"num\":3,\"den\":4}"),
              "{\"id\":5,\"ok\":false,\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\"}\n");
    // Missing terms never reach the host.
    EXPECT_EQ(ask("{\"cmd\":\"display_aspect\",\"id\":6,\"num\":16}").rfind("{\"id\":6,\"ok\":false", 0), 0u);
    // Ids 4 and 5 were passed on, and the fake itself refused the second. Id 6 has no den and was
    // turned away earlier.
    EXPECT_EQ(aspect_calls, 2);
}

// No governor is started here, so the report must still be complete, with its switches at zero and
// an empty list of blocks.
TEST_F(VideoCommands, DynamicResolutionIsOff) {
    const std::string r = ask("{\"cmd\":\"dynres\",\"id\":1}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"enabled\":0,\"requested\":0,", 0), 0u) << r;
    EXPECT_NE(r.find("\"level\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"up_blocked\":{}}"), std::string::npos);
    // The scale is checked before the state: a missing or negative one is reported as such even
    // though the governor is off. Zero is a valid scale, the release, and so gets the other error.
    struct Case {
        const char *line;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"dynres_force\",\"id\":2}", "{\"id\":2,\"ok\":false,\"error\":\"need scale (0 releases)\"}\n"},
        {"{\"cmd\":\"dynres_force\",\"id\":3,\"scale\":-4}", "{\"id\":3,\"ok\":false,\"error\":\"need scale (0 releases)\"}\n"},
        {"{\"cmd\":\"dynres_force\",\"id\":4,\"scale\":2}", "{\"id\":4,\"ok\":false,\"error\":\"dynamic resolution is not on\"}\n"},
        {"{\"cmd\":\"dynres_force\",\"id\":5,\"scale\":0}", "{\"id\":5,\"ok\":false,\"error\":\"dynamic resolution is not on\"}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(ask(c.line), c.reply) << c.line;
}

// A renderer that can go from 1x to 4x, on a clock the test owns.
int fake_level = 4;
// In seconds. It moves only when a level is requested, so the time measured for a change does not
// depend on the machine.
double fake_clock = 10.0;
DynresServices fake_renderer() {
    DynresServices s;
    s.gl_presents = [] { return 1; };
    s.ceiling = [] { return 4; };
    s.current_level = [] { return fake_level; };
    // Advancing the clock inside the request makes the change last exactly 0.002 s, which the
    // report prints as "last_ms":2.000.
    s.request_level = [](int level) {
        fake_level = level;
        fake_clock += 0.002;  // a change takes 2 ms
        return level;
    };
    s.clock = [] { return fake_clock; };
    return s;
}

TEST_F(VideoCommands, DynamicResolutionReportsAndForcesTheGovernor) {
    fake_level = 4;
    // The services go in before dynres_init, so the governor starts on the fake renderer, already
    // at its ceiling of 4.
    dynres_set_services(fake_renderer());
    DynresParams params;
    params.requested = 1;
    params.floor_multiplier = 1;
    // Keeps what dynres_init prints out of the test output; the captured text is dropped.
    testing::internal::CaptureStdout();
    dynres_init(params);
    testing::internal::GetCapturedStdout();
    const std::string on = ask("{\"cmd\":\"dynres\",\"id\":1}");
    // The line count follows the level at 240 lines a step: 4 gives 960 here, and the forced 2
    // gives 480 below.
    EXPECT_EQ(on.rfind("{\"id\":1,\"ok\":true,\"enabled\":1,\"requested\":4,\"ceiling\":4,\"floor\":1,\"level\":4,"
                       "\"internal_lines\":960,\"forced\":0,",
                       0),
              0u)
        << on;
    EXPECT_TRUE(json_balanced(on)) << on;

    // Forcing 2x moves the renderer, the report shows the forced step and
    // its cost; releasing keeps the level but drops the force.
    EXPECT_EQ(ask("{\"cmd\":\"dynres_force\",\"id\":2,\"scale\":2}"), "{\"id\":2,\"ok\":true,\"level\":2,\"forced\":1}\n");
    // Read from the fake itself, to show that the force reached the renderer and not just the
    // report.
    EXPECT_EQ(fake_level, 2);
    const std::string forced = ask("{\"cmd\":\"dynres\",\"id\":3}");
    for (const char *m : {"\"requested\":2,", "\"level\":2,\"internal_lines\":480,\"forced\":1,",
                          "\"last_reason\":\"forced\"", "\"steps\":1,", "\"last_from\":4,\"last_to\":2,\"last_ms\":2.000,"})
        EXPECT_NE(forced.find(m), std::string::npos) << m << " in " << forced;
    // A scale above the ceiling is cut to it: 9 becomes 4 and still counts as forced.
    EXPECT_EQ(ask("{\"cmd\":\"dynres_force\",\"id\":4,\"scale\":9}"), "{\"id\":4,\"ok\":true,\"level\":4,\"forced\":1}\n");
    EXPECT_EQ(ask("{\"cmd\":\"dynres_force\",\"id\":5,\"scale\":0}"), "{\"id\":5,\"ok\":true,\"level\":4,\"forced\":0}\n");
    EXPECT_NE(ask("{\"cmd\":\"dynres\",\"id\":6}").find("\"forced\":0,"), std::string::npos);
    // The governor belongs to the whole process, and other tests here expect to find it off.
    dynres_shutdown();
}

int fake_fast_forward() { return 1; }
int fake_toggle() { return 1; }

TEST_F(VideoCommands, DisplayTimingSaysWhoPacesTheFrames) {
    // The pacing record is a global that the fixture does not reset, so the test keeps a copy and
    // puts it back at the end.
    const PresentPacing saved = present_pacing;
    // A period of 20 ms is 1000 / 20 = 50 Hz, so guest, pacer and panel agree. With vsync
    // requested as well, the panel's sync may own the clock.
    present_pacing.guest_period_ms = 20.0;
    present_pacing.pacing_period_ms = 20.0;
    present_pacing.panel_hz = 50.0;
    present_pacing.vsync_mode = 1;
    present_pacing.fast_forward_setting = 3.0;
    const std::string pal = ask("{\"cmd\":\"display_timing\",\"id\":1}");
    EXPECT_EQ(pal.rfind("{\"id\":1,\"ok\":true,\"pal\":1,\"guest_hz\":50.000000,\"pacer_hz\":50.000000,"
                        "\"host_hz\":50.000,\"vsync_requested\":1,\"swap_requested\":1,\"vsync_owns_clock\":1,"
                        "\"fast_forward\":0,",
                        0),
              0u)
        << pal;
    EXPECT_NE(pal.find("\"fast_forward_target\":3.0,\"fast_forward_toggle_mode\":0,\"swaps\":{\"measured\":0,\"gap_ms\":[0,"),
              std::string::npos)
        << pal;
    const size_t gaps = pal.find("\"gap_ms\":[");
    ASSERT_NE(gaps, std::string::npos);
    // The slice runs from gap_ms to the end of the reply, so 63 commas mean 64 gaps with no
    // further member behind them.
    EXPECT_EQ(count_of(pal.substr(gaps), ","), 63u) << pal;
    EXPECT_TRUE(json_balanced(pal)) << pal;

    // An NTSC guest on a 144 Hz panel: the wall-clock pacer runs the frames
    // (the driver still syncs each swap to the panel).
    present_pacing.guest_period_ms = 1000.0 / 59.94;
    present_pacing.pacing_period_ms = 1000.0 / 59.94;
    present_pacing.panel_hz = 144.0;
    dbg_host_hooks.fast_forward = fake_fast_forward;
    dbg_host_hooks.fast_forward_toggle_mode = fake_toggle;
    const std::string ntsc = ask("{\"cmd\":\"display_timing\",\"id\":2}");
    // 59.94 Hz does not match a 144 Hz panel, so vsync_owns_clock drops to 0 although vsync_mode
    // is still 1. The two fast-forward members now come from the hooks.
    for (const char *m : {"\"pal\":0,\"guest_hz\":59.940000,\"pacer_hz\":59.940000,\"host_hz\":144.000,",
                          "\"vsync_owns_clock\":0,\"fast_forward\":1,", "\"fast_forward_toggle_mode\":1,"})
        EXPECT_NE(ntsc.find(m), std::string::npos) << m << " in " << ntsc;
    dbg_host_hooks.fast_forward = nullptr;
    dbg_host_hooks.fast_forward_toggle_mode = nullptr;
    present_pacing = saved;
}

TEST_F(VideoCommands, WidescreenTagStatisticsAndHudGroups) {
    // Any value other than zero will do; it shows that "frame" is the host's frame counter.
    host_frame_counter = 77;
    // The four groups of the reply have the same members, so one text of zeros serves for all of
    // them.
    const char *zero =
        "{\"tag_calls\":0,\"tag_rejected\":0,\"hit\":0,\"stale\":0,\"guard_mismatch\":0,\"last_tag_frame\":0,"
        "\"last_hit_frame\":0}";
    EXPECT_EQ(ask("{\"cmd\":\"ws_tag_stats\",\"id\":1}"),
              std::string("{\"id\":1,\"ok\":true,\"frame\":77,\"hud\":") + zero + ",\"background\":" + zero +
                  ",\"hud_roles\":" + zero + ",\"world_roles\":" + zero + "}\n");
    // The grouping report is the widescreen layer's own text in the reply.
    std::vector<char> fragment(524288);
    // Called directly to get the expected text. Nothing changes the groups between this call and
    // the request, so both must give the same text.
    ws_ui_groups_json(fragment.data(), int(fragment.size()));
    const std::string groups = ask("{\"cmd\":\"ws_ui_groups\",\"id\":2}");
    EXPECT_EQ(groups, std::string("{\"id\":2,\"ok\":true,") + fragment.data() + "}\n");
    for (const char *m : {"\"active\":", "\"rejected\":{", "\"items\":["})
        EXPECT_NE(groups.find(m), std::string::npos) << m << " in " << groups;
    EXPECT_TRUE(json_balanced(groups)) << groups;
}

// The switches are checked before the pack: -5 is refused for its value, while a valid 1 gets as
// far as the missing pack. The first row gives only the beginning of its reply; the others give
// everything but the line feed.
TEST_F(VideoCommands, TexturePackSwitchesWithoutAPack) {
    struct Case {
        const char *line;
        const char *reply_start;
    } cases[] = {
        {"{\"cmd\":\"hd_textures\",\"id\":1}", "{\"id\":1,\"ok\":true,\"root\":\"\",\"active\":false,\"replacements\":false,"},
        {"{\"cmd\":\"hd_textures\",\"id\":2,\"dump\":2}", "{\"id\":2,\"ok\":false,\"error\":\"replacements and dump must be 0 or 1\"}"},
        {"{\"cmd\":\"hd_textures\",\"id\":3,\"replacements\":-5}", "{\"id\":3,\"ok\":false,\"error\":\"replacements and dump must be 0 or 1\"}"},
        {"{\"cmd\":\"hd_textures\",\"id\":4,\"reload\":1}",
         "{\"id\":4,\"ok\":false,\"error\":\"no texture pack is configured; enable the mod and click Play\"}"},
        {"{\"cmd\":\"hd_textures\",\"id\":5,\"replacements\":1}",
         "{\"id\":5,\"ok\":false,\"error\":\"no texture pack is configured; enable the mod and click Play\"}"},
        {"{\"cmd\":\"hd_uploads\",\"id\":6,\"x\":10,\"y\":20}", "{\"id\":6,\"ok\":true,\"count\":0,\"uploads\":[]}"},
    };
    for (const Case &c : cases) {
        const std::string r = ask(c.line);
        EXPECT_EQ(r.rfind(c.reply_start, 0), 0u) << c.line << " -> " << r;
    }
    EXPECT_NE(ask("{\"cmd\":\"hd_textures\"}").find("\"backend\":\"software\",\"replacement_backend_supported\":false,"),
              std::string::npos);
}

TEST_F(VideoCommands, CoherencyEventsNewestOldestFirst) {
    // The event ring is shared by the whole process and may already hold events, so the expected
    // numbers are counted from the total found here.
    const uint64_t base = gl_coh_total();
    host_frame_counter = 5;
    // The last four arguments are two corners, both included, while the reply gives a width and
    // height: 0..15 by 0..7 is reported as 16 by 8, and the single point below as 1 by 1.
    gl_coh_record(GL_COH_FILL, 0, 0, 15, 7);
    host_frame_counter = 6;
    gl_coh_record(GL_COH_PRIM, 100, 50, 100, 50);
    gl_coh_record(GL_COH_PRESENT, 0, 0, 319, 239);
    const std::string all = ask("{\"cmd\":\"gl_coh_ring\",\"id\":1,\"n\":3}");
    // An event is its running number, frame, kind, x, y, width and height. The oldest of the three
    // comes first, with the number the total had before it was recorded.
    EXPECT_EQ(all, "{\"id\":1,\"ok\":true,\"total\":" + std::to_string(base + 3) + ",\"events\":[[" +
                       std::to_string(base) + ",5,\"fill\",0,0,16,8],[" + std::to_string(base + 1) +
                       ",6,\"draw\",100,50,1,1],[" + std::to_string(base + 2) + ",6,\"present\",0,0,320,240]]}\n");
    // The fill was recorded in frame 5 and falls out, which leaves two events and so one separator
    // between them.
    const std::string recent = ask("{\"cmd\":\"gl_coh_ring\",\"id\":2,\"n\":3,\"frame_min\":6}");
    EXPECT_EQ(count_of(recent, "],["), 1u) << recent;
    EXPECT_EQ(recent.find("\"fill\""), std::string::npos);
    // Asking for 0 events does not give an empty list; the present event is still there.
    EXPECT_EQ(count_of(ask("{\"cmd\":\"gl_coh_ring\",\"id\":3,\"n\":0}"), "\"present\""), 1u);
}

int nw_switch = 1;
int nw_sets = 0;
int nw_get() { return nw_switch; }
// Counts its calls, so the test can tell a request that sets the switch from one that only reads
// it.
void nw_set(int on) {
    ++nw_sets;
    nw_switch = on;
}

TEST_F(VideoCommands, NativeWideSwitchGoesThroughTheHost) {
    // Brings the correction and the counters to zero, which the first row expects.
    ws_reset_all();
    dbg_host_hooks.ws_nw_get = nw_get;
    dbg_host_hooks.ws_nw_set = nw_set;
    nw_switch = 1;
    nw_sets = 0;
    // The rows run in order and build on each other. Without "on", or with -1, the switch keeps
    // its value; 0 turns it off, and 4 is reported as 1. The correction set in the fourth row is
    // still there in the fifth, and the last row clears it without touching the switch.
    struct Case {
        const char *line;
        int native_wide, correction;
    } cases[] = {
        {"{\"cmd\":\"ws_nw\",\"id\":1}", 1, 0},
        {"{\"cmd\":\"ws_nw\",\"id\":1,\"on\":0}", 0, 0},
        {"{\"cmd\":\"ws_nw\",\"id\":1,\"on\":-1}", 0, 0},
        {"{\"cmd\":\"ws_nw\",\"id\":1,\"on\":4,\"projection_correction\":1}", 1, 1},
        {"{\"cmd\":\"ws_nw\",\"id\":1}", 1, 1},
        {"{\"cmd\":\"ws_nw\",\"id\":1,\"projection_correction\":0}", 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ask(c.line), "{\"id\":1,\"ok\":true,\"native_wide\":" + std::to_string(c.native_wide) +
                                   ",\"mode\":0,\"nw_extra\":0,\"projection_correction\":" +
                                   std::to_string(c.correction) +
                                   ",\"projection_vertices\":0,\"nclip_rescues\":0,\"oversize_triangles\":0}\n")
            << c.line;
    // Just the rows with "on" at 0 and at 4 call the setter.
    EXPECT_EQ(nw_sets, 2);
    // Asks the widescreen layer directly, to show that the last row changed its state and not only
    // the reply.
    EXPECT_EQ(ws_projection_correction(), 0);
    ws_reset_all();
}

}  // namespace
