// The choice by address: which library of the overlay cache covers a guest
// address whose bytes match, the candidates registered for an entry and the
// manifest view of the debug server.
#include <cstdio>
#include <cstring>

#include "core/machine/bus.h"
#include "core/exec/code_pages.h"
#include "overlay/cache/cache_state.h"
#include "overlay/ovl_diag.h"
#include "overlay/overlay_core.h"

using namespace ovl_cache_impl;

namespace {

// Caches the verdict of the byte comparison in the record: state 0 is a match, 1 a mismatch, and
// 255 forces a fresh check. While the write sum of the ranges equals the stored generation, the
// old verdict is returned and no CRC is computed.
bool record_validate(Record &r) {
    if (!ovl_manifest_entry_ok(r.e)) {
        r.state = 1;
        return false;
    }
    uint32_t gen = ovl_ranges_write_sum(r.e.starts, r.e.lengths, r.e.range_count);
    if (r.state != 255 && gen == r.generation) return r.state == 0;
    bool ok = ovl_ranges_match(r.e.starts, r.e.lengths, r.e.range_count, r.e.expected_crc);
    r.generation = gen;
    r.state = ok ? 0 : 1;
    return ok;
}

// The top three bits of an address are its segment, the low 29 the physical address: entry
// 0x80010000 is segment 0x80000000, phys 0x00010000. The entry itself counts as covered even if no
// range contains it.
bool record_covers(const Record &r, uint32_t segment, uint32_t phys) {
    if ((r.e.entry & 0xE0000000u) != segment) return false;
    if ((r.e.entry & 0x1FFFFFFFu) == phys) return true;
    for (int k = 0; k < r.e.range_count; ++k) {
        uint32_t s = r.e.starts[k] & 0x1FFFFFFFu;
        // Subtracting after the lower bound check avoids an overflow of start plus length. For
        // start 0x10000 and length 0x100, 0x100FF is covered and 0x10100 is not.
        if (phys >= s && phys - s < r.e.lengths[k]) return true;
    }
    return false;
}

// True when the whole library matches guest memory, not just one record. Its function count must
// equal both the indexed count and the number of records, and the first record that fails ends the
// check.
bool index_entry_valid(int i) {
    if (i < 0 || i >= static_cast<int>(ovl_loader.index.size())) return false;
    const OvlIndexEntry &ie = ovl_loader.index[i];
    if (ie.function_count <= 0 || ie.function_count != ie.indexed_count) return false;
    const std::vector<int> &list = ovl_loader.records_of_lib[i];
    if (static_cast<int>(list.size()) != ie.function_count) return false;
    for (int n : list)
        if (!record_validate(ovl_loader.records[n])) return false;
    return true;
}

// Competition between two records of the choice by address.
bool better(int cand, int best) {
    if (best < 0) return true;
    const OvlIndexEntry &a = ovl_loader.index[ovl_loader.records[cand].index],
                        &b = ovl_loader.index[ovl_loader.records[best].index];
    // Priority decides first, then the newer file; the path breaks the last tie, so the winner
    // does not depend on the order in which records are visited.
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.write_time != b.write_time) return a.write_time > b.write_time;
    return a.path > b.path;
}

}  // namespace

// Looks up by physical address, then compares the full entry, because one physical address can be
// listed under several segments. The bytes in memory are not checked here.
bool ovl_manifest_has_entry(uint32_t segment, uint32_t phys) {
    if (!ovl_loader.configured) return false;
    auto it = ovl_loader.record_by_phys.find(phys & 0x1FFFFFFFu);
    if (it == ovl_loader.record_by_phys.end()) return false;
    for (int n : it->second)
        if (ovl_loader.records[n].e.entry == (segment | (phys & 0x1FFFFFFFu))) return true;
    return false;
}

