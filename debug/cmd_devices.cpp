// Interrupt controller, root counters, DMA, geometry engine, idle skip and
// function-entry trace commands over the machine core's state.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/exec/func_hooks.h"
#include "core/machine/io.h"
#include "core/machine/irq.h"
#include "core/exec/load_accel.h"
#include "core/machine/timers.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "gte/engine/gte.h"

namespace {

// Appends formatted text to a bounded string.
struct Text {
    // Bounded reply builder. A piece that does not fit is dropped whole and the earlier text stays
    // as it was, so callers put each separator and its object into a single put call to keep the
    // JSON well formed.
    std::string s;
    size_t limit;
    // The format attribute counts the implicit this pointer as argument 1, so the format string is
    // argument 2 and the values start at 3.
    bool put(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};
bool Text::put(const char *fmt, ...) {
    char b[512];
    va_list a;
    va_start(a, fmt);
    int n = std::vsnprintf(b, sizeof b, fmt, a);
    va_end(a);
    // The test runs before the append, so a refused piece leaves nothing behind. A piece that
    // brings the size exactly to the limit is still accepted.
    if (n < 0 || s.size() + size_t(n) > limit) return false;
    // vsnprintf returns the length the full text would have had, not what it stored. Anything of
    // 512 bytes or more is therefore cut to the 511 characters that b really holds.
    s.append(b, size_t(n) < sizeof b ? size_t(n) : sizeof b - 1);
    return true;
}

// Rebuilds bit 31 of DICR from the other bits instead of trusting the stored one. It is set when
// bit 15 forces it, or when bit 23 is on together with a flag in bits 24-30. A stored 0x04800000
// reads as 0x84800000, while 0x00800000 alone stays unchanged.
uint32_t dicr_as_read() {
    uint32_t d = dma.dicr & 0x7FFFFFFFu;
    bool master = (d & 0x8000u) || ((d & 0x800000u) && (d & 0x7F000000u));
    return d | (master ? 0x80000000u : 0u);
}

}  // namespace

// Shows why an interrupt is or is not being taken: pending is the status ANDed with the mask, so
// i_stat 0x9 with i_mask 0x1 gives pending 0x1. IEc, IM2 and BEV are bits 0, 10 and 22 of the
// status register.
DBG_CMD(irq_state) {
    (void)request;
    const CpuContext *c = cpu_context_published();
    // With no published context the command still answers, and the status register and its three
    // flags read as 0.
    uint32_t sr = c ? c->cop0[COP0_SR] : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
              "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
              id, irq_stat, irq_mask, irq_stat & irq_mask, sr, int(sr & 1), (sr & 0x400) ? 1 : 0,
              (sr & 0x400000) ? 1 : 0, dma.dpcr, dicr_as_read());
}

DBG_CMD(timers_state) {
    (void)request;
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], remainders[3];
    // One snapshot call fills all five arrays, and the loop below formats only these local copies.
    tmr_snapshot(counts, modes, targets, toggles, remainders);
    Text t{"", 4096};
    t.put("{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int i = 0; i < 3; ++i)
        t.put("%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
              i ? "," : "", i, counts[i], modes[i] & 0x1FFF, targets[i], int(toggles[i]), remainders[i]);
    t.put("]}");
    dbg_reply_raw(t.s.c_str());
}

