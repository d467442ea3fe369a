// Aspect-cone sites: the game culls objects against a view cone in world
// space before projecting anything. At a configured compare the decision is
// taken again with the horizontal cone widened by the extra width, with
// hysteresis for objects that were visible, and with a reserve kept free in
// the game's draw queues so that widened-in objects never crowd out the
// ones the game always draws.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_math.h"

namespace {

// Sites live in one table that is created on first use and filled by ws_set_aspect_cone. A compare
// enters through ws_core_aspect_cone_match or ws_aspect_cone_site, which take the object and its
// offset from the guest registers and pass them with the game's own result to ws_hook_aspect_cone.
// A result of 0 keeps the object. The hook returns the game's result unchanged for an unknown site
// or when there is no extra width, and never turns a keep into a reject. Visibility is remembered
// per site and object in a small hash table that feeds the hysteresis.
constexpr int kSites = 256;
constexpr int kSlots = 512;

struct Site {
    uint32_t address, expected;
    int32_t threshold;
    uint8_t object_reg, x_reg, z_reg, y_reg;
    bool queue_guard;
    WsConeCounters counters;
};

// An object value of 0 marks a free slot, so zeroed memory is an empty table.
struct Slot {
    uint32_t site, object, frame, visible;
};

struct Cone {
    Site sites[kSites];
    int count = 0;
    uint32_t forward_addr = 0;
    uint32_t forward_offsets[3] = {0, 2, 4};
    uint32_t type_offset = 0;
    int hysteresis = 0, reserve = 0;
    uint32_t queue_addr[3] = {}, queue_cap[3] = {}, queue_mask[3] = {};
    uint32_t highwater[3] = {};
    WsConeCounters global{};
    Slot slots[kSlots] = {};
    bool slots_used = false;
};

Cone *cone_ptr;
// Created on demand, so a call after ws_aspect_cone_reset finds an empty table with no sites
// instead of a null pointer.
Cone &cone() {
    if (!cone_ptr) cone_ptr = new Cone();
    return *cone_ptr;
}

int clamp256(int v) { return v < 0 ? 0 : v > 256 ? 256 : v; }

// Guest reads without side effects (RAM, scratchpad, ROM; 0 elsewhere).
uint32_t peek16(uint32_t address) {
    uint32_t w = 0;
    if (!mem_peek32(address & ~3u, &w)) return 0;
    // A halfword at offset 3 straddles two words: its low byte is the top byte of this word, its
    // high byte the bottom byte of the next.
    if ((address & 3) == 3) {
        uint32_t next = 0;
        mem_peek32((address & ~3u) + 4, &next);
        return (w >> 24) | (next & 0xFF) << 8;
    }
    return (w >> (8 * (address & 3))) & 0xFFFF;
}
uint32_t peek8(uint32_t address) {
    uint32_t w = 0;
    if (!mem_peek32(address & ~3u, &w)) return 0;
    return (w >> (8 * (address & 3))) & 0xFF;
}

// Compares masked addresses, so a pc from another mirror of the same memory still matches. With
// duplicate addresses the first site wins. The pointer refers into the table and dies with
// ws_aspect_cone_reset.
Site *find(uint32_t pc) {
    Cone &c = cone();
    const uint32_t p = pc & kWsPhysMask;
    for (int i = 0; i < c.count; i++)
        if (c.sites[i].address == p) return &c.sites[i];
    return nullptr;
}

void count(Site *s, uint64_t WsConeCounters::*member) {
    cone().global.*member += 1;
    if (s) s->counters.*member += 1;
}

// The cone test for an object offset (x, z, y) and the forward vector, with
// the horizontal cone widened by (160 + k) / 160.
bool inside(int threshold, int k, double x, double z, double y, double fx, double fz, double fy) {
    // The threshold is the cosine of the half angle times 1024. The values 0 and 1024 are refused
    // because the tangent below would divide by zero or describe a cone without width.
    if (threshold < 1 || threshold > 1023 || k < 0) return false;
    const double o = std::hypot(fx, fz);
    // A forward vector pointing straight up or down has no horizontal direction, and o is a
    // divisor below.
    if (o < 1.0) return false;
    // Depth along the view direction, with 4096 as length 1 of the forward vector. Objects at or
    // behind the eye fail.
    const double v = (x * fx + z * fz + y * fy) / 4096.0;
    if (v <= 0.0) return false;
    const double c = threshold / 1024.0;
    // Tangent of the half angle from its cosine: threshold 512 gives c = 0.5 and t = 1.732, so at
    // depth 1000 the cone reaches 1732 to each side.
    const double t = std::sqrt((1.0 - c * c) / (c * c));
    const double vertical = std::fabs((fy * (fx * x + fz * z) - o * o * y) / (4096.0 * o));
    // The vertical limit is not widened; k enters the horizontal test alone, where k = 40 turns a
    // limit of 1732 into 2165.
    if (vertical > t * v) return false;
    return std::fabs((x * fz - z * fx) / o) <= t * v * (k + 160) / 160.0;
}

Slot &entry_for(uint32_t site, uint32_t object, uint32_t f) {
    Cone &c = cone();
    // The low two address bits are dropped before mixing, and the mask requires kSlots to be a
    // power of two.
    const uint32_t start = ((site / 4) * 119u ^ (object / 4) * uint32_t(-79)) & (kSlots - 1);
    int oldest = -1;
    for (uint32_t i = 0; i < 8; i++) {
        Slot &s = c.slots[(start + i) & (kSlots - 1)];
        if (s.site == site && s.object == object) {
            s.frame = f;
            return s;
        }
        // The subtraction is unsigned, so after the frame counter has stepped back an entry from a
        // later frame looks very old and is reused too.
        if (s.object == 0 || f - s.frame > 120) {
            s = Slot{site, object, f, 0};
            return s;
        }
        if (oldest < 0 || int32_t(s.frame - c.slots[(start + uint32_t(oldest)) & (kSlots - 1)].frame) < 0)
            oldest = int(i);
    }
    // The eight probed slots are all in recent use, so the one untouched for longest is given up.
    // Its object merely loses its hysteresis.
    Slot &s = c.slots[(start + uint32_t(oldest)) & (kSlots - 1)];
    s = Slot{site, object, f, 0};
    return s;
}

}  // namespace

