// DMA controller: the registers and the channels' transfers, their pacing
// and completions, and the CPU's wait for a GPU list. The list walk, the
// event distances, the records and the save-state block live beside it in
// dma_list.cpp, dma_events.cpp, dma_records.cpp and dma_state.cpp.
#include "core/machine/dma.h"

#include <cstdio>
#include <chrono>
#include <cstring>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/diag/event_ring.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "base/record.h"
#include "core/machine/dma_internal.h"

using namespace dma_impl;

// Takes guest register writes, moves data between RAM and the devices, and reports each channel's
// end through CHCR, DICR and the interrupt controller. A CHCR write starts or stops a channel; GPU
// blocks, SPU, PIO and OTC data move during that write, while MDEC, CD-ROM and GPU list data move
// as dma_step hands in elapsed cycles. SPU and GPU block transfers then keep a countdown in the
// shared dma record, so the guest sees them finish later. A started GPU list also holds the CPU by
// charging cycles until the walk ends or stalls.
DmaState dma;

namespace {

// Names the channel at work in dma.current_channel and current_pc for the life of the scope, then
// puts the former values back so scopes can nest. A channel of -1 raises the depth but keeps the
// current channel, which lets dma_step open one around the per-channel scopes.
struct DepthScope {
    int32_t saved_channel;
    uint32_t saved_pc;
    DepthScope(int32_t ch) : saved_channel(dma.current_channel), saved_pc(dma.current_pc) {
        ++dma_step_depth;
        if (ch >= 0) {
            dma.current_channel = ch;
            dma.current_pc = dma.start_pc[ch];
        }
    }
    ~DepthScope() {
        --dma_step_depth;
        dma.current_channel = saved_channel;
        dma.current_pc = saved_pc;
    }
};

// Word count from BCR. A low half of 0 means 0x10000 words, and in sync mode 1 a block count of 0
// counts as one block. BCR 0x00100020 in mode 1 gives 0x20 * 0x10 = 0x200 words; the largest
// product, 0x10000 * 0xFFFF, still fits 32 bits.
uint32_t count_words(uint32_t i) {
    uint32_t bcr = dma.ch[i].bcr;
    uint32_t n = bcr & 0xFFFF;
    if (n == 0) n = 0x10000;
    if (sync_mode(i) == 1) {
        uint32_t blocks = bcr >> 16;
        n *= blocks ? blocks : 1;
    }
    return n;
}

uint32_t dma_transfer_words(uint32_t i) {
    // A CD-ROM start with a zero size takes its length from the drive rather than the 0x10000 that
    // count_words would give.
    if (i == DMA_CDROM && (dma.ch[i].bcr & 0xFFFF) == 0) return core_services.cdrom_dma_words();
    return count_words(i);
}

// For transfers whose data has already moved: this delays just the completion, which dma_step
// delivers once the cycles have run out.
void set_pending(uint32_t i, uint32_t words, uint32_t cycles) {
    dma.pending[i].pending = 1;
    dma.pending[i].words = words;
    dma.pending[i].cycles_left = cycles;
}

void dma_gpu_block_transfer() {
    const uint32_t i = DMA_GPU;
    uint32_t addr = mem_dma_word_offset(dma.ch[i].madr);
    uint32_t bcr = dma.ch[i].bcr;
    uint32_t sync = sync_mode(i);
    uint32_t n = 0;
    if (from_ram(i)) {
        if (sync == 1) {
            n = (bcr & 0xFFFF) * (bcr >> 16);
        } else {
            n = bcr & 0xFFFF;
            if (n == 0) n = 0x10000;
        }
        for (uint32_t k = 0; k < n; ++k) {
            // The source address is set before each word goes to the port, so the GPU side knows
            // where the word it receives came from.
            core_services.gpu_set_packet_source(addr);
            core_services.gpu_gp0_port_write(mem_read32(addr));
            addr = step_addr(i, addr);
        }
    } else if (sync == 1) {
        n = (bcr & 0xFFFF) * (bcr >> 16);
        for (uint32_t k = 0; k < n; ++k) {
            mem_write32(addr, core_services.gpu_read_data());
            addr = step_addr(i, addr);
        }
    }
    if (n) dma.ch[i].madr = addr;
    // Zero words, from a zero in either half of BCR in block mode or a read to RAM in another
    // mode, completes at once. Otherwise the channel stays busy for one cycle per word.
    if (n == 0)
        dma_complete(i);
    else
        set_pending(i, n, n);
}

// Sets up the transfer without moving data; cdrom_step does that later. A start while one is
// active leaves the running transfer untouched.
void dma_cdrom_start(uint32_t words) {
    DmaPaced &r = dma.cdrom;
    if (r.active) return;
    r.active = 1;
    r.started = 0;
    r.total = r.remaining = words;
    r.credit = 0;
    // Kept apart because cdrom_step advances MADR, and the load report at the end needs the first
    // address.
    r.start_address = dma.ch[DMA_CDROM].madr & 0xFFFFFF;
    cd_history_begin(r.start_address, words);
    if (words == 0) {
        cd_history_end(0, false);
        r.active = 0;
        dma_complete(DMA_CDROM);
    }
}

// MDEC words move later, paced by dma_step; a start while one runs changes nothing.
void dma_mdec_start(uint32_t i, uint32_t words) {
    DmaPaced &r = dma.mdec[i];
    if (r.active) return;
    r = DmaPaced{};
    r.active = 1;
    r.total = r.remaining = words;
}

// Covers the 256 KiB from 0x1C0000 to 0x1FFFFF. CD-ROM loads that begin there are left out of the
// overlay capture calls.
inline bool in_stack_window(uint32_t off) { return off >= 0x1C0000u && off <= 0x1FFFFFu; }

void cdrom_step(uint32_t n) {
    DmaPaced &r = dma.cdrom;
    // Returning before the credit is added means a step that finds the drive not ready earns
    // nothing towards later words.
    if (!r.active || !running(DMA_CDROM) || from_ram(DMA_CDROM) || !core_services.cdrom_dma_ready()) return;
    r.credit = (0xFFFFFFFFu - r.credit < n) ? 0xFFFFFFFFu : r.credit + n;
    uint32_t addr = mem_dma_word_offset(dma.ch[DMA_CDROM].madr);
    if (!r.started) {
        r.started = 1;
        // Done once, before the first word lands, because the loop below overwrites this range.
        // The byte length is computed in 64 bits and cut to the room left in RAM.
        if (!in_stack_window(addr)) {
            uint64_t len = static_cast<uint64_t>(r.total) * 4;
            uint32_t room = mem_ram_size() > addr ? mem_ram_size() - addr : 0;
            core_services.ovl_capture_preserve_range(addr, static_cast<uint32_t>(len < room ? len : room));
        }
    }
    uint32_t moved = 0;
    while (moved < r.credit && r.remaining && core_services.cdrom_dma_ready()) {
        mem_write32(addr, core_services.cdrom_dma_read_word());
        --r.remaining;
        ++moved;
        addr = step_addr(DMA_CDROM, addr);
    }
    // One cycle buys one word. Credit left when the drive runs dry in mid-loop carries over to the
    // next step.
    r.credit -= moved;
    dma.ch[DMA_CDROM].madr = addr;
    if (r.remaining == 0) {
        cd_history_end(r.total, false);
        uint32_t start = mem_dma_word_offset(r.start_address);
        // Bit 1 of CHCR clear means upward steps; only then do the loaded bytes begin at the start
        // address and run on from it. A negative LBA skips the log entry, but the capture is still
        // told of the load.
        if (!(dma.ch[DMA_CDROM].chcr & 2) && r.total && !in_stack_window(start)) {
            uint64_t len = static_cast<uint64_t>(r.total) * 4;
            uint32_t room = mem_ram_size() > start ? mem_ram_size() - start : 0;
            uint32_t length = static_cast<uint32_t>(len < room ? len : room);
            int lba = core_services.cdrom_last_read_lba();
            if (lba >= 0) log_cdrom_read(lba, start, length);
            core_services.ovl_capture_note_load(start, length, mem_ram + start);
        }
        r.active = 0;
        dma_complete(DMA_CDROM);
    }
}

uint32_t sat_add(uint32_t a, uint32_t b) { return 0xFFFFFFFFu - a < b ? 0xFFFFFFFFu : a + b; }

}  // namespace

