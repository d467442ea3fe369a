#include "debug/wtrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/machine/mode_words.h"

namespace {

struct RangeList {
    DbgWtraceRange r[DBG_WTRACE_MAX_RANGES];
    int count = 0;
};

RangeList main_ranges, boot_ranges, trans_ranges;
int env_ranges = 0;
char env_error[96] = "";
// The switch's accepted ranges, and the configured start ranges.
DbgWtraceRange env_parsed[DBG_WTRACE_ENV_MAX];
std::vector<DbgWtraceRange> start_main, start_boot;

std::unique_ptr<DbgWtraceRecord[]> main_store, boot_store;
std::unique_ptr<DbgWtraceTransRecord[]> trans_store;
uint64_t main_total = 0, boot_total = 0, trans_total = 0;
uint32_t boot_stored = 0;

std::unique_ptr<DbgWtraceAllRecord[]> all_store;
uint64_t all_total = 0;
bool all_armed = false;

void update_observer() {
    if (main_ranges.count > 0 || boot_ranges.count > 0 || trans_ranges.count > 0 || all_armed)
        mem_store_observers |= MEM_OBSERVE_WTRACE;
    else
        mem_store_observers &= ~MEM_OBSERVE_WTRACE;
}

bool hit(const RangeList &list, uint32_t lo, uint32_t hi) {
    for (int i = 0; i < list.count; ++i)
        if (lo < list.r[i].hi && list.r[i].lo < hi) return true;
    return false;
}

uint32_t ram_bytes(uint32_t offset, uint32_t width) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v |= uint32_t(mem_ram[(offset + i) & (MEM_RAM_ARRAY_SIZE - 1)]) << (8 * i);
    return v;
}

// A stack word read straight from the RAM array, 0 outside RAM.
uint32_t stack_word(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p + 4 > mem_ram_size_bytes) return 0;
    return ram_bytes(p & mem_ram_mask, 4);
}

template <typename T>
T *allocate(std::unique_ptr<T[]> &store, size_t n) {
    if (!store) store.reset(new (std::nothrow) T[n]());
    return store.get();
}

}  // namespace

int dbg_wtrace_range_count() { return main_ranges.count; }
const DbgWtraceRange *dbg_wtrace_ranges() { return main_ranges.r; }

void dbg_wtrace_set_single(uint32_t lo, uint32_t hi) {
    main_ranges.r[0] = {lo, hi};
    main_ranges.count = lo == hi ? 0 : 1;
    update_observer();
}

bool dbg_wtrace_append(uint32_t lo, uint32_t hi, int *slot) {
    if (main_ranges.count >= DBG_WTRACE_MAX_RANGES) return false;
    if (slot) *slot = main_ranges.count;
    main_ranges.r[main_ranges.count++] = {lo, hi};
    update_observer();
    return true;
}

bool dbg_wtrace_remove(int slot) {
    if (slot < 0 || slot >= main_ranges.count) return false;
    std::memmove(&main_ranges.r[slot], &main_ranges.r[slot + 1],
                 sizeof(DbgWtraceRange) * size_t(main_ranges.count - slot - 1));
    --main_ranges.count;
    update_observer();
    return true;
}

void dbg_wtrace_clear_ranges() {
    main_ranges.count = 0;
    update_observer();
}

int dbg_wtrace_boot_range_count() { return boot_ranges.count; }
int dbg_wtrace_trans_range_count() { return trans_ranges.count; }
int dbg_wtrace_env_range_count() { return env_ranges; }
const char *dbg_wtrace_env_error() { return env_error; }

