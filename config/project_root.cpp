/*
 * Finds the folder that relative paths in game.toml refer to, joins configured paths to it, and
 * refuses texts that are absolute or contain a ".." part. The search takes the file's own folder
 * when that is a program folder, and otherwise climbs towards the filesystem root looking for a
 * project marker. It compares against the program folder held here, so cfg_set_program_dir has to
 * run before the first search.
 */
#include "config/project_root.h"

#include <fmt/format.h>

#include "config/game_config.h"

namespace fs = std::filesystem;

// A missing entry is simply absent; any other error of the status query
// propagates as the library's filesystem_error for "exists".
static bool entry_exists(const fs::path &p) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link named .git still counts as present.
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return false;
        throw fs::filesystem_error("exists", p, ec);
    }
    return fs::exists(st);
}

namespace {
// Set once at start-up, before any game.toml is read; read only after.
fs::path program_dir;

bool same_folder(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    // An unset program folder or a failed comparison counts as no match, not as an error.
    return !a.empty() && !b.empty() && fs::equivalent(a, b, ec) && !ec;
}

bool is_regular(const fs::path &p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}
}  // namespace

void cfg_set_program_dir(const fs::path &dir) { program_dir = dir.empty() ? fs::path() : fs::absolute(dir); }

fs::path cfg_find_project_root(const fs::path &game_file) {
    fs::path dir = fs::absolute(game_file).parent_path();
    if (entry_exists(dir / "licenses" / "quorvanix-LICENSE")) return dir;
    // A program folder: the paths of its game.toml are its own, wherever the
    // folder was copied to.
    if (same_folder(dir, program_dir) || is_regular(dir / "quorvanix")) return dir;
    fs::path c = dir;
    for (int i = 0; i < 8; i++) {
        for (const char *marker : {".gitignore", ".git", "CMakeLists.txt"}) {
            if (entry_exists(c / marker)) return c;
        }
        fs::path p = c.parent_path();
        // The filesystem root is its own parent, so this ends the climb early in shallow trees.
        if (p == c || p.empty()) break;
        c = p;
    }
    return dir;
}

fs::path cfg_resolve_project_path(const fs::path &root, const std::string &utf8) {
    fs::path p(utf8);
    if (!p.is_absolute()) p = root / p;
    return fs::absolute(p);
}

void cfg_check_project_path(const std::string &text, const std::string &key) {
    if (text.find('\0') != std::string::npos) {
        throw ConfigError(fmt::format("{} must not contain a NUL byte", key));
    }
    bool drive = text.size() >= 2 && text[1] == ':' &&
                 ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if (!text.empty() && (text[0] == '/' || text[0] == '\\' || drive)) {
        throw ConfigError(fmt::format("{} must be project-relative", key));
    }
    // Both separators split on every platform, and only a whole part equal to ".." is refused:
    // "a/../b" throws, "a/..b" passes, and so does empty text.
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, end - start, "..") == 0 && end - start == 2) {
            throw ConfigError(fmt::format("{} must stay inside the project", key));
        }
        start = end + 1;
    }
}
