// Cache index, manifest index, library loading and candidate registration.
#include "overlay/ovl_cache.h"

#include <elf.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <limits.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/env_switch.h"
#include "base/file_read.h"
#include "core/bus.h"
#include "core/code_pages.h"
#include "core/interp_sites.h"
#include "core/services.h"
#include "overlay/ovl_abi.h"
#include "overlay/ovl_diag.h"
#include "overlay/ovl_exec.h"
#include "overlay/ovl_span.h"
#include "overlay/overlay_core.h"
#include "platform/dynlib.h"
#include "platform/thread_name.h"

namespace fs = std::filesystem;

OvlCandidate *ovl_candidate_table = nullptr;

namespace {

struct Record {
    int index;  // cache index entry
    OvlManifestEntry e;
    uint32_t generation;
    uint8_t state;  // 255 unchecked, 0 matches, 1 does not
};

struct PairBundle {
    uint64_t pair;
    uint8_t priority;
    int provenance;
    std::vector<OvlManifestEntry> entries;
};

struct HashSlot {
    uint32_t phys;  // 0 = empty
    int32_t first;
};

struct OvlLoaderState {
    bool configured = false;
    std::string root, game;
    uint32_t config_hash = 0;
    std::string canonical_root;
    std::vector<OvlIndexEntry> index;
    std::vector<Record> records;
    std::unordered_map<uint32_t, std::vector<int>> record_by_phys;
    std::vector<std::vector<int>> records_of_lib;
    std::vector<std::vector<int>> records_of_page;  // 2048 pages of 4 KiB
    bool manifest_overflow = false;
    std::vector<std::string> loaded;
    int registered_libs = 0;
    OvlFlushFn flush[OVL_LOADED_CAP] = {};
    int candidates = 0;
    HashSlot *hash = nullptr;  // 65536
    std::vector<PairBundle> bundles;
    int live = 0;
    uint64_t dropped = 0, unregistered = 0, pair_aliases = 0;
    uint64_t load_total = 0, load_max = 0, load_last = 0;
    uint32_t generation = 1;
    int suspended = 0;
    char message[256] = {};
    // addresses the choice by address looked at, and whether it found a file
    uint32_t regions[256] = {};
    int region_count = 0;
    int file_found = 0;
};

OvlLoaderState ovl_loader;

// Guards what the live compile's worker thread reads or writes while it
// opens a published library, beside the emulation thread: the loader's
// message, the configured flag, the cache root and its canonical form.
// Held only for copies; nothing is called with it held.
std::mutex shared_lock;

// Warm preload: a background thread maps a small class of libraries ahead
// of their real load on the emulation thread, which then finds the file
// already mapped. One slot per cache index entry; the thread and the loader
// share only these slots (compare-and-swap on the state; the module is
// written before the state becomes WARM and read only in that state).
enum WarmState : int { WARM_IDLE = 0, WARM_QUEUED = 1, WARM_HELD = 2, WARM_CANCELLED = 3, WARM_FAILED = -1 };
struct WarmSlot {
    std::atomic<int> state{WARM_IDLE};
    std::atomic<void *> module{nullptr};
};
WarmSlot warm_slots[OVL_INDEX_CAP];
std::atomic<int> warm_loaded{0}, warm_pending{0};
std::atomic<bool> warm_stopped{false};
bool warm_enabled = true;
std::chrono::steady_clock::time_point warm_start;
int warm_delay_ms = 5000;

void warm_cancel(int i) {
    if (i < 0 || i >= OVL_INDEX_CAP) return;
    int expected = WARM_QUEUED;
    warm_slots[i].state.compare_exchange_strong(expected, WARM_CANCELLED);
}
uint32_t entry_bits[65536];  // one bit per guest word below 8 MiB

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

void set_entry_bit(uint32_t phys) {
    if (phys >= 0x800000u || (phys & 3)) return;
    uint32_t w = phys >> 2;
    entry_bits[w >> 5] |= 1u << (w & 31);
}

bool ensure_tables() {
    if (!ovl_candidate_table) ovl_candidate_table = new (std::nothrow) OvlCandidate[OVL_CANDIDATE_CAP]();
    if (!ovl_loader.hash) ovl_loader.hash = new (std::nothrow) HashSlot[65536]();
    return ovl_candidate_table && ovl_loader.hash;
}

int path_priority(const std::string &path) {
    int prio = 0;
    for (const auto &part : fs::path(path)) {
        std::string s = lower_slashes(part.string());
        if (s == "gcc") return 2;
        if (s == "tcc") prio = 1;
    }
    return prio;
}

int index_of_path(const std::string &path) {
    for (size_t i = 0; i < ovl_loader.index.size(); ++i)
        if (same_path(ovl_loader.index[i].path, path)) return static_cast<int>(i);
    return -1;
}

// Names of the library's function exports ("func_" + 8 hex digits), in the
// order of its dynamic symbol table; false when it has no such table.
bool function_exports(const std::string &path, std::vector<std::string> *names) {
    std::string data;
    if (!host_read_regular_file(path, 256ull << 20, &data)) return false;
    if (data.size() < sizeof(Elf64_Ehdr)) return false;
    Elf64_Ehdr eh;
    std::memcpy(&eh, data.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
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
        if (sh.sh_link >= eh.e_shnum || sh.sh_entsize != sizeof(Elf64_Sym)) return false;
        Elf64_Shdr st = section(sh.sh_link);
        if (sh.sh_offset > data.size() || sh.sh_size > data.size() - sh.sh_offset || st.sh_offset > data.size() ||
            st.sh_size > data.size() - st.sh_offset)
            return false;
        for (uint64_t k = 0; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, data.data() + sh.sh_offset + k * sizeof(Elf64_Sym), sizeof sym);
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= st.sh_size) continue;
            const char *name = data.data() + st.sh_offset + sym.st_name;
            size_t len = strnlen(name, st.sh_size - sym.st_name);
            if (len == 13 && std::strncmp(name, "func_", 5) == 0) names->emplace_back(name, len);
        }
        return true;
    }
    return false;
}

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
    if (prov == -1) return -1;
    for (size_t i = 0; i < ovl_loader.bundles.size(); ++i)
        if (pair_matches(ovl_loader.bundles[i], prio, prov, pair, es)) return static_cast<int>(i);
    return -1;
}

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
    c.segment = e.entry & 0xE0000000u;
    c.function = function;
    c.priority = prio;
    c.library = lib;
    c.state = OVL_LIVE;
    c.range_count = e.range_count;
    for (int r = 0; r < e.range_count; ++r) {
        c.starts[r] = e.starts[r] & 0x1FFFFFFFu;
        c.lengths[r] = e.lengths[r];
        mem_code_pages_mark(c.starts[r] & mem_ram_mask, c.lengths[r]);
    }
    c.expected_crc = e.expected_crc;
    c.generation = ovl_ranges_write_sum(c.starts, c.lengths, c.range_count);
    c.state = ovl_ranges_match(c.starts, c.lengths, c.range_count, c.expected_crc) ? OVL_LIVE : OVL_STALE;
    c.next = -1;
    // Chain by priority, highest first; among equals the newest first.
    for (uint32_t probe = 0; probe < 65536; ++probe) {
        HashSlot &s = ovl_loader.hash[(phys * 31153u + probe) & 0xFFFF];
        if (s.phys == phys) {
            int head = s.first;
            if (prio >= ovl_candidate_table[head].priority) {
                c.next = head;
                s.first = n;
            } else {
                int at = head;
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
    std::vector<uint32_t> starts, lengths;
    for (const OvlManifestEntry &e : m.entries)
        for (int r = 0; r < e.range_count; ++r) {
            starts.push_back(e.starts[r]);
            lengths.push_back(e.lengths[r]);
        }
    cpu_ws_library_sites_add(fs::path(path).filename().string().c_str(), sites, sites ? count : 0, starts.data(),
                             lengths.data(), static_cast<int>(starts.size()));
}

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
    auto abi = reinterpret_cast<uint32_t (*)()>(platform_lib_symbol(module, "overlay_abi"));
    uint32_t got = abi ? abi() : 0;
    if (!abi || got != OVL_ABI_VERSION) {
        ovl_set_message("ABI/flavor mismatch: dll=0x%X runtime=0x%X — rejecting without pathname deletion: %s", got,
                        OVL_ABI_VERSION, path.c_str());
        return refuse(module);
    }
    auto pair = reinterpret_cast<uint64_t (*)()>(platform_lib_symbol(module, "overlay_pair_id"));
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
    if (m.has_pair && pair_bundle_find(prio, m.provenance, m.pair_id, m.entries) >= 0) {
        ++ovl_loader.pair_aliases;
        ovl_set_message("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path.c_str());
        platform_lib_close(module);
        return -1;
    }
    if (lib > OVL_LOADED_CAP - 1) {
        ovl_set_message("overlay DLL owner table full for %s", path.c_str());
        return refuse(module);
    }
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
    init(ovl_host_table_get());
    ovl_loader.flush[lib] = flush;
    int registered = 0;
    uint64_t dropped_before = ovl_loader.dropped;
    for (const std::string &name : names) {
        uint32_t v = static_cast<uint32_t>(std::strtoul(name.c_str() + 5, nullptr, 16));
        if (v == 0) continue;
        const OvlManifestEntry *match = nullptr;
        for (const OvlManifestEntry &e : m.entries)
            if (e.entry == v) match = &e;
        if (match && match->range_count > 0) {
            auto f = reinterpret_cast<OvlFn>(platform_lib_symbol(module, name.c_str()));
            if (f) registered += register_candidate(v & 0x1FFFFFFFu, f, *match, lib, prio);
        } else {
            ++ovl_loader.unregistered;
        }
    }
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
    if (registered == 0) {
        ovl_loader.flush[lib] = nullptr;
        platform_lib_close(module);
    } else {
        note_library_sites(path, m, module);
    }
    return registered;
}

void index_dir(const std::string &dir, uint8_t prio) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return;
    std::vector<std::string> names;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().string());
    }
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
        if (index_of_path(path) >= 0) continue;
        OvlIndexEntry e;
        e.region = region;
        e.key = key;
        e.segment = ovl_segment_of_dir(path);
        auto t = fs::last_write_time(path, ec);
        e.write_time = ec ? 0 : static_cast<uint64_t>(t.time_since_epoch().count());
        e.priority = prio;
        e.bios_resident = ovl_is_bios_resident(path) ? 1 : 0;
        e.path = path;
        ovl_loader.index.push_back(e);
    }
}

