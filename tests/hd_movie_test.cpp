// The bundled demo's intro with its HD movie pack (made by the build from
// the movie's own source pictures at 4x, build/bin/demo-fmv-hd): the demo
// boots in-process, and at every VBlank of its 24-bit movie display the
// picture goes to the OpenGL present path as the running program sends it
// (the host's stream facts and matcher, llvmpipe, a framebuffer standing
// in for the window). Which source frame is on screen is known exactly
// from the stream decoded by the same MDEC; the HD picture presented must
// be the pack's picture of that frame, byte for byte, and the window must
// show it. A pack whose pictures are missing or cut short shows the
// game's own frames instead.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/fnv.h"
#include "core/bios/bios_sched.h"
#include "gpu/core/gpu.h"
#include "guest/guest_builtin.h"
#include "guest/guest_module.h"
#include "host/hd_movies.h"
#include "present/sw_frame.h"
#include "present/tests/gl_fixture.h"
#include "replace/fmvhd.h"
#include "replace/tests/replace_test_util.h"
#include "tests/support/guest_boot.h"
#include "tools/elf32.h"
#include "tools/movie/movie_format.h"
#include "tools/movie/movie_play.h"
#include "tests/support/test_output.h"

namespace {

namespace fs = std::filesystem;

std::string bin() { return guest_boot_binary_dir() + "/bin"; }
std::string pack_root() { return bin() + "/demo-fmv-hd"; }

uint64_t hash_bytes(const uint8_t *p, size_t n) { return fnv1a64(p, n); }

// The stream's frames as the MDEC decodes them: the picture area's hash ->
// frame index; and the pack's pictures: RGBA hash -> frame index.
std::map<uint64_t, int> g_source, g_pack;
int g_pic_w = 0, g_pic_h = 0;

bool load_truth(const std::string &pack) {
    g_source.clear();
    g_pack.clear();
    std::vector<uint8_t> records;
    std::string error;
    if (!tools_read_file(guest_boot_binary_dir() + "/content/demo/assets/movie.sec", records, error)) return false;
    const size_t count = records.size() / MOVIE_RECORD_SIZE;
    std::vector<uint8_t> sectors(count * 2048);
    for (size_t i = 0; i < count; i++)
        std::copy_n(records.begin() + std::ptrdiff_t(i * MOVIE_RECORD_SIZE + 8), 2048, sectors.begin() + std::ptrdiff_t(i * 2048));
    std::vector<MoviePicture> pics;
    if (!movie_play_stream(sectors.data(), count, &pics, &error)) return false;
    for (size_t f = 0; f < pics.size(); f++) g_source[hash_bytes(pics[f].rgb.data(), pics[f].rgb.size())] = int(f);
    g_pic_w = int(pics[0].width);
    g_pic_h = int(pics[0].height);
    for (size_t f = 0; f < pics.size(); f++) {
        char name[64];
        std::snprintf(name, sizeof name, "/frames/%06zu.jpg", f);
        int w = 0, h = 0, c = 0;
        stbi_uc *px = stbi_load((pack + name).c_str(), &w, &h, &c, 4);
        if (!px) continue;
        g_pack[hash_bytes(px, size_t(w) * size_t(h) * 4)] = int(f);
        stbi_image_free(px);
    }
    return !g_source.empty();
}

struct Present {
    int on_screen = -1;  // source frame shown by the game (-1: none or a mix of two)
    int hd = -2;         // the pack's frame presented (-1: an HD picture not of the pack, -2: none)
    int matched = -2;    // the source frame the matcher took it for (-1: none)
    uint64_t serial = 0;
    int32_t lba = -1, stream_lba = -1;
};
std::vector<Present> g_presents;
std::vector<uint32_t> g_px;
GlMovieMatcher g_host_matcher;
Present *g_current = nullptr;
Picture g_window_at_30;
bool g_window_taken = false;
int g_window_frame = -1;

// The source frame of the matcher's current match, from its statistics.
int matched_frame() {
    char stats[1024];
    fmvhd_stats_json(stats, sizeof stats);
    const char *at = std::strstr(stats, "\"cur_src\":");
    return at ? std::atoi(at + 10) : -2;
}

// The host's matcher, watched.
int watched(const uint32_t *pixels, int w, int h, int visible, const GlMovieStreamInfo &s, GlMovieFrame *out) {
    const int r = g_host_matcher.substitute(pixels, w, h, visible, s, out);
    if (g_current) g_current->matched = matched_frame();
    if (r && g_current) {
        auto it = g_pack.find(hash_bytes(out->rgba, size_t(out->width) * size_t(out->height) * 4));
        g_current->hd = it == g_pack.end() ? -1 : it->second;
        g_current->serial = out->serial;
    }
    return r;
}

void frame_hook() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (!info.depth24 || info.width < 1) {
        gl_present_fmv_reset_match();
        // The movie is over once the title shows.
        if (!g_presents.empty()) hle_request_stop();
        return;
    }
    g_px.resize(size_t(info.width) * size_t(std::max(info.height, 240)) * 4);
    SwFrame frame;
    if (!present_build_display(info, g_px.data(), g_px.size(), 0, nullptr, &frame)) return;
    Present p;
    // The movie's area, centred in the display, as RGB bytes.
    const int x0 = (frame.width - g_pic_w) / 2, y0 = (frame.height - g_pic_h) / 2;
    std::vector<uint8_t> rgb(size_t(g_pic_w) * size_t(g_pic_h) * 3);
    for (int y = 0; y < g_pic_h; y++)
        for (int x = 0; x < g_pic_w; x++) {
            const uint32_t v = g_px[size_t(y0 + y) * size_t(frame.width) + size_t(x0 + x)];
            uint8_t *d = &rgb[(size_t(y) * size_t(g_pic_w) + size_t(x)) * 3];
            d[0] = uint8_t(v >> 16);
            d[1] = uint8_t(v >> 8);
            d[2] = uint8_t(v);
        }
    auto it = g_source.find(hash_bytes(rgb.data(), rgb.size()));
    p.on_screen = it == g_source.end() ? -1 : it->second;
    g_presents.push_back(p);
    g_current = &g_presents.back();
    gl_present_set_movie(0, 0, 1);
    const GlMovieStreamInfo stream = host_movie_stream_info();
    g_current->lba = stream.delivered_lba;
    g_current->stream_lba = stream.stream_lba;
    gl_present(g_px.data(), frame.width, frame.height, 1, 1, 0, &stream);
    g_current = nullptr;
    if (p.on_screen >= 28 && g_presents.back().hd == p.on_screen && !g_window_taken) {
        g_window_frame = p.on_screen;
        g_window_at_30 = read_test_window();
        g_window_taken = true;
    }
}

