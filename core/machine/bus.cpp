// Guest memory map: decode, the six entries with their hook chain, raw and
// host access, the store bookkeeping, fast RAM reads and the BIOS load.
#include "core/machine/bus.h"

#include <cstdio>
#include <cstring>

#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/machine/extra_memory.h"
#include "core/machine/io.h"
#include "core/machine/irq.h"
#include "core/machine/layout.h"
#include "core/machine/services.h"
#include "base/env_switch.h"
#include "base/log.h"

uint8_t mem_ram[MEM_RAM_ARRAY_SIZE];
uint8_t mem_scratchpad[MEM_SCRATCHPAD_SIZE];
uint8_t mem_bios_rom[MEM_BIOS_SIZE];
uint32_t mem_ram_size_bytes = 0x200000;
uint32_t mem_ram_mask = 0x1FFFFF;
uint8_t *mem_ram_ptr = mem_ram;
bool mem_ram_size_request = false;
uint32_t mem_cache_control = 0;
uint32_t *mem_sr_ptr = nullptr;
uint32_t bios_rom_word_sum_value = 0;

MemModeWords mem_mode_words = {};
int32_t irq_service_depth = 0;
uint32_t lockstep_reentry = 0;
void (*ovl_write_observer)(uint32_t, uint32_t) = nullptr;
uint32_t mem_store_observers = 0;
// The kernel's low 64 KiB is watched from the start (256 chunks).
uint8_t mem_store_watch[MEM_WATCH_CHUNKS] = {
#define QV_WATCH_16 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
#define QV_WATCH_256 QV_WATCH_16 QV_WATCH_16 QV_WATCH_16 QV_WATCH_16 QV_WATCH_16 QV_WATCH_16 QV_WATCH_16 QV_WATCH_16 \
    QV_WATCH_16 QV_WATCH_16 QV_WATCH_16 QV_WATCH_16 QV_WATCH_16 QV_WATCH_16 QV_WATCH_16 QV_WATCH_16
    QV_WATCH_256
#undef QV_WATCH_256
#undef QV_WATCH_16
};
static_assert(0x10000 >> MEM_WATCH_SHIFT == 256, "the initial marks cover the kernel's 64 KiB");
void (*mem_reset_hook)() = nullptr;

MemStoreLatch mem_store_latch = {false, 0xFFFFFFFFu, 0};
uint64_t mem_store_count = 0;
D44Record *mem_d44_ring = nullptr;
uint64_t mem_d44_seq = 0;