// --------------------------------------------------------------- registers

uint32_t dma_dicr_read() {
    // Bit 31 is not stored but worked out at each read, so it follows the present enables and
    // flags.
    return (dma.dicr & 0x7FFFFFFFu) | (master(dma.dicr) ? 0x80000000u : 0);
}

uint32_t dma_dpcr_get() { return dma.dpcr; }

uint32_t dma_reg_read(uint32_t address) {
    if (address < 0x1F801080u || address > 0x1F8010FFu) return 0;
    if (address >= 0x1F8010F0u) {
        switch (address & ~3u) {
        case 0x1F8010F0u: return dma.dpcr;
        case 0x1F8010F4u: return dma_dicr_read();
        default: return 0;
        }
    }
    // Addresses from 0x1F8010F0 up were handled above, so the index is at most 6. For example
    // 0x1F8010A8 gives 0x28 >> 4 = 2 with offset 8, the CHCR of channel 2.
    uint32_t i = (address - 0x1F801080u) >> 4;
    switch (address & 0xC) {
    case 0: return dma.ch[i].madr;
    case 4: return dma.ch[i].bcr;
    case 8:
        if (i == DMA_GPU) {
            ++dma_records.gpu_ot.chcr_reads;
            // Reads made during a list walk are counted apart as polls; walk_polls starts again at
            // 0 with each list.
            if (dma.walk.active) {
                ++dma_records.gpu_ot.chcr_reads_in_walk;
                ++dma_records.walk_polls;
            }
        }
        return dma.ch[i].chcr;
    default: return 0;
    }
}

