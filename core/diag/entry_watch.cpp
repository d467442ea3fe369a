/*
 * Keeps an array of watched guest addresses and calls the callback of each match when a guest
 * function is entered. The header's inline test reaches this slow path only while the list is not
 * empty, and a pending skip address lets one entry pass unreported.
 */
#include "core/diag/entry_watch.h"

int cpu_entry_watch_count = 0;
uint32_t cpu_entry_watch_skip_pc = 0;

namespace {

struct Watch {
    uint32_t phys;
    CpuEntryWatchFn fn;
    uint32_t tag;
};
Watch watches[CPU_ENTRY_WATCH_MAX];

}  // namespace

bool cpu_entry_watch_add(uint32_t pc, CpuEntryWatchFn fn, uint32_t tag) {
    if (!fn || cpu_entry_watch_count >= CPU_ENTRY_WATCH_MAX) return false;
    // The mask drops the segment bits, so 0x80010000 and 0xA0010000 both watch 0x00010000.
    watches[cpu_entry_watch_count++] = Watch{pc & 0x1FFFFFFFu, fn, tag};
    return true;
}

void cpu_entry_watch_remove(CpuEntryWatchFn fn) {
    int kept = 0;
    for (int i = 0; i < cpu_entry_watch_count; ++i)
        if (watches[i].fn != fn) watches[kept++] = watches[i];
    cpu_entry_watch_count = kept;
}

void cpu_entry_watch_reset() {
    cpu_entry_watch_count = 0;
    cpu_entry_watch_skip_pc = 0;
}

void cpu_entry_watch_note_slow(CpuContext *ctx, uint32_t pc) {
    // The skip is spent by the next noted entry whether it matches or not, so a stale one cannot
    // hide a later entry.
    if (cpu_entry_watch_skip_pc != 0) {
        const bool same = cpu_entry_watch_skip_pc == pc;
        cpu_entry_watch_skip_pc = 0;
        if (same) return;
    }
    const uint32_t phys = pc & 0x1FFFFFFFu;
    for (int i = 0; i < cpu_entry_watch_count; ++i)
        if (watches[i].phys == phys) watches[i].fn(ctx, pc, watches[i].tag);
}
