// HD texture packs: CPU per textured draw with no pack, with a pack that has
// nothing for the draw, and with a match; the preload of the demo's example
// pack; and the decode throughput of a pack's worker thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/png.h"
#include "replace/hashed_match.h"
#include "replace/hashed_walk.h"
#include "replace/hdtex_lookup.h"
#include "replace/hdtex_session.h"
#include "replace/numeric_pack.h"
#include "base/env_switch.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kTpage = 10 | 2 << 7; // 15-bit texture page at x 640
std::vector<uint16_t> vram(524288);

fs::path temp_dir() {
    char tmpl[] = "/tmp/qv_hdtex_bench_XXXXXX";
    return mkdtemp(tmpl);
}

void write_png(const fs::path &p, uint32_t w, uint32_t h) {
    fs::create_directories(p.parent_path());
    std::vector<uint8_t> px(size_t(w) * h * 4, 200);
    FILE *f = std::fopen(p.c_str(), "wb");
    host_png_write(f, px.data(), w, h, 4);
    std::fclose(f);
}

uint32_t upload_crc() {
    std::vector<uint16_t> w;
    for (int y = 0; y < 64; y++)
        w.insert(w.end(), vram.begin() + y * 1024 + 640, vram.begin() + y * 1024 + 704);
    return hdtex_vram_crc32(w.data(), w.size());
}

void draw_loop(benchmark::State &state) {
    const int bounds[4] = {4, 4, 60, 60};
    for (auto _ : state) {
        HdTexLookupResult r;
        const bool hit = hdtex_session_draw_lookup(kTpage, 0, 0, bounds, 0, false, &r);
        benchmark::DoNotOptimize(hit);
        if (hit)
            hdtex_release_result(&r);
    }
}

// The draw pass's question with no session: what a run without a pack pays
// at most (the OpenGL renderer does not even ask while HD texture mode is off).
void BM_TexturedDrawNoPack(benchmark::State &state) {
    hdtex_session_destroy();
    hdtex_set_vram(vram.data());
    draw_loop(state);
    state.counters["active"] = hdtex_active();
}
BENCHMARK(BM_TexturedDrawNoPack);

// A hashed pack with an image that matches nothing the draw samples.
void BM_TexturedDrawPackNoMatch(benchmark::State &state) {
    const fs::path root = temp_dir();
    write_png(root / "replacements" / "texupload-C16-0000000000001234-64x64-0-0-64x64.png", 256, 256);
    hdtex_set_vram(vram.data());
    char e[256];
    if (!hdtex_session_reload(root.c_str(), true, false, e, sizeof e)) {
        state.SkipWithError(e);
        return;
    }
    hdtex_track_upload(640, 0, 64, 64);
    draw_loop(state);
    hdtex_session_destroy();
    fs::remove_all(root);
}
BENCHMARK(BM_TexturedDrawPackNoMatch);

// A numeric pack whose preloaded image replaces the draw's texture.
void BM_TexturedDrawMatch(benchmark::State &state) {
    for (size_t i = 0; i < vram.size(); i++)
        vram[i] = uint16_t(i * 40503u);
    const fs::path root = temp_dir();
    char name[32];
    std::snprintf(name, sizeof name, "%08X-0.png", upload_crc());
    std::ofstream(root / "Hashes.ini") << "";
    write_png(root / "a-texture-replacements" / name, 256, 256);
    hdtex_set_vram(vram.data());
    char e[256];
    if (!hdtex_session_reload(root.c_str(), true, false, e, sizeof e)) {
        state.SkipWithError(e);
        return;
    }
    hdtex_track_upload(640, 0, 64, 64);
    draw_loop(state);
    HdTexDiag d;
    hdtex_diag(&d);
    state.counters["ready_draws"] = double(d.ready_draws);
    hdtex_session_destroy();
    fs::remove_all(root);
}
BENCHMARK(BM_TexturedDrawMatch);

// Loading the demo's example pack (hashed layout), preload included.
void BM_PreloadDemoPack(benchmark::State &state) {
    const char *bin = env_raw("QV_BINARY_DIR");
    const std::string root = std::string(bin ? bin : "build") + "/bin/demo-texture-packs/hashed";
    if (!fs::exists(root)) {
        state.SkipWithError("the demo's texture packs were not built (set QV_BINARY_DIR to the build folder)");
        return;
    }
    hdtex_set_vram(vram.data());
    for (auto _ : state) {
        char e[256];
        if (!hdtex_session_reload(root.c_str(), true, false, e, sizeof e)) {
            state.SkipWithError(e);
            return;
        }
        state.PauseTiming();
        hdtex_session_destroy();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PreloadDemoPack)->Unit(benchmark::kMillisecond);

// Images of 256 x 256 decoded by a hashed pack's worker on demand.
void BM_WorkerDecodeThroughput(benchmark::State &state) {
    const fs::path root = temp_dir();
    const int n = 32;
    for (int i = 0; i < n; i++) {
        char name[96];
        std::snprintf(name, sizeof name, "texupload-C16-%016X-64x64-0-0-64x64.png", i + 1);
        write_png(root / "replacements" / name, 256, 256);
    }
    int64_t images = 0;
    for (auto _ : state) {
        HashedPack *pack = nullptr;
        char e[256];
        hdtex_walk_replacements(root.c_str(), &pack, e, sizeof e);
        for (uint64_t entry = 1; entry <= uint64_t(n); entry++)
            hdtex_hashed_request_image(pack, entry);
        for (uint64_t entry = 1; entry <= uint64_t(n); entry++) {
            HdTexImageView v;
            while (hdtex_hashed_get_image(pack, entry, &v) == 0) {
                hdtex_hashed_request_image(pack, entry);
                std::this_thread::yield();
            }
            hdtex_image_view_release(&v);
        }
        images += n;
        hdtex_hashed_destroy(pack);
    }
    state.SetItemsProcessed(images);
    fs::remove_all(root);
}
BENCHMARK(BM_WorkerDecodeThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Restoring the largest upload-tracker blob a side file may hold: one upload
// of 262,144 pieces tiling VRAM, listed in a scrambled order.
void BM_TrackerRestoreLargestBlob(benchmark::State &state) {
    std::vector<uint8_t> b;
    auto put = [&b](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++) b.push_back(uint8_t(v >> (8 * i)));
    };
    b.insert(b.end(), {'H', 'D', 'T', '1'});
    put(1, 4);
    put(2, 8);
    put(1, 4);
    put(0, 4);
    put(1, 8);
    put(0, 4);
    put(1024, 2);
    put(512, 2);
    put(262144, 4);
    std::vector<uint32_t> order(262144);
    for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
    uint32_t seed = 12345;
    for (size_t i = order.size() - 1; i > 0; i--) {
        seed = seed * 1103515245u + 12345u;
        std::swap(order[i], order[(seed >> 8) % (i + 1)]);
    }
    for (uint32_t k : order) {
        const uint32_t x = (k % 512) * 2, y = k / 512;
        for (uint32_t v : {x, y, 2u, 1u, x, y}) put(v, 2);
    }
    for (auto _ : state) {
        NumericPack pack;
        benchmark::DoNotOptimize(hdtex_tracker_restore(&pack, b.data(), b.size()));
    }
}
BENCHMARK(BM_TrackerRestoreLargestBlob)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
