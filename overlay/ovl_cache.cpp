// The overlay cache's state and configuration, the index of its library
// files with their manifests, and its status and counters. Loading, the
// choice by address, publication and the warm preload are in overlay/cache/.
#include "overlay/ovl_cache.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/env_switch.h"
#include "core/machine/bus.h"
#include "core/exec/code_pages.h"
#include "core/exec/interp_sites.h"
#include "core/machine/services.h"
#include "overlay/cache/cache_state.h"
#include "overlay/ovl_abi.h"
#include "overlay/ovl_diag.h"
#include "overlay/ovl_exec.h"
#include "overlay/ovl_span.h"
#include "overlay/overlay_core.h"
#include "platform/dynlib.h"

namespace fs = std::filesystem;

// Finds native overlay libraries on disk, matches them with their manifests and keeps the tables
// by which a guest address leads to a library. Configuration sets the root, game and hash first,
// because the scan builds its folder names from them. A scan adds new files to the index, drops
// those with another ABI, then rebuilds the manifest records, which refer to libraries by index
// position. Each rescan moves the loader generation on, so earlier lookup results stop counting.
// The state is one global object; the message, the roots and the configured flag are written under
// a mutex that lives outside it.
OvlCandidate *ovl_candidate_table = nullptr;

namespace ovl_cache_impl {

OvlLoaderState ovl_loader;
std::mutex shared_lock;
// One bit per 4-byte word of the first 8 MiB: 0x800000 / 4 = 65536 * 32 bits. A set bit means that
// a manifest or a registered candidate has an entry at that word.
uint32_t entry_bits[65536];

// Yields a key for comparison only; the index keeps the path as it was spelled. The cast to
// unsigned char matters because tolower is undefined for negative char values, which non-ASCII
// bytes can give.
std::string lower_slashes(const std::string &p) {
    std::string s = p;
    for (char &c : s) {
        if (c == '\\') c = '/';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

bool same_path(const std::string &a, const std::string &b) { return lower_slashes(a) == lower_slashes(b); }

std::string base_name(const std::string &p) {
    size_t s = p.find_last_of("/\\");
    return s == std::string::npos ? p : p.substr(s + 1);
}

// Addresses past 8 MiB or off a word boundary are ignored, so callers need not check. Example:
// 0x10004 is word 0x4001, which sets bit 1 of entry_bits[0x200].
void set_entry_bit(uint32_t phys) {
    if (phys >= 0x800000u || (phys & 3)) return;
    uint32_t w = phys >> 2;
    entry_bits[w >> 5] |= 1u << (w & 31);
}

// Allocates only what is still missing, so a second configuration keeps the existing tables. The
// nothrow form turns lack of memory into false, and ovl_configure then returns before it changes
// any state.
bool ensure_tables() {
    if (!ovl_candidate_table) ovl_candidate_table = new (std::nothrow) OvlCandidate[OVL_CANDIDATE_CAP]();
    if (!ovl_loader.hash) ovl_loader.hash = new (std::nothrow) HashSlot[65536]();
    return ovl_candidate_table && ovl_loader.hash;
}

// Linear search that ignores case and slash direction; -1 when the path is not indexed. The
// position holds only until ovl_abi_preflight removes an entry, so it should not be stored across
// a scan.
int index_of_path(const std::string &path) {
    for (size_t i = 0; i < ovl_loader.index.size(); ++i)
        if (same_path(ovl_loader.index[i].path, path)) return static_cast<int>(i);
    return -1;
}

}  // namespace ovl_cache_impl

using namespace ovl_cache_impl;

namespace {

void index_dir(const std::string &dir, uint8_t prio) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // A folder that does not exist or cannot be opened simply adds nothing; that is normal for a
    // compiler or segment that has no libraries yet.
    if (ec) return;
    std::vector<std::string> names;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified, so sorting makes index positions repeatable for the same set
    // of files and decides which files still fit when the index fills up.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        uint32_t region = 0, key = 0;
        if (!ovl_parse_library_name(name, &region, &key)) continue;
        if (static_cast<int>(ovl_loader.index.size()) >= OVL_INDEX_CAP) {
            ovl_set_message("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED — their regions will run "
                            "interpreted. Raise CACHE_IDX_CAP.",
                            OVL_INDEX_CAP, dir.c_str());
            return;
        }
        std::string path = dir + "/" + name;
        // A rescan meets the files of earlier scans again. They keep their entry with its flags,
        // and only new files are appended.
        if (index_of_path(path) >= 0) continue;
        OvlIndexEntry e;
        e.region = region;
        e.key = key;
        e.segment = ovl_segment_of_dir(path);
        auto t = fs::last_write_time(path, ec);
        // A write time that cannot be read is stored as 0 and the library is indexed all the same.
        e.write_time = ec ? 0 : static_cast<uint64_t>(t.time_since_epoch().count());
        e.priority = prio;
        e.bios_resident = ovl_is_bios_resident(path) ? 1 : 0;
        e.path = path;
        ovl_loader.index.push_back(e);
    }
}

void build_manifest_index() {
    // Everything is rebuilt from zero, since records hold index positions that a scan may have
    // changed. The page table has 2048 lists of 4 KiB pages, which covers the same 8 MiB as the
    // entry bits.
    std::memset(entry_bits, 0, sizeof entry_bits);
    ovl_loader.records.clear();
    ovl_loader.record_by_phys.clear();
    ovl_loader.records_of_lib.assign(ovl_loader.index.size(), {});
    ovl_loader.records_of_page.assign(2048, {});
    ovl_loader.manifest_overflow = false;
    size_t nodes = 0;
    for (size_t i = 0; i < ovl_loader.index.size() && !ovl_loader.manifest_overflow; ++i) {
        OvlIndexEntry &ie = ovl_loader.index[i];
        ie.function_count = ie.indexed_count = 0;
        ie.has_manifest = 0;
        OvlManifest m;
        std::string why;
        std::string mpath = ovl_sidecar_path(ie.path, ".ranges");
        // Without a readable manifest the library stays in the index, but with has_manifest at 0
        // and no records that lead to it.
        if (!ovl_parse_ranges(mpath, &m, &why)) continue;
        // The same physical address can be reached through several segments, so a manifest that
        // disagrees with its folder is not used for either one.
        if (m.segment != ie.segment) {
            ovl_set_message("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                            mpath.c_str(), m.segment, ie.segment);
            continue;
        }
        ie.has_manifest = 1;
        ie.function_count = static_cast<int>(m.entries.size());
        for (const OvlManifestEntry &e : m.entries) {
            if (e.range_count < 1) continue;
            // The mask strips the segment bits: 0x80010000 and 0xA0010000 both become 0x00010000.
            set_entry_bit(e.entry & 0x1FFFFFFFu);
            if (ovl_loader.records.size() >= OVL_RECORD_CAP) {
                ovl_loader.manifest_overflow = true;
                break;
            }
            int n = static_cast<int>(ovl_loader.records.size());
            // The record's own position n is what the three lookup tables store, by library, by
            // entry address and by page, so records must not be reordered after this.
            ovl_loader.records.push_back(Record{static_cast<int>(i), e, 0, 255});
            ovl_loader.records_of_lib[i].push_back(n);
            ovl_loader.record_by_phys[e.entry & 0x1FFFFFFFu].push_back(n);
            // Several ranges of one function may touch the same page. Collecting the pages as
            // flags first links the record to each page once.
            bool pages[2048] = {};
            for (int r = 0; r < e.range_count; ++r) {
                uint32_t s = e.starts[r] & 0x1FFFFFFFu;
                mem_code_pages_mark(s & mem_ram_mask, e.lengths[r]);
                // The last page comes from the last byte, not from the end address. A range at
                // 0x10FF0 of 0x20 bytes ends at 0x1100F and marks pages 0x10 and 0x11, while
                // 0x10000 with 0x1000 bytes marks only page 0x10.
                for (uint32_t p = s >> 12; p <= (s + e.lengths[r] - 1) >> 12 && p < 2048; ++p) pages[p] = true;
            }
            for (uint32_t p = 0; p < 2048; ++p) {
                if (!pages[p]) continue;
                if (nodes >= 524288) {
                    ovl_loader.manifest_overflow = true;
                    break;
                }
                ovl_loader.records_of_page[p].push_back(n);
                ++nodes;
            }
            // Out of page nodes: the rest of the cache stays out of the index.
            if (ovl_loader.manifest_overflow) break;
            // Reached only when all page links of the record were made, so indexed_count can be
            // lower than function_count after an overflow or when entries have no range.
            ++ie.indexed_count;
        }
    }
    // The bitmap was cleared above, so the entries of candidates that are already registered have
    // to be put back; they outlive a rescan.
    for (int c = 0; c < ovl_loader.candidates; ++c) set_entry_bit(ovl_candidate_table[c].entry);
}

}  // namespace

// ---------------------------------------------------------------------------

void ovl_set_message(const char *format, ...) {
    // Formatting goes into a local buffer, so the lock is held only for the copy. Text that is too
    // long is cut to the size of the message field, terminator included.
    char text[sizeof ovl_loader.message];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(shared_lock);
    std::memcpy(ovl_loader.message, text, sizeof text);
}

std::string ovl_last_message() {
    std::lock_guard<std::mutex> g(shared_lock);
    return ovl_loader.message;
}

std::string ovl_library_dir(const std::string &root, const std::string &game, const char *compiler, uint32_t cfg) {
    char tail[96];
    // Version, codegen hash and configuration hash are all part of the folder name, so a change in
    // one of them leads to a different folder. A configuration hash of 0x1A appears as gc0000001a.
    std::snprintf(tail, sizeof tail, "cg%d_%08x_gc%08x_f%u", OVL_CODEGEN_VERSION, ovl_codegen_hash(), cfg, 0u);
    return root + "/" + game + "/" + compiler + "/" + ovl_arch_abi_name() + "/" + tail;
}

void ovl_configure(const std::string &cache_root, const std::string &game_id, uint32_t config_hash) {
    // When the tables cannot be allocated nothing is configured, and on a fresh state ovl_rescan
    // keeps returning early.
    if (!ensure_tables()) return;
    ovl_loader.candidates_of_page.assign(2048, {});
    ovl_loader.page_links = 0;
    ovl_loader.page_link_overflow = false;
    {
        std::lock_guard<std::mutex> g(shared_lock);
        ovl_loader.root = cache_root;
        // The canonical form belongs to the previous root and must go in the same locked step, so
        // that the two cannot be seen out of step by another holder of the lock.
        ovl_loader.canonical_root.clear();
    }
    ovl_loader.game = game_id;
    ovl_loader.config_hash = config_hash;
    core_services.state_shard_dir_init(cache_root.c_str(), game_id.c_str());
    ovl_host_table_init();
    ovl_cache_scan();
    ovl_preload_bios_resident();
    ovl_exec_configure();
    {
        std::lock_guard<std::mutex> g(shared_lock);
        // Set only after the scan and the BIOS preload, so ovl_rescan does nothing until the first
        // index is complete.
        ovl_loader.configured = true;
    }
    warm_configure();
    ovl_warm_preload_start();
}

bool ovl_configured() { return ovl_loader.configured; }
const std::string &ovl_cache_root() { return ovl_loader.root; }
const std::vector<OvlIndexEntry> &ovl_index() { return ovl_loader.index; }

// Opens every library of a folder once and asks it for its ABI version. The marker file records a
// clean pass; its name carries the version, so a runtime with another ABI version does not accept
// it and checks again.
void ovl_abi_preflight(const std::string &dir) {
    char marker[64];
    std::snprintf(marker, sizeof marker, "/.abi_%08x.ok", OVL_ABI_VERSION);
    std::error_code ec;
    if (fs::exists(dir + marker, ec)) return;
    if (!fs::is_directory(dir, ec)) return;
    int rejected = 0, kept = 0;
    fs::directory_iterator it(dir, ec), end;
    std::vector<std::string> paths;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (ovl_parse_library_name(name, nullptr, nullptr)) paths.push_back(dir + "/" + name);
    }
    for (const std::string &p : paths) {
        std::string err;
        void *lib = platform_lib_open(p, &err);
        // A library that fails to open or lacks the export leaves abi null and counts as rejected,
        // just like a wrong version number.
        auto abi = lib ? reinterpret_cast<uint32_t (*)()>(platform_lib_symbol(lib, "overlay_abi")) : nullptr;
        bool good = abi && abi() == OVL_ABI_VERSION;
        if (lib) platform_lib_close(lib);
        if (good) {
            ++kept;
            continue;
        }
        ++rejected;
        int at = index_of_path(p);
        if (at >= 0) {
            // The last entry fills the gap, which changes index positions. That is why
            // ovl_cache_scan calls build_manifest_index only after the preflight of all folders.
            ovl_loader.index[at] = ovl_loader.index.back();
            ovl_loader.index.pop_back();
        }
    }
    // One rejected library is enough to withhold the marker, so the next scan checks this folder
    // again.
    if (rejected) {
        ovl_set_message("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
        return;
    }
    // An empty file is enough, since only its existence is tested. If it cannot be created, the
    // only cost is another check at the next scan.
    if (FILE *f = std::fopen((dir + marker).c_str(), "wb")) std::fclose(f);
}

void ovl_cache_scan() {
    static const struct {
        const char *name;
        uint8_t prio;
    } compilers[] = {{"gcc", 2}, {"tcc", 1}};
    for (const auto &c : compilers) {
        std::string dir = ovl_library_dir(ovl_loader.root, ovl_loader.game, c.name, ovl_loader.config_hash);
        // The plain folder and the two segment folders are each indexed and then checked; the
        // preflight has to come second because it removes rejected files from the index.
        for (const char *sub : {"", "/seg-kuseg", "/seg-kseg1"}) {
            index_dir(dir + sub, c.prio);
            ovl_abi_preflight(dir + sub);
        }
    }
    // index_dir skips files it already knows, so this pass refreshes the flag for entries of
    // earlier scans too.
    for (OvlIndexEntry &e : ovl_loader.index) e.bios_resident = ovl_is_bios_resident(e.path) ? 1 : 0;
    build_manifest_index();
    // An empty index may mean that nothing was compiled or that the libraries sit under another
    // hash. Only in this case are the sibling folders searched, to tell the two apart in the
    // message.
    if (ovl_loader.index.empty()) {
        // Libraries under another codegen or configuration hash are never read.
        for (const char *comp : {"gcc", "tcc"}) {
            std::string arch = ovl_loader.root + "/" + ovl_loader.game + "/" + comp + "/" + ovl_arch_abi_name();
            std::string expected =
                fs::path(ovl_library_dir(ovl_loader.root, ovl_loader.game, comp, ovl_loader.config_hash))
                    .filename()
                    .string();
            std::error_code ec;
            for (fs::directory_iterator it(arch, ec), end; !ec && it != end; it.increment(ec)) {
                std::string name = it->path().filename().string();
                if (name.compare(0, 2, "cg") != 0 || name == expected) continue;
                bool has_lib = false;
                std::error_code ec2;
                for (fs::directory_iterator j(it->path(), ec2), e2; !ec2 && j != e2; j.increment(ec2))
                    if (ovl_parse_library_name(j->path().filename().string(), nullptr, nullptr)) has_lib = true;
                if (has_lib)
                    ovl_set_message("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. "
                                    "The autocompile is writing to a DIFFERENT codegen/config hash than this runtime "
                                    "reads -> ALL overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's "
                                    "--recompiler/--runtime-include to match THIS build's framework.",
                                    comp, expected.c_str(), comp, name.c_str());
            }
        }
    }
    if (env_switch_on_now("PSX_OVERLAY_CACHE_INVENTORY", EnvSwitch::OptIn)) {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n",
                     static_cast<int>(ovl_loader.index.size()), ovl_arch_abi_name());
        for (size_t i = 0; i < ovl_loader.index.size(); ++i)
            std::fprintf(stderr, "  [%zu] %s (region=0x%08X, functions=%d%s)\n", i,
                         base_name(ovl_loader.index[i].path).c_str(), ovl_loader.index[i].region,
                         ovl_loader.index[i].function_count,
                         ovl_loader.index[i].bios_resident ? ", BIOS-resident" : "");
        std::fflush(stderr);
    }
}