void ws_set_aspect_cone(const WsConeSite *sites, int count_in, uint32_t forward_addr, const uint32_t *forward_offsets,
                        uint32_t object_type_offset, int hysteresis_pixels, int queue_reserve,
                        const uint32_t *queue_counts, const uint32_t *queue_capacities, const uint32_t *queue_masks) {
    Cone &c = cone();
    const int n = std::clamp(count_in, 0, kSites);
    // A new configuration starts from nothing: counters, high-water marks and remembered
    // visibility go with the old sites.
    c = Cone{};
    for (int i = 0; sites && i < n; i++) {
        Site &s = c.sites[i];
        s = Site{};
        s.address = sites[i].address & kWsPhysMask;
        s.expected = sites[i].expected;
        s.threshold = sites[i].cosine_threshold;
        // Masking to 0..31 keeps the later index into the register array in range.
        s.object_reg = uint8_t(sites[i].object_reg & 31);
        s.x_reg = uint8_t(sites[i].x_reg & 31);
        s.z_reg = uint8_t(sites[i].z_reg & 31);
        s.y_reg = uint8_t(sites[i].y_reg & 31);
        s.queue_guard = sites[i].queue_guard;
    }
    c.count = sites ? n : 0;
    c.forward_addr = forward_addr;
    if (forward_offsets) std::memcpy(c.forward_offsets, forward_offsets, sizeof c.forward_offsets);
    c.type_offset = object_type_offset;
    c.hysteresis = clamp256(hysteresis_pixels);
    c.reserve = clamp256(queue_reserve);
    for (int q = 0; q < 3; q++) {
        c.queue_addr[q] = queue_counts ? queue_counts[q] : 0;
        // The cap keeps the capacity positive when the queue check converts it to int.
        c.queue_cap[q] = queue_capacities ? std::min<uint32_t>(queue_capacities[q], 32767) : 0;
        c.queue_mask[q] = queue_masks ? queue_masks[q] : 0;
    }
    extern void ws_sites_publish();
    // Called last, when the table is complete.
    ws_sites_publish();
}

int ws_aspect_cone_count() { return cone().count; }

int ws_aspect_cone_address(int index, uint32_t *address) {
    if (index < 0 || index >= cone().count) return 0;
    *address = cone().sites[index].address;
    return 1;
}

