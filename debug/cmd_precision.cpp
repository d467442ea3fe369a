// The precision-geometry commands: "pgxp" switches geometry and texture
// correction and the shadow's options; the others read its counters, its
// slots and its diagnostic rings.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/commands.h"
#include "debug/dispatch.h"
#include "gl/gl_depth.h"
#include "gl/gl_state.h"
#include "gpu/core/gpu.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"

namespace {

// The real number after the quoted key, past spaces, quotes and colons;
// false when absent or when it does not start with '-', '.' or a digit.
bool real_after_key(const char *request, const char *quoted_key, float *out) {
    // The key is passed with its own quotes, so the search can't stop inside a longer key that
    // merely contains it. The first match in the request text is the one used.
    const char *p = std::strstr(request, quoted_key);
    if (!p) return false;
    p += std::strlen(quoted_key);
    while (*p == ' ' || *p == '"' || *p == ':') p++;
    // Returning before the write leaves the caller's number untouched, so it may be read only
    // after a true result.
    if (*p != '-' && *p != '.' && (*p < '0' || *p > '9')) return false;
    *out = std::strtof(p, nullptr);
    return true;
}

}  // namespace

// Applies the options first and reads the state back afterwards, so the reply shows the settings
// in force after this request. The macro supplies id and request to the body.
DBG_CMD(pgxp) {
    PgxpCommandArgs a;
    // -1 stands for an option the request did not give; 0 and up are values the request chose.
    a.geometry = dbg_arg_int(request, "geometry", -1);
    a.texture = dbg_arg_int(request, "texture", -1);
    a.cpu_mode = dbg_arg_int(request, "cpu_mode", -1);
    a.position_fallback = dbg_arg_int(request, "position_fallback", -1);
    a.preserve_projection = dbg_arg_int(request, "preserve_projection", -1);
    a.culling = dbg_arg_int(request, "culling", -1);
    // The tolerance needs its own flag because a negative number also parses, so -1 could not mark
    // it as absent.
    a.has_tolerance = real_after_key(request, "\"tolerance\"", &a.tolerance);
    pgxp_command_apply(a);
    const PgxpCommandState s = pgxp_command_state();
    // The OpenGL renderer's precision depth statistics (0 while it never ran).
    GlPgxpRenderStats r{};
    gl_pgxp_render_stats(&r);
    // Five counts in the order the reply names them: config, area, fill, threshold, present. The
    // indexes below depend on that order.
    uint64_t reasons[5];
    gl_pgxp_depth_clear_reasons(reasons);
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
              "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
              "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,"
              "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
              id, s.enabled, s.cpu_mode, double(s.tolerance), s.position_fallback, s.preserve_projection, s.culling,
              s.suppress, s.active, r.depth_buffer, (unsigned long long)r.depth_tris,
              (unsigned long long)r.depth_clears, (unsigned long long)r.seam_tris, (unsigned long long)reasons[0],
              (unsigned long long)reasons[1], (unsigned long long)reasons[2], (unsigned long long)reasons[3],
              (unsigned long long)reasons[4]);
}

