// What the DMA controller's files share among themselves: the records of its
// transfers, the trace and diagnostic writers, the channel-register tests
// and the switches that pace the GPU list and the CD-ROM channel. Nothing
// outside core/machine/dma*.cpp includes this.
#pragma once
#include <cstdint>

#include "core/machine/bus.h"
#include "core/machine/dma.h"
#include "base/env_switch.h"

namespace dma_impl {

constexpr uint32_t kChcrBusy = 1u << 24;
constexpr uint32_t kChcrTrigger = 1u << 28;

// What the controller records about its transfers for the reports: the
// counters, the sequence numbers of the rings below, the last list walks, the
// CD-ROM transfers and the CPU's waits for a GPU list. dma_reset puts it back
// whole; the rings' storage lives for the process.
struct DmaRecords {
    DmaStats stats;
    uint64_t trace_seq;
    uint64_t read_log_count;
    DmaWalkRecord walk_history[DMA_WALK_HISTORY];
    uint32_t walk_history_count;
    uint64_t walk_start_cycle;
    uint64_t drain_host_ns;
    DmaHoldStats hold_stats;
    uint64_t cd_history_count;
    bool cd_history_open;
    DmaGpuOtStats gpu_ot;
    uint32_t walk_polls;  // guest CHCR reads during the running walk
};
extern DmaRecords dma_records;

// Diagnostic writers (dma_records.cpp).
// One trace record; `istat_before` is I_STAT before the event, the record's
// "after" values (DICR, I_STAT) are read now.
void trace(uint8_t kind, uint32_t ch, uint32_t value, uint32_t address, uint32_t lanes, uint32_t dicr_before,
           uint32_t istat_before);
void hold_record(uint32_t held_cycles, uint32_t words, uint32_t steps, uint64_t host_ns, uint32_t kick_pc,
                 uint32_t madr, bool still_active);
void note_walk(const DmaListWalk &w, int error, bool stopped);
void cd_history_begin(uint32_t address, uint32_t words);
void cd_history_end(uint32_t moved, bool stopped);
void log_cdrom_read(int32_t lba, uint32_t address, uint32_t length);

// Set while the CPU waits in dma_gpu_list_drain. Nothing but the devices
// touches RAM then, and a device that writes RAM word by word (the CD-ROM
// channel) is an event every cycle, so the list cannot change between two
// device events and the walk's end can be read ahead from RAM.
extern bool drain_active;
// PSX_DMA_LIST_SLICES=0 drains a list one walk step per scheduler pass.
extern const EnvSwitch list_slices_switch;
// PSX_CD_DMA_SLICES=0 gives the CD-ROM channel a scheduler pass every cycle.
extern const EnvSwitch cd_slices_switch;

// Forgets the GPU list read-ahead kept between distance queries (dma_reset).
void events_reset();

inline uint32_t sync_mode(uint32_t i) { return (dma.ch[i].chcr >> 9) & 3; }
inline bool from_ram(uint32_t i) { return dma.ch[i].chcr & 1; }
inline bool enabled(uint32_t i) { return dma.dpcr & (8u << (4 * i)); }
inline bool busy(uint32_t i) { return dma.ch[i].chcr & kChcrBusy; }
inline bool running(uint32_t i) { return busy(i) && enabled(i); }

inline uint32_t step_addr(uint32_t i, uint32_t a) {
    a = (dma.ch[i].chcr & 2) ? a - 4 : a + 4;
    return a & mem_ram_mask & 0x7FFFFCu;
}

inline bool master(uint32_t dicr) {
    return (dicr & 0x8000u) || ((dicr & 0x800000u) && (dicr & 0x7F000000u));
}

inline uint32_t dma_min32(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace dma_impl
