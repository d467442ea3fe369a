// Host adjustments on the projection path: the field-of-view ratio applied
// to H, the horizontal squash ratio, and the snapshot of H/OFX/OFY that the
// post-effect passes read from another thread.
#include <atomic>
#include <numeric>

#include "gte/engine/gte.h"

// Scales the projection distance by the field-of-view ratio, keeps the horizontal squash ratio,
// and hands H, OFX and OFY to readers on another thread through a sequence-checked snapshot. It
// also widens the x of distant vertices (the dome) and counts, per guest caller, the vertices that
// reach a depth threshold (the probe). Ratios, site lists and switches live in
// gte_projection_params. The dome and probe setters end in rearm(), so dome_armed follows them.
// The snapshot must be enabled before a publish takes effect, and a read succeeds only after a
// publish under the current enable.
GteProjectionParams gte_projection_params;

// Snapshot: bit 0 of the control word enables publishing, bits 1-31 count
// enables. The sequence counter is odd while a publish is in progress.
std::atomic<uint32_t> gte_snapshot_control{0};

namespace {

// These are references into gte_projection_params, so the setters below write the shared
// parameters directly.
int32_t &fov_num = gte_projection_params.fov_num, &fov_den = gte_projection_params.fov_den;
int32_t &squash_num = gte_projection_params.squash_num, &squash_den = gte_projection_params.squash_den;
std::atomic<uint32_t> &snap_control = gte_snapshot_control;
std::atomic<uint32_t> snap_sequence{0};
std::atomic<uint32_t> snap_h{0}, snap_ofx{0}, snap_ofy{0}, snap_published_control{0};
// Plain, unsynchronised memory of the last publish: it belongs to the publishing thread, and
// readers use the atomics instead.
struct {
    uint32_t control, h;
    int32_t ofx, ofy;
    bool valid;
} last_published{};

}  // namespace

// The product is formed in 64 bits, truncated, then held to 1..0xFFFF, so an h of 0 yields 1. With
// a ratio of 3/4, h = 320 gives 240.
uint32_t gte_projection_distance_scaled(uint32_t h) {
    int64_t v = int64_t(h) * fov_num / fov_den;
    return v < 1 ? 1u : v > 0xFFFF ? 0xFFFFu : static_cast<uint32_t>(v);
}

void gte_set_fov_ratio(int32_t num, int32_t den) {
    if (num <= 0 || den <= 0) num = den = 1;
    fov_num = num;
    fov_den = den;
}

// Stores (4 * den) / (3 * num), the factor that fits a num:den picture into 4:3. For 16:9 that is
// 36/48, reduced to 3/4; 4:3 gives 1/1. A non-positive term turns the squash off.
void gte_set_aspect(int32_t num, int32_t den) {
    if (num <= 0 || den <= 0) {
        squash_num = squash_den = 1;
        return;
    }
    int64_t a = 4 * int64_t(den), b = 3 * int64_t(num);
    int64_t g = std::gcd(a, b);
    a /= g;
    b /= g;
    if (a > INT32_MAX || b > INT32_MAX) a = b = 1;  // beyond any display aspect
    squash_num = static_cast<int32_t>(a);
    squash_den = static_cast<int32_t>(b);
}

int gte_projection_snapshot_enable(int on) {
    on = on ? 1 : 0;
    uint32_t old = snap_control.load();
    if (static_cast<int>(old & 1) == on) return on;
    // Each change of state adds 2 above the enable bit: 0 becomes 3 when enabled, 4 when disabled,
    // 7 when enabled again. Values published under 3 therefore no longer match after a re-enable,
    // and readers refuse them until the next publish.
    snap_control.exchange(((old + 2) & ~1u) | static_cast<uint32_t>(on));
    return on;
}

void gte_projection_publish_slow(uint32_t h, int32_t ofx, int32_t ofy) {
    uint32_t control = snap_control.load(std::memory_order_relaxed);
    if (!(control & 1)) return;
    // Unchanged values under the same control word are skipped, which spares the atomic writes. A
    // re-enable changes control, so the same values are then published again.
    if (last_published.valid && last_published.control == control && last_published.h == h &&
        last_published.ofx == ofx && last_published.ofy == ofy)
        return;
    // The first increment makes the sequence odd and the second makes it even again; the stores
    // must stay between them, or a reader could accept a mix of two publishes.
    snap_sequence.fetch_add(1);
    snap_h.exchange(h);
    snap_ofx.exchange(static_cast<uint32_t>(ofx));
    snap_ofy.exchange(static_cast<uint32_t>(ofy));
    snap_published_control.exchange(control);
    snap_sequence.fetch_add(1);
    last_published = {control, h, ofx, ofy, true};
}

