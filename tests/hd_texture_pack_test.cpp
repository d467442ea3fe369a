// The bundled demo on OpenGL (llvmpipe) with its example texture pack, as
// the build makes it (content/demo/texpack/): a frame of the first level at
// 1x and 4x internal scale with the numeric-name and with the hashed pack
// shows the replaced textures (recoloured: red, green and blue rotated), and
// the same frame without a pack is the picture the renderer drew before the
// session existed. Pictures are compared with the ones committed in
// content/demo/golden/ within a stated tolerance (llvmpipe versions may
// round differently); rewrite them with QV_UPDATE_GOLDEN=1 after a
// deliberate change and look at them before committing. Also the title on
// OpenGL with geometry correction and the depth buffer on at 3x: its text
// stays over its depth-tested gems.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "content/runtime/result.h"
#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/exec/func_hooks.h"
#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_depth.h"
#include "gl/gl_hd_cache.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gl/render_ring.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/precision/pgxp.h"
#include "guest/guest_builtin.h"
#include "guest/guest_module.h"
#include "host/hd_textures.h"
#include "replace/hdtex_keys.h"
#include "replace/hdtex_session.h"
#include "state/services.h"
#include "state/state.h"
#include "tests/support/build_dirs.h"
#include "tests/support/guest_boot.h"
#include "tests/support/test_output.h"
#include "tests/support/pictures.h"
#include "tests/support/test_output.h"

namespace {

namespace fs = std::filesystem;

// The title's wait in these runs: 1.2 s, the 72 frames that hold the
// movie-to-title handover's first second and no more (the depth-buffer
// test, which watches the title itself, keeps the tests' usual wait).
constexpr uint16_t kTitleWait = 12;
// A frame of the first level (its number in the demo's count of frames
// drawn): the floor, walls and gems in view; the frame 170 of the usual
// title wait, reached that many title frames sooner. It is taken at 1x;
// then the internal scale goes to 4x (the pack's textures stay tracked
// across the change) and a later frame is taken there, so one run gives
// both pictures.
constexpr uint32_t kFrame = 170 - (kGuestBootTitleWait - kTitleWait) * 6;
constexpr uint32_t kFrame4x = kFrame + 4;

std::string packs_dir() { return guest_boot_binary_dir() + "/bin/demo-texture-packs"; }

bool gl_ready() {
    static int made = -1;
    if (made < 0) {
        gl_register_backend();
        gl_set_requested_scale(1);
        made = gl_context_create(nullptr);
    }
    return made == 1;
}

uint32_t status(int i) {
    uint32_t v = 0;
    std::memcpy(&v, mem_ram_base() + QV_RESULT_PHYS + offsetof(QvResultBlock, reserved) + 4 * i, 4);
    return v;
}

struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> px; // 0x00RRGGBB
    bool taken = false;
};
Shot g_shots[2]; // 1x, 4x
bool g_only_1x = false; // the run ends after the 1x picture
bool g_render_thread = false; // the renderer replays recorded work on its own thread

// The display area of the scaled surface, read at the VBlank after the
// frame was drawn (the display shows the frame drawn two before the count).
void take(Shot &shot) {
    // The render thread's work so far is drawn before the picture is read.
    if (gl_render_thread_active())
        gl_render_sync("test picture");
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int s = gl_renderer_state.surface_scale;
    std::vector<uint32_t> px(size_t(info.width * s) * size_t(info.height * s));
    int w = 0, h = 0;
    if (gl_read_scaled_rect(info.x, info.y, info.width, info.height, px.data(), info.width * s * 4, int(px.size()), &w,
                            &h)) {
        shot.width = w;
        shot.height = h;
        shot.px.resize(size_t(w) * size_t(h));
        for (size_t i = 0; i < shot.px.size(); i++)
            shot.px[i] = px[i] & 0xFFFFFF;
        shot.taken = true;
    }
}

