// Load acceleration (the guest cycle scale and its gates) and idle skip.
#include "core/exec/load_accel.h"

#include <cstring>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/io.h"
#include "core/machine/irq.h"
#include "core/machine/mode_words.h"
#include "core/machine/services.h"
#include "core/exec/slice.h"

namespace {

// ---------------------------------------------------------------- cycle scale

struct CycleScaleState {
    uint32_t configured = 1;  // N
    uint32_t effective = 1;   // E
    bool gated = false;       // the multiplier needs the mod gate
    bool mod_gate_open = false;
    CycleGatePredicate predicates[CYCLE_GATE_MAX] = {};
    uint32_t predicate_count = 0;
    bool predicates_hold = false;  // result of the last evaluation
    CycleGateReader reader = nullptr;
};
CycleScaleState cs;

uint32_t scale_for(uint32_t e) { return e <= 1 ? CYCLE_SCALE_ONE : (0x10000u + e / 2) / e; }

// ---------------------------------------------------------------- idle skip

constexpr uint32_t NO_ADDRESS = 0xFFFFFFFFu;
constexpr int INDEX_NONE = -1;     // no register counts down
constexpr int INDEX_INVALID = -2;  // the iteration did not qualify
constexpr uint32_t MAX_SITES = 16;
constexpr uint32_t MAX_RETRIES = 8;
constexpr uint32_t MAX_QUANTUM = 32768;
constexpr uint64_t MAX_SKIP = 1200000;
constexpr uint32_t MAX_REPEAT = 1000000;

struct IdleSkipState {
    bool enabled = false;
    bool store_counters = false;
    uint32_t sites[MAX_SITES] = {};
    uint32_t site_count = 0;
    bool *probe_flag = nullptr;
    uint32_t *probe_address = nullptr;
    uint32_t *probe_value = nullptr;
    IdleSkipStoreWriter writer = nullptr;

    uint32_t candidate = 0;
    bool armed = false;
    uint32_t ref[34] = {};  // r1..r31 at [1..31], HI at [32], LO at [33]
    uint32_t quantum = 0;
    uint32_t repeat = 0;
    int index = INDEX_INVALID;
    uint32_t delta = 0;
    bool counter_mode = false;
    uint32_t counter_address = NO_ADDRESS;
    uint32_t counter_value = 0;
    uint32_t retries = 0;
    uint32_t retries_copy = 0;
    uint64_t last_cycle = 0;
    uint64_t last_stores = 0;
    uint64_t last_io = 0;

    IdleSkipStats stats = {};
};
IdleSkipState is;

void take_snapshot(const CpuContext *ctx) {
    for (int r = 1; r < 32; r++) is.ref[r] = ctx->gpr[r];
    is.ref[32] = ctx->hi;
    is.ref[33] = ctx->lo;
}

void forget_tracking() {
    is.candidate = 0;
    is.repeat = 0;
    is.armed = false;
    is.retries = 0;
}

void restart_at(uint32_t pc) {
    is.candidate = pc;
    is.armed = false;
    is.counter_address = NO_ADDRESS;
    is.quantum = 0;
    is.repeat = 0;
    is.index = INDEX_INVALID;
    is.delta = 0;
    is.counter_mode = false;
}

bool site_audited(uint32_t pc) {
    for (uint32_t i = 0; i < is.site_count; i++)
        if (is.sites[i] == pc) return true;
    return false;
}

bool store_mode_on() { return is.store_counters && is.writer && is.probe_flag; }

// A word store to a word-aligned address in main RAM or the scratchpad.
bool counter_store_address(uint32_t address) {
    if (address == NO_ADDRESS || (address & 3) != 0) return false;
    const uint32_t p = address & 0x1FFFFFFFu;
    return p < 0x800000u || (p >= 0x1F800000u && p <= 0x1F8003FFu);
}

// Compares the registers with the reference: the index of the one register
// that went down by exactly 1, INDEX_NONE when none changed, else invalid.
int changed_register(const CpuContext *ctx) {
    if (ctx->hi != is.ref[32] || ctx->lo != is.ref[33]) return INDEX_INVALID;
    int found = INDEX_NONE;
    for (int r = 1; r < 32; r++) {
        if (ctx->gpr[r] == is.ref[r]) continue;
        if (found != INDEX_NONE) return INDEX_INVALID;
        found = r;
    }
    if (found == INDEX_NONE) return INDEX_NONE;
    return is.ref[found] - ctx->gpr[found] == 1 ? found : INDEX_INVALID;
}

void remember_counts() {
    is.last_cycle = cpu_cycle_counter;
    is.last_stores = mem_store_count;
    is.last_io = mem_io_access_count;
}

// Jumps the clock over whole iterations when the loop has repeated enough.
void try_skip(CpuContext *ctx) {
    if (is.repeat < 4 || is.quantum == 0) return;
    const bool retried = is.retries_copy != 0;
    if (retried && !is.counter_mode) return;
    uint64_t d = cpu_next_irq_event_distance();
    if (retried || is.counter_mode) {
        const uint64_t lag = cpu_cycle_counter > cpu_device_cycle ? cpu_cycle_counter - cpu_device_cycle : 0;
        if (d <= lag) return;
        d -= lag;
    }
    const uint64_t q = is.quantum;
    if (d <= q) return;
    uint64_t w = retried ? (d - 1) / q : (d + q - 1) / q;
    if (is.index >= 1) {
        const uint32_t v = ctx->gpr[is.index];
        w = v <= 1 ? 0 : (w < v - 1 ? w : v - 1);
    }
    if (is.counter_mode) w = is.counter_value <= 1 ? 0 : (w < is.counter_value - 1 ? w : is.counter_value - 1);
    if (w == 0 || w * q > MAX_SKIP) return;

    if (is.index >= 1) ctx->gpr[is.index] -= static_cast<uint32_t>(w);
    if (is.counter_mode) is.writer(is.counter_address, is.counter_value - static_cast<uint32_t>(w));
    ++is.stats.skips;
    is.stats.cycles_skipped += w * q;
    is.stats.last_pc = is.candidate;
    is.stats.last_quantum = is.quantum;
    cpu_stall_cycles(static_cast<uint32_t>(w * q));
    is.repeat = 0;
    take_snapshot(ctx);
    if (is.counter_mode) is.counter_value -= static_cast<uint32_t>(w);
    else is.counter_address = NO_ADDRESS;
    remember_counts();
}

}  // namespace

