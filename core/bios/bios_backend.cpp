// BIOS backend registry, module libraries, the module cache and build, and
// the BIOS tiers.
#include "core/bios/bios_backend.h"

#include "base/file_read.h"
#include "base/record.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/irq.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/exec/func_hooks.h"
#include "core/exec/interp_runner.h"
#include "core/exec/nested_run.h"
#include "core/machine/services.h"

// Keeps a table of BIOS backends, one of which is active and receives the cpu_dispatch calls, and
// turns a user's BIOS image into such a backend by loading or building a shared library.
// bios_module_prepare drives that path: checksum, profile, registered backend, cached library,
// then toolchain and builder run, with bios_module_load checking the library before it is
// registered. Activation publishes the backend's data in the bios_active globals and switches both
// tiers off, so bios_tier_apply has to follow it. While a tier is on, tier_callback logs and
// counts kernel calls and may answer them in host code.
extern char **environ;

// Used in both the cache path and the load check: a library made under another value is neither
// looked up by bios_module_cache_path nor accepted by bios_module_load.
uint32_t bios_codegen_identity = 0;

// bios_backend_activate fills these six together and bios_backend_registry_reset clears them
// together. The descriptor is a copy, while the range and patch pointers lead into the backend's
// own memory, which has to outlive the activation.
const BiosBackend *bios_active_backend;
BiosModuleDescriptor bios_active_descriptor;
const BiosKernelRange *bios_active_ranges;
uint32_t bios_active_range_count;
const BiosPatchRange *bios_active_patches;
uint32_t bios_active_patch_count;

int (*bios_hle_kernel_call)(CpuContext *ctx);

// Rows not listed here are zeroed, and their null stem marks them free for bios_profile_add. A CRC
// of 0 keeps a row from matching in bios_profile_find.
BiosProfile bios_profiles[BIOS_PROFILE_ROWS] = {
    {"SCPH1001", "SCPH-1001", 0, 0x80000},
    {"SCPH5500", "SCPH-5500", 0, 0x80000},
    {"SCPH5501", "SCPH-5501", 0, 0x80000},
    {"SCPH5552", "SCPH-5552", 0, 0x80000},
};

