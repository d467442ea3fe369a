// Loading a library of the overlay cache: checking it against its manifest
// and the export contract, registering its candidates and pair bundles.
#include <elf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/file_read.h"
#include "core/machine/bus.h"
#include "core/exec/code_pages.h"
#include "core/exec/interp_sites.h"
#include "overlay/cache/cache_state.h"
#include "overlay/ovl_abi.h"
#include "overlay/ovl_diag.h"
#include "overlay/ovl_exec.h"
#include "overlay/ovl_span.h"
#include "overlay/overlay_core.h"
#include "platform/dynlib.h"

namespace fs = std::filesystem;
using namespace ovl_cache_impl;

namespace {

// A path component "gcc" gives 2 at once, "tcc" gives 1, anything else 0. The scan goes on after
// "tcc", so a path holding both ends up with 2.
int path_priority(const std::string &path) {
    int prio = 0;
    for (const auto &part : fs::path(path)) {
        std::string s = lower_slashes(part.string());
        if (s == "gcc") return 2;
        if (s == "tcc") prio = 1;
    }
    return prio;
}

// Names of the library's function exports ("func_" + 8 hex digits), in the
// order of its dynamic symbol table; false when it has no such table.
bool function_exports(const std::string &path, std::vector<std::string> *names) {
    std::string data;
    // Files above 256 MiB are refused; the whole image is held in memory while it is parsed.
    if (!host_read_regular_file(path, 256ull << 20, &data)) return false;
    if (data.size() < sizeof(Elf64_Ehdr)) return false;
    Elf64_Ehdr eh;
    // Headers are copied out with memcpy because their offsets in the buffer need not be aligned
    // for the ELF structures.
    std::memcpy(&eh, data.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
    // The offset is checked first and the table size is then compared with what remains, so a huge
    // e_shoff cannot wrap the sum around. The section lambda relies on this check and does none
    // itself.
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff > data.size() ||
        static_cast<uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr) > data.size() - eh.e_shoff)
        return false;
    auto section = [&](size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, data.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNSYM) continue;
        // For a dynamic symbol table, sh_link is the index of the section with its strings.
        if (sh.sh_link >= eh.e_shnum || sh.sh_entsize != sizeof(Elf64_Sym)) return false;
        Elf64_Shdr st = section(sh.sh_link);
        if (sh.sh_offset > data.size() || sh.sh_size > data.size() - sh.sh_offset || st.sh_offset > data.size() ||
            st.sh_size > data.size() - st.sh_offset)
            return false;
        for (uint64_t k = 0; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, data.data() + sh.sh_offset + k * sizeof(Elf64_Sym), sizeof sym);
            // Undefined symbols are imports of the library, not functions it provides.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= st.sh_size) continue;
            const char *name = data.data() + st.sh_offset + sym.st_name;
            // The string table might not end in a zero byte, so the search for the end of the name
            // is limited to the rest of the table.
            size_t len = strnlen(name, st.sh_size - sym.st_name);
            // 13 is the 5 characters of the prefix plus 8 digits. The digits themselves are not
            // examined here.
            if (len == 13 && std::strncmp(name, "func_", 5) == 0) names->emplace_back(name, len);
        }
        // The first dynamic symbol table decides; a table without a matching name still counts as
        // success and leaves the list empty.
        return true;
    }
    return false;
}

// Two bundles are the same only if the entries agree one by one in the same order. Range starts
// are compared as physical addresses, so the segment bits in them make no difference, while those
// in the entry address do.
bool pair_matches(const PairBundle &b, uint8_t prio, int prov, uint64_t pair, const std::vector<OvlManifestEntry> &es) {
    if (b.priority != prio || b.provenance != prov || b.pair != pair || b.entries.size() != es.size()) return false;
    for (size_t i = 0; i < es.size(); ++i) {
        const OvlManifestEntry &x = b.entries[i], &y = es[i];
        if (x.entry != y.entry || x.expected_crc != y.expected_crc || x.valid != y.valid ||
            x.range_count != y.range_count)
            return false;
        for (int r = 0; r < x.range_count; ++r)
            if ((x.starts[r] & 0x1FFFFFFFu) != (y.starts[r] & 0x1FFFFFFFu) || x.lengths[r] != y.lengths[r])
                return false;
    }
    return true;
}

int pair_bundle_find(uint8_t prio, int prov, uint64_t pair, const std::vector<OvlManifestEntry> &es) {
    // A provenance of -1 takes no part in duplicate detection; validate_dll likewise stores no
    // bundle for it.
    if (prov == -1) return -1;
    for (size_t i = 0; i < ovl_loader.bundles.size(); ++i)
        if (pair_matches(ovl_loader.bundles[i], prio, prov, pair, es)) return static_cast<int>(i);
    return -1;
}

