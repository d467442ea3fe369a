// Guest memory map and bus: the only path by which guest code, DMA, the
// interpreter and host tools read and write guest memory.
//
// Physical address P = A & 0x1FFFFFFF. RAM (2 MiB, seen four times in the
// first 8 MiB), scratchpad at 0x1F800000 (1 KiB), I/O window 0x1F801000-
// 0x1F803FFF, BIOS ROM at 0x1FC00000 (512 KiB), cache control at 0xFFFE0130.
// Unmapped loads read 0 (all ones in 0x1F000000-0x1F7FFFFF), unmapped and ROM
// stores are dropped; the bus never raises a guest exception.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/machine/clock.h"
#include "core/machine/layout.h"
#include "core/machine/mode_words.h"

struct CpuContext;

constexpr uint32_t MEM_RAM_ARRAY_SIZE = 0x800000;
constexpr uint32_t MEM_SCRATCHPAD_SIZE = 0x400;
constexpr uint32_t MEM_BIOS_SIZE = 0x80000;
constexpr uint32_t MEM_SCRATCHPAD_BASE = 0x1F800000;
constexpr uint32_t MEM_IO_BASE = 0x1F801000;
constexpr uint32_t MEM_IO_END = 0x1F803FFF;
constexpr uint32_t MEM_ROM_BASE = 0x1FC00000;
constexpr uint32_t MEM_CACHE_CONTROL_ADDR = 0xFFFE0130;
constexpr uint32_t MEM_PAGE_SHIFT = 12;  // 4 KiB code pages
constexpr uint32_t MEM_PAGE_COUNT = MEM_RAM_ARRAY_SIZE >> MEM_PAGE_SHIFT;

// ---- arrays and geometry ----
extern uint8_t mem_ram[MEM_RAM_ARRAY_SIZE];
extern uint8_t mem_scratchpad[MEM_SCRATCHPAD_SIZE];
extern uint8_t mem_bios_rom[MEM_BIOS_SIZE];
extern uint32_t mem_ram_size_bytes;  // 0x200000 or 0x800000
extern uint32_t mem_ram_mask;        // mem_ram_size_bytes - 1
extern uint8_t *mem_ram_ptr;         // base of RAM as generated code sees it
extern bool mem_ram_size_request;    // the next mem_apply_ram_size picks 8 MiB
extern uint32_t mem_cache_control;   // register at 0xFFFE0130
extern uint32_t *mem_sr_ptr;         // SR word of the context, or null
extern uint32_t bios_rom_word_sum_value;

// Extra memory windows at physical 0x800000 and 0x1F000000 (one copy each,
// owned by core/machine/extra_memory.cpp; the bus decodes through these records).
// Nothing gives them a size, so they stay unmapped (size 0, no storage)
// unless a later module maps one.
struct MemWindow {
    uint8_t *data;
    uint32_t size;
};
extern MemWindow mem_extra_low;   // at physical 0x00800000
extern MemWindow mem_extra_high;  // at physical 0x1F000000

// The store the bus makes while the data cache is isolated (SR bit 16, not
// inside DMA or a host store): only the scratchpad side, when the cache
// control selects it.
inline bool mem_cache_isolated() {
    return mem_sr_ptr && (*mem_sr_ptr & 0x10000u) && dma_step_depth == 0 && host_store_depth == 0;
}
void mem_isolated_store(uint32_t address, uint32_t value, uint32_t width);

// ---- mode words and depths read on every access (0 in normal play) ----
// (lockstep_mode, lockstep_replay, state_shard_capture_active,
// mem_read_watch_active, dma_step_depth, host_store_depth and
// gl_render_pass_active are in core/machine/mode_words.h.)
extern int32_t irq_service_depth;
extern uint32_t lockstep_reentry;
// Called first by every write entry while set (native shadow runs).
extern void (*ovl_write_observer)(uint32_t address, uint32_t value);

