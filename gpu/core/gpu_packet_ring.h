// The GP0 packet ring: every complete fixed-length GP0 command packet with
// its words, the guest code that sent it and the frame it was drawn in. Off
// by default; its records are allocated when it is first armed
// (PSX_GPU_PACKET_RING at the debug server's start, or the gpu_ring_stats
// command's "arm"). Main thread only.
#pragma once
#include <cstdint>

constexpr uint32_t GPU_PACKET_RING_CAPACITY = 65536;
constexpr uint32_t GPU_PACKET_MAX_WORDS = 12;

struct GpuPacketRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t source;  // DMA list node address, 0xFFFFFFFF from the data port
    uint32_t pc, func, ra;
    uint32_t words[GPU_PACKET_MAX_WORDS];
    uint8_t opcode, count;  // count: words the packet had (at most 16; the first 12 are kept)
};

// Returns false when the ring cannot be allocated (it stays off).
bool gpu_packet_ring_set_enabled(bool on);
bool gpu_packet_ring_enabled();
uint64_t gpu_packet_ring_total();
// Records currently held (0 before the ring is allocated).
uint32_t gpu_packet_ring_capacity();
const GpuPacketRecord *gpu_packet_ring_at(uint64_t seq);  // null when not held
// The packet being executed (called by the GP0 decoder).
void gpu_packet_ring_note(const uint32_t *packet, int count);
// Disarms, forgets the records and releases the ring (tests).
void gpu_packet_ring_reset();
