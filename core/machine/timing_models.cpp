// Load-delay scoreboard, access waits, instruction cache and VSync query model.
#include "core/machine/timing_models.h"

#include <cstdio>
#include <cstring>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "base/env_switch.h"

namespace {

// Charges the guest CPU for loads, device waits and instruction cache misses, and replays one
// VSync query routine with the same costs. Timing state lives in the CpuContext: a finished load
// leaves a credit in load_delay that following instructions use up instead of stalling, while a
// new access or a cache miss cancels it. mem_load_step first settles the previous load, then
// mem_access_wait charges the new one, and the timed reads fetch data after that. The cache is a
// tag array with a save, swap and restore cycle around it. vsync_hle_run depends on all of this,
// calling the helpers in the order of the guest instructions it stands for.
EnvSwitch sw_load_delay{"PSX_LOAD_DELAY", EnvSwitch::OptOut};
EnvSwitch sw_mmio_wait{"PSX_MMIO_WAIT", EnvSwitch::OptOut};
EnvSwitch sw_icache{"PSX_ICACHE", EnvSwitch::OptOut};
EnvNumber num_poll_proof{"PSX_POLL_PROOF", 0};

// Charges c cycles through the cycle scale (fraction carried).
void charge_scaled(uint32_t c) {
    if (c == 0) return;
    if (cpu_cycle_scale == CYCLE_SCALE_ONE) {
        cpu_add_cycles(c);
        return;
    }
    // The scale is 16.16 fixed point. At 0x8000, a charge of 3 adds 1 cycle and keeps 0x8000; the
    // next charge of 3 adds 2.
    uint64_t v = (uint64_t)c * cpu_cycle_scale + cpu_cycle_fraction;
    cpu_cycle_fraction = (uint32_t)(v & 0xFFFF);
    if ((uint32_t)(v >> 16)) cpu_add_cycles((uint32_t)(v >> 16));
}

inline void clear_mask(CpuContext *ctx, uint32_t mask) {
    // Slot 0 is never cleared through a mask. The loop then visits set bits from lowest to
    // highest, dropping one per pass.
    mask &= ~1u;
    while (mask) {
        ctx->load_delay[__builtin_ctz(mask)] = 0;
        mask &= mask - 1;
    }
}

// Steps 1 and 2 of the non-load step.
inline void step_common(CpuContext *ctx, uint32_t mask) {
    // An instruction costs one stall cycle unless the load in progress still has credit to overlap
    // with, in which case it uses one unit. Registers in the mask then lose their credit.
    uint8_t &use = ctx->load_delay[ctx->load_use_reg];
    if (use != 0) use--;
    else cpu_add_stall_cycles(1);
    clear_mask(ctx, mask);
}

inline bool ram_direct_ok(uint32_t a) {
    // Reading mem_ram directly bypasses the context's read handlers, so it is limited to low
    // physical addresses and to times when lockstep, replay, shard capture, read watching and DMA
    // stepping are all inactive.
    return a < 0xC0000000u && (a & 0x1FFFFFFF) < 0x800000 && lockstep_mode == 0 && lockstep_replay == 0 &&
           state_shard_capture_active == 0 && mem_read_watch_active == 0 && dma_step_depth <= 0;
}

}  // namespace

bool mem_load_delay_on() { return sw_load_delay.on(); }
void mem_load_delay_init() { (void)sw_load_delay.on(); }

void timing_models_reread_switches() {
    sw_load_delay.reset();
    sw_mmio_wait.reset();
    sw_icache.reset();
    num_poll_proof.reset();
    // The cached mode lives outside the switch object; -1 makes icache_gate ask the switch again
    // on its next call.
    icache_mode = -1;
}

void cpu_load_step(CpuContext *ctx, uint32_t mask) {
    step_common(ctx, mask);
    uint8_t p = ctx->pending_load_reg;
    // A pending register of 32 means no load. It writes slot 32, so load_delay needs that entry,
    // and p & 31 is then 0, which leaves load_use_reg unchanged.
    ctx->load_delay[p] = (uint8_t)ctx->last_access_cycles;
    ctx->last_load_reg = p;
    ctx->load_use_reg = (uint8_t)(ctx->load_use_reg | (p & 31));
    ctx->pending_load_reg = 32;
}

