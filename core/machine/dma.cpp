// DMA controller: registers, per-channel transfers and their timing, the
// GPU linked-list walk, completions and the save-state block.
#include "core/machine/dma.h"

#include <cstdio>
#include <chrono>
#include <cstring>
#include <new>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/diag/event_ring.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "base/env_switch.h"
#include "base/record.h"

DmaState dma;

namespace {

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
DmaRecords dma_records;

// Diagnostic rings, allocated on first use.
DmaTraceRecord *trace_ring = nullptr;
DmaCdromRead *read_log = nullptr;

void trace(uint8_t kind, uint32_t ch, uint32_t value, uint32_t address, uint32_t lanes, uint32_t dicr_before) {
    if (!trace_ring) {
        trace_ring = new (std::nothrow) DmaTraceRecord[DMA_TRACE_SIZE]();
        if (!trace_ring) return;
    }
    DmaTraceRecord &r = trace_ring[dma_records.trace_seq & (DMA_TRACE_SIZE - 1)];
    r.seq = dma_records.trace_seq++;
    r.frame = static_cast<uint32_t>(host_frame_counter);
    r.kind = kind;
    r.channel = static_cast<uint8_t>(ch);
    r.value = value;
    r.address = address;
    r.lanes = lanes;
    const uint32_t c = ch < 7 ? ch : 0;
    r.madr = dma.ch[c].madr;
    r.bcr = dma.ch[c].bcr;
    r.chcr = dma.ch[c].chcr;
    r.dpcr = dma.dpcr;
    r.dicr_before = dicr_before;
    r.dicr_after = dma.dicr;
    r.istat = irq_stat;
    r.func = current_func;
    r.store_pc = last_store_pc;
}


// Set while the CPU waits in dma_gpu_list_drain. Nothing but the devices
// touches RAM then, and a device that writes RAM word by word (the CD-ROM
// channel) is an event every cycle, so the list cannot change between two
// device events and the walk's end can be read ahead from RAM.
bool drain_active = false;

// Each time the CPU waits for a GPU list transfer to end, one hold record
// (the ring is allocated at the first hold) and the running totals.
DmaHoldRecord *hold_ring = nullptr;

void hold_record(uint32_t held_cycles, uint32_t words, uint32_t steps, uint64_t host_ns, uint32_t kick_pc,
                 uint32_t madr, bool still_active) {
    if (!hold_ring) hold_ring = new (std::nothrow) DmaHoldRecord[DMA_HOLD_RING]();
    const bool in_exc = irq_in_handler() != 0;
    const uint64_t host_us = host_ns / 1000;
    if (hold_ring) {
        DmaHoldRecord &r = hold_ring[dma_records.hold_stats.count & (DMA_HOLD_RING - 1)];
        r = DmaHoldRecord{dma_records.hold_stats.count, cpu_cycles_now(), held_cycles, words, steps,
                          uint32_t(host_us > 0xFFFFFFFFull ? 0xFFFFFFFFull : host_us), uint32_t(host_frame_counter),
                          kick_pc, madr, uint8_t(in_exc ? 1 : 0), uint8_t(still_active ? 1 : 0)};
    }
    ++dma_records.hold_stats.count;
    dma_records.hold_stats.held_cycles += held_cycles;
    dma_records.hold_stats.host_us += host_us;
    dma_records.hold_stats.words += words;
    dma_records.hold_stats.steps += steps;
    if (in_exc) {
        ++dma_records.hold_stats.exc_count;
        dma_records.hold_stats.exc_held_cycles += held_cycles;
        dma_records.hold_stats.exc_host_us += host_us;
    }
}
// PSX_DMA_LIST_SLICES=0 drains a list one walk step per scheduler pass.
const EnvSwitch list_slices_switch{"PSX_DMA_LIST_SLICES", EnvSwitch::OptOut};
// Whether a packet's words go in runs: every word the step's cycles reach in
// one go, rather than one word per turn of the step loop (tests compare the
// two; a reset turns runs back on).
bool list_word_runs = true;

// PSX_CD_DMA_SLICES=0 gives the CD-ROM channel a scheduler pass every cycle.
const EnvSwitch cd_slices_switch{"PSX_CD_DMA_SLICES", EnvSwitch::OptOut};

// The end of a GPU list walk in the ordering-table statistics; `chcr` is the
// value whose write stopped it.
void note_ot_walk_end(const DmaListWalk &w, bool stopped, uint32_t chcr) {
    DmaGpuOtStats &o = dma_records.gpu_ot;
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
    o.cancel_ring[o.cancel_count % DMA_GPU_OT_CANCEL_RING] =
        DmaGpuOtCancel{last_store_pc, chcr, w.nodes, w.total_words,
                       uint32_t(cycles > 0xFFFFFFFFull ? 0xFFFFFFFFull : cycles), dma_records.walk_polls};
    ++o.cancel_count;
}

void note_walk(const DmaListWalk &w, int error, bool stopped) {
    DmaWalkRecord r{w.start, w.nodes, w.total_words, w.packets, dma_records.walk_start_cycle, cpu_cycles_now(),
                    static_cast<uint8_t>(error), static_cast<uint8_t>(stopped)};
    note_ot_walk_end(w, stopped, dma.ch[DMA_GPU].chcr);
    if (dma_records.walk_history_count == DMA_WALK_HISTORY) {
        std::memmove(dma_records.walk_history, dma_records.walk_history + 1,
                     sizeof(DmaWalkRecord) * (DMA_WALK_HISTORY - 1));
        dma_records.walk_history[DMA_WALK_HISTORY - 1] = r;
    } else {
        dma_records.walk_history[dma_records.walk_history_count++] = r;
    }
}

DmaCdromHistory *cd_history = nullptr;

void cd_history_begin(uint32_t address, uint32_t words) {
    if (!cd_history) {
        cd_history = new (std::nothrow) DmaCdromHistory[DMA_CDROM_HISTORY_SIZE]();
        if (!cd_history) return;
    }
    cd_history[dma_records.cd_history_count++ & (DMA_CDROM_HISTORY_SIZE - 1)] =
        DmaCdromHistory{cpu_cycles_now(), 0, address, words, 0, -1, 0};
    dma_records.cd_history_open = true;
}

void cd_history_end(uint32_t moved, bool stopped) {
    if (!cd_history || !dma_records.cd_history_open || dma_records.cd_history_count == 0) return;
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

uint32_t transfer_words(uint32_t i) {
    if (i == DMA_CDROM && (dma.ch[i].bcr & 0xFFFF) == 0) return core_services.cdrom_dma_words();
    return count_words(i);
}

void set_pending(uint32_t i, uint32_t words, uint32_t cycles) {
    dma.pending[i].pending = 1;
    dma.pending[i].words = words;
    dma.pending[i].cycles_left = cycles;
}

void gpu_block_transfer() {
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
    if (n == 0)
        dma_complete(i);
    else
        set_pending(i, n, n);
}

void cdrom_start(uint32_t words) {
    DmaPaced &r = dma.cdrom;
    if (r.active) return;
    r.active = 1;
    r.started = 0;
    r.total = r.remaining = words;
    r.credit = 0;
    r.start_address = dma.ch[DMA_CDROM].madr & 0xFFFFFF;
    cd_history_begin(r.start_address, words);
    if (words == 0) {
        cd_history_end(0, false);
        r.active = 0;
        dma_complete(DMA_CDROM);
    }
}

inline bool in_stack_window(uint32_t off) { return off >= 0x1C0000u && off <= 0x1FFFFFu; }

void cdrom_step(uint32_t n) {
    DmaPaced &r = dma.cdrom;
    if (!r.active || !running(DMA_CDROM) || from_ram(DMA_CDROM) || !core_services.cdrom_dma_ready()) return;
    r.credit = (0xFFFFFFFFu - r.credit < n) ? 0xFFFFFFFFu : r.credit + n;
    uint32_t addr = mem_dma_word_offset(dma.ch[DMA_CDROM].madr);
    if (!r.started) {
        r.started = 1;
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
    r.credit -= moved;
    dma.ch[DMA_CDROM].madr = addr;
    if (r.remaining == 0) {
        cd_history_end(r.total, false);
        uint32_t start = mem_dma_word_offset(r.start_address);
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

void walk_finished(void *, int error) {
    DmaListWalk &w = dma.walk;
    note_walk(w, error, false);
    ++dma_records.stats.walks;
    dma_records.stats.walk_words += w.total_words;
    if (error) ++dma_records.stats.walk_errors;
    core_services.present_gpu_timeline_push(5, w.start, w.total_words);
    dma.ch[DMA_GPU].madr = error ? w.current : 0xFFFFFFu;
    core_services.gpu_packet_source_reset();
    dma_complete(DMA_GPU);
}

void gpu_header_seen(void *, uint32_t address, uint32_t header) {
    core_services.ws_packet_header_check(address, header);
}

int gpu_packet_begin(void *, uint32_t address, uint32_t words) {
    core_services.ws_packet_begin(address, words);
    if (words == 0) core_services.gpu_count_packet(address, words);
    return 1;
}

void gpu_packet_word(void *, uint32_t address, uint32_t word) {
    core_services.gpu_set_packet_source(address);
    core_services.gpu_gp0_port_write(word);
}

uint32_t sat_add(uint32_t a, uint32_t b) { return 0xFFFFFFFFu - a < b ? 0xFFFFFFFFu : a + b; }

inline uint32_t dma_min32(uint32_t a, uint32_t b) { return a < b ? a : b; }

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put_paced(uint8_t *p, const DmaPaced &r) {
    p[0] = r.active;
    p[1] = r.started;
    put32(p + 2, r.total);
    put32(p + 6, r.remaining);
    put32(p + 10, r.credit);
    put32(p + 14, r.start_address);
}
void get_paced(const uint8_t *p, DmaPaced &r) {
    r.active = p[0];
    r.started = p[1];
    r.total = get32(p + 2);
    r.remaining = get32(p + 6);
    r.credit = get32(p + 10);
    r.start_address = get32(p + 14);
}

}  // namespace

namespace {
// List words lie at RAM offsets: read straight from RAM unless a mode wants
// the full read (lockstep, a state-shard capture, the debug read watch) or
// the word is in an extra memory window.
uint32_t gpu_list_read(uint32_t address) {
    if ((lockstep_mode | state_shard_capture_active | mem_read_watch_active) == 0 && address <= mem_ram_mask - 3) {
        uint32_t v;
        std::memcpy(&v, mem_ram + address, 4);
        return v;
    }
    return mem_read32(address);
}
}  // namespace

const DmaListOps dma_gpu_list_ops = {mem_dma_word_offset, gpu_list_read,   gpu_header_seen,
                                     gpu_packet_begin,    gpu_packet_word, walk_finished};

// --------------------------------------------------------------- registers

uint32_t dma_dicr_read() {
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
    uint32_t i = (address - 0x1F801080u) >> 4;
    switch (address & 0xC) {
    case 0: return dma.ch[i].madr;
    case 4: return dma.ch[i].bcr;
    case 8:
        if (i == DMA_GPU) {
            ++dma_records.gpu_ot.chcr_reads;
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
void dicr_edge(uint32_t old) {
    if (!master(old) && master(dma.dicr)) irq_raise(IRQ_DMA, (dma.dicr >> 24) & 0x7F);
}
}  // namespace

void dma_reg_write(uint32_t address, uint32_t value, uint32_t lanes) {
    if (address < 0x1F801080u || address > 0x1F8010FFu) return;
    auto merge = [&](uint32_t old) { return (old & ~lanes) | (value & lanes); };
    if (address >= 0x1F8010F0u) {
        switch (address & ~3u) {
        case 0x1F8010F0u: dma.dpcr = merge(dma.dpcr); break;
        case 0x1F8010F4u: {
            uint32_t old = dma.dicr;
            uint32_t m = lanes & 0xFF807Fu;
            uint32_t now = (old & ~m) | (value & m);
            now &= ~(value & lanes & 0x7F000000u);
            dma.dicr = now & 0x7FFFFFFFu;
            trace(87, 7, value, address, lanes, old);
            dicr_edge(old);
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
        if (!(lanes & 0xFF000000u)) break;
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
    dma.ch[i].chcr &= ~kChcrTrigger;
    const bool list = i == DMA_GPU && sync_mode(i) == 2 && from_ram(i);
    const uint32_t words = transfer_words(i);
    if (!list && words > DMA_MAX_BLOCK_WORDS) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "DMA ch%u insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", i, words,
                      dma.ch[i].madr, dma.ch[i].bcr, dma.ch[i].chcr);
        core_fatal_halt(text);
    }
    DepthScope scope(static_cast<int32_t>(i));
    ++dma_records.stats.starts[i];
    trace(83, i, words, dma.ch[i].madr, 0xFFFFFFFFu, dma.dicr);
    cpu_event_record(6, 83, (i << 24) | (words & 0xFFFFFF));
    switch (i) {
    case DMA_MDEC_IN:
    case DMA_MDEC_OUT: {
        DmaPaced &r = dma.mdec[i];
        if (r.active) break;
        r = DmaPaced{};
        r.active = 1;
        r.total = r.remaining = words;
        break;
    }
    case DMA_GPU:
        if (list) {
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
            dma_records.walk_start_cycle = cpu_cycles_now();
            core_services.present_gpu_timeline_push(4, addr, cpu_cycles_now());
            dma_gpu_list_drain();
        } else {
            gpu_block_transfer();
        }
        break;
    case DMA_CDROM:
        if (from_ram(i)) {
            dma.ch[i].chcr &= ~(kChcrBusy | kChcrTrigger);
            break;
        }
        cdrom_start(words);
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
        uint64_t cycles = static_cast<uint64_t>(n) * 48;
        set_pending(i, n, cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles));
        break;
    }
    case DMA_PIO: {
        uint32_t n = count_words(i);
        uint32_t addr = mem_dma_word_offset(dma.ch[i].madr);
        for (uint32_t k = 0; k < n; ++k) {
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

void dma_stop_channel(uint32_t i) {
    if (i > 6) return;
    if (i <= DMA_MDEC_OUT) dma.mdec[i] = DmaPaced{};
    if (i == DMA_CDROM) {
        if (dma.cdrom.active) cd_history_end(dma.cdrom.total - dma.cdrom.remaining, true);
        dma.cdrom = DmaPaced{};
    }
    if (i == DMA_GPU && dma.walk.active) {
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
    const uint32_t before = dma.dicr;
    if ((dma.dicr & (1u << (16 + i))) && (dma.dicr & 0x800000u)) {
        uint32_t old = dma.dicr;
        dma.dicr |= 1u << (24 + i);
        if (!master(old) && master(dma.dicr)) irq_raise(IRQ_DMA, (dma.dicr >> 24) & 0x7F);
    }
    trace(67, i, 0, dma.ch[i].madr, 0, before);
    cpu_event_record(6, 67, i);
    cpu_event_record(10, 67, i);
}

void dma_mdec_step(uint32_t i, uint32_t n) {
    DmaPaced &r = dma.mdec[i];
    if (!r.active || !running(i)) return;
    const bool wrong = (i == DMA_MDEC_IN) ? !from_ram(i) : from_ram(i);
    if (wrong) {
        r = DmaPaced{};
        dma_complete(i);
        return;
    }
    bool (*request)() = i == DMA_MDEC_IN ? core_services.mdec_in_request : core_services.mdec_out_request;
    if (!request()) return;
    const uint32_t cost = i == DMA_MDEC_IN ? 1 : 14;
    r.credit = sat_add(r.credit, n);
    uint32_t possible = r.credit / cost;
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
    r.credit -= moved * cost;
    if (r.remaining == 0) {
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
        if (n >= p.cycles_left) {
            p = DmaPending{};
            dma_complete(i);
        } else {
            p.cycles_left -= n;
        }
    }
}

void dma_gpu_list_drain() {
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
        uint32_t d = slices ? cpu_next_event_distance() : dma_list_distance(&dma.walk);
        dma_records.stats.drain_cycles += d;
        held += d;
        cpu_add_cycles(d);
        cpu_run_events();
        if (!dma.walk.active || dma.walk.total_words == before) break;
    }
    if (steps)
        hold_record(uint32_t(held > 0xFFFFFFFFull ? 0xFFFFFFFFull : held), dma.walk.total_words - words_before, steps,
                    uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                                 .count()),
                    kick_pc, madr, dma.walk.active && running(DMA_GPU));
}

// ------------------------------------------------------------- distances

uint32_t dma_list_cycles_to_end(const DmaListWalk *w, uint32_t horizon) {
    if (!w->active) return CLOCK_NO_EVENT;
    // The same costs as dma_list_step: a header with words is free and its
    // packet start costs 1, each word 1, an empty node 1.
    uint64_t t = w->wait ? w->wait : 1;
    uint8_t phase = w->phase;
    uint32_t words = w->packet_words, sent = w->words_sent, next = w->next, current = w->current;
    uint32_t nodes = w->nodes;
    while (t < horizon) {
        if (phase == 1) {
            if (nodes >= w->node_limit) return static_cast<uint32_t>(t);
            const uint32_t header = mem_raw_read32(mem_dma_word_offset(current));
            ++nodes;
            words = header >> 24;
            next = header & 0xFFFFFF;
            sent = 0;
            if (words == 0) {
                if (next == 0xFFFFFF) return static_cast<uint32_t>(t);
                current = mem_dma_word_offset(next);
                t += 1;
                continue;
            }
            phase = 2;
        }
        if (phase == 2) {
            t += 1;
            phase = 3;
        }
        t += (words > sent ? words - sent : 1) - 1;  // the packet's last word
        if (next == 0xFFFFFF) return static_cast<uint32_t>(t < horizon ? t : horizon);
        current = mem_dma_word_offset(next);
        phase = 1;
        t += 1;
    }
    return horizon;
}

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

namespace {
}  // namespace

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

int dma_cdrom_busy() {
    return dma.cdrom.active && busy(DMA_CDROM) && (dma.dpcr & 0x8000u) && !from_ram(DMA_CDROM) ? 1 : 0;
}

int dma_gpu_list_active() { return dma.walk.active ? 1 : 0; }

void dma_reset() {
    std::memset(static_cast<void *>(&dma), 0, sizeof(dma));
    dma.dpcr = DMA_DPCR_RESET;
    dma.current_channel = -1;
    record_reset(dma_records);
    drain_active = false;
    list_word_runs = true;
    read_ahead = ReadAhead{};
    read_ahead_memory = true;
    read_ahead_counts[0] = read_ahead_counts[1] = 0;
}

uint32_t dma_walk_history(DmaWalkRecord out[DMA_WALK_HISTORY]) {
    for (uint32_t i = 0; i < dma_records.walk_history_count; ++i) out[i] = dma_records.walk_history[i];
    return dma_records.walk_history_count;
}

uint64_t dma_cdrom_history_count() { return dma_records.cd_history_count; }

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
    if (i > 6) return {};
    if (i <= DMA_MDEC_OUT && dma.mdec[i].active) return {dma.mdec[i].remaining, dma.mdec[i].credit};
    if (i == DMA_CDROM && dma.cdrom.active) return {dma.cdrom.remaining, dma.cdrom.credit};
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

void dma_list_start(DmaListWalk *w, uint32_t start, uint32_t limit) {
    *w = DmaListWalk{};
    w->active = 1;
    w->phase = 1;
    w->start = w->current = start;
    w->wait = 1;
    w->node_limit = limit;
    w->packets = 0xFFFFFFFFu;
}

void dma_list_reset(DmaListWalk *w) { *w = DmaListWalk{}; }

uint32_t dma_list_distance(const DmaListWalk *w) {
    if (!w->active) return CLOCK_NO_EVENT;
    return w->wait ? w->wait : 1;
}

namespace {
// The callbacks of a walk through its table, and the GPU list's own called
// directly (the walk the CPU waits for, ten million words in a busy minute).
// `plain` says a run of words may be read straight from RAM (worked out
// once a run: the GPU cannot change the modes that want the full read).
struct ListCallsAny {
    static constexpr bool kRamRuns = false;
    static bool plain_reads() { return false; }
    static uint32_t translate(const DmaListOps *o, uint32_t a) { return o->translate(a); }
    static uint32_t read_word(const DmaListOps *o, uint32_t a, bool) { return o->read_word(a); }
    static void packet_word(const DmaListOps *o, void *user, uint32_t a, uint32_t v) { o->packet_word(user, a, v); }
};
struct ListCallsGpu {
    // A run whose words all lie in RAM below its mirrors translates to the
    // same offsets one after the other (mem_dma_word_offset keeps such an
    // address as it is), so it is read from RAM in place.
    static constexpr bool kRamRuns = true;
    static bool plain_reads() { return (lockstep_mode | state_shard_capture_active | mem_read_watch_active) == 0; }
    static uint32_t translate(const DmaListOps *, uint32_t a) { return mem_dma_word_offset(a); }
    static uint32_t read_word(const DmaListOps *, uint32_t a, bool plain) {
        if (plain && a <= mem_ram_mask - 3) {
            uint32_t v;
            std::memcpy(&v, mem_ram + a, 4);
            return v;
        }
        return gpu_list_read(a);
    }
    static void packet_word(const DmaListOps *, void *user, uint32_t a, uint32_t v) { gpu_packet_word(user, a, v); }
};

template <class Calls>
void list_step(DmaListWalk *w, uint32_t cycles, const DmaListOps *ops, void *user) {
    if (!w->active || cycles == 0) return;
    uint32_t remaining = cycles;
    auto end = [&](int error) {
        w->active = 0;
        w->error = static_cast<uint8_t>(error);
        w->wait = 0;
        ops->finished(user, error);
    };
    for (;;) {
        if (remaining < w->wait) {
            w->wait -= remaining;
            return;
        }
        remaining -= w->wait;
        w->wait = 0;
        uint32_t cost = 0;
        switch (w->phase) {
        case 1: {
            if (w->nodes >= w->node_limit) {
                end(1);
                return;
            }
            uint32_t addr = Calls::translate(ops, w->current);
            uint32_t header = Calls::read_word(ops, addr, Calls::plain_reads());
            ops->header_seen(user, addr, header);
            ++w->nodes;
            ++w->total_words;
            w->packet_words = header >> 24;
            w->words_sent = 0;
            w->next = header & 0xFFFFFF;
            if (w->packet_words > 0) {
                w->phase = 2;
                cost = 0;
            } else {
                ++w->packets;
                w->send = static_cast<uint8_t>(ops->packet_begin(user, addr, 0) ? 1 : 0);
                if (w->next == 0xFFFFFF) {
                    end(0);
                    return;
                }
                w->current = Calls::translate(ops, w->next);
                cost = 1;
            }
            break;
        }
        case 2:
            w->send = static_cast<uint8_t>(
                ops->packet_begin(user, Calls::translate(ops, w->current), w->packet_words) ? 1 : 0);
            w->phase = 3;
            cost = 1;
            break;
        default: {
            // One word a cycle: this one now, then each further word the
            // step's cycles reach, a cycle after the one before it (with
            // runs off, this one only).
            const uint32_t words = w->packet_words, base = w->current + 4;
            uint32_t sent = w->words_sent;
            uint32_t n = words > sent ? words - sent : 1;
            if (!list_word_runs) n = 1;
            else if (n - 1 > remaining) n = remaining + 1;
            remaining -= n - 1;
            const uint32_t last = sent + n;
            if (!w->send) {
                for (; sent < last; ++w->total_words) {
                    (void)Calls::translate(ops, base + 4 * sent);
                    w->words_sent = ++sent;
                }
            } else if (Calls::plain_reads()) {
                const uint32_t first = (base + 4 * sent) & 0xFFFFFCu;
                if (Calls::kRamRuns && mem_ram_mask < 0x800000u && first + 4 * (last - sent) <= mem_ram_mask + 1u &&
                    first + 4 * (last - sent) > first) {
                    for (uint32_t addr = first; sent < last; ++w->total_words, addr += 4) {
                        uint32_t v;
                        std::memcpy(&v, mem_ram + addr, 4);
                        Calls::packet_word(ops, user, addr, v);
                        w->words_sent = ++sent;
                    }
                }
                for (; sent < last; ++w->total_words) {
                    const uint32_t addr = Calls::translate(ops, base + 4 * sent);
                    Calls::packet_word(ops, user, addr, Calls::read_word(ops, addr, true));
                    w->words_sent = ++sent;
                }
            } else {
                for (; sent < last; ++w->total_words) {
                    const uint32_t addr = Calls::translate(ops, base + 4 * sent);
                    Calls::packet_word(ops, user, addr, Calls::read_word(ops, addr, false));
                    w->words_sent = ++sent;
                }
            }
            if (sent >= words) {
                if (w->next == 0xFFFFFF) {
                    end(0);
                    return;
                }
                w->phase = 1;
                w->current = Calls::translate(ops, w->next);
            }
            cost = 1;
            break;
        }
        }
        w->wait = cost;
        if (cost && remaining == 0) return;
    }
}
}  // namespace

void dma_list_step(DmaListWalk *w, uint32_t cycles, const DmaListOps *ops, void *user) {
    if (ops == &dma_gpu_list_ops) list_step<ListCallsGpu>(w, cycles, ops, user);
    else list_step<ListCallsAny>(w, cycles, ops, user);
}

void dma_list_set_word_runs(int on) { list_word_runs = on != 0; }

// ------------------------------------------------------------ save state

uint32_t dma_state_size() { return DMA_STATE_SIZE; }

void dma_state_save(uint8_t *b) {
    std::memset(b, 0, DMA_STATE_SIZE);
    for (int i = 0; i < 7; ++i) {
        put32(b + 12 * i, dma.ch[i].madr);
        put32(b + 12 * i + 4, dma.ch[i].bcr);
        put32(b + 12 * i + 8, dma.ch[i].chcr);
    }
    put32(b + 84, dma.dpcr);
    put32(b + 88, dma.dicr & 0x7FFFFFFFu);
    put_paced(b + 92, dma.mdec[0]);
    put_paced(b + 110, dma.mdec[1]);
    put_paced(b + 128, dma.cdrom);
    uint8_t *w = b + 146;
    const DmaListWalk &k = dma.walk;
    w[0] = k.active;
    w[1] = k.phase;
    w[2] = k.send;
    w[3] = k.error;
    const uint32_t words[10] = {k.start, k.current, k.next, k.packet_words, k.words_sent,
                                k.wait,  k.nodes,   k.node_limit, k.total_words, k.packets};
    for (int i = 0; i < 10; ++i) put32(w + 4 + 4 * i, words[i]);
    for (int i = 0; i < 7; ++i) {
        uint8_t *p = b + 190 + 9 * i;
        p[0] = dma.pending[i].pending;
        put32(p + 1, dma.pending[i].words);
        put32(p + 5, dma.pending[i].cycles_left);
    }
}

const char *dma_state_problem(const uint8_t *b, size_t size) {
    if (!b || size != DMA_STATE_SIZE) return "bad size";
    const uint8_t *w = b + 146;
    if (w[0] > 1 || w[2] > 1 || w[3] > 1) return "list-walk flag out of range";
    if (w[1] > 3) return "list-walk phase out of range";
    if (get32(w + 4 + 4 * 4) > get32(w + 4 + 4 * 3)) return "list-walk words out of range";
    for (int i = 0; i < 3; ++i) {
        const uint8_t *p = b + 92 + 18 * i;
        if (p[0] > 1 || p[1] > 1) return "paced-transfer flag out of range";
        if (get32(p + 6) > get32(p + 2)) return "paced-transfer words out of range";
    }
    for (int i = 0; i < 7; ++i)
        if (b[190 + 9 * i] > 1) return "pending-transfer flag out of range";
    return nullptr;
}

int dma_state_load(const uint8_t *b, size_t size) {
    if (dma_state_problem(b, size)) return 0;
    const uint8_t *w = b + 146;
    DmaListWalk k{};
    k.active = w[0];
    k.phase = w[1];
    k.send = w[2];
    k.error = w[3];
    uint32_t *fields[10] = {&k.start, &k.current, &k.next, &k.packet_words, &k.words_sent,
                            &k.wait,  &k.nodes,   &k.node_limit, &k.total_words, &k.packets};
    for (int i = 0; i < 10; ++i) *fields[i] = get32(w + 4 + 4 * i);
    if (k.words_sent > k.packet_words || k.phase > 3) return 0;
    const bool was_active = dma.walk.active;
    for (int i = 0; i < 7; ++i) {
        dma.ch[i].madr = get32(b + 12 * i);
        dma.ch[i].bcr = get32(b + 12 * i + 4);
        dma.ch[i].chcr = get32(b + 12 * i + 8);
    }
    dma.dpcr = get32(b + 84);
    dma.dicr = get32(b + 88) & 0x7FFFFFFFu;
    get_paced(b + 92, dma.mdec[0]);
    get_paced(b + 110, dma.mdec[1]);
    get_paced(b + 128, dma.cdrom);
    dma.walk = k;
    for (int i = 0; i < 7; ++i) {
        const uint8_t *p = b + 190 + 9 * i;
        dma.pending[i].pending = p[0];
        dma.pending[i].words = get32(p + 1);
        dma.pending[i].cycles_left = get32(p + 5);
    }
    if (was_active || k.active) core_services.gpu_packet_source_reset();
    if (k.active) {
        core_services.ws_hud_squash_ot_walk(k.start);
        core_services.gpu_set_packet_count(k.packets);
    }
    return 1;
}
