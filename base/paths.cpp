#include "base/paths.h"

#include "platform/exe_path.h"
#include "base/text.h"
#include "platform/file_replace.h"
#include "base/env_switch.h"
#include "base/file_read.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

// Parent folder of a path made absolute against the current folder;
// empty when that fails.
static fs::path absolute_parent(const char *text) {
    if (!text || !*text)
        return {};
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(text), ec);
    if (ec)
        return {};
    return abs.parent_path();
}

fs::path host_exe_dir_from(const HostExeFacts &f) {
    if (f.have_module && !f.module.empty()) {
        fs::path dir = f.module.parent_path();
        if (!dir.empty())
            return dir;
    }
    fs::path dir = absolute_parent(f.appimage);
    if (!dir.empty())
        return dir;
    dir = absolute_parent(f.argv0);
    if (!dir.empty())
        return dir;
    return ".";
}

fs::path host_exe_relative_path(const char *argv0) {
    HostExeFacts f;
    f.have_module = platform_exe_path(f.module);
    f.appimage = env_raw("APPIMAGE");
    f.argv0 = argv0;
    return host_exe_dir_from(f);
}

bool host_write_target(const fs::path &path, fs::path *target, std::string *error) {
    fs::path at = path;
    for (int hop = 0; hop <= 32; hop++) {
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(at, ec);
        if (ec || st.type() != fs::file_type::symlink) {
            *target = at;
            return true;
        }
        const fs::path link = fs::read_symlink(at, ec);
        if (ec) break;
        at = link.is_absolute() ? link : at.parent_path() / link;
    }
    if (error) *error = "cannot follow the symbolic link " + path.string();
    return false;
}

namespace {

// Splits "<head>.<digits>" into head and the number; false when the name
// does not end in such a component.
bool split_number(const std::string &name, std::string *head, long *number) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size() || name.size() - dot - 1 > 10) return false;
    const std::string digits = name.substr(dot + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    *head = name.substr(0, dot);
    *number = std::strtol(digits.c_str(), nullptr, 10);
    return true;
}

}  // namespace

int host_sweep_stale_temps(const fs::path &folder, bool (*ours)(const std::string &name)) {
    if (!ours) return 0;
    int removed = 0;
    std::error_code ec;
    const fs::path base = folder.empty() ? fs::path(".") : folder;
    for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // "<name>.<pid>.tmp", or "<name>.<pid>.<n>.tmp" when the first name was taken.
        if (file.size() < 7 || file.compare(file.size() - 4, 4, ".tmp") != 0) continue;
        std::string head, name;
        long last = 0, pid = 0;
        if (!split_number(file.substr(0, file.size() - 4), &head, &last)) continue;
        if (ours(head)) {
            pid = last;
        } else if (split_number(head, &name, &pid) && ours(name)) {
        } else {
            continue;
        }
        if (pid <= 0 || pid == long(getpid())) continue;
        // A process of that id still running may be that copy's write.
        if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code fe;
        if (it->symlink_status(fe).type() != fs::file_type::regular || fe) continue;
        if (fs::remove(it->path(), fe) && !fe) removed++;
    }
    return removed;
}

bool host_atomic_write_through(const fs::path &dest_path, const void *data, size_t size, std::string *error) {
    fs::path dest;
    if (!host_write_target(dest_path, &dest, error)) return false;
    return host_atomic_write(dest, data, size, error);
}

bool host_atomic_write(const fs::path &dest, const void *data, size_t size, std::string *error) {
    const char *msg = nullptr;
    PlatformReplaceFailure why;
    switch (platform_replace_file(dest, data, size, &why)) {
    case PlatformReplaceStatus::ok:
        return true;
    case PlatformReplaceStatus::no_filename:
        msg = "destination has no filename";
        break;
    case PlatformReplaceStatus::temp_write_failed:
        msg = "temporary write failed";
        break;
    case PlatformReplaceStatus::replace_failed:
        msg = "atomic replace failed";
        break;
    }
    if (error) {
        *error = msg;
        // The system's own reason, so a player can tell a full disk from a
        // read-only folder or a name taken by a folder.
        if (why.step)
            *error += std::string(" (") + why.step + ": " + std::strerror(why.error) + ")";
    }
    return false;
}

fs::path host_find_ancestor_with(const fs::path &start, const fs::path &relative) {
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec);
    if (ec)
        dir = fs::current_path(ec);
    if (ec)
        return {};
    if (!fs::is_directory(dir, ec))
        dir = dir.parent_path();
    for (;;) {
        if (fs::exists(fs::symlink_status(dir / relative, ec)))
            return dir;
        fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir)
            return {};
        dir = parent;
    }
}

static fs::path existing_absolute(const fs::path &p) {
    std::error_code ec;
    if (!fs::exists(p, ec))
        return {};
    fs::path abs = fs::absolute(p, ec);
    return ec ? fs::path() : abs;
}

