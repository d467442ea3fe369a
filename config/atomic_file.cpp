#include "config/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

static bool set_error(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}

bool cfg_atomic_write(const fs::path &dest, const std::string &bytes, std::string *error) {
    if (!dest.has_filename()) return set_error(error, "destination has no filename");
    fs::path tmp = dest;
    tmp += "." + std::to_string(getpid()) + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return set_error(error, std::string("cannot create temporary file: ") + std::strerror(errno));
    const char *p = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    int saved = errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        saved = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return set_error(error, std::string("cannot write temporary file: ") + std::strerror(saved));
    }
    if (::rename(tmp.c_str(), dest.c_str()) != 0) {
        saved = errno;
        ::unlink(tmp.c_str());
        return set_error(error, std::string("cannot replace destination: ") + std::strerror(saved));
    }
    fs::path dir = dest.parent_path();
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}
