// Native overlay execution: the content check, the call, direct calls between
// a library's functions, self-modification, the switches and the services the
// core reaches it through. Interrupt rules, the shadow mode and the views of
// its state are in overlay/exec/.
#include "overlay/ovl_exec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/env_switch.h"
#include "core/bios/bios_backend.h"
#include "core/diag/boundary_probe.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/exec/hook_hold.h"
#include "core/exec/interp_runner.h"
#include "core/machine/irq.h"
#include "core/diag/lockstep.h"
#include "core/machine/services.h"
#include "core/machine/timing_models.h"
#include "overlay/exec/exec_state.h"
#include "overlay/ovl_abi.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_capture.h"
#include "overlay/ovl_diag.h"
#include "overlay/ovl_span.h"
#include "overlay/ovl_toolchain.h"
#include "overlay/overlay_core.h"

namespace ovl_exec_impl {

// Decides for a guest address whether a library function may run in place of the interpreter, and
// runs it. Calls enter through ovl_dispatch_native or ovl_try_native and reach ovl_call_native,
// which finds a candidate, has check_candidate compare guest memory with its expected CRC, and
// hands it to shadow_compare or make_call. A result of 1 means the call is done, 0 that the
// interpreter must take it. Two epochs carry invalidation: one ages the cache of misses, the other
// the memos that ovl_direct_check leaves for calls inside a library.
OvlExecState ovl_exec_state;

}  // namespace ovl_exec_impl

using namespace ovl_exec_impl;