// What the window showed from the end of the intro movie to the title's
// first second: the roughest picture of a lit 15-bit display (the pack's
// session watches every upload the movie makes, and none of them may end
// up on screen as anything but the movie).
struct Handover {
    bool movie_seen = false, done = false;
    int shown = 0;
    double roughest = 0;
};
Handover g_handover;

void watch_handover() {
    if (g_handover.done)
        return;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (status(0) == 1 && info.depth24) {
        g_handover.movie_seen = true;
        return;
    }
    if (!g_handover.movie_seen || info.disabled || info.depth24)
        return;
    Shot s;
    take(s);
    if (s.taken) {
        ++g_handover.shown;
        TestPicture pic;
        pic.width = s.width;
        pic.height = s.height;
        pic.rgb.resize(s.px.size() * 3);
        for (size_t i = 0; i < s.px.size(); i++) {
            pic.rgb[i * 3] = uint8_t(s.px[i] >> 16);
            pic.rgb[i * 3 + 1] = uint8_t(s.px[i] >> 8);
            pic.rgb[i * 3 + 2] = uint8_t(s.px[i]);
        }
        g_handover.roughest = std::max(g_handover.roughest, test_picture_roughness(pic));
    }
    if (status(0) == 2 && status(3) >= 60)
        g_handover.done = true;
}

void frame_hook() {
    // The host's frame step: a wanted render thread starts at the first
    // VBlank, and every frame end hands it the frame.
    if (g_render_thread && !gl_render_thread_active())
        gl_render_thread_start(2);
    gl_render_thread_frame();
    watch_handover();
    if (status(3) < 2)
        return;
    const uint32_t shown = status(3) - 2;
    if (shown == kFrame && !g_shots[0].taken) {
        take(g_shots[0]);
        if (g_only_1x)
            hle_request_stop();
        else
            gl_set_internal_scale_live(4);
    } else if (shown == kFrame4x && !g_shots[1].taken) {
        take(g_shots[1]);
        hle_request_stop();
    }
}

enum class Pack { none_unconnected, none, numeric, hashed };

struct DemoRun {
    Handover handover;  // the screens from the movie to the title
    Shot shot[2];
    HdTexDiag diag{};
    uint64_t replaced_draws = 0;
    uint64_t thread_records = 0; // render-ring records the render thread replayed
    uint64_t hd_reports = 0;     // HD texture reports that went through the ring
};

