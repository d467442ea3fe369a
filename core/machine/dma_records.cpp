// The DMA controller's records for reports and the debug server: the
// register trace, the CPU's waits for a GPU list, the list-walk and CD-ROM
// histories, the CD-ROM read log and the getters over them.
#include "core/machine/dma.h"

#include <cstring>
#include <new>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"

#include "core/machine/dma_internal.h"

using namespace dma_impl;

namespace {
// Diagnostic rings, allocated on first use.
DmaTraceRecord *trace_ring = nullptr;
// These pointers stay null until something is recorded, so the getters test the pointer before the
// count.
DmaCdromRead *read_log = nullptr;
// Each time the CPU waits for a GPU list transfer to end, one hold record
// (the ring is allocated at the first hold) and the running totals.
DmaHoldRecord *hold_ring = nullptr;
DmaCdromHistory *cd_history = nullptr;
}  // namespace

namespace dma_impl {

// Counters, running statistics and the list-walk history live here, apart from the allocated rings
// above.
DmaRecords dma_records;

// The caller passes DICR and I_STAT as they were before the event, while the values after it and
// the channel registers are read here, so the call belongs after the change it describes.
void trace(uint8_t kind, uint32_t ch, uint32_t value, uint32_t address, uint32_t lanes, uint32_t dicr_before,
           uint32_t istat_before) {
    if (!trace_ring) {
        trace_ring = new (std::nothrow) DmaTraceRecord[DMA_TRACE_SIZE]();
        // A failed allocation leaves trace_seq unchanged, so the event is dropped without a gap in
        // the numbering and the next call tries again.
        if (!trace_ring) return;
    }
    // The low bits of the sequence number pick the slot, which works only while DMA_TRACE_SIZE is
    // a power of two. With a ring of 8, record 10 would go to slot 2 and replace record 2.
    DmaTraceRecord &r = trace_ring[dma_records.trace_seq & (DMA_TRACE_SIZE - 1)];
    r.seq = dma_records.trace_seq++;
    r.frame = static_cast<uint32_t>(host_frame_counter);
    r.kind = kind;
    r.channel = static_cast<uint8_t>(ch);
    r.value = value;
    r.address = address;
    r.lanes = lanes;
    // A ch above 6 has no registers to show, so channel 0's are copied; r.channel still holds the
    // number passed in.
    const uint32_t c = ch < 7 ? ch : 0;
    r.madr = dma.ch[c].madr;
    r.bcr = dma.ch[c].bcr;
    r.chcr = dma.ch[c].chcr;
    r.dpcr = dma.dpcr;
    r.dicr_before = dicr_before;
    r.dicr_after = dma.dicr;
    r.istat_before = istat_before;
    r.istat_after = irq_stat;
    r.func = current_func;
    r.store_pc = last_store_pc;
}

// The hold count serves as both sequence number and slot index, so it is raised after the record
// is written. The totals grow even when the ring could not be allocated.
void hold_record(uint32_t held_cycles, uint32_t words, uint32_t steps, uint64_t host_ns, uint32_t kick_pc,
                 uint32_t madr, bool still_active) {
    if (!hold_ring) hold_ring = new (std::nothrow) DmaHoldRecord[DMA_HOLD_RING]();
    const bool in_exc = irq_in_handler() != 0;
    // The remainder is dropped, so a hold of 1999 ns adds 1 to the total.
    const uint64_t host_us = host_ns / 1000;
    if (hold_ring) {
        DmaHoldRecord &r = hold_ring[dma_records.hold_stats.count & (DMA_HOLD_RING - 1)];
        // The record sticks at 0xFFFFFFFF microseconds, while the totals below add the unclamped
        // host_us.
        r = DmaHoldRecord{dma_records.hold_stats.count, cpu_cycles_now(), held_cycles, words, steps,
                          uint32_t(host_us > 0xFFFFFFFFull ? 0xFFFFFFFFull : host_us), uint32_t(host_frame_counter),
                          kick_pc, madr, uint8_t(in_exc ? 1 : 0), uint8_t(still_active ? 1 : 0)};
    }
    ++dma_records.hold_stats.count;
    dma_records.hold_stats.held_cycles += held_cycles;
    dma_records.hold_stats.host_us += host_us;
    dma_records.hold_stats.words += words;
    dma_records.hold_stats.steps += steps;
    // The exc_ totals are a part of the totals above, not an addition to them.
    if (in_exc) {
        ++dma_records.hold_stats.exc_count;
        dma_records.hold_stats.exc_held_cycles += held_cycles;
        dma_records.hold_stats.exc_host_us += host_us;
    }
}

// The end of a GPU list walk in the ordering-table statistics; `chcr` is the
// value whose write stopped it.
void note_ot_walk_end(const DmaListWalk &w, bool stopped, uint32_t chcr) {
    DmaGpuOtStats &o = dma_records.gpu_ot;
    // The duration is measured from walk_start_cycle, which must still belong to this walk when it
    // ends.
    const uint64_t cycles = cpu_cycles_now() - dma_records.walk_start_cycle;
    o.nodes_last = w.nodes;
    o.words_last = w.total_words;
    o.cycles_last = cycles;
    if (w.nodes > o.nodes_max) o.nodes_max = w.nodes;
    if (w.total_words > o.words_max) o.words_max = w.total_words;
    if (cycles > o.cycles_max) o.cycles_max = cycles;
    o.active = 0;
    if (!stopped) {
        ++o.completes;
        return;
    }
    ++o.cancels;
    // A remainder picks the slot, so this ring's size need not be a power of two. A longer walk is
    // recorded as 0xFFFFFFFF cycles.
    o.cancel_ring[o.cancel_count % DMA_GPU_OT_CANCEL_RING] =
        DmaGpuOtCancel{last_store_pc, chcr, w.nodes, w.total_words,
                       uint32_t(cycles > 0xFFFFFFFFull ? 0xFFFFFFFFull : cycles), dma_records.walk_polls};
    ++o.cancel_count;
}

void note_walk(const DmaListWalk &w, int error, bool stopped) {
    DmaWalkRecord r{w.start, w.nodes, w.total_words, w.packets, dma_records.walk_start_cycle, cpu_cycles_now(),
                    static_cast<uint8_t>(error), static_cast<uint8_t>(stopped)};
    // The channel register is read at this point, so the write that stopped the walk must already
    // be in chcr for the cancel record to show it.
    note_ot_walk_end(w, stopped, dma.ch[DMA_GPU].chcr);
    // This history is kept oldest first by shifting it down one place when full, which lets
    // dma_walk_history copy it straight from index 0.
    if (dma_records.walk_history_count == DMA_WALK_HISTORY) {
        std::memmove(dma_records.walk_history, dma_records.walk_history + 1,
                     sizeof(DmaWalkRecord) * (DMA_WALK_HISTORY - 1));
        dma_records.walk_history[DMA_WALK_HISTORY - 1] = r;
    } else {
        dma_records.walk_history[dma_records.walk_history_count++] = r;
    }
}

void cd_history_begin(uint32_t address, uint32_t words) {
    if (!cd_history) {
        cd_history = new (std::nothrow) DmaCdromHistory[DMA_CDROM_HISTORY_SIZE]();
        if (!cd_history) return;
    }
    // The zeros and the -1 hold the places of the end cycle, words moved, sector and stop flag
    // until cd_history_end fills them in.
    cd_history[dma_records.cd_history_count++ & (DMA_CDROM_HISTORY_SIZE - 1)] =
        DmaCdromHistory{cpu_cycles_now(), 0, address, words, 0, -1, 0};
    dma_records.cd_history_open = true;
}

void cd_history_end(uint32_t moved, bool stopped) {
    // A second end, or one after a failed allocation, has no open entry to close and changes
    // nothing.
    if (!cd_history || !dma_records.cd_history_open || dma_records.cd_history_count == 0) return;
    // The count was raised at the start of the transfer, so the open entry is at count - 1.
    DmaCdromHistory &h = cd_history[(dma_records.cd_history_count - 1) & (DMA_CDROM_HISTORY_SIZE - 1)];
    h.end_cycle = cpu_cycles_now();
    h.moved = moved;
    h.lba = core_services.cdrom_last_read_lba();
    h.stopped = stopped ? 1 : 0;
    dma_records.cd_history_open = false;
}

void log_cdrom_read(int32_t lba, uint32_t address, uint32_t length) {
    if (!read_log) {
        read_log = new (std::nothrow) DmaCdromRead[DMA_CDROM_READ_LOG_SIZE]();
        if (!read_log) return;
    }
    read_log[dma_records.read_log_count++ & (DMA_CDROM_READ_LOG_SIZE - 1)] = DmaCdromRead{lba, address, length};
}

}  // namespace dma_impl

