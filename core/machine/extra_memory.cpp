/*
 * Backs two optional guest memory windows with storage allocated on demand, and routes the stores
 * made during a render pass. Setting the sizes publishes the storage through the records the bus
 * reads. Backed stores, and blob restores during a pass, first save the 4 KiB pages they touch; a
 * reset copies these back, then clears and unmaps the windows. A blob fits only the sizes mapped
 * at that moment, so the windows must be mapped before a restore. Other stores go to the render
 * pass with a view of memory. A separate ring keeps the guest's latest terminal output.
 */
#include "core/machine/extra_memory.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/machine/bus.h"
#include "core/machine/io.h"
#include "core/machine/services.h"
#include "core/machine/mode_words.h"

// The one copy of each window: the records the bus decodes through, and
// the storage behind them, allocated when a window first needs bytes.
MemWindow mem_extra_low = {nullptr, 0};
MemWindow mem_extra_high = {nullptr, 0};

namespace {

// The full maximum is allocated at once, so a size change never moves the bytes and the page
// pointers held by the backups stay valid.
struct WindowStore {
    MemWindow &win;
    uint32_t max;
    std::unique_ptr<uint8_t[]> bytes;
    uint8_t *data() {
        if (!bytes) {
            bytes.reset(new (std::nothrow) uint8_t[max]());
            if (bytes && win.size) win.data = bytes.get();
        }
        return bytes.get();
    }
    void set_size(uint32_t size) {
        win.size = size;
        win.data = size ? data() : nullptr;
        // If the storage cannot be had, the size falls back to 0, so a mapped size is not paired
        // with a null pointer. Size 0 unmaps the window but keeps its bytes allocated.
        if (!win.data) win.size = 0;
    }
};
WindowStore low{mem_extra_low, MEM_EXTRA_LOW_MAX, nullptr};
WindowStore high{mem_extra_high, MEM_EXTRA_HIGH_MAX, nullptr};

struct PageBackup {
    uint8_t *page;
    uint32_t bit;
    uint8_t saved[4096];
};
// One bit stands for one 4 KiB page: 0 to 255 for the 1 MiB high window, 256 to 2303 for the 8 MiB
// low window.
uint8_t backup_bits[2304 / 8];
std::vector<std::unique_ptr<PageBackup>> backups;

uint64_t refusals[MEM_RENDER_PASS_REFUSALS];

// The guest's TTY output for the debug server: byte number t at t AND 0xFFFF.
struct GuestTtyRing {
    char bytes[65536];
    uint64_t total;
};
GuestTtyRing guest_tty_ring;

bool bit_set(uint32_t bit) { return backup_bits[bit >> 3] & (1u << (bit & 7)); }

}  // namespace

int mem_extra_page_backup(uint8_t *array, uint32_t bit_base, uint32_t offset, uint32_t length) {
    // An empty range at offset 0 would make offset + length - 1 wrap, so it ends here as a
    // success.
    if (length == 0) return 1;
    if (!array) return 0;
    // Pages touched in part are included: offset 4090 with length 10 ends at byte 4099 and takes
    // in pages 0 and 1.
    for (uint32_t g = offset / 4096; g <= (offset + length - 1) / 4096; ++g) {
        uint32_t bit = bit_base + g;
        // A page already backed up keeps its first copy, so later stores cannot replace the
        // original bytes.
        if (bit >= 2304 || bit_set(bit)) continue;
        std::unique_ptr<PageBackup> b(new (std::nothrow) PageBackup);
        if (!b) return 0;
        try {
            // Room is made before the bit is set, so the push_back below cannot throw and leave a
            // marked page without its copy.
            if (backups.size() == backups.capacity()) backups.reserve(backups.empty() ? 64 : backups.size() * 2);
        } catch (...) {
            return 0;
        }
        b->page = array + g * 4096;
        b->bit = bit;
        std::memcpy(b->saved, b->page, 4096);
        backup_bits[bit >> 3] |= uint8_t(1u << (bit & 7));
        backups.push_back(std::move(b));
    }
    return 1;
}