void build_manifest_index() {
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
        if (!ovl_parse_ranges(mpath, &m, &why)) continue;
        if (m.segment != ie.segment) {
            ovl_set_message("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                            mpath.c_str(), m.segment, ie.segment);
            continue;
        }
        ie.has_manifest = 1;
        ie.function_count = static_cast<int>(m.entries.size());
        for (const OvlManifestEntry &e : m.entries) {
            if (e.range_count < 1) continue;
            set_entry_bit(e.entry & 0x1FFFFFFFu);
            if (ovl_loader.records.size() >= OVL_RECORD_CAP) {
                ovl_loader.manifest_overflow = true;
                break;
            }
            int n = static_cast<int>(ovl_loader.records.size());
            ovl_loader.records.push_back(Record{static_cast<int>(i), e, 0, 255});
            ovl_loader.records_of_lib[i].push_back(n);
            ovl_loader.record_by_phys[e.entry & 0x1FFFFFFFu].push_back(n);
            bool pages[2048] = {};
            for (int r = 0; r < e.range_count; ++r) {
                uint32_t s = e.starts[r] & 0x1FFFFFFFu;
                mem_code_pages_mark(s & mem_ram_mask, e.lengths[r]);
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
            ++ie.indexed_count;
        }
    }
    for (int c = 0; c < ovl_loader.candidates; ++c) set_entry_bit(ovl_candidate_table[c].entry);
}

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

bool record_covers(const Record &r, uint32_t segment, uint32_t phys) {
    if ((r.e.entry & 0xE0000000u) != segment) return false;
    if ((r.e.entry & 0x1FFFFFFFu) == phys) return true;
    for (int k = 0; k < r.e.range_count; ++k) {
        uint32_t s = r.e.starts[k] & 0x1FFFFFFFu;
        if (phys >= s && phys - s < r.e.lengths[k]) return true;
    }
    return false;
}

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
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.write_time != b.write_time) return a.write_time > b.write_time;
    return a.path > b.path;
}