int ws_hook_aspect_cone(uint32_t pc, int computed, uint32_t object, int x, int z, int y) {
    Cone &c = cone();
    Site *s = find(pc);
    if (!s) return computed;
    count(s, &WsConeCounters::calls);
    const int l = ws_px_to_half160(ws_extra_width());
    // Without extra width the game's decision stands. The slots are wiped once on the way, so that
    // visibility from an earlier wide phase cannot trigger hysteresis when the width returns.
    if (l <= 0) {
        count(s, &WsConeCounters::identity_43);
        if (c.slots_used) {
            std::memset(c.slots, 0, sizeof c.slots);
            c.slots_used = false;
        }
        return computed;
    }
    c.slots_used = true;
    for (int q = 0; q < 3; q++)
        if (c.queue_addr[q]) c.highwater[q] = std::max(c.highwater[q], peek16(c.queue_addr[q]));
    // Looked up before the game's result is examined, so objects the game keeps are recorded as
    // visible too and get the hysteresis when they leave its cone.
    Slot &e = entry_for(s->address, object, ws_frame());
    if (computed == 0) {
        count(s, &WsConeCounters::vanilla_keep);
        e.visible = 1;
        return 0;
    }
    // The components are signed 16-bit values; without the cast a negative direction would read as
    // a large positive one.
    const double fx = int16_t(peek16(c.forward_addr + c.forward_offsets[0]));
    const double fz = int16_t(peek16(c.forward_addr + c.forward_offsets[1]));
    const double fy = int16_t(peek16(c.forward_addr + c.forward_offsets[2]));
    const int w = std::max(0, l - ws_px_to_half160(ws_settings.guard_pixels));
    // The hysteresis cone is wider than the full one, and counts just for an object whose slot
    // says it was visible, which stops flicker at the edge.
    const int h = l + ws_px_to_half160(c.hysteresis);
    auto in = [&](int k) { return inside(s->threshold, k, x, z, y, fx, fz, fy); };
    auto reject = [&](uint64_t WsConeCounters::*why) {
        count(s, why);
        e.visible = 0;
        return 1;
    };
    uint64_t WsConeCounters::*kept;
    if (in(w)) {
        e.visible = 1;
        count(s, &WsConeCounters::visible_keep);
        return 0;
    } else if (in(l)) {
        kept = &WsConeCounters::guard_keep;
    } else if (e.visible && in(h)) {
        kept = &WsConeCounters::hysteresis_keep;
    } else {
        return reject(&WsConeCounters::outside_reject);
    }
    // A widened-in object must leave the reserve of its draw queue free.
    if (s->queue_guard) {
        // Without an object there is no type byte to read, so its queue is unknown.
        if (object == 0) return reject(&WsConeCounters::queue_reject);
        const uint32_t type = peek8(object + c.type_offset);
        // The queue masks have 32 bits. A larger type belongs to no queue here and passes
        // unchecked.
        if (type < 32) {
            for (int q = 0; q < 3; q++) {
                if (!(c.queue_mask[q] >> type & 1)) continue;
                if (c.queue_cap[q] != 0 && c.queue_addr[q] != 0) {
                    // Capacity 64 with reserve 8 gives limit 56: a queue holding 55 still accepts,
                    // one holding 56 rejects. A reserve as large as the capacity gives 0, which
                    // rejects at every fill level.
                    const uint32_t limit = c.reserve >= int(c.queue_cap[q]) ? 0 : c.queue_cap[q] - uint32_t(c.reserve);
                    if (peek16(c.queue_addr[q]) >= limit) return reject(&WsConeCounters::queue_reject);
                }
                // The first queue whose mask names the type decides; later ones are not consulted.
                break;
            }
        }
    }
    e.visible = 1;
    count(s, kept);
    return 0;
}

int ws_aspect_cone_site(const CpuContext *ctx, uint32_t pc, uint32_t insn, int computed, int *result) {
    Site *s = find(pc);
    // A different instruction at the address means other code is loaded there, so the site does
    // not apply and *result stays untouched. An insn of 0 skips this comparison.
    if (!s || (insn != 0 && insn != s->expected)) return 0;
    *result = ws_hook_aspect_cone(pc, computed, ctx->gpr[s->object_reg], int16_t(ctx->gpr[s->x_reg]),
                                  int16_t(ctx->gpr[s->z_reg]), int16_t(ctx->gpr[s->y_reg]));
    return 1;
}

int ws_aspect_cone_site_info(uint32_t pc, uint32_t *address, WsConeCounters *counters) {
    const Site *s = find(pc);
    if (!s) return 0;
    // Returns the address in the 0x80000000 segment, whereas ws_aspect_cone_address returns the
    // masked form stored in the table.
    if (address) *address = s->address | 0x80000000u;
    if (counters) *counters = s->counters;
    return 1;
}

void ws_aspect_cone_counters(WsConeCounters *global, uint32_t highwater[3]) {
    if (global) *global = cone().global;
    if (highwater)
        for (int q = 0; q < 3; q++) highwater[q] = cone().highwater[q];
}

void ws_aspect_cone_reset() {
    delete cone_ptr;
    cone_ptr = nullptr;
}

int ws_core_aspect_cone_match(CpuContext *ctx, uint32_t pc, uint32_t insn, uint32_t computed, uint32_t *out) {
    int r = 0;
    if (!ctx || !ws_aspect_cone_site(ctx, pc, insn, int(computed), &r)) return 0;
    *out = uint32_t(r);
    return 1;
}
