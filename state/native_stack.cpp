// Host call stacks for the reports. The last-run report scans the raw stack
// of the thread that writes it for values that look like return addresses
// into the program's own code, and summarises them as runs and a histogram
// (no symbols, no unwinder: it works on a broken stack and inside a fatal
// signal handler, where only the module table built at start-up, the
// thread's recorded stack top and a pipe for probing memory are used). The
// watchdog asks the emulator thread for its own backtrace through a signal
// and names the frames afterwards, on its own thread.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "state/crash.h"
#include "state/crash_internal.h"

namespace {

struct Module {
    uint64_t base, lo, hi;
    uint64_t text_lo, text_hi;  // the executable load segment (0, 0 when none)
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
    m.text_lo = m.text_hi = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD) continue;
        const uint64_t a = info->dlpi_addr + p.p_vaddr;
        if (a < m.lo) m.lo = a;
        if (a + p.p_memsz > m.hi) m.hi = a + p.p_memsz;
        // The code: the first executable segment (the linker keeps code in
        // a segment of its own).
        if ((p.p_flags & PF_X) && m.text_hi == 0) {
            m.text_lo = a;
            m.text_hi = a + p.p_memsz;
        }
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

// ---- the raw stack scan ----

// The top (highest address) of the calling thread's stack, recorded outside
// any handler; 0 when not recorded.
thread_local uint64_t stack_top = 0;
thread_local uint64_t stack_low = 0;  // its lowest address
// A pipe that tells whether memory is readable without touching it: writing
// from an unreadable address fails with EFAULT instead of faulting.
int probe_pipe[2] = {-1, -1};

// The calling thread's stack as [low, top); false when it cannot be told.
bool current_stack(uint64_t *low, uint64_t *top) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void *addr = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    *low = uint64_t(reinterpret_cast<uintptr_t>(addr));
    *top = *low + size;
    return true;
}

uint64_t current_stack_top() {
    uint64_t low = 0, top = 0;
    return current_stack(&low, &top) ? top : 0;
}

const Module *code_module_of(uint64_t a) {
    for (int i = 0; i < module_count; i++)
        if (a >= modules[i].text_lo && a < modules[i].text_hi) return &modules[i];
    return nullptr;
}

// Whether the page holding `address` can be read (async-signal-safe).
bool page_readable(uint64_t address) {
    if (probe_pipe[1] < 0) return false;
    const void *p = reinterpret_cast<const void *>(uintptr_t(address & ~uint64_t(0xFFF)));
    // The raw system call: the sanitizers' write wrapper would check the
    // probed byte as if the program read it, and a stack page holds their
    // poisoned gaps.
    if (syscall(SYS_write, probe_pipe[1], p, size_t(1)) != 1) return false;
    char c;
    return read(probe_pipe[0], &c, 1) == 1;
}

constexpr int kHistogram = 24, kRuns = 256, kFrameLimit = 300000;