namespace {

// Appends formatted text; false once the limit would be passed.
struct Out {
    std::string s;
    // Most bytes that put lets s reach. Text appended to s directly is not checked against it,
    // which is how the closing brackets still go in after a refused put.
    size_t limit;
    // The implicit object pointer counts as argument 1 for the format check, so the format is
    // argument 2 and its values start at 3.
    bool put(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};
// Formats into a local buffer first, then appends the whole piece or nothing, so s never ends in
// half a piece. One call can add at most 511 characters, so longer replies are built from several
// calls.
bool Out::put(const char *fmt, ...) {
    char b[512];
    va_list a;
    va_start(a, fmt);
    const int n = std::vsnprintf(b, sizeof b, fmt, a);
    va_end(a);
    // vsnprintf returns the length the full text needs, so a result of 512 or more means it was
    // cut. With limit 256 and 250 bytes held, a piece of 6 is taken and a piece of 7 is refused.
    if (n < 0 || size_t(n) >= sizeof b || s.size() + size_t(n) > limit) return false;
    s.append(b, size_t(n));
    return true;
}

// v has no value until the parse succeeds, so it is read only on that branch.
uint32_t hex_or(const char *request, const char *key, uint32_t fallback) {
    uint32_t v;
    return dbg_arg_hex(request, key, &v) ? v : fallback;
}

// Uses the same words as the last four names in geom_correction's word counters, so ring entries
// and totals can be matched. Any other code, 0 included, prints as "?".
const char *miss_reason(uint8_t r) {
    switch (r) {
    case 1: return "untracked";
    case 2: return "mismatch";
    case 3: return "partial";
    case 4: return "no_z";
    default: return "?";
    }
}

}  // namespace

// Joins three sets of counters, the screen table's, the texture correction's and the PC_ array's,
// with the current settings into one reply.
DBG_CMD(geom_correction) {
    (void)request;
    uint32_t lookups, hits, unrecorded, ambiguous;
    gte_screen_table_counters(&lookups, &hits, &unrecorded, &ambiguous);
    uint64_t tex[5], c[PC_COUNT];
    pgxp_texcorr_counters(tex);
    pgxp_counters_copy(c);
    const PgxpCommandState st = pgxp_command_state();
    Out o{"", 8192};
    o.put("{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
          "\"perspective_triangles\":%u,",
          id, gte_pgxp_enabled(), gpu_texture_correction_enabled(), hits, gpu_sw_perspective_count());
    o.put("\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,\"no_source\":%llu,\"no_depth\":%llu},",
          (unsigned long long)tex[0], (unsigned long long)tex[1], (unsigned long long)tex[2],
          (unsigned long long)tex[3], (unsigned long long)tex[4]);
    o.put("\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,", lookups, unrecorded, ambiguous);
    o.put("\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
          "\"preserve_projection\":%d,\"culling\":%d",
          st.enabled, st.cpu_mode, double(st.tolerance), st.position_fallback, st.preserve_projection, st.culling);
    // Indexed by the PC_ constants, so the order must follow theirs and a new counter needs its
    // name at the same position. A missing name would leave a null pointer for the %s below.
    static const char *const kNames[PC_COUNT] = {
        "lookups", "dataflow_hit", "fallback_hit", "native", "value_mismatch", "trunc_reject", "tolerance_reject",
        "depth_only", "w_valid", "produced", "swc2_stores", "ppp_produced", "ppp_window_fallback", "tri_precise",
        "tri_mixed", "tri_native", "rect_bypass", "rect_partial", "nclip_precise", "nclip_disagree",
        "nclip_corrected", "lookups", "hit", "untracked", "mismatch", "partial", "no_z"};
    for (int i = 0; i < PC_COUNT; i++) {
        // The counters from here to the end go into a nested object, which keeps the second
        // "lookups" from clashing with the first.
        if (i == PC_WORD_LOOKUPS) o.put(",\"word\":{");
        // The first member of the nested object takes no comma. Counter 0 does take one, because
        // it follows "culling".
        o.put("%s\"%s\":%llu", i == PC_WORD_LOOKUPS ? "" : ",", kNames[i], (unsigned long long)c[i]);
    }
    // Closes the word object, the pgxp object and the reply, in that order.
    o.put("}}}");
    dbg_reply_raw(o.s.c_str());
}

DBG_CMD(pgxp_shadow) {
    char space_text[16];
    const char *sp = dbg_arg_str(request, "space", space_text, sizeof space_text);
    // "gpr" selects space 1 and "gte" space 2; a missing or different name falls back to space 0,
    // the one addressed by "addr" instead of "index".
    const int space = sp && std::strcmp(sp, "gpr") == 0 ? 1 : sp && std::strcmp(sp, "gte") == 0 ? 2 : 0;
    const int32_t count = dbg_clamp_count(dbg_arg_int(request, "count", 1), 256);
    const uint32_t base = space == 0 ? hex_or(request, "addr", 0) : uint32_t(dbg_arg_int(request, "index", 0));
    Out o{"", 28800};
    o.put("{\"id\":%d,\"ok\":true,\"slots\":[", id);
    // Stops 128 bytes short of the limit, so a long list ends early on a whole entry.
    for (int32_t i = 0; i < count && o.s.size() < 28672; i++) {
        // Space 0 steps by 4-byte words, the others by one slot: from addr 0x80010000 the third
        // key is 0x80010008, from index 3 it is 5.
        const uint32_t key = space == 0 ? base + 4u * uint32_t(i) : base + uint32_t(i);
        int live;
        uint32_t value;
        uint16_t flags, z;
        int32_t x, y;
        // A key that can't be read ends the list, and the slots gathered so far are still sent as
        // a good reply. The locals above hold values only after a successful read.
        if (!pgxp_shadow_read(space, key, &live, &value, &flags, &x, &y, &z)) break;
        if (!o.put("%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
                   i ? "," : "", key, live, value, unsigned(flags), x, y, unsigned(z)))
            break;
    }
    o.s += "]}";
    dbg_reply_raw(o.s.c_str());
}

DBG_CMD(pgxp_miss_ring) {
    uint32_t cap;
    uint64_t total;
    const PgxpMissRecord *ring = pgxp_miss_ring_info(&cap, &total);
    int64_t count = dbg_arg_int(request, "count", 256);
    if (count < 0) count = 0;
    // The ring holds the last cap records at most, and fewer until it has filled once.
    const uint64_t held = total < cap ? total : cap;
    if (uint64_t(count) > held) count = int64_t(held);
    Out o{"", size_t(count) * 200 + 256};
    o.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    // Walks the newest count records, oldest first. With total 1000, cap 256 and the default
    // count, seq runs from 744 to 999.
    for (uint64_t seq = total - uint64_t(count), n = 0; seq < total; seq++, n++) {
        // The mask replaces a modulo and needs cap to be a power of two: seq 744 in a ring of 256
        // lands in slot 232.
        const PgxpMissRecord &m = ring[seq & (cap - 1)];
        o.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,\"live\":%u,"
              "\"reason\":\"%s\"}",
              n ? "," : "", (unsigned long long)m.seq, m.address, m.word, m.shadow, unsigned(m.flags),
              unsigned(m.live), miss_reason(m.reason));
    }
    o.s += "]}";
    dbg_reply_raw(o.s.c_str());
}

