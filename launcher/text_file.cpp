#include "launcher/text_file.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/file_read.h"
#include "platform/exe_path.h"
#include "platform/file_replace.h"

bool launcher_read_text_file(const char *path, std::string *text, std::string *why) {
    if (why) why->clear();
    if (!path || !path[0]) return false;
    HostFileProblem problem = HostFileProblem::none;
    std::string data, error;
    if (!host_read_regular_file(path, LAUNCHER_TEXT_FILE_MAX, &data, &problem, &error)) {
        if (problem == HostFileProblem::missing) return false;
        if (why) *why = problem == HostFileProblem::too_large ? "larger than 65536 bytes" : host_file_problem_text(problem);
        return false;
    }
    // Text only: no NUL and no control bytes other than tab, CR and LF.
    for (unsigned char c : data)
        if (c == 0 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n')) {
            if (why) *why = "holds binary data";
            return false;
        }
    if (text) *text = std::move(data);
    return true;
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
    for (char &c : n)
        if (c == '\\') c = '/';
    if (n.empty() || n[0] == '/') return n;
    return launcher_exe_dir() + n;
}

bool launcher_file_readable(const char *path) {
    if (!path || !path[0]) return false;
    int fd = host_open_regular_file(path);
    if (fd < 0) return false;
    close(fd);
    return true;
}
