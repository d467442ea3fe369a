// Two extra guest memory windows beyond the console's own (low one at
// physical 0x00800000, high one at 0x1F000000), their save-state blob and
// page backups; and the guest TTY output ring read by the debug server.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t MEM_EXTRA_LOW_MAX = 0x800000;
constexpr uint32_t MEM_EXTRA_HIGH_MAX = 0x100000;

// Current window sizes (0 = unmapped).
uint32_t mem_extra_low_size();
uint32_t mem_extra_high_size();
int mem_extra_range_valid(uint32_t address, uint32_t length);
int mem_extra_reset(int flag);
uint32_t mem_extra_layout_hash();
uint32_t mem_extra_blob_size();
void mem_extra_blob_write(uint8_t *out);
int mem_extra_blob_check(const uint8_t *blob, uint32_t length);
int mem_extra_blob_restore(const uint8_t *blob, uint32_t length);
// Stores n bytes of value into a window with page backups; 0 when the
// address is not in a window (or does not fit).
int mem_extra_store_backed(uint32_t address, uint32_t value, uint32_t count);

// Backs up the 4 KiB pages of [offset, offset + length) of a window's bytes
// not yet backed (bitmap bits bit_base + page); 0 when a backup could not be
// allocated (the pages before it stay backed up).
int mem_extra_page_backup(uint8_t *array, uint32_t bit_base, uint32_t offset, uint32_t length);
// Maps the windows with these sizes (0 unmaps). Nothing in this program maps
// them; this is the seam a module that does would use. Refused (0) during a
// render pass, above a window's maximum or when storage cannot be had.
int mem_extra_set_sizes(uint32_t low_size, uint32_t high_size);

// What an off-thread render pass sees of memory for one store.
struct RenderPassMemView {
    uint8_t *ram;
    uint32_t ram_size;
    uint8_t *scratchpad;
    uint32_t scratchpad_size;
    uint32_t isolated;  // 1 when the store went to the isolated cache
    void (*io_write)(uint32_t address, uint32_t value, uint32_t width);
};
// The store entries' path while a render pass is active: stores into the
// extra windows are made at once with page backups; everything else is
// handed to the render pass with a view of memory, and its refusal code
// (0..5) counted.
constexpr uint32_t MEM_RENDER_PASS_REFUSALS = 6;
void mem_render_pass_store(uint32_t address, uint32_t value, uint32_t width);
void mem_render_pass_refusals(uint64_t out[MEM_RENDER_PASS_REFUSALS]);
void mem_render_pass_refusals_reset();

// Guest TTY bytes: byte t lives at t AND 0xFFFF.
void bios_tty_ring_append(const char *bytes, size_t length);
size_t bios_tty_ring_copy(char *buffer, size_t size, uint64_t *total);