// Works in two passes: the first goes back from the newest record and keeps pointers to the
// matches, the second prints them oldest first. The pointers lead into the ring itself, so its
// records must not change before the reply is built.
DBG_CMD(pgxp_tri_ring) {
    uint32_t cap;
    uint64_t total;
    const PgxpTriRecord *ring = pgxp_tri_ring_info(&cap, &total);
    const int32_t frame = dbg_arg_int(request, "frame", -1), pass = dbg_arg_int(request, "pass", -1);
    // Looks for the key itself, since an x0 given as -2048 would look the same as the default.
    // Without x0 the other three bounds have no effect.
    const bool box = std::strstr(request, "\"x0\"") != nullptr;
    const int32_t x0 = dbg_arg_int(request, "x0", -2048), y0 = dbg_arg_int(request, "y0", -2048);
    const int32_t x1 = dbg_arg_int(request, "x1", 2047), y1 = dbg_arg_int(request, "y1", 2047);
    const int32_t count = dbg_clamp_count(dbg_arg_int(request, "count", 4096), 16384);
    const uint64_t held = total < cap ? total : cap;
    std::vector<const PgxpTriRecord *> kept;
    // count limits the matches, not the records looked at, so a narrow filter may walk the whole
    // ring.
    for (uint64_t i = 0; i < held && kept.size() < size_t(count); i++) {
        const PgxpTriRecord &t = ring[(total - 1 - i) & (cap - 1)];
        if (frame >= 0 && t.frame != uint32_t(frame)) continue;
        if (pass >= 0 && t.pass != uint32_t(pass)) continue;
        if (box) {
            bool inside = false;
            // Bounds are inclusive, and one vertex inside is enough to keep the triangle. Only
            // vertices are tested, by their integer positions.
            for (const PgxpTriVertex &v : t.v) inside |= v.x >= x0 && v.x <= x1 && v.y >= y0 && v.y <= y1;
            if (!inside) continue;
        }
        kept.push_back(&t);
    }
    Out o{"", kept.size() * 400 + 256};
    o.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id, (unsigned long long)total,
          int(kept.size()));
    // Tests k before lowering it, so the unsigned index reaches 0 without wrapping and an empty
    // list prints nothing.
    for (size_t k = kept.size(); k-- > 0;) {
        const PgxpTriRecord &t = *kept[k];
        o.put("%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
              k + 1 == kept.size() ? "" : ",", (unsigned long long)t.seq, t.frame, t.address, unsigned(t.opcode),
              unsigned(t.pass));
        // Per vertex: its source (0 integer, 1 screen table, 2 shadow), the
        // packet word, x and y from the word, the precise x and y handed to
        // the renderer, whether a precise position was found, and the depth.
        for (int i = 0; i < 3; i++) {
            const PgxpTriVertex &v = t.v[i];
            o.put("%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", i ? "," : "", unsigned(v.source), v.word, v.x, v.y, v.px,
                  v.py, v.source ? 1u : 0u, unsigned(v.z));
        }
        o.put("]}");
    }
    o.s += "]}";
    dbg_reply_raw(o.s.c_str());
}

