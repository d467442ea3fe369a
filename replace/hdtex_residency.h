// The residency record that save states carry beside a slot ("hdres"): the
// numeric pack's upload tracker with the pack's identity and a checksum of
// the VRAM it describes, so replacements resume at once after a load.
#pragma once
#include <cstddef>
#include <cstdint>

// 1 with a block from the C allocator (released by the caller with free).
int hdtex_state_save(uint8_t **out_record, size_t *out_size);
// 1 when the tracker was restored; 0 with nothing changed.
int hdtex_state_load(const uint8_t *record, size_t size);