namespace {
// Raises the interrupt only when the master state goes from clear to set, so a second channel flag
// arriving while it is set raises nothing new. The caller passes the DICR value from before its
// change.
void dma_dicr_edge(uint32_t old) {
    if (!master(old) && master(dma.dicr)) irq_raise(IRQ_DMA, (dma.dicr >> 24) & 0x7F);
}
}  // namespace

void dma_reg_write(uint32_t address, uint32_t value, uint32_t lanes) {
    if (address < 0x1F801080u || address > 0x1F8010FFu) return;
    // The lanes mask selects the bits the store really covers. Old 0x11223344 with value
    // 0xAA000000 and lanes 0xFF000000 becomes 0xAA223344.
    auto merge = [&](uint32_t old) { return (old & ~lanes) | (value & lanes); };
    if (address >= 0x1F8010F0u) {
        switch (address & ~3u) {
        case 0x1F8010F0u: dma.dpcr = merge(dma.dpcr); break;
        case 0x1F8010F4u: {
            uint32_t old = dma.dicr;
            const uint32_t istat = irq_stat;
            // Bits 0-6 and 15-23 take the written value, while a 1 written to bits 24-30 clears
            // that flag. With DICR at 0x04840000, writing 0x04840000 back leaves 0x00840000: the
            // enables stay and the flag of channel 2 goes.
            uint32_t m = lanes & 0xFF807Fu;
            uint32_t now = (old & ~m) | (value & m);
            now &= ~(value & lanes & 0x7F000000u);
            dma.dicr = now & 0x7FFFFFFFu;
            // Changing the enables can itself turn the master state on, so a plain register write
            // may raise the interrupt too.
            dma_dicr_edge(old);
            trace(87, 7, value, address, lanes, old, istat);
            break;
        }
        default: break;
        }
        return;
    }
    uint32_t i = (address - 0x1F801080u) >> 4;
    switch (address & 0xC) {
    case 0: dma.ch[i].madr = merge(dma.ch[i].madr); break;
    case 4: dma.ch[i].bcr = merge(dma.ch[i].bcr); break;
    case 8:
        dma.ch[i].chcr = merge(dma.ch[i].chcr);
        // Only a store that reaches the top byte starts or stops the channel; one to the lower
        // bytes just changes the stored mode bits.
        if (!(lanes & 0xFF000000u)) break;
        // Recorded before the run, since DepthScope copies it into dma.current_pc.
        dma.start_pc[i] = last_store_pc;
        if (dma.ch[i].chcr & kChcrBusy)
            dma_channel_run(i);
        else
            dma_stop_channel(i);
        break;
    default: break;
    }
}

void dma_reg_write32(uint32_t address, uint32_t value) { dma_reg_write(address, value, 0xFFFFFFFFu); }

// ---------------------------------------------------------------- channels

