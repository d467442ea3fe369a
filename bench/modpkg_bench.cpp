// Mod package archives: the package system's own DEFLATE decoder beside
// zlib's inflate on the same entry in one run (goal: within 2x of zlib),
// and the install of a 50 MiB package (staging, extraction with CRC checks,
// manifest, publish) into a fresh mods folder.
#include <unistd.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "modpkg/manager.h"
#include "modpkg/zip.h"

namespace fs = std::filesystem;

namespace {

// Package-like content: text, repeated tables and some noise, 16 MiB.
const std::string &plain() {
    static const std::string data = [] {
        std::string d;
        std::mt19937 rng(7);
        const char *words[] = {"texture ", "level ", "0x80010000 ", "gem ", "sector ", "manifest ", "vertex "};
        while (d.size() < (16u << 20)) {
            uint32_t r = rng();
            if (r % 5 == 0) {
                for (int i = 0; i < 64; i++) d += char(rng());
            } else if (r % 5 == 1) {
                for (int i = 0; i < 256; i++) d += char(i * 3 + (r & 7));
            } else {
                for (int i = 0; i < 16; i++) d += words[rng() % 7];
            }
        }
        d.resize(16u << 20);
        return d;
    }();
    return data;
}

std::string deflate_raw(const std::string &data, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

const std::string &packed() {
    static const std::string s = deflate_raw(plain(), 6);
    return s;
}

void rate(benchmark::State &state) {
    state.SetBytesProcessed(int64_t(plain().size()) * int64_t(state.iterations()));
}

void BM_inflate_modpkg(benchmark::State &state) {
    packed();  // made before the timing starts
    PkgBytes out;
    for (auto _ : state) {
        if (!pkg_inflate(reinterpret_cast<const uint8_t *>(packed().data()), packed().size(), plain().size(), out)) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    rate(state);
}

void BM_inflate_zlib(benchmark::State &state) {
    packed();
    std::vector<uint8_t> out(plain().size());
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed().data()));
        z.avail_in = uInt(packed().size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    rate(state);
}

void put16(std::string &s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A 50 MiB package: a manifest and 25 deflated files of 2 MiB.
const fs::path &package_zip() {
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / ("qv-bench-pkg-" + std::to_string(::getpid()) + ".zip");
        std::vector<std::pair<std::string, std::string>> files;
        files.push_back({"manifest.toml", "format_version = 1\nid = \"bench.pack\"\nversion = \"1.0.0\"\nname = \"B\"\n"
                                          "[[target]]\ngame_id = \"*\"\n"});
        for (int i = 0; i < 25; i++)
            files.push_back({"textures/part" + std::to_string(i) + ".bin", plain().substr(size_t(i % 8) << 20, 2u << 20)});
        std::string out, central;
        for (auto &f : files) {
            std::string payload = deflate_raw(f.second, 6);
            uint32_t crc = host_crc32(f.second.data(), f.second.size());
            uint32_t offset = uint32_t(out.size());
            put32(out, 0x04034b50);
            put16(out, 20);
            put16(out, 0);
            put16(out, 8);
            put32(out, 0);
            put32(out, crc);
            put32(out, uint32_t(payload.size()));
            put32(out, uint32_t(f.second.size()));
            put16(out, uint32_t(f.first.size()));
            put16(out, 0);
            out += f.first + payload;
            put32(central, 0x02014b50);
            put16(central, 20);
            put16(central, 20);
            put16(central, 0);
            put16(central, 8);
            put32(central, 0);
            put32(central, crc);
            put32(central, uint32_t(payload.size()));
            put32(central, uint32_t(f.second.size()));
            put16(central, uint32_t(f.first.size()));
            for (int k = 0; k < 4; k++) put16(central, 0);
            put32(central, 0);
            put32(central, offset);
            central += f.first;
        }
        uint32_t cd = uint32_t(out.size());
        out += central;
        put32(out, 0x06054b50);
        put32(out, 0);
        put16(out, uint32_t(files.size()));
        put16(out, uint32_t(files.size()));
        put32(out, uint32_t(central.size()));
        put32(out, cd);
        put16(out, 0);
        std::ofstream(p, std::ios::binary) << out;
        return p;
    }();
    return path;
}

void BM_install_50mib(benchmark::State &state) {
    package_zip();
    fs::path mods = fs::temp_directory_path() / ("qv-bench-mods-" + std::to_string(::getpid()));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(mods);
        PackageManager m;
        pkg_manager_init(&m, mods);
        state.ResumeTiming();
        std::string error;
        if (!pkg_install(m, package_zip(), nullptr, nullptr, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    fs::remove_all(mods);
    state.SetBytesProcessed(int64_t(50u << 20) * int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_inflate_modpkg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inflate_zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_install_50mib)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    fs::remove(package_zip(), ec);
    return 0;
}
