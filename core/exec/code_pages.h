// Evidence of whether compiled code may run at a guest address: dirty RAM
// pages, the game-text window, the reference copy of the game text, the
// kernel bless window (RAM copy of the BIOS kernel against the ROM) and the
// interpreter's per-word execution evidence.
#pragma once
#include <cstdint>

#include "core/machine/bus.h"

constexpr uint32_t CODE_PAGE_WORDS = 64;  // bitmap words covering 8 MiB of 4 KiB pages

extern uint32_t mem_dirty_pages[CODE_PAGE_WORDS];
extern uint32_t text_image_lo;         // physical; default 0x10000
extern uint32_t overlay_region_floor;  // physical; default 0x98000

struct TextMismatch {
    uint32_t start, length, address, ram_byte, image_byte;
};
struct TextImage {
    const uint8_t *data;  // null = none registered
    uint32_t start, end;  // physical, end exclusive
    uint32_t text_diff_pages[CODE_PAGE_WORDS];
    uint32_t text_verified_divergent[CODE_PAGE_WORDS];
    uint32_t divergent_pages;
    uint64_t check_failures;
    uint64_t range_mismatches;
    TextMismatch last;
};
extern TextImage text_image;

extern uint32_t exec_word_bitmap[65536];
extern uint32_t exec_page_bitmap[CODE_PAGE_WORDS];
extern uint32_t dispatch_word_bitmaps[4][65536];  // any segment, KUSEG, KSEG0, KSEG1

struct KernelBlessStats {
    uint64_t rows, blessed, diverged_rows, hits, checks, invalidations, patch_ranges, patch_skips;
};

// ---- dirty pages and interpreter forcing ----
void mem_mark_dirty_range(uint32_t offset, uint32_t length);
void mem_note_kernel_store(uint32_t offset);
int mem_page_needs_interp(uint32_t address);
int mem_force_interp();
void mem_guard_clear_image_pages();
void mem_dirty_restore(const uint32_t *src, uint32_t count);
uint32_t mem_dirty_first_word();
uint32_t mem_dirty_page_word(uint32_t i);
uint32_t mem_dirty_page_words();

// ---- text image ----
void mem_text_image_set(uint32_t start, const uint8_t *data, uint32_t size);
void mem_text_image_patch(uint32_t address, const uint8_t *src, uint32_t length);
void mem_text_note_store(uint32_t offset, uint32_t value, uint32_t width);
int mem_native_code_ok(uint32_t pc);
struct CodeRange {
    uint32_t address;
    uint32_t length;
};
int mem_code_ranges_clean(const CodeRange *ranges, uint32_t count);
int mem_code_ranges_clean_at(const CodeRange *ranges, uint32_t count, uint32_t pc);
// Whether the ranges are clean without looking at RAM: inside the game text,
// and every page of them matches the reference and needs no interpreter. A
// verdict of 1 holds while the code epoch stands still (every change of
// what it reads moves the epoch); 0 says only that the full check must look.
int mem_code_ranges_plainly_clean(const CodeRange *ranges, uint32_t count);
void mem_dirty_frame_update();
int mem_text_image_present();
uint32_t mem_text_diverged_pages();
uint64_t mem_text_check_failures();
void mem_text_check_stats(uint64_t *mismatches, TextMismatch *last);
uint32_t mem_text_diff_word(uint32_t i);
uint32_t mem_text_verified_word(uint32_t i);
// Sets the game-text window after the executable is loaded (text address
// and size, then the configured floor and PSX_OVERLAY_REGION_FLOOR).
void mem_text_window_set(uint32_t text_addr, uint32_t text_size, uint32_t configured_floor);

// ---- execution evidence ----
// A page's bit in exec_page_bitmap is set only together with its store watch
// (the watch is cleared only by the code-page reset, which clears the bitmaps
// first), so a page already marked needs no second watch mark.
inline void code_pages_note_exec_page(uint32_t page) {
    uint32_t &pages = exec_page_bitmap[(page >> 5) & 63];
    const uint32_t bit = 1u << (page & 31);
    if (!(pages & bit)) {
        pages |= bit;
        mem_store_watch_mark_page(page);
    }
}
// Marks an interpreted word (physical RAM address, word-aligned).
inline void code_pages_note_exec(uint32_t phys) {
    uint32_t w = phys >> 2;
    uint32_t bit = 1u << (w & 31);
    uint32_t &slot = exec_word_bitmap[(w >> 5) & 0xFFFF];
    if (!(slot & bit)) {
        slot |= bit;
        code_pages_note_exec_page(phys >> 12);
    }
}
// Marks a word dispatched as uncompiled code in the segment bitmaps.
void code_pages_note_dispatch(uint32_t pc);
// Store into RAM: drops the execution and dispatch evidence of the page.
void code_pages_note_store(uint32_t offset, uint32_t width);
void mem_store_tags_clear(uint32_t word_index, uint32_t word_count);

// ---- kernel bless window ----
int mem_kernel_blessed(uint32_t pc);
void mem_kernel_bless_drop(uint32_t address, uint32_t length);
void mem_kernel_bless_stats(KernelBlessStats *out);
int mem_kernel_patch_range_end(uint32_t address);

// Memory reset: clears every bitmap, counter and verdict, bumps the code
// generation and re-reads the bless window on first use.
void code_pages_reset();
// Forget cached environment switches (tests).
void code_pages_reread_switches();