// RAM store observers are called only while their bit is set here, so a
// plain store pays one test for all of them. Each owner sets its bit when it
// arms its trace or registers its windows.
enum : uint32_t {
    MEM_OBSERVE_PARITY = 1u << 0,       // dbg_parity_note_store
    MEM_OBSERVE_MCD_TRACE = 1u << 1,    // mcd_trace_ram_write
    MEM_OBSERVE_KERNEL = 1u << 2,       // mem_note_kernel_store
    MEM_OBSERVE_TEXT = 1u << 3,         // mem_text_note_store
    MEM_OBSERVE_WTRACE = 1u << 4,       // dbg_wtrace_note_store (before the write)
};
extern uint32_t mem_store_observers;
// The kernel and text observers only care about a little of RAM (the
// kernel's low 64 KiB, the game text, pages the interpreter ran code from):
// a store calls them only when the 256-byte chunk of its first or last byte
// is marked here. Registered code pages are marked too, so one test sends
// every store that needs more than the plain write to the full path. Marks
// are sticky until mem_store_watch_reset; a stale mark costs a call, never a
// missed one.
constexpr uint32_t MEM_OBSERVE_WINDOWED = MEM_OBSERVE_KERNEL | MEM_OBSERVE_TEXT;
// One byte a chunk (non-zero: watched), so that the test on a store's path
// is a single byte load indexed by the RAM offset shifted down, with no bit
// arithmetic (32 KiB for the largest RAM).
constexpr uint32_t MEM_WATCH_SHIFT = 8;
constexpr uint32_t MEM_WATCH_CHUNKS = MEM_RAM_ARRAY_SIZE >> MEM_WATCH_SHIFT;
extern uint8_t mem_store_watch[MEM_WATCH_CHUNKS];
// Whether a store to this RAM offset (masked to the RAM array) needs the
// full path because of its chunk.
__attribute__((always_inline)) inline bool mem_store_watched(uint32_t ram_offset) {
    return mem_store_watch[(ram_offset & (MEM_RAM_ARRAY_SIZE - 1)) >> MEM_WATCH_SHIFT] != 0;
}
// Marks every chunk of one 4 KiB page (16 chunks).
inline void mem_store_watch_mark_page(uint32_t page) {
    constexpr uint32_t per_page = 1u << (MEM_PAGE_SHIFT - MEM_WATCH_SHIFT);
    __builtin_memset(mem_store_watch + (page & (MEM_PAGE_COUNT - 1)) * per_page, 1, per_page);
}
void mem_store_watch_mark_range(uint32_t ram_offset, uint32_t length);

// ---- code epoch ----
// The code-change counter: it moves whenever RAM words that the execution
// engine decoded or checked as code may have changed, so that a verdict
// taken about code (a decoded block's words, a dispatcher's page checks)
// holds exactly while the counter stands still. Every RAM writer moves it:
// a store through the full path onto a marked code word (the CPU, DMA, host
// stores), and the bulk writers (memory reset, state load, RAM size change,
// watch reset) move it whatever they wrote. The plain store path never
// reaches a marked word, because marking a word also watches its chunk.
extern uint64_t mem_code_epoch;
// One bit per RAM word (offsets masked to the RAM array): a word somebody
// took as code since the last bulk change.
extern uint32_t mem_code_words[MEM_RAM_ARRAY_SIZE / 128];
inline void mem_code_epoch_bump() { ++mem_code_epoch; }
// Marks `count` words from a RAM offset (word-aligned, masked to the RAM
// array) as code: their chunks are watched, so a later store onto any of
// them moves the code epoch.
void mem_code_words_mark(uint32_t ram_offset, uint32_t count);
// Whether any of the marked words holds a byte of [o, o + width) (RAM
// offset): a store there moves the code epoch.
__attribute__((always_inline)) inline bool mem_code_words_hit(uint32_t o, uint32_t width) {
    const uint32_t first = (o & (MEM_RAM_ARRAY_SIZE - 1)) >> 2;
    const uint32_t last = ((o + width - 1) & (MEM_RAM_ARRAY_SIZE - 1)) >> 2;
    return ((mem_code_words[first >> 5] >> (first & 31)) | (mem_code_words[last >> 5] >> (last & 31))) & 1u;
}
// Clears every mark, then marks the kernel's 64 KiB and the registered code
// pages again (run by the code-page reset).
void mem_store_watch_reset();
// Run by the memory reset after the core's own code-page state is cleared
// (the code-page tracking of the execution engine resets its state here,
// installed by exec_engine_install). It takes over the reset's one step of
// mem_code_generation.
extern void (*mem_reset_hook)();

