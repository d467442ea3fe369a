// How far the DMA controller's next event lies: the paced channels, the
// pending completions, the CD-ROM channel's runs and the GPU list's end read
// ahead while the CPU waits for it.
#include "core/machine/dma.h"

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/services.h"

#include "core/machine/dma_internal.h"

using namespace dma_impl;

namespace dma_impl {

bool drain_active = false;
// PSX_DMA_LIST_SLICES=0 drains a list one walk step per scheduler pass.
const EnvSwitch list_slices_switch{"PSX_DMA_LIST_SLICES", EnvSwitch::OptOut};
// PSX_CD_DMA_SLICES=0 gives the CD-ROM channel a scheduler pass every cycle.
const EnvSwitch cd_slices_switch{"PSX_CD_DMA_SLICES", EnvSwitch::OptOut};

}  // namespace dma_impl

namespace {
// The CD-ROM channel's share of the next event while the drive has words for
// it. The channel moves one word a cycle, and between two of its words
// nothing but RAM changes: the next thing another device can see is the
// transfer's end (its completion) or the drive's last ready word (the FIFO
// is refilled at the next pass). So the channel runs in one step up to the
// nearer of the two; a device read or any other event in between syncs it
// to that cycle, as a step per cycle would. While the CPU waits for a GPU
// list, whose walk is read ahead from RAM, it keeps a pass every cycle.
uint32_t cdrom_event() {
    if (drain_active || lockstep_mode != 0 || !cd_slices_switch.on()) return 1;
    const DmaPaced &r = dma.cdrom;
    const uint32_t words = dma_min32(r.remaining, core_services.cdrom_dma_words_ready());
    return words > r.credit ? words - r.credit : 1;
}

// The walk's share of the next event: while the CPU waits for the list, the
// walk's end (its completion); otherwise every step.
// The read-ahead stops after this many cycles: each scheduler pass of the
// drain reads the list up to three times (pass length, slice, deadline), so
// a short horizon keeps that work small beside the walk's own.
constexpr uint32_t kWalkAheadCycles = 1024;

// The last read-ahead's answer. A scheduler pass of the drain asks for it
// at the same point of the walk up to three times (the pass length, the
// first slice, the next deadline) with nothing stepped in between, so the
// answer is kept for the walk's position and the horizon until a device
// steps (the only way the list's RAM changes while the CPU waits) or the
// host's frame work runs; the drain starts and ends with none kept.
struct ReadAhead {
    bool kept;
    DmaListWalk at;  // the walk when it was read
    uint32_t horizon, cycles;
};
ReadAhead read_ahead;
bool read_ahead_memory = true;  // tests compare reading every time
uint64_t read_ahead_counts[2];  // answers read from RAM, answers kept

bool same_walk_point(const DmaListWalk &a, const DmaListWalk &b) {
    return a.active == b.active && a.phase == b.phase && a.current == b.current && a.next == b.next &&
           a.packet_words == b.packet_words && a.words_sent == b.words_sent && a.wait == b.wait &&
           a.nodes == b.nodes && a.node_limit == b.node_limit;
}

uint32_t walk_event(uint32_t horizon) {
    if (drain_active && lockstep_mode == 0 && list_slices_switch.on()) {
        const uint32_t h = horizon < kWalkAheadCycles ? horizon : kWalkAheadCycles;
        ReadAhead &r = read_ahead;
        if (r.kept && r.horizon == h && same_walk_point(r.at, dma.walk)) {
            ++read_ahead_counts[1];
            return r.cycles;
        }
        ++read_ahead_counts[0];
        const uint32_t cycles = dma_list_cycles_to_end(&dma.walk, h);
        r = ReadAhead{read_ahead_memory, dma.walk, h, cycles};
        return cycles;
    }
    return dma_list_distance(&dma.walk);
}
}  // namespace

void dma_list_read_ahead_forget() { read_ahead.kept = false; }
void dma_list_set_read_ahead_memory(int on) {
    read_ahead_memory = on != 0;
    read_ahead.kept = false;
}
void dma_list_read_ahead_counts(uint64_t *read, uint64_t *kept) {
    if (read) *read = read_ahead_counts[0];
    if (kept) *kept = read_ahead_counts[1];
}

void dma_impl::events_reset() {
    read_ahead = ReadAhead{};
    read_ahead_memory = true;
    read_ahead_counts[0] = read_ahead_counts[1] = 0;
}

uint32_t dma_next_event() { return dma_next_event_within(CLOCK_MAX_DEADLINE); }

void dma_list_slices_reread() {
    list_slices_switch.reset();
    cd_slices_switch.reset();
}

uint32_t dma_next_event_within(uint32_t horizon) {
    uint32_t d = CLOCK_NO_EVENT;
    for (uint32_t i = 0; i < 2; ++i) {
        const DmaPaced &r = dma.mdec[i];
        if (!r.active || !running(i)) continue;
        const bool wrong = (i == DMA_MDEC_IN) ? !from_ram(i) : from_ram(i);
        if (wrong) return 1;
        bool req = i == DMA_MDEC_IN ? core_services.mdec_in_request() : core_services.mdec_out_request();
        if (!req) continue;
        uint64_t need = static_cast<uint64_t>(dma_min32(r.remaining, 32)) * (i == DMA_MDEC_IN ? 1 : 14);
        uint32_t e = need > r.credit ? static_cast<uint32_t>(need - r.credit) : 1;
        d = dma_min32(d, e);
    }
    if (dma.cdrom.active && running(DMA_CDROM) && !from_ram(DMA_CDROM) && core_services.cdrom_dma_ready())
        d = dma_min32(d, cdrom_event());
    for (uint32_t i = 0; i < 7; ++i)
        if (dma.pending[i].pending) d = dma_min32(d, dma.pending[i].cycles_left);
    if (dma.walk.active && running(DMA_GPU)) d = dma_min32(d, walk_event(dma_min32(d, horizon)));
    return d;
}

namespace {
uint32_t masked_distance(uint32_t mask, bool gate) {
    if (!(mask & 8)) return CLOCK_NO_EVENT;
    if (gate && !(dma.dicr & 0x800000u)) return CLOCK_NO_EVENT;
    auto allowed = [&](uint32_t i) { return !gate || (dma.dicr & (1u << (16 + i))); };
    uint32_t d = CLOCK_NO_EVENT;
    auto paced = [&](uint32_t i, const DmaPaced &r) {
        if (r.active && allowed(i)) d = dma_min32(d, r.remaining > r.credit ? r.remaining - r.credit : 0);
    };
    paced(0, dma.mdec[0]);
    paced(1, dma.mdec[1]);
    paced(3, dma.cdrom);
    if (dma.walk.active && running(DMA_GPU) && allowed(2)) d = dma_min32(d, dma_list_distance(&dma.walk));
    for (uint32_t i = 0; i < 7; ++i)
        if (dma.pending[i].pending && allowed(i)) d = dma_min32(d, dma.pending[i].cycles_left);
    return d;
}
}  // namespace

uint32_t dma_next_irq_event(uint32_t mask) { return masked_distance(mask, true); }
uint32_t dma_next_event_masked(uint32_t mask) { return masked_distance(mask, false); }
