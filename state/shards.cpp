// Data-shard capture bookkeeping: the hooks the guest memory paths call
// while a capture records (which bytes a stretch of guest code reads before
// it writes them, their values at the first read, the pages touched), the
// reasons that spoil a capture, the shard directory and the counters.
//
// Nothing in the running program starts a recording (deciding what to
// capture and replaying shards belong to a side this system does not
// have); state_shard_capture_begin is the entry such a side, and the tests,
// use. The maps are allocated by the first capture, never at start-up.
#include "state/shards.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "core/machine/bus.h"
#include "core/machine/mode_words.h"

namespace {

enum PoisonReason { POISON_MMIO, POISON_DMA, POISON_THREAD, POISON_BUDGET, POISON_STALE };

constexpr uint32_t kSpadIndex = 0x800000u;  // first tracked index of the scratchpad
constexpr uint32_t kIndices = kSpadIndex + 0x400u;
constexpr uint32_t kPages = (kIndices + 0xFFFu) >> 12;

struct Shards {
    uint32_t recording = 0, poisoned = 0, key = 0, last_poison_key = 0;
    uint32_t enabled = 0;
    uint64_t enters = 0, replays = 0, armed = 0, ok = 0, poisoned_count = 0, verify_fail = 0;
    uint32_t shards = 0;
    uint64_t bytes_replayed = 0, cyc_credited = 0;
    uint32_t last_key = 0;
    uint32_t poison[5] = {};  // mmio, dma, thread, budget, stale
    // Per tracked index: read before written, written, the value at the
    // first read. Allocated by the first capture.
    std::unique_ptr<uint8_t[]> read_map, write_map, snapshot;
    uint32_t page_bits[(kPages + 31) / 32] = {};
    std::vector<uint32_t> pages;  // in order of first touch
    uint32_t touched = 0;
    std::string dir;
} d;

void poison(int reason) {
    if (!d.recording || d.poisoned) return;
    d.poisoned_count++;
    d.poison[reason]++;
    d.poisoned = 1;
    d.last_poison_key = d.key;
}

void touch_page(uint32_t index) {
    const uint32_t page = index >> 12;
    uint32_t &word = d.page_bits[page >> 5];
    const uint32_t bit = 1u << (page & 31);
    if (word & bit) return;
    word |= bit;
    d.pages.push_back(page);
}

// Counts one newly touched byte; false once the budget is spent (the
// capture is poisoned then).
bool count_touch() {
    if (++d.touched > STATE_SHARD_BUDGET) {
        poison(POISON_BUDGET);
        return false;
    }
    return true;
}

uint8_t current_byte(uint32_t index) {
    if (index >= kSpadIndex) {
        const uint8_t *spad = mem_scratchpad_base();
        return spad ? spad[index - kSpadIndex] : 0;
    }
    return mem_ram[index];
}

// Clears the maps where the previous capture touched them (its page list),
// so a new capture costs what the last one touched, not the whole map.
void clear_touched_pages() {
    for (uint32_t page : d.pages) {
        const uint32_t first = page << 12, len = first + 0x1000u > kIndices ? kIndices - first : 0x1000u;
        std::memset(d.read_map.get() + first, 0, len);
        std::memset(d.write_map.get() + first, 0, len);
        std::memset(d.snapshot.get() + first, 0, len);
    }
    d.pages.clear();
    std::memset(d.page_bits, 0, sizeof d.page_bits);
    d.touched = 0;
}

}  // namespace

int state_shard_map_address(uint32_t address, uint32_t *index) {
    const uint32_t a = address & 0x1FFFFFFFu;
    if (a < 0x800000u) {
        if (index) *index = a & 0x7FFFFFu & mem_ram_mask;
        return STATE_SHARD_TRACKED;
    }
    if (a >= 0x1F800000u && a < 0x1F800400u) {
        if (index) *index = a - 0x1F000000u;
        return STATE_SHARD_TRACKED;
    }
    if (a >= 0x1FC00000u) return STATE_SHARD_UNTRACKED;
    return STATE_SHARD_IO;
}