fs::path host_resolve_path(const char *name, const char *argv0) {
    if (!name || !*name)
        return {};
    return host_resolve_path_in(name, host_exe_relative_path(argv0));
}

fs::path host_resolve_path_in(const char *name, const fs::path &exe_dir) {
    if (!name || !*name)
        return {};
    fs::path p(name);
    if (p.is_absolute())
        return existing_absolute(p);
    fs::path beside = existing_absolute(exe_dir / p);
    if (!beside.empty())
        return beside;
    fs::path ancestor = host_find_ancestor_with(exe_dir, p);
    if (ancestor.empty())
        return {};
    return existing_absolute(ancestor / p);
}

fs::path host_find_nocase(const fs::path &folder, const std::string &name) {
    std::error_code ec;
    if (name.empty())
        return {};
    if (fs::exists(folder / name, ec))
        return folder / name;
    const std::string want = host_to_lower(name);
    fs::path found;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        // Directory order is arbitrary; take the smallest match so the
        // choice is the same on every run.
        if (host_to_lower(entry) == want && (found.empty() || entry < found.filename().string()))
            found = it->path();
    }
    return found;
}

fs::path host_find_tool_in(const fs::path &exe_dir, const char *name, const char *system_path) {
    std::error_code ec;
    if (name && *name) {
        fs::path beside = exe_dir / name;
        if (fs::is_regular_file(beside, ec) && access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    if (system_path && *system_path && fs::is_regular_file(system_path, ec) &&
        access(system_path, X_OK) == 0)
        return system_path;
    return {};
}

fs::path host_find_tool(const char *argv0, const char *name, const char *system_path) {
    return host_find_tool_in(host_exe_relative_path(argv0), name, system_path);
}

fs::path host_read_cfg_line(const char *argv0, const char *file_name) {
    return host_read_cfg_line_in(host_exe_relative_path(argv0), file_name);
}

namespace {

// The one-line files already named on the terminal, so a start that reads
// one twice says so once. Guarded by its mutex; no other lock is taken with
// it held.
std::mutex cfg_reported_mutex;
std::set<std::string> cfg_reported;

void cfg_report_once(const fs::path &file, const std::string &text) {
    {
        std::lock_guard<std::mutex> lock(cfg_reported_mutex);
        if (!cfg_reported.insert(file.string() + "\n" + text).second) return;
    }
    std::fprintf(stderr, "quorvanix: %s\n", text.c_str());
}

}  // namespace

fs::path host_read_cfg_line_in(const fs::path &dir, const char *file_name) {
    const fs::path file = dir / file_name;
    std::string text, why;
    // The launcher's own bound: these files hold a path or a few of them.
    if (!host_read_text_file(file, host_cfg_file_max, &text, &why)) {
        if (!why.empty()) cfg_report_once(file, std::string(file_name) + " ignored: " + why);
        return {};
    }
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty())
        return {};
    if (line.size() >= host_cfg_line_max) {
        cfg_report_once(file, std::string(file_name) + " ignored: its first line is longer than " +
                                  std::to_string(host_cfg_line_max - 1) + " bytes");
        return {};
    }
    fs::path p(line);
    if (!p.is_absolute())
        p = dir / p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// The path as written into the one-line files: relative when it lies
// inside `base`, otherwise unchanged.
static fs::path relative_form(const fs::path &path, const fs::path &base) {
    if (!path.is_absolute())
        return path;
    std::error_code ec;
    fs::path cp = fs::weakly_canonical(path, ec);
    if (ec)
        return path;
    fs::path cb = fs::weakly_canonical(base, ec);
    if (ec)
        return path;
    fs::path rel = cp.lexically_relative(cb);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..")
        return path;
    return rel;
}

bool host_write_cfg_line(const char *argv0, const char *file_name, const fs::path &path) {
    return host_write_cfg_line_in(host_exe_relative_path(argv0), file_name, path);
}

bool host_write_cfg_line_in(const fs::path &dir, const char *file_name, const fs::path &path) {
    std::string line = relative_form(path, dir).string();
    line += '\n';
    // Replaced atomically, so a crash mid-write cannot lose the last pick.
    std::string error;
    if (host_atomic_write(dir / file_name, line.data(), line.size(), &error)) return true;
    std::fprintf(stderr, "quorvanix: %s not saved: %s\n", file_name, error.c_str());
    return false;
}

bool host_stream_read_at(std::istream &stream, uint64_t offset, void *buffer, uint64_t length) {
    stream.clear();
    if (offset > uint64_t(std::numeric_limits<std::streamoff>::max()) ||
        length > uint64_t(std::numeric_limits<std::streamsize>::max()))
        return false;
    stream.seekg(std::streamoff(offset), std::ios::beg);
    if (!stream.good())
        return false;
    if (length == 0)
        return true;
    stream.read(static_cast<char *>(buffer), std::streamsize(length));
    return uint64_t(stream.gcount()) == length;
}
