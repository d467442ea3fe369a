// Guest call profile: a sampler the guest clock calls once per period of
// guest cycles, recording which guest function runs, its caller and the
// execution phase into a large ring read by the debug server.
#pragma once
#include <cstdint>

struct GcpRecord {
    uint64_t cycle;
    uint32_t frame;
    uint32_t block;   // nothing sets it; always 0
    uint32_t fn;      // current_func
    uint32_t ra;      // register 31 of the published context
    uint32_t native;  // 1 while native overlay code runs
    uint32_t disp;    // cpu_dispatch_pc
    uint32_t weight;  // sampling periods this record stands for
    uint8_t phase;
    uint8_t flags;    // 1 when an interrupt handler runs nested
};
constexpr uint64_t GCP_RING_SIZE = 524288;

// Installs the sampler with the period PSX_GCP_PERIOD names (base prefix
// detected; 0 installs a sampler that never fires), 4096 cycles when it is
// unset. Called when the context is published.
void cpu_gcp_init();
void cpu_gcp_sample(uint64_t cycle, uint32_t weight, uint32_t period);
int cpu_gcp_ring_get(uint64_t sequence, GcpRecord *out);
uint64_t cpu_gcp_ring_first();
uint64_t cpu_gcp_ring_total();
uint32_t cpu_gcp_period();
int cpu_gcp_export_csv(const char *path, uint32_t first_frame, uint32_t last_frame, uint64_t *records,
                       uint64_t *weight_sum);
// Tests: empties the ring.
void cpu_gcp_reset();
