// Native overlay execution, its interrupt services and the shadow mode.
#include "overlay/ovl_exec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/env_switch.h"
#include "core/bios_backend.h"
#include "core/boundary_probe.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/code_pages.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/interp_runner.h"
#include "core/irq.h"
#include "core/lockstep.h"
#include "core/services.h"
#include "core/timing_models.h"
#include "overlay/ovl_abi.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_capture.h"
#include "overlay/ovl_diag.h"
#include "overlay/ovl_span.h"
#include "overlay/ovl_toolchain.h"
#include "overlay/overlay_core.h"

namespace {

struct MissEntry {
    uint32_t pc, dirty, epoch, loader;
};

struct OvlExecState {
    MissEntry miss[16384];
    uint32_t epoch = 1;
    int stack[64];
    int stack_depth = 0;
    int unit_depth = 0;
    uint32_t in_progress = 0;
    OvlFlushFn current = nullptr;
    uint64_t bad_resume_seen = 0;
    bool native_on = true;
    bool direct_on = true;  // JALs between functions of one library call in place
    std::vector<uint32_t> blocked;
    // interrupt rules
    bool unit_defer = false;
    bool suppress = false;
    uint32_t rate = 0, poll_counter = 0;
    bool no_cdrom = false, defer_cdrom = false, post_pump = false;
    uint64_t budget = 0;
    int64_t last_poll = -1;
    // differential mode
    bool diff = false;
    uint32_t diff_target = 0;
    bool in_shadow = false;
    int shadowed = -1;
    bool stop = false;
    uint32_t shadow_delivery = 0;
    // What a comparison run changes, put back when an unwind leaves it
    // in the middle (the run's own host frames are gone then).
    struct EscapeSave {
        bool native_on, suppress;
        uint32_t exec_phase, dispatch_pc, poll_counter;
        int bail;
        uint64_t suppressed;
    } escape_save{};
    bool gte_window = false;
    std::vector<OvlDivergence> divergences;
    std::unordered_map<uint32_t, uint32_t> divergences_per_entry;
    OvlShadowDetail detail{};
    OvlExecStats st{};
    // recent native calls, slot = call number AND (capacity - 1)
    OvlNativeCall ring[OVL_NATIVE_RING_CAP];
    uint64_t ring_seq = 0;
};

OvlExecState ovl_exec_state;

EnvSwitch sw_unit_defer{"PSX_OVERLAY_UNIT_DEFER", EnvSwitch::OptOut};

bool switch_set(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && *v != '0';
}

uint64_t number_of(const char *text) { return std::strtoull(text, nullptr, 0); }

inline uint32_t dirty_generation() { return mem_code_generation; }

bool overlay_space(uint32_t b, uint32_t pc) {
    return b < 0x10000u || b >= overlay_region_floor || mem_page_needs_interp(pc);
}

// The content check of one candidate, with its generation fast path.
enum class Check { Run, Skip };
Check check_candidate(OvlCandidate &c) {
    uint32_t gen = ovl_ranges_write_sum(c.starts, c.lengths, c.range_count);
    if (gen == c.generation) {
        if (c.state == OVL_STALE) return Check::Skip;
        ++ovl_exec_state.st.fast_validations;
        return Check::Run;
    }
    ++ovl_exec_state.st.content_checks;
    c.generation = gen;
    if (ovl_ranges_match(c.starts, c.lengths, c.range_count, c.expected_crc)) {
        if (c.state == OVL_STALE) {
            ++ovl_exec_state.st.revalidations;
            ovl_live_adjust(1);
            c.state = OVL_LIVE;
        }
        return Check::Run;
    }
    ++ovl_exec_state.st.content_mismatches;
    if (c.state == OVL_LIVE) {
        ++ovl_exec_state.st.invalidations;
        ovl_live_adjust(-1);
    }
    c.state = OVL_STALE;
    ++ovl_exec_state.st.stale_skips;
    return Check::Skip;
}

// The choice of a library by address, inside its host span.
int pick_timed(uint32_t segment, uint32_t b) {
    OvlSpan span(OVL_SPAN_LOAD_BY_ADDRESS, b);
    return ovl_pick_cache_entry(segment, b);
}

void switch_library(OvlFlushFn next) {
    if (ovl_exec_state.current) ovl_exec_state.current();
    ovl_exec_state.current = next;
}

void shadow_compare(CpuContext *ctx, int index, uint32_t pc);

// Runs candidate `index` natively; 1 when the call counts as done.
int make_call(CpuContext *ctx, int index) {
    OvlCandidate &c = ovl_candidate_table[index];
    ++ovl_exec_state.st.calls;
    ++c.calls;
    const uint64_t seq = ++ovl_exec_state.ring_seq;
    OvlNativeCall &slot = ovl_exec_state.ring[seq & (OVL_NATIVE_RING_CAP - 1)];
    slot = OvlNativeCall{c.entry, c.expected_crc, static_cast<uint32_t>(host_frame_counter), seq, 0};
    uint32_t saved_in_progress = ovl_exec_state.in_progress;
    ovl_exec_state.in_progress = c.entry;
    ovl_perf_note(c.entry);
    bool pushed = ovl_exec_state.stack_depth < 64;
    if (pushed) ovl_exec_state.stack[ovl_exec_state.stack_depth] = index;
    ++ovl_exec_state.stack_depth;
    ++ovl_exec_state.st.completed;
    uint64_t bad_before = ovl_bad_resume_count();
    uint32_t saved_mode = cpu_exec_phase;
    OvlFlushFn previous = ovl_exec_state.current;
    switch_library(ovl_flush_fn(c.library));
    cpu_exec_phase = 2;
    ctx->pc = 0;  // called at its entry, never at a resume label
    c.function(ctx);
    if (ovl_exec_state.current) ovl_exec_state.current();
    ovl_exec_state.current = previous;
    cpu_exec_phase = saved_mode;
    ovl_post_call_pump(ctx);
    --ovl_exec_state.stack_depth;
    // The slot may have been reused by nested calls; mark it only while it
    // still holds this call.
    if (slot.seq == seq) slot.returned = 1;
    ovl_exec_state.in_progress = saved_in_progress;
    if (ovl_bad_resume_count() != bad_before) {
        --ovl_exec_state.st.completed;
        // The function ran up to its resume check; the caller interprets it from the start.
        interp_unwind_pending = 0;
        return 0;
    }
    return 1;
}

bool diff_target_matches(const OvlCandidate &c) {
    if (!ovl_exec_state.diff_target) return true;
    uint32_t t = ovl_exec_state.diff_target & 0x1FFFFFFFu;
    if (c.entry == t) return true;
    for (int r = 0; r < c.range_count; ++r)
        if (t >= c.starts[r] && t - c.starts[r] < c.lengths[r]) return true;
    return false;
}

}  // namespace

