#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace fs = std::filesystem;

fs::path platform_replace_temp_path(const fs::path &dest) {
    fs::path tmp = dest;
    tmp += "." + std::to_string(long(getpid())) + ".tmp";
    return tmp;
}

static bool write_all(int fd, const unsigned char *p, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

static void sync_folder(const fs::path &folder) {
    // Makes the rename itself durable. Some file systems refuse fsync on a
    // folder; the replacement has happened either way.
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

PlatformReplaceStatus platform_replace_file(const fs::path &dest, const void *data, size_t size) {
    if (!dest.has_filename())
        return PlatformReplaceStatus::no_filename;
    if (size > 0 && !data)
        return PlatformReplaceStatus::temp_write_failed;

    const fs::path tmp = platform_replace_temp_path(dest);
    mode_t mode = 0666;
    struct stat st;
    if (stat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;

    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return PlatformReplaceStatus::temp_write_failed;
    bool ok = write_all(fd, static_cast<const unsigned char *>(data), size);
    // The creation mask applied at open; an existing file's bits are kept exactly.
    if (ok && mode != 0666)
        ok = fchmod(fd, mode) == 0;
    if (ok)
        ok = fsync(fd) == 0;
    if (close(fd) != 0)
        ok = false;
    if (!ok) {
        unlink(tmp.c_str());
        return PlatformReplaceStatus::temp_write_failed;
    }
    if (rename(tmp.c_str(), dest.c_str()) != 0) {
        unlink(tmp.c_str());
        return PlatformReplaceStatus::replace_failed;
    }
    sync_folder(dest.parent_path());
    return PlatformReplaceStatus::ok;
}
