// Execution rings of the core read by tools: stack-pointer switches and
// recent function entries (both kept by the function-entry hook), the DMA
// hold counters and ring, and the parity trace's control and dump.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/exec/func_hooks.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/parity.h"

namespace {

// Reads "count" and forces it into 1..hi, so callers can widen the result to uint64_t without a
// negative turning into a huge number. With hi at 512, a request of 0 or -5 gives 1 and 9999 gives
// 512.
int32_t clamp_count(const char *request, int32_t fallback, int32_t hi) {
    int32_t n = dbg_arg_int(request, "count", fallback);
    if (n < 1) n = 1;
    if (n > hi) n = hi;
    return n;
}

}  // namespace

DBG_CMD(sp_ring) {
    const int32_t count = clamp_count(request, 64, 512);
    const uint64_t total = cpu_stack_ring_total();
    // The smaller of count and total, so total - n below cannot wrap under zero. With total 1000
    // and count 64 the loop runs from 936 to 999; with total 0 it does not run and the list is
    // empty.
    const uint64_t n = total < uint64_t(count) ? total : uint64_t(count);
    char b[512];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    std::string t = b;
    bool first = true;
    for (uint64_t s = total - n; s < total; ++s) {
        CpuStackSwitch r{};
        // A sequence number the ring does not hand back is skipped, so the reply can hold fewer
        // than n entries.
        if (!cpu_stack_ring_get(s, &r)) continue;
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                      "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                      first ? "" : ",", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, r.prev_sp,
                      r.new_sp, r.target, r.ra, r.tcb);
        t += b;
        // Cleared after an entry has been added, not after the first pass: if the oldest number is
        // skipped, the next one still goes out without a leading comma.
        first = false;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

// Walks its ring the way sp_ring does, oldest to newest, but with a cap of 128 entries.
DBG_CMD(disp_ring) {
    const int32_t count = clamp_count(request, 64, 128);
    const uint64_t total = cpu_recent_entry_total();
    const uint64_t n = total < uint64_t(count) ? total : uint64_t(count);
    char b[512];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    std::string t = b;
    bool first = true;
    for (uint64_t s = total - n; s < total; ++s) {
        CpuRecentEntry r{};
        if (!cpu_recent_entry_get(s, &r)) continue;
        // "seq" is the loop's own number here, while sp_ring prints the one stored in the record.
        std::snprintf(b, sizeof b, "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                      first ? "" : ",", (unsigned long long)s, (unsigned long long)r.cycle, r.target, r.ra, r.sp);
        t += b;
        first = false;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

// The CPU's waits for GPU list transfers: totals and the newest holds. No
// host-side DMA drawing path exists here: its two counters read 0.
DBG_CMD(dma_hold_stats) {
    (void)request;
    DmaHoldStats h{};
    dma_hold_stats_get(&h, nullptr);
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,\"words\":%llu,"
              "\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu,\"host_draw_nodes\":0,"
              "\"host_draw_words\":0}",
              id, (unsigned long long)host_frame_counter, (unsigned long long)h.count, (unsigned long long)h.held_cycles,
              (unsigned long long)h.host_us, (unsigned long long)h.words, (unsigned long long)h.steps,
              (unsigned long long)h.exc_count, (unsigned long long)h.exc_held_cycles,
              (unsigned long long)h.exc_host_us);
}

DBG_CMD(dma_hold_ring) {
    int32_t count = dbg_arg_int(request, "count", 256);
    // Below 1 becomes 1 and above the ring's size becomes the ring's size.
    count = count < 1 ? 1 : count > int32_t(DMA_HOLD_RING) ? int32_t(DMA_HOLD_RING) : count;
    // -1, or any other negative value, leaves that end of the frame range open.
    const int32_t frame_lo = dbg_arg_int(request, "frame_lo", -1), frame_hi = dbg_arg_int(request, "frame_hi", -1);
    DmaHoldStats h{};
    dma_hold_stats_get(&h, nullptr);
    // Bounded by the request, by the holds counted so far and by the ring's size, so h.count - n
    // cannot wrap and the walk covers at most one ring's worth of numbers.
    const uint64_t n = std::min<uint64_t>(uint64_t(count), std::min<uint64_t>(h.count, DMA_HOLD_RING));
    std::string t;
    try {
        // The whole reply is reserved up front, about 260 bytes an entry, so that running out of
        // memory can still be answered with a short error.
        t.reserve(size_t(n) * 260 + 256);
    } catch (...) {
        return dbg_reply_error(id, "oom");
    }
    char b[512];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)h.count);
    t = b;
    int emitted = 0;
    for (uint64_t seq = h.count - n; seq < h.count; ++seq) {
        const DmaHoldRecord *r = dma_hold_get(seq);
        if (!r) continue;
        // The frame range filters inside the newest n holds and does not search further back. With
        // count 256 and a range matching ten of them, ten entries are printed.
        if (frame_lo >= 0 && r->frame < uint32_t(frame_lo)) continue;
        if (frame_hi >= 0 && r->frame > uint32_t(frame_hi)) continue;
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
                      "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
                      emitted ? "," : "", (unsigned long long)r->seq, (unsigned long long)r->cycle, r->frame,
                      r->held_cycles, r->words, r->steps, r->host_us, r->kick_pc, r->madr, r->in_exc,
                      r->still_active);
        t += b;
        ++emitted;
    }
    // The count printed is what passed the filters, so a reader can tell it from "total", which
    // counts all holds.
    std::snprintf(b, sizeof b, "],\"emitted\":%d}", emitted);
    t += b;
    dbg_reply_raw(t.c_str());
}