uint32_t mem_extra_low_size() { return mem_extra_low.size; }
uint32_t mem_extra_high_size() { return mem_extra_high.size; }

int mem_extra_range_valid(uint32_t address, uint32_t length) {
    // Dropping the segment bits makes 0x80800000 and 0x00800000 name the same byte. The low window
    // alone is tested here.
    uint32_t p = address & 0x1FFFFFFFu;
    if (length == 0 || p < 0x800000u) return 0;
    uint32_t o = p - 0x800000u;
    if (o > 0x7FFFFFu) return 0;
    // Comparing with size - o avoids an overflow of o + length. With size 0x1000 and o 0xFFC, a
    // length of 4 fits and 8 does not.
    return o <= mem_extra_low.size && length <= mem_extra_low.size - o ? 1 : 0;
}

int mem_extra_reset(int flag) {
    if (!flag) return 1;
    if (gl_render_pass_active) return 0;
    for (size_t i = backups.size(); i-- > 0;) std::memcpy(backups[i]->page, backups[i]->saved, 4096);
    backups.clear();
    std::memset(backup_bits, 0, sizeof backup_bits);
    if (low.bytes) std::memset(low.bytes.get(), 0, low.max);
    if (high.bytes) std::memset(high.bytes.get(), 0, high.max);
    low.set_size(0);
    high.set_size(0);
    return 1;
}

uint32_t mem_extra_layout_hash() {
    if (mem_extra_low.size == 0 && mem_extra_high.size == 0) return 0;
    if (uint32_t(mem_extra_low.size + mem_extra_high.size + 16) == 0) return 0;
    // The multiply keeps equal sizes from cancelling in the XOR. A low window of 0x1000 alone
    // gives 0x4D4F5402.
    return (mem_extra_high.size * 0x01000193u) ^ mem_extra_low.size ^ 0x4D4F4402u;
}

uint32_t mem_extra_blob_size() {
    if (mem_extra_low.size == 0 && mem_extra_high.size == 0) return 0;
    return 16 + mem_extra_low.size + mem_extra_high.size;
}

void mem_extra_blob_write(uint8_t *out) {
    if (!out || mem_extra_blob_size() == 0) return;
    // Four little-endian words come first, then the high window's bytes, then the low window's;
    // the check and the restore rely on this order.
    const uint32_t header[4] = {1, 0x800000u, mem_extra_high.size, mem_extra_low.size};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = uint8_t(header[i] >> (8 * b));
    if (mem_extra_high.size) std::memcpy(out + 16, high.data(), mem_extra_high.size);
    if (mem_extra_low.size) std::memcpy(out + 16 + mem_extra_high.size, low.data(), mem_extra_low.size);
}

int mem_extra_blob_check(const uint8_t *blob, uint32_t length) {
    if (!blob || length < 16 || (mem_extra_low.size == 0 && mem_extra_high.size == 0)) return 0;
    if (uint64_t(length) != 16ull + mem_extra_low.size + mem_extra_high.size) return 0;
    auto word = [&](int i) {
        return uint32_t(blob[i * 4]) | uint32_t(blob[i * 4 + 1]) << 8 | uint32_t(blob[i * 4 + 2]) << 16 |
               uint32_t(blob[i * 4 + 3]) << 24;
    };
    return word(0) == 1 && word(1) == 0x800000u && word(2) == mem_extra_high.size && word(3) == mem_extra_low.size ? 1 : 0;
}