namespace {

// The project's own BIOS, run by the built-in dispatch loop. Until generated
// code provides its tables the kernel window is empty and everything it
// runs goes through the interpreter.
BiosModuleDescriptor builtin_descriptor = {
    0x500, 0x500, 0, 0, 0, 0x80000, 0, 0, "", "QUORVANIX-BIOS", 1, 0,
};
// Both tier anchors in its descriptor are 0, so bios_tier_apply leaves the tiers off while this
// backend is active, whatever the caller asks for.
BiosBackend builtin_backend = {
    &builtin_descriptor, bios_static_dispatch, bios_static_dispatch_until, nullptr, 0, 0, nullptr, 0, 0, 0,
};

// The registered backends, the tiers taken at activation and the count of
// kernel calls seen; bios_backend_registry_reset puts it back whole.
struct BiosRegistryState {
    // Row 0 is the built-in backend, because bios_backend_register adds it before anything else;
    // that leaves seven rows for others.
    const BiosBackend *backends[8];
    const void *layouts[8];  // a module's guest layout record, per row
    int count;
    bool builtin_registered;
    int tier_hle_on, tier_boot_skip_on;
    // Set by the one successful shell skip claim and cleared by bios_tier_apply.
    bool shell_skipped;
    // Doubles as the sequence number of the next ring record.
    uint64_t kcall_total;
    // Calls per (table, index) since the reset: a slot per index of each
    // table (A0, B0, C0, then every other vector), the next free slot on a
    // collision; a full table drops the count.
    struct KcallCount {
        uint32_t table, index;
        // 0 marks a free slot. Slots are never freed one by one, so a search may stop at the first
        // free one.
        uint64_t count;
    } kcall_counts[BIOS_KCALL_COUNT_SLOTS];
    // Counts occupied slots, so a call dropped by a full table is not in it.
    uint32_t kcall_unique;
};
BiosRegistryState bios_registry;

// Texts of profile rows read from a toolchain's list.
char profile_text[BIOS_PROFILE_ROWS][2][64];

// BIOS_KCALL_RING_RECORDS records, allocated when the tier first records;
// kept for the process.
BiosKcallRecord *kcall_ring;
constexpr uint32_t kKcallRing = BIOS_KCALL_RING_RECORDS;
static_assert((kKcallRing & (kKcallRing - 1)) == 0, "the ring slot is the sequence masked");

// Open addressing with 512 starting slots per table group. Table 0xB0 with index 0x17 starts at 1
// * 512 + 23 = 535. Index 0x217 starts there too, but the full index is stored and compared, so it
// moves on to a slot of its own.
void count_kernel_call(uint32_t table, uint32_t index) {
    const uint32_t group = table == 0xA0 ? 0 : table == 0xB0 ? 1 : table == 0xC0 ? 2 : 3;
    const uint32_t start = (group * 512 + (index & 511)) % BIOS_KCALL_COUNT_SLOTS;
    for (uint32_t i = 0; i < BIOS_KCALL_COUNT_SLOTS; ++i) {
        BiosRegistryState::KcallCount &c = bios_registry.kcall_counts[(start + i) % BIOS_KCALL_COUNT_SLOTS];
        if (c.count && c.table == table && c.index == index) {
            ++c.count;
            return;
        }
        if (!c.count) {
            c = {table, index, 1};
            ++bios_registry.kcall_unique;
            return;
        }
    }
}

// Cuts the text at 2047 characters. The flush makes a line visible before a long build goes on.
void module_log(const char *fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", buf);
    std::fflush(stdout);
}

// A null buffer or a size of 0 means that the caller wants no message. Longer texts are cut and
// stay terminated.
void set_error(char *error, size_t size, const char *fmt, ...) {
    if (!error || size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(error, size, fmt, ap);
    va_end(ap);
}

// stat follows symbolic links, so a link to a regular file counts, while a directory or an empty
// path does not.
bool regular_file(const std::string &path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int trace_noop(CpuContext *, uint32_t) { return 0; }

// bios_tier_apply installs this only while a tier is on, so the ring and the counts stand still
// otherwise. By the guest's calling convention the function number is in gpr[9], the arguments are
// in gpr[4] to gpr[7] and the return address is in gpr[31].
int tier_callback(CpuContext *ctx, uint32_t phys) {
    if (phys == 0xA0 || phys == 0xB0 || phys == 0xC0) {
        // When the allocation fails the call is still counted and served, and the next call tries
        // the allocation again.
        if (!kcall_ring) kcall_ring = (BiosKcallRecord *)std::calloc(kKcallRing, sizeof(BiosKcallRecord));
        if (kcall_ring)
            kcall_ring[bios_registry.kcall_total & (kKcallRing - 1)] = BiosKcallRecord{bios_registry.kcall_total,
                                                                         cpu_cycles_now(),
                                                                         phys,
                                                                         ctx->gpr[9],
                                                                         ctx->gpr[31],
                                                                         ctx->gpr[4],
                                                                         ctx->gpr[5],
                                                                         ctx->gpr[6],
                                                                         ctx->gpr[7],
                                                                         cpu_dispatch_pc,
                                                                         uint32_t(host_frame_counter),
                                                                         uint8_t(irq_in_handler() ? 1 : 0)};
        // The record above takes the old total as its sequence, so the increment has to follow it.
        // Record 16384 lands in slot 0, over record 0.
        bios_registry.kcall_total++;
        count_kernel_call(phys, ctx->gpr[9]);
        // Only B0 calls are offered to the HLE function. When it declines with 0, the call goes on
        // to the service hook below.
        if (phys == 0xB0 && bios_registry.tier_hle_on && bios_hle_kernel_call && bios_hle_kernel_call(ctx)) return 1;
    }
    // The kernel-call hook (event calls, shell skip, call trace) when one
    // is installed; the default only takes the shell skip.
    return core_services.bios_kernel_call_tier(ctx, phys);
}

// One table shared by all loaded modules. It has static storage, so the pointer given to a
// module's init stays valid afterwards.
BiosHostCalls host_calls;

// Host variables are handed over by address, so a module sees later changes to them, such as
// bios_tier_apply setting or clearing the callback behind kernel_tier_slot.
void fill_host_calls() {
    BiosHostCalls &h = host_calls;
    h = BiosHostCalls{};
    h.size = sizeof(BiosHostCalls);
    h.cpu_overflow_fatal = (void *)cpu_overflow_fatal;
    h.cpu_break_fatal = (void *)cpu_break_fatal;
    h.cpu_address_error = (void *)cpu_address_error;
    h.hle_honour_yield = (void *)hle_honour_yield;
    h.cpu_dispatch_miss = (void *)cpu_dispatch_miss;
    h.mem_page_needs_interp = (void *)mem_page_needs_interp;
    h.mem_native_code_ok = (void *)mem_native_code_ok;
    h.mem_kernel_blessed = (void *)mem_kernel_blessed;
    h.cpu_static_main_in_text = (void *)cpu_static_main_in_text;
    h.cpu_game_started = (void *)cpu_game_started;
    h.cpu_fntrace_hook = (void *)cpu_fntrace_hook;
    h.trace_noop_a = (void *)trace_noop;
    h.trace_noop_b = (void *)trace_noop;
    h.cpu_dispatch_miss_record = (void *)cpu_dispatch_miss_record;
    h.kernel_tier_slot = (void *)&dispatch_kernel_tier_cb;
    h.dispatch_depth = (void *)&cpu_dispatch_depth;
    h.static_hits = (void *)&static_hits;
    h.dispatch_pc = (void *)&cpu_dispatch_pc;
    h.bail_flattened = (void *)&bail_flattened;
    h.ram_mask = (void *)&mem_ram_mask;
    h.frame_counter = (void *)&host_frame_counter;
    h.mod_override_flag = (void *)&mod_override_flag;
    // This is the value core_services holds at the time of the fill, not the address of its slot,
    // so a later change there does not reach the table until the next fill.
    h.mod_override_entry = (void *)core_services.mod_override_entry;
}

}  // namespace

const BiosBackend *bios_backend_builtin() { return &builtin_backend; }

// Every registry function that lists or adds backends calls this first, so it has to be cheap and
// harmless to repeat. After a reset the flag is clear again and the next such call puts the
// built-in backend back in row 0.
void bios_backend_register_builtin() {
    if (bios_registry.builtin_registered) return;
    bios_registry.builtin_registered = true;
    bios_registry.layouts[bios_registry.count] = nullptr;
    bios_registry.backends[bios_registry.count++] = &builtin_backend;
}

// A backend that is already registered gives 1 without taking a second row; a null backend, a
// missing descriptor or a full table gives 0. The pointer is stored, not a copy, so the record and
// its descriptor have to stay valid while registered.
int bios_backend_register(const BiosBackend *b) {
    bios_backend_register_builtin();
    if (!b || !b->descriptor) return 0;
    for (int i = 0; i < bios_registry.count; i++)
        if (bios_registry.backends[i] == b) return 1;
    if (bios_registry.count >= 8) return 0;
    bios_registry.layouts[bios_registry.count] = nullptr;
    bios_registry.backends[bios_registry.count++] = b;
    return 1;
}

// The bundled backend: a registered translation of the bundled image when
// there is one, else the core's own placeholder record.
const BiosBackend *bios_backend_find_openbios() {
    bios_backend_register_builtin();
    const BiosBackend *placeholder = nullptr;
    for (int i = 0; i < bios_registry.count; i++) {
        if (!bios_registry.backends[i]->descriptor->bundled) continue;
        // The first translated image in registration order wins. The placeholder is only
        // remembered, since it sits in row 0 and would otherwise end the search at once.
        if (bios_registry.backends[i] != &builtin_backend) return bios_registry.backends[i];
        placeholder = bios_registry.backends[i];
    }
    return placeholder;
}

int bios_backend_count() {
    bios_backend_register_builtin();
    return bios_registry.count;
}

const BiosBackend *bios_backend_at(int index) {
    bios_backend_register_builtin();
    return index >= 0 && index < bios_registry.count ? bios_registry.backends[index] : nullptr;
}

int bios_backend_has_user_bios() {
    bios_backend_register_builtin();
    for (int i = 0; i < bios_registry.count; i++)
        if (!bios_registry.backends[i]->descriptor->bundled) return 1;
    return 0;
}

// Does not look at the registry, so a backend can be active without being registered.
int bios_backend_activate(const BiosBackend *b) {
    if (!b || !b->descriptor) return 0;
    bios_active_backend = b;
    bios_active_descriptor = *b->descriptor;
    bios_active_ranges = b->ranges;
    bios_active_range_count = b->range_count;
    bios_active_patches = b->patches;
    bios_active_patch_count = b->patch_count;
    // Drops the tiers chosen for the previous backend, whose anchors say nothing about this one.
    // The caller turns them on again afterwards.
    bios_tier_apply(0, 0);
    return 1;
}

// The ring's memory is kept, but with the call total back at 0 bios_kcall_ring_get refuses its old
// records. Libraries opened by bios_module_load are not closed here.
void bios_backend_registry_reset() {
    record_reset(bios_registry);
    bios_active_backend = nullptr;
    bios_active_descriptor = BiosModuleDescriptor{};
    bios_active_ranges = nullptr;
    bios_active_range_count = 0;
    bios_active_patches = nullptr;
    bios_active_patch_count = 0;
    // Left in place, the callback would go on logging into the emptied registry.
    dispatch_kernel_tier_cb = nullptr;
}

// Returns without running any guest code when no backend is active.
void cpu_dispatch(CpuContext *ctx, uint32_t pc) {
    if (bios_active_backend && bios_active_backend->dispatch) bios_active_backend->dispatch(ctx, pc);
}

void cpu_dispatch_until(CpuContext *ctx, uint32_t pc, uint32_t stop) {
    if (bios_active_backend && bios_active_backend->dispatch_until) bios_active_backend->dispatch_until(ctx, pc, stop);
}

// ---------------------------------------------------------------------------

int bios_read_image_crc(const char *path, uint32_t *crc, uint32_t *size) {
    if (!path) return 0;
    // Never blocks on a FIFO: opened without waiting, refused unless regular.
    int fd = host_open_regular_file(path);
    FILE *f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        // A failed fdopen leaves the descriptor with the caller; after a successful one, fclose
        // closes it too.
        if (fd >= 0) ::close(fd);
        return 0;
    }
    struct stat st;
    // Checked on the open file, so the size belongs to the same file that is read below. Empty
    // files and those over 8 MiB are refused before the allocation; bios_profile_add has the same
    // upper limit.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > 8 * 1024 * 1024) {
        std::fclose(f);
        return 0;
    }
    size_t n = (size_t)st.st_size;
    uint8_t *buf = (uint8_t *)std::malloc(n);
    // A short read counts as a failure, so the CRC is never taken over part of an image.
    bool ok = buf && std::fread(buf, 1, n, f) == n;
    std::fclose(f);
    if (ok) {
        // The outputs stay untouched on failure, and either pointer may be null.
        if (crc) *crc = core_services.host_crc32(buf, n);
        if (size) *size = (uint32_t)n;
    }
    std::free(buf);
    return ok ? 1 : 0;
}

