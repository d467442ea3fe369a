/*
 * Lists the cover images in one disc's folder below the artwork folder. launcher_cover_list checks
 * the serial as a folder name, filters the files by type and size, and sorts them with
 * launcher_cover_less, which compares ranks first.
 */
#include "launcher/covers.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

bool launcher_safe_folder_name(const char *name) {
    // The name becomes one path component. Separators are not in the accepted set below, and
    // refusing a leading dot rules out "." and "..".
    if (!name || !name[0] || std::strlen(name) > 64 || name[0] == '.') return false;
    for (const char *p = name; *p; p++) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

static std::string lower_name(const std::string &path) {
    std::string n = fs::path(path).filename().string();
    for (char &c : n)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return n;
}

int launcher_cover_rank(const std::string &path) {
    std::string n = lower_name(path);
    // The first word found decides, so "disc_back.png" ranks 1, not 2. Folder names do not count.
    if (n.find("front") != std::string::npos) return 0;
    if (n.find("back") != std::string::npos) return 1;
    if (n.find("disc") != std::string::npos) return 2;
    return 3;
}

bool launcher_cover_less(const std::string &a, const std::string &b) {
    int ra = launcher_cover_rank(a), rb = launcher_cover_rank(b);
    if (ra != rb) return ra < rb;
    // The tie-break on the full path keeps the order independent of how the directory is walked.
    return a < b;
}

std::vector<std::string> launcher_cover_list(const std::string &artwork_dir, const char *serial) {
    std::vector<std::string> out;
    if (!launcher_safe_folder_name(serial)) return out;
    try {
        std::error_code ec;
        fs::path folder = fs::absolute(fs::path(artwork_dir) / serial, ec).lexically_normal();
        if (ec) return out;
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        // A missing or unreadable folder is no error for the caller, just an empty list.
        if (ec) return out;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry &e = *it;
            std::error_code e1;
            if (e.is_symlink(e1) || !e.is_regular_file(e1)) continue;
            std::string ext = e.path().extension().string();
            for (char &c : ext)
                if (c >= 'A' && c <= 'Z') c = char(c + 32);
            if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
            uintmax_t size = e.file_size(e1);
            if (e1 || size > LAUNCHER_COVER_FILE_MAX) continue;
            out.push_back(e.path().string());
        }
    } catch (const std::exception &) {
        return {};
    }
    std::sort(out.begin(), out.end(), launcher_cover_less);
    return out;
}
