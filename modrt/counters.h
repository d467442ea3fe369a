// Named event counters of mod code, the hooks around it and the geometry
// paths that serve mods, with the mod frame of each one's last addition;
// and the two reports of loaded content packs and of the disc reads served
// from them. Counters live for the process. Main thread only.
#pragma once
#include <cstdint>
#include <string>

constexpr int kModCounterCapacity = 128;
constexpr uint32_t kModDiscEventCapacity = 8192;

// Adds n to the counter named `name` (a static text: the pointer is kept);
// a null or empty name is ignored; past 128 names n goes to the overflow.
void mod_counter_add(const char *name, uint32_t n);
// Copies the first min(count, capacity) entries in first-use order and
// returns the number in use; overflow gets the sum that found no entry.
int mod_counters_read(const char **names, uint64_t *totals, uint64_t *frames, int capacity, uint64_t *overflow);

// A loaded content pack as the status report shows it.
struct ModPackContents {
    uint64_t declared_size = 0;  // 0: the byte buffer's length counts
    uint64_t buffer_bytes = 0;
    uint32_t files = 0, modified = 0, derived = 0, blobs = 0;
};
struct ModPackRecord {
    std::string title, format, state, error, path;
    const ModPackContents *contents = nullptr;
    double load_ms = 0;
};
void mod_pack_add(const ModPackRecord &pack);
// One disc read served from a pack.
void mod_disc_event_add(uint64_t frame, uint64_t cycle, const char *op, int32_t file, uint32_t lba, uint32_t bytes,
                        uint32_t served);

// The reports' JSON texts, copied with their NUL only when they fit in
// `size` (false, the buffer untouched, otherwise).
bool mod_pack_status_json(char *buffer, uint32_t size);
bool mod_disc_events_json(char *buffer, uint32_t size, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_entries);

// Empties the counters, the pack list and the event ring (tests).
void mod_counters_forget();