namespace {

uint32_t code_page_bitmap[MEM_PAGE_COUNT / 32];
uint32_t code_page_writes[MEM_PAGE_COUNT];

// Little-endian read of w bytes at off of an array of `size` bytes; bytes
// past the end of the array read as 0 (a misaligned access at the very end).
inline uint32_t array_read(const uint8_t *base, uint32_t size, uint32_t off, uint32_t w) {
    if (off + w <= size) {
        if (w == 1) return base[off];
        if (w == 2) {
            uint16_t v;
            std::memcpy(&v, base + off, 2);
            return v;
        }
        uint32_t v;
        std::memcpy(&v, base + off, 4);
        return v;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < w; ++i)
        if (off + i < size) v |= static_cast<uint32_t>(base[off + i]) << (8 * i);
    return v;
}

// Little-endian write; bytes past the end of the array are dropped.
inline void array_write(uint8_t *base, uint32_t size, uint32_t off, uint32_t w, uint32_t v) {
    if (off + w <= size) {
        if (w == 1) {
            base[off] = static_cast<uint8_t>(v);
        } else if (w == 2) {
            uint16_t h = static_cast<uint16_t>(v);
            std::memcpy(base + off, &h, 2);
        } else {
            std::memcpy(base + off, &v, 4);
        }
        return;
    }
    for (uint32_t i = 0; i < w; ++i)
        if (off + i < size) base[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint32_t width_mask(uint32_t w) { return w == 4 ? 0xFFFFFFFFu : (w == 2 ? 0xFFFFu : 0xFFu); }

// Window lookup: the whole access must lie inside the window's size.
inline bool window_fits(const MemWindow &win, uint32_t off, uint32_t w) {
    return win.data && off < win.size && win.size - off >= w;
}

template <uint32_t W>
uint32_t raw_read(uint32_t a) {
    if (W == 4 && a == MEM_CACHE_CONTROL_ADDR) return mem_cache_control;
    if (a >= 0xC0000000u) return 0;
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p < 0x800000u) {
        const uint32_t o = p & mem_ram_mask;
        uint32_t v = array_read(mem_ram, MEM_RAM_ARRAY_SIZE, o, W);
        if (W == 4 && mem_read_watch_active) core_services.dbg_read_watch_note(o, v);
        return v;
    }
    if (p < 0x1000000u) {
        uint32_t off = p - 0x800000u;
        return window_fits(mem_extra_low, off, W) ? array_read(mem_extra_low.data, mem_extra_low.size, off, W) : 0;
    }
    if (p < 0x1F000000u) return 0;
    if (p < MEM_SCRATCHPAD_BASE) {
        uint32_t off = p - 0x1F000000u;
        return window_fits(mem_extra_high, off, W) ? array_read(mem_extra_high.data, mem_extra_high.size, off, W)
                                                    : width_mask(W);
    }
    if (p < MEM_SCRATCHPAD_BASE + MEM_SCRATCHPAD_SIZE)
        return array_read(mem_scratchpad, MEM_SCRATCHPAD_SIZE, p - MEM_SCRATCHPAD_BASE, W);
    if (p >= MEM_IO_BASE && p <= MEM_IO_END) {
        if (W == 1) return mem_io_read8(p);
        if (W == 4) return mem_io_read32(p);
        if (gl_render_pass_active && !core_services.gl_render_pass_device_read(p, 2)) return 0;
        cpu_io_sync();
        return mem_io_read16(p);
    }
    if (p >= MEM_ROM_BASE && p < MEM_ROM_BASE + MEM_BIOS_SIZE)
        return array_read(mem_bios_rom, MEM_BIOS_SIZE, p - MEM_ROM_BASE, W);
    return 0;
}

int evcb_switch_cached = -1;

bool evcb_guard_switch() {
    int &cached = evcb_switch_cached;
    if (cached < 0) {
        auto v = env_text("PSX_CRELL_CARD_EVCB_PROTECT");
        cached = (v && !v->empty() && (*v)[0] == '1') ? 1 : 0;
    }
    return cached == 1;
}

inline uint32_t ram_word(uint32_t o) { return array_read(mem_ram, MEM_RAM_ARRAY_SIZE, o, 4); }

// BIOS word-store guards; true when the store must be dropped.
bool bios_store_guard_drops(uint32_t o, uint32_t v) {
    const GuestLayout &g = guest_layout;
    if (!g.bios_store_guards || !cpu_game_started()) return false;
    if (o < 16 && mem_bios_store_site(g.low16_site.pc, g.low16_site.rom)) return true;
    if (o == 0) {
        for (uint32_t i = 0; i < g.zero_store_pc_count && i < 8; ++i)
            if (last_store_pc == g.zero_store_pcs[i]) return true;
        for (uint32_t i = 0; i < g.zero_store_site_count && i < 8; ++i)
            if (mem_bios_store_site(g.zero_store_sites[i].pc, g.zero_store_sites[i].rom)) return true;
    }
    if (v == 0x2000 && o >= 4 && o + 8 < 0x800000u && g.memcard_evcb_guard && evcb_guard_switch() &&
        mem_bios_store_site(g.memcard_evcb_site.pc, g.memcard_evcb_site.rom)) {
        uint32_t status = ram_word(o + 4);
        if (ram_word(o) == 0x4000 && ram_word(o - 4) == 0xF0000011u && ram_word(o + 8) == 0x2000 &&
            (status == 0x4 || status == 0x8000 || status == 0x100 || status == 0x200 || status == 0x2000))
            return true;
    }
    return false;
}

void d44_record(uint32_t o, uint32_t v) {
    if (!mem_d44_ring) {
        mem_d44_ring = new D44Record[MEM_D44_RING_SIZE]();
    }
    D44Record &r = mem_d44_ring[mem_d44_seq & (MEM_D44_RING_SIZE - 1)];
    r.seq = mem_d44_seq++;
    r.new_value = v;
    r.old_value = ram_word(o);
    r.store_pc = last_store_pc;
    r.dma_depth = dma_step_depth;
    int32_t ch = dma.current_channel;
    r.dma_channel = static_cast<uint32_t>(ch);
    r.dma_madr = (ch >= 0 && ch < 7) ? dma.ch[ch].madr : 0;
    r.dma_bcr = (ch >= 0 && ch < 7) ? dma.ch[ch].bcr : 0;
    r.frame = static_cast<uint32_t>(host_frame_counter);
}

inline bool page_registered(uint32_t p) { return code_page_bitmap[p >> 5] & (1u << (p & 31)); }

void code_page_hit(uint32_t p, uint32_t o, uint32_t w) {
    ++code_page_writes[p];
    core_services.ovl_blacklist_self_modified(o, w);
}

// One bitmap test for the page of the first byte, a second only when a
// misaligned access crosses into the next page.
inline void mem_note_code_write(uint32_t o, uint32_t w) {
    const uint32_t first = o >> MEM_PAGE_SHIFT;
    if (page_registered(first)) code_page_hit(first, o, w);
    const uint32_t last = ((o + w - 1) >> MEM_PAGE_SHIFT) & (MEM_PAGE_COUNT - 1);
    if (last != first && page_registered(last)) code_page_hit(last, o, w);
}

template <uint32_t W>
void isolated_store(uint32_t a, uint32_t v) {
    if (lockstep_mode == 1) core_services.lockstep_note_isolated_store(a, v);
    core_services.cpu_icache_isolated_store(mem_cache_control, a, v);
    if ((mem_cache_control & 0x81) == 0x80)
        for (uint32_t i = 0; i < W; ++i) mem_scratchpad[(a + i) & 0x3FF] = static_cast<uint8_t>(v >> (8 * i));
}

// Rare RAM-store work: guards, the watched-word ring and the observers.
// Kept out of line so the common store needs no saved registers.
// Returns true when the store is dropped.
template <uint32_t W>
__attribute__((noinline)) bool ram_store_rare(uint32_t o, uint32_t v) {
    if (W == 4) {
        if (guest_layout.bios_store_guards && bios_store_guard_drops(o, v)) return true;
        if (guest_layout.d44_watch_enabled && o == guest_layout.d44_watch_offset) d44_record(o, v);
    }
    if (mem_store_observers & MEM_OBSERVE_PARITY) {
        uint32_t tag = (dma_step_depth > 0 && dma.current_pc) ? dma.current_pc : last_store_pc;
        core_services.dbg_parity_note_store(o, W, tag);
    }
    if (mem_store_observers & MEM_OBSERVE_MCD_TRACE) core_services.mcd_trace_ram_write(o, v, W);
    if (mem_store_observers & MEM_OBSERVE_WTRACE) core_services.dbg_wtrace_note_store(o, v, W);
    return false;
}

inline bool store_chunk_watched(uint32_t chunk) { return mem_store_watch[chunk] != 0; }

// The windowed observers, for a store whose page is marked.
template <uint32_t W>
__attribute__((noinline)) void ram_store_watched(uint32_t o, uint32_t v) {
    if (mem_store_observers & MEM_OBSERVE_KERNEL) core_services.mem_note_kernel_store(o);
    if (mem_store_observers & MEM_OBSERVE_TEXT) core_services.mem_text_note_store(o, v, W);
}

template <uint32_t W>
inline void ram_store(uint32_t o, uint32_t v) {
    const uint32_t rare = (W == 4 ? (guest_layout.bios_store_guards | guest_layout.d44_watch_enabled) : 0) |
                          (mem_store_observers & ~MEM_OBSERVE_WINDOWED);
    if (__builtin_expect(rare != 0, 0) && ram_store_rare<W>(o, v)) return;
    const uint32_t first = o >> MEM_WATCH_SHIFT;
    const uint32_t last = ((o + W - 1) >> MEM_WATCH_SHIFT) & (MEM_WATCH_CHUNKS - 1);
    if (__builtin_expect(store_chunk_watched(first) || (W > 1 && store_chunk_watched(last)), 0)) {
        // Code words lie only in watched chunks: a store onto one of them
        // (by the CPU, DMA or the host) moves the code epoch.
        if (mem_code_words_hit(o, W)) mem_code_epoch_bump();
        if (mem_store_observers & MEM_OBSERVE_WINDOWED) ram_store_watched<W>(o, v);
    }
    mem_note_code_write(o, W);
    if (__builtin_expect((dma_step_depth | host_store_depth) != 0, 0) && (dma_step_depth > 0 || host_store_depth > 0))
        core_services.pgxp_store_invalidate(o);
    array_write(mem_ram, MEM_RAM_ARRAY_SIZE, o, W, v);
}

// Every region but RAM.
template <uint32_t W>
__attribute__((noinline)) void raw_write_other(uint32_t a, uint32_t v) {
    if (W == 4 && a == MEM_CACHE_CONTROL_ADDR) {
        mem_cache_control = v;
        return;
    }
    if (a >= 0xC0000000u) return;
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p < 0x1000000u) {
        uint32_t off = p - 0x800000u;
        if (window_fits(mem_extra_low, off, W)) array_write(mem_extra_low.data, mem_extra_low.size, off, W, v);
        return;
    }
    if (p < 0x1F000000u) return;
    if (p < MEM_SCRATCHPAD_BASE) {
        uint32_t off = p - 0x1F000000u;
        if (window_fits(mem_extra_high, off, W)) array_write(mem_extra_high.data, mem_extra_high.size, off, W, v);
        return;
    }
    if (p < MEM_SCRATCHPAD_BASE + MEM_SCRATCHPAD_SIZE) {
        if (dma_step_depth > 0 || host_store_depth > 0) core_services.pgxp_store_invalidate(p);
        array_write(mem_scratchpad, MEM_SCRATCHPAD_SIZE, p - MEM_SCRATCHPAD_BASE, W, v);
        return;
    }
    if (p >= MEM_IO_BASE && p <= MEM_IO_END) {
        if (W == 1) mem_io_write8(p, v);
        else if (W == 2) mem_io_write16(p, v);
        else mem_io_write32(p, v);
    }
    // ROM and everything else: dropped.
}

template <uint32_t W>
inline void raw_write(uint32_t a, uint32_t v) {
    ++mem_store_count;
    if (mem_store_latch.armed) {
        if (W == 4) {
            mem_store_latch.last_address = a;
            mem_store_latch.last_value = v;
        } else {
            mem_store_latch.last_address = 0xFFFFFFFFu;
        }
    }
    if (mem_cache_isolated()) {
        isolated_store<W>(a, v);
        return;
    }
    // RAM: below 0xC0000000 with physical address under 0x800000.
    if (a < 0xC0000000u && (a & 0x1F800000u) == 0) {
        ram_store<W>(a & mem_ram_mask, v);
        return;
    }
    raw_write_other<W>(a, v);
}

template <uint32_t W>
uint32_t entry_read(uint32_t a) {
    if ((lockstep_mode | state_shard_capture_active) == 0) return raw_read<W>(a);
    if (lockstep_mode == 2) return core_services.lockstep_trace_load(a, W, 0) & width_mask(W);
    if (state_shard_capture_active && dma_step_depth == 0 && !irq_in_handler())
        core_services.state_shard_note_read(a, W);
    if (lockstep_mode == 1 && !lockstep_reentry && irq_service_depth == 0 && dma_step_depth <= 0) {
        lockstep_reentry = 1;
        uint32_t v = raw_read<W>(a);
        lockstep_reentry = 0;
        if (!irq_in_handler()) core_services.lockstep_trace_load(a, W, v);
        return v & width_mask(W);
    }
    return raw_read<W>(a);
}

template <uint32_t W>
void entry_write(uint32_t a, uint32_t v) {
    v &= width_mask(W);
    if (ovl_write_observer) ovl_write_observer(a, v);
    if (gl_render_pass_active) {
        mem_render_pass_store(a, v, W);
        return;
    }
    if ((lockstep_mode | state_shard_capture_active) == 0) {
        raw_write<W>(a, v);
        return;
    }
    if (lockstep_mode == 2) {
        core_services.lockstep_trace_store(a, W, v);
        return;
    }
    if (state_shard_capture_active) {
        if (dma_step_depth > 0)
            core_services.state_shard_poison_dma();
        else if (!irq_in_handler())
            core_services.state_shard_note_write(a, W);
    }
    if (lockstep_mode == 1 && !lockstep_reentry && irq_service_depth == 0 && dma_step_depth <= 0) {
        if (!irq_in_handler()) core_services.lockstep_trace_store(a, W, v);
        lockstep_reentry = 1;
        raw_write<W>(a, v);
        lockstep_reentry = 0;
        return;
    }
    raw_write<W>(a, v);
}

struct HostStoreScope {
    HostStoreScope() { ++host_store_depth; }
    ~HostStoreScope() { --host_store_depth; }
};

void reset_memory_state() {
    mem_apply_ram_size();
    std::memset(mem_ram, 0, sizeof(mem_ram));
    std::memset(mem_code_words, 0, sizeof(mem_code_words));
    mem_code_epoch_bump();
    std::memset(mem_scratchpad, 0, sizeof(mem_scratchpad));
    mem_ram_size_reg = 0;
    std::memset(mem_control_regs, 0, sizeof(mem_control_regs));
    irq_stat = 0;
    irq_mask = 0;
    mem_code_pages_reset();
    // One generation step per reset: the engine's reset moves it itself.
    if (mem_reset_hook) mem_reset_hook();
    else ++mem_code_generation;
}

void compute_rom_sum() {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < MEM_BIOS_SIZE; i += 4) sum += array_read(mem_bios_rom, MEM_BIOS_SIZE, i, 4);
    bios_rom_word_sum_value = sum;
}

}  // namespace