int ovl_call_native(CpuContext *ctx, uint32_t pc) {
    uint32_t seg = pc & 0xE0000000u;
    auto fallback = [&]() {
        ++ovl_exec_state.st.fallbacks;
        return 0;
    };
    if (!ovl_configured() || !(seg == 0 || seg == 0x80000000u || seg == 0xA0000000u)) return fallback();
    if (mod_hook_flag || mod_override_flag) return fallback();
    uint32_t b = pc & 0x1FFFFFFFu;
    bool space = overlay_space(b, pc);
    MissEntry &m = ovl_exec_state.miss[(pc >> 2) & 0x3FFF];
    if (space && m.pc == pc && m.dirty == dirty_generation() && m.epoch == ovl_exec_state.epoch &&
        m.loader == ovl_loader_generation())
        return fallback();
    for (int pass = 0; pass < 2; ++pass) {
        int first = ovl_candidate_find(b, seg);
        if (first < 0 && pass == 0 && space && pick_timed(seg, b)) continue;
        for (int i = first; i >= 0; i = ovl_candidate_table[i].next) {
            OvlCandidate &c = ovl_candidate_table[i];
            if (c.segment != seg || c.state == OVL_BLACKLISTED) continue;
            if (check_candidate(c) != Check::Run) continue;
            if (c.device_touch) return fallback();
            // Suspended (a self-check window): the interpreter runs it.
            if (ovl_native_suspended()) {
                ++ovl_exec_state.st.would_run;
                return fallback();
            }
            if (ovl_exec_state.diff && diff_target_matches(c) && b >= 0x10000u && !ovl_exec_state.in_shadow &&
                (ovl_exec_state.diff_target || c.diff_passes < 32)) {
                if (irq_in_handler()) {
                    ++ovl_exec_state.st.interior_gated;
                    return fallback();
                }
                shadow_compare(ctx, i, pc);
                return 1;
            }
            if (!ovl_exec_state.native_on) {
                ++ovl_exec_state.st.would_run;
                return fallback();
            }
            if (ovl_native_blocked(c.entry)) {
                ++ovl_exec_state.st.would_run;
                return fallback();
            }
            if (make_call(ctx, i)) return 1;
            return fallback();
        }
        if (pass == 1 || !space || !pick_timed(seg, b)) {
            if (space) m = MissEntry{pc, dirty_generation(), ovl_exec_state.epoch, ovl_loader_generation()};
            return fallback();
        }
    }
    return fallback();
}

int ovl_dispatch_native(CpuContext *ctx, uint32_t pc) {
    if (!ovl_configured()) return 0;
    return ovl_call_native(ctx, pc);
}

int ovl_try_native(CpuContext *ctx, uint32_t pc) {
    if (!ovl_configured() || !ovl_exec_state.native_on) return 0;
    uint32_t seg = pc & 0xE0000000u;
    if (!(seg == 0 || seg == 0x80000000u || seg == 0xA0000000u)) return 0;
    // The entry bitmap holds every candidate and manifest entry: one bit
    // test rejects the common case.
    if (!ovl_has_candidate_entry(pc)) return 0;
    uint32_t b = pc & 0x1FFFFFFFu;
    if (ovl_candidate_find(b, seg) < 0 && !ovl_manifest_has_entry(seg, b)) return 0;
    bool defer = sw_unit_defer.on();
    if (defer) ++ovl_exec_state.unit_depth;
    int r = ovl_call_native(ctx, pc);
    if (defer) --ovl_exec_state.unit_depth;
    return r;
}

uint32_t ovl_direct_epoch = 1;
uint32_t ovl_direct_depth;
uint64_t ovl_direct_calls;

void ovl_direct_epoch_bump() {
    if (++ovl_direct_epoch == 0) ovl_direct_epoch = 1;
}

