// The bundled demo's attract mode, booted by the project's BIOS and run
// through the built-in generated code: chosen frames of the title and of both
// levels, as the display shows them, against the pictures committed in
// content/demo/golden/. A frame is named by its number in the game's count
// of frames drawn (a result-block word), which depends only on the game's
// own logic, so the pictures do not move with emulation timing. After a
// deliberate change to the demo, rewrite them with
//   QV_UPDATE_GOLDEN=1 ctest -R DemoPictures
// and look at them before committing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "content/runtime/result.h"
#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "gpu/core/gpu.h"
#include "guest/guest_builtin.h"
#include "guest/guest_module.h"
#include "tests/support/build_dirs.h"
#include "tests/support/guest_boot.h"
#include "tests/support/pictures.h"
#include "tests/support/test_output.h"

namespace {

// The demo's status words in the result block: stage, progress, frame
// checksum and frames drawn.
uint32_t status(int i) {
    uint32_t v = 0;
    std::memcpy(&v, mem_ram_base() + QV_RESULT_PHYS + offsetof(QvResultBlock, reserved) + 4 * i, 4);
    return v;
}

struct Shot {
    const char *name;
    uint32_t stage;  // the stage the frame belongs to (2 title, 20/21 attract level 1/2)
    uint32_t frame;  // its number in the frames-drawn count
    TestPicture picture;
    bool taken;
};

Shot shots[] = {
    {"title", 2, 100, {}, false},
    {"level1", 20, 330, {}, false},
    {"level2", 21, 650, {}, false},
};

// What the display showed from the end of the intro movie to the title's
// first frames: every VBlank with a 15-bit display on, and the roughest of
// those pictures (a person sees a dark display as black).
struct Handover {
    bool movie_seen = false, done = false;
    int shown = 0;       // VBlanks with a 15-bit picture on the display
    int dark = 0;        // VBlanks with the display off
    double roughest = 0;
    int roughest_at = -1;  // its VBlank, counted from the movie's end
    int vblanks = 0;
};
Handover handover;

void watch_handover(uint32_t drawn) {
    if (handover.done) return;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (status(0) == 1 && info.depth24) {
        handover.movie_seen = true;
        return;
    }
    if (!handover.movie_seen) return;
    ++handover.vblanks;
    if (info.disabled) {
        ++handover.dark;
    } else if (!info.depth24) {
        ++handover.shown;
        const double r = test_picture_roughness(test_picture_displayed());
        if (r > handover.roughest) handover.roughest = r, handover.roughest_at = handover.vblanks;
    }
    // A second of the title drawn: the handover is over.
    if (status(0) == 2 && drawn >= 60) handover.done = true;
}

// The title's text over its scene: for each pixel, in how many of the
// title's frames it showed the font's white. The text stands still while
// the gems orbit behind it, so a pixel of the text is white in every frame;
// one that a gem covered now and then falls short.
struct TitleText {
    std::vector<int> white;  // per pixel, 320 x 240
    int frames = 0;
};
TitleText title_text;

void watch_title_text(uint32_t drawn) {
    if (status(0) != 2 || drawn < 2 || drawn > 140) return;
    const TestPicture pic = test_picture_displayed();
    if (pic.width != 320 || pic.height != 240) return;
    title_text.white.resize(320 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            const uint32_t c = pic.at(x, y);
            if ((c >> 16 & 255) >= 0xF0 && (c >> 8 & 255) >= 0xF0 && (c & 255) >= 0xF0) ++title_text.white[y * 320 + x];
        }
    ++title_text.frames;
}

// At each VBlank the guest waits inside its next frame: the display shows
// the frame drawn two before the count.
void frame_hook() {
    const uint32_t drawn = status(3);
    watch_handover(drawn);
    watch_title_text(drawn);
    // QV_DEMO_TRACE=1 prints where each stage starts in the count, for
    // choosing frames after a change to the demo.
    static uint32_t last_stage = ~0u;
    if (std::getenv("QV_DEMO_TRACE") && status(0) != last_stage) {
        last_stage = status(0);
        std::printf("stage %u from frame count %u\n", last_stage, drawn);
    }
    if (drawn < 2) return;
    bool all = true;
    for (Shot &s : shots) {
        if (!s.taken && drawn - 2 == s.frame) {
            EXPECT_EQ(status(0), s.stage) << s.name << ": frame " << s.frame << " belongs to another stage";
            s.picture = test_picture_displayed();
            s.taken = true;
        }
        all = all && s.taken;
    }
    if (all) hle_request_stop();
}

TEST(DemoPictures, TitleAndLevelFramesMatchTheCommittedPictures) {
    const std::string bios = guest_boot_binary_dir() + "/bin/bios/quorvanix.bin";
    const std::string disc = guest_boot_binary_dir() + "/bin/demo.cue";
    if (!std::ifstream(bios).good() || !std::ifstream(disc).good()) GTEST_SKIP() << "demo not built";
    handover = Handover{};
    title_text = TitleText{};
    for (Shot &s : shots) s.taken = false;
    gpu_set_frame_hook(frame_hook);
    guest_boot_run(bios, disc, 33868800ull * 60, [] {
        guest_bios_install(guest_builtin_bios());
        guest_module_install(guest_builtin_game());
        guest_boot_demo_short_title();
    });
    gpu_set_frame_hook(nullptr);
    guest_module_uninstall();
    guest_bios_uninstall();

    // From the movie's last picture to the title nothing but the title (or
    // a dark display) shows: never the movie's 24-bit pixels read as
    // 15-bit ones.
    EXPECT_TRUE(handover.done) << "the title never came after the movie";
    EXPECT_GE(handover.shown, 40) << "the title's frames were not on the display";
    EXPECT_LT(handover.roughest, 80.0) << "coloured noise on the display " << handover.roughest_at
                                       << " VBlanks after the movie (" << handover.dark << " dark)";

    // The title's lines stay on top of the orbiting gems: every pixel of the
    // text (white in nearly all of the title's frames) is white in all.
    ASSERT_GE(title_text.frames, 100);
    int text_pixels = 0, covered = 0, first_covered = -1;
    for (size_t i = 0; i < title_text.white.size(); i++) {
        if (title_text.white[i] * 10 < title_text.frames * 9) continue;
        ++text_pixels;
        if (title_text.white[i] < title_text.frames) {
            ++covered;
            if (first_covered < 0) first_covered = int(i);
        }
    }
    EXPECT_GE(text_pixels, 500) << "the title's text was not found";
    EXPECT_EQ(covered, 0) << "text pixels covered in some frames, the first at (" << first_covered % 320 << ", "
                          << first_covered / 320 << ")";

    for (const Shot &s : shots) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(s.taken) << "frame " << s.frame << " was never shown";
        const TestPicture &pic = s.picture;
        ASSERT_EQ(pic.width, 320);
        ASSERT_EQ(pic.height, 240);
        // A drawn scene, not a blank or a single fill: many colours, and the
        // background (the title's dark sky) leaves a good part of the screen.
        std::set<uint32_t> colours;
        std::vector<uint32_t> all(pic.rgb.size() / 3);
        for (int y = 0; y < pic.height; y++)
            for (int x = 0; x < pic.width; x++) colours.insert(all[size_t(y) * 320 + size_t(x)] = pic.at(x, y));
        EXPECT_GE(colours.size(), 32u);
        size_t most = 0;
        for (uint32_t c : colours) {
            size_t n = 0;
            for (uint32_t v : all) n += v == c;
            most = std::max(most, n);
        }
        EXPECT_LT(most, all.size() * 3 / 4);

        if (std::string(s.name) == "title") {
            // The big title's letters are 8x8 font cells drawn on 24x24
            // pixels, from y 36: their last three pixel rows show the cell's
            // last texel row, which holds only the dark shadow. A light pixel
            // there is a texel of the cell below the letter's.
            int light = 0, first_x = -1;
            for (int y = 57; y < 60; y++)
                for (int x = 52; x < 268; x++) {
                    const uint8_t *c = &pic.rgb[(size_t(y) * 320 + size_t(x)) * 3];
                    if (c[0] >= 200 && c[1] >= 150 && c[2] >= 100 && ++light == 1) first_x = x;
                }
            EXPECT_EQ(light, 0) << "light pixels under the title's letters, the first at x " << first_x;
        }
        const std::string golden = test_source_dir() + "/content/demo/golden/" + s.name + ".png";
        EXPECT_EQ(test_picture_check(pic, golden, test_output_path(std::string("demo_") + s.name + "_actual.png")), "");
    }
    if (test_picture_update_golden()) GTEST_SKIP() << "wrote the pictures in content/demo/golden/";
}

}  // namespace