void dma_channel_run(uint32_t i) {
    if (i > 6 || !running(i)) return;
    // The trigger bit drops as the transfer begins, while busy stays set until the channel ends.
    dma.ch[i].chcr &= ~kChcrTrigger;
    const bool list = i == DMA_GPU && sync_mode(i) == 2 && from_ram(i);
    const uint32_t words = dma_transfer_words(i);
    // A GPU list is exempt because its length comes from its nodes, not from BCR.
    if (!list && words > DMA_MAX_BLOCK_WORDS) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "DMA ch%u insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", i, words,
                      dma.ch[i].madr, dma.ch[i].bcr, dma.ch[i].chcr);
        core_fatal_halt(text);
    }
    DepthScope scope(static_cast<int32_t>(i));
    ++dma_records.stats.starts[i];
    trace(83, i, words, dma.ch[i].madr, 0xFFFFFFFFu, dma.dicr, irq_stat);
    // Packs channel and length into one word: channel 4 with 0x200 words is recorded as
    // 0x04000200.
    cpu_event_record(6, 83, (i << 24) | (words & 0xFFFFFF));
    switch (i) {
    case DMA_MDEC_IN:
    case DMA_MDEC_OUT: dma_mdec_start(i, words); break;
    case DMA_GPU:
        if (list) {
            // A second start during a walk is counted and dropped, and the walk under way goes on
            // from where it was.
            if (dma.walk.active) {
                ++dma_records.gpu_ot.starts_dropped;
                break;
            }
            ++dma_records.gpu_ot.starts;
            dma_records.gpu_ot.active = 1;
            dma_records.gpu_ot.initiator_pc = last_store_pc;
            dma_records.walk_polls = 0;
            uint32_t addr = mem_dma_word_offset(dma.ch[i].madr);
            core_services.gpu_packet_source_reset();
            core_services.ws_hud_squash_ot_walk(addr);
            dma_list_start(&dma.walk, addr, DMA_LIST_NODE_LIMIT);
            // Read before the drain, which advances the clock while it holds the CPU.
            dma_records.walk_start_cycle = cpu_cycles_now();
            core_services.present_gpu_timeline_push(4, addr, cpu_cycles_now());
            dma_gpu_list_drain();
        } else {
            dma_gpu_block_transfer();
        }
        break;
    case DMA_CDROM:
        // This channel transfers towards RAM only. A start in the other direction clears busy and
        // ends here, with no completion counted and no DICR flag set.
        if (from_ram(i)) {
            dma.ch[i].chcr &= ~(kChcrBusy | kChcrTrigger);
            break;
        }
        dma_cdrom_start(words);
        break;
    case DMA_SPU: {
        uint32_t n = count_words(i);
        uint32_t start = mem_dma_word_offset(dma.ch[i].madr);
        uint32_t addr = start;
        bool to_spu = from_ram(i);
        for (uint32_t k = 0; k < n; ++k) {
            if (to_spu)
                core_services.spu_dma_write(mem_read32(addr));
            else
                mem_write32(addr, core_services.spu_dma_read());
            addr = step_addr(i, addr);
        }
        core_services.audio_log_event(to_spu ? 8 : 11, n, start);
        dma.ch[i].madr = addr;
        // The words have moved already, but the guest sees the channel busy for 48 cycles per
        // word: 0x100 words take 12288 cycles. The product is formed in 64 bits and clamped to the
        // 32-bit countdown.
        uint64_t cycles = static_cast<uint64_t>(n) * 48;
        set_pending(i, n, cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles));
        break;
    }
    case DMA_PIO: {
        uint32_t n = count_words(i);
        uint32_t addr = mem_dma_word_offset(dma.ch[i].madr);
        for (uint32_t k = 0; k < n; ++k) {
            // No device takes part: words read from RAM are discarded, and the other direction
            // fills RAM with zeros.
            if (from_ram(i))
                (void)mem_read32(addr);
            else
                mem_write32(addr, 0);
            addr = step_addr(i, addr);
        }
        dma_complete(i);
        break;
    }
    case DMA_OTC: {
        uint32_t n = dma.ch[i].bcr & 0xFFFF;
        if (n == 0) n = 0x10000;
        uint32_t addr = mem_dma_word_offset(dma.ch[i].madr);
        for (uint32_t k = 0; k < n; ++k) {
            // Builds an empty list downwards, each word pointing at the one below and the last
            // holding the end mark. Three words from 0x1000 give 0x1000 = 0xFFC, 0xFFC = 0xFF8 and
            // 0xFF8 = 0xFFFFFF. The mask wraps a step below address 0 to the top of RAM.
            uint32_t below = (addr - 4) & mem_ram_mask & 0x7FFFFCu;
            mem_write32(addr, k + 1 == n ? 0xFFFFFFu : below & 0xFFFFFFu);
            addr = below;
        }
        dma_complete(i);
        break;
    }
    default: break;
    }
}