void mem_access_wait(CpuContext *ctx, uint32_t p, uint32_t width, uint32_t base, uint32_t rt) {
    // A new access cannot overlap with the previous load, so whatever credit remains is dropped
    // before any wait is worked out.
    ctx->load_delay[ctx->load_use_reg] = 0;
    ctx->load_use_reg = 0;
    if (p >= 0x1F800000 && p <= 0x1F8003FF) {
        ctx->pending_load_reg = (uint8_t)rt;
        // The scratchpad charges nothing and earns no credit, but rt must still be recorded as the
        // pending load.
        ctx->last_access_cycles = 0;
        return;
    }
    uint32_t w = 0;
    if (p < 0x800000) {
        w = 3;
    } else if (p >= 0x1F801000 && p <= 0x1F802FFF && sw_mmio_wait.on()) {
        // Device waits depend on address and width: a word read at 0x1F801800 waits 24 cycles, a
        // byte read 6. Addresses matching no range keep w at 0 and pay just the base.
        if (p >= 0x1F801C00 && p <= 0x1F801FFF) w = width == 4 ? 36 : 16;
        else if (p >= 0x1F801800 && p <= 0x1F80180F) w = 6 * width;
        else if ((p >= 0x1F801810 && p <= 0x1F801817) || (p >= 0x1F801820 && p <= 0x1F801827) ||
                 (p >= 0x1F801000 && p <= 0x1F801023) || (p >= 0x1F801040 && p <= 0x1F80105F) ||
                 (p >= 0x1F801070 && p <= 0x1F801077) || (p >= 0x1F801080 && p <= 0x1F8010FF) ||
                 (p >= 0x1F801100 && p <= 0x1F80113F))
            w = 1;
    }
    ctx->last_access_cycles = w + base;
    // The extra 2 applies when the preceding instruction was not a load. A RAM load from
    // mem_load_step costs 3 + 2 + 2 = 7 cycles, or 5 right after another load. The credit in
    // last_access_cycles is 5 either way.
    uint32_t c = w + base + (ctx->last_load_reg == 32 ? 2 : 0);
    charge_scaled(c);
    ctx->pending_load_reg = (uint8_t)rt;
    if (p < 0x800000 && lockstep_replay == 0) {
        int64_t extra = num_poll_proof.get();
        // This optional surcharge on RAM accesses stays out of last_access_cycles, so later
        // instructions get no credit for it.
        if (extra > 0) charge_scaled((uint32_t)extra);
    }
}

void mem_load_step(CpuContext *ctx, uint32_t address, uint32_t width, uint32_t rt, uint32_t mask) {
    if (!sw_load_delay.on()) return;
    step_common(ctx, mask);
    uint32_t f = ctx->pending_load_reg;
    // Reloading the same register discards the earlier load's claim on it. Using 0 and not 32
    // matters: the pair still counts as back-to-back loads, so the extra 2 cycles are not charged.
    if (f == rt) f = 0;
    ctx->load_delay[f] = (uint8_t)ctx->last_access_cycles;
    ctx->last_load_reg = (uint8_t)f;
    ctx->load_use_reg = (uint8_t)(ctx->load_use_reg | (f & 31));
    ctx->pending_load_reg = 32;
    // This has to come after the commit above, because it overwrites last_access_cycles and
    // pending_load_reg with the new load's values.
    mem_access_wait(ctx, address & 0x1FFFFFFF, width, 2, rt);
}

uint32_t mem_timed_read8(CpuContext *ctx, uint32_t a, uint32_t rt, uint32_t mask) {
    mem_load_step(ctx, a, 1, rt, mask);
    if (ram_direct_ok(a)) return mem_ram[(a & 0x1FFFFFFF) & mem_ram_mask];
    return ctx->read8(a);
}

