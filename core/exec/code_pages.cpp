// Code-page tracking, game-text verification and the kernel bless window.
#include "core/exec/code_pages.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/machine/services.h"
#include "base/env_switch.h"
#include "base/log.h"

uint32_t mem_dirty_pages[CODE_PAGE_WORDS];
uint32_t text_image_lo = 0x10000;
uint32_t overlay_region_floor = 0x98000;
TextImage text_image;
// One bit per RAM word. A 4 KiB page owns 32 consecutive entries starting at page * 32, which lets
// code_pages_note_store wipe a page's marks in one go.
uint32_t exec_word_bitmap[65536];
uint32_t exec_page_bitmap[CODE_PAGE_WORDS];
uint32_t dispatch_word_bitmaps[4][65536];
namespace {
// Pages that hold any bit of the dispatch bitmaps.
uint32_t dispatch_page_bitmap[CODE_PAGE_WORDS];
}  // namespace

namespace {

// A page turned dirty or the code pages were reset: the generation (read by
// the overlay and scan caches) and the code epoch (the dispatcher's and the
// decoded blocks' verdicts) both move.
void code_changed() {
    mem_code_generation++;
    mem_code_epoch_bump();
}

EnvSwitch sw_force_interp{"PSX_FORCE_INTERP", EnvSwitch::OptIn};
EnvSwitch sw_shellwin_interp{"PSX_SHELLWIN_INTERP", EnvSwitch::OptIn};
EnvSwitch sw_kernel_bless{"PSX_KERNEL_BLESS", EnvSwitch::OptOut};
EnvSwitch sw_patch_ranges{"PSX_KERNEL_PATCH_RANGES", EnvSwitch::OptOut};

// Size of the verdict table. With more kernel rows than this, bless_init switches blessing off and
// rows_usable keeps the loops away from the table.
constexpr uint32_t kVerdictMax = 4096;

// The bless window and one cached verdict per row of bios_active_ranges, under the same index. A
// pending row is compared with the ROM when it is next asked about, and the answer stands until a
// store, a drop, a frame update or a reset clears it.
struct KernelBless {
    int state;  // -1 not read, 0 off, 1 on
    uint32_t start, length, rom_off;
    const BiosPatchRange *patches;
    uint32_t patch_count;
    uint8_t verdict[kVerdictMax];  // 0 pending, 1 blessed, 2 diverged
    uint64_t hits, checks, diverged, invalidations, patch_skips;
};
KernelBless kb{-1, 0, 0, 0, nullptr, 0, {}, 0, 0, 0, 0, 0};

// Page 0x98 is bit 24 of word 4. The & 63 keeps the index inside the 64 words, so a page number
// past 8 MiB wraps to a low page.
inline void set_bit(uint32_t *bm, uint32_t page) { bm[(page >> 5) & 63] |= 1u << (page & 31); }
inline void clear_bit(uint32_t *bm, uint32_t page) { bm[(page >> 5) & 63] &= ~(1u << (page & 31)); }
inline bool test_bit(const uint32_t *bm, uint32_t page) { return (bm[(page >> 5) & 63] >> (page & 31)) & 1; }

uint32_t ram_size() { return mem_ram_size_bytes; }

// Last byte of [a, a+n) clamped to the RAM end.
uint32_t clamp_last(uint32_t a, uint32_t n) {
    // The sum may wrap past 32 bits, which l < a catches. n must not be 0: that would give
    // everything up to the RAM end, so the caller returns early for it.
    uint32_t l = a + n - 1;
    if (l < a || l >= ram_size()) l = ram_size() - 1;
    return l;
}

bool rows_usable() { return bios_active_range_count >= 1 && bios_active_range_count <= kVerdictMax; }

void reset_all_verdicts(bool count) {
    if (!rows_usable()) return;
    for (uint32_t i = 0; i < bios_active_range_count; i++) {
        if (kb.verdict[i]) {
            kb.verdict[i] = 0;
            if (count) kb.invalidations++;
        }
    }
}

// Both ranges are half-open, so one that ends exactly at the window start does not overlap. The
// end is computed in 64 bits because a + n may not fit in 32.
bool overlaps_window(uint32_t a, uint32_t n) {
    uint64_t end = (uint64_t)a + n;
    if (end > 0xFFFFFFFFull) end = 0xFFFFFFFFull;
    return a < (uint64_t)kb.start + kb.length && end > kb.start;
}

// Runs once, at the first bless query, and takes the window from the BIOS descriptor active at
// that moment. A later change of descriptor is seen only after the state is set back to -1.
void bless_init() {
    if (kb.state >= 0) return;
    kb.state = sw_kernel_bless.on() ? 1 : 0;
    if (bios_active_range_count > kVerdictMax) kb.state = 0;
    const BiosModuleDescriptor &d = bios_active_descriptor;
    kb.start = d.kbless_ram_lo;
    kb.length = d.kbless_ram_hi > d.kbless_ram_lo ? d.kbless_ram_hi - d.kbless_ram_lo : 0;
    kb.rom_off = d.kbless_rom_off;
    kb.patches = bios_active_patches;
    kb.patch_count = (bios_active_patches && sw_patch_ranges.on()) ? bios_active_patch_count : 0;
    if (kb.length == 0) {
        kb.state = 0;
        return;
    }
    // The state is not tested before this, so a window outside the ROM is fatal even with blessing
    // switched off.
    if ((uint64_t)kb.rom_off + kb.length > MEM_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", kb.rom_off,
                     kb.length, MEM_BIOS_SIZE);
        std::fflush(stderr);
        std::exit(1);
    }
}

