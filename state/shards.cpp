// Data-shard capture bookkeeping: the hooks the guest memory paths call
// while a capture records, the reasons that spoil a capture, and the
// counters. Nothing in this build starts a recording, so the hooks return
// at once and only the "enabled" word changes.
#include "state/shards.h"

#include <cstdio>

namespace {
struct Shards {
    uint32_t recording = 0, poisoned = 0, key = 0, last_poison_key = 0;
    uint32_t enabled = 0;
    uint64_t enters = 0, replays = 0, armed = 0, ok = 0, poisoned_count = 0, verify_fail = 0;
    uint32_t shards = 0;
    uint64_t bytes_replayed = 0, cyc_credited = 0;
    uint32_t last_key = 0;
    uint32_t poison[5] = {};  // mmio, dma, thread, budget, stale
} d;

void poison(int reason) {
    if (!d.recording || d.poisoned) return;
    d.poisoned_count++;
    d.poison[reason]++;
    d.poisoned = 1;
    d.last_poison_key = d.key;
}
}  // namespace

void state_shard_note_read(uint32_t, uint32_t) {
    if (!d.recording || d.poisoned) return;
}
void state_shard_note_write(uint32_t, uint32_t) {
    if (!d.recording || d.poisoned) return;
}
void state_shard_poison_dma() { poison(1); }
void state_shard_poison_thread() { poison(2); }
void state_shard_set_enabled(uint32_t word) { d.enabled = word; }

int state_shard_stats_json(char *buf, size_t size) {
    if (!buf || !size) return 0;
    return std::snprintf(
        buf, size,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_dma\":%u,"
        "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        int(d.enabled), (unsigned long long)d.enters, (unsigned long long)d.replays, (unsigned long long)d.armed,
        (unsigned long long)d.ok, (unsigned long long)d.poisoned_count, (unsigned long long)d.verify_fail, d.shards,
        (unsigned long long)d.bytes_replayed, (unsigned long long)d.cyc_credited, int(d.recording), d.last_key,
        d.last_poison_key, d.poison[0], d.poison[1], d.poison[2], d.poison[3], d.poison[4]);
}
