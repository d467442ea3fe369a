// liste.txt of any shape over a root with one good pack folder "a": lines
// name folders only as the rules allow, at most 16 movies load, and the
// scan starts and stops its loaders cleanly.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "replace/fmvhd.h"

namespace {

void put32(std::string &d, uint32_t v) {
    for (int i = 0; i < 4; i++) d += char(uint8_t(v >> (8 * i)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::string root;
    if (root.empty()) {
        char tmpl[] = "/tmp/qv_fuzz_fmvlist_XXXXXX";
        root = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::filesystem::create_directories(root + "/a");
        std::string idx = "FMVHD003";
        for (uint32_t v : {2u, 1u, 1u, 1u, 15u, 1u, 16u, 16u, 0u, 0u}) put32(idx, v);
        put32(idx, uint32_t(-1));
        put32(idx, uint32_t(-1));
        put32(idx, 10);
        put32(idx, 20);
        idx += char(10);
        idx += char(20);
        put32(idx, 10);
        put32(idx, 11);
        if (FILE *f = std::fopen((root + "/a/index.bin").c_str(), "wb")) {
            std::fwrite(idx.data(), 1, idx.size(), f);
            std::fclose(f);
        }
        setenv("PSX_FMV_HD_DIR", root.c_str(), 1);
    }
    if (FILE *f = std::fopen((root + "/liste.txt").c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    fmvhd_scan_packs();
    const int n = fmvhd_movie_count();
    if (n < 0 || n > kFmvHdMaxMovies) __builtin_trap();
    for (int i = 0; i < n; i++) {
        FmvHdMovieInfo m;
        if (!fmvhd_movie_info(i, &m) || m.folder != root + "/a") __builtin_trap();
    }
    if ((n > 0) != fmvhd_enabled()) __builtin_trap();
    fmvhd_shutdown();
    return 0;
}