DemoRun run_demo(Pack pack, const std::string &own_root = "", bool replace = true, bool dump = false,
                 bool only_1x = false, bool render_thread = false) {
    g_only_1x = only_1x;
    g_render_thread = render_thread;
    rb_hdtex_hooks = {};
    gl_set_hdtex_provider(nullptr);
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(1);
    gl_clear_hd_texture_cache();
    if (pack != Pack::none_unconnected)
        host_hd_textures_connect();
    // A run that dumps writes into the pack's "dumps" folder, so the run
    // loads a copy of the demo's pack in a folder of its own and the build's
    // folder stays as the build left it.
    fs::path pack_copy;
    if (pack == Pack::hashed && own_root.empty()) {
        char tmpl[] = "/tmp/qv_hdtex_pack_XXXXXX";
        const char *made = mkdtemp(tmpl);
        EXPECT_NE(made, nullptr) << "a temporary folder for the pack";
        if (made) {
            pack_copy = made;
            fs::copy(packs_dir() + "/hashed", pack_copy / "hashed", fs::copy_options::recursive);
        }
    }
    if (pack == Pack::numeric || pack == Pack::hashed || !own_root.empty()) {
        char error[512] = {};
        hdtex_set_vram(gpu_vram());
        const std::string root = !own_root.empty()      ? own_root
                                 : pack == Pack::hashed ? (pack_copy / "hashed").string()
                                                        : packs_dir() + "/numeric";
        EXPECT_EQ(hdtex_session_reload(root.c_str(), replace, dump, error, sizeof error), 1) << error;
    }
    const uint64_t draws_before = gl_renderer_state.hd_draws;
    const uint64_t reports_before = gl_hd_reports_recorded();
    g_shots[0] = g_shots[1] = Shot{};
    g_handover = Handover{};
    gpu_set_frame_hook(frame_hook);
    guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin", guest_boot_binary_dir() + "/bin/demo.cue",
                   33868800ull * 30, [] {
                       guest_bios_install(guest_builtin_bios());
                       guest_module_install(guest_builtin_game());
                       guest_boot_demo_short_title(kTitleWait);
                   });
    gpu_set_frame_hook(nullptr);
    guest_module_uninstall();
    guest_bios_uninstall();
    DemoRun r;
    if (gl_render_thread_active()) {
        gl_render_sync("test end");
        RenderThreadStats st{};
        rb_thread_stats(&st);
        r.thread_records = st.records;
    }
    gl_render_thread_stop_restore();
    g_render_thread = false;
    r.hd_reports = gl_hd_reports_recorded() - reports_before;
    r.shot[0] = g_shots[0];
    r.shot[1] = g_shots[1];
    r.handover = g_handover;
    r.replaced_draws = gl_renderer_state.hd_draws - draws_before;
    // Dumps still queued are written before the session ends.
    hdtex_set_dump(false);
    hdtex_diag(&r.diag);
    // The diagnostic texts live with the session: keep none of them.
    r.diag.root = r.diag.diagnostic = "";
    hdtex_session_destroy();
    rb_hdtex_hooks = {};
    gl_set_hdtex_provider(nullptr);
    gl_set_internal_scale_live(1);
    rb_select_backend(RB_KIND_SOFTWARE);
    if (!pack_copy.empty()) {
        std::error_code ec;
        fs::remove_all(pack_copy, ec);
    }
    return r;
}

std::vector<uint8_t> rgb_of(const Shot &s) {
    std::vector<uint8_t> rgb(s.px.size() * 3);
    for (size_t i = 0; i < s.px.size(); i++) {
        rgb[i * 3] = uint8_t(s.px[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(s.px[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(s.px[i]);
    }
    return rgb;
}

void write_png(const std::string &path, const Shot &s) {
    const std::vector<uint8_t> rgb = rgb_of(s);
    stbi_write_png(path.c_str(), s.width, s.height, 3, rgb.data(), s.width * 3);
}

// Pixels whose channels differ by more than `tolerance` from the committed
// picture (-1 when the sizes differ or there is none). QV_UPDATE_GOLDEN=1
// rewrites the committed picture instead.
int differing_from_golden(const Shot &s, const std::string &name, int tolerance) {
    const std::string golden = test_source_dir() + "/content/demo/golden/" + name + ".png";
    write_png(test_output_path(name + "_actual.png"), s);
    if (test_picture_update_golden()) {
        write_png(golden, s);
        return 0;
    }
    int w = 0, h = 0, c = 0;
    stbi_uc *g = stbi_load(golden.c_str(), &w, &h, &c, 3);
    if (!g)
        return -1;
    int n = -1;
    if (w == s.width && h == s.height) {
        n = 0;
        for (size_t i = 0; i < s.px.size(); i++) {
            const uint32_t p = s.px[i];
            const int d = std::max({std::abs(int(p >> 16 & 255) - g[i * 3]), std::abs(int(p >> 8 & 255) - g[i * 3 + 1]),
                                    std::abs(int(p & 255) - g[i * 3 + 2])});
            n += d > tolerance;
        }
    }
    stbi_image_free(g);
    return n;
}

Shot crop(const Shot &s, int x, int y, int w, int h) {
    Shot out;
    out.width = w;
    out.height = h;
    out.taken = s.taken;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            out.px.push_back(s.px[size_t(y + r) * size_t(s.width) + size_t(x + c)]);
    return out;
}

class HdTexturePack : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin").good() ||
            !std::ifstream(guest_boot_binary_dir() + "/bin/demo.cue").good())
            GTEST_SKIP() << "demo not built";
        if (!fs::exists(packs_dir() + "/hashed/texture-pack.toml"))
            GTEST_SKIP() << "the demo's texture packs were not built";
        if (!gl_ready())
            GTEST_SKIP() << "no OpenGL context";
    }
};

// With the session's hooks in place but no pack, the frame is exactly the
// one the renderer draws without them.
TEST_F(HdTexturePack, WithoutAPackTheFrameIsTodays) {
    const DemoRun today = run_demo(Pack::none_unconnected);
    const DemoRun hooked = run_demo(Pack::none);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i ? "4x" : "1x");
        ASSERT_TRUE(today.shot[i].taken);
        ASSERT_TRUE(hooked.shot[i].taken);
        EXPECT_EQ(today.shot[i].px, hooked.shot[i].px);
    }
    EXPECT_EQ(hooked.replaced_draws, 0u);
    EXPECT_EQ(differing_from_golden(hooked.shot[0], "hdtex_nopack_1x", 8), 0);
}