// ---------------------------------------------------------------- cycle scale

void cpu_cycle_scale_update() {
    const bool closed = (cs.gated && !cs.mod_gate_open) || (cs.predicate_count > 0 && !cs.predicates_hold);
    const uint32_t e = closed ? 1 : cs.configured;
    if (e == cs.effective && cpu_cycle_scale == scale_for(e)) return;
    cs.effective = e;
    cpu_cycle_scale_set_raw(scale_for(e));
}

void cpu_cycle_scale_set(uint32_t n) {
    cs.configured = n == 0 ? 1 : (n > 64 ? 64 : n);
    cpu_cycle_scale_update();
}

void cpu_cycle_scale_set_gated(int flag) {
    cs.gated = flag != 0;
    cpu_cycle_scale_update();
}

void cpu_cycle_scale_mod_allow(int flag) {
    cs.mod_gate_open = flag != 0;
    cpu_cycle_scale_update();
}

uint32_t cpu_load_accel_factor() { return cs.configured; }
uint32_t cpu_load_accel_effective() { return cs.effective; }

int cpu_cycle_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value) {
    if (cs.predicate_count >= CYCLE_GATE_MAX) return 0;
    if (size != 1 && size != 2 && size != 4) return 0;
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p % size != 0 || p >= 0x800000u) return 0;
    if (size == 1) mask &= 0xFFu;
    if (size == 2) mask &= 0xFFFFu;
    cs.predicates[cs.predicate_count++] = {p, size, mask, value & mask};
    cs.predicates_hold = false;
    cpu_cycle_scale_update();
    return 1;
}

void cpu_cycle_gate_clear() {
    cs.predicate_count = 0;
    cs.predicates_hold = false;
    cpu_cycle_scale_update();
}

void cpu_cycle_gate_set_reader(CycleGateReader reader) { cs.reader = reader; }

void cpu_cycle_gate_eval() {
    if (cs.predicate_count == 0 || !cs.reader) return;
    bool holds = true;
    for (uint32_t i = 0; i < cs.predicate_count && holds; i++) {
        const CycleGatePredicate &g = cs.predicates[i];
        holds = (cs.reader(g.address, g.size) & g.mask) == g.value;
    }
    if (holds == cs.predicates_hold) return;
    cs.predicates_hold = holds;
    cpu_cycle_scale_update();
}

void cpu_cycle_scale_save(uint32_t record[3]) {
    record[0] = cpu_cycle_fraction;
    record[1] = cs.mod_gate_open ? 1 : 0;
    record[2] = cs.predicates_hold ? 1 : 0;
}

void cpu_cycle_scale_restore(const uint32_t record[3]) {
    cs.mod_gate_open = record[1] != 0;
    cs.predicates_hold = record[2] != 0;
    cpu_cycle_scale_update();
    cpu_cycle_fraction = cpu_cycle_scale == CYCLE_SCALE_ONE ? 0 : (record[0] & 0xFFFFu);
}

void cpu_load_accel_reset() {
    cs = CycleScaleState{};
    cpu_cycle_scale_set_raw(CYCLE_SCALE_ONE);
}

// ---------------------------------------------------------------- idle skip

int idle_skip_enabled_now() {
    if (core_services.selfcheck_active()) return 0;
    return is.enabled ? 1 : 0;
}

