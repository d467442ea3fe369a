// HD movie frames through the OpenGL present: the window must show the
// decoded picture fitted at its own aspect, centred between black bars,
// sampled as a linear filter samples it (compared with a reference
// computed here on the CPU), and a frame whose serial did not change is
// drawn again without being uploaded again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "present/gl_entry.h"
#include "present/present_ring.h"
#include "present/tests/gl_fixture.h"

namespace {

struct GlMovie : GlPresent {
    void TearDown() override {
        gl_present_set_movie_matcher(GlMovieMatcher{});
        gl_present_set_movie(0, 0, 0);
        GlPresent::TearDown();
    }
};

// RGBA bytes of a picture (alpha 255).
std::vector<uint8_t> rgba_of(const Picture &p) {
    std::vector<uint8_t> out(size_t(p.w) * size_t(p.h) * 4);
    for (size_t i = 0; i < size_t(p.w) * size_t(p.h); i++) {
        out[i * 4 + 0] = p.rgb[i * 3 + 0];
        out[i * 4 + 1] = p.rgb[i * 3 + 1];
        out[i * 4 + 2] = p.rgb[i * 3 + 2];
        out[i * 4 + 3] = 255;
    }
    return out;
}

Picture crop(const Picture &p, int x0, int y0, int w, int h) {
    Picture c;
    c.w = w;
    c.h = h;
    c.rgb.resize(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int k = 0; k < 3; k++) c.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(k)] = p.at(x0 + x, y0 + y)[k];
    return c;
}

// What a linear filter shows of `src` stretched over a vw x vh box: pixel
// centres map onto the picture's own extent, taps are clamped to its edge.
Picture bilinear(const Picture &src, int vw, int vh) {
    Picture out;
    out.w = vw;
    out.h = vh;
    out.rgb.resize(size_t(vw) * size_t(vh) * 3);
    for (int y = 0; y < vh; y++) {
        double ty = std::clamp((y + 0.5) * src.h / vh - 0.5, 0.0, double(src.h - 1));
        int y0 = int(ty), y1 = std::min(y0 + 1, src.h - 1);
        double fy = ty - y0;
        for (int x = 0; x < vw; x++) {
            double tx = std::clamp((x + 0.5) * src.w / vw - 0.5, 0.0, double(src.w - 1));
            int x0 = int(tx), x1 = std::min(x0 + 1, src.w - 1);
            double fx = tx - x0;
            for (int k = 0; k < 3; k++) {
                double top = src.at(x0, y0)[k] * (1 - fx) + src.at(x1, y0)[k] * fx;
                double bot = src.at(x0, y1)[k] * (1 - fx) + src.at(x1, y1)[k] * fx;
                out.rgb[(size_t(y) * size_t(vw) + size_t(x)) * 3 + size_t(k)] =
                    uint8_t(std::lround(top * (1 - fy) + bot * fy));
            }
        }
    }
    return out;
}

// Window pixels of the box (x, y, w, h) that differ from `ref` by more
// than `tol` in any channel; every pixel outside the box must be black.
void expect_placed(const Picture &shot, const Picture &ref, int bx, int by, int tol, const char *what) {
    size_t off = 0, bars = 0;
    for (int y = 0; y < shot.h; y++)
        for (int x = 0; x < shot.w; x++) {
            const uint8_t *c = shot.at(x, y);
            const bool inside = x >= bx && x < bx + ref.w && y >= by && y < by + ref.h;
            if (!inside) {
                bars += !is_black(c);
                continue;
            }
            const uint8_t *r = ref.at(x - bx, y - by);
            for (int k = 0; k < 3; k++)
                if (std::abs(int(c[k]) - int(r[k])) > tol) {
                    off++;
                    break;
                }
        }
    EXPECT_EQ(bars, 0u) << what << ": bars must be black";
    EXPECT_EQ(off, 0u) << what << ": pixels differing from the reference by more than " << tol;
}

TEST_F(GlMovie, WideFrameIsLetterboxedAndSampledLikeTheDecodedPicture) {
    // A decoded picture cut to 2.35:1: 320 x 136.
    const Picture full = load_content("content/gputests/nodisc_expected.png");
    ASSERT_EQ(full.w, 320);
    const Picture pic = crop(full, 0, 52, 320, 136);
    const std::vector<uint8_t> rgba = rgba_of(pic);
    make_window(640, 480);
    present_record_reset();
    GlMovieFrame f;
    f.rgba = rgba.data();
    f.width = pic.w;
    f.height = pic.h;
    f.serial = 1;
    gl_present_fmv_frame(f);
    EXPECT_EQ(g_finishes, 1);
    const Picture shot = read_window();
    expect_placed(shot, bilinear(pic, 640, 272), 0, 104, 3, "2.35:1 frame");
    save_png(test_output_path("present_movie_letterbox.png"), shot);
    // The present record says a movie frame and where it went.
    PresentRecord r{};
    ASSERT_EQ(present_record_total(), 1u);
    ASSERT_TRUE(present_record_get(0, &r));
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.display[2], 320);
    EXPECT_EQ(r.display[3], 136);
    EXPECT_EQ(r.view[1], 104);
    EXPECT_EQ(r.view[3], 272);
    EXPECT_EQ(gl_present_compose_stats().last_kind, 2);
}