uint32_t ovl_region_of(uint32_t b) {
    // The run of dirty pages below the address, down to a floor.
    b &= 0x1FFFFFFFu;
    uint32_t page = b >> 12;
    // The floor is page 0 for addresses up to 0xFFFF, page 16 (0x10000) for those below
    // overlay_region_floor, and the page of overlay_region_floor for the rest.
    uint32_t floor_page = b <= 0xFFFF ? 0 : ((b >> 12) < (overlay_region_floor >> 12) ? 16 : overlay_region_floor >> 12);
    while (page > floor_page) {
        uint32_t below = page - 1;
        // The dirty map has 32 pages to a word and is consulted for 2048 pages, 8 MiB. The page of
        // the address itself is not tested: for 0x80012345 with pages 0x11 and 0x10 dirty and
        // floor page 16, the walk goes from 0x12 to 0x10 and gives 0x10000.
        if (below >= 2048 || !(mem_dirty_page_word(below >> 5) & (1u << (below & 31)))) break;
        page = below;
    }
    return page << 12;
}

// Returns 1 once a library has been loaded for the address, 0 when none qualifies. It keeps two
// leaders: the best record from the address's own region, and the best one whose entire library
// matches memory.
int ovl_pick_cache_entry(uint32_t segment, uint32_t b) {
    if (ovl_loader.suspended) return 0;
    uint32_t region = ovl_region_of(b);
    bool seen = false;
    for (int k = 0; k < ovl_loader.region_count && !seen; ++k) seen = ovl_loader.regions[k] == region;
    // Each region is noted once; after 256 of them new ones are no longer recorded, which does not
    // affect the choice.
    if (!seen && ovl_loader.region_count < 256) ovl_loader.regions[ovl_loader.region_count++] = region;
    // A failed load marks its index entry, so the next attempt passes over it and takes the
    // runner-up. The index size bounds the number of attempts.
    for (size_t attempt = 0; attempt < ovl_loader.index.size(); ++attempt) {
        int best_region = -1, best_valid = -1;
        auto usable = [&](int n, bool need_region) {
            Record &r = ovl_loader.records[n];
            const OvlIndexEntry &ie = ovl_loader.index[r.index];
            // The flags are tested before the coverage and the bytes, so a CRC is not spent on a
            // library that cannot be loaded anyway.
            if (ie.load_failed || ie.suppressed || ovl_library_loaded(ie.path)) return false;
            if (need_region && ie.region != region) return false;
            return record_covers(r, segment, b) && record_validate(r);
        };
        auto it = ovl_loader.record_by_phys.find(b);
        if (it != ovl_loader.record_by_phys.end())
            for (int n : it->second) {
                if (!usable(n, false)) continue;
                if (ovl_loader.index[ovl_loader.records[n].index].region == region && better(n, best_region))
                    best_region = n;
                if (index_entry_valid(ovl_loader.records[n].index) && better(n, best_valid)) best_valid = n;
            }
        // Without an exact entry in the region, records whose ranges merely touch the page are
        // tried, and these must belong to the same region. Entries equal to the address were
        // already judged above and are skipped.
        if (best_region < 0 && b < 0x800000u)
            for (int n : ovl_loader.records_of_page[b >> 12]) {
                if ((ovl_loader.records[n].e.entry & 0x1FFFFFFFu) == b || !usable(n, true)) continue;
                if (better(n, best_region)) best_region = n;
                if (index_entry_valid(ovl_loader.records[n].index) && better(n, best_valid)) best_valid = n;
            }
        int pick = best_valid >= 0 ? best_valid : best_region;
        if (pick < 0) return 0;
        // A fully matching library normally wins, but a regional one of strictly higher priority
        // overrides it: priority 2 in the region beats a complete match of priority 1, while equal
        // priorities keep the complete match.
        if (best_valid >= 0 && best_region >= 0 &&
            ovl_loader.index[ovl_loader.records[best_region].index].priority >
                ovl_loader.index[ovl_loader.records[best_valid].index].priority)
            pick = best_region;
        const int entry_no = ovl_loader.records[pick].index;
        OvlIndexEntry &ie = ovl_loader.index[entry_no];
        if (entry_no >= OVL_INDEX_CAP || ie.load_failed || ie.suppressed || ovl_library_loaded(ie.path) ||
            ie.function_count <= 0)
            return 0;
        // A queued warm load is called off before the real one. A module already held stays mapped
        // until the release after the load, so the load can benefit from it.
        warm_cancel(entry_no);
        ovl_loader.file_found = 1;
        const std::string path = ie.path;  // the load may move index entries
        int r = load_timed(path, nullptr);
        // The index is bounds-checked again because the load may have changed it. A duplicate pair
        // (-1) is marked too, as it registered no candidates of its own.
        if (r <= 0 && entry_no < static_cast<int>(ovl_loader.index.size())) ovl_loader.index[entry_no].load_failed = 1;
        ovl_warm_release(entry_no);
        if (r <= 0) continue;
        return 1;
    }
    return 0;
}