const BiosProfile *bios_profile_find(uint32_t crc, uint32_t size) {
    for (const BiosProfile &p : bios_profiles)
        if (p.stem && p.crc32 != 0 && p.crc32 == crc && p.size == size) return &p;
    return nullptr;
}

// An update keeps the row's place: a CRC supplied for stem SCPH1001 goes into the console row that
// already has that stem. Only a new stem uses up a free row. A CRC of 0 is refused because it
// means "none supplied" in the table.
int bios_profile_add(const char *stem, const char *model, uint32_t crc, uint32_t size) {
    if (!stem || !model || !*stem || !*model || std::strlen(stem) >= 64 || std::strlen(model) >= 64 || !crc ||
        size == 0 || size > (8u << 20))
        return 0;
    // Stems name cache files: letters, digits and '_' only.
    for (const char *c = stem; *c; c++)
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')) return 0;
    int row = -1;
    for (int i = 0; i < BIOS_PROFILE_ROWS && row < 0; i++)
        if (bios_profiles[i].stem && std::strcmp(bios_profiles[i].stem, stem) == 0) row = i;
    for (int i = 0; i < BIOS_PROFILE_ROWS && row < 0; i++)
        if (!bios_profiles[i].stem) row = i;
    if (row < 0) return 0;
    // The table holds pointers, so the texts are copied to storage that outlives the caller's
    // buffers, such as the line buffer in bios_profiles_load. The length checks above rule out a
    // cut.
    std::snprintf(profile_text[row][0], 64, "%s", stem);
    std::snprintf(profile_text[row][1], 64, "%s", model);
    bios_profiles[row] = {profile_text[row][0], profile_text[row][1], crc, size};
    return 1;
}