std::string dbg_wtrace_apply_env(const char *text) {
    env_error[0] = '\0';
    if (!text || !*text) return "";
    DbgWtraceRange parsed[DBG_WTRACE_ENV_MAX];
    int n = 0;
    std::string why;
    const char *p = text;
    while (*p && why.empty()) {
        while (*p == ' ' || *p == '\t' || *p == ',') ++p;
        if (!*p) break;
        if (n >= DBG_WTRACE_ENV_MAX) {
            why = "more than " + std::to_string(DBG_WTRACE_ENV_MAX) + " ranges";
            break;
        }
        char *end = nullptr;
        const unsigned long lo = std::strtoul(p, &end, 16);
        if (end == p || *end != '-') {
            why = "range " + std::to_string(n + 1) + ": expected hex lo-hi";
            break;
        }
        const char *q = end + 1;
        const unsigned long hi = std::strtoul(q, &end, 16);
        if (end == q || (*end && *end != ',' && *end != ' ' && *end != '\t')) {
            why = "range " + std::to_string(n + 1) + ": expected hex lo-hi";
            break;
        }
        const uint32_t plo = uint32_t(lo) & 0x1FFFFFFFu, phi = uint32_t(hi) & 0x1FFFFFFFu;
        if (phi <= plo) {
            why = "range " + std::to_string(n + 1) + ": hi must exceed lo (physical)";
            break;
        }
        parsed[n++] = {plo, phi};
        p = end;
    }
    if (!why.empty()) {
        std::snprintf(env_error, sizeof env_error, "%s", why.c_str());
        std::printf("quorvanix: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", env_error);
        std::fflush(stdout);
        return env_error;
    }
    for (int i = 0; i < n; ++i) {
        if (boot_ranges.count < DBG_WTRACE_MAX_RANGES) boot_ranges.r[boot_ranges.count++] = parsed[i];
        if (trans_ranges.count < DBG_WTRACE_MAX_RANGES) trans_ranges.r[trans_ranges.count++] = parsed[i];
        env_parsed[i] = parsed[i];
    }
    env_ranges = n;
    update_observer();
    return "";
}

void dbg_wtrace_set_start_ranges(const std::vector<DbgWtraceRange> &main_list,
                                 const std::vector<DbgWtraceRange> &boot_list) {
    start_main = main_list;
    start_boot = boot_list;
}

void dbg_wtrace_apply_start_ranges() {
    main_ranges.count = 0;
    for (const DbgWtraceRange &r : start_main)
        if (main_ranges.count < DBG_WTRACE_MAX_RANGES) main_ranges.r[main_ranges.count++] = r;
    boot_ranges.count = trans_ranges.count = 0;
    auto add = [](const DbgWtraceRange &r) {
        if (boot_ranges.count < DBG_WTRACE_MAX_RANGES) boot_ranges.r[boot_ranges.count++] = r;
        if (trans_ranges.count < DBG_WTRACE_MAX_RANGES) trans_ranges.r[trans_ranges.count++] = r;
    };
    for (const DbgWtraceRange &r : start_boot) add(r);
    for (int i = 0; i < env_ranges; ++i) add(env_parsed[i]);
    update_observer();
}

void dbg_wtrace_reset_all() {
    main_ranges.count = boot_ranges.count = trans_ranges.count = 0;
    start_main.clear();
    start_boot.clear();
    env_ranges = 0;
    env_error[0] = '\0';
    dbg_wtrace_reset();
    dbg_wtrace_boot_reset();
    dbg_wtrace_trans_reset();
    all_armed = false;
    all_total = 0;
    all_store.reset();
    update_observer();
}

void dbg_wtrace_note_store(uint32_t ram_offset, uint32_t value, uint32_t width) {
    const uint32_t lo = ram_offset, hi = ram_offset + width;
    if (all_armed) {
        const CpuContext *c = cpu_context_published();
        const bool by_dma = dma_step_depth > 0;
        const uint32_t mask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        all_store[all_total % DBG_WTRACE_ALL_CAPACITY] =
            DbgWtraceAllRecord{all_total, ram_offset, value & mask,
                               by_dma && dma.current_pc ? dma.current_pc : last_store_pc, c ? c->gpr[31] : 0,
                               uint32_t(host_frame_counter), width};
        ++all_total;
    }
    const bool in_main = hit(main_ranges, lo, hi);
    const bool in_boot = boot_stored < DBG_WTRACE_BOOT_CAPACITY && hit(boot_ranges, lo, hi);
    const bool in_trans = hit(trans_ranges, lo, hi);
    if (!in_main && !in_boot && !in_trans && !hit(boot_ranges, lo, hi)) return;
    const uint32_t mask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    const CpuContext *c = cpu_context_published();
    static const uint32_t zero[32] = {};
    const uint32_t *g = c ? c->gpr : zero;
    const bool by_dma = dma_step_depth > 0;
    DbgWtraceRecord r{};
    r.addr = ram_offset;
    r.old_value = ram_bytes(ram_offset, width);
    r.new_value = value & mask;
    r.ra = g[31];
    r.func = cpu_dispatch_pc;
    r.pc = by_dma && dma.current_pc ? dma.current_pc : last_store_pc;
    r.cpu_pc = c ? c->pc : 0;
    r.sp = g[29];
    r.v0 = g[2];
    r.v1 = g[3];
    r.a0 = g[4];
    r.a1 = g[5];
    r.a2 = g[6];
    r.a3 = g[7];
    r.t0 = g[8];
    r.t1 = g[9];
    r.s0 = g[16];
    r.s1 = g[17];
    r.s2 = g[18];
    r.s3 = g[19];
    r.s4 = g[20];
    r.s5 = g[21];
    r.frame = uint32_t(host_frame_counter);
    r.width = uint8_t(width);
    r.dma_channel = by_dma ? int8_t(dma.current_channel) : int8_t(-1);
    if (in_main) {
        if (DbgWtraceRecord *s = allocate(main_store, DBG_WTRACE_CAPACITY)) {
            r.seq = main_total;
            s[main_total % DBG_WTRACE_CAPACITY] = r;
            ++main_total;
        }
    }
    if (hit(boot_ranges, lo, hi)) {
        ++boot_total;
        if (in_boot) {
            if (DbgWtraceRecord *s = allocate(boot_store, DBG_WTRACE_BOOT_CAPACITY)) {
                r.seq = boot_total - 1;
                s[boot_stored++] = r;
            }
        }
    }
    if (in_trans) {
        if (DbgWtraceTransRecord *s = allocate(trans_store, DBG_WTRACE_TRANS_CAPACITY)) {
            DbgWtraceTransRecord t{};
            t.seq = trans_total;
            t.addr = r.addr;
            t.old_value = r.old_value;
            t.new_value = r.new_value;
            t.pc = r.pc;
            t.func = r.func;
            t.ra = r.ra;
            t.sp = r.sp;
            t.s0 = r.s0;
            t.s1 = r.s1;
            t.s2 = r.s2;
            t.s3 = r.s3;
            t.stk20 = stack_word(r.sp + 0x20);
            t.stk40 = stack_word(r.sp + 0x40);
            t.frame = r.frame;
            t.width = width;
            s[trans_total % DBG_WTRACE_TRANS_CAPACITY] = t;
            ++trans_total;
        }
    }
}