// Abandons a transfer without completing it: no DICR flag and no interrupt. Words already moved
// stay where they are, and a waiting countdown is dropped so it cannot complete the channel later.
void dma_stop_channel(uint32_t i) {
    if (i > 6) return;
    if (i <= DMA_MDEC_OUT) dma.mdec[i] = DmaPaced{};
    if (i == DMA_CDROM) {
        if (dma.cdrom.active) cd_history_end(dma.cdrom.total - dma.cdrom.remaining, true);
        dma.cdrom = DmaPaced{};
    }
    if (i == DMA_GPU && dma.walk.active) {
        // The walk is recorded before the reset, which would lose its word count.
        note_walk(dma.walk, 0, true);
        ++dma_records.stats.walks;
        dma_records.stats.walk_words += dma.walk.total_words;
        core_services.gpu_packet_source_reset();
        dma_list_reset(&dma.walk);
    }
    dma.pending[i] = DmaPending{};
}

void dma_complete(uint32_t i) {
    dma.ch[i].chcr &= ~(kChcrBusy | kChcrTrigger);
    ++dma_records.stats.completions[i];
    const uint32_t before = dma.dicr, istat_before = irq_stat;
    // The flag is set only if the channel's own enable and bit 23 are both on. For channel 2 these
    // are bits 18 and 23, and the flag is bit 26. Busy has been cleared and the completion counted
    // either way.
    if ((dma.dicr & (1u << (16 + i))) && (dma.dicr & 0x800000u)) {
        uint32_t old = dma.dicr;
        dma.dicr |= 1u << (24 + i);
        dma_dicr_edge(old);
    }
    trace(67, i, 0, dma.ch[i].madr, 0, before, istat_before);
    cpu_event_record(6, 67, i);
    cpu_event_record(10, 67, i);
}

void dma_mdec_step(uint32_t i, uint32_t n) {
    DmaPaced &r = dma.mdec[i];
    if (!r.active || !running(i)) return;
    const bool wrong = (i == DMA_MDEC_IN) ? !from_ram(i) : from_ram(i);
    // A direction that does not fit the channel ends the transfer at once, completed but with no
    // word moved.
    if (wrong) {
        r = DmaPaced{};
        dma_complete(i);
        return;
    }
    bool (*request)() = i == DMA_MDEC_IN ? core_services.mdec_in_request : core_services.mdec_out_request;
    if (!request()) return;
    // Cycles per word: input costs 1 and output 14.
    const uint32_t cost = i == DMA_MDEC_IN ? 1 : 14;
    r.credit = sat_add(r.credit, n);
    uint32_t possible = r.credit / cost;
    // Waits for credit worth 32 words, or for what remains if that is less, and keeps the credit
    // meanwhile. An output with 100 words left first moves at 32 * 14 = 448 cycles.
    if (possible < dma_min32(r.remaining, 32)) return;
    uint32_t addr = mem_dma_word_offset(dma.ch[i].madr);
    uint32_t moved = 0;
    DepthScope scope(static_cast<int32_t>(i));
    while (moved < possible && r.remaining && request()) {
        if (i == DMA_MDEC_OUT) {
            mem_write32(addr, core_services.mdec_dma_read());
            addr = step_addr(i, addr);
            ++moved;
            --r.remaining;
        } else if (!(dma.ch[i].chcr & 2)) {
            // Upward input straight from RAM, never past the end of RAM.
            uint32_t room = (mem_ram_size() - addr) / 4;
            uint32_t want = dma_min32(dma_min32(possible - moved, r.remaining), room);
            uint32_t took = want ? core_services.mdec_dma_write_block(
                                       reinterpret_cast<const uint32_t *>(mem_ram + addr), want)
                                 : 0;
            if (took == 0) break;  // the decoder takes nothing more now
            // Keeps a larger answer from the decoder from taking r.remaining below zero.
            if (took > want) took = want;
            addr = (addr + 4 * took) & mem_ram_mask & 0x7FFFFCu;
            moved += took;
            r.remaining -= took;
        } else {
            core_services.mdec_dma_write(mem_read32(addr));
            addr = step_addr(i, addr);
            ++moved;
            --r.remaining;
        }
    }
    dma.ch[i].madr = addr;
    // The unspent part carries over: a credit of 450 on output buys 32 words for 448 and leaves 2.
    r.credit -= moved * cost;
    if (r.remaining == 0) {
        // Must come before the record is cleared, as it reports the total.
        if (i == DMA_MDEC_IN) core_services.mdec_dma_in_done(r.total);
        r = DmaPaced{};
        dma_complete(i);
    }
}