uint32_t mem_timed_read16(CpuContext *ctx, uint32_t a, uint32_t rt, uint32_t mask) {
    mem_load_step(ctx, a, 2, rt, mask);
    return ctx->read16(a);
}

uint32_t mem_timed_read32_bus(CpuContext *ctx, uint32_t a, uint32_t rt, uint32_t mask) {
    mem_load_step(ctx, a, 4, rt, mask);
    return ctx->read32(a);
}

// Charges a word load without reading anything, for callers that supply the value themselves, as
// vsync_hle_run does for its two device reads.
void mem_timed_access(CpuContext *ctx, uint32_t a, uint32_t rt, uint32_t mask) { mem_load_step(ctx, a, 4, rt, mask); }

uint32_t mem_timed_read32_cop(CpuContext *ctx, uint32_t a) {
    // Register 32 marks that no general register is waiting for this word, so the next step gives
    // no register a credit.
    mem_access_wait(ctx, a & 0x1FFFFFFF, 4, 1, 32);
    if (ram_direct_ok(a)) {
        uint32_t o = (a & 0x1FFFFFFF) & mem_ram_mask;
        // The address isn't aligned here, so the last three byte offsets of RAM must take the
        // ordinary read or the copy would run past the end.
        if (o <= mem_ram_mask - 3) {
            uint32_t v;
            std::memcpy(&v, mem_ram + o, 4);
            return v;
        }
    }
    return ctx->read32(a);
}

uint32_t timing_read32(CpuContext *ctx, uint32_t a, uint32_t rt, uint32_t mask) {
    // The bus version does its own scoreboard step, so this path must return before the step below
    // or the load would be charged twice.
    if (a >= 0xC0000000u || lockstep_mode != 0 || state_shard_capture_active != 0 || (a & 0x1FFFFFFF) >= 0x800000)
        return mem_timed_read32_bus(ctx, a, rt, mask);
    if (sw_load_delay.on()) {
        step_common(ctx, mask);
        load_delay_commit_word(ctx, rt);
    }
    uint32_t o = (a & 0x1FFFFFFF) & mem_ram_mask & ~3u;
    uint32_t v;
    std::memcpy(&v, mem_ram + o, 4);
    return v;
}

// ---------------------------------------------------------------------------
// Instruction cache: 256 lines of 16 bytes, one tag per word; bit 1 of a tag
// marks the word invalid.

int icache_mode = -1;
// A tag holds the full address of its word, so a hit is one comparison. With bit 1 set it cannot
// equal a word-aligned pc.
uint32_t icache_tags[1024];
// Goes up whenever tags are rewritten or the mode is resolved, so a changed value tells a reader
// that earlier hit results may be stale.
uint64_t icache_fill_count = 1;
namespace {
uint32_t icache_save_state;  // 0 idle, 1 saved, 2 swapped
uint32_t icache_snapshot[1024];
uint32_t icache_kept[1024];

bool icache_gate() {
    // During replay the cache stays out of play until the snapshot is swapped in, so a replay
    // cannot disturb the live tags.
    if (lockstep_replay && icache_save_state != 2) return false;
    if (icache_mode < 0) {
        icache_mode = sw_icache.on() ? 1 : 0;
        ++icache_fill_count;
    }
    return icache_mode != 0;
}
}  // namespace

void cpu_icache_fetch(CpuContext *ctx, uint32_t pc) {
    if (!icache_gate()) return;
    uint32_t i = (pc >> 2) & 0x3FF;
    if (icache_tags[i] == pc) return;
    ctx->load_delay[ctx->load_use_reg] = 0;
    ctx->load_use_reg = 0;
    // Fetches from here up bypass the cache: a flat cost, with no tag filled.
    if (pc >= 0xA0000000u) {
        charge_scaled(4);
        return;
    }
    uint32_t line = ((pc >> 4) & 0xFF) * 4;
    ++icache_fill_count;
    // The whole line is claimed as invalid, then words from the requested one onward become valid.
    // A miss at 0x80010008 has w = 2: words 2 and 3 are valid, 0 and 1 are not, and the cost is 5.
    for (uint32_t j = 0; j < 4; j++) icache_tags[line + j] = (pc & 0xFFFFFFF0u) | (4 * j) | 2;
    uint32_t w = (pc >> 2) & 3;
    for (uint32_t j = w; j < 4; j++) icache_tags[line + j] &= ~2u;
    charge_scaled(7 - w);
}