uint64_t dbg_wtrace_total() { return main_total; }

const DbgWtraceRecord *dbg_wtrace_record(uint64_t seq) {
    if (!main_store || seq >= main_total || main_total - seq > DBG_WTRACE_CAPACITY) return nullptr;
    return &main_store[seq % DBG_WTRACE_CAPACITY];
}

void dbg_wtrace_reset() {
    main_total = 0;
    if (main_store) std::memset(main_store.get(), 0, sizeof(DbgWtraceRecord) * DBG_WTRACE_CAPACITY);
}

uint64_t dbg_wtrace_boot_total() { return boot_total; }
uint32_t dbg_wtrace_boot_stored() { return boot_stored; }

const DbgWtraceRecord *dbg_wtrace_boot_record(uint32_t index) {
    return boot_store && index < boot_stored ? &boot_store[index] : nullptr;
}

void dbg_wtrace_boot_reset() {
    boot_total = 0;
    boot_stored = 0;
    if (boot_store) std::memset(boot_store.get(), 0, sizeof(DbgWtraceRecord) * DBG_WTRACE_BOOT_CAPACITY);
}

uint64_t dbg_wtrace_trans_total() { return trans_total; }

const DbgWtraceTransRecord *dbg_wtrace_trans_record(uint64_t seq) {
    if (!trans_store || seq >= trans_total || trans_total - seq > DBG_WTRACE_TRANS_CAPACITY) return nullptr;
    return &trans_store[seq % DBG_WTRACE_TRANS_CAPACITY];
}

void dbg_wtrace_trans_reset() {
    trans_total = 0;
    if (trans_store) std::memset(trans_store.get(), 0, sizeof(DbgWtraceTransRecord) * DBG_WTRACE_TRANS_CAPACITY);
}

bool dbg_wtrace_all_set_armed(bool on) {
    if (on && !allocate(all_store, DBG_WTRACE_ALL_CAPACITY)) on = false;
    all_armed = on;
    update_observer();
    return on;
}
bool dbg_wtrace_all_armed() { return all_armed; }
bool dbg_wtrace_all_allocated() { return all_store != nullptr; }
uint64_t dbg_wtrace_all_total() { return all_total; }

const DbgWtraceAllRecord *dbg_wtrace_all_record(uint64_t seq) {
    if (!all_store || seq >= all_total || all_total - seq > DBG_WTRACE_ALL_CAPACITY) return nullptr;
    return &all_store[seq % DBG_WTRACE_ALL_CAPACITY];
}

void dbg_wtrace_all_reset() {
    all_total = 0;
    if (all_store) std::memset(static_cast<void *>(all_store.get()), 0, sizeof(DbgWtraceAllRecord) * DBG_WTRACE_ALL_CAPACITY);
}
