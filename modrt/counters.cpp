/*
 * Keeps running totals for named events and a log of pack-served disc reads, and turns the loaded
 * packs and that log into JSON on request. The add functions store into file-level state without a
 * lock, so adds, reads and the forget call must not overlap. Counters sit in a fixed table in
 * first-use order, packs in a growing list, and disc events in a ring that overwrites its oldest
 * entry once full. Both reports build the whole string first and pass it to one copy helper, so a
 * caller gets a complete document or nothing.
 */
#include "modrt/counters.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/json_text.h"
#include "modrt/hooks.h"

namespace {

// The name is the pointer from the first addition, not a copy, so its text must stay valid until
// the table is emptied.
struct Counter {
    const char *name;
    uint64_t total;
    uint64_t frame;
};
Counter counters[kModCounterCapacity];
int counter_count = 0;
uint64_t counter_overflow = 0;

std::vector<ModPackRecord> packs;

struct DiscEvent {
    uint64_t seq, frame, cycle;
    const char *op;
    int32_t file;
    uint32_t lba, bytes, served;
};
// Allocated at the first event: nothing records one unless a pack loader runs.
std::vector<DiscEvent> ring;
uint64_t ring_total = 0;

// A report text: control bytes as \u00XX, quote and backslash escaped,
// every other byte as it is.
void put_text(std::string &out, const std::string &text) {
    out += '"';
    json_append_escaped(&out, text, JsonControlBytes::unicode);
    out += '"';
}

bool copy_out(const std::string &text, char *buffer, uint32_t size) {
    // The size must exceed the length to leave room for the NUL: 10 characters need a size of at
    // least 11.
    if (!buffer || text.size() >= size) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void mod_counter_add(const char *name, uint32_t n) {
    if (!name || !*name) return;
    const uint64_t frame = mod_frame_number();
    // The callers pass the same static texts every time, so a pass over
    // the pointers finds them without comparing texts (the geometry paths
    // count per NCLIP); a new pointer to a known text is found by the
    // second pass.
    for (int i = 0; i < counter_count; ++i) {
        Counter &c = counters[i];
        if (c.name == name) {
            c.total += n;
            c.frame = frame;
            return;
        }
    }
    for (int i = 0; i < counter_count; ++i) {
        Counter &c = counters[i];
        if (std::strcmp(c.name, name) == 0) {
            c.total += n;
            c.frame = frame;
            return;
        }
    }
    // Tested only after both passes, so names already in the table go on counting when it is full.
    if (counter_count == kModCounterCapacity) {
        counter_overflow += n;
        return;
    }
    counters[counter_count++] = {name, n, frame};
}

int mod_counters_read(const char **names, uint64_t *totals, uint64_t *frames, int capacity, uint64_t *overflow) {
    const int n = capacity < counter_count ? (capacity > 0 ? capacity : 0) : counter_count;
    for (int i = 0; i < n; ++i) {
        if (names) names[i] = counters[i].name;
        if (totals) totals[i] = counters[i].total;
        if (frames) frames[i] = counters[i].frame;
    }
    if (overflow) *overflow = counter_overflow;
    return counter_count;
}

void mod_pack_add(const ModPackRecord &pack) { packs.push_back(pack); }

void mod_disc_event_add(uint64_t frame, uint64_t cycle, const char *op, int32_t file, uint32_t lba, uint32_t bytes,
                        uint32_t served) {
    if (ring.empty()) ring.resize(kModDiscEventCapacity);
    // The mask stands in for a modulo and works only while the capacity is a power of two: event
    // 8192 lands in slot 0, over event 0.
    ring[ring_total & (kModDiscEventCapacity - 1)] = {ring_total, frame, cycle, op, file, lba, bytes, served};
    ++ring_total;
}

bool mod_pack_status_json(char *buffer, uint32_t size) {
    std::string out = "[";
    for (size_t i = 0; i < packs.size(); ++i) {
        const ModPackRecord &p = packs[i];
        if (i) out += ',';
        out += "{\"title\":";
        put_text(out, p.title);
        out += ",\"format\":";
        put_text(out, p.format);
        out += ",\"state\":";
        put_text(out, p.state);
        out += ",\"error\":";
        put_text(out, p.error);
        out += ",\"path\":";
        put_text(out, p.path);
        // Read here and not in mod_pack_add, so the contents must outlive the list, and the report
        // shows their values as they are now.
        const ModPackContents *c = p.contents;
        const uint64_t bytes = !c ? 0 : c->declared_size ? c->declared_size : c->buffer_bytes;
        char tail[192];
        std::snprintf(tail, sizeof tail, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%" PRIu64
                      ",\"ms\":%.1f}",
                      c ? c->files : 0, c ? c->modified : 0, c ? c->derived : 0, c ? c->blobs : 0, bytes, p.load_ms);
        out += tail;
    }
    out += "]";
    return copy_out(out, buffer, size);
}

bool mod_disc_events_json(char *buffer, uint32_t size, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_entries) {
    // Newest first while collecting, written oldest first.
    std::vector<const DiscEvent *> picked;
    const uint64_t held = ring_total < kModDiscEventCapacity ? ring_total : kModDiscEventCapacity;
    for (uint64_t k = 0; k < held && picked.size() < max_entries; ++k) {
        // With 10000 events stored, k = 0 reads slot 9999 & 8191 = 1807, the newest, and k = 8191
        // reads slot 1808, the oldest one left.
        const DiscEvent &e = ring[(ring_total - 1 - k) & (kModDiscEventCapacity - 1)];
        if (e.frame >= frame_lo && e.frame <= frame_hi) picked.push_back(&e);
    }
    char head[96];
    std::snprintf(head, sizeof head, "{\"total\":%" PRIu64 ",\"capacity\":%u,\"entries\":[", ring_total,
                  kModDiscEventCapacity);
    std::string out = head;
    for (size_t i = picked.size(); i-- > 0;) {
        const DiscEvent &e = *picked[i];
        char num[96];
        std::snprintf(num, sizeof num, "{\"seq\":%" PRIu64 ",\"frame\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"op\":",
                      e.seq, e.frame, e.cycle);
        out += num;
        put_text(out, e.op ? e.op : "");
        std::snprintf(num, sizeof num, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}", e.file, e.lba, e.bytes,
                      e.served);
        out += num;
        // i was already decremented in the loop test, so index 0, the newest event, comes last and
        // takes no comma.
        if (i) out += ',';
    }
    out += "]}";
    return copy_out(out, buffer, size);
}

void mod_counters_forget() {
    counter_count = 0;
    counter_overflow = 0;
    packs.clear();
    ring.clear();
    ring.shrink_to_fit();
    // Must return to 0 together with the ring: mod_disc_events_json takes the held count from it
    // and would index an empty vector.
    ring_total = 0;
}