// Share of the pixels a pack changed whose colour is the native colour (of
// the pixel or a neighbour) with its red, green and blue rotated (the
// pack's recolouring), within a tolerance for the shading of the scene.
double rotated_share(const Shot &native, const Shot &packed, int *changed) {
    int rotated = 0;
    *changed = 0;
    for (size_t i = 0; i < native.px.size(); i++) {
        const uint32_t a = native.px[i], b = packed.px[i];
        if (a == b)
            continue;
        ++*changed;
        // The pack's colour of this pixel's texel or of a neighbouring
        // pixel's: without a pack the console's walk places each row's
        // texels from the span's end pixels, up to a pixel from where GL
        // samples the replacement.
        const int w = native.width, x = int(i % size_t(w)), y = int(i / size_t(w));
        const int r2 = b >> 16 & 255, g2 = b >> 8 & 255, b2 = b & 255;
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; dy++)
            for (int dx = -1; dx <= 1 && !found; dx++) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= native.height)
                    continue;
                const uint32_t n = native.px[size_t(ny) * size_t(w) + size_t(nx)];
                const int r = n >> 16 & 255, g = n >> 8 & 255, bl = n & 255;
                found = std::abs(r2 - bl) <= 24 && std::abs(g2 - r) <= 24 && std::abs(b2 - g) <= 24;
            }
        rotated += found;
    }
    return *changed ? double(rotated) / *changed : 0.0;
}

void check_pack(Pack pack, const char *name, bool render_thread = false) {
    const DemoRun native = run_demo(Pack::none);
    const DemoRun packed = run_demo(pack, "", true, false, false, render_thread);
    if (render_thread) {
        EXPECT_GT(packed.thread_records, 0u) << "the frames went through the render thread";
        EXPECT_GT(packed.hd_reports, 0u) << "the pack's tracking was fed on the render thread";
    } else {
        EXPECT_EQ(packed.hd_reports, 0u);
    }
    EXPECT_GT(packed.diag.replacement_count, 0u);
    EXPECT_GT(packed.diag.matched_draws, 0u);
    EXPECT_GT(packed.diag.applied_draws, 0u);
    EXPECT_GT(packed.replaced_draws, 0u) << "draws sampled a replacement image";
    // From the movie to the title the window shows the title (or nothing),
    // never coloured noise.
    EXPECT_TRUE(packed.handover.done) << "the title never came after the movie";
    EXPECT_GE(packed.handover.shown, 40);
    EXPECT_LT(packed.handover.roughest, 80.0) << "coloured noise between the movie and the title";
    for (int i = 0; i < 2; i++) {
        const int scale = i ? 4 : 1;
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(scale) + "x");
        ASSERT_TRUE(native.shot[i].taken);
        ASSERT_TRUE(packed.shot[i].taken);
        ASSERT_EQ(native.shot[i].px.size(), packed.shot[i].px.size());
        EXPECT_EQ(packed.shot[i].width, 320 * scale);
        int changed = 0;
        const double share = rotated_share(native.shot[i], packed.shot[i], &changed);
        std::printf("%s %dx: %d of %zu pixels replaced, %.0f%% with the rotated colours\n", name, scale, changed,
                    native.shot[i].px.size(), share * 100);
        EXPECT_GT(changed, int(native.shot[i].px.size() / 10)) << "the textured floor and walls are a tenth or more";
        EXPECT_GT(share, 0.6);
        // The committed picture: the whole frame at 1x, a part with a gem,
        // floor and wall at 4x (the whole would be a large file).
        const Shot part = i ? crop(packed.shot[i], 4 * 96, 4 * 64, 4 * 112, 4 * 84) : packed.shot[i];
        const std::string golden = std::string("hdtex_") + name + "_" + std::to_string(scale) + "x";
        // llvmpipe's rounding may move a few edge pixels: channels within
        // 8 of the committed picture, on all but half a percent of pixels.
        const int differing = differing_from_golden(part, golden, 8);
        EXPECT_GE(differing, 0) << golden;
        EXPECT_LE(differing, int(part.px.size() / 200)) << golden;
    }
}