class HdMovie : public GlPresent {
protected:
    void SetUp() override {
        if (!std::ifstream(bin() + "/bios/quorvanix.bin").good() || !std::ifstream(bin() + "/demo.cue").good())
            GTEST_SKIP() << "demo not built";
        if (!fs::exists(pack_root() + "/liste.txt")) GTEST_SKIP() << "the demo's HD movie pack was not built";
        GlPresent::SetUp();
        make_window(640, 480);
        fmvhd_shutdown();
    }
    void TearDown() override {
        fmvhd_shutdown();
        gl_present_set_movie_matcher(GlMovieMatcher{});
        unsetenv("PSX_FMV_HD_DIR");
        if (win_tex) drop_test_window(&win_tex);
        GlPresent::TearDown();
    }
    void run(const std::string &root) {
        setenv("PSX_FMV_HD_DIR", root.c_str(), 1);
        host_hd_movies_install(guest_boot_binary_dir());
        // The host's matcher, found by presenting through a probe first.
        GlMovieMatcher m;
        m.substitute = host_hd_movie_substitute;
        m.reset = fmvhd_reset_match;
        g_host_matcher = m;
        m.substitute = watched;
        gl_present_set_movie_matcher(m);
        g_presents.clear();
        g_window_taken = false;
        gpu_set_frame_hook(frame_hook);
        guest_boot_run(bin() + "/bios/quorvanix.bin", bin() + "/demo.cue", 33868800ull * 12, [] {
            guest_bios_install(guest_builtin_bios());
            guest_module_install(guest_builtin_game());
        });
        gpu_set_frame_hook(nullptr);
        guest_module_uninstall();
        guest_bios_uninstall();
    }
};