// Compares RAM [s, e) with the ROM copy, skipping the patch ranges.
bool mem_kernel_range_differs(uint32_t s, uint32_t e) {
    auto differs = [](uint32_t a, uint32_t b) {
        for (uint32_t x = a; x < b; x++) {
            uint32_t rom = x - kb.start + kb.rom_off;
            // An address outside RAM or the ROM counts as a difference, so a range that cannot be
            // compared is not blessed.
            if (x >= ram_size() || rom >= MEM_BIOS_SIZE) return true;
            if (mem_ram[x] != mem_bios_rom[rom]) return true;
        }
        return false;
    };
    // pos is the first byte not yet compared or skipped. For [0x500, 0x600) with a patch at
    // [0x540, 0x548), the loop compares [0x500, 0x540), moves pos to 0x548, and the return
    // compares the rest. The early break relies on the patches being sorted by start.
    uint32_t pos = s;
    for (uint32_t i = 0; i < kb.patch_count && pos < e; i++) {
        const BiosPatchRange &r = kb.patches[i];
        if (r.end <= pos) continue;
        if (r.start >= e) break;
        if (r.start > pos && differs(pos, r.start)) return true;
        pos = std::min(r.end, e);
        kb.patch_skips++;
    }
    return pos < e && differs(pos, e);
}

// Binary search, so the rows must be sorted by ascending pc. Only a row's exact pc matches; an
// address inside its range gives -1.
int find_row(uint32_t pc) {
    uint32_t lo = 0, hi = bios_active_range_count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        uint32_t k = bios_active_ranges[mid].pc;
        if (k == pc) return (int)mid;
        if (k < pc) lo = mid + 1;
        else hi = mid;
    }
    return -1;
}

}  // namespace

int mem_force_interp() { return sw_force_interp.on() ? 1 : 0; }

void code_pages_reread_switches() {
    mem_code_epoch_bump();  // the switches decide which pages count as clean
    sw_force_interp.reset();
    sw_shellwin_interp.reset();
    sw_kernel_bless.reset();
    sw_patch_ranges.reset();
    kb.state = -1;
}