// Fills the next free candidate slot, links it into the hash chain of its address and into the
// page lists, and returns 1. A full table or an unacceptable manifest entry returns 0, and only
// the full table counts as dropped.
int register_candidate(uint32_t phys, OvlFn function, const OvlManifestEntry &e, int lib, uint8_t prio) {
    if (ovl_loader.candidates >= OVL_CANDIDATE_CAP) {
        ++ovl_loader.dropped;
        return 0;
    }
    if (!ovl_manifest_entry_ok(e)) return 0;
    int n = ovl_loader.candidates;
    OvlCandidate &c = ovl_candidate_table[n];
    c = OvlCandidate{};
    c.entry = phys;
    // The segment is kept apart because the hash works on physical addresses; ovl_candidate_find
    // tells candidates at the same address apart by it.
    c.segment = e.entry & 0xE0000000u;
    c.function = function;
    c.priority = prio;
    c.library = lib;
    c.state = OVL_LIVE;
    c.range_count = e.range_count;
    for (int r = 0; r < e.range_count; ++r) {
        c.starts[r] = e.starts[r] & 0x1FFFFFFFu;
        c.lengths[r] = e.lengths[r];
        // The ranges are marked as code pages as they are stored, before the write sum and the
        // comparison below are taken.
        mem_code_pages_mark(c.starts[r] & mem_ram_mask, c.lengths[r]);
    }
    c.expected_crc = e.expected_crc;
    c.generation = ovl_ranges_write_sum(c.starts, c.lengths, c.range_count);
    // Bytes that differ now do not prevent registration: the candidate is entered as stale, and
    // the generation records the write sum that goes with this verdict.
    c.state = ovl_ranges_match(c.starts, c.lengths, c.range_count, c.expected_crc) ? OVL_LIVE : OVL_STALE;
    c.next = -1;
    // Chain by priority, highest first; among equals the newest first.
    for (uint32_t probe = 0; probe < 65536; ++probe) {
        // Must use the same hash and probe step as ovl_candidate_find, or registered candidates
        // would not be found.
        HashSlot &s = ovl_loader.hash[(phys * 31153u + probe) & 0xFFFF];
        if (s.phys == phys) {
            int head = s.first;
            // Equal priority also goes to the front, which puts the newest first.
            if (prio >= ovl_candidate_table[head].priority) {
                c.next = head;
                s.first = n;
            } else {
                int at = head;
                // Stops before the first candidate whose priority is not higher. Adding priority 1
                // to the chain 2, 2, 1 moves past both 2s and inserts the new one ahead of the old
                // 1.
                while (ovl_candidate_table[at].next >= 0 && ovl_candidate_table[ovl_candidate_table[at].next].priority > prio)
                    at = ovl_candidate_table[at].next;
                c.next = ovl_candidate_table[at].next;
                ovl_candidate_table[at].next = n;
            }
            break;
        }
        if (s.phys == 0) {
            s.phys = phys;
            s.first = n;
            break;
        }
    }
    set_entry_bit(phys);
    // One link per 4 KiB page below 8 MiB that its ranges touch.
    bool pages[2048] = {};
    for (int r = 0; r < c.range_count; ++r)
        for (uint64_t p = c.starts[r] >> 12; p <= (uint64_t(c.starts[r]) + c.lengths[r] - 1) >> 12 && p < 2048; ++p)
            pages[p] = true;
    // Once the link table has overflowed, no further links are made for this or later candidates;
    // the candidate itself remains registered and reachable through the hash.
    for (uint32_t p = 0; p < 2048 && !ovl_loader.page_link_overflow; ++p) {
        if (!pages[p]) continue;
        if (ovl_loader.page_links >= OVL_PAGE_LINK_CAP) {
            ovl_loader.page_link_overflow = true;
            break;
        }
        ovl_loader.candidates_of_page[p].push_back(n);
        ++ovl_loader.page_links;
    }
    // The count rises last, when the slot is completely filled in.
    ++ovl_loader.candidates;
    if (c.state == OVL_LIVE) ++ovl_loader.live;
    return 1;
}

