// Host call stacks for the reports. Inside a fatal-signal handler only the
// module table built at start-up is consulted (no dladdr, no allocation);
// the watchdog asks the emulator thread for its own backtrace through a
// signal and names the frames afterwards, on its own thread.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "state/crash.h"
#include "state/crash_internal.h"

namespace {

struct Module {
    uint64_t base, lo, hi;
    char name[256];
};
Module modules[96];
int module_count = 0;

int add_module(struct dl_phdr_info *info, size_t, void *) {
    if (module_count >= int(sizeof modules / sizeof modules[0])) return 1;
    Module &m = modules[module_count];
    m.base = info->dlpi_addr;
    m.lo = ~uint64_t(0);
    m.hi = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD) continue;
        const uint64_t a = info->dlpi_addr + p.p_vaddr;
        if (a < m.lo) m.lo = a;
        if (a + p.p_memsz > m.hi) m.hi = a + p.p_memsz;
    }
    const char *name = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "(main)";
    if (module_count == 0 && (!info->dlpi_name || !*info->dlpi_name)) {
        ssize_t n = readlink("/proc/self/exe", m.name, sizeof m.name - 1);
        m.name[n > 0 ? n : 0] = '\0';
        if (n <= 0) std::strncpy(m.name, name, sizeof m.name - 1);
    } else {
        std::strncpy(m.name, name, sizeof m.name - 1);
    }
    if (m.hi > m.lo) module_count++;
    return 0;
}

const Module *module_of(uint64_t a) {
    for (int i = 0; i < module_count; i++)
        if (a >= modules[i].lo && a < modules[i].hi) return &modules[i];
    return nullptr;
}

const char *base_name(const char *p) {
    const char *s = std::strrchr(p, '/');
    return s ? s + 1 : p;
}

// ---- the emulator thread's own backtrace, on request ----
pthread_t emulator_thread;
std::atomic<bool> emulator_known{false};
void *walk_frames[128];
std::atomic<int> walk_count{-1};
const int walk_signal = SIGRTMIN + 3;

void on_walk_signal(int) {
    const int n = backtrace(walk_frames, 128);
    walk_count.store(n);
}

}  // namespace

void crash_native_prepare() {
    module_count = 0;
    dl_iterate_phdr(add_module, nullptr);
    // The first call loads the unwinder; later calls (in handlers) do not allocate.
    void *warm[4];
    backtrace(warm, 4);
}

void crash_module_members(CrashText &t, uint64_t address) {
    const Module *m = module_of(address);
    t.put("\"module\": ");
    t.qstr(m ? m->name : "?", 518);
    t.put(", \"module_base\": ");
    t.qhex64(m ? m->base : 0);
    t.put(", \"module_offset\": ");
    t.qhex64(m ? address - m->base : 0);
}

void crash_native_stack_members(CrashText &t, uint64_t fault_pc) {
    void *frames[128];
    const int n = backtrace(frames, 128);
    const Module *exe = module_count ? &modules[0] : nullptr;
    t.put("  \"native_stack\": {\n    \"module_base\": ");
    t.qhex64(exe ? exe->base : 0);
    t.put(",\n    \"fault_pc\": ");
    t.qhex64(fault_pc);
    t.put(",\n    \"frames\": [");
    for (int i = 0; i < n; i++) {
        const uint64_t a = uint64_t(reinterpret_cast<uintptr_t>(frames[i]));
        const Module *m = module_of(a);
        t.put(i ? ",\n      {\"addr\": " : "\n      {\"addr\": ");
        t.qhex64(a);
        t.put(", \"module\": ");
        t.qstr(m ? base_name(m->name) : "?", 200);
        t.put(", \"offset\": ");
        t.qhex64(m ? a - m->base : 0);
        t.put("}");
    }
    t.put("],\n    \"total_frames\": ");
    t.i64(n);
    t.put("\n  }");
}

void crash_native_set_emulator_thread() {
    emulator_thread = pthread_self();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_walk_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(walk_signal, &sa, nullptr);
    emulator_known.store(true);
}

void crash_native_stack_walk(FILE *f) {
    if (!emulator_known.load() || pthread_equal(pthread_self(), emulator_thread)) {
        std::fputs("[]", f);
        return;
    }
    walk_count.store(-1);
    if (pthread_kill(emulator_thread, walk_signal) != 0) {
        std::fputs("[]", f);
        return;
    }
    for (int i = 0; i < 200 && walk_count.load() < 0; i++) usleep(1000);
    const int n = walk_count.load();
    if (n <= 0) {
        std::fputs("[]", f);
        return;
    }
    std::fputc('[', f);
    for (int i = 0; i < n; i++) {
        const uint64_t a = uint64_t(reinterpret_cast<uintptr_t>(walk_frames[i]));
        std::fprintf(f, "%s{\"depth\":%d,\"addr\":\"0x%016llX\"", i ? "," : "", i, (unsigned long long)a);
        Dl_info info;
        if (dladdr(walk_frames[i], &info)) {
            if (info.dli_sname) {
                std::fputs(",\"symbol\":\"", f);
                for (const char *p = info.dli_sname; *p && p - info.dli_sname < 511; p++)
                    std::fputc((*p == '"' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) ? '_' : *p, f);
                std::fprintf(f, "\",\"displacement\":%llu",
                             (unsigned long long)(a - uint64_t(reinterpret_cast<uintptr_t>(info.dli_saddr))));
            }
            if (info.dli_fname && *info.dli_fname)
                std::fprintf(f, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", base_name(info.dli_fname),
                             (unsigned long long)(a - uint64_t(reinterpret_cast<uintptr_t>(info.dli_fbase))));
        }
        std::fputc('}', f);
    }
    std::fputc(']', f);
}