// Forgets the evidence but keeps the registered text image, text_image_lo and
// overlay_region_floor.
void code_pages_reset() {
    std::memset(mem_dirty_pages, 0, sizeof mem_dirty_pages);
    mem_store_watch_reset();
    // The watch reset also dropped the marks made when the image was registered, so they are set
    // again here.
    if (text_image.data) mem_store_watch_mark_range(text_image.start, text_image.end - text_image.start);
    std::memset(text_image.text_diff_pages, 0, sizeof text_image.text_diff_pages);
    std::memset(text_image.text_verified_divergent, 0, sizeof text_image.text_verified_divergent);
    text_image.divergent_pages = 0;
    text_image.check_failures = 0;
    text_image.range_mismatches = 0;
    text_image.last = {};
    std::memset(exec_word_bitmap, 0, sizeof exec_word_bitmap);
    // Must be cleared together with the store watch: code_pages_note_exec_page marks the watch
    // only when the page's bit is clear, so a bit left set would leave the page unwatched.
    std::memset(exec_page_bitmap, 0, sizeof exec_page_bitmap);
    std::memset(dispatch_word_bitmaps, 0, sizeof dispatch_word_bitmaps);
    std::memset(dispatch_page_bitmap, 0, sizeof dispatch_page_bitmap);
    std::memset(kb.verdict, 0, sizeof kb.verdict);
    kb.hits = kb.checks = kb.diverged = kb.invalidations = kb.patch_skips = 0;
    kb.state = -1;
    code_changed();
}

// A write that touches the bless window drops the verdicts of all rows, not just those it covers.
// For a = 0x1FFE and n = 4 the last byte is 0x2001, so pages 1 and 2 turn dirty.
void mem_mark_dirty_range(uint32_t a, uint32_t n) {
    if (n == 0 || a >= ram_size()) return;
    if (kb.state == 1 && overlaps_window(a, n)) reset_all_verdicts(true);
    uint32_t l = clamp_last(a, n);
    for (uint32_t p = a >> 12; p <= l >> 12; p++) set_bit(mem_dirty_pages, p);
    code_changed();
}

void mem_note_kernel_store(uint32_t o) {
    if (o >= 0x10000) return;
    // Only the first store to a clean page moves the generation and the epoch; later ones find the
    // bit set and leave cached verdicts alone.
    if (o < ram_size() && !test_bit(mem_dirty_pages, o >> 12)) {
        set_bit(mem_dirty_pages, o >> 12);
        code_changed();
    }
    // Unsigned subtraction checks both bounds at once: an offset below the window start wraps to a
    // huge value and fails the compare.
    if (kb.state == 1 && o - kb.start < kb.length && rows_usable()) {
        for (uint32_t i = 0; i < bios_active_range_count; i++) {
            const BiosKernelRange &r = bios_active_ranges[i];
            // A diverged row goes back to pending too, since the store may have brought the ROM's
            // bytes back.
            if (o >= r.start && o < r.end && kb.verdict[i]) {
                kb.verdict[i] = 0;
                kb.invalidations++;
            }
        }
    }
}

int mem_page_needs_interp(uint32_t address) {
    uint32_t p = address & 0x1FFFFFFF;
    // Folds the RAM mirrors below 8 MiB onto the real RAM, so every alias of a page gets the same
    // answer.
    if (p < 0x800000) p &= mem_ram_mask;
    // Anything that is not RAM, such as the BIOS ROM, has no dirty bits and needs no interpreter.
    if (p >= ram_size()) return 0;
    if (sw_force_interp.on() && p >= 0x10000) return 1;
    if (sw_shellwin_interp.on() && p >= 0x30000 && p <= 0x5AFFF) return 1;
    // Everything from the floor up, and the gap between 0x10000 and the text start, is interpreted
    // whatever its dirty bit says. With the default bounds the gap is empty and the rule starts at
    // 0x98000.
    if (p >= overlay_region_floor || (p >= 0x10000 && p < text_image_lo)) return 1;
    return test_bit(mem_dirty_pages, p >> 12) ? 1 : 0;
}