void mem_isolated_store(uint32_t a, uint32_t v, uint32_t width) {
    if (width == 1) isolated_store<1>(a, v & 0xFFu);
    else if (width == 2) isolated_store<2>(a, v & 0xFFFFu);
    else isolated_store<4>(a, v);
}

// ------------------------------------------------------------- entries

uint32_t mem_read8(uint32_t a) { return entry_read<1>(a); }
uint32_t mem_read16(uint32_t a) { return entry_read<2>(a); }
uint32_t mem_read32(uint32_t a) { return entry_read<4>(a); }
namespace {
template <uint32_t W>
inline bool plain_ram_store(uint32_t a, uint32_t v) { return mem_plain_store<W>(a, v); }

template <uint32_t W>
__attribute__((noinline)) void entry_write_full(uint32_t a, uint32_t v) {
    entry_write<W>(a, v);
}
}  // namespace

void mem_write8(uint32_t a, uint32_t v) {
    if (!plain_ram_store<1>(a, v & 0xFFu)) entry_write_full<1>(a, v);
}
void mem_write16(uint32_t a, uint32_t v) {
    if (!plain_ram_store<2>(a, v & 0xFFFFu)) entry_write_full<2>(a, v);
}
void mem_write32(uint32_t a, uint32_t v) {
    if (!plain_ram_store<4>(a, v)) entry_write_full<4>(a, v);
}

