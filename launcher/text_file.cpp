/*
 * Reads, replaces and probes small files, and turns relative names into paths beside the running
 * program. An override directory, when set, stands in for the real one in every path resolved
 * here.
 */
#include "launcher/text_file.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/file_read.h"
#include "platform/exe_path.h"
#include "platform/file_replace.h"

bool launcher_read_text_file(const char *path, std::string *text, std::string *why) {
    // Cleared before the path is checked, so a null or empty path gives false without a stale
    // reason.
    if (why) why->clear();
    if (!path || !path[0]) return false;
    return host_read_text_file(path, LAUNCHER_TEXT_FILE_MAX, text, why);
}

bool launcher_write_text_file(const char *path, const std::string &text) {
    if (!path || !path[0]) return false;
    return platform_replace_file(path, text.data(), text.size()) == PlatformReplaceStatus::ok;
}

namespace {
std::string exe_dir_override;  // main thread only
}

void launcher_set_exe_dir(const std::string &dir) {
    exe_dir_override = dir;
    if (!exe_dir_override.empty() && exe_dir_override.back() != '/') exe_dir_override += '/';
}

std::string launcher_exe_dir() {
    if (!exe_dir_override.empty()) return exe_dir_override;
    std::filesystem::path exe;
    if (!platform_exe_path(exe)) return {};
    std::string dir = exe.parent_path().string();
    if (dir.empty()) return {};
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::string launcher_resolve_path(const char *name) {
    if (!name) return {};
    std::string n = name;
    // Done before the test for an absolute path, so a name starting with a backslash counts as
    // absolute.
    for (char &c : n)
        if (c == '\\') c = '/';
    if (n.empty() || n[0] == '/') return n;
    // When the directory is unknown this adds nothing and the name stays relative to the working
    // directory.
    return launcher_exe_dir() + n;
}

bool launcher_file_readable(const char *path) {
    if (!path || !path[0]) return false;
    int fd = host_open_regular_file(path);
    if (fd < 0) return false;
    close(fd);
    return true;
}
