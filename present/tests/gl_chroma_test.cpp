// Chroma smoothing of 24-bit frames presented from the CPU: with the
// renderer's option on, each pixel keeps its brightness but takes the
// colour of its neighbourhood (red and blue stripes one pixel wide mix),
// every such frame is counted, and frames of a 15-bit display or with the
// option off keep their own colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "gl/gl_options.h"
#include "present/gl_entry.h"
#include "present/tests/gl_fixture.h"

namespace {

struct GlChroma : GlPresent {
    void TearDown() override {
        gl_fmv_chroma(0);
        gl_present_set_movie(0, 0, 0);
        GlPresent::TearDown();
    }
};

// Pixels of the 640x480 window showing 320x240 stripes (each 2x2 on screen)
// with red and blue both present.
int mixed_pixels(const Picture &p) {
    int n = 0;
    for (int y = 100; y < 380; y += 3)
        for (int x = 100; x < 540; x++) n += p.at(x, y)[0] > 20 && p.at(x, y)[2] > 20;
    return n;
}

TEST_F(GlChroma, TwentyFourBitFramesTakeTheirNeighboursColour) {
    make_window(640, 480);
    std::vector<uint32_t> px(320 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) px[size_t(y) * 320 + size_t(x)] = (x & 1) ? 0xFF0000E0u : 0xFFE00000u;
    struct Case {
        int option, depth24;
        bool smoothed;
    } cases[] = {{0, 1, false}, {1, 1, true}, {1, 0, false}, {0, 0, false}};
    for (const Case &c : cases) {
        gl_fmv_chroma(c.option);
        gl_present_set_movie(0, 0, c.depth24);
        const uint64_t before = gl_fmv_chroma_stats();
        gl_present(px.data(), 320, 240, 0, 1, 0);
        const Picture p = read_window();
        if (c.smoothed) {
            save_png(test_output_path("present_chroma_smoothed.png"), p);
        }
        EXPECT_EQ(gl_fmv_chroma_stats() - before, c.smoothed ? 1u : 0u) << c.option << "," << c.depth24;
        const int mixed = mixed_pixels(p);
        if (c.smoothed)
            EXPECT_GT(mixed, 440 * 90) << "every stripe takes both colours";
        else
            EXPECT_EQ(mixed, 0) << c.option << "," << c.depth24;
    }
}

}  // namespace