void mem_host_write8(uint32_t a, uint32_t v) {
    HostStoreScope scope;
    entry_write<1>(a, v);
}
void mem_host_write16(uint32_t a, uint32_t v) {
    HostStoreScope scope;
    entry_write<2>(a, v);
}
void mem_host_write32(uint32_t a, uint32_t v) {
    HostStoreScope scope;
    entry_write<4>(a, v);
}

uint32_t mem_raw_read8(uint32_t a) { return raw_read<1>(a); }
uint32_t mem_raw_read16(uint32_t a) { return raw_read<2>(a); }
uint32_t mem_raw_read32(uint32_t a) { return raw_read<4>(a); }
void mem_raw_write8(uint32_t a, uint32_t v) { raw_write<1>(a, v & 0xFF); }
void mem_raw_write16(uint32_t a, uint32_t v) { raw_write<2>(a, v & 0xFFFF); }
void mem_raw_write32(uint32_t a, uint32_t v) { raw_write<4>(a, v); }

// ------------------------------------------------------------- queries

int mem_peek32(uint32_t a, uint32_t *out) {
    if (a >= 0xC0000000u || (a & 3)) return 0;
    const uint32_t p = a & 0x1FFFFFFFu;
    const uint8_t *src = nullptr;
    if (p < 0x800000u) {
        uint32_t o = p & mem_ram_mask;
        if (mem_ram_size_bytes - o >= 4) src = mem_ram + o;
    } else if (p >= MEM_SCRATCHPAD_BASE && p - MEM_SCRATCHPAD_BASE <= 0x3FC) {
        src = mem_scratchpad + (p - MEM_SCRATCHPAD_BASE);
    } else if (p >= MEM_ROM_BASE && p - MEM_ROM_BASE <= 0x7FFFC) {
        src = mem_bios_rom + (p - MEM_ROM_BASE);
    }
    if (!src) return 0;
    if (out) std::memcpy(out, src, 4);
    return 1;
}

