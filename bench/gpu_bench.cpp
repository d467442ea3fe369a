// Software rasteriser fill rate: a 320x240 frame of textured, modulated and
// blended (or opaque) triangles fed through the GP0 port, at native scale and
// at scale 4.
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/soft/soft_raster.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

uint32_t pos(int x, int y) { return uint32_t(y & 0x7FF) << 16 | uint32_t(x & 0x7FF); }

// Texture page 1 with a 4-bit texture whose CLUT entries are all marked
// semi-transparent (so every pixel is blended, the costly case); the drawing
// area is one 320x240 frame.
void setup_gpu(int scale) {
    rb_select_backend(RB_KIND_SOFTWARE);
    gpu_trace_set_enabled(0); // measure drawing, not the diagnostic packet trace
    sw_set_scale(scale);
    gpu_reset(1);
    gpu_gp0_write(0xE3000000);
    gpu_gp0_write(0xE4000000 | 239u << 10 | 319u);
    gpu_gp0_write(0xE1000220); // dither on, blend mode B+F
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 64; x++)
            gpu_vram_array[size_t(y) * 1024 + 64 + size_t(x)] = uint16_t((x * 0x1111 + y * 0x0123) & 0xFFFF);
    for (int i = 0; i < 16; i++)
        gpu_vram_array[256 * 1024 + size_t(i)] = uint16_t(0x8000 | (i * 0x0842 + 0x0421));
}

// 2000 shaded, textured, semi-transparent triangles (GP0 36h; 34h draws them
// opaque), each inside a box of up to 32x32 pixels placed at random over the
// frame.
std::vector<uint32_t> make_frame(int triangles, double *area_out = nullptr, uint32_t command = 0x36) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> px(0, 319 - 32), py(0, 239 - 32), d(0, 32), uv(0, 200), c(64, 255);
    std::vector<uint32_t> words;
    words.reserve(size_t(triangles) * 9);
    const uint32_t clut = uint32_t(256 << 6) << 16, tpage = 0x0001u << 16;
    double area = 0;
    for (int t = 0; t < triangles; t++) {
        const int bx = px(rng), by = py(rng);
        const int u = uv(rng), v = uv(rng);
        int vx[3], vy[3];
        for (int k = 0; k < 3; k++) {
            const uint32_t colour = uint32_t(c(rng)) | uint32_t(c(rng)) << 8 | uint32_t(c(rng)) << 16;
            words.push_back(k == 0 ? command << 24 | colour : colour);
            const int dx = d(rng), dy = d(rng);
            vx[k] = bx + dx;
            vy[k] = by + dy;
            words.push_back(pos(bx + dx, by + dy));
            words.push_back((k == 0 ? clut : (k == 1 ? tpage : 0)) | uint32_t(v + dy) << 8 | uint32_t(u + dx));
        }
        const double a2 = double((vx[1] - vx[0]) * (vy[2] - vy[0]) - (vx[2] - vx[0]) * (vy[1] - vy[0]));
        area += (a2 < 0 ? -a2 : a2) / 2;
    }
    if (area_out)
        *area_out = area;
    return words;
}

// Sends one frame's packets per iteration and reports the frame and fill
// rates: covered 1x pixels per frame (triangle areas) and the 1x fill rate.
void play_frame(benchmark::State &state, const std::vector<uint32_t> &frame, int triangles, double area) {
    for (auto _ : state) {
        for (uint32_t w : frame)
            gpu_gp0_write(w);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * triangles);
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["px_per_frame"] = area;
    state.counters["px_per_s"] = benchmark::Counter(area * double(state.iterations()), benchmark::Counter::kIsRate);
    sw_set_scale(1);
}

void run_frame(benchmark::State &state, int scale, uint32_t command = 0x36) {
    setup_gpu(scale);
    const int triangles = 2000;
    double area = 0;
    const std::vector<uint32_t> frame = make_frame(triangles, &area, command);
    play_frame(state, frame, triangles, area);
}

void BM_TexturedBlendedFrame_Native(benchmark::State &state) { run_frame(state, 1); }
// 2000 Gouraud-shaded untextured opaque triangles (GP0 30h) in boxes of up
// to 32x32 pixels over the frame, with colours over the whole range.
void run_shaded_frame(benchmark::State &state, int scale) {
    setup_gpu(scale);
    const int triangles = 2000;
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> px(0, 319 - 32), py(0, 239 - 32), d(0, 32), c(0, 255);
    std::vector<uint32_t> frame;
    double area = 0;
    for (int t = 0; t < triangles; t++) {
        const int bx = px(rng), by = py(rng);
        int vx[3], vy[3];
        for (int k = 0; k < 3; k++) {
            const uint32_t colour = uint32_t(c(rng)) | uint32_t(c(rng)) << 8 | uint32_t(c(rng)) << 16;
            frame.push_back(k == 0 ? 0x30u << 24 | colour : colour);
            vx[k] = bx + d(rng);
            vy[k] = by + d(rng);
            frame.push_back(pos(vx[k], vy[k]));
        }
        const double a2 = double((vx[1] - vx[0]) * (vy[2] - vy[0]) - (vx[2] - vx[0]) * (vy[1] - vy[0]));
        area += (a2 < 0 ? -a2 : a2) / 2;
    }
    play_frame(state, frame, triangles, area);
}
void BM_ShadedFrame_Native(benchmark::State &state) { run_shaded_frame(state, 1); }
void BM_ShadedFrame_Scale4(benchmark::State &state) { run_shaded_frame(state, 4); }
void BM_TexturedBlendedFrame_Scale4(benchmark::State &state) { run_frame(state, 4); }
// The same triangles opaque: the modulated textured spans drawn eight pixels at a time.
void BM_TexturedOpaqueFrame_Native(benchmark::State &state) { run_frame(state, 1, 0x34); }
void BM_TexturedOpaqueFrame_Scale4(benchmark::State &state) { run_frame(state, 4, 0x34); }