// The dispatcher's rules for one function of a library, called by the
// library itself: the same switches, the candidate of exactly this range
// and hash not blacklisted, and its content check.
int ovl_direct_check(OvlDirectFn *fn) {
    const uint32_t seg = fn->entry & 0xE0000000u, b = fn->entry & 0x1FFFFFFFu;
    if (!ovl_configured() || !ovl_exec_state.native_on || !ovl_exec_state.direct_on || ovl_exec_state.diff ||
        ovl_exec_state.in_shadow || ovl_native_suspended() || ovl_native_blocked(fn->entry))
        return 0;
    for (int i = ovl_candidate_find(b, seg); i >= 0; i = ovl_candidate_table[i].next) {
        OvlCandidate &c = ovl_candidate_table[i];
        if (c.segment != seg || c.entry != b || c.range_count != 1 || c.starts[0] != b || c.lengths[0] != fn->length ||
            c.expected_crc != fn->crc)
            continue;
        if (c.state == OVL_BLACKLISTED || c.device_touch || check_candidate(c) != Check::Run) return 0;
        fn->memo = ovl_direct_epoch;
        return 1;
    }
    return 0;
}

void ovl_blacklist_self_mod(uint32_t address, uint32_t size) {
    ovl_code_epoch_bump();
    uint32_t a = address & 0x1FFFFFFFu;
    int depth = ovl_exec_state.stack_depth < 64 ? ovl_exec_state.stack_depth : 64;
    for (int k = 0; k < depth; ++k) {
        OvlCandidate &c = ovl_candidate_table[ovl_exec_state.stack[k]];
        for (int r = 0; r < c.range_count; ++r) {
            uint32_t s = c.starts[r] & mem_ram_mask, e = s + c.lengths[r];
            uint32_t o = a & mem_ram_mask;
            if (o < e && s < o + size) {
                if (c.state != OVL_BLACKLISTED) {
                    ++ovl_exec_state.st.self_mod_blacklists;
                    if (c.state == OVL_LIVE) ovl_live_adjust(-1);
                    c.state = OVL_BLACKLISTED;
                    ovl_exec_state.st.last_self_mod_pc = last_store_pc;
                    ovl_exec_state.st.last_self_mod_address = address;
                    ovl_exec_state.st.last_self_mod_size = size;
                    ovl_set_message("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, address);
                }
                break;
            }
        }
    }
}

void ovl_code_epoch_bump() {
    ovl_direct_epoch_bump();
    if (++ovl_exec_state.epoch == 0) {
        ovl_miss_cache_clear();
        ovl_exec_state.epoch = 1;
    }
}

void ovl_miss_cache_clear() { std::memset(ovl_exec_state.miss, 0, sizeof ovl_exec_state.miss); }

void ovl_invalidate_validations() {
    ovl_direct_epoch_bump();
    for (int i = 0; i < ovl_candidate_count(); ++i) ovl_candidate_table[i].generation ^= 0x80000000u;
    ovl_variant_cache_clear();
}

int ovl_native_depth() { return ovl_exec_state.unit_depth; }
uint32_t ovl_native_in_progress() { return ovl_exec_state.in_progress; }

// ---------------------------------------------------------------------------
// Interrupts, guest calls and cycles inside native code.

bool ovl_irq_poll_suppressed() {
    bool yes = false;
    if (ovl_exec_state.in_shadow) yes = true;
    else if (ovl_exec_state.suppress)
        yes = ovl_exec_state.rate == 0 || (++ovl_exec_state.poll_counter % ovl_exec_state.rate) != 0;
    else if (ovl_exec_state.no_cdrom && (irq_stat & irq_mask) == 4) yes = true;
    else if (ovl_exec_state.budget) {
        int64_t now = static_cast<int64_t>(cpu_cycles_now());
        if (ovl_exec_state.last_poll < 0 ||
            static_cast<uint64_t>(now - ovl_exec_state.last_poll) >= ovl_exec_state.budget)
            ovl_exec_state.last_poll = now;
        else yes = true;
    }
    if (yes) ++ovl_exec_state.st.irq_suppressed;
    return yes;
}

namespace {
// Steps 1-5 of a native poll; true when delivery may go on.
bool poll_gate(CpuContext *ctx) {
    if (ovl_exec_state.unit_defer && ovl_exec_state.unit_depth > 0) {
        ++ovl_exec_state.st.irq_deferred;
        return false;
    }
    if (ovl_irq_poll_suppressed()) return false;
    if ((irq_stat & irq_mask) == 0) {
        ++ovl_exec_state.st.irq_nothing;
        return false;
    }
    if ((ctx->cop0[COP0_SR] & 0x401) != 0x401) {
        ++ovl_exec_state.st.irq_masked;
        return false;
    }
    if (!irq_should_deliver(ctx)) {
        ++ovl_exec_state.st.irq_refused;
        return false;
    }
    ++ovl_exec_state.st.irq_delivered;
    return true;
}

template <typename F>
void with_cdrom_deferral(F f) {
    bool hold = ovl_exec_state.defer_cdrom && (irq_mask & 4);
    if (hold) irq_mask &= ~4u;
    f();
    if (hold) irq_mask |= 4u;
}
}  // namespace

void ovl_post_call_pump(CpuContext *ctx) {
    if (!ovl_exec_state.post_pump || ovl_exec_state.in_shadow) return;
    // The cycle budget is shared with the polls made inside native code.
    if (ovl_exec_state.budget) {
        const int64_t now = static_cast<int64_t>(cpu_cycles_now());
        if (ovl_exec_state.last_poll >= 0 &&
            static_cast<uint64_t>(now - ovl_exec_state.last_poll) < ovl_exec_state.budget) {
            ++ovl_exec_state.st.irq_suppressed;
            return;
        }
        ovl_exec_state.last_poll = now;
    }
    if (ctx->pc) cpu_poll_events_at(ctx, ctx->pc);
    else irq_check_and_deliver(ctx);
}

void ovl_native_irq_poll(CpuContext *ctx) {
    if (!poll_gate(ctx)) return;
    with_cdrom_deferral([&] { irq_check_and_deliver(ctx); });
}

void ovl_native_irq_poll_at(CpuContext *ctx, uint32_t pc) {
    if (!poll_gate(ctx)) return;
    with_cdrom_deferral([&] { cpu_poll_events_at(ctx, pc); });
}

void ovl_host_call_guest(CpuContext *ctx, uint32_t pc, uint32_t stop) {
    // The boundary probe sees each crossing from native code into guest
    // code before and after it (it counts only watched targets).
    cpu_xprobe_note_host_call(ctx, pc, stop, 0);
    uint32_t saved = cpu_exec_phase;
    cpu_exec_phase = 3;
    cpu_dispatch_until(ctx, pc, stop);
    cpu_exec_phase = saved;
    cpu_xprobe_note_host_call(ctx, pc, stop, 1);
}

void ovl_irq_suppress_set(int on, uint32_t rate) {
    ovl_exec_state.suppress = on != 0;
    ovl_exec_state.rate = rate;
    ovl_exec_state.poll_counter = 0;
    ovl_exec_state.st.irq_suppressed = 0;
}

void ovl_irq_budget_set(uint64_t cycles) {
    ovl_exec_state.budget = cycles;
    ovl_exec_state.last_poll = -1;
}

// ---------------------------------------------------------------------------
// Switches.

void ovl_native_exec_set(int on) {
    ovl_exec_state.native_on = on != 0;
    ovl_direct_epoch_bump();
}
int ovl_native_exec_on() { return ovl_exec_state.native_on ? 1 : 0; }

void ovl_direct_calls_set(int on) {
    ovl_exec_state.direct_on = on != 0;
    ovl_direct_epoch_bump();
}

int ovl_native_block_add(uint32_t address) {
    uint32_t a = address & 0x1FFFFFFFu;
    for (uint32_t v : ovl_exec_state.blocked)
        if (v == a) return static_cast<int>(ovl_exec_state.blocked.size());
    if (ovl_exec_state.blocked.size() >= 64) return -1;
    ovl_exec_state.blocked.push_back(a);
    ovl_direct_epoch_bump();
    return static_cast<int>(ovl_exec_state.blocked.size());
}

void ovl_native_block_clear() {
    ovl_exec_state.blocked.clear();
    ovl_direct_epoch_bump();
    ovl_exec_state.st.block_hits = 0;
}

int ovl_native_block_list(uint32_t *out, int capacity) {
    const int n = static_cast<int>(ovl_exec_state.blocked.size());
    for (int i = 0; i < n && i < capacity && out; ++i) out[i] = ovl_exec_state.blocked[i];
    return n;
}

bool ovl_native_blocked(uint32_t address) {
    uint32_t a = address & 0x1FFFFFFFu;
    for (uint32_t v : ovl_exec_state.blocked)
        if (v == a) {
            ++ovl_exec_state.st.block_hits;
            return true;
        }
    return false;
}

int ovl_event_granularity() { return cpu_event_step_conservative ? 1 : 0; }
void ovl_event_granularity_set(int conservative) { cpu_event_step_set_conservative(conservative != 0); }

void ovl_diff_mode_set(int on) {
    ovl_exec_state.diff = on != 0;
    ovl_direct_epoch_bump();
}
void ovl_diff_target_set(uint32_t address) {
    ovl_exec_state.diff_target = address;
    ovl_direct_epoch_bump();
}

void ovl_exec_configure() {
    if (const char *v = std::getenv("PSX_NATIVE_BLOCK"); v && *v) {
        std::string text = v;
        for (char &c : text)
            if (c == ',' || c == '\t') c = ' ';
        char *p = text.data();
        while (*p) {
            char *end = nullptr;
            unsigned long long n = std::strtoull(p, &end, 0);
            if (end == p) break;
            if (n) ovl_native_block_add(static_cast<uint32_t>(n));
            p = end;
            while (*p == ' ') ++p;
        }
        ovl_set_message("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'",
                        static_cast<int>(ovl_exec_state.blocked.size()),
                        ovl_exec_state.blocked.size() == 1 ? "y" : "ies", v);
    }
    if (const char *v = std::getenv("PSX_OVERLAY_DIRECT_CALLS"); v && *v == '0') {
        ovl_direct_calls_set(0);
        ovl_set_message("PSX_OVERLAY_DIRECT_CALLS=0: calls between native functions go through the dispatcher");
    }
    if (switch_set("PSX_OVERLAY_NATIVE_OFF")) {
        ovl_exec_state.native_on = false;
        ovl_set_message("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    if (const char *v = std::getenv("PSX_OVERLAY_UNIT_IRQ_DEFER"))
        ovl_exec_state.unit_defer = *v == '1' || *v == 'Y' || *v == 'y';
    if (switch_set("PSX_OVERLAY_IRQ_SUPPRESS")) {
        ovl_irq_suppress_set(1, 0);
        ovl_set_message("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char *v = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
        uint32_t n = static_cast<uint32_t>(number_of(v));
        ovl_irq_suppress_set(1, n ? n : 1);
        ovl_set_message("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n ? n : 1);
    }
    if (const char *v = std::getenv("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
        ovl_irq_budget_set(number_of(v));
        ovl_set_message("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)",
                        static_cast<unsigned>(ovl_exec_state.budget));
    }
    if (switch_set("PSX_OVERLAY_IRQ_NO_CDROM")) ovl_exec_state.no_cdrom = true;
    if (switch_set("PSX_OVERLAY_IRQ_DEFER_CDROM")) ovl_exec_state.defer_cdrom = true;
    if (switch_set("PSX_OVERLAY_IRQ_POST_PUMP")) {
        ovl_exec_state.post_pump = true;
        ovl_exec_state.last_poll = -1;
    }
    if (switch_set("PSX_OVERLAY_DIFF")) {
        ovl_exec_state.diff = true;
        ovl_set_message("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (const char *v = std::getenv("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
        ovl_exec_state.diff_target = static_cast<uint32_t>(number_of(v));
        ovl_set_message("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", ovl_exec_state.diff_target);
    }
}

// ---------------------------------------------------------------------------
// Differential mode: the interpreter runs the call for real while the core
// records its memory accesses; then the native function runs on a scratch
// copy of the context against a replay of that record. The machine keeps
// the interpreter's result.

namespace {

void record_divergence(OvlCandidate &c, const OvlDivergence &d, const CpuContext &native, const CpuContext &interp) {
    ++ovl_exec_state.st.divergences;
    if (!ovl_exec_state.detail.captured) {
        OvlShadowDetail &t = ovl_exec_state.detail;
        t.captured = 1;
        t.entry = c.entry;
        std::memcpy(t.native_regs, native.gpr, sizeof t.native_regs);
        std::memcpy(t.interp_regs, interp.gpr, sizeof t.interp_regs);
        t.native_hi = native.hi;
        t.interp_hi = interp.hi;
        t.native_lo = native.lo;
        t.interp_lo = interp.lo;
    }
    c.diff_passes = 0;
    c.device_touch = 1;
    if (ovl_exec_state.stop && c.state != OVL_BLACKLISTED) {
        if (c.state == OVL_LIVE) ovl_live_adjust(-1);
        c.state = OVL_BLACKLISTED;
        ovl_set_message("blacklist shadow scheduler divergence 0x%08X", c.entry);
    }
    uint32_t &per = ovl_exec_state.divergences_per_entry[c.entry];
    if (ovl_exec_state.divergences.size() < 512 && per < 16) {
        ++per;
        ovl_exec_state.divergences.push_back(d);
    }
}

void shadow_compare(CpuContext *ctx, int index, uint32_t pc) {
    OvlCandidate &c = ovl_candidate_table[index];
    ovl_exec_state.in_shadow = true;
    ovl_exec_state.shadow_delivery = irq_nesting_serial();
    ovl_exec_state.escape_save = OvlExecState::EscapeSave{ovl_exec_state.native_on,
                                                          ovl_exec_state.suppress,
                                                          cpu_exec_phase,
                                                          cpu_dispatch_pc,
                                                          ovl_exec_state.poll_counter,
                                                          interp_unwind_pending,
                                                          ovl_exec_state.st.irq_suppressed};
    bool saved_native = ovl_exec_state.native_on;
    ovl_exec_state.native_on = false;
    ovl_exec_state.stop = false;
    CpuContext start = *ctx;
    uint64_t start_cycle = cpu_cycles_now();
    uint32_t ra = start.gpr[31];
    if (cpu_icache_save() && lockstep_record_begin()) {
        ctx->pc = 0;
        cpu_dispatch_miss(ctx, pc, ra);
        uint32_t ops = 0;
        int irq = 0;
        int recorded = lockstep_record_end(&ops, &irq);
        ++ovl_exec_state.st.shadow_calls;
        CpuContext interp = *ctx;
        uint64_t interp_end = cpu_cycles_now();
        if (!recorded || irq) {
            ++ovl_exec_state.st.skipped_device;
            cpu_icache_restore();
        } else {
            CpuContext scratch = start;
            scratch.pc = 0;
            bool ran = false;
            uint64_t native_end = 0;
            uint32_t replay_pos = 0, tpc = 0, taddr = 0, tact = 0, texp = 0;
            int tkind = 0;
            int replay_ok = 0;
            bool replaying = lockstep_replay_begin() != 0;
            bool cycles_swapped = replaying && cpu_icache_swap() && cpu_cycles_shadow_enter(start_cycle);
            // The GTE keeps its host side effects (precision shadow,
            // statistics) out of the native half.
            bool window = cycles_swapped && (!ovl_gte_shadow_begin || ovl_gte_shadow_begin());
            ovl_exec_state.gte_window = window && ovl_gte_shadow_begin;
            if (window) {
                uint32_t saved_phase = cpu_exec_phase, saved_dpc = cpu_dispatch_pc;
                int saved_bail = interp_unwind_pending;
                const uint32_t saved_polls = ovl_exec_state.poll_counter;
                const uint64_t saved_suppressed = ovl_exec_state.st.irq_suppressed;
                ovl_exec_state.shadowed = index;
                OvlFlushFn previous = ovl_exec_state.current;
                switch_library(ovl_flush_fn(c.library));
                cpu_exec_phase = 2;
                c.function(&scratch);
                if (ovl_exec_state.current) ovl_exec_state.current();
                ovl_exec_state.current = previous;
                for (int round = 0; round < 8192 && !interp_unwind_pending && scratch.pc != 0 && scratch.pc != ra;
                     ++round) {
                    uint32_t next = scratch.pc;
                    scratch.pc = 0;
                    cpu_exec_phase = 3;
                    cpu_dispatch_until(&scratch, next, ra);
                }
                cpu_exec_phase = saved_phase;
                ovl_exec_state.shadowed = -1;
                ran = true;
                cpu_dispatch_pc = saved_dpc;
                interp_unwind_pending = saved_bail;
                ovl_exec_state.poll_counter = saved_polls;
                ovl_exec_state.st.irq_suppressed = saved_suppressed;
            }
            if (ovl_exec_state.gte_window) ovl_gte_shadow_end();
            ovl_exec_state.gte_window = false;
            if (cycles_swapped) native_end = cpu_cycles_shadow_leave();
            cpu_icache_restore();
            if (replaying) replay_ok = lockstep_replay_end(&replay_pos, &tkind, &tpc, &taddr, &tact, &texp);
            OvlDivergence d{};
            d.seq = ovl_exec_state.st.shadow_calls;
            d.entry = c.entry;
            d.index = -1;
            d.native_cycles = static_cast<int64_t>(native_end - start_cycle);
            d.interp_cycles = static_cast<int64_t>(interp_end - start_cycle);
            d.trace_ops = ops;
            d.replay_ops = replay_pos;
            d.trace_kind = static_cast<uint32_t>(tkind);
            d.trace_pc = tpc;
            d.trace_address = taddr;
            d.trace_expected = texp;
            d.trace_actual = tact;
            // The native run ends at the return address; the interpreter's
            // result holds pc 0 (control went back to its caller).
            if (scratch.pc == ra) scratch.pc = interp.pc;
            if (!ran || !replay_ok) {
                d.kind = 16;
            } else {
                d.kind = ovl_shadow_context_diff(scratch, interp, &d.index, &d.native_value, &d.interp_value);
                if (d.kind == 0 && native_end != interp_end) {
                    // Same end state reached in a different time.
                    d.kind = 15;
                    d.native_value = uint32_t(d.native_cycles);
                    d.interp_value = uint32_t(d.interp_cycles);
                } else if (d.kind == 0 && ovl_exec_state.stop) {
                    d.kind = 18;
                }
            }
            if (d.kind == 0) {
                if (c.diff_passes < 32) ++c.diff_passes;
            } else {
                record_divergence(c, d, scratch, interp);
            }
        }
    } else {
        lockstep_reset();
        cpu_icache_restore();
        ctx->pc = 0;
        cpu_dispatch_miss(ctx, pc, ra);
        ++ovl_exec_state.st.shadow_calls;
        ++ovl_exec_state.st.skipped_device;
    }
    ovl_exec_state.native_on = saved_native;
    ovl_exec_state.in_shadow = false;
}

}  // namespace

// The first difference between the native and the interpreter result, in
// the order of the divergence kinds: pc, registers, HI/LO, COP0, GTE data
// and control, the MULT/DIV and GTE ready cycles, then the load-delay
// scoreboard (33 countdowns, the next-use and last-load bytes, the last
// stalled register and its stall cycles), so a run that leaves the same
// values at a different time is caught too. Cycle values compare whole;
// their low 32 bits are reported.
int ovl_shadow_context_diff(const CpuContext &n, const CpuContext &i, int32_t *index, uint32_t *nv, uint32_t *iv) {
    *index = -1;
    auto differs = [&](uint64_t a, uint64_t b, int32_t at) {
        if (a == b) return false;
        *index = at;
        *nv = uint32_t(a);
        *iv = uint32_t(b);
        return true;
    };
    if (differs(n.pc, i.pc, -1)) return 1;
    for (int r = 1; r < 32; ++r)
        if (differs(n.gpr[r], i.gpr[r], r)) return 2;
    if (differs(n.hi, i.hi, -1)) return 3;
    if (differs(n.lo, i.lo, -1)) return 4;
    for (int r = 0; r < 32; ++r)
        if (differs(n.cop0[r], i.cop0[r], r)) return 5;
    for (int r = 0; r < 32; ++r)
        if (differs(n.gte.data[r], i.gte.data[r], r)) return 6;
    for (int r = 0; r < 32; ++r)
        if (differs(n.gte.ctrl[r], i.gte.ctrl[r], r)) return 7;
    if (differs(n.muldiv_ready, i.muldiv_ready, -1)) return 8;
    if (differs(n.gte_ready, i.gte_ready, -1)) return 9;
    for (int r = 0; r < 33; ++r)
        if (differs(n.load_delay[r], i.load_delay[r], r)) return 10;
    if (differs(n.load_use_reg, i.load_use_reg, 33)) return 11;
    if (differs(n.last_load_reg, i.last_load_reg, 34)) return 12;
    if (differs(n.pending_load_reg, i.pending_load_reg, -1)) return 13;
    if (differs(n.last_access_cycles, i.last_access_cycles, -1)) return 14;
    return 0;
}

int (*ovl_gte_shadow_begin)();
void (*ovl_gte_shadow_end)();

bool ovl_shadow_active() { return ovl_exec_state.in_shadow; }

int ovl_shadow_request_stop() {
    if (!ovl_exec_state.in_shadow || ovl_exec_state.shadowed < 0) return 0;
    ovl_exec_state.stop = true;
    interp_unwind_pending = 1;
    return 1;
}

void ovl_shadow_escape() {
    if (!ovl_exec_state.in_shadow) return;
    const bool native = ovl_exec_state.shadowed >= 0;
    if (native && ovl_exec_state.shadowed < ovl_candidate_count()) {
        OvlCandidate &c = ovl_candidate_table[ovl_exec_state.shadowed];
        c.diff_passes = 0;
        c.device_touch = 1;
    }
    if (ovl_exec_state.gte_window) ovl_gte_shadow_end();
    ovl_exec_state.gte_window = false;
    cpu_cycles_shadow_leave();
    cpu_icache_restore();
    lockstep_reset();
    ++ovl_exec_state.st.escapes;
    if (native) ++ovl_exec_state.st.escapes_native;
    const OvlExecState::EscapeSave &s = ovl_exec_state.escape_save;
    ovl_exec_state.native_on = s.native_on;
    ovl_exec_state.suppress = s.suppress;
    cpu_exec_phase = s.exec_phase;
    cpu_dispatch_pc = s.dispatch_pc;
    ovl_exec_state.poll_counter = s.poll_counter;
    interp_unwind_pending = s.bail;
    ovl_exec_state.st.irq_suppressed = s.suppressed;
    ovl_exec_state.in_shadow = false;
    ovl_exec_state.shadowed = -1;
    ovl_exec_state.stop = false;
}

void ovl_shadow_check_escape(uint32_t delivery_generation) {
    if (ovl_exec_state.current) ovl_exec_state.current();
    ovl_exec_state.current = nullptr;
    // An unwind to a delivery point set up before the run began leaves it.
    if (ovl_exec_state.in_shadow && ovl_exec_state.shadow_delivery >= delivery_generation) ovl_shadow_escape();
}

void ovl_scheduler_reentry() {
    if (ovl_exec_state.current) ovl_exec_state.current();
    ovl_exec_state.current = nullptr;
    ovl_shadow_escape();
    // Every native call in progress was left by the jump to the loop.
    ovl_exec_state.stack_depth = 0;
    ovl_exec_state.unit_depth = 0;
    ovl_exec_state.in_progress = 0;
}

int ovl_divergence_count() { return static_cast<int>(ovl_exec_state.divergences.size()); }
const OvlDivergence *ovl_divergence(int i) {
    return i >= 0 && i < static_cast<int>(ovl_exec_state.divergences.size()) ? &ovl_exec_state.divergences[i] : nullptr;
}

OvlExecStats ovl_exec_stats() { return ovl_exec_state.st; }

uint64_t ovl_native_calls_at(uint32_t phys) {
    uint64_t n = 0;
    for (int i = 0; i < ovl_candidate_count(); ++i)
        if (ovl_candidate_table[i].entry == (phys & 0x1FFFFFFFu)) n += ovl_candidate_table[i].calls;
    return n;
}

std::string ovl_summary_line() {
    OvlLoaderStats l = ovl_loader_stats();
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "quorvanix: overlay cache: libraries=%d candidates=%d live=%d native_calls=%llu direct_calls=%llu "
                  "fallbacks=%llu "
                  "content_mismatches=%llu self_mod_blacklists=%llu shadow_calls=%llu divergences=%llu",
                  l.loaded_libraries, l.candidates, l.live,
                  static_cast<unsigned long long>(ovl_exec_state.st.calls + ovl_direct_calls),
                  static_cast<unsigned long long>(ovl_direct_calls),
                  static_cast<unsigned long long>(ovl_exec_state.st.fallbacks),
                  static_cast<unsigned long long>(ovl_exec_state.st.content_mismatches),
                  static_cast<unsigned long long>(ovl_exec_state.st.self_mod_blacklists),
                  static_cast<unsigned long long>(ovl_exec_state.st.shadow_calls),
                  static_cast<unsigned long long>(ovl_exec_state.st.divergences));
    return buf;
}

namespace {
int svc_has_candidate(uint32_t pc) { return ovl_has_candidate_entry(pc) ? 1 : 0; }
int svc_gcc_available() { return ovl_gcc_on_path() ? 1 : 0; }
void *svc_host_table() { return ovl_host_table_get(); }
void svc_capture_load(uint32_t address, uint32_t length, const uint8_t *) {
    OvlSpan span(OVL_SPAN_CAPTURE_ON_DMA, address);
    ovl_capture_on_dma(address, length);
}
void svc_capture_preserve(uint32_t address, uint32_t length) {
    OvlSpan span(OVL_SPAN_CAPTURE_BEFORE_DMA, address);
    ovl_capture_preserve_range(address, length);
}
}  // namespace

void ovl_install_services() {
    core_services.overlay_variant_matches = overlay_variant_matches;
    core_services.ovl_occupant_crc = ovl_variant_crc_at;
    core_services.ovl_invalidate_validations = ovl_invalidate_validations;
    core_services.ovl_host_services_get = svc_host_table;
    core_services.ovl_arch_abi_name = ovl_arch_abi_name;
    core_services.ovl_blacklist_self_modified = ovl_blacklist_self_mod;
    core_services.ovl_code_epoch_bump = ovl_code_epoch_bump;
    core_services.ovl_dispatch_native = ovl_dispatch_native;
    core_services.ovl_has_candidate = svc_has_candidate;
    core_services.ovl_native_depth = ovl_native_depth;
    core_services.ovl_native_suspend_set = ovl_native_suspend_set;
    core_services.ovl_native_suspended = ovl_native_suspended;
    core_services.ovl_live_candidate_count = ovl_live_candidate_count;
    core_services.ovl_loader_generation_bump = ovl_loader_generation_bump;
    core_services.ovl_native_in_progress = ovl_native_in_progress;
    core_services.ovl_run_native = ovl_call_native;
    core_services.ovl_try_native = ovl_try_native;
    core_services.ovl_scheduler_reentry = ovl_scheduler_reentry;
    core_services.ovl_shadow_check_escape = ovl_shadow_check_escape;
    core_services.ovl_shadow_abandon = ovl_shadow_escape;
    core_services.ovl_shadow_request_stop = ovl_shadow_request_stop;
    core_services.ovl_capture_note_load = svc_capture_load;
    core_services.ovl_capture_preserve_range = svc_capture_preserve;
    core_services.ovl_fp_log_enabled = [] { return ovl_fp_log_enabled() ? 1 : 0; };
    core_services.ovl_fp_snapshot = ovl_copy_regs;
    core_services.ovl_fp_record = ovl_fp_log_record;
    core_services.ovl_gcc_available = svc_gcc_available;
}

void ovl_exec_reset() {
    ovl_exec_state.~OvlExecState();
    new (&ovl_exec_state) OvlExecState();
    ovl_direct_epoch_bump();
    ovl_direct_depth = 0;
    ovl_direct_calls = 0;
    sw_unit_defer.reset();
}

// ---------------------------------------------------------------------------
// Diagnostic views of the execution state.

const OvlNativeCall *ovl_native_ring_at(uint32_t i) {
    if (i >= OVL_NATIVE_RING_CAP || i >= ovl_exec_state.ring_seq) return nullptr;
    const OvlNativeCall &r = ovl_exec_state.ring[(ovl_exec_state.ring_seq - i) & (OVL_NATIVE_RING_CAP - 1)];
    return r.seq ? &r : nullptr;
}

const OvlShadowDetail &ovl_shadow_detail() { return ovl_exec_state.detail; }

size_t ovl_native_ring_json(char *buf, size_t size) {
    OvlJsonOut o(buf, size, 140);
    o.text("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
           ovl_exec_state.native_on ? 1 : 0, (unsigned long long)ovl_exec_state.st.calls,
           (unsigned long long)ovl_exec_state.st.would_run, ovl_exec_state.in_progress);
    for (uint32_t i = 0; i < OVL_NATIVE_RING_CAP; ++i) {
        const OvlNativeCall *r = ovl_native_ring_at(i);
        if (!r) break;
        if (!o.item("{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", r->entry,
                    r->crc, r->frame, (unsigned long long)r->seq, r->returned))
            break;
    }
    o.text("]}");
    return o.done();
}

size_t ovl_shadow_records_json(char *buf, size_t size) {
    OvlJsonOut o(buf, size, 320);
    o.text("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
           "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,"
           "\"records\":[",
           ovl_exec_state.diff ? 1 : 0, (unsigned long long)ovl_exec_state.st.shadow_calls,
           (unsigned long long)ovl_exec_state.st.divergences, (unsigned long long)ovl_exec_state.st.skipped_device,
           (unsigned long long)ovl_exec_state.st.interior_gated, ovl_exec_state.in_shadow ? 1 : 0,
           ovl_exec_state.native_on ? 1 : 0, static_cast<unsigned>(ovl_exec_state.st.escapes),
           static_cast<unsigned>(ovl_exec_state.st.escapes_native));
    for (const OvlDivergence &d : ovl_exec_state.divergences) {
        const bool reg = d.kind == 2;
        if (!o.item("{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
                    "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
                    "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
                    "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
                    "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
                    (unsigned long long)d.seq, d.entry, d.kind, d.index, reg ? d.index : -1, d.native_value,
                    d.interp_value, d.kind == 3 ? 1 : 0, d.kind == 4 ? 1 : 0, -1ll, 0u, 0u,
                    (unsigned long long)d.native_cycles, (unsigned long long)d.interp_cycles, d.trace_ops,
                    d.replay_ops, static_cast<int>(d.trace_kind), d.trace_pc, d.trace_address, d.trace_expected,
                    d.trace_actual))
            break;
    }
    o.text("]}");
    return o.done();
}

size_t ovl_shadow_detail_json(char *buf, size_t size) {
    static const char *const names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                          "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                          "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    const OvlShadowDetail &t = ovl_exec_state.detail;
    OvlJsonOut o(buf, size, 200);
    o.text("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", t.captured, t.entry);
    for (int r = 0; r < 32 && t.captured; ++r) {
        if (t.native_regs[r] == t.interp_regs[r]) continue;
        if (!o.item("{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", r, names[r],
                    t.native_regs[r], t.interp_regs[r]))
            break;
    }
    o.text("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
           t.native_hi, t.interp_hi, t.native_lo, t.interp_lo);
    return o.done();
}