// Returns 1 with a consistent triple, or 0 with *out untouched: when disabled, when nothing was
// published under the current enable, or when three attempts all met a publish in progress.
int gte_projection_snapshot_read(GteProjectionSnapshot *out) {
    if (!out || !(snap_control.load() & 1)) return 0;
    for (int attempt = 0; attempt < 3; attempt++) {
        uint32_t seq = snap_sequence.load();
        if (seq & 1) continue;
        uint32_t published = snap_published_control.load();
        uint32_t h = snap_h.load();
        uint32_t ofx = snap_ofx.load(), ofy = snap_ofy.load();
        // The sequence check rejects values torn by a publish, and the control check rejects
        // values left from an earlier enable.
        if (snap_sequence.load() != seq || published != snap_control.load() || published != snap_published_control.load())
            continue;
        out->h = h;
        out->ofx = static_cast<int32_t>(ofx);
        out->ofy = static_cast<int32_t>(ofy);
        return 1;
    }
    return 0;
}

// ---- the dome and its probe ----

uint32_t gte_caller_ra = 0;

void gte_set_unsquash_sites(const uint32_t *sites, int count) {
    GteProjectionParams &p = gte_projection_params;
    p.unsquash_count = 0;
    if (!sites || count <= 0) return;
    // The mask drops the top three address bits, so a site matches whichever segment it was given
    // in. Entries past 32 are ignored.
    for (int i = 0; i < count && p.unsquash_count < 32; i++) p.unsquash[p.unsquash_count++] = sites[i] & 0x1FFFFFFFu;
}

void gte_set_dome_sites(const uint32_t *sites, int count) {
    GteProjectionParams &p = gte_projection_params;
    p.dome_site_count = 0;
    if (!sites || count <= 0) return;
    for (int i = 0; i < count && p.dome_site_count < 32; i++)
        p.dome_sites[p.dome_site_count++] = sites[i] & 0x1FFFFFFFu;
}

namespace {

// The noted caller's JAL (8 bytes before its return address) may use the
// dome: every caller when no site is listed.
bool dome_caller_listed() {
    const GteProjectionParams &p = gte_projection_params;
    if (p.dome_site_count <= 0) return true;
    const uint32_t site = (gte_caller_ra - 8) & 0x1FFFFFFFu;
    for (int i = 0; i < p.dome_site_count; i++)
        if (p.dome_sites[i] == site) return true;
    return false;
}

struct SzStats {
    int32_t min = 0x7FFFFFFF, max = 0;
    uint32_t count = 0, far = 0;
} sz_stats;

struct ProbeSlot {
    uint32_t caller, count;
    int32_t max_sz;
};
constexpr int kProbeSlots = 48;
ProbeSlot probe_slots[kProbeSlots];
int32_t probe_threshold = 4000;

// Must run after any change to dome_on, the dome ratio or dome_probe_on, since dome_armed caches
// their combination. A 1/1 ratio alone does not arm it.
void rearm() {
    GteProjectionParams &p = gte_projection_params;
    p.dome_armed = (p.dome_on && p.dome_num != p.dome_den) || p.dome_probe_on;
}

void probe_note(uint32_t sz3) {
    if (!gte_projection_params.dome_probe_on || int32_t(sz3) < probe_threshold) return;
    ProbeSlot *slot = nullptr;
    for (ProbeSlot &s : probe_slots)
        if (s.count != 0 && s.caller == gte_caller_ra) {
            slot = &s;
            break;
        }
    // A count of 0 marks a free slot. Once all 48 are taken, new callers are dropped while known
    // ones keep counting.
    if (!slot)
        for (ProbeSlot &s : probe_slots)
            if (s.count == 0) {
                slot = &s;
                break;
            }
    if (!slot) return;
    slot->count++;
    slot->caller = gte_caller_ra;
    if (int32_t(sz3) > slot->max_sz) slot->max_sz = int32_t(sz3);
}

}  // namespace

