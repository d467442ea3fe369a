// Data-shard capture: the hooks the guest memory paths call while a capture
// records (which bytes a stretch of guest code reads before writing them,
// their values, the pages touched, within a budget), the reasons that spoil
// a capture (an I/O access, DMA into RAM, a thread switch, the budget), the
// shard directory and the statistics of the "data_shards" debug command.
#pragma once
#include <cstddef>
#include <cstdint>

// Bytes a capture may newly read or write before it is poisoned.
constexpr uint32_t STATE_SHARD_BUDGET = 0x400000u;

enum : int { STATE_SHARD_UNTRACKED = 0, STATE_SHARD_TRACKED = 1, STATE_SHARD_IO = 2 };
// Where a guest address lands: RAM (index 0..RAM size - 1) and the
// scratchpad (0x800000..0x8003FF) are tracked; the BIOS ROM is not; the I/O
// window and anything else count as I/O.
int state_shard_map_address(uint32_t address, uint32_t *index);

void state_shard_note_read(uint32_t address, uint32_t width);
void state_shard_note_write(uint32_t address, uint32_t width);
void state_shard_poison_dma();
void state_shard_poison_thread();
void state_shard_set_enabled(uint32_t word);
// The members of the "data_shards" reply (no braces); the length written.
int state_shard_stats_json(char *buf, size_t size);

// Starts recording under `key` (the memory paths call the hooks from now
// on); 0 while one records or when the maps cannot be allocated. The end
// answers 1 for a clean capture, 0 for a poisoned one (or none).
int state_shard_capture_begin(uint32_t key);
int state_shard_capture_end();
// What the last capture holds: a byte read before it was written (and its
// value at that first read), a byte written, the bytes touched, and the
// pages touched in order of first touch (returns how many; copies up to
// capacity).
int state_shard_read_before_write(uint32_t index, uint8_t *value);
int state_shard_written(uint32_t index);
uint32_t state_shard_touched();
uint32_t state_shard_pages(uint32_t *out, uint32_t capacity);

// "<cache root>/<game id>/datashards", created with every missing parent;
// 0 when it cannot be (the name is then empty).
int state_shard_dir_init(const char *cache_root, const char *game_id);
const char *state_shard_dir();
// Back to idle with every counter 0 (tests).
void state_shard_reset();
