// BIOS backends: the registry, activation, backend module libraries with
// their validation, the module cache and build, and the two BIOS tiers
// (kernel-call HLE and boot skip). The record layouts below are shared with
// separately compiled module libraries, so their offsets are pinned.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct CpuContext;

struct BiosModuleDescriptor {
    uint32_t kbless_ram_lo;      // first RAM address of the kernel copy
    uint32_t kbless_ram_hi;      // end of the kernel copy
    uint32_t kbless_rom_off;     // offset of the kernel image inside the ROM
    uint32_t shell_entry_phys;   // boot-skip anchor; 0 = unavailable
    uint32_t deliver_event_ret;  // kernel-call HLE anchor; 0 = unavailable
    uint32_t size;
    uint32_t crc32;
    uint32_t image_wordsum;
    const char *sha256;
    const char *image_id;
    uint32_t bundled;
    uint32_t pad;
};
static_assert(sizeof(BiosModuleDescriptor) == 56);
static_assert(offsetof(BiosModuleDescriptor, sha256) == 32);
static_assert(offsetof(BiosModuleDescriptor, image_id) == 40);
static_assert(offsetof(BiosModuleDescriptor, bundled) == 48);

struct BiosKernelRange {
    uint32_t pc;
    uint32_t start;
    uint32_t end;
};
struct BiosPatchRange {
    uint32_t start;
    uint32_t end;
};

using BiosDispatchFn = void (*)(CpuContext *ctx, uint32_t pc);
using BiosDispatchUntilFn = void (*)(CpuContext *ctx, uint32_t pc, uint32_t stop);

struct BiosBackend {
    const BiosModuleDescriptor *descriptor;
    BiosDispatchFn dispatch;
    BiosDispatchUntilFn dispatch_until;
    const BiosKernelRange *ranges;
    uint32_t range_count;
    uint32_t pad0;
    const BiosPatchRange *patches;
    uint32_t patch_count;
    uint32_t pad1;
    uint64_t reserved;
};
static_assert(sizeof(BiosBackend) == 64);
static_assert(offsetof(BiosBackend, ranges) == 24);
static_assert(offsetof(BiosBackend, range_count) == 32);
static_assert(offsetof(BiosBackend, patches) == 40);
static_assert(offsetof(BiosBackend, patch_count) == 48);

// Host entries handed to a module (192 bytes).
struct BiosHostCalls {
    uint64_t size;
    void *cpu_overflow_fatal;
    void *cpu_break_fatal;
    void *cpu_address_error;
    void *hle_honour_yield;
    void *cpu_dispatch_miss;
    void *mem_page_needs_interp;
    void *mem_native_code_ok;
    void *mem_kernel_blessed;
    void *cpu_static_main_in_text;
    void *cpu_game_started;
    void *cpu_fntrace_hook;
    void *trace_noop_a;
    void *trace_noop_b;
    void *cpu_dispatch_miss_record;
    void *kernel_tier_slot;
    void *dispatch_depth;
    void *static_hits;
    void *dispatch_pc;
    void *bail_flattened;
    void *ram_mask;
    void *frame_counter;
    void *mod_override_flag;
    void *mod_override_entry;
};
static_assert(sizeof(BiosHostCalls) == 192);
static_assert(offsetof(BiosHostCalls, mod_override_entry) == 184);

constexpr int BIOS_MODULE_ABI = 2;
// Identity of the generated code and the module builder made with it.
extern uint32_t bios_codegen_identity;

// ---- active backend (read by the kernel-bless check) ----
extern const BiosBackend *bios_active_backend;
extern BiosModuleDescriptor bios_active_descriptor;
extern const BiosKernelRange *bios_active_ranges;
extern uint32_t bios_active_range_count;
extern const BiosPatchRange *bios_active_patches;
extern uint32_t bios_active_patch_count;

// ---- registry and activation ----
int bios_backend_register(const BiosBackend *backend);
void bios_backend_register_builtin();
const BiosBackend *bios_backend_find_openbios();
int bios_backend_has_user_bios();
int bios_backend_activate(const BiosBackend *backend);
const BiosBackend *bios_backend_builtin();
// The registered backends in registration order (the built-in one first).
int bios_backend_count();
const BiosBackend *bios_backend_at(int index);
// Empties the registry and deactivates (tests).
void bios_backend_registry_reset();

void cpu_dispatch(CpuContext *ctx, uint32_t pc);
void cpu_dispatch_until(CpuContext *ctx, uint32_t pc, uint32_t stop);

