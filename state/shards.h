// Data-shard capture hooks (guest memory paths, DMA, thread switches) and
// the statistics of the "data_shards" debug command.
#pragma once
#include <cstddef>
#include <cstdint>

void state_shard_note_read(uint32_t address, uint32_t width);
void state_shard_note_write(uint32_t address, uint32_t width);
void state_shard_poison_dma();
void state_shard_poison_thread();
void state_shard_set_enabled(uint32_t word);
// The members of the "data_shards" reply (no braces); the length written.
int state_shard_stats_json(char *buf, size_t size);