// Computes the CRC afresh for each record and leaves the cached state and generation of the record
// untouched, so a query does not influence later choices.
size_t ovl_manifest_region_json(uint32_t address, char *buf, size_t size) {
    const uint32_t b = address & 0x1FFFFFFFu;
    OvlJsonOut o(buf, size, 320);
    o.text("{\"recovered_region\":\"0x%08X\",\"entries\":[", ovl_region_of(b));
    auto it = ovl_loader.record_by_phys.find(b);
    if (it != ovl_loader.record_by_phys.end())
        for (int n : it->second) {
            const Record &r = ovl_loader.records[n];
            if ((r.e.entry & 0x1FFFFFFFu) != b) continue;
            const OvlIndexEntry &ie = ovl_loader.index[r.index];
            uint32_t live = 0;
            if (!ovl_ranges_crc(r.e.starts, r.e.lengths, r.e.range_count, &live)) live = 0;
            const int match = live != 0 && live == r.e.expected_crc ? 1 : 0;
            char file[256];
            std::snprintf(file, sizeof file, "%s", base_name(ie.path).c_str());
            // Quotes, backslashes and control characters would break the JSON string. The unsigned
            // cast keeps bytes from 0x80 up from counting as control characters.
            for (char *p = file; *p; ++p)
                if (*p == '"' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) *p = '_';
            if (!o.item("{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\","
                        "\"funcs\":%d,\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                        "\"match\":%d,\"contains\":1}",
                        n, r.index, ie.region, r.e.entry, file, ie.function_count, ie.indexed_count,
                        ovl_library_loaded(ie.path) ? 1 : 0, r.e.expected_crc, live, match))
                break;
        }
    o.text("]}");
    return o.done();
}

// Linear probing over 65536 slots with the same hash as register_candidate; the two must stay in
// step. Phys 0x10004 starts at slot 0xE6C4. An address has one slot, so the first hit settles the
// search. Chains are sorted by priority, hence the first candidate of the right segment is the
// preferred one; whether it is live or stale is left to the caller.
int ovl_candidate_find(uint32_t phys, uint32_t segment) {
    if (!ovl_loader.hash) return -1;
    for (uint32_t probe = 0; probe < 65536; ++probe) {
        const HashSlot &s = ovl_loader.hash[(phys * 31153u + probe) & 0xFFFF];
        if (s.phys == 0) return -1;
        if (s.phys != phys) continue;
        for (int c = s.first; c >= 0; c = ovl_candidate_table[c].next)
            if (ovl_candidate_table[c].segment == segment) return c;
        return -1;
    }
    return -1;
}

bool ovl_has_candidate_entry(uint32_t pc) {
    if (!ovl_loader.configured) return false;
    uint32_t p = pc & 0x1FFFFFFFu;
    if (p >= 0x800000u || (p & 3)) return false;
    uint32_t w = p >> 2;
    // One bit stands for one aligned word: 0x10004 is word 0x4001, which is bit 1 of
    // entry_bits[0x200].
    return (entry_bits[w >> 5] >> (w & 31)) & 1u;
}
