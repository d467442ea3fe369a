// Interrupt delivery commands: the handler-time statistics per interrupt
// line and the interrupt-context ring the nested handler runs fill.
#include <cstdio>
#include <string>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/nested_run.h"
#include "debug/commands.h"
#include "debug/dispatch.h"

namespace {

const char *const kSourceNames[12] = {"vblank", "gpu",  "cdrom", "dma",  "tmr0",     "tmr1",
                                      "tmr2",   "sio0", "sio1",  "spu",  "lightpen", "sw"};

}  // namespace

DBG_CMD(irq_exc_stats) {
    (void)request;
    uint64_t total = 0, counts[12] = {}, cycles[12] = {};
    irq_handler_time_stats(&total, counts, cycles);
    char b[256];
    std::snprintf(b, sizeof b,
                  "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
                  "\"exc_cycles\":%llu,\"src\":{",
                  id, (unsigned long long)cpu_cycles_now(), (unsigned long long)host_frame_counter,
                  (unsigned long long)irq_context_ring_total(), (unsigned long long)irq_handler_exits(),
                  (unsigned long long)total);
    std::string t = b;
    for (int i = 0; i < 12; ++i) {
        std::snprintf(b, sizeof b, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSourceNames[i],
                      (unsigned long long)counts[i], (unsigned long long)cycles[i]);
        t += b;
    }
    t += "}}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(irqctx_ring) {
    const int32_t frame_lo = dbg_arg_int(request, "frame_lo", -1);
    const int32_t frame_hi = dbg_arg_int(request, "frame_hi", -1);
    int32_t count = dbg_arg_int(request, "count", 128);
    if (count < 1) count = 1;
    if (count > int32_t(IRQ_CONTEXT_RING_SIZE)) count = int32_t(IRQ_CONTEXT_RING_SIZE);
    const uint64_t total = irq_context_ring_total();
    const uint64_t n = total < uint64_t(count) ? total : uint64_t(count);
    char b[1024];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    std::string t = b;
    int emitted = 0;
    for (uint64_t s = total - n; s < total; ++s) {
        const IrqContextRecord *r = irq_context_ring_at(s);
        if (!r) continue;
        if (frame_lo >= 0 && r->frame < uint32_t(frame_lo)) continue;
        if (frame_hi >= 0 && r->frame > uint32_t(frame_hi)) continue;
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\","
                      "\"cdrom_active\":%u,\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                      "\"take_pc\":\"0x%08X\",\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,"
                      "\"same_thread\":%u,\"restored\":%u,\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\","
                      "\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\","
                      "\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,\"exit_cycle\":%llu}",
                      emitted ? "," : "", (unsigned long long)r->seq, (unsigned long long)r->cycle, r->frame,
                      r->vblank, r->watch_word, r->cdrom_dma_busy, int32_t(r->dma_step_depth), r->sr, r->istat,
                      r->imask, r->epc_candidate, r->epc, r->exit_pc, r->exit_epc_state, r->same_thread, r->restored,
                      r->v0_exit, r->v0_saved, r->v1_exit, r->v1_saved, r->ra_exit, r->ra_saved, r->restarts, r->sp,
                      r->interp_kind, (unsigned long long)r->end_cycle);
        t += b;
        ++emitted;
    }
    std::snprintf(b, sizeof b, "],\"emitted\":%d}", emitted);
    t += b;
    dbg_reply_raw(t.c_str());
}
