// Disc read throughput through the drive's disc facade: a 600 MB raw
// Mode 2 image (one data track described by a cue sheet) read end to end,
// user data and whole raw sectors. The image is written once to the
// temporary folder and reused while its size matches, so runs after the
// first read from the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "media/disc/facade.h"
#include "media/disc/image.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSectors = 255102;  // 600,000,000 bytes / 2352

fs::path bench_folder() { return fs::temp_directory_path() / "qv_media_bench"; }

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Writes the image unless a file of the right size is already there.
fs::path ensure_image() {
    fs::path dir = bench_folder();
    fs::create_directories(dir);
    fs::path bin = dir / "disc.bin", cue = dir / "disc.cue";
    std::error_code ec;
    if (fs::file_size(bin, ec) != uint64_t(kSectors) * kDiscRawSectorSize || ec) {
        fs::path tmp = dir / "disc.bin.part";
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        std::vector<uint8_t> chunk(size_t(kDiscRawSectorSize) * 256);
        for (uint32_t base = 0; base < kSectors; base += 256) {
            uint32_t n = std::min<uint32_t>(256, kSectors - base);
            for (uint32_t k = 0; k < n; k++) {
                uint8_t *s = chunk.data() + size_t(k) * kDiscRawSectorSize;
                uint32_t lba = base + k, a = lba + 150;
                memset(s, 0xFF, 12);
                s[0] = s[11] = 0;
                s[12] = bcd(a / 4500);
                s[13] = bcd(a / 75 % 60);
                s[14] = bcd(a % 75);
                s[15] = 2;
                memset(s + 16, 0, 8);
                for (uint32_t i = 24; i < kDiscRawSectorSize; i++) s[i] = uint8_t(lba + i);
            }
            o.write(reinterpret_cast<const char *>(chunk.data()), std::streamsize(size_t(n) * kDiscRawSectorSize));
        }
        o.close();
        fs::rename(tmp, bin);
    }
    std::ofstream(cue) << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    return cue;
}

DiscImage &image() {
    static DiscImage img;
    if (!img.open && !disc_image_open(&img, ensure_image())) {
        fprintf(stderr, "media_bench: %s\n", img.error.c_str());
        abort();
    }
    return img;
}

void read_track(benchmark::State &state, bool raw) {
    DiscImage &img = image();
    uint32_t leadout = disc_leadout(&img);
    std::vector<uint8_t> sector(kDiscRawSectorSize);
    for (auto _ : state) {
        for (uint32_t lba = 0; lba < leadout; lba++) {
            bool ok = raw ? disc_read_raw(&img, lba, sector.data(), sector.size())
                          : disc_read_user(&img, lba, sector.data(), sector.size());
            if (!ok) {
                state.SkipWithError("sector read failed");
                return;
            }
            benchmark::DoNotOptimize(sector.data());
        }
    }
    uint64_t bytes = uint64_t(leadout) * (raw ? kDiscRawSectorSize : kDiscUserSectorSize);
    state.SetBytesProcessed(int64_t(bytes * state.iterations()));
    state.counters["MB/s"] =
        benchmark::Counter(double(bytes) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_DataTrackUserReads(benchmark::State &state) { read_track(state, false); }
void BM_DataTrackRawReads(benchmark::State &state) { read_track(state, true); }

}  // namespace

BENCHMARK(BM_DataTrackUserReads)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DataTrackRawReads)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
