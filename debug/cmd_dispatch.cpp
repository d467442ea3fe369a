// Dispatch statistics, the core's segment-miss ring, and the function
// entry/exit trace controls. Nothing records dispatch targets or function
// entries and exits here: the filter state is kept and its statistics
// count nothing; the rings' dumps are rows of the stub table.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/exec/dispatch.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/rings.h"
#include "debug/stub_table.h"

namespace {

// By default the range spans all 32-bit addresses and the filter is off. This single instance is
// shared by the setter and the fn_ commands below.
struct FnFilter {
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    int active = 0;
} fn_filter_state;

}  // namespace

// Replaces all three fields at once, whereas the fn_filter command keeps a bound it was not given.
void dbg_fn_filter_set(uint32_t lo, uint32_t hi, int active) { fn_filter_state = FnFilter{lo, hi, active}; }

// Combines two separate miss counts: miss_total and miss_unique come from the debug side's record
// of unknown dispatches, the segment_miss members from the core. Of the four overlay counters
// fetched, only the hits are reported.
DBG_CMD(dispatch_stats) {
    (void)request;
    uint64_t checks = 0, hits = 0, rejections = 0, misses = 0;
    cpu_static_overlay_counters(&checks, &hits, &rejections, &misses);
    dbg_reply("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%u,"
              "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
              id, (unsigned long long)hits, (unsigned long long)dbg_unknown_dispatch_total(),
              dbg_unknown_dispatch_unique(), (unsigned long long)cpu_dispatch_miss_total(),
              cpu_dispatch_miss_unique());
}

// Answers in one of two shapes. Without a positive tail it gives a summary with a count for each
// listed pc, and with one it gives the newest single misses in order.
DBG_CMD(segment_misses) {
    const int32_t tail = dbg_arg_int(request, "tail", 0);
    const uint64_t total = cpu_dispatch_miss_total();
    char b[320];
    std::string t;
    if (tail <= 0) {
        // Static storage keeps about 4000 bytes of tables off the stack. They are filled again by
        // each summary and carry nothing from one call to the next.
        static uint32_t pcs[200], homes[200], kinds[200];
        static uint64_t counts[200];
        const uint32_t n = cpu_dispatch_miss_top(pcs, homes, counts, kinds, 200);
        std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"summary\":[", id,
                      (unsigned long long)total, cpu_dispatch_miss_unique());
        t = b;
        for (uint32_t i = 0; i < n && i < 200; ++i) {
            std::snprintf(b, sizeof b, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}",
                          i ? "," : "", pcs[i], homes[i], (unsigned long long)counts[i], cpu_space_name(kinds[i]));
            t += b;
        }
    } else {
        // The "tail" in the reply is the limited number: a request for 10000 out of 5000 misses
        // reports 4096.
        uint64_t n = uint64_t(tail);
        if (n > total) n = total;
        if (n > 4096) n = 4096;
        std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"tail\":%llu,\"entries\":[",
                      id, (unsigned long long)total, cpu_dispatch_miss_unique(), (unsigned long long)n);
        t = b;
        bool first = true;
        // An element is at most 319 characters, so stopping 512 short of 512 KiB leaves room for
        // the last one and the closing brackets. The walk is oldest first, so this limit drops the
        // newest records.
        for (uint64_t s = total - n; s < total && t.size() < 512 * 1024 - 512; ++s) {
            DispatchMissRecord r{};
            if (!cpu_dispatch_miss_get(s, &r)) continue;
            std::snprintf(b, sizeof b,
                          "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                          "\"frame\":%u,\"kind\":\"%s\"}",
                          first ? "" : ",", (unsigned long long)r.seq, r.pc, r.home, r.ra, r.sp, r.frame,
                          cpu_space_name(r.kind));
            t += b;
            first = false;
        }
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(dispatch_check) {
    char text[32];
    uint32_t addr = 0;
    // Base 0 lets the text choose its notation: "0x1000" is read as hexadecimal and "4096" as
    // decimal, both the same address. A missing or non-numeric addr is reported as 0.
    if (dbg_arg_str(request, "addr", text, sizeof text)) addr = uint32_t(std::strtoul(text, nullptr, 0));
    dbg_reply("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",%s}", id, addr, DBG_STUB_MEMBERS(dispatch_check));
}

DBG_CMD(fn_filter) {
    uint32_t v = 0;
    // A bound that is absent or unreadable keeps its earlier value, so the two can be set in
    // separate calls. Every call also switches the filter on, even one without bounds.
    if (dbg_arg_hex(request, "lo", &v)) fn_filter_state.lo = v;
    if (dbg_arg_hex(request, "hi", &v)) fn_filter_state.hi = v;
    fn_filter_state.active = 1;
    dbg_reply("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id, fn_filter_state.lo,
              fn_filter_state.hi);
}

DBG_CMD(fn_disable) {
    (void)request;
    // Only the switch changes. The bounds stay, so a later fn_filter without arguments turns the
    // same range on again.
    fn_filter_state.active = 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

DBG_CMD(fn_stats) {
    (void)request;
    // Nothing records function entries or exits here: the counters read 0
    // (the call stack empty), the rings' capacities are those their dumps
    // would hold, and the filter is the one kept.
    dbg_reply("{\"id\":%d,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":-1,\"unmatched_returns\":0,"
              "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,"
              "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":0,\"direct_no_cpu\":0,"
              "\"direct_filtered\":0}",
              id, fn_filter_state.lo, fn_filter_state.hi, fn_filter_state.active);
}