DBG_CMD(imask_trace) {
    int32_t count = dbg_arg_int(request, "count", 64);
    // Zero and negative counts become 1, which also makes the unsigned conversion below harmless.
    if (count < 1) count = 1;
    int32_t only_b7c = dbg_arg_int(request, "only_b7c", 0);
    uint32_t write_index = 0, total = 0;
    const ImaskTraceEntry *ring = irq_mask_trace(&write_index, &total);
    uint32_t n = uint32_t(count);
    // Two caps apply: no more entries than were ever recorded, and no more than the ring can hold.
    if (n > total) n = total;
    if (n > IMASK_TRACE_SIZE) n = IMASK_TRACE_SIZE;
    // The count sent here is the size of the window examined. It goes out before the only_b7c
    // filter runs, so the entries array can be shorter.
    dbg_reply("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
              int(irq_mask_sio_enable_count()), int(irq_mask_sio_disable_count()), int(total), int(n));
    // The filter can skip the entry at k == 0, so the comma depends on what has been sent and not
    // on k.
    bool first = true;
    for (uint32_t k = 0; k < n && ring; ++k) {
        // Walks the newest n entries, oldest first, ending just before write_index. Adding the
        // ring size keeps the unsigned subtraction from wrapping: with a ring of 16, write_index 3
        // and n 5, the slots are 14, 15, 0, 1, 2.
        const ImaskTraceEntry &e = ring[(write_index + IMASK_TRACE_SIZE - n + k) % IMASK_TRACE_SIZE];
        if (only_b7c && !e.disabled) continue;
        if (!first) dbg_reply_raw(",");
        first = false;
        dbg_reply("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,"
                  "\"b7c\":%d,\"exc\":%d}",
                  e.old_mask, e.new_mask, e.dispatch_pc, e.store_pc, e.width, e.enabled, e.disabled, e.in_handler);
    }
    dbg_reply("]}\n");
}

DBG_CMD(dma_state) {
    (void)request;
    DmaState s;
    dma_state_snapshot(&s);
    Text t{"", 4096};
    // DPCR comes from the snapshot, while DICR goes through dicr_as_read, which reads the live
    // register and works out bit 31.
    t.put("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr, dicr_as_read());
    for (int ch = 0; ch < 7 && t.s.size() < 3904; ++ch) {
        // Bit 24 of CHCR is the channel's start/busy bit.
        bool active = (s.ch[ch].chcr & 0x01000000u) != 0;
        const DmaChannelProgress p = dma_channel_progress(uint32_t(ch));
        t.put("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
              "\"remaining_words\":%u,\"cycles_accum\":%u}",
              ch ? "," : "", ch, s.ch[ch].madr, s.ch[ch].bcr, s.ch[ch].chcr, active ? 1u : 0u, p.remaining_words,
              p.cycles_accum);
    }
    DmaGpuOtStats o;
    dma_get_gpu_ot_stats(&o);
    t.put("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
          "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
          "\"cycles_max\":%llu,\"active\":%u}",
          (unsigned long long)o.starts, (unsigned long long)o.starts_dropped, (unsigned long long)o.completes,
          (unsigned long long)o.cancels, o.nodes_last, o.nodes_max, o.words_last, o.words_max,
          (unsigned long long)o.cycles_last, (unsigned long long)o.cycles_max, o.active);
    t.put(",\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,"
          "\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
          (unsigned long long)o.chcr_reads, (unsigned long long)o.chcr_reads_in_walk, o.cancel_count, o.initiator_pc);
    // The last min(count, 8) cancels, oldest first.
    const uint32_t n = o.cancel_count < DMA_GPU_OT_CANCEL_RING ? o.cancel_count : DMA_GPU_OT_CANCEL_RING;
    // Until the ring has wrapped, the oldest cancel is in slot 0. After that it is in the slot due
    // to be overwritten next: 11 cancels in a ring of 8 give first = 3, and the walk visits slots
    // 3 to 7, then 0 to 2.
    const uint32_t first = o.cancel_count > DMA_GPU_OT_CANCEL_RING ? o.cancel_count % DMA_GPU_OT_CANCEL_RING : 0;
    for (uint32_t k = 0; k < n; ++k) {
        const DmaGpuOtCancel &c = o.cancel_ring[(first + k) % DMA_GPU_OT_CANCEL_RING];
        t.put("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
              k ? "," : "", c.pc, c.chcr, c.nodes, c.words, c.cycles, c.polls);
    }
    t.put("]}");
    dbg_reply_raw(t.s.c_str());
}

DBG_CMD(dma_trace_dump) {
    int32_t count = dbg_arg_int(request, "count", 256);
    // The request is clamped to between 1 and the ring size, which also bounds the text buffer
    // sized from it below.
    count = count < 1 ? 1 : (count > int32_t(DMA_TRACE_SIZE) ? int32_t(DMA_TRACE_SIZE) : count);
    uint64_t total = dma_trace_total();
    // Sequence numbers keep growing while the ring holds only the last DMA_TRACE_SIZE records, so
    // anything below oldest has been overwritten.
    uint64_t oldest = total > DMA_TRACE_SIZE ? total - DMA_TRACE_SIZE : 0;
    uint64_t from = total > uint64_t(count) ? total - uint64_t(count) : 0;
    if (from < oldest) from = oldest;
    // Allows 512 bytes per record plus 256 for the header. For count 256 the limit is 131328
    // bytes, and the loop stops adding records once the text reaches 130816.
    Text t{"", size_t(count) * 512 + 256};
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t q = from; q < total && t.s.size() < size_t(count) * 512 - 256; ++q) {
        const DmaTraceRecord *r = dma_trace_get(q);
        // A sequence number without a record is skipped, so emitted, not the loop position,
        // decides the comma and the reported total.
        if (!r) continue;
        const char *kind = r->kind == 'C' ? "complete" : r->kind == 'S' ? "start" : r->kind == 'W' ? "write" : "unknown";
        t.put("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\","
              "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
              "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
              emitted ? "," : "", (unsigned long long)r->seq, r->frame, kind, r->channel, r->value, r->madr, r->bcr,
              r->chcr, r->dpcr, r->dicr_before, r->dicr_after, r->istat_before, r->istat_after, r->func,
              r->store_pc);
        ++emitted;
    }
    // The extra room guarantees that the closing text fits even if the records filled the buffer
    // to its limit.
    t.limit += 64;
    t.put("],\"emitted\":%d}", emitted);
    dbg_reply_raw(t.s.c_str());
}