void ovl_rescan() {
    // Before configuration there is no root to scan, and while native code is suspended the index
    // is left as it is.
    if (!ovl_loader.configured || ovl_loader.suspended) return;
    OvlSpan span(OVL_SPAN_RESCAN);
    ovl_cache_scan();
    ovl_preload_bios_resident();
    // Moves the generation after the new index is in place, so addresses that found no library
    // before are looked up again.
    ovl_loader_generation_bump();
    span.set_value(static_cast<uint32_t>(ovl_loader.index.size()));
}

// ---------------------------------------------------------------------------
// Status for the debug server and the reports.

OvlLoaderStatus ovl_loader_status(char *root, size_t root_size, char *game, size_t game_size) {
    OvlLoaderStatus s{};
    s.configured = ovl_loader.configured ? 1 : 0;
    s.live = ovl_loader.live;
    s.regions_checked = ovl_loader.region_count;
    std::memcpy(s.regions, ovl_loader.regions, sizeof s.regions);
    s.last_live_crc = ovl_last_live_crc();
    s.file_found = ovl_loader.file_found;
    // Both text buffers are optional; a null pointer or size 0 skips them, and a longer string is
    // cut but still terminated.
    if (root && root_size) std::snprintf(root, root_size, "%s", ovl_loader.root.c_str());
    if (game && game_size) std::snprintf(game, game_size, "%s", ovl_loader.game.c_str());
    return s;
}