TEST_F(GlMovie, TallFrameIsPillarboxed) {
    const Picture full = load_content("content/gputests/nodisc_expected.png");
    const Picture pic = crop(full, 100, 20, 90, 180);  // 1:2
    const std::vector<uint8_t> rgba = rgba_of(pic);
    make_window(640, 480);
    GlMovieFrame f{rgba.data(), pic.w, pic.h, 7};
    gl_present_fmv_frame(f);
    // 640 * 180 / 90 = 1280 > 480: the height fills, width 480 * 90 / 180.
    expect_placed(read_window(), bilinear(pic, 240, 480), 200, 0, 3, "1:2 frame");
}

TEST_F(GlMovie, UploadsOnlyForANewSerialOrSize) {
    make_window(320, 240);
    std::vector<uint8_t> red(64 * 48 * 4), blue(64 * 48 * 4);
    for (size_t i = 0; i < 64 * 48; i++) {
        red[i * 4] = 255;
        red[i * 4 + 3] = 255;
        blue[i * 4 + 2] = 255;
        blue[i * 4 + 3] = 255;
    }
    const GlMovieStats s0 = gl_present_fmv_stats();
    gl_present_fmv_frame(GlMovieFrame{red.data(), 64, 48, 10});
    EXPECT_EQ(read_window().at(160, 120)[0], 255);
    // Same serial, other pixels: drawn again, but from the texture.
    gl_present_fmv_frame(GlMovieFrame{blue.data(), 64, 48, 10});
    Picture p = read_window();
    EXPECT_EQ(p.at(160, 120)[0], 255);
    EXPECT_EQ(p.at(160, 120)[2], 0);
    EXPECT_EQ(g_finishes, 2);
    // A new serial updates the storage in place.
    gl_present_fmv_frame(GlMovieFrame{blue.data(), 64, 48, 11});
    EXPECT_EQ(read_window().at(160, 120)[2], 255);
    // A new size allocates it again.
    gl_present_fmv_frame(GlMovieFrame{red.data(), 48, 64, 11});
    p = read_window();
    EXPECT_EQ(p.at(160, 120)[0], 255);
    EXPECT_TRUE(is_black(p.at(10, 120))) << "a 3:4 frame is pillarboxed";
    const GlMovieStats s1 = gl_present_fmv_stats();
    EXPECT_EQ(s1.presents - s0.presents, 4u);
    EXPECT_EQ(s1.uploads - s0.uploads, 2u);
    EXPECT_EQ(s1.sub_uploads - s0.sub_uploads, 1u);
}

// The HD movie matcher sees 24-bit frames and may replace them.
std::vector<uint8_t> g_hd(160 * 90 * 4, 0);
int g_offers = 0, g_resets = 0, g_visible = -1;
uint32_t g_serial_seen = 0;
int give_hd(const uint32_t *, int, int, int visible_width, const GlMovieStreamInfo &stream, GlMovieFrame *out) {
    g_offers++;
    g_visible = visible_width;
    g_serial_seen = stream.decode_serial;
    *out = GlMovieFrame{g_hd.data(), 160, 90, 1};
    return 1;
}
void count_reset() { g_resets++; }

TEST_F(GlMovie, TwentyFourBitFramesAreOfferedToTheMatcher) {
    for (size_t i = 0; i < 160 * 90; i++) {
        g_hd[i * 4 + 1] = 200;
        g_hd[i * 4 + 3] = 255;
    }
    g_offers = g_resets = 0;
    GlMovieMatcher m;
    m.substitute = give_hd;
    m.reset = count_reset;
    gl_present_set_movie_matcher(m);
    make_window(640, 480);
    std::vector<uint32_t> px(320 * 240, 0xFF800000u);
    gl_present_set_movie(0, 0, 1);
    GlMovieStreamInfo stream;
    stream.decode_serial = 77;
    gl_present(px.data(), 320, 240, 1, 0, 256, &stream);
    EXPECT_EQ(g_offers, 1);
    EXPECT_EQ(g_visible, 256);
    EXPECT_EQ(g_serial_seen, 77u);
    Picture p = read_window();
    // 16:9 in 4:3: 640 x 360 at y 60, green.
    EXPECT_EQ(p.at(320, 240)[1], 200);
    EXPECT_EQ(p.at(320, 240)[0], 0);
    EXPECT_TRUE(is_black(p.at(320, 30)));
    EXPECT_FALSE(is_black(p.at(320, 61)));
    // A 15-bit picture: the matcher is told no movie is shown, the frame
    // itself is presented.
    gl_present_set_movie(0, 0, 0);
    gl_present(px.data(), 320, 240, 0, 0, 0);
    EXPECT_EQ(g_offers, 1);
    EXPECT_EQ(g_resets, 1);
    EXPECT_EQ(read_window().at(320, 240)[0], 0x80);
}

}  // namespace
