#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void set(HostFileProblem *problem, std::string *error, HostFileProblem p, const std::filesystem::path &path,
         const std::string &reason) {
    if (problem) *problem = p;
    if (error) *error = path.string() + ": " + reason;
}

// What a file that is not a regular one is, as a player reads it.
const char *short_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a pipe (FIFO)";
    if (S_ISSOCK(mode)) return "is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    return "is not a regular file";
}

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory, not a file";
    if (!S_ISREG(mode) && !S_ISFIFO(mode) && !S_ISSOCK(mode) && !S_ISCHR(mode) && !S_ISBLK(mode))
        return "is not a regular file";
    return std::string(short_kind(mode)) + ", not a regular file";
}

}  // namespace

std::string host_file_kind_text(const std::filesystem::path &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        return e == ENOENT ? "no such file" : std::string("cannot be looked at: ") + std::strerror(e);
    }
    if (S_ISREG(st.st_mode)) return "is a regular file";
    return kind_of(st.st_mode);
}

const char *host_file_problem_text(HostFileProblem problem) {
    switch (problem) {
    case HostFileProblem::none: return "ok";
    case HostFileProblem::missing: return "no such file";
    case HostFileProblem::not_regular: return "not a regular file";
    case HostFileProblem::unreadable: return "cannot be read";
    case HostFileProblem::too_large: return "too large";
    }
    return "?";
}

int host_open_regular_file(const std::filesystem::path &path, HostFileProblem *problem, std::string *error) {
    if (problem) *problem = HostFileProblem::none;
    if (path.empty()) {
        set(problem, error, HostFileProblem::missing, path, "no file named");
        return -1;
    }
    // O_NONBLOCK keeps open() of a FIFO without a writer from waiting; the
    // type check below then refuses it before anything is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        int e = errno;
        struct stat st;
        // A socket cannot be opened at all (ENXIO): say what it is.
        if (e == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            set(problem, error, HostFileProblem::not_regular, path, kind_of(st.st_mode));
            return -1;
        }
        set(problem, error, e == ENOENT ? HostFileProblem::missing : HostFileProblem::unreadable, path,
            std::strerror(e));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        set(problem, error, HostFileProblem::unreadable, path, std::strerror(e));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        set(problem, error, HostFileProblem::not_regular, path, kind_of(st.st_mode));
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool host_read_regular_file(const std::filesystem::path &path, uint64_t max_bytes, std::string *data,
                            HostFileProblem *problem, std::string *error) {
    data->clear();
    int fd = host_open_regular_file(path, problem, error);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        set(problem, error, HostFileProblem::unreadable, path, "cannot read its size");
        return false;
    }
    if (uint64_t(st.st_size) > max_bytes) {
        ::close(fd);
        set(problem, error, HostFileProblem::too_large, path,
            "is larger than " + std::to_string(max_bytes) + " bytes");
        return false;
    }
    data->resize(size_t(st.st_size));
    size_t got = 0;
    while (got < data->size()) {
        ssize_t n = ::read(fd, data->data() + got, data->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            data->clear();
            set(problem, error, HostFileProblem::unreadable, path, std::strerror(e));
            return false;
        }
        if (n == 0) break;  // the file shrank while being read
        got += size_t(n);
    }
    data->resize(got);
    ::close(fd);
    return true;
}

bool host_read_at(int fd, void *buf, size_t len, uint64_t off) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (len > 0) {
        ssize_t n = pread(fd, p, len, off_t(off));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= size_t(n);
        off += uint64_t(n);
    }
    return true;
}

bool host_read_text_file(const std::filesystem::path &path, uint64_t max_bytes, std::string *text,
                         std::string *why) {
    if (why) why->clear();
    if (path.empty()) return false;
    HostFileProblem problem = HostFileProblem::none;
    std::string data;
    if (!host_read_regular_file(path, max_bytes, &data, &problem, nullptr)) {
        if (!why) return false;
        struct stat st;
        switch (problem) {
        case HostFileProblem::missing: break;
        case HostFileProblem::not_regular:
            *why = ::stat(path.c_str(), &st) == 0 ? short_kind(st.st_mode) : "is not a regular file";
            break;
        case HostFileProblem::too_large: *why = "larger than " + std::to_string(max_bytes) + " bytes"; break;
        default: *why = host_file_problem_text(problem); break;
        }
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