void cpu_icache_isolated_store(uint32_t cc, uint32_t a, uint32_t v) {
    if (!icache_gate()) return;
    if (!(cc & 0x800) || !(cc & 7)) return;
    // With bit 2 of cc set, the low four data bits say which words are valid: 5 at an aligned
    // address validates words 0 and 2. Otherwise d is 0 and the whole line is invalidated.
    uint32_t d = (cc & 4) ? ((v << (8 * (a & 3))) & 0xF) : 0;
    ++icache_fill_count;
    for (uint32_t j = 0; j < 4; j++)
        icache_tags[((a >> 2) & 0x3FC) + j] = (a & 0xFFFFFFF0u) | (4 * j) | ((d >> j) & 1 ? 0 : 2);
}

void cpu_icache_reset() {
    icache_mode = sw_icache.on() ? 1 : 0;
    // A tag of 1 matches no word-aligned pc, so each word misses on its first fetch.
    for (uint32_t &t : icache_tags) t = 1;
    icache_save_state = 0;
    ++icache_fill_count;
}

int cpu_icache_save() {
    if (icache_save_state != 0) return 0;
    std::memcpy(icache_snapshot, icache_tags, sizeof icache_tags);
    icache_save_state = 1;
    return 1;
}

int cpu_icache_swap() {
    if (icache_save_state != 1) return 0;
    // The live tags must be set aside before the snapshot replaces them; cpu_icache_restore brings
    // them back. The state checks refuse a swap without a save, or a second swap.
    std::memcpy(icache_kept, icache_tags, sizeof icache_tags);
    std::memcpy(icache_tags, icache_snapshot, sizeof icache_tags);
    icache_save_state = 2;
    ++icache_fill_count;
    return 1;
}

void cpu_icache_restore() {
    if (icache_save_state == 2) {
        std::memcpy(icache_tags, icache_kept, sizeof icache_tags);
        ++icache_fill_count;
    }
    // After a save with no swap, the live tags were never replaced, so dropping the snapshot is
    // enough. cpu_icache_restore_swapped differs in leaving such a snapshot in place.
    icache_save_state = 0;
}

void cpu_icache_restore_swapped() {
    if (icache_save_state != 2) return;
    std::memcpy(icache_tags, icache_kept, sizeof icache_tags);
    ++icache_fill_count;
    icache_save_state = 0;
}

// ---------------------------------------------------------------------------
// VSync query model.

VsyncQueryLayout vsync_query_config;
int vsync_horizon_any;
VsyncHleStats vsync_hle_stats;
uint32_t interp_slice_active;
int (*vsync_cdrom_data_active)();
uint32_t (*vsync_cdrom_cycles_to_event)();

namespace {
constexpr uint32_t kSiteMax = 48;
uint32_t horizon_sites[kSiteMax], horizon_count;
uint32_t extra_sites[kSiteMax], extra_count;
int vsync_enabled = 1, vsync_horizon = 1, vsync_extra = 1;

void site_add(uint32_t *list, uint32_t &count, uint32_t pc) {
    // Zero is not accepted as a site, duplicates are ignored, and a full list takes no more.
    if (pc == 0) return;
    for (uint32_t i = 0; i < count; i++)
        if (list[i] == pc) return;
    if (count < kSiteMax) list[count++] = pc;
}
bool site_has(const uint32_t *list, uint32_t count, uint32_t pc) {
    for (uint32_t i = 0; i < count; i++)
        if (list[i] == pc) return true;
    return false;
}
inline uint32_t bit(uint32_t r) { return 1u << r; }
void store_word(CpuContext *ctx, uint32_t pc, uint32_t a, uint32_t v) {
    // Set before the write, so code running under write32 sees the address of the instruction
    // being replayed.
    last_store_pc = pc;
    ctx->write32(a, v);
}
}  // namespace