// ---- trace state ----
struct MemStoreLatch {
    bool armed;
    uint32_t last_address;  // 0xFFFFFFFF after a narrow store
    uint32_t last_value;
};
extern MemStoreLatch mem_store_latch;
extern uint64_t mem_store_count;

struct D44Record {
    uint64_t seq;
    uint32_t new_value;
    uint32_t old_value;
    uint32_t store_pc;
    int32_t dma_depth;
    uint32_t dma_channel;
    uint32_t dma_madr;
    uint32_t dma_bcr;
    uint32_t frame;
};
constexpr uint32_t MEM_D44_RING_SIZE = 32;
// Ring of word stores to the watched RAM word (guest_layout.d44_watch_offset);
// allocated when first armed, null while the watch is off.
extern D44Record *mem_d44_ring;
extern uint64_t mem_d44_seq;

// ---- memory-access entries (installed in CpuContext) ----
uint32_t mem_read8(uint32_t address);
uint32_t mem_read16(uint32_t address);
uint32_t mem_read32(uint32_t address);
void mem_write8(uint32_t address, uint32_t value);
void mem_write16(uint32_t address, uint32_t value);
void mem_write32(uint32_t address, uint32_t value);

// Host stores: the same chain with host_store_depth raised.
void mem_host_write8(uint32_t address, uint32_t value);
void mem_host_write16(uint32_t address, uint32_t value);
void mem_host_write32(uint32_t address, uint32_t value);

// Raw access without the entry hooks.
uint32_t mem_raw_read8(uint32_t address);
uint32_t mem_raw_read16(uint32_t address);
uint32_t mem_raw_read32(uint32_t address);
void mem_raw_write8(uint32_t address, uint32_t value);
void mem_raw_write16(uint32_t address, uint32_t value);
void mem_raw_write32(uint32_t address, uint32_t value);

// ---- queries and helpers ----
int mem_peek32(uint32_t address, uint32_t *out);
uint32_t mem_word_offset(uint32_t address);
uint32_t mem_dma_word_offset(uint32_t address);
uint8_t *mem_ram_base();
uint8_t *mem_scratchpad_base();
uint32_t mem_ram_size();
int mem_is_8mb();
void cpu_set_sr_pointer(uint32_t *sr);
uint32_t cpu_sr_value();
uint32_t bios_rom_word_sum();
void mem_apply_ram_size();
void mem_select_2mb_ram();
// Memory reset and BIOS load; a missing or short file is fatal (exit 1).
void mem_load_bios(const char *path);
// Memory reset without a file (tests, tools): everything mem_load_bios
// resets, then the given ROM bytes (zero-padded; at most 512 KiB used).
void mem_reset_with_rom(const uint8_t *rom, size_t size);
void mem_clear_low16();
// Forget the cached PSX_CRELL_CARD_EVCB_PROTECT value (tests).
void mem_bus_switches_reread();
// `count` bytes (1 to 4) of RAM at address & (RAM size - 1), combined
// little-endian, no side effects; bytes past the end of RAM wrap to its
// start. 0 for a count of 0.
uint32_t host_guest_ram_read(uint32_t address, uint32_t count);

// BIOS store-guard site test: last_store_pc == pc, the guards are armed in
// the layout record and the RAM word at pc still equals the ROM word at rom.
int mem_bios_store_site(uint32_t pc, uint32_t rom);

// ---- code-page write tracking (minimal: per-page counters for pages
// registered as code, read by the overlay variant check) ----
// Ranges are physical RAM offsets; their last byte is clamped to the RAM
// end and a range starting at or past it is ignored.
void mem_code_pages_mark(uint32_t ram_offset, uint32_t length);
// Wrapping sum of the write counters of the pages [ram_offset, +length)
// covers (0 for an empty range or one past RAM): a changed sum says a
// page of the range was written or RAM was replaced.
uint32_t mem_code_page_writes(uint32_t ram_offset, uint32_t length);
// Every counter moves: guest memory was replaced wholesale.
void mem_code_page_writes_bump_all();
bool mem_code_page_registered(uint32_t page);
void mem_code_pages_reset();

