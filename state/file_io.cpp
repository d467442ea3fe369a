#include "state/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool state_read_file(const std::string &path, size_t min_size, size_t max_size, std::vector<uint8_t> *out,
                     std::string *why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = "missing";
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || size_t(st.st_size) < min_size ||
        size_t(st.st_size) > max_size) {
        *why = "bad size " + std::to_string(fstat(fd, &st) == 0 ? long(st.st_size) : -1L);
        close(fd);
        return false;
    }
    out->resize(size_t(st.st_size));
    size_t got = 0;
    while (got < out->size()) {
        ssize_t n = read(fd, out->data() + got, out->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    if (got != out->size()) {
        *why = "short read";
        out->clear();
        return false;
    }
    return true;
}