// A bad line is skipped and reading goes on. Updates of existing rows count as taken, so reading
// the same list again gives the same number.
int bios_profiles_load(const char *path) {
    FILE *f = path ? std::fopen(path, "r") : nullptr;
    if (!f) return 0;
    int taken = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        char *fields[4] = {};
        int n = 0;
        char *save = nullptr;
        // strtok_r takes a run of tabs as one separator, so an empty column is not seen and the
        // later ones move up. Spaces do not separate, so a model name may contain them.
        for (char *t = strtok_r(line, "\t\r\n", &save); t && n < 4; t = strtok_r(nullptr, "\t\r\n", &save))
            fields[n++] = t;
        // The count is tested first, so fields[0] is set by the time its first character is read.
        if (n != 4 || fields[0][0] == '#') continue;
        char *end = nullptr;
        const unsigned long crc = std::strtoul(fields[2], &end, 16);
        if (*end) continue;
        // Base 0 accepts both notations: 524288 and 0x80000 give the same size. The CRC above is
        // always read as hexadecimal.
        const unsigned long size = std::strtoul(fields[3], &end, 0);
        if (*end || crc > 0xFFFFFFFFul) continue;
        taken += bios_profile_add(fields[0], fields[1], uint32_t(crc), uint32_t(size));
    }
    std::fclose(f);
    return taken;
}

const char *bios_profile_model(uint32_t crc, uint32_t size) {
    const BiosProfile *p = bios_profile_find(crc, size);
    return p ? p->model : nullptr;
}

