// Overlay-cache entries called from generated code: the variant content
// check, the scaled cycle charge and the bad-resume report.
#include "overlay/overlay_core.h"

#include <cstring>
#include <new>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "overlay/ovl_exec.h"
#include "overlay/ovl_manifest.h"
#include "overlay/ovl_static.h"

namespace {

constexpr uint32_t kBuckets = 4096;
constexpr uint32_t kWays = 4;
constexpr uint32_t kMaxPairs = 4096;

struct VariantWay {
    const OverlayRange *ranges;  // null = empty way
    uint32_t count;
    uint32_t crc;
    uint32_t generation;
    int32_t result;
    uint32_t lowest;
    uint32_t highest;
};

// The memo is 16384 ways (~450 KiB): allocated on the first question.
VariantWay *variant_ways = nullptr;
uint8_t *variant_rr = nullptr;
// Raised whenever a way is written or the memo emptied.
uint32_t memo_epoch = 1;

// Answers of the occupant question per address, valid while the memo is
// unchanged: the way that matched (checked again on use, since a store can
// make it stale) or none, and the first way spanning the address.
struct OccupantSlot {
    uint32_t offset, epoch;
    int32_t matched_way, first_way;  // -1 none
};
constexpr uint32_t kOccupantSlots = 4096;
OccupantSlot *occupant_slots = nullptr;
OvlVariantCounters counters{};

uint64_t bad_resume_total = 0;
uint32_t bad_resume_func = 0;
uint32_t bad_resume_key = 0;

bool ensure_memo() {
    if (variant_ways) return true;
    variant_ways = new (std::nothrow) VariantWay[kBuckets * kWays]();
    variant_rr = new (std::nothrow) uint8_t[kBuckets]();
    occupant_slots = new (std::nothrow) OccupantSlot[kOccupantSlots]();
    return variant_ways && variant_rr && occupant_slots;
}

uint32_t bucket_of(const OverlayRange *ranges, uint32_t count, uint32_t crc) {
    uint64_t a = reinterpret_cast<uintptr_t>(ranges);
    uint32_t h = static_cast<uint32_t>(a >> 19) ^ static_cast<uint32_t>(a >> 4) ^ (count * 0xFFFFF9B9u) ^ crc;
    return h & (kBuckets - 1);
}

// Checks every pair and sums the write counters of the pages they cover.
bool ranges_generation(const OverlayRange *ranges, uint32_t count, uint32_t *generation) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t len = ranges[i].length;
        uint32_t phys = ranges[i].start & 0x1FFFFFFFu;
        if (len == 0 || phys >= 0x800000u) return false;
        uint32_t off = phys & mem_ram_mask;
        if (static_cast<uint64_t>(off) + len > mem_ram_size()) return false;
        sum += mem_code_page_writes(off, len);
    }
    *generation = sum;
    return true;
}

}  // namespace

int overlay_variant_matches(const OverlayRange *ranges, uint32_t count, uint32_t hash) {
    if (!mem_ram_ptr || !ranges || count == 0 || count > kMaxPairs || !ensure_memo()) {
        ++counters.misses;
        return 0;
    }
    uint32_t generation = 0;
    if (!ranges_generation(ranges, count, &generation)) {
        ++counters.misses;
        return 0;
    }
    uint32_t b = bucket_of(ranges, count, hash);
    VariantWay *set = &variant_ways[b * kWays];
    VariantWay *way = nullptr;
    for (uint32_t w = 0; w < kWays; ++w) {
        VariantWay &v = set[w];
        if (v.ranges == ranges && v.count == count && v.crc == hash) {
            if (v.generation == generation) {
                ++counters.fastpath;
                return v.result;
            }
            way = &v;
            break;
        }
    }
    if (!way) {
        for (uint32_t w = 0; w < kWays && !way; ++w)
            if (!set[w].ranges) way = &set[w];
    }
    if (!way) {
        way = &set[variant_rr[b] & (kWays - 1)];
        variant_rr[b] = static_cast<uint8_t>(variant_rr[b] + 1);
    }

    uint32_t crc = 0xFFFFFFFFu;
    uint32_t lowest = 0xFFFFFFFFu, highest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t off = (ranges[i].start & 0x1FFFFFFFu) & mem_ram_mask;
        uint32_t len = ranges[i].length;
        mem_code_pages_mark(off, len);
        crc = core_crc32_update(crc, mem_ram_ptr + off, len);
        if (off < lowest) lowest = off;
        if (off + len > highest) highest = off + len;
    }
    crc = ~crc;
    ++counters.rehashes;
    int result = crc == hash ? 1 : 0;
    if (!result) ++counters.misses;
    // Marking pages as code does not change their counters, so the
    // generation computed above stays valid for this answer.
    *way = VariantWay{ranges, count, hash, generation, result, lowest, highest};
    ++memo_epoch;
    return result;
}