void mem_guard_clear_image_pages() {
    if (overlay_region_floor <= 0x10000) return;
    uint32_t lo = std::max(text_image_lo, 0x10000u);
    uint32_t hi = std::min(overlay_region_floor, ram_size());
    if (hi <= lo) return;
    // hi is exclusive, hence hi - 1: a text window of 0x10000 to 0x98000 clears pages 0x10 to
    // 0x97.
    for (uint32_t p = lo >> 12; p <= (hi - 1) >> 12; p++) clear_bit(mem_dirty_pages, p);
}

// 2 MiB of RAM is 512 pages, which makes 16 words.
uint32_t mem_dirty_page_words() { return ((ram_size() / 4096) + 31) / 32; }

// Words beyond the RAM size are ignored, and pages that src does not cover end up clean; a null
// src leaves them all clean.
void mem_dirty_restore(const uint32_t *src, uint32_t n) {
    std::memset(mem_dirty_pages, 0, sizeof mem_dirty_pages);
    uint32_t k = std::min(n, mem_dirty_page_words());
    if (src) std::memcpy(mem_dirty_pages, src, k * 4);
    code_changed();
}

uint32_t mem_dirty_first_word() { return mem_dirty_pages[0]; }
uint32_t mem_dirty_page_word(uint32_t i) { return i < CODE_PAGE_WORDS ? mem_dirty_pages[i] : 0; }

// The floor comes from three sources, each overriding the one before: the end of the text, the
// configured floor, then the environment. Text at 0x80010000 with size 0x88000 ends at physical
// 0x98000.
void mem_text_window_set(uint32_t text_addr, uint32_t text_size, uint32_t configured_floor) {
    uint32_t end = (text_addr + text_size) & 0x1FFFFFFF;
    if (end > 0x10000) overlay_region_floor = end;
    uint32_t lo = text_addr & 0x1FFFFFFF;
    // Checked against the floor as the text end left it, so this has to come before the configured
    // floor is applied.
    if (lo > 0x10000 && lo < overlay_region_floor) text_image_lo = lo;
    if (configured_floor >= 0x10000) overlay_region_floor = configured_floor & 0x1FFFFFFF;
    mem_code_epoch_bump();
    if (auto t = env_text("PSX_OVERLAY_REGION_FLOOR")) {
        char *e = nullptr;
        unsigned long v = std::strtoul(t->c_str(), &e, 0);
        v &= 0x1FFFFFFF;
        // e equals the start of the string when no number was read; such text, and values below
        // 0x10000, leave the floor alone.
        if (e != t->c_str() && v >= 0x10000) overlay_region_floor = (uint32_t)v;
    }
    log_info("overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X", overlay_region_floor,
             text_image_lo);
}

// Keeps the pointer and does not copy the bytes, so the buffer must outlive the registration.
// Starting from a fresh TextImage drops the old image's evidence and counters, and the end is
// clipped to RAM so that later compares stay inside it.
void mem_text_image_set(uint32_t a, const uint8_t *data, uint32_t size) {
    if (!data || size == 0 || a >= ram_size()) return;
    text_image = TextImage{};
    text_image.data = data;
    text_image.start = a;
    text_image.end = a + std::min(size, ram_size() - a);
    mem_code_epoch_bump();
    mem_store_watch_mark_range(text_image.start, text_image.end - text_image.start);
}