// ABI, codegen identity and image CRC are all in the path, so a change in any of them leads to
// another file and not to an old module. With ABI 2, identity 0, stem SCPH5501 and CRC 0x1234ABCD
// the path ends in "bm2_00000000_f0/SCPH5501_1234ABCD.so".
std::string bios_module_cache_path(const char *exe_dir, const BiosProfile &profile, uint32_t crc) {
    char buf[1500];
    int n = std::snprintf(buf, sizeof buf, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", exe_dir,
                          core_services.ovl_arch_abi_name(), BIOS_MODULE_ABI, bios_codegen_identity, 0, profile.stem,
                          crc);
    // snprintf returns the length the whole text would need. From 1400 on the result is an empty
    // string, which regular_file takes as absent and bios_module_prepare as an error.
    if (n < 0 || n >= 1400) return std::string();
    return std::string(buf);
}

// Looks only for the file: bios_module_load may still reject what is in it.
int bios_module_cache_exists(const char *bios_path, const char *exe_dir) {
    uint32_t crc = 0, size = 0;
    if (!exe_dir || !bios_read_image_crc(bios_path, &crc, &size)) return 0;
    const BiosProfile *p = bios_profile_find(crc, size);
    if (!p) return 0;
    return regular_file(bios_module_cache_path(exe_dir, *p, crc)) ? 1 : 0;
}