// ---- plain RAM stores (generated code and the write entries) ----
// A store that needs nothing but the write: no memory mode, native shadow
// observer, store latch, isolated cache, guard, trace or observer, aligned,
// inside RAM, and in no watched chunk (kernel area, game text, registered
// code pages). Writes and answers true in that case; answers false, having
// done nothing, whenever the full path might do more.
// The part of that test that does not depend on the address: true while a
// mode, native shadow observer, store latch, isolated cache, guard, trace or
// observer may want more than the write. It changes only while the runtime
// runs, so generated code takes it once after each call into the runtime.
template <uint32_t W>
__attribute__((always_inline)) inline bool mem_plain_store_blocked() {
    const uint32_t rare = (W == 4 ? (guest_layout.bios_store_guards | guest_layout.d44_watch_enabled) : 0) |
                          (mem_store_observers & ~MEM_OBSERVE_WINDOWED);
    if (__builtin_expect((mem_any_modes() | static_cast<uint64_t>(mem_store_latch.armed) | rare |
                          reinterpret_cast<uintptr_t>(ovl_write_observer)) != 0, 0))
        return true;
    return mem_sr_ptr && (*mem_sr_ptr & 0x10000u);
}
// The address part: aligned, inside RAM and in no watched chunk; then the
// write is made (without counting it) and the answer is true.
template <uint32_t W>
__attribute__((always_inline)) inline bool mem_plain_store_at(uint32_t a, uint32_t v) {
    if (a >= 0xC0000000u || (a & 0x1F800000u) != 0) return false;
    const uint32_t o = a & mem_ram_mask;
    if (W > 1 && (o & (W - 1)) != 0) return false;
    if (mem_store_watched(o)) return false;
    if (W == 1) {
        mem_ram[o] = static_cast<uint8_t>(v);
    } else if (W == 2) {
        const uint16_t h = static_cast<uint16_t>(v);
        __builtin_memcpy(mem_ram + o, &h, 2);
    } else {
        __builtin_memcpy(mem_ram + o, &v, 4);
    }
    return true;
}
template <uint32_t W>
__attribute__((always_inline)) inline bool mem_plain_store(uint32_t a, uint32_t v) {
    if (mem_plain_store_blocked<W>() || !mem_plain_store_at<W>(a, v)) return false;
    ++mem_store_count;
    return true;
}
// The write entry's work for an aligned RAM store that mem_plain_store
// turned down only because its chunk is watched (nothing blocked): the store
// counted, then the RAM store with its windowed observers. Callers that have
// checked those two things (the interpreter's decoded blocks) skip the
// entry's mode tests this way.
void mem_ram_store_watched8(uint32_t address, uint32_t value);
void mem_ram_store_watched16(uint32_t address, uint32_t value);
void mem_ram_store_watched32(uint32_t address, uint32_t value);
// Out-of-line tails: the context's write entry of that width.
void mem_entry_write8(CpuContext *ctx, uint32_t address, uint32_t value);
void mem_entry_write16(CpuContext *ctx, uint32_t address, uint32_t value);
void mem_entry_write32(CpuContext *ctx, uint32_t address, uint32_t value);
// Generated code's stores: the plain store inline, else the write entry.
inline void mem_fast_write8(CpuContext *ctx, uint32_t address, uint32_t value) {
    if (!mem_plain_store<1>(address, value & 0xFFu)) mem_entry_write8(ctx, address, value & 0xFFu);
}
inline void mem_fast_write16(CpuContext *ctx, uint32_t address, uint32_t value) {
    if (!mem_plain_store<2>(address, value & 0xFFFFu)) mem_entry_write16(ctx, address, value & 0xFFFFu);
}
inline void mem_fast_write32(CpuContext *ctx, uint32_t address, uint32_t value) {
    if (!mem_plain_store<4>(address, value)) mem_entry_write32(ctx, address, value);
}