// The widescreen sites the library was built with (its optional
// overlay_ws_sites export), so that an armed site its code runs past is
// reported; a library without the export was built with none.
void note_library_sites(const std::string &path, const OvlManifest &m, void *module) {
    auto list = reinterpret_cast<const uint32_t *(*)(uint32_t *)>(platform_lib_symbol(module, "overlay_ws_sites"));
    uint32_t count = 0;
    const uint32_t *sites = list ? list(&count) : nullptr;
    // The ranges of all manifest entries are flattened into two parallel arrays, so starts[i]
    // belongs to lengths[i].
    std::vector<uint32_t> starts, lengths;
    for (const OvlManifestEntry &e : m.entries)
        for (int r = 0; r < e.range_count; ++r) {
            starts.push_back(e.starts[r]);
            lengths.push_back(e.lengths[r]);
        }
    cpu_ws_library_sites_add(fs::path(path).filename().string().c_str(), sites, sites ? count : 0, starts.data(),
                             lengths.data(), static_cast<int>(starts.size()));
}

// Suppresses index entry `at` for lack of candidate slots when `need` is
// more than remain (true), or leaves it (false). Its warm load is abandoned;
// the first time the table is completely full every warm load is, and the
// warm preload stops for the rest of the run.
bool suppress_entry(int at, int need, bool table_full) {
    const int remain = OVL_CANDIDATE_CAP - ovl_loader.candidates;
    // Suppression is all or nothing: with 10 slots left, a library needing 12 is suppressed rather
    // than registered in part, and one needing 10 goes ahead.
    if (need <= remain) return false;
    if (table_full && !warm_stopped_now()) {
        warm_stop_all();
    } else {
        warm_cancel(at);
        ovl_warm_release(at);
    }
    OvlIndexEntry &ie = ovl_loader.index[at];
    // The mark stays on the index entry, and the choice by address, the resident preload and the
    // warm preload all pass over marked entries.
    ie.suppressed = 1;
    ovl_loader.dropped += static_cast<uint64_t>(need);
    ovl_set_message("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
                    "native coverage is falling back to the interpreter",
                    OVL_CANDIDATE_CAP, ie.path.c_str(), need, remain);
    return true;
}

// With the candidate table full: whether the library of entry `at`, which
// needs `need` slots, is (or now gets) suppressed.
bool candidate_shortfall(int at, int need) {
    if (at < 0 || at >= static_cast<int>(ovl_loader.index.size()) || need <= 0) return false;
    // An entry suppressed earlier is reported as such without being counted as dropped or
    // announced again.
    if (ovl_loader.index[at].suppressed) return true;
    return suppress_entry(at, need, ovl_loader.candidates >= OVL_CANDIDATE_CAP);
}