int mem_extra_blob_restore(const uint8_t *blob, uint32_t length) {
    if (!mem_extra_blob_check(blob, length)) return 0;
    if (gl_render_pass_active) {
        // Both windows are backed up before a byte is copied, so a failed backup refuses the
        // restore with the contents unchanged.
        if ((mem_extra_high.size && !mem_extra_page_backup(high.data(), 0, 0, mem_extra_high.size)) ||
            (mem_extra_low.size && !mem_extra_page_backup(low.data(), 256, 0, mem_extra_low.size)))
            return 0;
    }
    if ((mem_extra_high.size && !high.data()) || (mem_extra_low.size && !low.data())) return 0;
    if (mem_extra_high.size) std::memcpy(high.data(), blob + 16, mem_extra_high.size);
    if (mem_extra_low.size) std::memcpy(low.data(), blob + 16 + mem_extra_high.size, mem_extra_low.size);
    return 1;
}

int mem_extra_store_backed(uint32_t address, uint32_t value, uint32_t count) {
    if (address >= 0xC0000000u) return 0;
    uint32_t p = address & 0x1FFFFFFFu;
    if (p < mem_ram_size_bytes || p < 0x800000u) return 0;
    WindowStore *w = nullptr;
    uint32_t offset = 0, bit_base = 0;
    if (p - 0x800000u <= 0x7FFFFFu) {
        w = &low;
        offset = p - 0x800000u;
        bit_base = 256;
    } else if (p >= 0x1F000000u && p - 0x1F000000u < MEM_EXTRA_HIGH_MAX) {
        w = &high;
        offset = p - 0x1F000000u;
    }
    if (!w || offset > w->win.size || count > w->win.size - offset) return 0;
    uint8_t *d = w->data();
    // No byte is stored without a backup of its page. On failure the address is still claimed with
    // 1 and the memory stays as it was.
    if (!d || !mem_extra_page_backup(d, bit_base, offset, count)) return 1;
    for (uint32_t i = 0; i < count; ++i) d[offset + i] = uint8_t(value >> (8 * i));
    return 1;
}

int mem_extra_set_sizes(uint32_t low_size, uint32_t high_size) {
    if (gl_render_pass_active || low_size > MEM_EXTRA_LOW_MAX || high_size > MEM_EXTRA_HIGH_MAX) return 0;
    // Storage for both is obtained before either window changes, so a refusal leaves the mapping
    // as it was.
    if ((low_size && !low.data()) || (high_size && !high.data())) return 0;
    low.set_size(low_size);
    high.set_size(high_size);
    return 1;
}

void mem_render_pass_store(uint32_t address, uint32_t value, uint32_t width) {
    if (mem_extra_store_backed(address, value, width)) return;
    RenderPassMemView view{mem_ram, mem_ram_size_bytes, mem_scratchpad, MEM_SCRATCHPAD_SIZE, 0,
                           mem_io_write_by_width};
    if (mem_cache_isolated()) {
        view.isolated = 1;
        mem_isolated_store(address, value, width);
    }
    const int r = core_services.gl_render_pass_store(&view, address, value, width);
    // Results outside 0 to 5 go uncounted, which also keeps the index inside the array.
    if (r >= 0 && r < int(MEM_RENDER_PASS_REFUSALS)) refusals[r]++;
}

void mem_render_pass_refusals(uint64_t out[MEM_RENDER_PASS_REFUSALS]) {
    if (out) std::memcpy(out, refusals, sizeof refusals);
}

void mem_render_pass_refusals_reset() { std::memset(refusals, 0, sizeof refusals); }

void bios_tty_ring_append(const char *bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) guest_tty_ring.bytes[(guest_tty_ring.total++) & 0xFFFF] = bytes[i];
}

// Copies the newest bytes, in the order they were written. With a total of 70000 and size 100 it
// takes bytes 69900 to 69999, starting at slot 4364. A null buffer still yields the count and the
// total.
size_t bios_tty_ring_copy(char *buffer, size_t size, uint64_t *total) {
    const uint64_t t = guest_tty_ring.total;
    uint64_t n = t < 65536 ? t : 65536;
    if (n > size) n = size;
    if (total) *total = t;
    if (buffer)
        for (uint64_t i = 0; i < n; ++i) buffer[i] = guest_tty_ring.bytes[(t - n + i) & 0xFFFF];
    return size_t(n);
}
