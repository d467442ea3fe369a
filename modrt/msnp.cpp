// The netplay mod entry table, the MSNP blob's encoder, decoder and
// checks, and the active set's fingerprint.
#include "modrt/msnp.h"

#include <cstdlib>
#include <cstring>

#include "modrt/runtime.h"
#include "modrt/title_profile.h"
#include "state/mod_hooks.h"

namespace {

// Registration appends only names above the last one, so this vector stays in strictly ascending
// name order; the encoder's output, the decoder's order test and the peer-mask bits rest on that.
// find_entry, active_required and MsnpItem hold pointers into it, which a later registration or a
// clear leaves dangling.
std::vector<NetplayModEntry> g_entries;

// Assembles little-endian words byte by byte, so a blob reads the same on any host and fields
// after an odd-length name need no alignment.
uint32_t get32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Names in a blob carry no NUL, so length and bytes must both match; "ab" does not find "abc".
const NetplayModEntry *find_entry(const uint8_t *name, size_t length) {
    for (const NetplayModEntry &e : g_entries)
        if (e.name.size() == length && std::memcmp(e.name.data(), name, length) == 0) return &e;
    return nullptr;
}

size_t active_required_count() {
    size_t n = 0;
    for (const NetplayModEntry &e : g_entries)
        if (!e.optional && mod_netplay_entry_active(e)) ++n;
    return n;
}

std::vector<const NetplayModEntry *> active_required() {
    std::vector<const NetplayModEntry *> out;
    for (const NetplayModEntry &e : g_entries)
        if (!e.optional && mod_netplay_entry_active(e)) out.push_back(&e);
    return out;
}

// One FNV-1a run continued from h, so callers chain several fields by passing the last result back
// in, starting from 0x811C9DC5.
uint32_t fnv(uint32_t h, const void *data, size_t length) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// Must count the same entries that take a mask bit in mod_netplay_fingerprint_masked (optional,
// non-zero id), or the match loop would try the wrong number of masks.
size_t optional_count() {
    size_t k = 0;
    for (const NetplayModEntry &e : g_entries)
        if (e.optional && e.id != 0) ++k;
    return k;
}

// Filled by position, so the order must follow the members of StateModHooks. The lambda fills its
// slot with a call that does nothing.
const StateModHooks kHooks = {
    mod_netplay_entries_ready,
    mod_netplay_fingerprint,
    mod_netplay_fingerprint_matches,
    mod_msnp_encode,
    mod_msnp_validate,
    mod_msnp_apply,
    [](const uint8_t *, size_t) {},
    mod_state_digest_active,
    mod_state_digest,
    mod_title_profile_allows_savestates,
};

}  // namespace

// The strict name comparison also turns away duplicates. An embedded NUL is refused because the
// fingerprint hashes each name with its terminator as the separator. The id is not tested here,
// but a required active entry with id 0 makes mod_msnp_encode fail at its read-back.
bool mod_netplay_register_entry(const NetplayModEntry &entry) {
    if (g_entries.size() >= kMsnpMaxEntries || entry.name.empty() || entry.name.size() > 96) return false;
    if (entry.name.find('\0') != std::string::npos) return false;
    if (!entry.payload_size || !entry.payload_write || !entry.payload_validate || !entry.payload_apply) return false;
    if (!g_entries.empty() && !(g_entries.back().name < entry.name)) return false;
    g_entries.push_back(entry);
    return true;
}

void mod_netplay_entries_clear() { g_entries.clear(); }
size_t mod_netplay_entry_count() { return g_entries.size(); }

bool mod_netplay_entry_active(const NetplayModEntry &entry) {
    const ModRuntime &rt = mod_state();
    if (!rt.mods_loaded || !rt.committed_plan.resolved || rt.own_view) return false;
    // No title netplay profile is registered in this build, so the plan's
    // packages decide.
    for (const PlanPackage &p : rt.committed_plan.packages)
        if (p.id == entry.name) return true;
    return false;
}

// An entry without a ready callback counts as ready, and inactive entries are not asked. Optional
// entries are asked too, so an active one can hold back an encode.
int mod_netplay_entries_ready() {
    for (const NetplayModEntry &e : g_entries)
        if (e.ready && mod_netplay_entry_active(e) && !e.ready()) return 0;
    return 1;
}

