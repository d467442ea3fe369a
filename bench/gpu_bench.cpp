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

void run_frame(benchmark::State &state, int scale, uint32_t command = 0x36) {
    setup_gpu(scale);
    const int triangles = 2000;
    double area = 0;
    const std::vector<uint32_t> frame = make_frame(triangles, &area, command);
    for (auto _ : state) {
        for (uint32_t w : frame)
            gpu_gp0_write(w);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * triangles);
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Covered 1x pixels per frame (triangle areas), and the 1x fill rate.
    state.counters["px_per_frame"] = area;
    state.counters["px_per_s"] = benchmark::Counter(area * double(state.iterations()), benchmark::Counter::kIsRate);
    sw_set_scale(1);
}

void BM_TexturedBlendedFrame_Native(benchmark::State &state) { run_frame(state, 1); }
void BM_TexturedBlendedFrame_Scale4(benchmark::State &state) { run_frame(state, 4); }
// The same triangles opaque: the modulated textured spans drawn eight pixels at a time.
void BM_TexturedOpaqueFrame_Native(benchmark::State &state) { run_frame(state, 1, 0x34); }
void BM_TexturedOpaqueFrame_Scale4(benchmark::State &state) { run_frame(state, 4, 0x34); }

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
BENCHMARK(BM_SpriteFill_Native)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