int load_timed(const std::string &path, void *module) { return ovl_load_library_timed(path, module); }

bool canonical(const std::string &path, std::string *out) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return false;
    *out = buf;
    return true;
}

// Whether `canon` lies below `canonical_root` (a copy taken under
// shared_lock).
bool under_root(const std::string &canon, std::string root) {
    while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
    std::string a = lower_slashes(canon), r = lower_slashes(root);
    return a.size() > r.size() + 1 && a.compare(0, r.size(), r) == 0 && a[r.size()] == '/';
}

}  // namespace

// ---------------------------------------------------------------------------

void ovl_set_message(const char *format, ...) {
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
    std::snprintf(tail, sizeof tail, "cg%d_%08x_gc%08x_f%u", OVL_CODEGEN_VERSION, ovl_codegen_hash(), cfg, 0u);
    return root + "/" + game + "/" + compiler + "/" + ovl_arch_abi_name() + "/" + tail;
}

void ovl_configure(const std::string &cache_root, const std::string &game_id, uint32_t config_hash) {
    if (!ensure_tables()) return;
    {
        std::lock_guard<std::mutex> g(shared_lock);
        ovl_loader.root = cache_root;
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
        ovl_loader.configured = true;
    }
    const char *w = std::getenv("PSX_OVERLAY_IMAGE_WARM");
    warm_enabled = !(w && (w[0] == '0' || w[0] == 'N' || w[0] == 'n'));
    warm_start = std::chrono::steady_clock::now() + std::chrono::milliseconds(warm_delay_ms);
    ovl_warm_preload_start();
}