uint32_t mem_word_offset(uint32_t a) {
    uint32_t w = a & 0x1FFFFFFCu;
    if (w >= 0x800000u && w < 0x1000000u && window_fits(mem_extra_low, w - 0x800000u, 4)) return w;
    return w & mem_ram_mask & 0x7FFFFCu;
}

uint32_t mem_dma_word_offset(uint32_t a) {
    uint32_t w = a & 0xFFFFFCu;
    if (w >= 0x800000u && window_fits(mem_extra_low, w - 0x800000u, 4)) return w;
    return w & mem_ram_mask & 0x7FFFFCu;
}

uint8_t *mem_ram_base() { return mem_ram; }
uint8_t *mem_scratchpad_base() { return mem_scratchpad; }
uint32_t mem_ram_size() { return mem_ram_size_bytes; }
int mem_is_8mb() { return mem_ram_size_bytes > 0x200000u ? 1 : 0; }
void cpu_set_sr_pointer(uint32_t *sr) { mem_sr_ptr = sr; }
uint32_t cpu_sr_value() { return mem_sr_ptr ? *mem_sr_ptr : 0; }
uint32_t bios_rom_word_sum() { return bios_rom_word_sum_value; }

void mem_apply_ram_size() {
    mem_ram_size_bytes = mem_ram_size_request ? 0x800000u : 0x200000u;
    // Another mirror layout changes which bytes an address reads as code.
    if (mem_ram_mask != mem_ram_size_bytes - 1) mem_code_epoch_bump();
    mem_ram_mask = mem_ram_size_bytes - 1;
}