// The caller's array needs room for DMA_WALK_HISTORY records; entries past the returned count are
// left untouched.
uint32_t dma_walk_history(DmaWalkRecord out[DMA_WALK_HISTORY]) {
    for (uint32_t i = 0; i < dma_records.walk_history_count; ++i) out[i] = dma_records.walk_history[i];
    return dma_records.walk_history_count;
}

uint64_t dma_cdrom_history_count() { return dma_records.cd_history_count; }

// index is a transfer's running number, not a slot. With 10 recorded and a ring of 8, index 2 is
// still held (10 - 2 is 8), while index 1 has been overwritten and gives null. The pointer leads
// into the ring, so a later transfer can reuse the entry.
const DmaCdromHistory *dma_cdrom_history_get(uint64_t index) {
    if (!cd_history || index >= dma_records.cd_history_count ||
        dma_records.cd_history_count - index > DMA_CDROM_HISTORY_SIZE)
        return nullptr;
    return &cd_history[index & (DMA_CDROM_HISTORY_SIZE - 1)];
}

void dma_drain_stats(uint64_t *passes, uint64_t *cycles, uint64_t *host_ns) {
    if (passes) *passes = dma_records.stats.drain_passes;
    if (cycles) *cycles = dma_records.stats.drain_cycles;
    if (host_ns) *host_ns = dma_records.drain_host_ns;
}