TEST_F(HdMovie, TheIntroShowsThePacksPicturesInStep) {
    constexpr int kFirstFrames = 10;
    ASSERT_TRUE(load_truth(pack_root() + "/intro_disc1"));
    ASSERT_EQ(g_pack.size(), g_source.size()) << "every frame of the pack decodes to its own picture";
    run(pack_root());
    if (getenv("QV_HD_MOVIE_TRACE")) {
        for (const Present &p : g_presents) fprintf(stderr, "%d/%d/%d@%d,%d ", p.on_screen, p.matched, p.hd, p.lba, p.stream_lba);
        fprintf(stderr, "\n");
    }
    int frames_seen = 0, in_step = 0, standing_in = 0, none = 0, wrong = 0, matched_right = 0;
    std::map<int, bool> frames;
    for (const Present &p : g_presents) {
        if (p.on_screen < 0) continue;
        frames_seen++;
        // The matcher takes every whole frame for itself, however far its
        // HD pictures have loaded.
        if (p.matched == p.on_screen) matched_right++;
        else ADD_FAILURE() << "frame " << p.on_screen << " was matched as " << p.matched;
        frames[p.on_screen] = true;
        if (p.hd == p.on_screen) in_step++;
        // While a frame's HD picture still loads, an earlier one that is
        // ready may stand in (never a later one, never more than two back),
        // or the game's own frame shows.
        else if (p.hd >= 0 && p.hd < p.on_screen && p.hd >= p.on_screen - 2) standing_in++;
        else if (p.hd == -2) {
            none++;
            // Only the movie's first frames may show without their HD
            // picture: those pictures begin loading when the movie is
            // first matched (the loaders may take longer on a busy machine).
            EXPECT_LT(p.on_screen, kFirstFrames) << "frame " << p.on_screen << " showed without its HD picture";
        } else
            wrong++;
    }
    // The movie played (most of its frames reached the screen).
    EXPECT_GE(frames.size(), 30u);
    // No HD picture presented is of another moment of the movie.
    EXPECT_EQ(wrong, 0);
    // Every present of a whole frame shows its own HD picture, but for the
    // first ones (above) and a few stand-ins.
    EXPECT_EQ(matched_right, frames_seen);
    EXPECT_LE(standing_in, 5) << in_step << " of " << frames_seen << ", " << standing_in << " stand-ins, " << none
                              << " without an HD picture";
    std::printf("HD movie: %d presents of whole frames, %d in step, %d stand-ins, %d without an HD picture\n",
                frames_seen, in_step, standing_in, none);
    // The window shows the HD picture where the game's own frame has the
    // movie: its 256 x 160 at (32, 40) of the 320 x 240 display, which fills
    // the 640 x 480 window, so the 1024 x 640 picture at 512 x 320 from
    // (64, 80); black around it.
    ASSERT_TRUE(g_window_taken);
    int w = 0, h = 0, c = 0;
    char hd_name[64];
    std::snprintf(hd_name, sizeof hd_name, "/intro_disc1/frames/%06d.jpg", g_window_frame);
    stbi_uc *hd = stbi_load((pack_root() + hd_name).c_str(), &w, &h, &c, 3);
    ASSERT_NE(hd, nullptr);
    double diff = 0;
    int n = 0;
    for (int y = 90; y < 390; y += 7)
        for (int x = 74; x < 566; x += 7) {
            const int sx = (x - 64) * w / 512, sy = (y - 80) * h / 320;
            const uint8_t *win = g_window_at_30.at(x, y);
            for (int k = 0; k < 3; k++) diff += std::abs(int(win[k]) - int(hd[(sy * w + sx) * 3 + k]));
            n += 3;
        }
    stbi_image_free(hd);
    EXPECT_LT(diff / n, 6.0) << "the window does not show the HD picture";
    const int outside[4][2] = {{32, 240}, {600, 240}, {320, 40}, {320, 440}};
    for (const auto &o : outside) {
        const uint8_t *win = g_window_at_30.at(o[0], o[1]);
        EXPECT_LE(win[0] + win[1] + win[2], 6) << "lit outside the movie at " << o[0] << "," << o[1];
    }
    save_png(test_output_path("hd_movie_window_30.png"), g_window_at_30);
    char stats[512];
    fmvhd_stats_json(stats, sizeof stats);
    EXPECT_NE(std::string(stats).find("\"movies\":2,"), std::string::npos) << stats;
}

TEST_F(HdMovie, MissingAndCutPicturesShowTheGamesOwnFrames) {
    ASSERT_TRUE(load_truth(pack_root() + "/intro_disc1"));
    replace_test::TempDir copy;
    fs::copy(pack_root(), copy.path / "root", fs::copy_options::recursive);
    const fs::path frames = copy.path / "root" / "intro_disc1" / "frames";
    fs::remove(frames / "000020.jpg");
    {
        const std::string jpg = replace_test::read_file(frames / "000021.jpg");
        std::ofstream(frames / "000021.jpg", std::ios::binary) << jpg.substr(0, jpg.size() / 2);
    }
    run((copy.path / "root").string());
    int on20 = 0, on21 = 0, others_hd = 0;
    for (const Present &p : g_presents) {
        if (p.hd == 20 || p.hd == 21) ADD_FAILURE() << "the missing or cut HD picture " << p.hd << " was shown";
        EXPECT_NE(p.hd, -1) << "a picture that is none of the pack's (a torn one) was shown";
        if (p.on_screen >= 0) { EXPECT_EQ(p.matched, p.on_screen) << "a broken picture changes no match"; }
        if (p.on_screen == 20 || p.on_screen == 21) {
            (p.on_screen == 20 ? on20 : on21)++;
        } else if (p.on_screen >= 0 && p.hd == p.on_screen) {
            others_hd++;
        }
        EXPECT_TRUE(p.hd == -2 || (p.hd <= p.on_screen && p.hd >= p.on_screen - 2) || p.on_screen < 0)
            << "frame " << p.on_screen << " shown with the HD picture of " << p.hd;
    }
    EXPECT_GT(on20 + on21, 0) << "the frames were not on screen";
    std::printf("HD movie with two broken pictures: %d presents of other frames in step\n", others_hd);
    EXPECT_GT(others_hd, 40);
}

} // namespace