DBG_CMD(parity_ctl) {
    // The reset runs before the arm switch, so one request with reset 1 and arm 1 clears first and
    // then arms.
    if (dbg_arg_int(request, "reset", 0) != 0) dbg_parity_reset();
    const int32_t arm = dbg_arg_int(request, "arm", -1);
    // Other values, including the default -1, leave the switch alone, which makes a bare request a
    // plain status query. The reply reads the state after both steps.
    if (arm == 0 || arm == 1) dbg_parity_set_enabled(arm);
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id, dbg_parity_enabled(),
              dbg_parity_frozen(), (unsigned long long)dbg_parity_total());
}

DBG_CMD(parity_dump) {
    int32_t count = dbg_arg_int(request, "count", int32_t(DBG_PARITY_RING));
    if (count < 1) count = 1;
    if (count > int32_t(DBG_PARITY_RING)) count = int32_t(DBG_PARITY_RING);
    const bool transitions = dbg_arg_int(request, "transitions", 0) != 0;
    // Nothrow new returns null on failure, which is what the check below relies on; the unique_ptr
    // frees the array on each return path.
    std::unique_ptr<DbgParityRecord[]> recs(new (std::nothrow) DbgParityRecord[size_t(count)]);
    if (!recs) return dbg_reply_error(id, "oom");
    const uint32_t n = dbg_parity_copy(recs.get(), uint32_t(count));
    // Ceiling on the reply text, tested before an entry is added, so the text can pass it by one
    // entry of under 2048 bytes. Records after that point are left out, and "emitted" shows it.
    constexpr size_t kLimit = 12580864;
    char b[2048];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[",
                  id, (unsigned long long)dbg_parity_total(), dbg_parity_enabled(), dbg_parity_frozen(), n);
    std::string t;
    try {
        t.reserve(size_t(n) * 600 + 256);
    } catch (...) {
        return dbg_reply_error(id, "oom");
    }
    t = b;
    uint32_t emitted = 0, folded = 0;
    // Two records count as equal when kind, epc, state and the six words of w match. Sequence,
    // frame, cycle, pc, ra and sp are ignored, so folded records can differ in those.
    auto same = [](const DbgParityRecord &a, const DbgParityRecord &c) {
        if (a.kind != c.kind || a.epc != c.epc || a.state != c.state) return false;
        for (int i = 0; i < 6; ++i)
            if (a.w[i] != c.w[i]) return false;
        return true;
    };
    for (uint32_t i = 0; i < n && t.size() <= kLimit; ++i) {
        const DbgParityRecord &r = recs[i];
        // Folds a run of equal kind 0 records into its last one. Three equal records in a row skip
        // two and print the third with "reps" 3. The test on i + 1 keeps the look-ahead inside the
        // copy and makes the final record print, so no run is left uncounted.
        if (transitions && r.kind == 0 && i + 1 < n && same(r, recs[i + 1])) {
            ++folded;
            continue;
        }
        std::snprintf(
            b, sizeof b,
            "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\",\"pc\":\"0x%08X\","
            "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\",\"target\":\"0x%08X\","
            "\"w\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
            "\"wwpc\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
            "\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],\"wwf\":[%u,%u,%u,%u,%u,%u],"
            "\"wwt\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
            emitted ? "," : "", (unsigned long long)r.seq, r.frame, (unsigned long long)r.cycle, transitions ? folded + 1 : 1,
            dbg_parity_kind_name(r.kind), r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state, r.target, r.w[0], r.w[1], r.w[2],
            r.w[3], r.w[4], r.w[5], r.wwpc[0], r.wwpc[1], r.wwpc[2], r.wwpc[3], r.wwpc[4], r.wwpc[5],
            (unsigned long long)r.wwcy[0], (unsigned long long)r.wwcy[1], (unsigned long long)r.wwcy[2],
            (unsigned long long)r.wwcy[3], (unsigned long long)r.wwcy[4], (unsigned long long)r.wwcy[5], r.wwf[0],
            r.wwf[1], r.wwf[2], r.wwf[3], r.wwf[4], r.wwf[5], r.wwt[0], r.wwt[1], r.wwt[2], r.wwt[3], r.wwt[4], r.wwt[5]);
        t += b;
        ++emitted;
        // The next run starts from zero; without this its "reps" would include the run just
        // printed.
        folded = 0;
    }
    std::snprintf(b, sizeof b, "],\"emitted\":%u}\n", emitted);
    t += b;
    dbg_reply_raw(t.c_str());
}