TEST_F(HdTexturePack, TheNumericPackReplacesTheDemosTexturesAt1xAnd4x) { check_pack(Pack::numeric, "numeric"); }

TEST_F(HdTexturePack, TheHashedPackReplacesTheDemosTexturesAt1xAnd4x) { check_pack(Pack::hashed, "hashed"); }

// With the render thread on, the pack's textures show as without it: the
// same pictures at 1x and 4x (the scale change goes through the thread too).
TEST_F(HdTexturePack, TheRenderThreadShowsThePacksTexturesAsWithoutIt) {
    check_pack(Pack::numeric, "numeric", true);
}

// A run with dumping on writes the demo's textures into the pack's dumps
// folder under the names a pack uses, each once; moved into replacements,
// the dumps replace the textures in the next run.
TEST_F(HdTexturePack, DumpedTexturesAreNamedLikeThePackAndReplaceInTheNextRun) {
    char tmpl[] = "/tmp/qv_hdtex_dump_XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    std::ofstream(root / "config.yaml") << "DumpC16Textures: true\n";
    // The renderer's hook that frame generation holds dumping off with
    // reaches the session the host connects (the run below connects again).
    host_hd_textures_connect();
    ASSERT_NE(rb_hdtex_hooks.set_dump_suppressed, nullptr);
    rb_hdtex_hooks.set_dump_suppressed(1);
    EXPECT_TRUE(hdtex_dump_suppressed);
    rb_hdtex_hooks.set_dump_suppressed(0);
    EXPECT_FALSE(hdtex_dump_suppressed);
    const DemoRun dumping = run_demo(Pack::none, root.string(), false, true, true);
    ASSERT_TRUE(dumping.shot[0].taken);
    std::vector<std::string> dumped;
    for (const auto &e : fs::directory_iterator(root / "dumps"))
        dumped.push_back(e.path().filename().string());
    std::set<std::string> pack;
    for (const auto &e : fs::directory_iterator(packs_dir() + "/hashed/replacements"))
        pack.insert(e.path().filename().string());
    size_t named_like_the_pack = 0;
    for (const std::string &n : dumped) {
        HdTexKey key;
        EXPECT_TRUE(hdtex_parse_file_key(n.c_str(), &key)) << n << " is a pack's name";
        named_like_the_pack += pack.count(n);
    }
    std::printf("%zu textures dumped, %zu of them under the names of the demo's pack\n", dumped.size(),
                named_like_the_pack);
    EXPECT_GE(dumped.size(), 5u);
    // Textures the frames so far drew whole are named exactly as the pack
    // made from their uploads names them.
    EXPECT_GE(named_like_the_pack, 3u);
    EXPECT_EQ(dumping.diag.dumped_textures, dumped.size()) << "each texture queued once, no temporary file left";
    fs::rename(root / "dumps", root / "replacements");
    const DemoRun replaced = run_demo(Pack::none, root.string(), true, false, true);
    EXPECT_GE(replaced.diag.replacement_count, dumped.size());
    EXPECT_GT(replaced.diag.applied_draws, 0u);
    EXPECT_GT(replaced.replaced_draws, 0u);
    fs::remove_all(root);
}