// One stack slot. The scan reads every slot of the stack, the sanitizers'
// poisoned gaps between locals among them: they are kept out of this read.
__attribute__((no_sanitize("address", "undefined", "thread"))) uint64_t load_slot(uint64_t address) {
    return *reinterpret_cast<const volatile uint64_t *>(uintptr_t(address));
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
    crash_native_note_thread_stack();
    if (probe_pipe[0] < 0 && pipe2(probe_pipe, O_CLOEXEC | O_NONBLOCK) != 0) probe_pipe[0] = probe_pipe[1] = -1;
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

void crash_native_note_thread_stack() {
    uint64_t low = 0, top = 0;
    if (current_stack(&low, &top)) {
        stack_low = low;
        stack_top = top;
    }
}

void crash_stack_members(CrashText &t, uint64_t sp) {
    t.put("\"stack_base\": ");
    t.qhex64(stack_top);
    t.put(", \"stack_limit\": ");
    t.qhex64(stack_low);
    t.put(",\n    \"stack_scan\": [");
    // Up to 512 slots from the stack pointer: values that point into the
    // code of a loaded module.
    int entries = 0;
    uint64_t readable_end = 0;
    sp &= ~uint64_t(7);
    for (int i = 0; sp && i < 512 && entries < 24; i++) {
        const uint64_t slot = sp + uint64_t(i) * 8;
        if (stack_top > sp && slot + 8 > stack_top) break;
        if (slot + 8 > readable_end) {
            if (!page_readable(slot + 7)) break;
            readable_end = ((slot + 7) & ~uint64_t(0xFFF)) + 0x1000;
        }
        const uint64_t v = load_slot(slot);
        if (v < 0x10000) continue;
        const Module *m = code_module_of(v);
        if (!m) continue;
        t.put(entries ? ",\n      {\"module\": " : "\n      {\"module\": ");
        t.qstr(base_name(m->name), 200);
        t.put(", \"offset\": ");
        t.qhex(v - m->base);
        t.put("}");
        entries++;
    }
    t.put("\n    ]");
}

int crash_call_precedes(const uint8_t *v) {
    if (v[-5] == 0xE8) return 1;  // call rel32
    if (v[-3] == 0xFF && ((v[-2] >= 0xD0 && v[-2] <= 0xD7) || (v[-2] >= 0x10 && v[-2] <= 0x17))) return 1;
    if (v[-6] == 0xFF && v[-5] == 0x15) return 1;  // call [rip + disp32]
    if (v[-4] == 0xFF && v[-3] >= 0x50 && v[-3] <= 0x57) return 1;
    return 0;
}

void crash_native_stack_members(CrashText &t, uint64_t start, bool in_handler) {
    const Module *exe = module_count ? &modules[0] : nullptr;
    const uint64_t base = exe ? exe->base : 0;
    const uint64_t text_lo = exe ? exe->text_lo : 0, text_hi = exe ? exe->text_hi : 0;
    // Outside a handler the thread's stack can be asked for; inside one
    // only what was recorded before is used.
    const uint64_t top = stack_top ? stack_top : (in_handler ? 0 : current_stack_top());
    uint64_t local_mark = 0;
    if (!start) start = uint64_t(reinterpret_cast<uintptr_t>(&local_mark));
    start &= ~uint64_t(7);

    t.put("  \"native_stack\": {\n    \"module_base\": ");
    t.qhex(base);
    t.put(",\n    \"text_lo_rva\": ");
    t.qhex(text_lo - base);
    t.put(",\n    \"text_hi_rva\": ");
    t.qhex(text_hi - base);
    t.put(",\n    \"frames\": [");

    uint32_t hist_rva[kHistogram];
    uint32_t hist_n[kHistogram];
    int held = 0, runs = 0, frames = 0, run_len = 0;
    uint32_t run_rva = 0;
    auto write_run = [&] {
        if (run_len <= 0 || runs >= kRuns) return;
        t.put(runs ? ",{\"rva\":" : "{\"rva\":");
        t.qhex(run_rva);
        t.put(",\"n\":");
        t.i64(run_len);
        t.put("}");
        runs++;
    };
    if (text_hi > text_lo && start) {
        uint64_t readable_end = 0;  // end of the last page found readable
        for (uint64_t slot = start; frames < kFrameLimit; slot += 8) {
            if (top > start && slot + 8 > top) break;
            if (slot + 8 > readable_end) {
                // Once per page, not per slot.
                if (!page_readable(slot + 7)) break;
                readable_end = ((slot + 7) & ~uint64_t(0xFFF)) + 0x1000;
            }
            const uint64_t v = load_slot(slot);
            if (v < text_lo + 7 || v >= text_hi) continue;
            if (!crash_call_precedes(reinterpret_cast<const uint8_t *>(uintptr_t(v)))) continue;
            const uint32_t rva = uint32_t(v - base);
            frames++;
            int k = 0;
            while (k < held && hist_rva[k] != rva) k++;
            if (k < held) {
                hist_n[k]++;
            } else if (held < kHistogram) {
                hist_rva[held] = rva;
                hist_n[held++] = 1;
            }
            if (frames > 1 && rva == run_rva) {
                run_len++;
            } else {
                write_run();
                run_rva = rva;
                run_len = 1;
            }
        }
    }
    write_run();
    t.put("],\n    \"total_frames\": ");
    t.i64(frames);
    t.put(",\n    \"runs_emitted\": ");
    t.i64(runs);
    t.put(",\n    \"histogram\": [");
    for (int k = 0; k < held; k++) {
        t.put(k ? ",{\"rva\":" : "{\"rva\":");
        t.qhex(hist_rva[k]);
        t.put(",\"n\":");
        t.u64(hist_n[k]);
        t.put("}");
    }
    t.put("]\n  },\n");
}

void crash_native_set_emulator_thread() {
    emulator_thread = pthread_self();
    crash_native_note_thread_stack();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_walk_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(walk_signal, &sa, nullptr);
    emulator_known.store(true);
}

void crash_native_forget_emulator_thread() { emulator_known.store(false); }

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
