// qv-overlay-compile: the overlay compile command of the bundled toolchain.
//   qv-overlay-compile --captures FILE --out-dir CACHE --game-id ID --config-hash HEX
//                      [--runtime-include DIR] [--game-toml FILE] [--compiler gcc] [--cc PROGRAM]
// The game file's widescreen sites and sprite-tag functions are compiled in.
// Prints "PSX_SHARD_PUBLISHED <path>" for each library as soon as it is in
// the cache, then "PSX_SHARD_RESULT ok=N failed=N skipped=N".
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file_read.h"
#include "overlay/codegen_hash.h"
#include "overlay/compile/ovlc.h"

int main(int argc, char **argv) {
    OvlcOptions o;
    o.codegen_hash = QV_OVERLAY_CODEGEN_HASH;
    std::string captures, game_toml;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qv-overlay-compile: %s needs a value\n", a.c_str());
            return 2;
        }
        std::string v = argv[++i];
        if (a == "--captures") captures = v;
        else if (a == "--out-dir") o.out_dir = v;
        else if (a == "--game-id") o.game_id = v;
        else if (a == "--config-hash") o.config_hash = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 16));
        else if (a == "--runtime-include") o.include_dirs.push_back(v);
        else if (a == "--compiler") o.compiler = v;
        else if (a == "--cc") o.cc = v;
        else if (a == "--game-toml") game_toml = v;
        else {
            std::fprintf(stderr, "qv-overlay-compile: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (captures.empty() || o.out_dir.empty() || o.game_id.empty()) {
        std::fprintf(stderr, "qv-overlay-compile: --captures, --out-dir and --game-id are required\n");
        return 2;
    }
    if (o.compiler != "gcc") {
        std::fprintf(stderr, "qv-overlay-compile: only the gcc tier builds the generator's C++\n");
        return 2;
    }
    // The runtime headers: the given folder when it holds them, else the
    // source tree this tool was built from.
    bool have_headers = false;
    for (const std::string &d : o.include_dirs)
        if (std::filesystem::exists(std::filesystem::path(d) / "guest" / "gen_support.h")) have_headers = true;
    if (!have_headers) {
        o.include_dirs.push_back(QV_OVERLAY_SOURCE_DIR);
        o.include_dirs.push_back(QV_OVERLAY_GENERATED_DIR);
    }
    std::string text, why;
    if (!host_read_regular_file(captures, 1ull << 30, &text, nullptr, &why)) {
        std::fprintf(stderr, "qv-overlay-compile: %s\n", why.c_str());
        std::printf("PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n");
        return 1;
    }
    // The game's widescreen sites: compiled into the regions that hold them.
    // Without a game file (or with one naming none) the code asks about none.
    OvlcSites sites;
    if (!game_toml.empty() && std::filesystem::exists(game_toml)) {
        if (!ovlc_read_sites(game_toml, &sites, &why)) {
            std::fprintf(stderr, "qv-overlay-compile: %s\n", why.c_str());
            std::printf("PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n");
            return 1;
        }
    } else if (!game_toml.empty()) {
        std::fprintf(stderr, "qv-overlay-compile: no game file %s; no widescreen sites are compiled in\n",
                     game_toml.c_str());
    }
    std::vector<OvlcRegion> regions;
    if (!ovlc_read_captures(text, &regions, &why)) {
        std::fprintf(stderr, "qv-overlay-compile: %s: %s\n", captures.c_str(), why.c_str());
        std::printf("PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n");
        return 1;
    }
    unsigned ok = 0, failed = 0, skipped = 0;
    for (const OvlcRegion &r : regions) {
        OvlcUnit u;
        if (!ovlc_translate(r, &u, &why, &sites)) {
            ++skipped;
            continue;
        }
        std::string path, log;
        int b = ovlc_build(o, u, &path, &log);
        if (b > 0) {
            ++ok;
            std::printf("PSX_SHARD_PUBLISHED %s\n", path.c_str());
            std::fflush(stdout);
        } else if (b == 0) {
            ++skipped;
        } else {
            ++failed;
            std::fprintf(stderr, "qv-overlay-compile: region 0x%08X: %s\n", r.load_addr, log.c_str());
        }
    }
    std::printf("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u regions=%zu\n", ok, failed, skipped, regions.size());
    return failed ? 1 : 0;
}
