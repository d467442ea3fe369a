// Helpers of the texture-pack tests: a private temporary folder per test,
// small images encoded in memory, and files written into the folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/png.h"
#include "replace/numeric_pack.h"

namespace replace_test {

inline std::filesystem::path make_temp_dir(const std::string &base = "/tmp") {
    std::string tmpl = base + "/qv_replace_XXXXXX";
    const char *d = mkdtemp(tmpl.data());
    return d ? std::filesystem::path(d) : std::filesystem::path();
}

// A numeric-name pack scanned from `root`, freed with the record.
struct NumericScan {
    NumericPack *pack = nullptr;
    int result = 0;
    char error[256] = {};
    explicit NumericScan(const std::filesystem::path &root) {
        result = hdtex_scan_pack_root(root.c_str(), &pack, error, sizeof error);
    }
    ~NumericScan() { hdtex_pack_free(pack); }
    NumericScan(const NumericScan &) = delete;
    NumericScan &operator=(const NumericScan &) = delete;
};

struct TempDir {
    std::filesystem::path path;
    TempDir() : path(make_temp_dir()) {}
    explicit TempDir(const std::string &base) : path(make_temp_dir(base)) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline void write_file(const std::filesystem::path &p, const std::string &bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A PNG of w x h RGBA pixels, every pixel the given colour.
inline std::string png_bytes(uint32_t w, uint32_t h, uint32_t rgba = 0xFF0000FFu) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = uint8_t(rgba >> 24);
        px[i + 1] = uint8_t(rgba >> 16);
        px[i + 2] = uint8_t(rgba >> 8);
        px[i + 3] = uint8_t(rgba);
    }
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    host_png_write(f, px.data(), w, h, 4);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

} // namespace replace_test
