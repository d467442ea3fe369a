/*
 * Keeps counts and snapshots of dispatch bails, implausible return addresses and blocks run from
 * dirty RAM. Bails are tallied per key in a hash table whose leader is tracked on each note, so
 * cpu_bail_stats needs no scan. The first bail and the first implausible address are latched until
 * the reset, while the dirty block record is overwritten by each new one.
 */
#include "core/diag/exec_diag.h"

#include <cstring>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"

CpuFirstBail cpu_first_bail{};
CpuRaTripwire cpu_ra_tripwire{};
uint64_t bail_anomaly = 0;
uint64_t cpu_dirty_block_total = 0;
CpuDirtyBlockRecord cpu_dirty_block_last{};

namespace {

// Open-addressed table of bail keys; a key that finds the table full is
// only counted in the totals of the keys already held.
constexpr uint32_t kBailSlots = 256;
// A count of 0 marks a free slot. Slots are not freed one by one, so a probe may stop at the first
// free one.
struct BailSlot {
    uint32_t site_ra, wild_pc, site_sp, guest_sp;
    uint64_t count;
};
BailSlot bail_slots[kBailSlots];
uint32_t bail_distinct = 0;
// Points into the table, where entries do not move; the reset must clear it together with the
// slots.
const BailSlot *bail_top = nullptr;

}  // namespace

void cpu_bail_note(uint32_t site_ra, uint32_t wild_pc, uint32_t site_sp, uint32_t guest_sp) {
    if (!cpu_first_bail.seen) {
        cpu_first_bail = CpuFirstBail{site_ra, wild_pc, uint32_t(host_frame_counter), uint32_t(irq_in_handler() ? 1 : 0),
                                      1};
    }
    uint32_t h = (site_ra * 0x9E3779B1u) ^ (wild_pc * 0x85EBCA77u) ^ (site_sp >> 4) ^ (guest_sp * 0xC2B2AE3Du);
    // Linear probing that wraps: a hash landing on slot 255 goes on to 0, then 1.
    for (uint32_t i = 0; i < kBailSlots; ++i) {
        BailSlot &s = bail_slots[(h + i) % kBailSlots];
        if (s.count == 0) {
            // The count starts at 0 because the shared increment below makes it 1.
            s = BailSlot{site_ra, wild_pc, site_sp, guest_sp, 0};
            ++bail_distinct;
        } else if (s.site_ra != site_ra || s.wild_pc != wild_pc || s.site_sp != site_sp || s.guest_sp != guest_sp) {
            continue;
        }
        ++s.count;
        // On a tie the earlier leader stays.
        if (!bail_top || s.count > bail_top->count) bail_top = &s;
        return;
    }
}

void cpu_bail_stats(uint32_t *site_ra, uint32_t *wild_pc, uint32_t *site_sp, uint32_t *guest_sp, uint64_t *count,
                    uint32_t *distinct) {
    const BailSlot *t = bail_top;
    if (site_ra) *site_ra = t ? t->site_ra : 0;
    if (wild_pc) *wild_pc = t ? t->wild_pc : 0;
    if (site_sp) *site_sp = t ? t->site_sp : 0;
    if (guest_sp) *guest_sp = t ? t->guest_sp : 0;
    if (count) *count = t ? t->count : 0;
    if (distinct) *distinct = bail_distinct;
}

int cpu_plausible_code_address(uint32_t addr) {
    if (addr & 3) return 0;
    // The top three bits select the segment: 0x80010000 gives 4 and 0xA0010000 gives 5, while
    // 0xC0000000 gives 6 and is refused.
    const uint32_t segment = addr >> 29;
    if (segment != 0 && segment != 4 && segment != 5) return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // Address 0 ends a run; it is never returned to as code.
    if (phys == 0) return 0;
    return phys < 0x00800000u || (phys >= 0x1FC00000u && phys < 0x1FC80000u) ? 1 : 0;
}

int cpu_ra_tripwire_check(uint32_t site, uint32_t new_ra, uint32_t expected_ra, uint32_t guest_sp) {
    if (cpu_plausible_code_address(new_ra)) return 0;
    ++bail_anomaly;
    if (!cpu_ra_tripwire.latched)
        cpu_ra_tripwire = CpuRaTripwire{1,           site, new_ra, expected_ra, uint32_t(host_frame_counter),
                                        uint32_t(irq_in_handler() ? 1 : 0), guest_sp};
    return 1;
}

void cpu_dirty_block_note(const CpuContext *ctx, uint32_t target) {
    const uint32_t *g = ctx->gpr;
    // The sequence number is the total before the increment, so the first block has number 0.
    cpu_dirty_block_last = CpuDirtyBlockRecord{cpu_dirty_block_total, target, g[31], g[4], g[5], g[6], g[7],
                                               g[29], g[8], g[9], g[10], uint32_t(host_frame_counter)};
    ++cpu_dirty_block_total;
}

void cpu_exec_diag_reset() {
    cpu_first_bail = CpuFirstBail{};
    cpu_ra_tripwire = CpuRaTripwire{};
    bail_anomaly = 0;
    std::memset(bail_slots, 0, sizeof bail_slots);
    bail_distinct = 0;
    bail_top = nullptr;
    cpu_dirty_block_total = 0;
    cpu_dirty_block_last = CpuDirtyBlockRecord{};
}
