// HD movie frames at 4x (the demo intro's pack, 1024 x 640 JPEG pictures):
// the loader's decode of one picture with stb_image, the upload and draw
// of a new picture by the OpenGL present path (llvmpipe, EGL surfaceless,
// a 1920 x 1080 window; glFinish ends each iteration). Each is reported against
// the movie's frame time at 15 and 30 frames a second in a closing line.
// The pack is the build's (build/bin/demo-fmv-hd); QV_FMV_HD_PACK names
// another folder.
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/gl_standin_window.h"
#include "gl/gl_api.h"
#include "gl/gl_context.h"
#include "present/gl_compose.h"
#include "present/gl_entry.h"
#include "present/gl_postfx.h"
#include "base/env_switch.h"

namespace fs = std::filesystem;

namespace {

std::string pack() {
    if (const char *p = env_raw("QV_FMV_HD_PACK")) return p;
#ifdef QV_FMV_HD_DEFAULT
    return QV_FMV_HD_DEFAULT;
#else
    return "";
#endif
}

std::string read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_DecodeHdFrame4x(benchmark::State &state) {
    const std::string jpg = read(fs::path(pack()) / "intro_disc1" / "frames" / "000030.jpg");
    if (jpg.empty()) {
        state.SkipWithError("no HD movie pack (build the demo, or set QV_FMV_HD_PACK)");
        return;
    }
    int w = 0, h = 0;
    for (auto _ : state) {
        int c = 0;
        stbi_uc *px = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(jpg.data()), int(jpg.size()), &w, &h,
                                            &c, 4);
        benchmark::DoNotOptimize(px);
        stbi_image_free(px);
    }
    state.counters["width"] = w;
    state.counters["height"] = h;
}
BENCHMARK(BM_DecodeHdFrame4x)->Unit(benchmark::kMillisecond)->UseRealTime();

GLuint g_window = 0;
GLuint window_hook() { return g_window; }
void window_size(int *w, int *h) {
    *w = 1920;
    *h = 1080;
}
void finish() { glFinish(); }

// A new HD picture each iteration: upload and draw, then the driver's work.
void BM_UploadHdFrame4x(benchmark::State &state) {
    std::vector<std::vector<uint8_t>> frames;
    int w = 0, h = 0;
    for (int f = 30; f < 32; f++) {
        char name[32];
        std::snprintf(name, sizeof name, "%06d.jpg", f);
        const std::string jpg = read(fs::path(pack()) / "intro_disc1" / "frames" / name);
        int c = 0;
        stbi_uc *px = jpg.empty() ? nullptr
                                  : stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(jpg.data()),
                                                          int(jpg.size()), &w, &h, &c, 4);
        if (!px) {
            state.SkipWithError("no HD movie pack (build the demo, or set QV_FMV_HD_PACK)");
            return;
        }
        frames.emplace_back(px, px + size_t(w) * size_t(h) * 4);
        stbi_image_free(px);
    }
    BenchGlWindow window;
    if (!bench_gl_window_open(state, &window)) return;
    GlContext *ctx = window.context;
    g_window = window.framebuffer;
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_window_framebuffer_hook = window_hook;
    gl_present_set_window_size_source(window_size);
    gl_present_finish_hook = finish;
    uint64_t serial = 1;
    // The first present makes the texture; those measured replace its pixels.
    gl_present_fmv_frame(GlMovieFrame{frames[0].data(), w, h, serial++});
    for (auto _ : state) {
        const std::vector<uint8_t> &f = frames[serial & 1];
        gl_present_fmv_frame(GlMovieFrame{f.data(), w, h, serial++});
    }
    state.counters["width"] = w;
    state.counters["height"] = h;
    gl_window_framebuffer_hook = nullptr;
    gl_present_set_window_size_source(nullptr);
    gl_present_finish_hook = nullptr;
    gl_present_forget();
    gl_context_close(ctx);
}
BENCHMARK(BM_UploadHdFrame4x)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Google Benchmark's main, then the per-frame figure against the movie's
// frame rate from the two measurements above.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    struct Reporter : benchmark::ConsoleReporter {
        double decode = 0, upload = 0;
        void ReportRuns(const std::vector<Run> &runs) override {
            for (const Run &r : runs) {
                const double s = r.GetAdjustedRealTime() / 1000.0;  // ms -> s
                if (r.benchmark_name().find("Decode") != std::string::npos) decode = s;
                if (r.benchmark_name().find("Upload") != std::string::npos) upload = s;
            }
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.decode > 0 && reporter.upload > 0) {
        const double per = reporter.decode + reporter.upload;
        std::printf("HD movie frame at 4x: decode %.2f ms + upload and draw %.2f ms = %.2f ms per frame; "
                    "%.0f%% of a 15 fps frame (66.7 ms), %.0f%% of a 30 fps frame (33.3 ms); "
                    "the six loader threads decode in parallel\n",
                    reporter.decode * 1000, reporter.upload * 1000, per * 1000, per * 1500, per * 3000);
    }
    benchmark::Shutdown();
    return 0;
}