// Changes the reference, not RAM. It writes through the registered pointer, so that buffer must be
// writable. Only the overlap counts: with the image at 0x10000, 0x20 bytes for 0xFFF0 change its
// first 0x10 bytes, taken from src + 0x10.
void mem_text_image_patch(uint32_t a, const uint8_t *src, uint32_t n) {
    TextImage &t = text_image;
    if (!t.data || !src || n == 0) return;
    uint32_t s = std::max(a, t.start);
    uint64_t e64 = std::min<uint64_t>(t.end, (uint64_t)a + n);
    if (e64 <= s) return;
    uint32_t e = (uint32_t)e64;
    const uint8_t *from = src + (s - a);
    uint8_t *img = const_cast<uint8_t *>(t.data) + (s - t.start);
    if (std::memcmp(img, from, e - s) == 0) return;
    std::memcpy(img, from, e - s);
    mem_code_epoch_bump();
    // A divergence found against the old bytes proves nothing about the new ones, so the next
    // check compares these pages again.
    for (uint32_t p = s >> 12; p <= (e - 1) >> 12; p++) clear_bit(t.text_verified_divergent, p);
}

void mem_text_note_store(uint32_t o, uint32_t v, uint32_t w) {
    const TextImage &t = text_image;
    if (!t.data || o < t.start || o + w > t.end) return;
    for (uint32_t i = 0; i < w; i++) {
        // The value is taken lowest byte first, as the guest stores it: 0x27BDFFE0 is compared as
        // E0 FF BD 27. A store that writes the reference's own bytes leaves the page matching.
        if (t.data[o - t.start + i] != (uint8_t)(v >> (8 * i))) {
            if (!test_bit(text_image.text_diff_pages, o >> 12)) {
                set_bit(text_image.text_diff_pages, o >> 12);
                mem_code_epoch_bump();  // a text page no longer matches the reference
            }
            return;
        }
    }
}

// Inside the text the answer comes from the cheapest evidence first: a known divergence, then
// clean page bits, then a compare with the reference. The text test does not strip segment bits,
// so p has to be physical to reach it.
int mem_native_code_ok(uint32_t p) {
    if (sw_force_interp.on() && p >= 0x10000) return 0;
    TextImage &t = text_image;
    if (t.data && p >= t.start && p < t.end) {
        uint32_t page = p >> 12;
        if (test_bit(t.text_verified_divergent, page)) {
            t.check_failures++;
            return 0;
        }
        if (!test_bit(t.text_diff_pages, page) && mem_page_needs_interp(p) == 0) return 1;
        // Looks at no more than 256 bytes from p, not at the whole page. A match is not
        // remembered, while a mismatch marks the page and refuses every later p in it until that
        // mark is cleared.
        uint32_t n = std::min(t.end - p, 256u);
        if (p + n <= ram_size() && std::memcmp(mem_ram + p, t.data + (p - t.start), n) == 0) return 1;
        set_bit(t.text_verified_divergent, page);
        t.divergent_pages++;
        t.check_failures++;
        return 0;
    }
    return 1 - mem_page_needs_interp(p);
}

int mem_code_ranges_clean(const CodeRange *ranges, uint32_t count) {
    TextImage &t = text_image;
    if (!t.data || !ranges || count == 0 || sw_force_interp.on()) return 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t a = ranges[i].address & 0x1FFFFFFF, n = ranges[i].length;
        // Written as n > t.end - a because a + n could wrap. A range that passes lies inside the
        // clipped image, so the memcmp below cannot run past RAM.
        if (n == 0 || a < t.start || a >= t.end || n > t.end - a) {
            t.check_failures++;
            return 0;
        }
        for (uint32_t p = a >> 12; p <= (a + n - 1) >> 12; p++) {
            // A suspect page is not yet a failure: a dirty page whose bytes still equal the
            // reference counts as clean.
            if (!test_bit(t.text_diff_pages, p) && !mem_page_needs_interp(p << 12)) continue;
            const uint8_t *img = t.data + (a - t.start);
            if (std::memcmp(mem_ram + a, img, n) != 0) {
                // The memcmp has just found a difference, so this search for the first differing
                // byte ends within n.
                uint32_t k = 0;
                while (mem_ram[a + k] == img[k]) k++;
                t.range_mismatches++;
                t.last = TextMismatch{a, n, a + k, mem_ram[a + k], img[k]};
                t.check_failures++;
                return 0;
            }
            // The compare covered the whole range and not only page p, so its remaining pages need
            // no look.
            break;
        }
    }
    return 1;
}

