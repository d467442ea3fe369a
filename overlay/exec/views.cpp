// Views of the overlay executor's state: its counters, the ring of recent
// native calls and the shadow mode's records, for the debug server and the
// reports.
#include <cstdio>
#include <string>

#include "base/env_switch.h"
#include "core/bios/bios_backend.h"
#include "core/diag/boundary_probe.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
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

using namespace ovl_exec_impl;

// This is the number of records held and so the bound for the index given to ovl_divergence. The
// counter st.divergences, which the summary line prints, is a separate value.
int ovl_divergence_count() { return static_cast<int>(ovl_exec_state.divergences.size()); }
// An index outside 0 to count - 1, negative ones included, gives null. The pointer leads into the
// executor's own list and not to a copy, so it must not be kept across a change of that list.
const OvlDivergence *ovl_divergence(int i) {
    return i >= 0 && i < static_cast<int>(ovl_exec_state.divergences.size()) ? &ovl_exec_state.divergences[i] : nullptr;
}

// Returned by value, so the caller holds a snapshot. Its calls field leaves out the direct calls,
// which ovl_direct_enter counts in ovl_direct_calls.
OvlExecStats ovl_exec_stats() { return ovl_exec_state.st; }

// Several candidates can share one entry address, so the loop adds up all matches instead of
// stopping at the first. The mask drops the segment bits: 0x80010000 and 0xA0010000 both look for
// 0x00010000. The table's entry is compared as stored, so it has to be a physical address.
uint64_t ovl_native_calls_at(uint32_t phys) {
    uint64_t n = 0;
    for (int i = 0; i < ovl_candidate_count(); ++i)
        if (ovl_candidate_table[i].entry == (phys & 0x1FFFFFFFu)) n += ovl_candidate_table[i].calls;
    return n;
}

// native_calls is the sum of dispatched and direct calls, and direct_calls repeats the second
// part: 100 dispatched and 40 direct calls print as 140 and 40. A line longer than 511 characters
// is cut by snprintf, not overrun.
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


// Index 0 is the newest call and larger indices go back in time. A call numbered s lies at s &
// (capacity - 1), which needs a power-of-two capacity. With ring_seq at 3, indices 0, 1 and 2 read
// slots 3, 2 and 1, and index 3 is refused.
const OvlNativeCall *ovl_native_ring_at(uint32_t i) {
    if (i >= OVL_NATIVE_RING_CAP || i >= ovl_exec_state.ring_seq) return nullptr;
    const OvlNativeCall &r = ovl_exec_state.ring[(ovl_exec_state.ring_seq - i) & (OVL_NATIVE_RING_CAP - 1)];
    // Sequence numbers start at 1, so 0 marks a slot that holds no call.
    return r.seq ? &r : nullptr;
}

const OvlShadowDetail &ovl_shadow_detail() { return ovl_exec_state.detail; }

size_t ovl_native_ring_json(char *buf, size_t size) {
    OvlJsonOut o(buf, size, 140);
    o.text("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
           ovl_exec_state.native_on ? 1 : 0, (unsigned long long)ovl_exec_state.st.calls,
           (unsigned long long)ovl_exec_state.st.would_run, ovl_exec_state.in_progress);
    // Newest first. The first null ends the list, and a refused item ends it too; the closing
    // brackets are still sent after either.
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
        // Only kind 2 carries a register number in index; kinds 3 and 4 stand for hi and lo. Kind
        // 2 with index 8 gives reg 8, kind 3 gives reg -1 and hi 1. The reg_native and reg_interp
        // fields are filled for every kind, so a reader must look at reg, hi and lo first.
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
    // Without a capture the loop does not start and regs stays an empty array.
    for (int r = 0; r < 32 && t.captured; ++r) {
        // Only registers on which the two runs disagree are listed, so an empty list with captured
        // set means that all 32 agree.
        if (t.native_regs[r] == t.interp_regs[r]) continue;
        if (!o.item("{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", r, names[r],
                    t.native_regs[r], t.interp_regs[r]))
            break;
    }
    // Unlike the registers, hi and lo are printed even when equal or when nothing was captured.
    o.text("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
           t.native_hi, t.interp_hi, t.native_lo, t.interp_lo);
    return o.done();
}