// ---- fast RAM reads used by generated code ----
// The RAM path applies while every observer word is 0 and the whole access
// lies inside the (mirrored) RAM; otherwise the context's read entry of that
// width is called with the unchanged address.
// Whether the fast RAM path applies to w bytes at a (the RAM mask is below
// 8 MiB, so a AND mask is the offset of the physical address's mirror).
// The address part alone (the mode words change only while the runtime runs).
inline bool mem_fast_addr_ok(uint32_t a, uint32_t w) {
    if (a >= 0xC0000000u || (a & 0x1F800000u) != 0) return false;
    return (a & mem_ram_mask) <= mem_ram_mask - (w - 1);
}
inline bool mem_fast_ok(uint32_t a, uint32_t w) { return mem_load_modes() == 0 && mem_fast_addr_ok(a, w); }
inline uint8_t *mem_fast_span(uint32_t a, uint32_t w) {
    return mem_fast_ok(a, w) ? mem_ram_ptr + (a & mem_ram_mask) : nullptr;
}
// Out-of-line tails: the context's read entry of that width.
uint32_t mem_entry_read8(CpuContext *ctx, uint32_t address);
uint32_t mem_entry_read16(CpuContext *ctx, uint32_t address);
uint32_t mem_entry_read32(CpuContext *ctx, uint32_t address);
inline uint32_t mem_fast_read8(CpuContext *ctx, uint32_t address, uint32_t, uint32_t) {
    if (mem_fast_ok(address, 1)) return mem_ram_ptr[address & mem_ram_mask];
    return mem_entry_read8(ctx, address);
}
inline uint32_t mem_fast_read16(CpuContext *ctx, uint32_t address, uint32_t, uint32_t) {
    if (mem_fast_ok(address, 2)) {
        uint16_t v;
        __builtin_memcpy(&v, mem_ram_ptr + (address & mem_ram_mask), 2);
        return v;
    }
    return mem_entry_read16(ctx, address);
}
inline uint32_t mem_fast_read32(CpuContext *ctx, uint32_t address, uint32_t, uint32_t) {
    if (mem_fast_ok(address, 4)) {
        uint32_t v;
        __builtin_memcpy(&v, mem_ram_ptr + (address & mem_ram_mask), 4);
        return v;
    }
    return mem_entry_read32(ctx, address);
}

// Timed word read of the load-delay and access-wait model. The model
// installs itself in mem_timed_read_model; while none is installed the
// timed read is the fast read.
using MemTimedRead = uint32_t (*)(CpuContext *ctx, uint32_t address, uint32_t rt, uint32_t src_mask);
extern MemTimedRead mem_timed_read_model;
uint32_t mem_timed_read32(CpuContext *ctx, uint32_t address, uint32_t rt, uint32_t src_mask);

// Unaligned load/store helpers (LWL/LWR/SWL/SWR merges).
uint32_t cpu_lwl(CpuContext *ctx, uint32_t address, uint32_t old_rt, uint32_t rt, uint32_t src_mask);
uint32_t cpu_lwr(CpuContext *ctx, uint32_t address, uint32_t old_rt, uint32_t rt, uint32_t src_mask);
uint32_t cpu_lwl_fast(CpuContext *ctx, uint32_t address, uint32_t old_rt, uint32_t rt, uint32_t src_mask);
uint32_t cpu_lwr_fast(CpuContext *ctx, uint32_t address, uint32_t old_rt, uint32_t rt, uint32_t src_mask);
void cpu_swl(CpuContext *ctx, uint32_t address, uint32_t value);
void cpu_swr(CpuContext *ctx, uint32_t address, uint32_t value);
// The pure merges, shared with the interpreter.
uint32_t mem_lwl_merge(uint32_t word, uint32_t k, uint32_t old_rt);
uint32_t mem_lwr_merge(uint32_t word, uint32_t k, uint32_t old_rt);
uint32_t mem_swl_merge(uint32_t word, uint32_t k, uint32_t value);
uint32_t mem_swr_merge(uint32_t word, uint32_t k, uint32_t value);