// ---- save states with the pack loaded ----

// A state is saved once the frame of the first level is shown; the picture
// is taken a few frames later, both after the save and after a load of it.
constexpr uint32_t kStateShot = kFrame + 4;

struct StateScript {
    bool load = false;      // the run loads slot 0 early instead of saving it
    bool requested = false;
    bool served = false;
    uint32_t generation = 0;
    uint32_t ok = 0, was_load = 0;
    Shot shot;
} g_state;

bool g_state_render_thread = false;

void state_hook() {
    cpu_game_started_set(1);
    if (g_state_render_thread) {
        if (!gl_render_thread_active())
            gl_render_thread_start(2);
        gl_render_thread_frame();
    }
    if (status(3) < 2)
        return;
    const uint32_t shown = status(3) - 2;
    StateScript &s = g_state;
    SaveStateStatus st{};
    state_status_get(&st);
    if (!s.requested) {
        if (s.load || shown >= kFrame) {
            s.generation = st.generation;
            s.requested = (s.load ? state_request_load(0) : state_request_save(0)) == 1;
            if (!s.requested)
                hle_request_stop();
        }
        return;
    }
    if (!s.served) {
        if (st.generation > s.generation) {
            s.served = true;
            s.ok = st.last_ok;
            s.was_load = st.last_op_is_load;
            if (!s.ok)
                hle_request_stop();
        }
        return;
    }
    if (shown >= kStateShot && !s.shot.taken) {
        take(s.shot);
        hle_request_stop();
    }
}

// One run of the demo with the numeric pack that saves slot 0 at the first
// level's frame or loads it as soon as the demo draws; the picture after it.
StateScript run_state_demo(bool load, bool render_thread = false) {
    g_state = StateScript{};
    g_state.load = load;
    g_state_render_thread = render_thread;
    rb_hdtex_hooks = {};
    gl_set_hdtex_provider(nullptr);
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(1);
    gl_clear_hd_texture_cache();
    host_hd_textures_connect();
    hdtex_set_vram(gpu_vram());
    char error[512] = {};
    EXPECT_EQ(hdtex_session_reload((packs_dir() + "/numeric").c_str(), true, false, error, sizeof error), 1) << error;
    gpu_set_frame_hook(state_hook);
    guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin", guest_boot_binary_dir() + "/bin/demo.cue",
                   33868800ull * 30, [] {
                       guest_bios_install(guest_builtin_bios());
                       guest_module_install(guest_builtin_game());
                       guest_boot_demo_short_title(kTitleWait);
                       state_install_services();
                   });
    gpu_set_frame_hook(nullptr);
    guest_module_uninstall();
    guest_bios_uninstall();
    if (gl_render_thread_active()) {
        gl_render_sync("test end");
        RenderThreadStats st{};
        rb_thread_stats(&st);
        EXPECT_GT(st.records, 0u) << "the frames went through the render thread";
    }
    gl_render_thread_stop_restore();
    g_state_render_thread = false;
    hdtex_session_destroy();
    rb_hdtex_hooks = {};
    gl_set_hdtex_provider(nullptr);
    state_set_hdtex_residency({});
    rb_select_backend(RB_KIND_SOFTWARE);
    return g_state;
}