void state_shard_note_read(uint32_t address, uint32_t width) {
    if (!d.recording || d.poisoned) return;
    uint32_t index = 0;
    const int kind = state_shard_map_address(address, &index);
    if (kind == STATE_SHARD_UNTRACKED) return;
    if (kind == STATE_SHARD_IO) return poison(POISON_MMIO);
    for (uint32_t i = 0; i < width; ++i) {
        uint32_t at = 0;
        state_shard_map_address(address + i, &at);
        if (d.write_map[at] || d.read_map[at]) continue;
        d.read_map[at] = 1;
        d.snapshot[at] = current_byte(at);
        touch_page(at);
        if (!count_touch()) return;
    }
    (void)index;
}

void state_shard_note_write(uint32_t address, uint32_t width) {
    if (!d.recording || d.poisoned || width == 0) return;
    uint32_t index = 0;
    const int kind = state_shard_map_address(address, &index);
    if (kind == STATE_SHARD_UNTRACKED) return;
    if (kind == STATE_SHARD_IO) return poison(POISON_MMIO);
    for (uint32_t i = 0; i < width; ++i) {
        uint32_t at = 0;
        state_shard_map_address(address + i, &at);
        if (d.write_map[at]) continue;
        d.write_map[at] = 1;
        touch_page(at);
        if (!count_touch()) return;
    }
    (void)index;
}

void state_shard_poison_dma() { poison(POISON_DMA); }
void state_shard_poison_thread() { poison(POISON_THREAD); }
void state_shard_set_enabled(uint32_t word) { d.enabled = word; }

int state_shard_capture_begin(uint32_t key) {
    if (d.recording) return 0;
    if (!d.read_map) {
        d.read_map.reset(new (std::nothrow) uint8_t[kIndices]());
        d.write_map.reset(new (std::nothrow) uint8_t[kIndices]());
        d.snapshot.reset(new (std::nothrow) uint8_t[kIndices]());
        if (!d.read_map || !d.write_map || !d.snapshot) {
            d.read_map.reset();
            d.write_map.reset();
            d.snapshot.reset();
            return 0;
        }
        d.pages.reserve(kPages);
    } else {
        clear_touched_pages();
    }
    d.key = d.last_key = key;
    d.poisoned = 0;
    d.recording = 1;
    d.armed++;
    state_shard_capture_active = 1;
    return 1;
}

int state_shard_capture_end() {
    if (!d.recording) return 0;
    d.recording = 0;
    state_shard_capture_active = 0;
    if (d.poisoned) return 0;
    d.ok++;
    return 1;
}

int state_shard_read_before_write(uint32_t index, uint8_t *value) {
    if (!d.read_map || index >= kIndices || !d.read_map[index]) return 0;
    if (value) *value = d.snapshot[index];
    return 1;
}

int state_shard_written(uint32_t index) { return d.write_map && index < kIndices && d.write_map[index] ? 1 : 0; }

uint32_t state_shard_touched() { return d.touched; }

uint32_t state_shard_pages(uint32_t *out, uint32_t capacity) {
    const uint32_t n = uint32_t(d.pages.size());
    for (uint32_t i = 0; out && i < n && i < capacity; ++i) out[i] = d.pages[i];
    return n;
}

int state_shard_dir_init(const char *cache_root, const char *game_id) {
    d.dir.clear();
    if (!cache_root || !*cache_root || !game_id || !*game_id) return 0;
    char name[1024];
    const int n = std::snprintf(name, sizeof name, "%s/%s/datashards", cache_root, game_id);
    if (n < 0 || size_t(n) >= sizeof name) return 0;
    std::error_code ec;
    std::filesystem::create_directories(name, ec);
    if (ec) return 0;
    d.dir = name;
    return 1;
}

const char *state_shard_dir() { return d.dir.c_str(); }

void state_shard_reset() {
    if (d.recording) state_shard_capture_active = 0;
    d.recording = d.poisoned = d.key = d.last_poison_key = d.enabled = 0;
    d.enters = d.replays = d.armed = d.ok = d.poisoned_count = d.verify_fail = 0;
    d.shards = 0;
    d.bytes_replayed = d.cyc_credited = 0;
    d.last_key = 0;
    std::memset(d.poison, 0, sizeof d.poison);
    if (d.read_map) clear_touched_pages();
    d.dir.clear();
}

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
