#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

void platform_thread_lower_priority() {
    const int tid = int(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, id_t(tid));
    if (errno == 0)
        setpriority(PRIO_PROCESS, id_t(tid), std::min(now + 1, 19));
}

void platform_thread_set_background() {
    const int tid = int(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, id_t(tid));
    if (errno == 0 && now < 10)
        setpriority(PRIO_PROCESS, id_t(tid), 10);
}