void mem_select_2mb_ram() { mem_ram_size_request = false; }

void mem_load_bios(const char *path) {
    reset_memory_state();
    FILE *f = std::fopen(path, "rb");
    if (!f) log_fatal("cannot open BIOS file: %s", path);
    std::memset(mem_bios_rom, 0, sizeof(mem_bios_rom));
    size_t got = std::fread(mem_bios_rom, 1, MEM_BIOS_SIZE, f);
    std::fclose(f);
    if (got < MEM_BIOS_SIZE)
        log_fatal("BIOS file %s is %zu bytes (expected %d)", path, got, static_cast<int>(MEM_BIOS_SIZE));
    compute_rom_sum();
}

void mem_reset_with_rom(const uint8_t *rom, size_t size) {
    reset_memory_state();
    std::memset(mem_bios_rom, 0, sizeof(mem_bios_rom));
    if (rom && size) std::memcpy(mem_bios_rom, rom, size < MEM_BIOS_SIZE ? size : MEM_BIOS_SIZE);
    compute_rom_sum();
}

void mem_bus_switches_reread() { evcb_switch_cached = -1; }

void mem_clear_low16() {
    std::memset(mem_ram, 0, 16);
    mem_code_epoch_bump();
}

uint32_t host_guest_ram_read(uint32_t address, uint32_t count) {
    const uint32_t size = mem_ram_size_bytes;
    if (size == 0 || size > MEM_RAM_ARRAY_SIZE || count == 0) return 0;
    // Byte by byte, so that a read across the end of RAM wraps to its start
    // as the address itself does; bytes past the fourth do not fit.
    uint32_t v = 0;
    for (uint32_t i = 0; i < count && i < 4; i++) v |= uint32_t(mem_ram[(address + i) & (size - 1)]) << (8 * i);
    return v;
}

int mem_bios_store_site(uint32_t pc, uint32_t rom) {
    if (last_store_pc != pc || !guest_layout.bios_store_guards) return 0;
    uint32_t p = pc & 0x1FFFFFFFu;
    if (p + 4 > 0x800000u) return 0;
    uint32_t r = rom & 0x7FFFFu;
    if (r + 4 > MEM_BIOS_SIZE) return 0;
    return ram_word(p) == array_read(mem_bios_rom, MEM_BIOS_SIZE, r, 4) ? 1 : 0;
}