// Unlike mem_code_ranges_clean it counts no failures, so a 0 here leaves the statistics as they
// were.
int mem_code_ranges_plainly_clean(const CodeRange *ranges, uint32_t count) {
    const TextImage &t = text_image;
    if (!t.data || !ranges || count == 0 || sw_force_interp.on()) return 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t a = ranges[i].address & 0x1FFFFFFF, n = ranges[i].length;
        if (n == 0 || a < t.start || a >= t.end || n > t.end - a) return 0;
        for (uint32_t p = a >> 12; p <= (a + n - 1) >> 12; p++)
            if (test_bit(t.text_diff_pages, p) || mem_page_needs_interp(p << 12)) return 0;
    }
    return 1;
}

int mem_code_ranges_clean_at(const CodeRange *ranges, uint32_t count, uint32_t) {
    return mem_code_ranges_clean(ranges, count);
}

void mem_dirty_frame_update() {
    // Whatever was cached against the old bytes goes: the code-page sums of
    // native overlay variants and the native code epoch.
    mem_code_page_writes_bump_all();
    core_services.ovl_code_epoch_bump();
    TextImage &t = text_image;
    // The page bits are rebuilt from RAM. This can also clear one, which mem_text_note_store does
    // not do: a page that got its reference bytes back matches again.
    std::memset(t.text_diff_pages, 0, sizeof t.text_diff_pages);
    std::memset(t.text_verified_divergent, 0, sizeof t.text_verified_divergent);
    t.divergent_pages = 0;
    if (t.data) {
        for (uint32_t p = t.start >> 12; p <= (t.end - 1) >> 12; p++) {
            // The first and last pages may be only partly text, so the compare is cut to the
            // image's bounds.
            uint32_t s = std::max(p << 12, t.start);
            uint32_t e = std::min({(p << 12) + 4096, t.end, ram_size()});
            if (e > s && std::memcmp(mem_ram + s, t.data + (s - t.start), e - s) != 0) {
                set_bit(t.text_diff_pages, p);
                mem_code_epoch_bump();
            }
        }
    }
    // Kernel rows are compared with the ROM again at their next query; these drops do not count as
    // invalidations.
    std::memset(kb.verdict, 0, sizeof kb.verdict);
    core_services.ovl_frame_reset();
}

int mem_text_image_present() { return text_image.data ? 1 : 0; }
uint32_t mem_text_diverged_pages() { return text_image.divergent_pages; }
uint64_t mem_text_check_failures() { return text_image.check_failures; }
void mem_text_check_stats(uint64_t *mismatches, TextMismatch *last) {
    if (mismatches) *mismatches = text_image.range_mismatches;
    if (last) *last = text_image.last;
}
uint32_t mem_text_diff_word(uint32_t i) { return i < CODE_PAGE_WORDS ? text_image.text_diff_pages[i] : 0; }
uint32_t mem_text_verified_word(uint32_t i) { return i < CODE_PAGE_WORDS ? text_image.text_verified_divergent[i] : 0; }

void code_pages_note_dispatch(uint32_t pc) {
    uint32_t phys = pc & 0x1FFFFFFF;
    if (phys >= 0x800000) return;
    uint32_t w = (phys >> 2) & 0x1FFFFF;
    // For pc 0x80010004 the word number is 0x4001, so idx is 0x200 with bit 1, and idx >> 5 gives
    // page 0x10. The top three bits are 4, which selects bitmap 2.
    uint32_t idx = w >> 5, bit = 1u << (w & 31);
    if (idx >= 65536) return;
    dispatch_word_bitmaps[0][idx] |= bit;
    set_bit(dispatch_page_bitmap, idx >> 5);
    uint32_t seg = pc >> 29;
    // A pc in another segment is marked in bitmap 0 only.
    int k = seg == 4 ? 2 : seg == 5 ? 3 : seg == 0 ? 1 : -1;
    if (k > 0) dispatch_word_bitmaps[k][idx] |= bit;
}