class HdTexturePackState : public HdTexturePack {
protected:
    fs::path dir;
    void SetUp() override {
        HdTexturePack::SetUp();
        if (IsSkipped())
            return;
        char tmpl[] = "/tmp/qv_hdtex_state_XXXXXX";
        dir = mkdtemp(tmpl);
        state_slots_reset();
        state_requests_reset();
        state_configure(dir.string(), 0x1234, 0x80010000u, "", 0);
        // The run after the load is compared with the run after the save.
        state_cd_boost_after_load = false;
    }
    void TearDown() override {
        gpu_set_frame_hook(nullptr);
        state_requests_reset();
        state_slots_reset();
        state_set_hdtex_residency({});
        state_cd_boost_after_load = true;
        if (!dir.empty()) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
};

// A state saved with the pack loaded carries the session's record of which
// uploads are the pack's textures, so a fresh session that loads it draws
// the replaced textures at once, although the demo uploaded them long
// before the save; without the side file they stay the game's own.
TEST_F(HdTexturePackState, AStateSavedWithThePackShowsTheReplacedTexturesAtOnceAfterLoading) {
    const StateScript saved = run_state_demo(false);
    ASSERT_TRUE(saved.served);
    ASSERT_EQ(saved.ok, 1u);
    EXPECT_EQ(saved.was_load, 0u);
    ASSERT_TRUE(saved.shot.taken);
    const fs::path side = state_slot_path(0, "hdres");
    ASSERT_TRUE(fs::is_regular_file(side)) << side;
    EXPECT_GT(fs::file_size(side), 16u);

    testing::internal::CaptureStderr();
    const StateScript loaded = run_state_demo(true);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.served);
    ASSERT_EQ(loaded.ok, 1u);
    EXPECT_EQ(loaded.was_load, 1u);
    ASSERT_TRUE(loaded.shot.taken);
    EXPECT_EQ(log.find("HD texture residency"), std::string::npos) << log;
    ASSERT_EQ(loaded.shot.px.size(), saved.shot.px.size());
    write_png(test_output_path("hdtex_state_saved.png"), saved.shot);
    write_png(test_output_path("hdtex_state_loaded.png"), loaded.shot);
    int changed = 0;
    rotated_share(saved.shot, loaded.shot, &changed);
    // The same frame of the same machine: equal but for llvmpipe's rounding.
    EXPECT_LE(changed, int(saved.shot.px.size() / 200));

    // Without the side file the fresh session knows none of the uploads:
    // the frame shows the game's own textures where the pack's were.
    fs::remove(side);
    const StateScript bare = run_state_demo(true);
    ASSERT_TRUE(bare.shot.taken);
    write_png(test_output_path("hdtex_state_bare.png"), bare.shot);
    const double share = rotated_share(bare.shot, saved.shot, &changed);
    std::printf("after a load without the side file %d of %zu pixels differ, %.0f%% by the pack's colours\n", changed,
                saved.shot.px.size(), share * 100);
    EXPECT_GT(changed, int(saved.shot.px.size() / 10));
    EXPECT_GT(share, 0.6);
}

// The same with the render thread on: the tracking lives on that thread, the
// save and the load take it over for their residency record, and the loaded
// state shows the replaced textures as the saved one did.
TEST_F(HdTexturePackState, WithTheRenderThreadASavedStateShowsTheReplacedTexturesAfterLoading) {
    const StateScript saved = run_state_demo(false, true);
    ASSERT_TRUE(saved.served);
    ASSERT_EQ(saved.ok, 1u);
    ASSERT_TRUE(saved.shot.taken);
    ASSERT_TRUE(fs::is_regular_file(state_slot_path(0, "hdres")));
    testing::internal::CaptureStderr();
    const StateScript loaded = run_state_demo(true, true);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.served);
    ASSERT_EQ(loaded.ok, 1u);
    ASSERT_TRUE(loaded.shot.taken);
    EXPECT_EQ(log.find("HD texture residency"), std::string::npos) << log;
    ASSERT_EQ(loaded.shot.px.size(), saved.shot.px.size());
    write_png(test_output_path("hdtex_state_rt_saved.png"), saved.shot);
    write_png(test_output_path("hdtex_state_rt_loaded.png"), loaded.shot);
    int changed = 0;
    rotated_share(saved.shot, loaded.shot, &changed);
    EXPECT_LE(changed, int(saved.shot.px.size() / 200));
}