// Filters and prints like pgxp_tri_ring: newest matches kept, oldest printed first.
DBG_CMD(pgxp_store_ring) {
    uint32_t cap;
    uint64_t total;
    const PgxpStoreRecord *ring = pgxp_store_ring_info(&cap, &total);
    // Must come before the ring is used, as there is no storage to index while cap is 0.
    if (cap == 0) return dbg_reply_error(id, "pgxp store ring not allocated (engine never armed)");
    const uint32_t lo = hex_or(request, "addr_lo", 0), hi = hex_or(request, "addr_hi", 0xFFFFFFFFu);
    uint32_t pc = 0;
    const bool by_pc = dbg_arg_hex(request, "pc", &pc);
    const int32_t frame = dbg_arg_int(request, "frame", -1);
    const int32_t count = dbg_clamp_count(dbg_arg_int(request, "count", 1024), 65536);
    const uint64_t held = total < cap ? total : cap;
    std::vector<const PgxpStoreRecord *> kept;
    for (uint64_t i = 0; i < held && kept.size() < size_t(count); i++) {
        const PgxpStoreRecord &s = ring[(total - 1 - i) & (cap - 1)];
        // The range is half open: addr_lo is included, addr_hi is not. Addresses are compared as
        // recorded, with no mirror bits removed.
        if (s.address < lo || s.address >= hi) continue;
        if (frame >= 0 && s.frame != uint32_t(frame)) continue;
        // A separate flag tells whether a pc was given, so a pc of 0 can be searched for too.
        if (by_pc && s.pc != pc) continue;
        kept.push_back(&s);
    }
    Out o{"", kept.size() * 260 + 256};
    o.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id, (unsigned long long)total,
          int(kept.size()));
    for (size_t k = kept.size(); k-- > 0;) {
        const PgxpStoreRecord &s = *kept[k];
        o.put("%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\",\"reg\":%u,"
              "\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
              k + 1 == kept.size() ? "" : ",", (unsigned long long)s.seq, s.frame, s.pc, s.address, s.value,
              unsigned(s.opcode), unsigned(s.reg), unsigned(s.src_live), unsigned(s.src_flags),
              unsigned(s.dst_flags), s.x, s.y);
    }
    o.s += "]}";
    dbg_reply_raw(o.s.c_str());
}

namespace {

// The number after a quoted key, past spaces, colons and one optional
// quote: false when the key is absent or no sign or digit follows.
bool number_after(const char *request, const char *quoted_key, long *out) {
    // Unlike real_after_key, this accepts a null request, which counts as an absent key.
    const char *at = request ? std::strstr(request, quoted_key) : nullptr;
    if (!at) return false;
    at += std::strlen(quoted_key);
    while (*at == ' ' || *at == ':') ++at;
    if (*at == '"') ++at;
    if (*at != '-' && (*at < '0' || *at > '9')) return false;
    *out = std::strtol(at, nullptr, 0);
    // Base 0 lets the prefix choose the base: 0x10 reads as 16 and 010 as 8.
    return true;
}

void append_sites(std::string &t, const GteNclipSite *sites, int n) {
    // The longest entry takes 59 characters: a comma, two brackets, the 12-character quoted key,
    // four commas and four numbers of up to 10 digits.
    char b[96];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", sites[i].key, sites[i].total,
                      sites[i].second, sites[i].third, sites[i].frame);
        t += b;
    }
}

}  // namespace

DBG_CMD(nclip_stats) {
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_stats(&hits, &fallbacks, &disagreements);
    std::vector<GteNclipSite> funcs(256), sites(256);
    // The 256 passed here must match the vector's size, and append_sites then reads as many
    // entries as the call returns.
    const int nf = gte_nclip_function_sites(funcs.data(), 256);
    const int ns = gte_nclip_hook_sites(sites.data(), 256);
    char b[256];
    std::snprintf(b, sizeof b,
                  "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
                  "\"disagreements\":%llu,\"funcs\":[",
                  id, ws_settings.precise_nclip ? 1 : 0, gte_nclip_exact(), (unsigned long long)hits,
                  (unsigned long long)fallbacks, (unsigned long long)disagreements);
    std::string t = b;
    append_sites(t, funcs.data(), nf);
    t += "],\"sites\":[";
    append_sites(t, sites.data(), ns);
    t += "]}";
    // The reply shows the state before the request's changes.
    long v = 0;
    // v is looked at only when the key was found, and "reset":0 changes nothing.
    if (number_after(request, "\"reset\"", &v) && v != 0) {
        gte_nclip_stats_reset();
        gte_nclip_counters_reset();
    }
    // A negative value is ignored, 0 turns exact off and any positive value turns it on.
    if (number_after(request, "\"exact\"", &v) && v >= 0) gte_set_nclip_exact(v != 0);
    dbg_reply_raw(t.c_str());
}