// i and c count bitmap entries, each standing for 32 RAM words. The count is clipped at the table
// end: i = 0xFFF0 with c = 0x20 clears 0x10 entries.
void mem_store_tags_clear(uint32_t i, uint32_t c) {
    if (i > 0xFFFF) return;
    c = std::min(c, 0x10000u - i);
    for (auto &bm : dispatch_word_bitmaps) std::memset(bm + i, 0, c * 4);
}

// One store drops the marks of its whole page. Clearing the page bit makes further stores there
// end after a single test, until code is interpreted in the page again.
void code_pages_note_store(uint32_t o, uint32_t) {
    uint32_t g = o >> 12;
    if (g >= ram_size() / 4096) return;
    if (test_bit(exec_page_bitmap, g)) {
        // The page's 128 bytes of word marks, in eight 16-byte stores.
        const __m128i zero = _mm_setzero_si128();
        __m128i *marks = reinterpret_cast<__m128i *>(exec_word_bitmap + g * 32);
        // Unaligned stores, because a uint32_t array is not guaranteed to start on a 16-byte
        // boundary.
        for (int k = 0; k < 8; k++) _mm_storeu_si128(marks + k, zero);
        if (test_bit(dispatch_page_bitmap, g)) {
            mem_store_tags_clear(g * 32, 32);
            clear_bit(dispatch_page_bitmap, g);
        }
        clear_bit(exec_page_bitmap, g);
    }
}

// Answers from the row's cached verdict and compares with the ROM only while it is pending. pc
// must be the physical entry address of a row.
int mem_kernel_blessed(uint32_t pc) {
    bless_init();
    if (kb.state != 1) return 0;
    if (pc - kb.start >= kb.length) return 0;
    if (!bios_active_ranges) return 0;
    int i = find_row(pc);
    if (i < 0) return 0;
    if (kb.verdict[i] == 1) {
        kb.hits++;
        return 1;
    }
    // A diverged row is refused without a new compare until its verdict is cleared.
    if (kb.verdict[i] == 2) return 0;
    kb.checks++;
    const BiosKernelRange &r = bios_active_ranges[i];
    if (mem_kernel_range_differs(r.start, r.end)) {
        kb.diverged++;
        kb.verdict[i] = 2;
        return 0;
    }
    kb.verdict[i] = 1;
    kb.hits++;
    return 1;
}

// Forgets every row's verdict when the range touches the window, without marking pages dirty or
// moving the epoch.
void mem_kernel_bless_drop(uint32_t a, uint32_t n) {
    if (kb.state != 1 || n == 0 || !overlaps_window(a, n)) return;
    reset_all_verdicts(true);
}

void mem_kernel_bless_stats(KernelBlessStats *out) {
    if (!out) return;
    *out = {};
    out->rows = bios_active_range_count;
    // The row count may exceed the verdict table, so the scan stops at the table's size while rows
    // reports the full count.
    uint32_t n = std::min(bios_active_range_count, kVerdictMax);
    for (uint32_t i = 0; i < n; i++) {
        if (kb.verdict[i] == 1) out->blessed++;
        if (kb.verdict[i] == 2) out->diverged_rows++;
    }
    out->hits = kb.hits;
    out->checks = kb.checks;
    out->invalidations = kb.invalidations;
    out->patch_ranges = kb.patch_count;
    out->patch_skips = kb.patch_skips;
}

// Reads the BIOS patch table itself, so the answer does not depend on PSX_KERNEL_PATCH_RANGES or
// on bless_init having run.
int mem_kernel_patch_range_end(uint32_t x) {
    for (uint32_t i = 0; i < bios_active_patch_count && bios_active_patches; i++)
        if (bios_active_patches[i].end == x) return 1;
    return 0;
}
