#include "debug/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_replace.h"

namespace fs = std::filesystem;

namespace {

// Guards `configured`: set by tests and start-up, read by the commands.
std::mutex dir_lock;
std::string configured;
std::atomic<unsigned> staging_counter{0};

constexpr char kOutside[] = "path outside the diagnostics folder";
constexpr char kNoFolder[] = "cannot create the diagnostics folder";

// True when `path` is `root` or lies below it (both lexically normal).
bool inside(const fs::path &root, const fs::path &path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

// The folder, made absolute and created; empty when it cannot be made.
fs::path ready_root() {
    std::error_code ec;
    fs::path root = fs::absolute(dbg_output_dir(), ec);
    if (ec) return {};
    root = root.lexically_normal();
    fs::create_directories(root, ec);
    if (!fs::is_directory(root, ec)) return {};
    return root;
}

// Resolves `requested` below the folder; with `make_parent` the folders
// between are created (no caller asks for it yet). The real location (symbolic links followed) of the
// parent must still be inside the real folder.
bool resolve(const char *requested, const char *fallback, bool make_parent, fs::path *out, const char **error) {
    const char *name = requested && *requested ? requested : fallback;
    if (!name || !*name) {
        *error = "missing path";
        return false;
    }
    const fs::path root = ready_root();
    if (root.empty()) {
        *error = kNoFolder;
        return false;
    }
    fs::path p(name);
    if (p.is_relative()) p = root / p;
    p = p.lexically_normal();
    if (!inside(root, p) || p == root || !p.has_filename()) {
        *error = kOutside;
        return false;
    }
    std::error_code ec;
    const fs::path parent = p.parent_path();
    if (make_parent) fs::create_directories(parent, ec);
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) {
        *error = kNoFolder;
        return false;
    }
    const fs::path real_parent = fs::weakly_canonical(parent, ec);
    if (ec || !inside(real_root, real_parent)) {
        *error = kOutside;
        return false;
    }
    *out = p;
    return true;
}

}  // namespace

void dbg_output_dir_set(const std::string &dir) {
    std::lock_guard<std::mutex> g(dir_lock);
    configured = dir;
}

std::string dbg_output_dir() {
    {
        std::lock_guard<std::mutex> g(dir_lock);
        if (!configured.empty()) return configured;
    }
    std::error_code ec;
    return (fs::current_path(ec) / "diagnostics").string();
}

bool dbg_output_begin(const char *requested, const char *fallback, DbgOutput *out, const char **error) {
    fs::path p;
    if (!resolve(requested, fallback, false, &p, error)) return false;
    out->path = p.string();
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%d.%u.stage", int(getpid()), staging_counter.fetch_add(1));
    out->staging = out->path + tail;
    // Nothing may stand at the staging name (a link there would carry the
    // writer's bytes elsewhere): whatever does is removed, not followed.
    ::unlink(out->staging.c_str());
    return true;
}

bool dbg_output_publish(DbgOutput *out) {
    if (out->staging.empty()) return false;
    std::vector<char> bytes;
    bool ok = false;
    const int fd = ::open(out->staging.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.resize(size_t(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        ok = got == bytes.size();
    }
    if (fd >= 0) ::close(fd);
    if (ok) ok = platform_replace_file(out->path, bytes.data(), bytes.size()) == PlatformReplaceStatus::ok;
    dbg_output_discard(out);
    return ok;
}

void dbg_output_discard(DbgOutput *out) {
    if (!out->staging.empty()) ::unlink(out->staging.c_str());
    out->staging.clear();
}

bool dbg_output_folder(const char *requested, const char *fallback, std::string *out, const char **error) {
    const char *name = requested && *requested ? requested : fallback;
    // The folder itself is the "file" resolved: its parent must be inside.
    fs::path p;
    if (!resolve(name, fallback, false, &p, error)) return false;
    std::error_code ec;
    fs::create_directory(p, ec);
    const fs::path real = fs::canonical(p, ec);
    const fs::path real_root = fs::canonical(ready_root(), ec);
    if (ec || !inside(real_root, real)) {
        *error = kOutside;
        return false;
    }
    *out = p.string();
    return true;
}
