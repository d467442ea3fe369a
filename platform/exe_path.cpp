#include "platform/exe_path.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

bool platform_exe_path(std::filesystem::path &out) {
    std::vector<char> buf(512);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n <= 0)
            return false;
        if (size_t(n) < buf.size()) {
            out = std::filesystem::path(std::string(buf.data(), size_t(n)));
            return true;
        }
        if (buf.size() >= (1u << 20))
            return false;
        buf.resize(buf.size() * 2);
    }
}

bool platform_running_from_appimage(const std::filesystem::path &exe) {
    const char *image = std::getenv("APPIMAGE");
    const char *appdir = std::getenv("APPDIR");
    if (!image || !*image || !appdir || !*appdir)
        return false;
    std::error_code ec;
    auto root = std::filesystem::weakly_canonical(appdir, ec);
    if (ec)
        return false;
    auto full = std::filesystem::weakly_canonical(exe, ec);
    if (ec)
        return false;
    auto rel = full.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}