void dma_mdec_transfer(uint32_t channel, uint32_t cycles) {
    if (channel <= DMA_MDEC_OUT && cycles) dma_mdec_step(channel, cycles);
}

void dma_step(uint32_t n) {
    if (n == 0) return;
    dma_list_read_ahead_forget();
    DepthScope scope(-1);
    dma_mdec_step(0, n);
    dma_mdec_step(1, n);
    if (dma.walk.active && running(DMA_GPU)) dma_list_step(&dma.walk, n, &dma_gpu_list_ops, nullptr);
    cdrom_step(n);
    for (uint32_t i = 0; i < 7; ++i) {
        DmaPending &p = dma.pending[i];
        if (!p.pending) continue;
        // A countdown of 768 stepped by 500 leaves 268, and the next step of 268 or more completes
        // the channel.
        if (n >= p.cycles_left) {
            p = DmaPending{};
            dma_complete(i);
        } else {
            p.cycles_left -= n;
        }
    }
}

void dma_gpu_list_drain() {
    // Inside the scheduler or a lockstep replay the CPU is not held here; the walk stays active
    // and moves on through dma_step.
    if (cpu_events_running || lockstep_replay) return;
    const auto t0 = std::chrono::steady_clock::now();
    struct HostTime {
        std::chrono::steady_clock::time_point t0;
        ~HostTime() {
            dma_records.drain_host_ns += static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        }
    } host_time{t0};
    // Each pass runs up to the next event of any device (the walk's end or
    // another device's), not one walk step at a time.
    struct Draining {
        Draining() {
            drain_active = true;
            dma_list_read_ahead_forget();
        }
        ~Draining() {
            drain_active = false;
            dma_list_read_ahead_forget();
            cpu_schedule_mark_dirty();  // the deadline may have counted on the wait
        }
    } draining;
    const bool slices = lockstep_mode == 0 && list_slices_switch.on();
    const uint32_t kick_pc = last_store_pc, madr = dma.ch[DMA_GPU].madr, words_before = dma.walk.total_words;
    uint64_t held = 0;
    uint32_t steps = 0;
    while (dma.walk.active && running(DMA_GPU)) {
        uint32_t before = dma.walk.total_words;
        ++dma_records.stats.drain_passes;
        ++steps;
        // With slices on, a pass reaches to the nearest event of any device; otherwise it covers
        // the distance the walk itself asks for.
        uint32_t d = slices ? cpu_next_event_distance() : dma_list_distance(&dma.walk);
        dma_records.stats.drain_cycles += d;
        held += d;
        cpu_add_cycles(d);
        // The charge runs the scheduler by itself only when the deadline has been reached, so this
        // call covers shorter passes as well.
        cpu_run_events();
        // A pass that moves no word ends the hold instead of looping on a stalled list; dma_step
        // carries on with what is left.
        if (!dma.walk.active || dma.walk.total_words == before) break;
    }
    if (steps)
        hold_record(uint32_t(held > 0xFFFFFFFFull ? 0xFFFFFFFFull : held), dma.walk.total_words - words_before, steps,
                    uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                                 .count()),
                    kick_pc, madr, dma.walk.active && running(DMA_GPU));
}

int dma_cdrom_busy() {
    // 0x8000 is bit 15 of DPCR, the enable bit of channel 3 (4 * 3 + 3).
    return dma.cdrom.active && busy(DMA_CDROM) && (dma.dpcr & 0x8000u) && !from_ram(DMA_CDROM) ? 1 : 0;
}

int dma_gpu_list_active() { return dma.walk.active ? 1 : 0; }

void dma_reset() {
    std::memset(static_cast<void *>(&dma), 0, sizeof(dma));
    dma.dpcr = DMA_DPCR_RESET;
    // Zero is a valid channel number, so "no channel" has to be set after the memset.
    dma.current_channel = -1;
    record_reset(dma_records);
    drain_active = false;
    dma_list_set_word_runs(1);
    events_reset();
}
