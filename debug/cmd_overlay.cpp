// Native overlay commands: the native-execution switch and block list, the
// differential mode, interrupt suppression inside native code, the loader's
// status and rescan, live autocompile, captures and dumps of the RAM pages
// the guest rewrote.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/crc32.h"
#include "core/machine/bus.h"
#include "core/machine/irq.h"
#include "core/exec/code_pages.h"
#include "core/exec/dispatch.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/output_file.h"
#include "platform/file_replace.h"
#include "overlay/ovl_autocompile.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_capture.h"
#include "overlay/ovl_diag.h"
#include "overlay/ovl_exec.h"
#include "overlay/ovl_static.h"
#include "overlay/overlay_core.h"

namespace {

// A null text becomes an empty string, so callers need no check of their own. The limit bounds the
// text that goes into their fixed buffers.
std::string escape(const char *text, size_t limit) { return json_escaped(text ? text : "", JsonControlBytes::unicode, limit); }

}  // namespace

// The reply states the value just requested. To read the switch back, use overlay_loader_status,
// whose active member comes from ovl_native_exec_on.
DBG_CMD(overlay_native_on) {
    (void)request;
    ovl_native_exec_set(1);
    dbg_reply("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

DBG_CMD(overlay_native_off) {
    (void)request;
    ovl_native_exec_set(0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

// Edits and lists the block list in one request. Both arguments are optional, so a request without
// them only reports the list and the hit count.
DBG_CMD(overlay_native_block) {
    // Clearing comes before adding, so a request with both clear and addr starts a new list from
    // that address instead of wiping it out again.
    if (dbg_arg_int(request, "clear", 0)) ovl_native_block_clear();
    uint32_t addr = 0;
    if (dbg_arg_hex(request, "addr", &addr)) ovl_native_block_add(addr);
    uint32_t blocked[64];
    int count = ovl_native_block_list(blocked, 64);
    // The loop below indexes blocked by count, so a returned total above 64 must be cut to the
    // array's size. The count member then reads 64 as well.
    if (count > 64) count = 64;
    std::string t;
    char b[96];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
                  (unsigned long long)ovl_exec_stats().block_hits);
    t = b;
    for (int i = 0; i < count; ++i) {
        std::snprintf(b, sizeof b, "%s\"0x%08X\"", i ? "," : "", blocked[i]);
        t += b;
    }
    t += "]}\n";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(overlay_diff_on) {
    (void)request;
    ovl_diff_mode_set(1);
    dbg_reply("{\"id\":%d,\"ok\":true,\"diff_mode\":1}", id);
}

DBG_CMD(overlay_diff_off) {
    (void)request;
    ovl_diff_mode_set(0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"diff_mode\":0}", id);
}

// The second argument of 0 is the plain form of suppression; overlay_irq_ratelimit uses the same
// setter with a value of at least 1.
DBG_CMD(overlay_irq_suppress_on) {
    (void)request;
    ovl_irq_suppress_set(1, 0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

DBG_CMD(overlay_irq_suppress_off) {
    (void)request;
    // Taken before the switch changes, so the reply gives the count as it stood while the old
    // setting was still in force.
    const uint64_t was = ovl_exec_stats().irq_suppressed;
    ovl_irq_suppress_set(0, 0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id, (unsigned long long)was);
}

DBG_CMD(overlay_irq_ratelimit) {
    int32_t n = dbg_arg_int(request, "n", 1);
    // Zero would repeat the call that overlay_irq_suppress_on makes, and a negative number would
    // turn huge in the unsigned conversion (-1 becomes 4294967295). Both are raised to 1, and the
    // reply shows the raised value.
    if (n < 1) n = 1;
    ovl_irq_suppress_set(1, uint32_t(n));
    dbg_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

DBG_CMD(overlay_rescan) {
    (void)request;
    ovl_rescan();
    dbg_reply_ok(id);
}

DBG_CMD(overlay_capture_dump) {
    (void)request;
    // The snapshot has to come first: the region count in the reply is read after it and so
    // describes the state it left.
    ovl_capture_snapshot_now();
    dbg_reply("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, ovl_capture_region_count());
}

// Joins two sources in one reply: the capture counters as members, and the autocompiler's own JSON
// object embedded whole under compile.
DBG_CMD(autocompile_status) {
    (void)request;
    char compile[4096];
    const size_t n = ovl_autocompile_status_json(compile, sizeof compile);
    // The text is embedded without quotes, so a missing or cut object would make the entire reply
    // invalid JSON. A length of 0, or one that reaches the buffer's 4096 bytes, is replaced by an
    // empty object.
    if (n == 0 || n >= sizeof compile) std::snprintf(compile, sizeof compile, "{}");
    // One copy serves the whole reply, so wedged and ms_since_sample are worked out from the same
    // reading.
    const OvlCaptureStats c = ovl_capture_stats();
    // Wedged means that autocapture is on but no sample was taken for more than 30 seconds: 30000
    // ms still reads 0, 30001 reads 1. With autocapture off it stays 0 however old the last sample
    // is.
    const int wedged = c.autocapture && c.ms_since_sample > 30000 ? 1 : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%llu,\"futile_skips\":%llu,"
              "\"backoff_mult\":%u,\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,"
              "\"gate\":\"%s\",\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,"
              "\"write_job_pending\":%d,\"write_job_attempts\":%u,\"provider_pending\":%d,"
              "\"provider_attempts\":%u},\"compile\":%s}",
              id, c.autocapture ? 1 : 0, (unsigned long long)c.triggers, (unsigned long long)c.futile_skips,
              c.backoff_mult, (unsigned long long)c.last_pressure, (unsigned long long)c.last_insns_pressure, wedged,
              c.gate ? c.gate : "none", (unsigned long long)c.ms_since_sample, c.capture_active ? 1 : 0,
              c.write_state, c.write_job_pending, c.write_job_attempts, c.provider_pending, c.provider_attempts,
              compile);
}

DBG_CMD(autocompile_run) {
    (void)request;
    const OvlCompileProvider *p = ovl_active_provider();
    // The chain stops at the first missing link, so started is 0 without a provider, without a
    // request hook, or when the hook itself declines. The backend name is reported in each of
    // these cases and is empty if there is none.
    const bool started = p && p->request && p->request();
    char name[128];
    dbg_json_escape(p && p->name ? p->name : "", name, sizeof name);
    dbg_reply("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started ? 1 : 0, name);
}

// Builds one flat JSON object in pieces: each is formatted into the same buffer b and appended to
// t before the next overwrites it. The first piece opens the object and only the last closes it,
// so a new member belongs in between or before the final brace.
DBG_CMD(overlay_loader_status) {
    (void)request;
    char root[800], game[128];
    // Fills root and game as well as returning the status, so it must run before the two are
    // escaped below.
    const OvlLoaderStatus ls = ovl_loader_status(root, sizeof root, game, sizeof game);
    const OvlLoaderStats s = ovl_loader_stats();
    const OvlExecStats e = ovl_exec_stats();
    const OvlWarmStats w = ovl_warm_stats();
    // The three limits add up to 1396 characters, which leaves about 650 of the 2048 bytes in b
    // for the first piece's fixed text and numbers. Raising a limit means checking that sum, since
    // a cut piece would break the JSON.
    const std::string msg = escape(ovl_last_message().c_str(), 510);
    const std::string dir = escape(root, 766);
    const std::string gid = escape(game, 120);
    std::string t;
    char b[2048];
    std::snprintf(b, sizeof b,
                  "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,"
                  "\"last_crc\":\"0x%08X\",\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\","
                  "\"last_msg\":\"%s\"",
                  id, ovl_native_exec_on(), s.registered_libraries, ls.regions_checked, ls.last_live_crc,
                  ls.file_found, dir.c_str(), gid.c_str(), msg.c_str());
    t = b;
    if (ls.regions_checked > 0) {
        t += ",\"checked\":[";
        // At most 8 addresses are listed, while regions_checked gives the full number: with 10
        // regions checked, it reads 10 and the list holds 8.
        for (int i = 0; i < ls.regions_checked && i < 8; ++i) {
            std::snprintf(b, sizeof b, "%s\"0x%08X\"", i ? "," : "", ls.regions[i]);
            t += b;
        }
        t += "]";
    }
    // The loader finds regions by the dirty code pages below an address and
    // keeps no record of a first region: those members read 0. The
    // revalidation members are the executor's content checks; the range
    // links are the candidates' page links; the segment members count the
    // outcomes at addresses outside KSEG0 (run natively, or left to the
    // interpreter).
    std::snprintf(b, sizeof b,
                  ",\"regions\":%d,\"loads\":%d,\"invalidations\":%llu,\"revalidations\":%llu,"
                  "\"unregistered_funcs\":%llu,\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,"
                  "\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\","
                  "\"last_write_size\":%u,\"r0_valid\":0,\"r0_writes_since_invalid\":0,\"r0_fn_lo\":\"0x00000000\","
                  "\"r0_fn_hi\":\"0x00000000\",\"r0_crc_live\":\"0x00000000\",\"reval_attempts\":%llu,"
                  "\"reval_crc_miss\":%llu,\"last_reval_crc\":\"0x%08X\",\"gen_fastpath\":%llu,\"range_links\":%d,"
                  "\"range_index_overflow\":%d,\"lazy_manifests\":%d,\"lazy_manifest_overflow\":%d,"
                  "\"candidate_overflow\":%llu,\"pair_aliases\":%llu,\"segment_alias_interp\":%llu,\"segment_native\":%llu,"
                  "\"candidates\":%d,\"manifest_records\":%d,\"dropped\":%llu",
                  s.live, s.loaded_libraries, (unsigned long long)s.invalidations,
                  (unsigned long long)s.revalidations, (unsigned long long)s.unregistered_exports,
                  (unsigned long long)e.completed, (unsigned long long)e.fallbacks,
                  (unsigned long long)e.stale_skips, e.last_self_mod_pc, e.last_self_mod_address,
                  e.last_self_mod_size, (unsigned long long)e.content_checks, (unsigned long long)e.content_mismatches,
                  ls.last_live_crc, (unsigned long long)e.fast_validations, s.page_links, s.page_link_overflow,
                  s.manifest_records, s.manifest_overflow, (unsigned long long)s.dropped,
                  (unsigned long long)s.pair_aliases, (unsigned long long)e.segment_fallback,
                  (unsigned long long)e.segment_native, s.candidates, s.manifest_records, (unsigned long long)s.dropped);
    t += b;
    // The interrupt checks of native code: the executor's poll gate
    // (deferred for the unit, suppressed, nothing pending, status register
    // masked, refused by the core's delivery decision, delivered) as the
    // irq_ members and again as the ci_ members, and the core's passes
    // that found a handler already running.
    uint64_t blocked_nested = 0;
    // Only the last of the six outputs is wanted here; the others are passed as null.
    irq_delivery_stats(nullptr, nullptr, nullptr, nullptr, nullptr, &blocked_nested);
    std::snprintf(b, sizeof b,
                  ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
                  "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,"
                  "\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,\"ci_skip_deliv\":%llu,\"ci_enter\":%llu,"
                  "\"call_unit_depth\":%d,\"image_warm_loaded\":%d,\"image_warm_pending\":%d",
                  (unsigned long long)e.irq_deferred, (unsigned long long)e.irq_delivered,
                  (unsigned long long)e.irq_nothing, (unsigned long long)e.irq_masked,
                  (unsigned long long)e.irq_refused, (unsigned long long)blocked_nested,
                  (unsigned long long)e.irq_deferred, (unsigned long long)e.irq_suppressed,
                  (unsigned long long)e.irq_nothing, (unsigned long long)e.irq_masked,
                  (unsigned long long)e.irq_refused, (unsigned long long)e.irq_delivered, ovl_native_depth(), w.loaded,
                  w.pending);
    t += b;
    // The static overlay table: lookups, calls made through it, lookups
    // without a matching variant, addresses outside KSEG0, and the variant
    // memo's CRCs computed, failed checks and memo answers.
    uint64_t checks = 0, hits = 0, variant_misses = 0, address_misses = 0;
    cpu_static_overlay_counters(&checks, &hits, &variant_misses, &address_misses);
    const OvlVariantCounters v = ovl_variant_counters();
    std::snprintf(b, sizeof b,
                  ",\"static_checks\":%llu,\"static_hits\":%llu,\"static_variant_misses\":%llu,"
                  "\"static_address_misses\":%llu,\"static_rehashes\":%llu,\"static_crc_misses\":%llu,"
                  "\"static_gen_fastpath\":%llu}",
                  (unsigned long long)checks, (unsigned long long)hits, (unsigned long long)variant_misses,
                  (unsigned long long)address_misses, (unsigned long long)v.rehashes, (unsigned long long)v.misses,
                  (unsigned long long)v.fastpath);
    t += b;
    dbg_reply_raw(t.c_str());
}

namespace {

// A JSON fragment of the cache built in a buffer of `size` bytes and
// embedded as member `key`.
template <typename Producer>
void reply_fragment(int32_t id, const char *key, size_t size, Producer produce) {
    // Allocated on the heap because callers ask for up to 2 MiB. The bytes start uninitialized, so
    // the producer has to leave a terminated, complete JSON value: it is inserted below without
    // quotes or escaping.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", id);
    produce(buf.get(), size);
    dbg_reply("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, buf.get());
}

}  // namespace

// Chooses among three listings: all candidates without pc, the manifest region for pc when lazy is
// nonzero, and otherwise the candidates at pc. A lazy argument without pc has no effect.
DBG_CMD(overlay_candidates) {
    uint32_t pc = 0;
    const bool has_pc = dbg_arg_hex(request, "pc", &pc);
    const int lazy = dbg_arg_int(request, "lazy", 0);
    // Capturing by reference is fine because reply_fragment calls the producer before it returns.
    reply_fragment(id, "candidates", 65536, [&](char *b, size_t n) {
        if (!has_pc) ovl_candidates_json(b, n);
        else if (lazy) ovl_manifest_region_json(pc, b, n);
        else ovl_candidates_at_json(pc, b, n);
    });
}

// Makes one pass over the static table, adding up hits for the whole table and for the address
// range, and keeps the range's most-hit entries in a sorted list of at most limit items.
DBG_CMD(overlay_static_entries) {
    // Given bounds are made physical; without them the range is all of it.
    uint32_t lo = 0, hi = 0x20000000u, v = 0;
    // The mask drops the segment bits, so 0x80098000 and 0x00098000 name the same bound. Table
    // addresses get the same mask before they are compared.
    if (dbg_arg_hex(request, "addr_lo", &v)) lo = v & 0x1FFFFFFFu;
    if (dbg_arg_hex(request, "addr_hi", &v)) hi = v & 0x1FFFFFFFu;
    // A limit of 0 still gives the totals and leaves the top list empty; larger requests stop at
    // 1024 entries.
    int32_t limit = dbg_arg_int(request, "limit", 64);
    if (limit < 0) limit = 0;
    if (limit > 1024) limit = 1024;
    struct Top {
        uint32_t addr, variants;
        uint64_t hits;
    };
    std::vector<Top> top;
    try {
        // One slot more than the limit, because an entry is inserted before the surplus one is
        // popped. With all the room reserved here, the inserts in the loop never allocate, and
        // this is the one place where memory for the list can run out.
        top.reserve(size_t(limit) + 1);
    } catch (const std::bad_alloc &) {
        return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", id);
    }
    const uint32_t n = overlay_static_entry_count();
    uint64_t total_hits = 0, range_hits = 0, range_variants = 0;
    uint32_t range_entries = 0, range_hit_entries = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t pc = 0, variants = 0;
        uint64_t hits = 0;
        if (!overlay_static_entry_info(i, &pc, &variants, &hits)) break;
        // Counted before the range test, so total_hits covers the whole table while the range
        // members below cover only addresses from lo up to, but not including, hi.
        total_hits += hits;
        const uint32_t phys = pc & 0x1FFFFFFFu;
        if (phys < lo || phys >= hi) continue;
        ++range_entries;
        range_variants += variants;
        range_hits += hits;
        if (hits) ++range_hit_entries;
        // Must stay ahead of the full-list test: with a limit of 0 the empty list would count as
        // full, and reading its last element would be undefined.
        if (limit == 0) continue;
        // Most hits first; an entry equal to one already kept goes after it.
        if (top.size() == size_t(limit) && hits <= top.back().hits) continue;
        // Walks back from the end past entries with fewer hits. With a limit of 4 and kept hits 9,
        // 5, 5, 2, a new 5 moves from position 4 to 3, behind its equals; the 2 is then popped,
        // leaving 9, 5, 5, 5.
        size_t at = top.size();
        while (at > 0 && top[at - 1].hits < hits) --at;
        top.insert(top.begin() + long(at), Top{pc, variants, hits});
        if (top.size() > size_t(limit)) top.pop_back();
    }
    std::string t;
    char b[320];
    std::snprintf(b, sizeof b,
                  "{\"id\":%d,\"ok\":true,\"entries\":%u,\"total_hits\":%llu,\"range_lo\":\"0x%08X\","
                  "\"range_hi\":\"0x%08X\",\"range_entries\":%u,\"range_variants\":%llu,\"range_hits\":%llu,"
                  "\"range_hit_entries\":%u,\"top\":[",
                  id, n, (unsigned long long)total_hits, lo, hi, range_entries, (unsigned long long)range_variants,
                  (unsigned long long)range_hits, range_hit_entries);
    t = b;
    for (size_t i = 0; i < top.size(); ++i) {
        // The address is printed as the table holds it, segment bits included, unlike the masked
        // range bounds.
        std::snprintf(b, sizeof b, "%s{\"addr\":\"0x%08X\",\"variants\":%u,\"hits\":%llu}", i ? "," : "",
                      top[i].addr, top[i].variants, (unsigned long long)top[i].hits);
        t += b;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(overlay_native_ring) {
    (void)request;
    reply_fragment(id, "ring", 2u << 20, [](char *b, size_t n) { ovl_native_ring_json(b, n); });
}

DBG_CMD(overlay_shadow_dump) {
    (void)request;
    reply_fragment(id, "shadow", 262144, [](char *b, size_t n) { ovl_shadow_records_json(b, n); });
}

DBG_CMD(overlay_shadow_detail) {
    (void)request;
    reply_fragment(id, "detail", 8192, [](char *b, size_t n) { ovl_shadow_detail_json(b, n); });
}

// Writes the dump to a staging file first and publishes it under the requested path only after the
// dump succeeded. A failed dump is discarded before the error reply.
DBG_CMD(overlay_fp_dump) {
    char path[512] = "overlay_fp.json";
    dbg_arg_str(request, "path", path, sizeof path);
    DbgOutput out;
    const char *refused = nullptr;
    if (!dbg_output_begin(path, "overlay_fp.json", &out, &refused)) return dbg_reply_error(id, refused);
    const int64_t n = ovl_fp_dump(out.staging.c_str());
    if (n < 0) {
        dbg_output_discard(&out);
        return dbg_reply_error(id, "cannot open file");
    }
    if (!dbg_output_publish(&out)) return dbg_reply_error(id, "cannot write file");
    // The path holds at most 511 characters; if each needed a backslash, the escaped text would
    // take 1022, which still fits.
    char file[1100];
    dbg_json_escape(path, file, sizeof file);
    dbg_reply("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%lld}", id, file, (long long)n);
}

DBG_CMD(overlay_cps_probe) {
    uint32_t addr = 0;
    // Arms the probe only when addr is given. Later requests without it read the results without
    // arming it again.
    if (dbg_arg_hex(request, "addr", &addr)) ovl_cps_probe_arm(addr);
    const OvlCpsProbe p = ovl_cps_probe_read();
    dbg_reply("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
              "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
              id, p.pc, (unsigned long long)p.hits, p.chosen, p.candidate, p.expected_crc, p.covering, p.verdict,
              p.outcome);
}

DBG_CMD(overlay_native_event_granularity) {
    char mode[32];
    if (!dbg_arg_str(request, "mode", mode, sizeof mode))
        return dbg_reply_error(id, "missing mode (conservative|normal)");
    // The comparison is exact and case-sensitive: any other text selects normal. The reply reads
    // the setting back, so it shows which mode was taken.
    ovl_event_granularity_set(std::strcmp(mode, "conservative") == 0 ? 1 : 0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
              ovl_event_granularity() ? "conservative" : "normal");
}

// Walks the dirty page bits from lo to the end of RAM, joins neighbouring dirty pages into runs,
// writes each run to its own file and lists it in the reply.
DBG_CMD(overlay_dump) {
    char lo_text[32] = "0x98000";
    dbg_arg_str(request, "lo", lo_text, sizeof lo_text);
    char dir[512] = "overlays";
    dbg_arg_str(request, "dir", dir, sizeof dir);
    // Base 0 accepts hexadecimal with 0x, octal with a leading 0, and decimal; text that is no
    // number gives 0, the start of RAM. The value is used as an offset into RAM without masking,
    // so a segment address past the end of RAM yields an empty list.
    const unsigned long long lo = std::strtoull(lo_text, nullptr, 0);
    std::string folder;
    const char *refused = nullptr;
    if (!dbg_output_folder(dir, "overlays", &folder, &refused)) return dbg_reply_error(id, refused);
    const uint64_t pages = uint64_t(mem_dirty_page_words()) * 32;
    const uint64_t ram_pages = mem_ram_size_bytes / 4096;
    std::string t;
    char b[700];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    t = b;
    bool first = true;
    // One bit per 4096-byte page, 32 to a word: address 0x98000 is page 152, found in word 4 at
    // bit 24.
    auto dirty = [](uint64_t page) { return (mem_dirty_page_word(uint32_t(page / 32)) >> (page % 32)) & 1u; };
    // The smaller of the two counts, because the bitmap may describe more pages than RAM has and
    // the runs are read straight from mem_ram.
    const uint64_t last = pages < ram_pages ? pages : ram_pages;
    for (uint64_t p = lo / 4096; p < last;) {
        if (!dirty(p)) {
            ++p;
            continue;
        }
        // Finds the end of the run, exclusive. If pages 152 to 154 are dirty and 155 is not, q
        // stops at 155, giving address 0x98000 and size 0x3000.
        uint64_t q = p;
        while (q < last && dirty(q)) ++q;
        const uint32_t addr = uint32_t(p * 4096), size = uint32_t((q - p) * 4096);
        const uint32_t crc = host_crc32(mem_ram + addr, size);
        char name[16];
        // Named by content, so runs with the same CRC share a file name; the address is kept only
        // in the reply.
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        platform_replace_file(folder + "/" + name, mem_ram + addr, size);
        std::snprintf(b, sizeof b, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                      first ? "" : ",", addr, size, crc, name);
        // Ends the walk once the reply would pass 65536 characters, so later runs are not visited.
        // The 4 covers the closing bracket, brace, line feed and terminator, which keeps a
        // shortened list valid JSON.
        if (t.size() + std::strlen(b) + 4 > 65536) break;
        t += b;
        first = false;
        // Resumes at the page that ended the run, which is either not dirty or the end of the
        // walk, so no page is dumped twice.
        p = q;
    }
    t += "]}\n";
    dbg_reply_raw(t.c_str());
}