DBG_CMD(dma_trace_clear) {
    (void)request;
    dma_trace_reset();
    dbg_reply_ok(id);
}

DBG_CMD(gte_state) {
    (void)request;
    const CpuContext *c = cpu_context_published();
    // Unlike irq_state, this command has nothing useful to show without a context, so it replies
    // with an error.
    if (!c) return dbg_reply_error(id, "no cpu");
    Text t{"", 4096};
    // The geometry engine keeps no operation counter in this build: the
    // count is left out.
    t.put("{\"id\":%d,\"ok\":true,\"gte_ctrl\":[", id);
    for (int i = 0; i < 32; ++i) t.put("%s\"0x%08X\"", i ? "," : "", c->gte.ctrl[i]);
    t.put("],\"gte_data\":[");
    for (int i = 0; i < 32; ++i) t.put("%s\"0x%08X\"", i ? "," : "", c->gte.data[i]);
    // The field-of-view ratio projection applies to H.
    t.put("],\"fov_ratio\":[%d,%d]}", int(gte_projection_params.fov_num), int(gte_projection_params.fov_den));
    dbg_reply_raw(t.s.c_str());
}

DBG_CMD(idle_skip) {
    // The default of -1 makes a request without the argument a pure query. Values other than 0 and
    // 1 also change nothing, and the reply reads the setting after any change.
    int32_t enable = dbg_arg_int(request, "enable", -1);
    if (enable == 0 || enable == 1) idle_skip_set_enabled(enable);
    IdleSkipStats st = idle_skip_stats();
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
              "\"last_quantum\":%u}",
              id, idle_skip_enabled_now() ? 1 : 0, (unsigned long long)st.skips,
              (unsigned long long)st.cycles_skipped, st.last_pc, st.last_quantum);
}