// ---- images, profiles, cache and build ----
int bios_read_image_crc(const char *path, uint32_t *crc, uint32_t *size);
const char *bios_profile_model(uint32_t crc, uint32_t size);
// Profile CRCs are supplied with the generated code; tests may set them.
struct BiosProfile {
    const char *stem;
    const char *model;
    uint32_t crc32;
    uint32_t size;
};
// The console models first (their rows carry no CRC until one is supplied),
// then the images the toolchain beside the executable says it can build
// (its "bios_profiles.txt": stem, model, CRC-32 and size per line, tab
// separated). Unused rows have no stem.
constexpr int BIOS_PROFILE_ROWS = 8;
extern BiosProfile bios_profiles[BIOS_PROFILE_ROWS];
// Adds (or updates, by stem) a row; 0 when the table is full or the row is bad.
int bios_profile_add(const char *stem, const char *model, uint32_t crc, uint32_t size);
// Reads a toolchain's profile list into the table; the number of rows taken.
int bios_profiles_load(const char *path);
const BiosProfile *bios_profile_find(uint32_t crc, uint32_t size);
std::string bios_module_cache_path(const char *exe_dir, const BiosProfile &profile, uint32_t crc);
int bios_module_cache_exists(const char *bios_path, const char *exe_dir);

struct BiosToolchain {
    std::string root;
    std::string python;
    std::string builder;
    std::string tool;
    std::string tcc;
    std::string gcc;
    bool tcc_present;
    bool use_gcc;
};
int bios_toolchain_find(const char *exe_dir, BiosToolchain *out);
int bios_toolchain_available(const char *exe_dir);

const BiosBackend *bios_module_load(const char *path, char *error, size_t size);
// The guest layout record (tables and image facts) a loaded module carries
// beside its backend, or null for backends that are not modules.
const void *bios_backend_module_layout(const BiosBackend *backend);
int bios_module_build(const BiosToolchain &tc, const char *bios_path, const char *stem, const char *module_path,
                      char *error, size_t size);
// The builder's argument vector (program first).
bool bios_module_build_argv(const BiosToolchain &tc, const char *bios_path, const char *stem,
                            const char *module_path, std::string argv_out[], int *argc, char *error,
                            size_t size);
// Runs the builder with its output echoed to stdout, in a process group of
// its own: its exit code, -1 when it cannot start, or BIOS_BUILDER_TIMED_OUT
// when it ran over bios_builder_time_limit_ms and its whole group was ended.
constexpr int BIOS_BUILDER_TIMED_OUT = -2;
int bios_builder_run(const std::string argv[], int argc);
// The builder's time limit (30 minutes; its own compile step stops at 20).
extern int64_t bios_builder_time_limit_ms;
const BiosBackend *bios_module_prepare(const char *bios_path, const char *exe_dir, int build_allowed, char *error,
                                       size_t size);

// ---- tiers ----
struct BiosTierRequest {
    int hle_on;
    int hle_unavailable;
    int boot_skip_on;
    int boot_skip_unavailable;
};
struct BiosTierSettings {
    int hle_requested;
    int keep_intro;
    int boot_skip_requested;
    int game_entry_configured;
};
BiosTierRequest bios_tier_request(const BiosTierSettings &settings);
void bios_tier_apply(int hle_wanted, int boot_skip_wanted);
// The same under the kernel-call hook's name: events on / shell skip on,
// each kept only when the active descriptor has its anchor.
void hle_kernel_hook_configure(int events_on, int skip_on);
// Event calls are to be served in host code (the DeliverEvent anchor exists).
int bios_tier_events_on();
// 1 once per configuration: the shell skip is on, the game has not started
// and `phys` is the shell entry anchor (the skip is then marked done).
int bios_tier_shell_skip_claim(uint32_t phys);
const char *bios_backend_label();
int bios_boot_skip_active();
int bios_boot_skip_pending();
struct BiosKcallRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t vector;  // 0xA0, 0xB0, 0xC0
    uint32_t function;
    uint32_t ra;
    uint32_t a0, a1, a2, a3;
    uint32_t current_func;  // cpu_dispatch_pc when the call was made
    uint32_t frame;         // low 32 bits of host_frame_counter
    uint8_t in_exc;         // 1 when made from a guest exception handler
};
// The ring keeps the newest BIOS_KCALL_RING_RECORDS calls; a sequence older
// than that (or not yet written) reads 0.
constexpr uint32_t BIOS_KCALL_RING_RECORDS = 16384;
int bios_kcall_ring_get(uint64_t seq, BiosKcallRecord *out);
uint64_t bios_kcall_ring_total();
// Kernel calls counted per (table, index) since the registry's reset: the
// distinct calls seen, and slot `slot` of the count table (1 when it holds
// a call).
constexpr uint32_t BIOS_KCALL_COUNT_SLOTS = 2048;
uint32_t bios_kcall_unique();
int bios_kcall_count_get(uint32_t slot, uint32_t *table, uint32_t *index, uint64_t *count);
// The HLE implementation of B0 kernel calls, installed by whoever provides
// one (none is built in); returns 1 when it handled the call.
extern int (*bios_hle_kernel_call)(CpuContext *ctx);