// Returns the number of candidates registered, 0 for a refusal, or -1 for a duplicate of a known
// pair. The module belongs to this function: it is opened here if none was passed, closed on
// refusal, on a duplicate and when nothing registers, and otherwise kept open. The contract checks
// all come before overlay_init, so a refused library is not initialised.
int validate_dll(const std::string &path, const OvlManifest &m, int lib, void *module, uint8_t prio) {
    std::string err;
    auto refuse = [&](void *mod) {
        if (mod) platform_lib_close(mod);
        return 0;
    };
    if (!module) {
        module = platform_lib_open(path, &err);
        if (!module) {
            ovl_set_message("dlopen(%s) failed: %s", path.c_str(), err.c_str());
            return 0;
        }
    }
    // The ABI version is checked before any other export is called, since their signatures are
    // meaningful only for the matching version.
    auto abi = reinterpret_cast<uint32_t (*)()>(platform_lib_symbol(module, "overlay_abi"));
    uint32_t got = abi ? abi() : 0;
    if (!abi || got != OVL_ABI_VERSION) {
        ovl_set_message("ABI/flavor mismatch: dll=0x%X runtime=0x%X — rejecting without pathname deletion: %s", got,
                        OVL_ABI_VERSION, path.c_str());
        return refuse(module);
    }
    auto pair = reinterpret_cast<uint64_t (*)()>(platform_lib_symbol(module, "overlay_pair_id"));
    // Either both library and manifest carry a pair id and the ids are equal, or neither has one.
    // A mix suggests that the two files come from different builds.
    if ((pair != nullptr) != m.has_pair || (pair && pair() != m.pair_id)) {
        ovl_set_message("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                        path.c_str());
        return refuse(module);
    }
    auto init = reinterpret_cast<void (*)(HostServiceTable *)>(platform_lib_symbol(module, "overlay_init"));
    if (!init) {
        ovl_set_message("no overlay_init in %s", path.c_str());
        return refuse(module);
    }
    // Each manifest entry needs its export, named by the full address with segment bits:
    // 0x80010000 becomes "func_80010000". One missing name refuses the whole library.
    for (const OvlManifestEntry &e : m.entries) {
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", e.entry);
        if (!platform_lib_symbol(module, name)) {
            ovl_set_message("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path.c_str(), name);
            return refuse(module);
        }
    }
    auto flush = reinterpret_cast<OvlFlushFn>(platform_lib_symbol(module, "overlay_flush_cycles"));
    if (!flush) {
        ovl_set_message("no ABI-v11 cycle flush export in %s", path.c_str());
        return refuse(module);
    }
    // The same code is already registered under another path, so this module is closed and no
    // slots are used. The caller sees -1 and still records the path as loaded.
    if (m.has_pair && pair_bundle_find(prio, m.provenance, m.pair_id, m.entries) >= 0) {
        ++ovl_loader.pair_aliases;
        ovl_set_message("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path.c_str());
        platform_lib_close(module);
        return -1;
    }
    // The library number indexes the flush table, so it has to stay below OVL_LOADED_CAP.
    if (lib > OVL_LOADED_CAP - 1) {
        ovl_set_message("overlay DLL owner table full for %s", path.c_str());
        return refuse(module);
    }
    // Room for the complete manifest is required before the first candidate is registered, so that
    // the table does not run full halfway through a library.
    if (OVL_CANDIDATE_CAP - ovl_loader.candidates < static_cast<int>(m.entries.size())) {
        ovl_loader.dropped += m.entries.size();
        ovl_set_message("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%zu manifest candidates); native "
                        "coverage is falling back to the interpreter",
                        OVL_CANDIDATE_CAP, path.c_str(), m.entries.size());
        return refuse(module);
    }
    std::vector<std::string> names;
    if (!function_exports(path, &names)) {
        ovl_set_message("no export dir in %s", path.c_str());
        return refuse(module);
    }
    // Initialisation hands over the host table and the flush function is stored before the first
    // candidate that refers to this library number exists.
    init(ovl_host_table_get());
    ovl_loader.flush[lib] = flush;
    int registered = 0;
    uint64_t dropped_before = ovl_loader.dropped;
    for (const std::string &name : names) {
        // Skips the 5 characters of "func_" and reads the rest as hexadecimal.
        uint32_t v = static_cast<uint32_t>(std::strtoul(name.c_str() + 5, nullptr, 16));
        if (v == 0) continue;
        const OvlManifestEntry *match = nullptr;
        for (const OvlManifestEntry &e : m.entries)
            if (e.entry == v) match = &e;
        // An export without a manifest entry has no ranges to compare with memory, so it is
        // counted and not registered.
        if (match && match->range_count > 0) {
            auto f = reinterpret_cast<OvlFn>(platform_lib_symbol(module, name.c_str()));
            if (f) registered += register_candidate(v & 0x1FFFFFFFu, f, *match, lib, prio);
        } else {
            ++ovl_loader.unregistered;
        }
    }
    // Only a bundle whose entries were all registered is remembered. If a partial one were stored,
    // a later complete copy would be turned away as a duplicate and its remaining functions would
    // have no candidates.
    if (registered == static_cast<int>(m.entries.size()) && m.has_pair && !m.entries.empty() && m.provenance != -1 &&
        ovl_loader.bundles.size() < 4096 && pair_bundle_find(prio, m.provenance, m.pair_id, m.entries) < 0)
        ovl_loader.bundles.push_back(PairBundle{m.pair_id, prio, m.provenance, m.entries});
    uint64_t dropped_now = ovl_loader.dropped - dropped_before;
    if (dropped_now == 0)
        ovl_set_message("loaded %s -> %d candidates (%llu no-manifest)", path.c_str(), registered,
                        static_cast<unsigned long long>(ovl_loader.unregistered));
    else
        ovl_set_message("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                        "falling back to the interpreter. Raise CAND_CAP.",
                        OVL_CANDIDATE_CAP, path.c_str(), registered, static_cast<unsigned long long>(dropped_now));
    // Nothing refers to the module, so the flush entry is cleared and the module closed; returning
    // 0 lets the next library take the same number. In the other case the module has to stay
    // mapped, because the candidates hold pointers into it.
    if (registered == 0) {
        ovl_loader.flush[lib] = nullptr;
        platform_lib_close(module);
    } else {
        note_library_sites(path, m, module);
    }
    return registered;
}

}  // namespace

namespace ovl_cache_impl {

int load_timed(const std::string &path, void *module) { return ovl_load_library_timed(path, module); }

}  // namespace ovl_cache_impl

// The list also holds paths that turned out to be duplicate pairs, so these count as loaded too.
bool ovl_library_loaded(const std::string &path) {
    for (const std::string &p : ovl_loader.loaded)
        if (same_path(p, path)) return true;
    return false;
}

// Checks the table space, the manifest and the segment, then lets validate_dll do the
// registration. The result is passed on: a candidate count, 0 for nothing loaded, -1 for a
// duplicate pair.
int ovl_load_dll(const std::string &path, void *module) {
    if (!ensure_tables()) return 0;
    if (static_cast<int>(ovl_loader.loaded.size()) >= OVL_LOADED_CAP) {
        ovl_set_message("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                        "MAX_LOADED_DLLS.",
                        OVL_LOADED_CAP, path.c_str());
        if (module) platform_lib_close(module);
        return 0;
    }
    int at = index_of_path(path);
    // The index knows the priority of a listed library; a path outside the index gets it from its
    // directory names.
    uint8_t prio = static_cast<uint8_t>(at >= 0 ? ovl_loader.index[at].priority : path_priority(path));
    auto t0 = std::chrono::steady_clock::now();
    std::string mpath = ovl_sidecar_path(path, ".ranges");
    OvlManifest m;
    std::string why;
    // Without a manifest there would be no ranges to check the code against, so the library is not
    // opened at all.
    if (mpath.empty() || !ovl_parse_ranges(mpath, &m, &why) || m.entries.empty()) {
        ovl_set_message("no/empty manifest %s — DLL left to interpreter", mpath.c_str());
        if (module) platform_lib_close(module);
        return 0;
    }
    uint32_t dir_seg = ovl_segment_of_dir(path);
    // The segment is stated twice, in the manifest and by the directory, and both must agree,
    // since candidates are selected by segment.
    if (m.segment != dir_seg) {
        ovl_set_message("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                        mpath.c_str(), m.segment, dir_seg);
        if (module) platform_lib_close(module);
        return 0;
    }
    // Tested before the slot count because a duplicate needs no slots; otherwise it could be
    // suppressed for a shortage it does not cause.
    bool duplicate = m.has_pair && pair_bundle_find(prio, m.provenance, m.pair_id, m.entries) >= 0;
    if (!duplicate && at >= 0) {
        OvlIndexEntry &ie = ovl_loader.index[at];
        bool refused;
        if (ovl_loader.candidates < OVL_CANDIDATE_CAP) {
            refused = ie.suppressed || suppress_entry(at, static_cast<int>(m.entries.size()), false);
        } else {
            // With the table full the need is taken from the index: the indexed count, else the
            // function count, else 1. The final 1 matters because candidate_shortfall takes a need
            // of 0 as no shortage.
            const int need = ie.indexed_count > 0 ? ie.indexed_count : ie.function_count > 0 ? ie.function_count : 1;
            refused = candidate_shortfall(at, need);
        }
        if (refused) {
            if (module) platform_lib_close(module);
            return 0;
        }
    }
    // The number of libraries registered so far serves as the number of the new one.
    int result = validate_dll(path, m, ovl_loader.registered_libs, module, prio);
    uint64_t us = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    // The time runs from before the manifest is read and includes loads that validate_dll refuses;
    // the refusals above return before reaching the totals.
    ovl_loader.load_total += us;
    ovl_loader.load_last = us;
    ovl_loader.load_max = std::max(ovl_loader.load_max, us);
    if (result == 0) return 0;
    // Reached for new registrations and duplicates alike, but only a registration uses up a
    // library number.
    generation_bump();
    ovl_loader.loaded.push_back(path);
    if (result > 0) ++ovl_loader.registered_libs;
    return result;
}

int ovl_load_library_timed(const std::string &path, void *module) {
    OvlSpan span(OVL_SPAN_LIBRARY_LOAD);
    const int r = ovl_load_dll(path, module);
    // A duplicate's -1 appears in the span as 0xFFFFFFFF.
    span.set_value(static_cast<uint32_t>(r));
    return r;
}

// Loads ahead of time each resident library whose functions are all indexed, and returns the total
// of candidates. A failure is not marked in the index here, so the choice by address can still try
// that library.
int ovl_preload_bios_resident() {
    int libs = 0, total = 0;
    for (size_t i = 0; i < ovl_loader.index.size(); ++i) {
        OvlIndexEntry &e = ovl_loader.index[i];
        if (!e.bios_resident || e.function_count <= 0 || e.function_count != e.indexed_count || e.suppressed ||
            ovl_library_loaded(e.path))
            continue;
        int r = load_timed(e.path, nullptr);
        if (r > 0) {
            ++libs;
            total += r;
        }
    }
    if (libs) ovl_set_message("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libs, total);
    return total;
}

// Null for a number out of range and for one whose registration was undone.
OvlFlushFn ovl_flush_fn(int lib) { return lib >= 0 && lib < OVL_LOADED_CAP ? ovl_loader.flush[lib] : nullptr; }