void vsync_hle_add_horizon_site(uint32_t pc) { site_add(horizon_sites, horizon_count, pc); }
void vsync_hle_add_extra_site(uint32_t pc) { site_add(extra_sites, extra_count, pc); }
void vsync_hle_set_enabled(int f) { vsync_enabled = f ? 1 : 0; }
void vsync_hle_set_horizon(int f) { vsync_horizon = f ? 1 : 0; }
void vsync_hle_set_extra_horizon(int f) { vsync_extra = f ? 1 : 0; }

void vsync_hle_reset() {
    vsync_query_config = {};
    vsync_horizon_any = 0;
    vsync_hle_stats = {};
    horizon_count = extra_count = 0;
    vsync_enabled = vsync_horizon = vsync_extra = 1;
}

int vsync_hle_check(CpuContext *ctx, uint32_t pc) {
    const VsyncQueryLayout &q = vsync_query_config;
    if (q.routine == 0 || pc != q.routine) return 0;
    return vsync_hle_run(ctx, q.routine, q.counter_addr, q.gpustat_ptr_addr, q.timer1_ptr_addr, q.timer1_cache_addr);
}

int vsync_hle_run(CpuContext *ctx, uint32_t R, uint32_t C, uint32_t G, uint32_t T, uint32_t K) {
    VsyncHleStats &s = vsync_hle_stats;
    s.calls++;
    // The replay covers just the query with -1 in the first argument register. Each fallback
    // returns 0 before any guest register is changed, so the caller can run the routine normally.
    if (!vsync_enabled || ctx->gpr[4] != 0xFFFFFFFFu) {
        s.fallback_mode++;
        return 0;
    }
    if (interp_slice_active) {
        s.fallback_diagnostic++;
        return 0;
    }
    // The replay below has these two device addresses built in, so the guest's pointers must hold
    // exactly them.
    if (ctx->read32(G) != 0x1F801814u || ctx->read32(T) != 0x1F801110u) {
        s.fallback_layout++;
        return 0;
    }
    s.handled++;
    uint32_t ra = ctx->gpr[31];
    int cls = site_has(horizon_sites, horizon_count, ra) ? 1 : site_has(extra_sites, extra_count, ra) ? 2 : 0;
    bool cd_active = vsync_cdrom_data_active && vsync_cdrom_data_active();
    if (vsync_horizon && cd_active && (vsync_horizon_any || cls == 1 || (cls == 2 && vsync_extra))) {
        uint32_t d = cpu_cycles_to_next_event();
        bool ok;
        // An event within 64 cycles is too near to be worth a jump, so the CD-ROM's next event is
        // tried. With 40 and 5000 the clock skips 5000; with 40 and 50 it doesn't skip.
        if (d <= 64) {
            d = vsync_cdrom_cycles_to_event ? vsync_cdrom_cycles_to_event() : 0xFFFFFFFFu;
            ok = d >= 65 && d <= 0xFFFFFFFEu;
        } else {
            ok = d != 0xFFFFFFFFu;
        }
        if (ok && d <= 1200000) {
            cpu_add_cycles(d);
            // A caller admitted by vsync_horizon_any alone has class 0 and is counted with the
            // ordinary hits.
            if (cls == 2) {
                s.extra_horizon_hits++;
                s.extra_horizon_cycles += d;
            } else {
                s.horizon_hits++;
                s.horizon_cycles += d;
            }
        }
    }
    uint32_t *r = ctx->gpr;
    // +0x00
    cpu_icache_fetch(ctx, R);
    // From here each guest instruction gets one timing call, with a mask naming the registers it
    // touches; a mask of 0 covers instructions that need none. Dropping or reordering a call
    // changes the cycle count.
    cpu_load_step(ctx, bit(2));
    r[2] = timing_read32(ctx, G, 2, bit(2));
    cpu_load_step(ctx, bit(3));
    r[3] = timing_read32(ctx, T, 3, bit(3));
    // +0x10
    cpu_icache_fetch(ctx, R + 0x10);
    cpu_load_step(ctx, bit(29));
    r[29] -= 32;
    cpu_load_step(ctx, bit(29) | bit(31));
    store_word(ctx, R + 0x14, r[29] + 24, r[31]);
    cpu_load_step(ctx, bit(29) | bit(17));
    store_word(ctx, R + 0x18, r[29] + 20, r[17]);
    cpu_load_step(ctx, bit(29) | bit(16));
    store_word(ctx, R + 0x1C, r[29] + 16, r[16]);
    // +0x20
    cpu_icache_fetch(ctx, R + 0x20);
    mem_timed_access(ctx, 0x1F801814u, 16, bit(2));
    // The device values are replaced with 0 after charging their reads. That doesn't reach the
    // caller: r16 and r17 are reloaded from the stack, and r2 is overwritten with the word at C.
    r[16] = 0;
    mem_timed_access(ctx, 0x1F801110u, 2, bit(3));
    r[2] = 0;
    cpu_load_step(ctx, bit(3));
    r[3] = timing_read32(ctx, K, 3, bit(3));
    // +0x30
    cpu_icache_fetch(ctx, R + 0x30);
    cpu_load_step(ctx, 0);
    cpu_load_step(ctx, bit(2) | bit(3));
    r[2] = r[2] - r[3];
    cpu_load_step(ctx, bit(16));
    cpu_load_step(ctx, bit(2) | bit(17));
    r[17] = r[2] & 0xFFFF;
    cpu_poll_events_at(ctx, R + 0x40);
    // +0x40
    cpu_icache_fetch(ctx, R + 0x40);
    cpu_load_step(ctx, bit(2));
    // This word is the routine's return value.
    r[2] = timing_read32(ctx, C, 2, bit(2));
    cpu_load_step(ctx, 0);
    cpu_load_step(ctx, 0);
    cpu_poll_events_at(ctx, R + 0x130);
    // +0x130
    cpu_icache_fetch(ctx, R + 0x130);
    // The saved registers come back from guest memory, so the return address used below is
    // whatever the stack holds at this point.
    r[31] = timing_read32(ctx, r[29] + 24, 31, bit(29));
    r[17] = timing_read32(ctx, r[29] + 20, 17, bit(29));
    r[16] = timing_read32(ctx, r[29] + 16, 16, bit(29));
    cpu_load_step(ctx, bit(29));
    r[29] += 32;
    // +0x140
    cpu_icache_fetch(ctx, R + 0x140);
    cpu_load_step(ctx, bit(31));
    cpu_load_step(ctx, 0);
    cpu_poll_events_at(ctx, r[31]);
    ctx->pc = r[31];
    return 1;
}