bool ovl_configured() { return ovl_loader.configured; }
const std::string &ovl_cache_root() { return ovl_loader.root; }
const std::vector<OvlIndexEntry> &ovl_index() { return ovl_loader.index; }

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
            ovl_loader.index[at] = ovl_loader.index.back();
            ovl_loader.index.pop_back();
        }
    }
    if (rejected) {
        ovl_set_message("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
        return;
    }
    if (FILE *f = std::fopen((dir + marker).c_str(), "wb")) std::fclose(f);
}

void ovl_cache_scan() {
    static const struct {
        const char *name;
        uint8_t prio;
    } compilers[] = {{"gcc", 2}, {"tcc", 1}};
    for (const auto &c : compilers) {
        std::string dir = ovl_library_dir(ovl_loader.root, ovl_loader.game, c.name, ovl_loader.config_hash);
        for (const char *sub : {"", "/seg-kuseg", "/seg-kseg1"}) {
            index_dir(dir + sub, c.prio);
            ovl_abi_preflight(dir + sub);
        }
    }
    for (OvlIndexEntry &e : ovl_loader.index) e.bios_resident = ovl_is_bios_resident(e.path) ? 1 : 0;
    build_manifest_index();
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
                                    "reads -> ALL overlays run INTERPRETED (slow).",
                                    comp, expected.c_str(), comp, name.c_str());
            }
        }
    }
    const char *inv = std::getenv("PSX_OVERLAY_CACHE_INVENTORY");
    if (inv && *inv && *inv != '0') {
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

bool ovl_library_loaded(const std::string &path) {
    for (const std::string &p : ovl_loader.loaded)
        if (same_path(p, path)) return true;
    return false;
}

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
    uint8_t prio = static_cast<uint8_t>(at >= 0 ? ovl_loader.index[at].priority : path_priority(path));
    auto t0 = std::chrono::steady_clock::now();
    std::string mpath = ovl_sidecar_path(path, ".ranges");
    OvlManifest m;
    std::string why;
    if (mpath.empty() || !ovl_parse_ranges(mpath, &m, &why) || m.entries.empty()) {
        ovl_set_message("no/empty manifest %s — DLL left to interpreter", mpath.c_str());
        if (module) platform_lib_close(module);
        return 0;
    }
    uint32_t dir_seg = ovl_segment_of_dir(path);
    if (m.segment != dir_seg) {
        ovl_set_message("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                        mpath.c_str(), m.segment, dir_seg);
        if (module) platform_lib_close(module);
        return 0;
    }
    bool duplicate = m.has_pair && pair_bundle_find(prio, m.provenance, m.pair_id, m.entries) >= 0;
    if (!duplicate && at >= 0) {
        OvlIndexEntry &ie = ovl_loader.index[at];
        int need = static_cast<int>(m.entries.size());
        int remain = OVL_CANDIDATE_CAP - ovl_loader.candidates;
        if (ie.suppressed || need > remain) {
            if (!ie.suppressed) {
                ie.suppressed = 1;
                warm_cancel(at);
                ovl_warm_release(at);
                if (remain <= 0) warm_stopped.store(true);
                ovl_loader.dropped += need;
                ovl_set_message("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots "
                                "remain); native coverage is falling back to the interpreter",
                                OVL_CANDIDATE_CAP, ie.path.c_str(), need, remain);
            }
            if (module) platform_lib_close(module);
            return 0;
        }
    }
    int result = validate_dll(path, m, ovl_loader.registered_libs, module, prio);
    uint64_t us = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    ovl_loader.load_total += us;
    ovl_loader.load_last = us;
    ovl_loader.load_max = std::max(ovl_loader.load_max, us);
    if (result == 0) return 0;
    ovl_loader_generation_bump();
    ovl_loader.loaded.push_back(path);
    if (result > 0) ++ovl_loader.registered_libs;
    return result;
}

int ovl_load_library_timed(const std::string &path, void *module) {
    OvlSpan span(OVL_SPAN_LIBRARY_LOAD);
    const int r = ovl_load_dll(path, module);
    span.set_value(static_cast<uint32_t>(r));
    return r;
}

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
    uint32_t floor_page = b <= 0xFFFF ? 0 : ((b >> 12) < (overlay_region_floor >> 12) ? 16 : overlay_region_floor >> 12);
    while (page > floor_page) {
        uint32_t below = page - 1;
        if (below >= 2048 || !(mem_dirty_page_word(below >> 5) & (1u << (below & 31)))) break;
        page = below;
    }
    return page << 12;
}

