/*
 * Loads a whole file into a vector by opening it, checking its size, reading until that size is
 * reached and comparing the lengths, with a reason left in `why` on failure.
 */
#include "state/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_read.h"

bool state_read_file(const std::string &path, size_t min_size, size_t max_size, std::vector<uint8_t> *out,
                     std::string *why) {
    // Opened without blocking and refused unless a regular file: a FIFO at
    // a slot's name would otherwise hold the emulation thread in open().
    HostFileProblem problem = HostFileProblem::none;
    int fd = host_open_regular_file(path, &problem);
    if (fd < 0) {
        *why = problem == HostFileProblem::not_regular ? "not a regular file" : "missing";
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0 || size_t(st.st_size) < min_size || size_t(st.st_size) > max_size) {
        *why = "bad size " + std::to_string(fstat(fd, &st) == 0 ? long(st.st_size) : -1L);
        close(fd);
        return false;
    }
    out->resize(size_t(st.st_size));
    size_t got = 0;
    while (got < out->size()) {
        ssize_t n = read(fd, out->data() + got, out->size() - got);
        // A signal can interrupt read() before any byte arrives, which is no failure, so the read
        // is repeated.
        if (n < 0 && errno == EINTR) continue;
        // End of file or a real error; the length check below reports both.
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