void idle_skip_set_enabled(int on) {
    is.enabled = on != 0;
    // The safe points ask the detector only while it is on, so a run
    // without idle skip keeps the quiet poll path.
    idle_skip_enabled = is.enabled;
    irq_engine_hooks.idle_skip_check = is.enabled ? idle_skip_check : nullptr;
}

void idle_skip_set_store_counters(int on) { is.store_counters = on != 0; }

void idle_skip_set_sites(const uint32_t *pcs, int count) {
    if (!pcs || count < 0) count = 0;
    is.site_count = static_cast<uint32_t>(count) > MAX_SITES ? MAX_SITES : static_cast<uint32_t>(count);
    for (uint32_t i = 0; i < is.site_count; i++) is.sites[i] = pcs[i];
}

void idle_skip_set_store_probe(bool *flag, uint32_t *address, uint32_t *value) {
    is.probe_flag = flag;
    is.probe_address = address;
    is.probe_value = value;
}

void idle_skip_set_store_writer(IdleSkipStoreWriter writer) { is.writer = writer; }

void idle_skip_snapshot(CpuContext *ctx) { take_snapshot(ctx); }

void idle_skip_check(CpuContext *ctx, uint32_t pc) {
    if (lockstep_replay || core_services.ovl_native_depth() > 0 || !idle_skip_enabled_now()) return;
    if (pc == 0 || irq_handler_active || irq_in_handler() || interp_slice_active || lockstep_mode == 1) {
        forget_tracking();
        return;
    }
    const bool io_seen = mem_io_access_count != is.last_io;

    // Store-counter mode: the bus records the last store for us.
    bool audited = false;
    if (store_mode_on()) {
        *is.probe_flag = true;
        const uint32_t watched = (is.candidate && pc != is.candidate) ? is.candidate : pc;
        audited = site_audited(watched);
        if (audited && is.candidate && pc != is.candidate && is.retries < MAX_RETRIES) {
            // The loop body may poll at a second pc: give it a few tries.
            if (!io_seen) {
                ++is.retries;
                return;
            }
        }
    } else if (is.probe_flag) {
        *is.probe_flag = false;
    }

    // At most one store, and only a counter store at an audited site.
    const uint64_t stores = mem_store_count - is.last_stores;
    bool stores_ok = stores == 0;
    bool counter_store = false;
    uint32_t store_address = NO_ADDRESS, store_value = 0;
    if (stores == 1 && audited && is.probe_address && counter_store_address(*is.probe_address)) {
        stores_ok = true;
        counter_store = true;
        store_address = *is.probe_address;
        store_value = is.probe_value ? *is.probe_value : 0;
    }

    if (pc != is.candidate || !stores_ok) {
        restart_at(pc);
    } else if (!is.armed) {
        if (io_seen) {
            restart_at(pc);
        } else {
            take_snapshot(ctx);
            is.counter_address = counter_store ? store_address : NO_ADDRESS;
            is.counter_value = store_value;
            is.retries_copy = is.retries;
            is.armed = true;
        }
    } else if (io_seen) {
        restart_at(pc);
    } else {
        int index = changed_register(ctx);
        bool valid = index != INDEX_INVALID;
        bool counter_mode = false;
        if (counter_store) {
            valid = valid && store_address == is.counter_address && store_value == is.counter_value - 1 &&
                    store_value > 1 && (index == INDEX_NONE || ctx->gpr[index] == store_value);
            counter_mode = valid;
        } else if (is.counter_address != NO_ADDRESS) {
            valid = false;
        }
        const uint32_t cycles = static_cast<uint32_t>(cpu_cycle_counter - is.last_cycle);
        if (!valid || cycles == 0 || cycles > MAX_QUANTUM) {
            is.quantum = 0;
            is.repeat = 0;
        } else {
            const uint32_t delta = index >= 1 ? 1 : 0;
            if (cycles == is.quantum && index == is.index && delta == is.delta && counter_mode == is.counter_mode &&
                is.retries == is.retries_copy) {
                if (is.repeat < MAX_REPEAT) ++is.repeat;
            } else {
                is.quantum = cycles;
                is.index = index;
                is.delta = delta;
                is.counter_mode = counter_mode;
                is.retries_copy = is.retries;
                is.repeat = 1;
            }
        }
        if (counter_store) is.counter_value = store_value;
        take_snapshot(ctx);
    }
    remember_counts();
    is.retries = 0;
    if (is.armed) try_skip(ctx);
}

void idle_skip_rebase() {
    is.candidate = 0;
    is.armed = false;
    is.retries = 0;
    is.repeat = 0;
    is.quantum = 0;
    is.index = INDEX_INVALID;
    is.delta = 0;
    is.counter_mode = false;
    is.last_cycle = cpu_cycle_counter;
}

IdleSkipStats idle_skip_stats() { return is.stats; }

void idle_skip_reset() {
    const bool enabled = is.enabled;
    is = IdleSkipState{};
    idle_skip_set_enabled(enabled);
}