// ------------------------------------------------------ code-page tracking

namespace {
// Pages of [a, a + n) inside RAM, the last byte clamped to the RAM end;
// false when the range is empty or starts past RAM.
bool ram_page_span(uint32_t a, uint32_t n, uint32_t *first, uint32_t *last) {
    if (n == 0 || a >= mem_ram_size_bytes) return false;
    uint32_t l = a + n - 1;
    if (l < a || l >= mem_ram_size_bytes) l = mem_ram_size_bytes - 1;
    *first = a >> MEM_PAGE_SHIFT;
    *last = l >> MEM_PAGE_SHIFT;
    return true;
}
}  // namespace

void mem_code_pages_mark(uint32_t ram_offset, uint32_t length) {
    uint32_t first = 0, last = 0;
    if (!ram_page_span(ram_offset, length, &first, &last)) return;
    for (uint32_t p = first; p <= last; ++p) {
        code_page_bitmap[p >> 5] |= 1u << (p & 31);
        mem_store_watch_mark_page(p);
    }
}

void mem_store_watch_reset() {
    std::memset(mem_store_watch, 0, sizeof mem_store_watch);
    // Without their watch, stores onto code words would go unseen: the
    // marks go too, and every verdict about code is taken again.
    std::memset(mem_code_words, 0, sizeof mem_code_words);
    mem_code_epoch_bump();
    mem_store_watch_mark_range(0, 0x10000);
    for (uint32_t p = 0; p < MEM_PAGE_COUNT; ++p)
        if (page_registered(p)) mem_store_watch_mark_page(p);
}

uint32_t mem_code_page_writes(uint32_t ram_offset, uint32_t length) {
    uint32_t first = 0, last = 0, sum = 0;
    if (!ram_page_span(ram_offset, length, &first, &last)) return 0;
    for (uint32_t p = first; p <= last; ++p) sum += code_page_writes[p];  // wraps
    return sum;
}

void mem_code_page_writes_bump_all() {
    for (uint32_t &w : code_page_writes) ++w;
}

bool mem_code_page_registered(uint32_t page) {
    return page < MEM_PAGE_COUNT && (code_page_bitmap[page >> 5] & (1u << (page & 31)));
}

uint64_t mem_code_epoch = 1;
uint32_t mem_code_words[MEM_RAM_ARRAY_SIZE / 128];

void mem_code_words_mark(uint32_t o, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t w = ((o >> 2) + k) & (MEM_RAM_ARRAY_SIZE / 4 - 1);
        mem_code_words[w >> 5] |= 1u << (w & 31);
        mem_store_watch[(w << 2) >> MEM_WATCH_SHIFT] = 1;
    }
}

void mem_store_watch_mark_range(uint32_t ram_offset, uint32_t length) {
    if (length == 0) return;
    uint32_t first = (ram_offset & (MEM_RAM_ARRAY_SIZE - 1)) >> MEM_WATCH_SHIFT;
    uint64_t end = static_cast<uint64_t>(ram_offset & (MEM_RAM_ARRAY_SIZE - 1)) + length - 1;
    uint32_t last =
        end >= MEM_RAM_ARRAY_SIZE ? MEM_WATCH_CHUNKS - 1 : static_cast<uint32_t>(end >> MEM_WATCH_SHIFT);
    std::memset(mem_store_watch + first, 1, last - first + 1);
}

void mem_code_pages_reset() {
    std::memset(code_page_bitmap, 0, sizeof(code_page_bitmap));
    std::memset(code_page_writes, 0, sizeof(code_page_writes));
}

// ------------------------------------------------------- fast reads

