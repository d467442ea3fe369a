// CHD reading speed: the whole disc's user data (and audio sectors) read
// through our CHD reader, next to `chdman extractcd` of the same file in
// the same run, once per codec. The source disc (a 47 MB data track of
// half-compressible sectors and a 4000-sector audio track) and its CHDs
// are written once to the temporary folder and reused.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/disc/image.h"
#include "media/tests/chd_fixtures.h"
#include "tools/cdsector.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDataSectors = 20000;
constexpr uint32_t kAudioSectors = 4000;

fs::path folder() { return fs::temp_directory_path() / "qv_chd_bench"; }

bool run(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::path source_cue() {
    fs::path dir = folder();
    fs::create_directories(dir);
    fs::path bin = dir / "src.bin", cue = dir / "src.cue";
    std::error_code ec;
    if (fs::file_size(bin, ec) == uint64_t(kDataSectors + kAudioSectors) * 2352 && fs::exists(cue)) return cue;
    std::ofstream o(bin, std::ios::binary | std::ios::trunc);
    uint32_t seed = 1;
    uint8_t sector[2352], data[2048];
    for (uint32_t lba = 0; lba < kDataSectors; lba++) {
        // Half words from a small vocabulary, half noise: compressible like game data.
        for (uint32_t i = 0; i < 2048; i++) {
            seed = seed * 1103515245u + 12345u;
            data[i] = (i / 256) % 2 ? uint8_t(seed >> 24) : uint8_t("the quick brown fox jumps "[(lba + i) % 26]);
        }
        cd_build_mode2_form1(sector, lba, data, CD_SUBMODE_DATA);
        o.write(reinterpret_cast<const char *>(sector), 2352);
    }
    for (uint32_t s = 0; s < kAudioSectors; s++) {
        for (uint32_t i = 0; i < 588; i++) {
            double t = (s * 588.0 + i) / 44100.0;
            int16_t l = int16_t(8000 * std::sin(t * 2 * M_PI * 440) + 2000 * std::sin(t * 2 * M_PI * 1230));
            int16_t r = int16_t(7000 * std::sin(t * 2 * M_PI * 330));
            std::memcpy(sector + i * 4, &l, 2);
            std::memcpy(sector + i * 4 + 2, &r, 2);
        }
        o.write(reinterpret_cast<const char *>(sector), 2352);
    }
    o.close();
    std::ofstream c(cue);
    c << "FILE \"src.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      << "  TRACK 02 AUDIO\n    INDEX 00 " << "04:26:50\n    INDEX 01 04:28:50\n";
    return cue;
}

fs::path chd_for(const std::string &codec) {
    fs::path cue = source_cue();
    fs::path chd = folder() / (codec + ".chd");
    if (fs::exists(chd)) return chd;
    if (codec == "cdzs") {
        // This chdman has no zstd codec: the file is written the way the
        // CHD tests write theirs.
        DiscImage src;
        if (!disc_image_open(&src, cue) || !fixture::write_cdzs_chd(src, chd)) return {};
        return chd;
    }
    if (!run({"chdman", "createcd", "-f", "-i", cue.string(), "-o", chd.string(), "-c", codec})) return {};
    return chd;
}

void BM_ChdReadWhole(benchmark::State &state, const char *codec) {
    fs::path chd = chd_for(codec);
    if (chd.empty()) {
        state.SkipWithError("chdman could not make the file");
        return;
    }
    uint8_t buf[2352];
    uint64_t bytes = 0;
    for (auto _ : state) {
        DiscImage img;
        if (!disc_image_open(&img, chd)) {
            state.SkipWithError(img.error.c_str());
            return;
        }
        uint32_t end = disc_image_leadout(&img);
        uint32_t audio = disc_image_track_pregap(&img, 2);
        for (uint32_t lba = 0; lba < end; lba++) {
            bool ok = lba < audio ? disc_image_read_user(&img, lba, buf) : disc_image_read_raw(&img, lba, buf);
            if (!ok) {
                state.SkipWithError("read failed");
                return;
            }
            benchmark::DoNotOptimize(buf[0]);
        }
        bytes += uint64_t(audio) * 2048 + uint64_t(end - audio) * 2352;
    }
    state.SetBytesProcessed(int64_t(bytes));
}

void BM_ChdmanExtract(benchmark::State &state, const char *codec) {
    fs::path chd = chd_for(codec);
    if (chd.empty()) {
        state.SkipWithError("chdman could not make the file");
        return;
    }
    fs::path out = folder() / "out";
    for (auto _ : state) {
        if (!run({"chdman", "extractcd", "-f", "-i", chd.string(), "-o", (out.string() + ".cue"), "-ob",
                  (out.string() + ".bin")})) {
            state.SkipWithError("chdman extractcd failed (chdman 0.251 has no zstd codec)");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataSectors + kAudioSectors) * 2352);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ChdReadWhole, cdlz, "cdlz")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ChdmanExtract, cdlz, "cdlz")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ChdReadWhole, cdzl, "cdzl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ChdmanExtract, cdzl, "cdzl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ChdReadWhole, cdfl, "cdfl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ChdmanExtract, cdfl, "cdfl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ChdReadWhole, cdzs, "cdzs")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ChdmanExtract, cdzs, "cdzs")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ChdReadWhole, default_mix, "cdlz,cdzl,cdfl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ChdmanExtract, default_mix, "cdlz,cdzl,cdfl")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
