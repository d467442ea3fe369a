#include "platform/file_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace fs = std::filesystem;

fs::path platform_replace_temp_path(const fs::path &dest) {
    fs::path tmp = dest;
    tmp += ".";
    tmp += std::to_string(long(getpid()));
    tmp += ".tmp";
    return tmp;
}

// Numbers the fallback names, so two writers of one destination in this
// process never share a temporary.
static std::atomic<unsigned> fallback_counter{0};

// Creates the temporary exclusively: an existing entry at the name (a
// symbolic link planted there, a stale file, another writer's temporary) is
// never opened, written through or truncated. The first name is
// platform_replace_temp_path(dest); on a clash the next names carry a
// sequence number. -1 when no name could be created.
static int create_temp(const fs::path &dest, fs::path *tmp) {
    constexpr int kAttempts = 64;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        fs::path name = platform_replace_temp_path(dest);
        if (attempt > 0) {
            name = dest;
            name += ".";
            name += std::to_string(long(getpid()));
            name += ".";
            name += std::to_string(fallback_counter.fetch_add(1, std::memory_order_relaxed) + 1);
            name += ".tmp";
        }
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *tmp = name;
            return fd;
        }
        if (errno != EEXIST && errno != EINTR)
            return -1;
    }
    return -1;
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

PlatformReplaceStatus platform_replace_file(const fs::path &dest, const void *data, size_t size,
                                            PlatformReplaceFailure *why) {
    PlatformReplaceFailure local;
    PlatformReplaceFailure &fail = why ? *why : local;
    fail = {};
    if (!dest.has_filename())
        return PlatformReplaceStatus::no_filename;
    if (size > 0 && !data) {
        fail = {"write", EINVAL};
        return PlatformReplaceStatus::temp_write_failed;
    }

    mode_t mode = 0666;
    struct stat st;
    if (stat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;

    fs::path tmp;
    int fd = create_temp(dest, &tmp);
    if (fd < 0) {
        fail = {"create", errno};
        return PlatformReplaceStatus::temp_write_failed;
    }
    // The first step that fails names the failure; its errno is taken at once,
    // before the clean-up calls below can change it.
    auto note = [&fail](const char *step) {
        if (!fail.step)
            fail = {step, errno != 0 ? errno : EIO};
    };
    errno = 0;
    bool ok = write_all(fd, static_cast<const unsigned char *>(data), size);
    if (!ok)
        note("write");
    // The creation mask applied at open; an existing file's bits are kept exactly.
    if (ok && mode != 0666 && fchmod(fd, mode) != 0) {
        ok = false;
        note("chmod");
    }
    if (ok && fsync(fd) != 0) {
        ok = false;
        note("fsync");
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        note("close");
    }
    if (!ok) {
        unlink(tmp.c_str());
        return PlatformReplaceStatus::temp_write_failed;
    }
    if (rename(tmp.c_str(), dest.c_str()) != 0) {
        fail = {"rename", errno};
        unlink(tmp.c_str());
        return PlatformReplaceStatus::replace_failed;
    }
    sync_folder(dest.parent_path());
    return PlatformReplaceStatus::ok;
}

bool platform_move_replace(const fs::path &from, const fs::path &dest) {
    if (rename(from.c_str(), dest.c_str()) != 0)
        return false;
    sync_folder(dest.parent_path());
    return true;
}

PlatformCreateStatus platform_create_file(const fs::path &dest, const void *data, size_t size) {
    if (!dest.has_filename())
        return PlatformCreateStatus::failed;
    if (size > 0 && !data)
        return PlatformCreateStatus::failed;
    struct stat st;
    if (lstat(dest.c_str(), &st) == 0)
        return PlatformCreateStatus::exists;
    fs::path tmp;
    int fd = create_temp(dest, &tmp);
    if (fd < 0)
        return PlatformCreateStatus::failed;
    bool ok = write_all(fd, static_cast<const unsigned char *>(data), size);
    if (ok)
        ok = fsync(fd) == 0;
    if (close(fd) != 0)
        ok = false;
    if (!ok) {
        unlink(tmp.c_str());
        return PlatformCreateStatus::failed;
    }
    // A rename that refuses to replace; where the file system cannot do
    // that, a hard link, which refuses an existing name too.
    int r = renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        r = link(tmp.c_str(), dest.c_str());
        int saved = errno;
        unlink(tmp.c_str());
        errno = saved;
    }
    if (r != 0) {
        bool clash = errno == EEXIST;
        unlink(tmp.c_str());
        return clash ? PlatformCreateStatus::exists : PlatformCreateStatus::failed;
    }
    sync_folder(dest.parent_path());
    return PlatformCreateStatus::ok;
}
