/*
 * Samples what the guest is executing at a regular cycle interval and keeps the newest samples in
 * a ring. cpu_gcp_init allocates the ring and installs cpu_gcp_sample as the clock's hook; readers
 * then fetch samples by sequence number or export them as CSV. The running total ties them
 * together: it numbers samples, picks slots and tells which are still held.
 */
#include "core/diag/call_profile.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "base/env_switch.h"

namespace {

std::unique_ptr<GcpRecord[]> ring;  // allocated when the sampler is installed
uint64_t total = 0;
uint32_t period = 4096;

}  // namespace

void cpu_gcp_init() {
    // On for every run, every 4096 guest cycles unless PSX_GCP_PERIOD names
    // another period (0: installed, never fires). The ring is allocated
    // without being filled: a page is touched only when samples reach it,
    // and a sequence is read only after it was written.
    period = uint32_t(env_number("PSX_GCP_PERIOD", 4096));
    if (!ring) ring.reset(new (std::nothrow) GcpRecord[GCP_RING_SIZE]);
    // Without a ring the hook is not installed, so the run goes on unsampled.
    if (!ring) return;
    cpu_sample_period = period;
    cpu_sample_hook = cpu_gcp_sample;
}

void cpu_gcp_sample(uint64_t cycle, uint32_t weight, uint32_t) {
    if (!ring) return;
    // The mask stands in for a modulo, which needs GCP_RING_SIZE to be a power of two.
    GcpRecord &r = ring[total & (GCP_RING_SIZE - 1)];
    const CpuContext *ctx = cpu_context_published();
    r.cycle = cycle;
    r.frame = uint32_t(host_frame_counter);
    r.block = 0;
    r.fn = current_func;
    r.ra = ctx ? ctx->gpr[31] : 0;
    r.native = core_services.ovl_native_in_progress() ? 1u : 0u;
    r.disp = cpu_dispatch_pc;
    r.weight = weight ? weight : 1;
    r.phase = uint8_t(cpu_exec_phase <= 3 ? cpu_exec_phase : 0);
    r.flags = irq_in_handler() ? 1 : 0;
    ++total;
}

int cpu_gcp_ring_get(uint64_t sequence, GcpRecord *out) {
    // Refuses sequences not yet written and those already overwritten, so an unfilled slot is
    // never returned.
    if (!ring || sequence >= total || total - sequence > GCP_RING_SIZE) return 0;
    if (out) *out = ring[sequence & (GCP_RING_SIZE - 1)];
    return 1;
}

uint64_t cpu_gcp_ring_first() { return total > GCP_RING_SIZE ? total - GCP_RING_SIZE : 0; }
uint64_t cpu_gcp_ring_total() { return total; }
uint32_t cpu_gcp_period() { return period; }

int cpu_gcp_export_csv(const char *path, uint32_t first_frame, uint32_t last_frame, uint64_t *records,
                       uint64_t *weight_sum) {
    FILE *f = path ? std::fopen(path, "w") : nullptr;
    if (!f) return 0;
    std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f);
    uint64_t end = total, count = 0, weights = 0;
    for (uint64_t s = cpu_gcp_ring_first(); s < end; ++s) {
        GcpRecord r;
        if (!cpu_gcp_ring_get(s, &r)) continue;
        // Both frame limits are inclusive.
        if (r.frame < first_frame || r.frame > last_frame) continue;
        std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", (unsigned long long)s,
                     (unsigned long long)r.cycle, r.frame, r.weight, r.phase, r.flags, r.block, r.fn, r.ra, r.native,
                     r.disp);
        ++count;
        weights += r.weight;
    }
    std::fclose(f);
    if (records) *records = count;
    if (weight_sum) *weight_sum = weights;
    return 1;
}

// Restarts the numbering and keeps the ring; old samples become unreadable because their sequences
// are no longer below total.
void cpu_gcp_reset() { total = 0; }