int vsync_hle_stats_json(char *buf, uint32_t size) {
    const VsyncHleStats &s = vsync_hle_stats;
    int n = std::snprintf(
        buf, size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
        "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,"
        "\"fallback_layout\":%llu,\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,"
        "\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        vsync_enabled, vsync_horizon, vsync_extra, vsync_horizon_any, (unsigned long long)s.calls,
        (unsigned long long)s.handled, (unsigned long long)s.fallback_mode, (unsigned long long)s.fallback_diagnostic,
        (unsigned long long)s.fallback_layout, horizon_count, (unsigned long long)s.horizon_hits,
        (unsigned long long)s.horizon_cycles, extra_count, (unsigned long long)s.extra_horizon_hits,
        (unsigned long long)s.extra_horizon_cycles);
    if (n < 0) return 0;
    // snprintf reports the length it wanted, so a truncated result is cut to the characters
    // actually stored. The text has no enclosing braces; the caller adds them if it needs an
    // object.
    return n >= (int)size ? (int)size - 1 : n;
}

void cpu_vsync_hle_horizon_stats(uint64_t *hits, uint64_t *cycles) {
    if (hits) *hits = vsync_hle_stats.horizon_hits + vsync_hle_stats.extra_horizon_hits;
    if (cycles) *cycles = vsync_hle_stats.horizon_cycles + vsync_hle_stats.extra_horizon_cycles;
}