DBG_CMD(fntrace_arm) {
    uint32_t target;
    if (!dbg_arg_hex(request, "target", &target)) return dbg_reply_error(id, "missing target");
    // Target 0 is reserved as a request to disarm everything, so address 0 cannot be armed through
    // this command.
    if (target == 0) {
        cpu_fntrace_disarm_all();
        return dbg_reply_ok(id);
    }
    cpu_fntrace_arm(target);
    dbg_reply("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, cpu_fntrace_armed_count());
}

DBG_CMD(fntrace_arm_clear) {
    (void)request;
    cpu_fntrace_disarm_all();
    dbg_reply_ok(id);
}

DBG_CMD(fntrace_armed) {
    (void)request;
    Text t{"", 2048};
    uint32_t n = cpu_fntrace_armed_count();
    t.put("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
    for (uint32_t i = 0; i < n; ++i) t.put("%s\"0x%08X\"", i ? "," : "", cpu_fntrace_armed_get(i));
    t.put("]}");
    dbg_reply_raw(t.s.c_str());
}

DBG_CMD(fntrace_clear) {
    (void)request;
    cpu_fntrace_clear();
    dbg_reply_ok(id);
}

// Dumps function-entry records in one of two orders. With seq_lo or seq_hi it walks that range
// oldest first; with neither it walks back from the newest record. In both cases count limits the
// records that match, not those examined.
DBG_CMD(fntrace_dump) {
    // The target filter is half open: target_lo is included and target_hi is not.
    uint32_t target_lo = 0, target_hi = 0xFFFFFFFFu;
    dbg_arg_hex(request, "target_lo", &target_lo);
    dbg_arg_hex(request, "target_hi", &target_hi);
    int32_t count = dbg_arg_int(request, "count", 256);
    count = count < 1 ? 1 : (count > int32_t(FNTRACE_RING_SIZE) ? int32_t(FNTRACE_RING_SIZE) : count);
    uint64_t total = cpu_fntrace_seq();
    uint64_t available = total < FNTRACE_RING_SIZE ? total : FNTRACE_RING_SIZE;
    char lo_text[32], hi_text[32];
    // The bounds arrive as text because sequence numbers are 64-bit and dbg_arg_int yields a
    // 32-bit value. Base 0 in strtoull accepts decimal as well as 0x-prefixed hex.
    bool has_lo = dbg_arg_str(request, "seq_lo", lo_text, sizeof lo_text) != nullptr;
    bool has_hi = dbg_arg_str(request, "seq_hi", hi_text, sizeof hi_text) != nullptr;
    bool range = has_lo || has_hi;
    uint64_t lo = 0, hi = 0;
    if (range) {
        hi = has_hi ? std::strtoull(hi_text, nullptr, 0) : 0;
        // A missing, zero or too large upper bound means up to the newest record.
        if (hi == 0 || hi > total) hi = total;
        uint64_t want = has_lo ? std::strtoull(lo_text, nullptr, 0) : 0;
        uint64_t floor = total - available;
        // Raises the lower bound to the oldest record still held. With total 10000 and 4096
        // available, floor is 5904, so a seq_lo of 100 becomes 5904.
        lo = want > floor ? want : floor;
        // A range that lies wholly before the oldest held record collapses to an empty one, and
        // the reply then has no entries.
        if (lo > hi) lo = hi;
    }
    Text t{"", 4194304};
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
          "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
          id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)(range ? lo : 0),
          (unsigned long long)(range ? hi : 0), target_lo, target_hi, cpu_fntrace_armed_count());
    int emitted = 0;
    auto emit = [&](uint64_t q) {
        const FnTraceRecord *r = cpu_fntrace_at(q);
        if (!r || r->pc < target_lo || r->pc >= target_hi) return;
        // Stops adding 256 bytes short of the 4 MiB limit. The loops may go on scanning, but the
        // text no longer grows.
        if (t.s.size() >= 4194048) return;
        // Only a record that was really appended is counted, which keeps the comma logic and the
        // final total right if put refuses one.
        if (t.put("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                  "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                  emitted ? "," : "", (unsigned long long)q, r->pc, r->ra, r->a0, r->a1, r->a2, r->a3, r->s3, r->sp,
                  r->frame))
            ++emitted;
    };
    if (range) {
        for (uint64_t q = lo; q < hi && emitted < count; ++q) emit(q);
    } else {
        // k = 0 gives sequence total - 1, the newest record, and the walk ends at the oldest one
        // still held.
        for (uint64_t k = 0; k < available && emitted < count; ++k) emit(total - 1 - k);
    }
    t.limit += 64;
    t.put("],\"emitted\":%d}\n", emitted);
    dbg_reply_raw(t.s.c_str());
}