namespace {
// A verified variant counts only while none of its pages was written since
// its check.
bool way_current(const VariantWay &v) {
    uint32_t generation = 0;
    return v.ranges && v.result && ranges_generation(v.ranges, v.count, &generation) && generation == v.generation;
}
}  // namespace

uint32_t ovl_variant_crc_at(uint32_t address, uint8_t *matched) {
    if (matched) *matched = 0;
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys >= 0x800000u) return 0;
    const uint32_t off = phys & mem_ram_mask;
    if (!variant_ways || !occupant_slots) return ovl_last_live_crc();
    // The dispatcher asks at every interpreted entry: answers are kept per
    // address until the memo changes, so the ways are scanned once.
    OccupantSlot &slot = occupant_slots[(off >> 2) & (kOccupantSlots - 1)];
    const bool known = slot.epoch == memo_epoch && slot.offset == off;
    if (!known || (slot.matched_way >= 0 && !way_current(variant_ways[slot.matched_way]))) {
        slot = OccupantSlot{off, memo_epoch, -1, -1};
        for (uint32_t i = 0; i < kBuckets * kWays; ++i) {
            const VariantWay &v = variant_ways[i];
            if (!v.ranges || off < v.lowest || off >= v.highest) continue;
            if (slot.first_way < 0) slot.first_way = static_cast<int32_t>(i);
            if (way_current(v)) {
                slot.matched_way = static_cast<int32_t>(i);
                break;
            }
        }
    }
    if (slot.matched_way >= 0) {
        if (matched) *matched = 1;
        return variant_ways[slot.matched_way].crc;
    }
    // Without a write to the memo no way can become verified: the first
    // spanning way stays the answer.
    return slot.first_way >= 0 ? variant_ways[slot.first_way].crc : ovl_last_live_crc();
}

OvlVariantCounters ovl_variant_counters() { return counters; }

void ovl_variant_cache_clear() {
    if (variant_ways) std::memset(static_cast<void *>(variant_ways), 0, sizeof(VariantWay) * kBuckets * kWays);
    if (variant_rr) std::memset(variant_rr, 0, kBuckets);
    ++memo_epoch;
}

void ovl_add_scaled_cycles(uint32_t n) {
    if (cpu_cycle_scale == CYCLE_SCALE_ONE) {
        cpu_add_cycles(n);
        return;
    }
    uint64_t t = static_cast<uint64_t>(n) * cpu_cycle_scale + cpu_cycle_fraction;
    cpu_cycle_fraction = static_cast<uint32_t>(t & 0xFFFF);
    uint32_t whole = static_cast<uint32_t>(t >> 16);
    if (whole) cpu_add_cycles(whole);
}

void ovl_report_bad_resume(CpuContext *, uint32_t function_pc, uint32_t resume_pc) {
    ++bad_resume_total;
    interp_unwind_pending = 1;
    bad_resume_func = function_pc;
    bad_resume_key = resume_pc;
}

uint64_t ovl_bad_resume_count() { return bad_resume_total; }

void ovl_last_bad_resume(uint32_t *function_pc, uint32_t *resume_pc) {
    if (function_pc) *function_pc = bad_resume_func;
    if (resume_pc) *resume_pc = bad_resume_key;
}


OvlStaticEntrySource ovl_static_entry_source{nullptr, nullptr};

uint32_t overlay_static_entry_count() { return ovl_static_entry_source.count ? ovl_static_entry_source.count() : 0; }

bool overlay_static_entry_info(uint32_t index, uint32_t *pc, uint32_t *variants, uint64_t *hits) {
    return ovl_static_entry_source.info && ovl_static_entry_source.info(index, pc, variants, hits);
}