uint32_t mem_entry_read8(CpuContext *ctx, uint32_t a) { return ctx->read8(a); }
uint32_t mem_entry_read16(CpuContext *ctx, uint32_t a) { return ctx->read16(a); }
uint32_t mem_entry_read32(CpuContext *ctx, uint32_t a) { return ctx->read32(a); }
void mem_ram_store_watched8(uint32_t a, uint32_t v) {
    ++mem_store_count;
    ram_store<1>(a & mem_ram_mask, v & 0xFFu);
}
void mem_ram_store_watched16(uint32_t a, uint32_t v) {
    ++mem_store_count;
    ram_store<2>(a & mem_ram_mask, v & 0xFFFFu);
}
void mem_ram_store_watched32(uint32_t a, uint32_t v) {
    ++mem_store_count;
    ram_store<4>(a & mem_ram_mask, v);
}
void mem_entry_write8(CpuContext *ctx, uint32_t a, uint32_t v) { ctx->write8(a, v); }
void mem_entry_write16(CpuContext *ctx, uint32_t a, uint32_t v) { ctx->write16(a, v); }
void mem_entry_write32(CpuContext *ctx, uint32_t a, uint32_t v) { ctx->write32(a, v); }

MemTimedRead mem_timed_read_model = nullptr;

uint32_t mem_timed_read32(CpuContext *ctx, uint32_t a, uint32_t rt, uint32_t src_mask) {
    if (mem_timed_read_model) return mem_timed_read_model(ctx, a, rt, src_mask);
    return mem_fast_read32(ctx, a, rt, src_mask);
}

// ---------------------------------------------------- unaligned helpers

uint32_t mem_lwl_merge(uint32_t w, uint32_t k, uint32_t r) {
    switch (k & 3) {
    case 0: return (w << 24) | (r & 0x00FFFFFFu);
    case 1: return (w << 16) | (r & 0x0000FFFFu);
    case 2: return (w << 8) | (r & 0x000000FFu);
    default: return w;
    }
}

uint32_t mem_lwr_merge(uint32_t w, uint32_t k, uint32_t r) {
    switch (k & 3) {
    case 0: return w;
    case 1: return (r & 0xFF000000u) | (w >> 8);
    case 2: return (r & 0xFFFF0000u) | (w >> 16);
    default: return (r & 0xFFFFFF00u) | (w >> 24);
    }
}

uint32_t mem_swl_merge(uint32_t w, uint32_t k, uint32_t v) {
    switch (k & 3) {
    case 0: return (w & 0xFFFFFF00u) | (v >> 24);
    case 1: return (w & 0xFFFF0000u) | (v >> 16);
    case 2: return (w & 0xFF000000u) | (v >> 8);
    default: return v;
    }
}

uint32_t mem_swr_merge(uint32_t w, uint32_t k, uint32_t v) {
    switch (k & 3) {
    case 0: return v;
    case 1: return (w & 0x000000FFu) | (v << 8);
    case 2: return (w & 0x0000FFFFu) | (v << 16);
    default: return (w & 0x00FFFFFFu) | (v << 24);
    }
}

uint32_t cpu_lwl(CpuContext *ctx, uint32_t a, uint32_t old_rt, uint32_t rt, uint32_t src_mask) {
    return mem_lwl_merge(mem_timed_read32(ctx, a & ~3u, rt, src_mask), a & 3, old_rt);
}

uint32_t cpu_lwr(CpuContext *ctx, uint32_t a, uint32_t old_rt, uint32_t rt, uint32_t src_mask) {
    return mem_lwr_merge(mem_timed_read32(ctx, a & ~3u, rt, src_mask), a & 3, old_rt);
}

uint32_t cpu_lwl_fast(CpuContext *ctx, uint32_t a, uint32_t old_rt, uint32_t rt, uint32_t src_mask) {
    return mem_lwl_merge(mem_fast_read32(ctx, a & ~3u, rt, src_mask), a & 3, old_rt);
}

uint32_t cpu_lwr_fast(CpuContext *ctx, uint32_t a, uint32_t old_rt, uint32_t rt, uint32_t src_mask) {
    return mem_lwr_merge(mem_fast_read32(ctx, a & ~3u, rt, src_mask), a & 3, old_rt);
}

void cpu_swl(CpuContext *ctx, uint32_t a, uint32_t v) {
    uint32_t w = ctx->read32(a & ~3u);
    ctx->write32(a & ~3u, mem_swl_merge(w, a & 3, v));
}

void cpu_swr(CpuContext *ctx, uint32_t a, uint32_t v) {
    uint32_t w = ctx->read32(a & ~3u);
    ctx->write32(a & ~3u, mem_swr_merge(w, a & 3, v));
}