int ovl_pick_cache_entry(uint32_t segment, uint32_t b) {
    if (ovl_loader.suspended) return 0;
    uint32_t region = ovl_region_of(b);
    bool seen = false;
    for (int k = 0; k < ovl_loader.region_count && !seen; ++k) seen = ovl_loader.regions[k] == region;
    if (!seen && ovl_loader.region_count < 256) ovl_loader.regions[ovl_loader.region_count++] = region;
    for (size_t attempt = 0; attempt < ovl_loader.index.size(); ++attempt) {
        int best_region = -1, best_valid = -1;
        auto usable = [&](int n, bool need_region) {
            Record &r = ovl_loader.records[n];
            const OvlIndexEntry &ie = ovl_loader.index[r.index];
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
        if (best_region < 0 && b < 0x800000u)
            for (int n : ovl_loader.records_of_page[b >> 12]) {
                if ((ovl_loader.records[n].e.entry & 0x1FFFFFFFu) == b || !usable(n, true)) continue;
                if (better(n, best_region)) best_region = n;
                if (index_entry_valid(ovl_loader.records[n].index) && better(n, best_valid)) best_valid = n;
            }
        int pick = best_valid >= 0 ? best_valid : best_region;
        if (pick < 0) return 0;
        if (best_valid >= 0 && best_region >= 0 &&
            ovl_loader.index[ovl_loader.records[best_region].index].priority >
                ovl_loader.index[ovl_loader.records[best_valid].index].priority)
            pick = best_region;
        const int entry_no = ovl_loader.records[pick].index;
        OvlIndexEntry &ie = ovl_loader.index[entry_no];
        if (entry_no >= OVL_INDEX_CAP || ie.load_failed || ie.suppressed || ovl_library_loaded(ie.path) ||
            ie.function_count <= 0)
            return 0;
        warm_cancel(entry_no);
        ovl_loader.file_found = 1;
        const std::string path = ie.path;  // the load may move index entries
        int r = load_timed(path, nullptr);
        if (r <= 0 && entry_no < static_cast<int>(ovl_loader.index.size())) ovl_loader.index[entry_no].load_failed = 1;
        ovl_warm_release(entry_no);
        if (r <= 0) continue;
        return 1;
    }
    return 0;
}

namespace {

// The canonical cache root, worked out once (the folder may appear only
// after configuration); empty with a message when it does not resolve.
// Runs on the worker thread and the emulation thread alike.
std::string publication_root() {
    std::string root, canon;
    {
        std::lock_guard<std::mutex> g(shared_lock);
        if (!ovl_loader.configured) return std::string();
        if (!ovl_loader.canonical_root.empty()) return ovl_loader.canonical_root;
        root = ovl_loader.root;
    }
    if (!canonical(root, &canon)) {
        ovl_set_message("publication rejected: cache root %s does not canonicalize", root.c_str());
        return std::string();
    }
    std::lock_guard<std::mutex> g(shared_lock);
    if (ovl_loader.root == root) ovl_loader.canonical_root = canon;
    return canon;
}

}  // namespace

bool ovl_publish_check(const std::string &path, std::string *canon) {
    if (path.empty()) return false;
    const std::string root = publication_root();
    if (root.empty()) return false;
    std::string c;
    if (!canonical(path, &c) || !under_root(c, root)) return false;
    if (!ovl_parse_library_name(base_name(c), nullptr, nullptr)) return false;
    if (canon) *canon = c;
    return true;
}

OvlPublished *ovl_publish_open(const std::string &path) {
    std::string canon;
    if (!ovl_publish_check(path, &canon)) return nullptr;
    const std::string root = publication_root();
    int fd = ::open(canon.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    char link[64], real[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, real, sizeof real - 1);
    OvlPublished *rec = nullptr;
    if (n > 0) {
        real[n] = 0;
        std::string held = real;
        if (under_root(held, root)) {
            std::string err;
            if (void *mod = platform_lib_open(held, &err)) rec = new OvlPublished{mod, held};
        }
    }
    ::close(fd);
    return rec;
}

int ovl_publish_load(OvlPublished *rec) {
    if (!rec) return 0;
    OvlSpan span(OVL_SPAN_PUBLISHED_LOAD);
    void *mod = rec->module;
    std::string path = rec->path;
    delete rec;
    std::string canon;
    if (ovl_loader.suspended || !ovl_publish_check(path, &canon) || ovl_library_loaded(canon)) {
        platform_lib_close(mod);
        return 0;
    }
    const int r = load_timed(canon, mod);
    span.set_value(static_cast<uint32_t>(r));
    return r;
}

void ovl_publish_discard(OvlPublished *rec) {
    if (!rec) return;
    if (rec->module) platform_lib_close(rec->module);
    delete rec;
}

void ovl_rescan() {
    if (!ovl_loader.configured || ovl_loader.suspended) return;
    OvlSpan span(OVL_SPAN_RESCAN);
    ovl_cache_scan();
    ovl_preload_bios_resident();
    ovl_loader_generation_bump();
    ovl_loader.region_count = 0;
    span.set_value(static_cast<uint32_t>(ovl_loader.index.size()));
}

// ---------------------------------------------------------------------------
// Warm preload.

namespace {

struct WarmItem {
    int entry;
    std::string path;
};

void warm_thread(std::vector<WarmItem> items, std::chrono::steady_clock::time_point start) {
    platform_thread_set_name("ovl-warm");
    // Below normal priority: the emulation thread must not wait on it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    std::this_thread::sleep_until(start);
    for (const WarmItem &it : items) {
        WarmSlot &slot = warm_slots[it.entry];
        if (slot.state.load() == WARM_QUEUED) {
            std::string err;
            void *mod = platform_lib_open(it.path, &err);
            slot.module.store(mod);
            int expected = WARM_QUEUED;
            if (slot.state.compare_exchange_strong(expected, mod ? WARM_HELD : WARM_FAILED)) {
                if (mod) ++warm_loaded;
            } else {
                // cancelled meanwhile: the real load took over
                slot.module.store(nullptr);
                if (mod) platform_lib_close(mod);
                slot.state.store(WARM_IDLE);
            }
        } else {
            int cancelled = WARM_CANCELLED;
            slot.state.compare_exchange_strong(cancelled, WARM_IDLE);
        }
        --warm_pending;
    }
}

}  // namespace

void ovl_warm_preload_start() {
    if (!warm_enabled || warm_stopped.load() || ovl_loader.candidates >= OVL_CANDIDATE_CAP) return;
    std::vector<WarmItem> items;
    const int n = std::min(static_cast<int>(ovl_loader.index.size()), OVL_INDEX_CAP);
    for (int i = 0; i < n; ++i) {
        const OvlIndexEntry &e = ovl_loader.index[i];
        if (e.region != 0x00010000u || e.suppressed || e.function_count < 1 || e.function_count > 8) continue;
        int expected = WARM_IDLE;
        if (!warm_slots[i].state.compare_exchange_strong(expected, WARM_QUEUED)) continue;
        items.push_back({i, e.path});
        ++warm_pending;
    }
    if (items.empty()) return;
    try {
        std::thread(warm_thread, items, warm_start).detach();
    } catch (...) {
        for (const WarmItem &it : items) {
            --warm_pending;
            warm_slots[it.entry].state.store(WARM_IDLE);
        }
    }
}

void ovl_warm_release(int entry) {
    if (entry < 0 || entry >= OVL_INDEX_CAP) return;
    WarmSlot &slot = warm_slots[entry];
    if (slot.state.load() != WARM_HELD) return;
    void *mod = slot.module.exchange(nullptr);
    slot.state.store(WARM_IDLE);
    if (mod) platform_lib_close(mod);
}

OvlWarmStats ovl_warm_stats() {
    OvlWarmStats w{};
    w.loaded = warm_loaded.load();
    w.pending = warm_pending.load();
    w.enabled = warm_enabled ? 1 : 0;
    w.stopped = warm_stopped.load() ? 1 : 0;
    return w;
}

int ovl_warm_state(int entry) { return entry >= 0 && entry < OVL_INDEX_CAP ? warm_slots[entry].state.load() : 0; }

void ovl_warm_delay_set_ms(int ms) { warm_delay_ms = ms < 0 ? 0 : ms; }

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
    if (root && root_size) std::snprintf(root, root_size, "%s", ovl_loader.root.c_str());
    if (game && game_size) std::snprintf(game, game_size, "%s", ovl_loader.game.c_str());
    return s;
}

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

int ovl_candidate_count() { return ovl_loader.candidates; }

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
    return (entry_bits[w >> 5] >> (w & 31)) & 1u;
}