// The interpreter and the compilers fall back to /usr/bin, but the builder script and the tool
// have to be in the toolchain directory. As a side effect the toolchain's profile list is read
// into bios_profiles, so images named only there are recognised from then on.
int bios_toolchain_find(const char *exe_dir, BiosToolchain *out) {
    if (!exe_dir || !out) return 0;
    BiosToolchain t{};
    t.root = std::string(exe_dir) + "/overlay_toolchain";
    t.python = t.root + "/python/python";
    if (!regular_file(t.python)) t.python = "/usr/bin/python3";
    t.builder = t.root + "/bios_module_build.py";
    t.tool = t.root + "/quorvanix-bios";
    if (!regular_file(t.python) || !regular_file(t.builder) || !regular_file(t.tool)) return 0;
    bios_profiles_load((t.root + "/bios_profiles.txt").c_str());
    t.tcc = t.root + "/tcc/tcc";
    if (!regular_file(t.tcc)) t.tcc = "/usr/bin/tcc";
    t.tcc_present = regular_file(t.tcc);
    // The first line names the gcc to use. fgets keeps the line end, and with it the path would
    // match no file, hence the trimming. A path that is no regular file is ignored and the system
    // gcc gets its turn.
    if (FILE *f = std::fopen((t.root + "/compiler.txt").c_str(), "r")) {
        char line[1024] = {};
        if (std::fgets(line, sizeof line, f)) {
            size_t n = std::strlen(line);
            while (n && (line[n - 1] == ' ' || line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
            if (regular_file(line)) t.gcc = line;
        }
        std::fclose(f);
    }
    if (t.gcc.empty() && core_services.ovl_gcc_available() && regular_file("/usr/bin/gcc")) t.gcc = "/usr/bin/gcc";
    // gcc is preferred when both compilers are there; tcc alone is enough for success.
    t.use_gcc = !t.gcc.empty();
    *out = t;
    return (t.use_gcc || t.tcc_present) ? 1 : 0;
}

int bios_toolchain_available(const char *exe_dir) {
    BiosToolchain t;
    return bios_backend_find_openbios() && bios_toolchain_find(exe_dir, &t) ? 1 : 0;
}

const void *bios_backend_module_layout(const BiosBackend *backend) {
    for (int i = 0; i < bios_registry.count; i++)
        if (bios_registry.backends[i] == backend) return bios_registry.layouts[i];
    return nullptr;
}

// Nothing is registered until the exports, ABI tag, codegen hash, init call and backend record
// have passed, so a failed load can close the library with no row pointing into it. After a
// success it stays open, because the registry keeps pointers into it.
const BiosBackend *bios_module_load(const char *path, char *error, size_t size) {
    if (!path || !regular_file(path)) {
        set_error(error, size, "module file missing");
        return nullptr;
    }
    // RTLD_NOW resolves all symbols here, so a missing function fails the load and not a later
    // guest call. RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded
    // later.
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *e = dlerror();
        set_error(error, size, "dlopen failed (%s)", e ? e : "unknown error");
        return nullptr;
    }
    using AbiFn = int (*)();
    using HashFn = uint32_t (*)();
    using InitFn = int (*)(void *, const BiosHostCalls *);
    using BackendFn = const BiosBackend *(*)();
    AbiFn abi = (AbiFn)dlsym(lib, "psx_bios_module_abi");
    HashFn hash = (HashFn)dlsym(lib, "psx_bios_module_codegen_hash");
    InitFn init = (InitFn)dlsym(lib, "psx_bios_module_init");
    BackendFn backend = (BackendFn)dlsym(lib, "psx_bios_module_backend");
    using LayoutFn = const void *(*)();
    // An optional export: without it the module loads with a null layout, while the four above are
    // required.
    LayoutFn layout = (LayoutFn)dlsym(lib, "qv_bios_module_layout");
    const BiosBackend *b = nullptr;
    if (!abi || !hash || !init || !backend) {
        set_error(error, size, "not a BIOS module (exports missing)");
    } else if (int a = abi(); a != BIOS_MODULE_ABI) {
        set_error(error, size, "ABI tag %08x != host %08x", (unsigned)a, (unsigned)BIOS_MODULE_ABI);
    } else if (uint32_t h = hash(); h != bios_codegen_identity) {
        set_error(error, size, "codegen hash %08x != host %08x", h, bios_codegen_identity);
    } else {
        fill_host_calls();
        if (!init(core_services.ovl_host_services_get(), &host_calls)) {
            set_error(error, size, "module init refused the callback tables");
        } else {
            const BiosBackend *r = backend();
            if (!r || !r->descriptor || !r->dispatch || !r->dispatch_until) {
                set_error(error, size, "module descriptor incomplete");
            } else if (!bios_backend_register(r)) {
                set_error(error, size, "backend registry full");
            } else {
                b = r;
                // bios_backend_register leaves the layout of a new row null, so it is filled in
                // once the row exists.
                for (int i = 0; i < bios_registry.count; i++)
                    if (bios_registry.backends[i] == r) bios_registry.layouts[i] = layout ? layout() : nullptr;
            }
        }
    }
    if (!b) {
        dlclose(lib);
        return nullptr;
    }
    module_log("loaded %s (%s, CRC %08X)", path, b->descriptor->image_id ? b->descriptor->image_id : "?",
               b->descriptor->crc32);
    return b;
}

// Writes 18 entries with either compiler, so argv_out needs at least that much room. The program
// comes first because bios_builder_run starts argv[0].
bool bios_module_build_argv(const BiosToolchain &tc, const char *bios_path, const char *stem, const char *module_path,
                            std::string argv_out[], int *argc, char *error, size_t size) {
    int n = 0;
    auto add = [&](const std::string &s) { argv_out[n++] = s; };
    add(tc.python);
    add(tc.builder);
    add("--dump");
    add(bios_path);
    add("--toolchain");
    add(tc.root);
    add("--stem");
    add(stem);
    add("--out");
    add(module_path);
    add("--flavor");
    add("0");
    add("--arch-abi");
    add(core_services.ovl_arch_abi_name());
    add("--compiler");
    add(tc.use_gcc ? "gcc" : "tcc");
    if (tc.use_gcc) {
        add("--gcc");
        add(tc.gcc);
    } else {
        add("--tcc");
        add(tc.tcc);
    }
    size_t total = 0;
    // The 3 covers the two quotes and the space that bios_module_build puts around each argument
    // in its logged line.
    for (int i = 0; i < n; i++) total += argv_out[i].size() + 3;
    *argc = n;
    if (total > 6143) {
        set_error(error, size, "build command too long");
        return false;
    }
    return true;
}

// 1800000 ms. A value of 0 or less removes the limit.
int64_t bios_builder_time_limit_ms = 30 * 60 * 1000;

namespace {

// A monotonic clock, so setting the system time neither shortens nor stretches the builder's
// limit.
int64_t builder_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// Works in two phases under one deadline: it echoes output until the pipe closes, then waits for
// the builder to end. A builder killed by a signal before the deadline gives -1, the same as one
// that could not start.
int bios_builder_run(const std::string argv[], int argc) {
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the builder. The dup2 actions below
    // give it copies on 1 and 2 that stay open.
    if (argc <= 0 || pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    // Its own process group, so that the time limit ends the compiler it
    // starts along with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 asks for a new group whose id is the child's pid; the kill(-pid) calls below depend
    // on that.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    char *args[32];
    int k = 0;
    // At most 31 arguments are passed on, which leaves the last slot for the terminating null.
    for (; k < argc && k < 31; k++) args[k] = const_cast<char *>(argv[k].c_str());
    args[k] = nullptr;
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, &attr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The parent's write end has to be closed, or the read loop would never see the end of the
    // output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    // Lowers the builder's priority; processes it starts afterwards inherit the value.
    setpriority(PRIO_PROCESS, (id_t)pid, 10);
    const int64_t limit = bios_builder_time_limit_ms;
    const int64_t deadline = limit > 0 ? builder_now_ms() + limit : INT64_MAX;
    bool timed_out = false;
    char chunk[511];
    for (;;) {
        const int64_t left = deadline - builder_now_ms();
        if (left <= 0) {
            // Out of time: end the whole group; its members close the pipe
            // as they die.
            timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // Wakes at least every 200 ms, so the deadline is noticed even when the builder prints
        // nothing. The cap also keeps the value within int when there is no limit and the time
        // left is close to INT64_MAX.
        const int r = poll(&p, 1, left > 200 ? 200 : int(left));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // The end of file comes when the last holder of the write end closes it, which may be a
        // compiler the builder started.
        if (n <= 0) break;
        std::fwrite(chunk, 1, (size_t)n, stdout);
    }
    std::fflush(stdout);
    close(fds[0]);
    // Wait for the builder to end without reaping it yet: while it is a
    // zombie its group id cannot be reused, so the group can be ended
    // safely afterwards. A builder that closed its streams but lives on
    // still gets only its time limit.
    for (;;) {
        // With WNOHANG a si_pid of 0 means that the builder is still running, hence the cleared
        // record on each round. WNOWAIT leaves the zombie for waitpid below.
        siginfo_t si{};
        const int r = waitid(P_PID, (id_t)pid, &si, WEXITED | WNOHANG | WNOWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || si.si_pid == pid) break;
        if (builder_now_ms() >= deadline) {
            timed_out = true;
            kill(-pid, SIGKILL);
        }
        usleep(timed_out ? 1000 : 20000);
    }
    // Whatever the builder left behind in its group goes with it.
    kill(-pid, SIGKILL);
    int status = 0;
    pid_t w;
    // Reaps the zombie. From here on the pid may be reused, so the group kill has to stay above
    // this.
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (timed_out) return BIOS_BUILDER_TIMED_OUT;
    if (w == pid && WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

// Success means exit code 0 and a file at module_path. Whether that file is a usable module is
// left to bios_module_load.
int bios_module_build(const BiosToolchain &tc, const char *bios_path, const char *stem, const char *module_path,
                      char *error, size_t size) {
    std::string argv[32];
    int argc = 0;
    if (!bios_module_build_argv(tc, bios_path, stem, module_path, argv, &argc, error, size)) return 0;
    module_log("building %s backend from %s with %s (one-time; this can take a while)", stem, bios_path,
               tc.use_gcc ? "gcc" : "tcc");
    // For the log only. The builder gets argv directly and no shell is involved, so the quotes
    // need no escaping and a cut in module_log changes nothing.
    std::string line;
    for (int i = 0; i < argc; i++) {
        if (i) line += ' ';
        line += '"' + argv[i] + '"';
    }
    module_log("%s", line.c_str());
    int rc = bios_builder_run(argv, argc);
    if (rc == BIOS_BUILDER_TIMED_OUT) {
        set_error(error, size, "bios_module_build.py ran over its time limit of %lld s and was ended",
                  (long long)(bios_builder_time_limit_ms / 1000));
        return 0;
    }
    if (rc != 0) {
        set_error(error, size, "bios_module_build.py exited %d (see log above)", rc);
        return 0;
    }
    if (!regular_file(module_path)) {
        set_error(error, size, "builder reported success but wrote no module");
        return 0;
    }
    return 1;
}

// Tries the cheap answers first: a registered backend, then the cached library, then a build. The
// returned backend is registered but not active; the caller passes it to bios_backend_activate.
const BiosBackend *bios_module_prepare(const char *bios_path, const char *exe_dir, int build_allowed, char *error,
                                       size_t size) {
    if (!bios_backend_find_openbios()) {
        set_error(error, size, "no bundled backend (setup host)");
        return nullptr;
    }
    uint32_t crc = 0, len = 0;
    if (!bios_read_image_crc(bios_path, &crc, &len)) {
        set_error(error, size, "cannot read the BIOS file");
        return nullptr;
    }
    // The toolchain's profile list is read only further down, so an image named only there has to
    // be in the table already, through an earlier bios_toolchain_find or bios_profiles_load.
    const BiosProfile *p = bios_profile_find(crc, len);
    if (!p) {
        set_error(error, size, "no shipped profile matches this image (size/CRC)");
        return nullptr;
    }
    for (int i = 0; i < bios_registry.count; i++)
        if (bios_registry.backends[i]->descriptor->crc32 == crc && bios_registry.backends[i]->descriptor->size == len)
            return bios_registry.backends[i];
    std::string path = exe_dir ? bios_module_cache_path(exe_dir, *p, crc) : std::string();
    if (path.empty()) {
        set_error(error, size, "cache path too long");
        return nullptr;
    }
    if (regular_file(path)) {
        char why[512] = {};
        if (const BiosBackend *b = bios_module_load(path.c_str(), why, sizeof why)) return b;
        module_log("cached module %s rejected: %s (rebuilding)", path.c_str(), why);
        // Removed even when no build is allowed, so bios_module_cache_exists does not go on
        // reporting a module that cannot be loaded.
        unlink(path.c_str());
    }
    if (!build_allowed) {
        set_error(error, size, "not built yet");
        return nullptr;
    }
    BiosToolchain tc;
    // This may rewrite profile rows, but in place and by stem, so p still points to the right row
    // afterwards.
    if (!bios_toolchain_find(exe_dir, &tc)) {
        set_error(error, size, "no overlay toolchain beside the executable (or no compiler)");
        return nullptr;
    }
    // Creates each parent directory in turn: for "/opt/q/cache/m.so" these are "/opt", "/opt/q"
    // and "/opt/q/cache". Starting at 1 skips the root. Results are ignored because most often the
    // directory exists already; a real failure shows up when the builder cannot write its file.
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] == '/' || path[i] == '\\') {
            std::string dir = path.substr(0, i);
            mkdir(dir.c_str(), 0755);
        }
    }
    if (!bios_module_build(tc, bios_path, p->stem, path.c_str(), error, size)) return nullptr;
    char why[512] = {};
    if (const BiosBackend *b = bios_module_load(path.c_str(), why, sizeof why)) return b;
    set_error(error, size, "freshly built module rejected: %s", why);
    return nullptr;
}

// ---------------------------------------------------------------------------

BiosTierRequest bios_tier_request(const BiosTierSettings &s) {
    BiosTierRequest r{};
    bool hle_anchor = bios_active_descriptor.deliver_event_ret != 0;
    bool shell_anchor = bios_active_descriptor.shell_entry_phys != 0;
    // Only reports what the active backend allows, so activation has to come first. Nothing is
    // switched on before bios_tier_apply.
    r.hle_on = s.hle_requested && hle_anchor;
    r.hle_unavailable = s.hle_requested && !hle_anchor;
    // An HLE request brings the boot skip with it unless the intro is to be kept. With
    // hle_requested 1, keep_intro 0 and a game entry, the skip is wanted even when
    // boot_skip_requested is 0. Without a game entry it is neither on nor reported as unavailable.
    bool wanted = s.game_entry_configured && (s.boot_skip_requested || (s.hle_requested && !s.keep_intro));
    r.boot_skip_on = wanted && shell_anchor;
    r.boot_skip_unavailable = wanted && !shell_anchor;
    return r;
}

// A tier goes on only when the active descriptor has its anchor, so this has to run after
// bios_backend_activate, which turns both off.
void bios_tier_apply(int h, int b) {
    bios_registry.tier_hle_on = h && bios_active_descriptor.deliver_event_ret != 0;
    bios_registry.tier_boot_skip_on = b && bios_active_descriptor.shell_entry_phys != 0;
    // Each call starts a new configuration, so the shell skip can be claimed once more.
    bios_registry.shell_skipped = false;
    dispatch_kernel_tier_cb = (bios_registry.tier_hle_on || bios_registry.tier_boot_skip_on) ? tier_callback : nullptr;
}

void hle_kernel_hook_configure(int events_on, int skip_on) { bios_tier_apply(events_on, skip_on); }
int bios_tier_events_on() { return bios_registry.tier_hle_on; }
int bios_tier_shell_skip_claim(uint32_t phys) {
    if (!bios_registry.tier_boot_skip_on || bios_registry.shell_skipped || cpu_game_started() ||
        phys != bios_active_descriptor.shell_entry_phys)
        return 0;
    // A later entry into the shell finds the claim taken and gets 0.
    bios_registry.shell_skipped = true;
    return 1;
}

// Depends on the HLE tier alone; a boot skip does not show in the label.
const char *bios_backend_label() { return bios_registry.tier_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }
int bios_boot_skip_active() { return bios_registry.tier_boot_skip_on; }
// Does not look at the claim: it stays 1 after the shell was skipped, until the game has started.
int bios_boot_skip_pending() { return bios_registry.tier_boot_skip_on && !cpu_game_started(); }

int bios_kcall_ring_get(uint64_t seq, BiosKcallRecord *out) {
    // With a total of 16385, sequence 1 is the oldest still held: 16385 - 1 = 16384 passes, while
    // sequence 0 has been overwritten by record 16384 and gives 0.
    if (!kcall_ring || !out || seq >= bios_registry.kcall_total || bios_registry.kcall_total - seq > kKcallRing)
        return 0;
    *out = kcall_ring[seq & (kKcallRing - 1)];
    return 1;
}
uint64_t bios_kcall_ring_total() { return bios_registry.kcall_total; }
uint32_t bios_kcall_unique() { return bios_registry.kcall_unique; }
// Filled slots lie scattered over the table, so a caller listing the calls has to walk all the
// slots and step over those that return 0. Any of the output pointers may be null.
int bios_kcall_count_get(uint32_t slot, uint32_t *table, uint32_t *index, uint64_t *count) {
    if (slot >= BIOS_KCALL_COUNT_SLOTS || !bios_registry.kcall_counts[slot].count) return 0;
    const BiosRegistryState::KcallCount &c = bios_registry.kcall_counts[slot];
    if (table) *table = c.table;
    if (index) *index = c.index;
    if (count) *count = c.count;
    return 1;
}