// A landscape as a 3D scene draws it: 42 x 24 quads of about 7 x 6 pixels
// with jittered corners, each two Gouraud-modulated opaque triangles (GP0
// 34h) of about 20 pixels, 3 to 4 a row, textured from a 15-bit page beside
// the frame (x 640), dither on. The argument switches the lane kernel of
// textured triangles (1, the default) or leaves them to the general one (0).
void run_scene_frame(benchmark::State &state, int scale) {
    setup_gpu(scale);
    sw_set_triangle_lanes(int(state.range(0)));
    gpu_gp0_write(0xE1000200);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++)
            gpu_vram_array[size_t(y) * 1024 + 640 + size_t(x)] = uint16_t(((x * 37 + y * 11) & 0x7FFF) | 1);
    std::mt19937 rng(46);
    std::uniform_int_distribution<int> jitter(-1, 1), c(96, 224);
    int cx[25][43], cy[25][43];
    for (int j = 0; j <= 24; j++)
        for (int i = 0; i <= 42; i++) {
            cx[j][i] = 10 + i * 7 + (i % 42 ? jitter(rng) : 0);
            cy[j][i] = 40 + j * 6 + (j % 24 ? jitter(rng) : 0);
        }
    std::vector<uint32_t> frame;
    const uint32_t tpage = (10u | 2u << 7) << 16;
    double area = 0;
    auto tri = [&](int i0, int j0, int i1, int j1, int i2, int j2) {
        const int is[3] = {i0, i1, i2}, js[3] = {j0, j1, j2};
        for (int k = 0; k < 3; k++) {
            const uint32_t colour = uint32_t(c(rng)) | uint32_t(c(rng)) << 8 | uint32_t(c(rng)) << 16;
            frame.push_back(k == 0 ? 0x34u << 24 | colour : colour);
            frame.push_back(pos(cx[js[k]][is[k]], cy[js[k]][is[k]]));
            frame.push_back((k == 1 ? tpage : 0) | uint32_t((js[k] & 1) * 31) << 8 | uint32_t((is[k] & 1) * 31));
        }
        const double a2 = double((cx[j1][i1] - cx[j0][i0]) * (cy[j2][i2] - cy[j0][i0]) -
                                 (cx[j2][i2] - cx[j0][i0]) * (cy[j1][i1] - cy[j0][i0]));
        area += (a2 < 0 ? -a2 : a2) / 2;
    };
    for (int j = 0; j < 24; j++)
        for (int i = 0; i < 42; i++) {
            tri(i, j, i + 1, j, i, j + 1);
            tri(i + 1, j, i + 1, j + 1, i, j + 1);
        }
    const int triangles = 42 * 24 * 2;
    for (auto _ : state) {
        for (uint32_t w : frame)
            gpu_gp0_write(w);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * triangles);
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["px_per_frame"] = area;
    sw_set_scale(1);
    sw_set_triangle_lanes(1);
}

void BM_SceneTrianglesFrame_Native(benchmark::State &state) { run_scene_frame(state, 1); }
void BM_SceneTrianglesFrame_Scale4(benchmark::State &state) { run_scene_frame(state, 4); }

// A full-frame 320x240 textured sprite, for the rectangle path's fill rate.
void BM_SpriteFill_Native(benchmark::State &state) {
    setup_gpu(1);
    gpu_gp0_write(0xE1000001);
    for (auto _ : state) {
        for (int y = 0; y < 240; y += 240)
            for (int x = 0; x < 320; x += 256) {
                gpu_gp0_write(0x64808080);
                gpu_gp0_write(pos(x, y));
                gpu_gp0_write(uint32_t(256 << 6) << 16);
                gpu_gp0_write(240u << 16 | 256u);
            }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 320 * 240);
}

} // namespace

BENCHMARK(BM_TexturedBlendedFrame_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TexturedBlendedFrame_Scale4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TexturedOpaqueFrame_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TexturedOpaqueFrame_Scale4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneTrianglesFrame_Native)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneTrianglesFrame_Scale4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadedFrame_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadedFrame_Scale4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpriteFill_Native)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