int mod_state_digest_active() {
    for (const NetplayModEntry &e : g_entries)
        if (e.state_digest && !e.optional && mod_netplay_entry_active(e)) return 1;
    return 0;
}

// A lone digest is returned unhashed, so it equals the mod's own value; with two entries the
// result hashes 8 bytes, each digest in little-endian order.
uint32_t mod_state_digest() {
    uint32_t single = 0, h = 0x811C9DC5u;
    int count = 0;
    for (const NetplayModEntry &e : g_entries) {
        if (!e.state_digest || e.optional || !mod_netplay_entry_active(e)) continue;
        single = e.state_digest();
        uint8_t b[4];
        put32(b, single);
        h = fnv(h, b, 4);
        ++count;
    }
    return count == 0 ? 0 : count == 1 ? single : h;
}

// Layout: a 16-byte header (magic, version 1, count, zero), then per entry id, name length,
// payload length, name bytes and payload. A 3-byte name with an 8-byte payload takes 12 + 3 + 8 =
// 23 bytes, so that blob is 39 long. Items are filled only on success and point into the blob,
// which must outlive them.
int mod_msnp_decode(const uint8_t *blob, size_t size, std::vector<MsnpItem> *items) {
    if (items) items->clear();
    const size_t n = active_required_count();
    if (!blob || size < 16 || size > kMsnpMaxSize) return 0;
    const uint32_t count = get32(blob + 8);
    if (get32(blob) != kMsnpMagic || get32(blob + 4) != 1 || get32(blob + 12) != 0) return 0;
    // The count may exceed n because optional entries are accepted when present; fewer than n
    // cannot cover the active required ones.
    if (count < 1 || count > kMsnpMaxEntries || count < n) return 0;
    std::vector<MsnpItem> found;
    size_t at = 16, k = 0;
    const NetplayModEntry *previous = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        // at stays within size, since both lengths are tested against what is left before it
        // moves; the subtractions here and below therefore cannot wrap.
        const size_t left = size - at;
        if (left < 12) return 0;
        const uint32_t id = get32(blob + at), name_len = get32(blob + at + 4), payload_len = get32(blob + at + 8);
        if (name_len < 1 || name_len > 96 || name_len > left - 12) return 0;
        const NetplayModEntry *e = find_entry(blob + at + 12, name_len);
        if (!e || e->id == 0 || e->id != id) return 0;
        // Strictly rising names rule out duplicates, so k reaching n at the end proves that each
        // active required entry appeared exactly once.
        if (previous && !(previous->name < e->name)) return 0;
        if (!e->optional) {
            if (!mod_netplay_entry_active(*e)) return 0;
            ++k;
        }
        if (payload_len > left - 12 - name_len) return 0;
        found.push_back({e, blob + at + 12 + name_len, payload_len});
        previous = e;
        at += 12 + size_t(name_len) + payload_len;
    }
    // Bytes left over after the last record refuse the blob as well.
    if (at != size || k != n) return 0;
    if (items) *items = std::move(found);
    return 1;
}