namespace {

EnvSwitch sw_unit_defer{"PSX_OVERLAY_UNIT_DEFER", EnvSwitch::OptOut};

bool switch_set(const char *name) { return env_switch_on_now(name, EnvSwitch::OptIn); }

// Text that does not parse gives 0, so callers have to treat 0 as a usable value or replace it.
uint64_t number_of(const char *text) { return uint64_t(env_parse_number(text).value_or(0)); }

inline uint32_t dirty_generation() { return mem_code_generation; }

// b is the physical form of pc. Only addresses that pass this test may make ovl_call_native load a
// library or remember a miss.
bool overlay_space(uint32_t b, uint32_t pc) {
    return b < 0x10000u || b >= overlay_region_floor || mem_page_needs_interp(pc);
}

// The content check of one candidate, with its generation fast path.
enum class Check { Run, Skip };
// While the write sum over the ranges equals the stored one, the previous verdict still holds and
// no CRC is computed. Callers must filter out blacklisted candidates first, because a mismatch
// below sets the state to stale whatever it was before.
Check check_candidate(OvlCandidate &c) {
    uint32_t gen = ovl_ranges_write_sum(c.starts, c.lengths, c.range_count);
    if (gen == c.generation) {
        if (c.state == OVL_STALE) return Check::Skip;
        ++ovl_exec_state.st.fast_validations;
        return Check::Run;
    }
    ++ovl_exec_state.st.content_checks;
    // Stored before the comparison, so a mismatch is remembered too: the next call with unchanged
    // memory leaves through the fast path above instead of computing the CRC again.
    c.generation = gen;
    if (ovl_ranges_match(c.starts, c.lengths, c.range_count, c.expected_crc)) {
        // The code this candidate was built from is back in memory, for example after an overlay
        // was loaded again. The live count moves only on a real change of state, here and in the
        // mismatch branch, so it stays in step with the states.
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

}  // namespace

namespace ovl_exec_impl {

// The outgoing library's flush function runs before the pointer changes, since afterwards nothing
// here would know which one to call. Either side may be null, which is the case when no library is
// active.
void switch_library(OvlFlushFn next) {
    if (ovl_exec_state.current) ovl_exec_state.current();
    ovl_exec_state.current = next;
}

}  // namespace ovl_exec_impl

namespace {

// Runs candidate `index` natively; 1 when the call counts as done.
int make_call(CpuContext *ctx, int index) {
    OvlCandidate &c = ovl_candidate_table[index];
    ++ovl_exec_state.st.calls;
    ++c.calls;
    // Incremented before use, so numbering starts at 1 and 0 can mark an empty slot. Call 16385
    // reuses the slot of call 1.
    const uint64_t seq = ++ovl_exec_state.ring_seq;
    OvlNativeCall &slot = ovl_exec_state.ring[seq & (OVL_NATIVE_RING_CAP - 1)];
    slot = OvlNativeCall{c.entry, c.expected_crc, static_cast<uint32_t>(host_frame_counter), seq, 0};
    // Saved on the host stack because native calls nest; when an inner call returns, the outer
    // entry is shown again.
    uint32_t saved_in_progress = ovl_exec_state.in_progress;
    ovl_exec_state.in_progress = c.entry;
    ovl_perf_note(c.entry);
    // Beyond 64 nested calls the index is not stored, but the depth still counts up so that the
    // decrement at the end balances. Readers of the stack must therefore clamp the depth to 64.
    bool pushed = ovl_exec_state.stack_depth < 64;
    if (pushed) ovl_exec_state.stack[ovl_exec_state.stack_depth] = index;
    ++ovl_exec_state.stack_depth;
    // Counted in advance and taken back below if the function refuses to resume.
    ++ovl_exec_state.st.completed;
    uint64_t bad_before = ovl_bad_resume_count();
    uint32_t saved_mode = cpu_exec_phase;
    OvlFlushFn previous = ovl_exec_state.current;
    switch_library(ovl_flush_fn(c.library));
    cpu_exec_phase = 2;
    ctx->pc = 0;  // called at its entry, never at a resume label
    c.function(ctx);
    // Nested calls have put this library's flush function back by now, so this flushes the library
    // that just ran. It happens before the pump, which then runs with the caller's library and
    // execution phase restored.
    if (ovl_exec_state.current) ovl_exec_state.current();
    ovl_exec_state.current = previous;
    cpu_exec_phase = saved_mode;
    ovl_post_call_pump(ctx);
    // Lowered only after the pump, so a store made while the pump runs is still checked against
    // this candidate by ovl_blacklist_self_mod.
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

// Accepts a candidate entered at the target, one whose ranges contain it, or one that shares code
// with a function entered there. A target of 0 accepts everything.
bool diff_target_matches(const OvlCandidate &c) {
    if (!ovl_exec_state.diff_target) return true;
    uint32_t t = ovl_exec_state.diff_target & 0x1FFFFFFFu;
    if (c.entry == t) return true;
    // The subtraction follows the lower bound test, so it cannot wrap. For a range at 0x10000 of
    // length 0x40, 0x1003C is inside and 0x10040 is not.
    for (int r = 0; r < c.range_count; ++r)
        if (t >= c.starts[r] && t - c.starts[r] < c.lengths[r]) return true;
    // Code shared with the target function: a candidate whose ranges overlap
    // those of a candidate entered at the target.
    for (uint32_t seg : {0x00000000u, 0x80000000u, 0xA0000000u})
        for (int i = ovl_candidate_find(t, seg); i >= 0; i = ovl_candidate_table[i].next) {
            const OvlCandidate &o = ovl_candidate_table[i];
            for (int a = 0; a < o.range_count; ++a)
                for (int r = 0; r < c.range_count; ++r) {
                    // The ends are computed in 64 bits so that start plus length cannot wrap. The
                    // ranges are half open: 0x100 to 0x140 and 0x140 to 0x180 only touch and do
                    // not count as shared.
                    const uint64_t a0 = o.starts[a], a1 = a0 + o.lengths[a], b0 = c.starts[r], b1 = b0 + c.lengths[r];
                    if (a0 < b1 && b0 < a1) return true;
                }
        }
    return false;
}

}  // namespace

// The order of the tests matters. Hooks come before any lookup, and the first candidate whose
// content matches settles the call: every refusal after that returns instead of trying the next
// variant in the chain.
int ovl_call_native(CpuContext *ctx, uint32_t pc) {
    uint32_t seg = pc & 0xE0000000u;
    auto fallback = [&]() {
        ++ovl_exec_state.st.fallbacks;
        return 0;
    };
    // The top three bits select the segment. Only the three views of physical memory are accepted;
    // a pc such as 0xC0000000 goes to the interpreter.
    if (!ovl_configured() || !(seg == 0 || seg == 0x80000000u || seg == 0xA0000000u)) return fallback();
    // A mod hook or override registered at this pc fires in the interpreter.
    if ((mod_hook_flag | mod_override_flag) && core_services.mod_has_hook_at_pc(pc)) return fallback();
    uint32_t b = pc & 0x1FFFFFFFu;
    bool space = overlay_space(b, pc);
    // A direct-mapped cache of addresses known to have nothing to run. 0x80010000 and 0x80020000
    // share slot 0, so the full pc is compared. A hit also needs unchanged guest code, code epoch
    // and loader generation, because a change in any of them could make a candidate usable.
    MissEntry &m = ovl_exec_state.miss[(pc >> 2) & 0x3FFF];
    if (space && m.pc == pc && m.dirty == dirty_generation() && m.epoch == ovl_exec_state.epoch &&
        m.loader == ovl_loader_generation())
        return fallback();
    // The first pass uses what is already loaded. If nothing there can run and the address is in
    // overlay space, a library is picked by address, and the second pass searches again with its
    // candidates included. The second pass never picks, so the search ends.
    for (int pass = 0; pass < 2; ++pass) {
        int first = ovl_candidate_find(b, seg);
        if (first < 0 && pass == 0 && space && pick_timed(seg, b)) continue;
        for (int i = first; i >= 0; i = ovl_candidate_table[i].next) {
            OvlCandidate &c = ovl_candidate_table[i];
            // The blacklist test has to come before check_candidate, which could otherwise turn a
            // blacklisted candidate into a stale one that may later run again.
            if (c.segment != seg || c.state == OVL_BLACKLISTED) continue;
            if (check_candidate(c) != Check::Run) continue;
            // The content matches, yet the candidate is marked as touching a device, so the
            // interpreter gets the call.
            if (c.device_touch) return fallback();
            // Held for an armed instruction hook: the interpreter runs it, so that the hook fires.
            if (cpu_hook_hold_count && cpu_hook_held_pairs(c.starts, c.lengths, c.range_count)) return fallback();
            // Suspended (a self-check window): the interpreter runs it.
            if (ovl_native_suspended()) {
                ++ovl_exec_state.st.would_run;
                return fallback();
            }
            // Tested before native_on, so comparison also works with native execution switched
            // off. It does not nest inside another comparison. Without a target a candidate leaves
            // this path once diff_passes reaches 32; with a target there is no such limit.
            if (ovl_exec_state.diff && diff_target_matches(c) && b >= 0x10000u && !ovl_exec_state.in_shadow &&
                (ovl_exec_state.diff_target || c.diff_passes < 32)) {
                // No comparison is started inside an interrupt handler; the interpreter runs the
                // call and interior_gated counts it.
                if (irq_in_handler()) {
                    ++ovl_exec_state.st.interior_gated;
                    return fallback();
                }
                shadow_compare(ctx, i, pc);
                return 1;
            }
            // would_run counts calls that passed the content check and were held back only by a
            // control such as this one.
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
        // Reached when no candidate in the chain could run, including when all were stale or
        // blacklisted. Outside overlay space nothing is picked and the miss is not stored.
        if (pass == 1 || !space || !pick_timed(seg, b)) {
            // The generations are read again here rather than reused from the top, since picking a
            // library may have changed them and an old value would make the entry useless at once.
            if (space) m = MissEntry{pc, dirty_generation(), ovl_exec_state.epoch, ovl_loader_generation()};
            return fallback();
        }
    }
    return fallback();
}

namespace {

// Outcomes for addresses outside KSEG0 are counted by segment as well.
inline int count_segment(uint32_t pc, int ran) {
    if ((pc & 0xE0000000u) != 0x80000000u) {
        if (ran) ++ovl_exec_state.st.segment_native;
        else ++ovl_exec_state.st.segment_fallback;
    }
    return ran;
}

}  // namespace

// Unlike ovl_try_native this does not test native_on, so shadow comparison and the would_run count
// still work while native execution is off.
int ovl_dispatch_native(CpuContext *ctx, uint32_t pc) {
    if (!ovl_configured()) return 0;
    return count_segment(pc, ovl_call_native(ctx, pc));
}

int ovl_try_native(CpuContext *ctx, uint32_t pc) {
    if (!ovl_configured() || !ovl_exec_state.native_on) return 0;
    uint32_t seg = pc & 0xE0000000u;
    if (!(seg == 0 || seg == 0x80000000u || seg == 0xA0000000u)) return 0;
    // The entry bitmap holds every candidate and manifest entry: one bit
    // test rejects the common case.
    if (!ovl_has_candidate_entry(pc)) return 0;
    uint32_t b = pc & 0x1FFFFFFFu;
    // The bitmap is only a first filter. A manifest entry is enough to go on without a loaded
    // candidate, because ovl_call_native can still load the library.
    if (ovl_candidate_find(b, seg) < 0 && !ovl_manifest_has_entry(seg, b)) return 0;
    // Read once into a local so that the increment and the decrement stay paired even if the
    // switch changes during the call.
    bool defer = sw_unit_defer.on();
    if (defer) ++ovl_exec_state.unit_depth;
    int r = ovl_call_native(ctx, pc);
    if (defer) --ovl_exec_state.unit_depth;
    return count_segment(pc, r);
}

uint32_t ovl_direct_epoch = 1;
uint32_t ovl_direct_depth;
uint64_t ovl_direct_calls;

void ovl_direct_epoch_bump() {
    // Zero is skipped on wrap, so a memo of 0 never equals the current epoch.
    if (++ovl_direct_epoch == 0) ovl_direct_epoch = 1;
}

// The dispatcher's rules for one function of a library, called by the
// library itself: the same switches, the candidate of exactly this range
// and hash not blacklisted, and its content check.
int ovl_direct_check(OvlDirectFn *fn) {
    const uint32_t seg = fn->entry & 0xE0000000u, b = fn->entry & 0x1FFFFFFFu;
    // The memo written below lets an approval outlive this call. A switch tested here must
    // therefore bump the direct epoch when it changes, as the setters further down do; a new
    // condition needs the same.
    if (!ovl_configured() || !ovl_exec_state.native_on || !ovl_exec_state.direct_on || ovl_exec_state.diff ||
        ovl_exec_state.in_shadow || ovl_native_suspended() || ovl_native_blocked(fn->entry) ||
        (cpu_hook_hold_count && cpu_hook_held(fn->entry, fn->length)))
        return 0;
    for (int i = ovl_candidate_find(b, seg); i >= 0; i = ovl_candidate_table[i].next) {
        OvlCandidate &c = ovl_candidate_table[i];
        // Stricter than the dispatcher: one range, starting at the entry, with the same length and
        // CRC as the calling library recorded. A candidate made of several ranges is never
        // approved here.
        if (c.segment != seg || c.entry != b || c.range_count != 1 || c.starts[0] != b || c.lengths[0] != fn->length ||
            c.expected_crc != fn->crc)
            continue;
        if (c.state == OVL_BLACKLISTED || c.device_touch || check_candidate(c) != Check::Run) return 0;
        // Only approval is stamped. After a refusal the memo is left alone, so it gains no current
        // stamp from this call.
        fn->memo = ovl_direct_epoch;
        return 1;
    }
    return 0;
}

// Blacklists the native functions now on the call stack whose code the store overlaps. They are
// not stopped here; the new state keeps later lookups from choosing them.
void ovl_blacklist_self_mod(uint32_t address, uint32_t size) {
    // Done even when no active function is hit, so that remembered misses and direct-call memos
    // are dropped after the write.
    ovl_code_epoch_bump();
    uint32_t a = address & 0x1FFFFFFFu;
    int depth = ovl_exec_state.stack_depth < 64 ? ovl_exec_state.stack_depth : 64;
    for (int k = 0; k < depth; ++k) {
        OvlCandidate &c = ovl_candidate_table[ovl_exec_state.stack[k]];
        for (int r = 0; r < c.range_count; ++r) {
            // Both sides are masked so that mirrors of RAM compare equal: with a mask of 0x1FFFFF,
            // 0x210000 and 0x10000 are the same place.
            uint32_t s = c.starts[r] & mem_ram_mask, e = s + c.lengths[r];
            uint32_t o = a & mem_ram_mask;
            // For code at 0x10000 of length 0x40, a four-byte write at 0x1003C overlaps and one at
            // 0x10040 does not.
            if (o < e && s < o + size) {
                // A recursive function is on the stack several times; this test keeps the
                // statistics and the live count from being changed more than once.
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
    // On wrap the old epoch numbers come round again, so the cache is emptied first. Restarting at
    // 1 keeps the cleared entries, whose epoch is 0, from matching.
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

// Reports the depth raised by ovl_try_native under the defer switch, not the length of the native
// call stack; entering through ovl_dispatch_native does not raise it.
int ovl_native_depth() { return ovl_exec_state.unit_depth; }
uint32_t ovl_native_in_progress() { return ovl_exec_state.in_progress; }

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

// Returns the size of the list, or -1 when 64 addresses are already held. The duplicate test comes
// first, so adding a known address to a full list still succeeds. Addresses are stored in physical
// form, so one entry blocks the function in every segment.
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

// The result is the full count even when capacity is smaller or out is null, so a caller can ask
// for the size first and detect a shortened copy.
int ovl_native_block_list(uint32_t *out, int capacity) {
    const int n = static_cast<int>(ovl_exec_state.blocked.size());
    for (int i = 0; i < n && i < capacity && out; ++i) out[i] = ovl_exec_state.blocked[i];
    return n;
}

// A hit is counted as a side effect, so this is meant for deciding a call; to display the list use
// ovl_native_block_list.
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
    // Kept as given and reduced to a physical address only when compared; 0 lifts the restriction.
    ovl_exec_state.diff_target = address;
    ovl_direct_epoch_bump();
}

void ovl_exec_configure() {
    if (const char *v = env_raw("PSX_NATIVE_BLOCK"); v && *v) {
        std::string text = v;
        for (char &c : text)
            if (c == ',' || c == '\t') c = ' ';
        char *p = text.data();
        while (*p) {
            char *end = nullptr;
            // Base 0 accepts 0x for hexadecimal and a leading 0 for octal. "0x80010000,0x80020000"
            // blocks 0x10000 and 0x20000.
            unsigned long long n = std::strtoull(p, &end, 0);
            // Text that is not a number ends the list, keeping the entries before it; without this
            // test p would stop advancing and the loop would never end.
            if (end == p) break;
            if (n) ovl_native_block_add(static_cast<uint32_t>(n));
            p = end;
            while (*p == ' ') ++p;
        }
        ovl_set_message("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'",
                        static_cast<int>(ovl_exec_state.blocked.size()),
                        ovl_exec_state.blocked.size() == 1 ? "y" : "ies", v);
    }
    if (!env_switch_on_now("PSX_OVERLAY_DIRECT_CALLS", EnvSwitch::OptOut)) {
        ovl_direct_calls_set(0);
        ovl_set_message("PSX_OVERLAY_DIRECT_CALLS=0: calls between native functions go through the dispatcher");
    }
    if (switch_set("PSX_OVERLAY_NATIVE_OFF")) {
        ovl_exec_state.native_on = false;
        ovl_set_message("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    if (const char *v = env_raw("PSX_OVERLAY_UNIT_IRQ_DEFER"))
        ovl_exec_state.unit_defer = *v == '1' || *v == 'Y' || *v == 'y';
    // Full suppression wins over the rate limit, which is read only when this switch is off.
    if (switch_set("PSX_OVERLAY_IRQ_SUPPRESS")) {
        ovl_irq_suppress_set(1, 0);
        ovl_set_message("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char *v = env_raw("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
        uint32_t n = static_cast<uint32_t>(number_of(v));
        // Zero or unreadable text becomes 1, a check on every call, because a second argument of 0
        // is what the full suppression above passes.
        ovl_irq_suppress_set(1, n ? n : 1);
        ovl_set_message("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n ? n : 1);
    }
    if (const char *v = env_raw("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
        ovl_irq_budget_set(number_of(v));
        ovl_set_message("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)",
                        static_cast<unsigned>(ovl_exec_state.budget));
    }
    if (switch_set("PSX_OVERLAY_IRQ_NO_CDROM")) {
        ovl_exec_state.no_cdrom = true;
        ovl_set_message("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (switch_set("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        ovl_exec_state.defer_cdrom = true;
        ovl_set_message("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (switch_set("PSX_OVERLAY_IRQ_POST_PUMP")) {
        ovl_exec_state.post_pump = true;
        ovl_exec_state.last_poll = -1;
        ovl_set_message("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (switch_set("PSX_OVERLAY_DIFF")) {
        ovl_exec_state.diff = true;
        ovl_set_message("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (const char *v = env_raw("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
        // Only narrows the comparison; it does not switch it on. Unreadable text gives 0, which
        // leaves every candidate eligible.
        ovl_exec_state.diff_target = static_cast<uint32_t>(number_of(v));
        ovl_set_message("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", ovl_exec_state.diff_target);
    }
}

namespace {
int svc_has_candidate(uint32_t pc) { return ovl_has_candidate_entry(pc) ? 1 : 0; }
int svc_gcc_available() { return ovl_gcc_on_path() ? 1 : 0; }
void *svc_host_table() { return ovl_host_table_get(); }
// The core passes the loaded bytes as well, but only the address and length are handed on.
void svc_capture_load(uint32_t address, uint32_t length, const uint8_t *) {
    OvlSpan span(OVL_SPAN_CAPTURE_ON_DMA, address);
    ovl_capture_on_dma(address, length);
}
void svc_capture_preserve(uint32_t address, uint32_t length) {
    OvlSpan span(OVL_SPAN_CAPTURE_BEFORE_DMA, address);
    ovl_capture_preserve_range(address, length);
}
}  // namespace

// Only stores function pointers, so it neither loads a library nor changes any execution state.
void ovl_install_services() {
    core_services.overlay_variant_matches = overlay_variant_matches;
    core_services.ovl_occupant_crc = ovl_variant_crc_at;
    core_services.ovl_invalidate_validations = ovl_invalidate_validations;
    // After guest memory was replaced wholesale every candidate is checked
    // again and the variant cache is emptied.
    core_services.ovl_frame_reset = ovl_invalidate_validations;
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
    // This route skips count_segment, so calls made through it do not appear in the per-segment
    // totals.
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
    // The state is destroyed and rebuilt in place, which also frees the block list. This must not
    // happen inside a native call: make_call would then lower a stack depth whose increment has
    // been forgotten. Candidate states live in their own table and are kept.
    ovl_exec_state.~OvlExecState();
    new (&ovl_exec_state) OvlExecState();
    // Moved on rather than set back to 1, so that memos stamped before the reset do not match the
    // current epoch.
    ovl_direct_epoch_bump();
    ovl_direct_depth = 0;
    ovl_direct_calls = 0;
    sw_unit_defer.reset();
}
