#include "platform/pc_sampler.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Guards nothing across threads: start and stop run on one thread at a
// time (the caller's), the handler only reads `sink`.
std::atomic<PlatformPcSink> sink{nullptr};
timer_t timer{};
bool running = false;
// The handler stays installed once set: a signal still pending after a stop
// must not meet the default action, which would end the process.
bool handler_installed = false;

uintptr_t pc_of(void *context) {
    const ucontext_t *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uintptr_t(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

void on_sample(int, siginfo_t *, void *context) {
    const int saved = errno;
    if (PlatformPcSink s = sink.load(std::memory_order_relaxed)) s(pc_of(context));
    errno = saved;
}

}  // namespace

bool platform_pc_sampler_start(uint32_t period_us, PlatformPcSink to, std::string *error) {
    auto fail = [&](const char *what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    if (running || !to) {
        if (error) *error = running ? "a sampler already runs" : "no sink";
        return false;
    }
    if (period_us < 100) period_us = 100;
    if (!handler_installed) {
        struct sigaction sa {};
        sa.sa_sigaction = on_sample;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGPROF, &sa, nullptr) != 0) return fail("sigaction");
        handler_installed = true;
    }
    sink.store(to);
    struct sigevent ev {};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = SIGPROF;
#ifdef sigev_notify_thread_id
    ev.sigev_notify_thread_id = pid_t(syscall(SYS_gettid));
#else
    ev._sigev_un._tid = pid_t(syscall(SYS_gettid));
#endif
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) {
        sink.store(nullptr);
        return fail("timer_create");
    }
    struct itimerspec spec {};
    spec.it_interval.tv_sec = period_us / 1000000;
    spec.it_interval.tv_nsec = long(period_us % 1000000) * 1000;
    spec.it_value = spec.it_interval;
    if (timer_settime(timer, 0, &spec, nullptr) != 0) {
        const int e = errno;
        timer_delete(timer);
        sink.store(nullptr);
        errno = e;
        return fail("timer_settime");
    }
    running = true;
    return true;
}

void platform_pc_sampler_stop() {
    if (!running) return;
    timer_delete(timer);
    running = false;
    sink.store(nullptr);
}

bool platform_pc_sampler_running() { return running; }

uintptr_t platform_image_base() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&platform_image_base), &info) == 0) return 0;
    return uintptr_t(info.dli_fbase);
}

bool platform_image_name_of(uintptr_t address, char *name, size_t size) {
    if (!name || size == 0) return false;
    Dl_info info{};
    if (address == 0 || dladdr(reinterpret_cast<void *>(address), &info) == 0 || !info.dli_fbase) return false;
    if (uintptr_t(info.dli_fbase) == platform_image_base() || !info.dli_fname || !info.dli_fname[0]) {
        std::snprintf(name, size, "(exe)");
        return true;
    }
    const char *slash = std::strrchr(info.dli_fname, '/');
    std::snprintf(name, size, "%s", slash ? slash + 1 : info.dli_fname);
    return true;
}
