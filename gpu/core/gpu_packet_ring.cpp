/*
 * Keeps the latest packets in a circular array indexed by a running total, so a sequence number
 * alone locates its record. Arming allocates the array once. Disarming stops recording but leaves
 * the records readable until a reset.
 */
#include "gpu/core/gpu_packet_ring.h"

#include <memory>
#include <new>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/machine/mode_words.h"
#include "gpu/core/gpu.h"

namespace {

std::unique_ptr<GpuPacketRecord[]> ring;
uint64_t total = 0;
bool armed = false;

}  // namespace

bool gpu_packet_ring_set_enabled(bool on) {
    // A failed allocation leaves the pointer null, so arming reports false.
    if (on && !ring) ring.reset(new (std::nothrow) GpuPacketRecord[GPU_PACKET_RING_CAPACITY]());
    armed = on && ring;
    return armed;
}

bool gpu_packet_ring_enabled() { return armed; }
uint64_t gpu_packet_ring_total() { return total; }
uint32_t gpu_packet_ring_capacity() { return ring ? GPU_PACKET_RING_CAPACITY : 0; }

const GpuPacketRecord *gpu_packet_ring_at(uint64_t seq) {
    // The second test keeps the subtraction from wrapping. With a total of 65537, number 0 is
    // overwritten and 1 is the oldest held.
    if (!ring || seq >= total || total - seq > GPU_PACKET_RING_CAPACITY) return nullptr;
    return &ring[seq % GPU_PACKET_RING_CAPACITY];
}

void gpu_packet_ring_note(const uint32_t *packet, int count) {
    if (!armed) return;
    GpuPacketRecord &r = ring[total % GPU_PACKET_RING_CAPACITY];
    r.seq = total;
    r.frame = gpu_frame_stamp();
    r.source = gpu_packet_source();
    // A packet from a DMA transfer was sent by the code that started it.
    r.pc = dma_step_depth > 0 && dma.current_pc ? dma.current_pc : last_store_pc;
    r.func = cpu_dispatch_pc;
    const CpuContext *c = cpu_context_published();
    r.ra = c ? c->gpr[31] : 0;
    r.opcode = uint8_t(packet[0] >> 24);
    r.count = uint8_t(count < 0 ? 0 : (count > 255 ? 255 : count));
    // Zeroes the tail, since a reused slot may hold a longer packet's words.
    for (uint32_t i = 0; i < GPU_PACKET_MAX_WORDS; ++i) r.words[i] = int(i) < count ? packet[i] : 0;
    ++total;
}

void gpu_packet_ring_reset() {
    armed = false;
    total = 0;
    ring.reset();
}