int ovl_candidate_count() { return ovl_loader.candidates; }

uint32_t ovl_loader_generation() { return ovl_loader.generation; }

namespace ovl_cache_impl {

void generation_bump() {
    ovl_direct_epoch_bump();
    // Generation 0 is skipped on wrap: 0xFFFFFFFF is followed by 1. The counter then starts to
    // repeat old numbers, so the miss cache is emptied to keep an ancient miss from looking
    // current.
    if (++ovl_loader.generation == 0) {
        ovl_loader.generation = 1;
        ovl_miss_cache_clear();
    }
}

}  // namespace ovl_cache_impl

void ovl_loader_generation_bump() {
    generation_bump();
    // With the list of regions already looked at emptied, each region is examined again under the
    // new generation.
    ovl_loader.region_count = 0;
}

int ovl_live_candidate_count() { return ovl_loader.live; }
void ovl_live_adjust(int delta) { ovl_loader.live += delta; }

void ovl_native_suspend_set(int flag) {
    // Reduced to 0 or 1 so that the comparison recognises a repeated request, for example 1
    // followed by 5, and returns without another epoch or generation step.
    const int on = flag ? 1 : 0;
    if (on == ovl_loader.suspended) return;
    ovl_loader.suspended = on;
    // Suspending: direct calls checked before must be checked again (and
    // refused). Resuming: lookups refused meanwhile must not stay
    // remembered as misses.
    if (on)
        ovl_direct_epoch_bump();
    else
        generation_bump();
}

