#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>

bool platform_thread_set_name(const char *name) {
    if (!name)
        return false;
    char buf[16];
    std::strncpy(buf, name, sizeof buf - 1);
    buf[sizeof buf - 1] = '\0';
    return pthread_setname_np(pthread_self(), buf) == 0;
}

std::string platform_thread_get_name() {
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0)
        return {};
    return buf;
}