// With no active required entry it returns 1 and leaves the blob null, so callers must test the
// pointer as well as the result. Otherwise the buffer comes from malloc and the caller frees it.
// On failure the outputs are null and 0.
int mod_msnp_encode(uint8_t **blob, size_t *size) {
    if (!blob || !size) return 0;
    *blob = nullptr;
    *size = 0;
    if (!mod_netplay_entries_ready()) return 0;
    const std::vector<const NetplayModEntry *> list = active_required();
    if (list.empty()) return 1;
    std::vector<uint32_t> sizes;
    size_t total = 16;
    for (const NetplayModEntry *e : list) {
        const uint32_t s = e->payload_size();
        const size_t need = 12 + e->name.size() + size_t(s);
        // Testing need first keeps kMsnpMaxSize - need from wrapping, and the sum stays under the
        // limit without being formed.
        if (need > kMsnpMaxSize || total > kMsnpMaxSize - need) return 0;
        total += need;
        sizes.push_back(s);
    }
    uint8_t *out = static_cast<uint8_t *>(std::malloc(total));
    if (!out) return 0;
    auto fail = [&] {
        std::free(out);
        return 0;
    };
    put32(out, kMsnpMagic);
    put32(out + 4, 1);
    put32(out + 8, uint32_t(list.size()));
    put32(out + 12, 0);
    size_t at = 16;
    for (size_t i = 0; i < list.size(); ++i) {
        const NetplayModEntry *e = list[i];
        // The buffer was sized from the earlier answer, so an entry whose payload has changed size
        // since then aborts the encode instead of writing past its share.
        if (e->payload_size() != sizes[i]) return fail();
        put32(out + at, e->id);
        put32(out + at + 4, uint32_t(e->name.size()));
        put32(out + at + 8, sizes[i]);
        std::memcpy(out + at + 12, e->name.data(), e->name.size());
        at += 12 + e->name.size();
        if (!e->payload_write(out + at, sizes[i])) return fail();
        at += sizes[i];
    }
    // The blob must read back as written, for the same active set.
    if (at != total || active_required() != list || !mod_netplay_entries_ready()) return fail();
    // Writing one payload may have changed the size of another, so the sizes are compared once
    // more after the last write.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->payload_size() != sizes[i]) return fail();
    std::vector<MsnpItem> items;
    if (!mod_msnp_decode(out, total, &items)) return fail();
    for (const MsnpItem &it : items)
        if (!it.entry->payload_validate(it.payload, it.length)) return fail();
    *blob = out;
    *size = total;
    return 1;
}

// The whole blob is decoded before the first payload is applied, so a malformed one changes
// nothing. Payload contents are judged only by mod_msnp_validate, which has to run beforehand.
void mod_msnp_apply(const uint8_t *blob, size_t size) {
    std::vector<MsnpItem> items;
    if (!mod_msnp_decode(blob, size, &items)) return;
    for (const MsnpItem &it : items)
        if (!it.entry->optional) it.entry->payload_apply(it.payload, it.length);
}

int mod_msnp_validate(const uint8_t *blob, size_t size) {
    std::vector<MsnpItem> items;
    if (!mod_msnp_decode(blob, size, &items)) return 0;
    for (const MsnpItem &it : items)
        if (!it.entry->payload_validate(it.payload, it.length)) return 0;
    return 1;
}

// Zero is kept for "no entry included", so a hash that comes out as 0 is returned as 1. Optional
// entries with a non-zero id take mask bits in name order, whether active or not: mask 2 includes
// just the second of them. Bits past 31 do not exist, so later ones stay out.
uint32_t mod_netplay_fingerprint_masked(uint32_t peer_mask) {
    if (g_entries.empty()) return 0;
    uint32_t h = 0x811C9DC5u;
    uint32_t b = 0;
    bool any = false;
    for (const NetplayModEntry &e : g_entries) {
        bool include = false;
        if (e.optional) {
            if (e.id == 0) continue;
            include = b < 32 && (peer_mask >> b & 1u);
            ++b;
        } else {
            include = mod_netplay_entry_active(e);
        }
        if (!include) continue;
        any = true;
        h = fnv(h, e.name.c_str(), e.name.size() + 1);
        uint8_t id[4];
        put32(id, e.id);
        h = fnv(h, id, 4);
    }
    if (!any) return 0;
    return h == 0 ? 1 : h;
}

uint32_t mod_netplay_fingerprint() { return mod_netplay_fingerprint_masked(0); }

// With three optional entries the masks 0 to 7 are tried. The loop stops after 65536 tries, which
// covers every selection of up to 16 optional entries; beyond that, only selections among the
// first 16 are compared. The test for 32 keeps the count of masks bounded.
int mod_netplay_fingerprint_matches(uint32_t value) {
    // Every selection of the optional entries a peer may have left out.
    const size_t k = optional_count();
    const uint64_t masks = k >= 32 ? (uint64_t(1) << 32) : (uint64_t(1) << k);
    for (uint64_t m = 0; m < masks && m <= 0xFFFFu; ++m)
        if (mod_netplay_fingerprint_masked(uint32_t(m)) == value) return 1;
    return 0;
}

void mod_msnp_install_state_hooks() { state_set_mod_hooks(&kHooks); }