OvlFlushFn ovl_flush_fn(int lib) { return lib >= 0 && lib < OVL_LOADED_CAP ? ovl_loader.flush[lib] : nullptr; }

uint32_t ovl_loader_generation() { return ovl_loader.generation; }

void ovl_loader_generation_bump() {
    ovl_direct_epoch_bump();
    if (++ovl_loader.generation == 0) {
        ovl_loader.generation = 1;
        ovl_miss_cache_clear();
    }
}

int ovl_live_candidate_count() { return ovl_loader.live; }
void ovl_live_adjust(int delta) { ovl_loader.live += delta; }

void ovl_native_suspend_set(int flag) {
    const int on = flag ? 1 : 0;
    if (on == ovl_loader.suspended) return;
    ovl_loader.suspended = on;
    // Suspending: direct calls checked before must be checked again (and
    // refused). Resuming: lookups refused meanwhile must not stay
    // remembered as misses.
    if (on)
        ovl_direct_epoch_bump();
    else
        ovl_loader_generation_bump();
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
    s.load_us_total = ovl_loader.load_total;
    s.load_us_max = ovl_loader.load_max;
    s.load_us_last = ovl_loader.load_last;
    s.manifest_records = static_cast<int>(ovl_loader.records.size());
    return s;
}

void ovl_loader_reset() {
    for (int i = 0; i < OVL_INDEX_CAP; ++i) {
        warm_cancel(i);
        ovl_warm_release(i);
        int failed = WARM_FAILED;
        warm_slots[i].state.compare_exchange_strong(failed, WARM_IDLE);
    }
    warm_stopped.store(false);
    HashSlot *hash = ovl_loader.hash;
    {
        std::lock_guard<std::mutex> g(shared_lock);
        ovl_loader.~OvlLoaderState();
        new (&ovl_loader) OvlLoaderState();
        ovl_loader.hash = hash;
    }
    if (ovl_loader.hash) std::memset(static_cast<void *>(ovl_loader.hash), 0, sizeof(HashSlot) * 65536);
    std::memset(entry_bits, 0, sizeof entry_bits);
    cpu_ws_library_sites_clear();
}