void gte_set_dome_ratio(int on, int32_t num, int32_t den) {
    GteProjectionParams &p = gte_projection_params;
    p.dome_on = on != 0;
    p.dome_num = p.dome_den = 1;
    // Only pictures wider than 4:3 get a ratio, the inverse of the squash: 16:9 gives 48/36,
    // reduced to 4/3. Otherwise 1/1 stays.
    if (num > 0 && den > 0 && 4 * int64_t(den) < 3 * int64_t(num)) {
        // Kept reduced (the same quotients); a ratio whose terms do not fit
        // 16 bits is no display aspect and could overflow the product.
        const int64_t a = 3 * int64_t(num), b = 4 * int64_t(den), g = std::gcd(a, b);
        if (a / g <= 0xFFFF && b / g <= 0xFFFF) {
            p.dome_num = static_cast<int32_t>(a / g);
            p.dome_den = static_cast<int32_t>(b / g);
        }
    }
    rearm();
}

void gte_set_far_threshold(int32_t sz) { gte_projection_params.far_threshold = sz; }
int32_t gte_far_threshold() { return gte_projection_params.far_threshold; }

// Reads and clears in one step, so each call covers the vertices since the last. Without samples
// min reads 0 rather than its start value.
void gte_sz_stats_take(int32_t *min, int32_t *max, uint32_t *count, uint32_t *far) {
    if (min) *min = sz_stats.count ? sz_stats.min : 0;
    if (max) *max = sz_stats.max;
    if (count) *count = sz_stats.count;
    if (far) *far = sz_stats.far;
    sz_stats = SzStats{};
}

void gte_dome_probe_set(int on, int32_t threshold) {
    gte_projection_params.dome_probe_on = on != 0;
    if (threshold > 0) probe_threshold = threshold;
    // Only switching on clears the slots; after switching off, the results can still be listed.
    if (on)
        for (ProbeSlot &s : probe_slots) s = ProbeSlot{};
    rearm();
}

int gte_dome_probe_list(uint32_t *callers, uint32_t *counts, int32_t *max_sz, int capacity) {
    int n = 0;
    for (const ProbeSlot &s : probe_slots) {
        if (s.count == 0) continue;
        if (n >= capacity) break;
        if (callers) callers[n] = s.caller;
        if (counts) counts[n] = s.count;
        if (max_sz) max_sz[n] = s.max_sz;
        n++;
    }
    return n;
}

// Writes *num and *den only when it scales x, so the caller must preset them. In a shadow window
// the scaling still applies, but statistics and probe stay untouched, so a repeated run is not
// counted twice.
int64_t gte_dome_vertex(int64_t x, uint32_t sz3, int32_t *num, int32_t *den) {
    const GteProjectionParams &p = gte_projection_params;
    const bool window = gte_shadow_window_open();
    if (p.dome_on && p.dome_num != p.dome_den && dome_caller_listed()) {
        if (!window) {
            const int32_t z = int32_t(sz3);
            sz_stats.min = z < sz_stats.min ? z : sz_stats.min;
            sz_stats.max = z > sz_stats.max ? z : sz_stats.max;
            sz_stats.count++;
        }
        if (int32_t(sz3) >= p.far_threshold) {
            x = x * p.dome_num / p.dome_den;
            *num = p.dome_num;
            *den = p.dome_den;
            if (!window) sz_stats.far++;
        }
    }
    if (!window) probe_note(sz3);
    return x;
}

void gte_projection_reset() {
    fov_num = fov_den = 1;
    squash_num = squash_den = 1;
    gte_projection_params.dome_on = gte_projection_params.dome_probe_on = false;
    gte_projection_params.dome_num = gte_projection_params.dome_den = 1;
    gte_projection_params.far_threshold = 900;
    rearm();
    sz_stats = SzStats{};
    for (ProbeSlot &s : probe_slots) s = ProbeSlot{};
    probe_threshold = 4000;
    gte_caller_ra = 0;
    gte_projection_params.unsquash_count = 0;
    gte_projection_params.dome_site_count = 0;
    snap_control = 0;
    snap_sequence = 0;
    snap_h = snap_ofx = snap_ofy = snap_published_control = 0;
    last_published = {};
}
