// Publication: libraries the live compile announces, opened on its worker
// thread below the canonical cache root and registered on the emulation
// thread.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "overlay/cache/cache_state.h"
#include "overlay/ovl_span.h"
#include "platform/dynlib.h"

using namespace ovl_cache_impl;

namespace {

bool canonical(const std::string &path, std::string *out) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return false;
    *out = buf;
    return true;
}

// Whether `canon` lies below `canonical_root` (a copy taken under
// shared_lock).
bool under_root(const std::string &canon, std::string root) {
    while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
    std::string a = lower_slashes(canon), r = lower_slashes(root);
    return a.size() > r.size() + 1 && a.compare(0, r.size(), r) == 0 && a[r.size()] == '/';
}

// The canonical cache root, worked out once (the folder may appear only
// after configuration); empty with a message when it does not resolve.
// Runs on the worker thread and the emulation thread alike.
std::string publication_root() {
    std::string root, canon;
    {
        std::lock_guard<std::mutex> g(shared_lock);
        if (!ovl_loader.configured) return std::string();
        if (!ovl_loader.canonical_root.empty()) return ovl_loader.canonical_root;
        root = ovl_loader.root;
    }
    if (!canonical(root, &canon)) {
        ovl_set_message("publication rejected: cache root %s does not canonicalize", root.c_str());
        return std::string();
    }
    std::lock_guard<std::mutex> g(shared_lock);
    if (ovl_loader.root == root) ovl_loader.canonical_root = canon;
    return canon;
}

}  // namespace

bool ovl_publish_check(const std::string &path, std::string *canon) {
    if (path.empty()) return false;
    const std::string root = publication_root();
    if (root.empty()) return false;
    std::string c;
    if (!canonical(path, &c) || !under_root(c, root)) return false;
    if (!ovl_parse_library_name(base_name(c), nullptr, nullptr)) return false;
    if (canon) *canon = c;
    return true;
}

OvlPublished *ovl_publish_open(const std::string &path) {
    std::string canon;
    if (!ovl_publish_check(path, &canon)) return nullptr;
    const std::string root = publication_root();
    int fd = ::open(canon.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    char link[64], real[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, real, sizeof real - 1);
    OvlPublished *rec = nullptr;
    if (n > 0) {
        real[n] = 0;
        std::string held = real;
        if (under_root(held, root)) {
            std::string err;
            if (void *mod = platform_lib_open(held, &err)) rec = new OvlPublished{mod, held};
        }
    }
    ::close(fd);
    return rec;
}

int ovl_publish_load(OvlPublished *rec) {
    if (!rec) return 0;
    OvlSpan span(OVL_SPAN_PUBLISHED_LOAD);
    void *mod = rec->module;
    std::string path = rec->path;
    delete rec;
    std::string canon;
    if (ovl_loader.suspended || !ovl_publish_check(path, &canon) || ovl_library_loaded(canon)) {
        platform_lib_close(mod);
        return 0;
    }
    const int r = load_timed(canon, mod);
    span.set_value(static_cast<uint32_t>(r));
    return r;
}

void ovl_publish_discard(OvlPublished *rec) {
    if (!rec) return;
    if (rec->module) platform_lib_close(rec->module);
    delete rec;
}