// The title with the precision features a player switches on together
// (geometry correction, the renderer's depth buffer, 3x internal scale): the
// orbiting gems are depth-tested against each other, but the title's text,
// drawn after them, stays on top. For each pixel of the scaled picture, in
// how many of the title's frames it showed the font's white; the text stands
// still while the gems move behind it, so a pixel of the text is white in
// every frame, and one a gem covered now and then falls short.
struct TitleTextGl {
    int width = 0, height = 0, frames = 0;
    std::vector<int> white;
    Shot last;
};
TitleTextGl g_title;

void title_text_hook() {
    gl_render_thread_frame();
    const uint32_t drawn = status(3);
    if (status(0) != 2 || drawn < 2)
        return;
    if (drawn > 140) {
        hle_request_stop();
        return;
    }
    Shot shot;
    take(shot);
    if (!shot.taken)
        return;
    if (g_title.white.empty()) {
        g_title.width = shot.width;
        g_title.height = shot.height;
        g_title.white.assign(shot.px.size(), 0);
    }
    if (shot.px.size() != g_title.white.size())
        return;
    for (size_t i = 0; i < shot.px.size(); i++) {
        const uint32_t c = shot.px[i];
        if ((c >> 16 & 255) >= 0xF0 && (c >> 8 & 255) >= 0xF0 && (c & 255) >= 0xF0)
            ++g_title.white[i];
    }
    ++g_title.frames;
    g_title.last = std::move(shot);
}

TEST_F(HdTexturePack, TheTitlesTextStaysOverItsGemsWithTheDepthBufferAt3x) {
    rb_hdtex_hooks = {};
    gl_set_hdtex_provider(nullptr);
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(3);
    gl_set_pgxp_depth(1);
    GlPgxpRenderStats before{};
    gl_pgxp_render_stats(&before);
    g_title = TitleTextGl{};
    gpu_set_frame_hook(title_text_hook);
    guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin", guest_boot_binary_dir() + "/bin/demo.cue",
                   33868800ull * 20, [] {
                       guest_bios_install(guest_builtin_bios());
                       guest_module_install(guest_builtin_game());
                       guest_boot_demo_short_title();
                       pgxp_set_render_probe(gl_precise_vertices_wanted);
                       gte_set_geometry_correction(1);
                   });
    gpu_set_frame_hook(nullptr);
    guest_module_uninstall();
    guest_bios_uninstall();
    GlPgxpRenderStats after{};
    gl_pgxp_render_stats(&after);
    gl_set_pgxp_depth(0);
    gte_set_geometry_correction(0);
    pgxp_set_render_probe(nullptr);
    pgxp_reset_all();
    gl_set_internal_scale_live(1);
    rb_select_backend(RB_KIND_SOFTWARE);

    // The gems really went through the depth test.
    EXPECT_GT(after.depth_tris - before.depth_tris, 1000u);
    ASSERT_GE(g_title.frames, 100);
    ASSERT_EQ(g_title.width, 960);
    ASSERT_EQ(g_title.height, 720);
    write_png(test_output_path("title_depth_3x.png"), g_title.last);
    int text_pixels = 0, covered = 0, first_covered = -1;
    for (size_t i = 0; i < g_title.white.size(); i++) {
        if (g_title.white[i] * 10 < g_title.frames * 9)
            continue;
        ++text_pixels;
        if (g_title.white[i] < g_title.frames) {
            ++covered;
            if (first_covered < 0)
                first_covered = int(i);
        }
    }
    // The software renderer's title shows some 2000 such pixels at 1x.
    EXPECT_GE(text_pixels, 500 * 9) << "the title's text was not found";
    EXPECT_EQ(covered, 0) << "text pixels covered in some frames, the first at (" << first_covered % 960 << ", "
                          << first_covered / 960 << ")";
}

} // namespace