void dma_hold_stats_get(DmaHoldStats *out, const DmaHoldRecord **ring) {
    if (out) *out = dma_records.hold_stats;
    if (ring) *ring = hold_ring;
}

const DmaHoldRecord *dma_hold_get(uint64_t seq) {
    if (!hold_ring || seq >= dma_records.hold_stats.count || dma_records.hold_stats.count - seq > DMA_HOLD_RING)
        return nullptr;
    return &hold_ring[seq & (DMA_HOLD_RING - 1)];
}

void dma_state_snapshot(DmaState *out) {
    if (out) *out = dma;
}

DmaChannelProgress dma_channel_progress(uint32_t i) {
    // This test comes first because i indexes the seven-entry tables below.
    if (i > 6) return {};
    if (i <= DMA_MDEC_OUT && dma.mdec[i].active) return {dma.mdec[i].remaining, dma.mdec[i].credit};
    if (i == DMA_CDROM && dma.cdrom.active) return {dma.cdrom.remaining, dma.cdrom.credit};
    // A walk has no word count to run down, so it reports 0 words and the cycles since it began,
    // held at 0xFFFFFFFF.
    if (i == DMA_GPU && dma.walk.active) {
        const uint64_t c = cpu_cycles_now() - dma_records.walk_start_cycle;
        return {0, uint32_t(c > 0xFFFFFFFFull ? 0xFFFFFFFFull : c)};
    }
    if (dma.pending[i].pending) return {dma.pending[i].words, 0};
    return {};
}

void dma_get_gpu_ot_stats(DmaGpuOtStats *out) {
    if (out) *out = dma_records.gpu_ot;
}

uint64_t dma_trace_total() { return dma_records.trace_seq; }

const DmaTraceRecord *dma_trace_get(uint64_t seq) {
    if (!trace_ring || seq >= dma_records.trace_seq || dma_records.trace_seq - seq > DMA_TRACE_SIZE) return nullptr;
    return &trace_ring[seq & (DMA_TRACE_SIZE - 1)];
}

// Old records stay in the ring but are out of reach, because dma_trace_get refuses numbers at or
// above trace_seq; new ones overwrite them from slot 0.
void dma_trace_reset() { dma_records.trace_seq = 0; }

uint64_t dma_cdrom_read_log_count() { return dma_records.read_log_count; }

const DmaCdromRead *dma_cdrom_read_log(uint64_t index) {
    if (!read_log || index >= dma_records.read_log_count ||
        dma_records.read_log_count - index > DMA_CDROM_READ_LOG_SIZE)
        return nullptr;
    return &read_log[index & (DMA_CDROM_READ_LOG_SIZE - 1)];
}

void dma_stats_get(DmaStats *out) {
    if (out) *out = dma_records.stats;
}

// ------------------------------------------------------------ list walk