int ovl_native_suspended() { return ovl_loader.suspended; }

OvlLoaderStats ovl_loader_stats() {
    OvlLoaderStats s{};
    s.registered_libraries = ovl_loader.registered_libs;
    s.loaded_libraries = static_cast<int>(ovl_loader.loaded.size());
    s.candidates = ovl_loader.candidates;
    s.live = ovl_loader.live;
    s.dropped = ovl_loader.dropped;
    s.unregistered_exports = ovl_loader.unregistered;
    s.pair_aliases = ovl_loader.pair_aliases;
    // Kept by the execution path's content check.
    const OvlExecStats ex = ovl_exec_stats();
    s.invalidations = ex.invalidations;
    s.revalidations = ex.revalidations;
    s.load_us_total = ovl_loader.load_total;
    s.load_us_max = ovl_loader.load_max;
    s.load_us_last = ovl_loader.load_last;
    s.manifest_records = static_cast<int>(ovl_loader.records.size());
    s.manifest_overflow = ovl_loader.manifest_overflow ? 1 : 0;
    s.page_links = ovl_loader.page_links;
    s.page_link_overflow = ovl_loader.page_link_overflow ? 1 : 0;
    return s;
}

void ovl_loader_reset() {
    // Must come before the state is destroyed, because the warm preload works on the same loader
    // state.
    warm_reset();
    HashSlot *hash = ovl_loader.hash;
    {
        std::lock_guard<std::mutex> g(shared_lock);
        // Rebuilding in place returns every field to its default. The hash pointer is saved around
        // it, since the new object would otherwise lose the allocation. The mutex is a separate
        // global and can therefore stay locked meanwhile.
        ovl_loader.~OvlLoaderState();
        new (&ovl_loader) OvlLoaderState();
        ovl_loader.hash = hash;
    }
    // The kept table still holds the old slots; zeroing them gives the same content as the fresh
    // allocation in ensure_tables.
    if (ovl_loader.hash) std::memset(static_cast<void *>(ovl_loader.hash), 0, sizeof(HashSlot) * 65536);
    std::memset(entry_bits, 0, sizeof entry_bits);
    cpu_ws_library_sites_clear();
}
