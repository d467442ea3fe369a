// Regional launch pre-pass.
#include "host/regional.h"

#include <cstdio>
#include <system_error>

#include "host/command_line.h"
#include "host/paths.h"

namespace fs = std::filesystem;

fs::path host_regional_catalog_path(const fs::path &exe_dir) {
    fs::path dir = exe_dir;
    for (int i = 0; i < 4 && !dir.empty(); i++) {
        std::error_code ec;
        fs::path p = dir / "regional-launch.toml";
        if (fs::is_regular_file(p, ec)) return p;
        if (dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    return {};
}

int host_regional_launch(int argc, char **argv) {
    const char *argv0 = argc > 0 ? argv[0] : nullptr;
    fs::path catalog = host_regional_catalog_path(host_exe_relative_path(argv0));
    if (catalog.empty()) return -1;
    // This build ships one executable: a catalog cannot route anywhere else.
    std::fprintf(stderr, "quorvanix: regional catalog %s ignored (single-region build)\n", catalog.string().c_str());
    return -1;
}
