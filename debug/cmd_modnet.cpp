// Mod runtime, netplay and widescreen commands. Mod commands and counters
// come from the mod runtime through the host's hooks (their empty forms
// without one); the launch timing spans are the ones the mod session's
// steps recorded. The netplay transport is not built; its
// status reports the settings.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/json_text.h"
#include "base/span.h"
#include "debug/stub_table.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/host_hooks.h"
#include "gte/engine/gte.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_projection.h"
#include "gl/gl_wide_project.h"
#include "core/machine/cpu_context.h"

// A registered mod command with its argument text; its output escaped for
// the reply (quote, backslash and line feed escaped, other control bytes
// dropped) and cut before 2045 characters.
DBG_CMD(mod_cmd) {
    char name[64];
    if (!dbg_arg_str(request, "name", name, sizeof name) || !name[0]) return dbg_reply_error(id, "name required");
    char args[1024] = "";
    dbg_arg_str(request, "args", args, sizeof args);
    char out[1024] = "";
    const int64_t result = dbg_host_hooks.mod_cmd_run ? dbg_host_hooks.mod_cmd_run(name, args, out, sizeof out) : -1;
    if (uint32_t(result) == 0xFFFFFFFFu) return dbg_reply_error(id, "unknown mod command");
    const std::string escaped = json_escaped(out, JsonControlBytes::line_feed, 2044);
    dbg_reply("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}", id, int(result), escaped.c_str());
}

// The mod runtime's named counters: each name without control bytes,
// quotes and backslashes, at most 93 characters.
DBG_CMD(mod_counters) {
    (void)request;
    constexpr int kMax = 128;
    const char *names[kMax] = {};
    uint64_t totals[kMax] = {}, frames[kMax] = {}, overflow = 0;
    int n = dbg_host_hooks.mod_counters_read ? dbg_host_hooks.mod_counters_read(names, totals, frames, kMax, &overflow) : 0;
    if (n > kMax) n = kMax;
    if (n < 0) n = 0;
    std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(kMax) * 200 + 256]);
    if (!text) return dbg_reply_error(id, "alloc failed");
    const size_t size = size_t(kMax) * 200 + 256;
    size_t len = size_t(std::snprintf(text.get(), size, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id,
                                      (unsigned long long)host_frame_counter));
    for (int i = 0; i < n; ++i) {
        char name[94];
        size_t k = 0;
        for (const char *p = names[i] ? names[i] : ""; *p && k < 93; ++p)
            if (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') name[k++] = *p;
        name[k] = 0;
        len += size_t(std::snprintf(text.get() + len, size - len, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}",
                                    i ? "," : "", name, (unsigned long long)totals[i], (unsigned long long)frames[i]));
    }
    std::snprintf(text.get() + len, size - len, "],\"overflow\":%llu}", (unsigned long long)overflow);
    dbg_reply("%s", text.get());
}

namespace {

// Runs a JSON producer into a buffer that starts at `first` bytes and grows
// four times over while the text does not fit, up to `limit`; empty when
// it never fits or the memory runs out.
template <class Produce>
std::string grow_until_fits(size_t first, size_t limit, Produce produce) {
    for (size_t size = first; size <= limit; size *= 4) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
        if (!buffer) return {};
        if (produce(buffer.get(), uint32_t(size))) return std::string(buffer.get());
    }
    return {};
}

}  // namespace

// The mod runtime's content packs (an empty list without a runtime).
DBG_CMD(resident_status) {
    (void)request;
    if (!dbg_host_hooks.mod_pack_status_json) return dbg_reply("{\"id\":%d,\"ok\":true,\"packs\":[]}", id);
    const std::string packs = grow_until_fits(4096, 4194304, dbg_host_hooks.mod_pack_status_json);
    if (packs.empty()) return dbg_reply_error(id, "resident status too large");
    dbg_reply("{\"id\":%d,\"ok\":true,\"packs\":%s}", id, packs.c_str());
}

// The disc reads the mod runtime served, in a frame range.
DBG_CMD(resident_events) {
    int32_t frame_lo = dbg_arg_int(request, "frame_lo", 0);
    if (frame_lo < 0) frame_lo = 0;
    const int32_t frame_hi = dbg_arg_int(request, "frame_hi", -1);
    const int32_t count = dbg_arg_int(request, "count", 4096);
    if (count <= 0) return dbg_reply_error(id, "count must be positive");
    if (!dbg_host_hooks.mod_disc_events_json)
        return dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":8192,\"entries\":[]}", id);
    const uint64_t hi = frame_hi < 0 ? UINT64_MAX : uint64_t(frame_hi);
    const std::string events = grow_until_fits(65536, 16777216, [&](char *buffer, uint32_t size) {
        return dbg_host_hooks.mod_disc_events_json(buffer, size, uint64_t(frame_lo), hi, uint32_t(count));
    });
    if (events.size() < 2 || events[0] != '{') return dbg_reply_error(id, "resident events too large");
    // The object's members follow the reply's own.
    dbg_reply("{\"id\":%d,\"ok\":true,", id);
    dbg_reply_raw(events.c_str() + 1);
}

// The newest launch timing spans (the mod session's slow steps), oldest
// first; nested spans overlap their parents.
DBG_CMD(host_launch_timings) {
    int32_t count = dbg_arg_int(request, "count", int32_t(kHostSpanRingSize));
    if (count < 1) count = 1;
    if (count > int32_t(kHostSpanRingSize)) count = int32_t(kHostSpanRingSize);
    std::unique_ptr<host_span_record[]> spans(new (std::nothrow) host_span_record[kHostSpanRingSize]);
    // Each entry's fixed text plus two labels escaped to at most 384 bytes.
    const size_t size = 256 + size_t(count) * 1100;
    std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
    if (!spans || !text) return dbg_reply_error(id, "alloc failed");
    uint64_t total = 0, overwritten = 0;
    const size_t n = host_span_snapshot(spans.get(), size_t(count), &total, &overwritten);
    int len = std::snprintf(text.get(), size,
                            "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,"
                            "\"capacity\":%u,\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                            id, unsigned(kHostSpanRingSize), (unsigned long long)total,
                            (unsigned long long)overwritten);
    for (size_t i = 0; i < n && len > 0 && size_t(len) < size; ++i) {
        const host_span_record &r = spans[i];
        char package[385], feature[385];
        dbg_json_escape(r.package, package, sizeof package);
        dbg_json_escape(r.feature, feature, sizeof feature);
        len += std::snprintf(text.get() + len, size - size_t(len),
                             "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                             "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\","
                             "\"labels_truncated\":%u}",
                             i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.scope_id,
                             (unsigned long long)r.parent_id, host_span_stage_name(r.stage),
                             (unsigned long long)r.start_us, (unsigned long long)r.duration_us, r.ok, package, feature,
                             r.labels_truncated);
    }
    if (len > 0 && size_t(len) < size) std::snprintf(text.get() + len, size - size_t(len), "]}\n");
    dbg_reply_raw(text.get());
}

DBG_CMD(netplay_status) {
    (void)request;
    char architecture[64] = "off";
    int max_players = 0, players = 0;
    if (dbg_host_hooks.netplay_basics)
        dbg_host_hooks.netplay_basics(architecture, sizeof architecture, &max_players, &players);
    char escaped[400];
    dbg_json_escape(architecture, escaped, sizeof escaped);
    // The game process runs no netplay session: the session's members are
    // the members row's.
    dbg_reply("{\"id\":%d,\"ok\":true,\"architecture\":\"%s\",\"max_players\":%d,\"players\":%d,%s}", id, escaped,
              max_players, players, DBG_STUB_MEMBERS(netplay_status));
}

DBG_CMD(ws_aspect) {
    const int32_t num = dbg_arg_int(request, "num", -1);
    const int32_t den = dbg_arg_int(request, "den", -1);
    if (num <= 0 || den <= 0) return dbg_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_aspect(num, den);
    dbg_reply("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

DBG_CMD(ws_margin) {
    const int32_t value = dbg_arg_int(request, "value", -2);
    if (value < -1) return dbg_reply_error(id, "missing value (>=0 to force, -1 to clear)");
    // The override is the extra width the culling hooks allow past each 4:3
    // edge; the reply shows the width in force after the change.
    ws_set_extra_override(value);
    dbg_reply("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id, value,
              ws_extra_width(), ws_activation_width(), ws_active());
}

// Native-wide drawing: the layout switch lives with the host; the
// projection-correction switch with the widescreen layer, which counts the
// vertices it drew from the precision shadow's homogeneous positions, and
// the renderer counts the oversize triangles it recovered on wide surfaces.
// The NCLIP rescue count reads 0 (no such rescue exists).
DBG_CMD(ws_nw) {
    const int32_t on = dbg_arg_int(request, "on", -1);
    const int32_t correction = dbg_arg_int(request, "projection_correction", -1);
    if (on >= 0 && dbg_host_hooks.ws_nw_set) dbg_host_hooks.ws_nw_set(on != 0 ? 1 : 0);
    if (correction >= 0) ws_set_projection_correction(correction != 0 ? 1 : 0);
    uint64_t vertices = 0;
    const int corrected = ws_nw_counts(&vertices);
    const int native_wide = dbg_host_hooks.ws_nw_get ? dbg_host_hooks.ws_nw_get() : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
              "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
              id, native_wide, ws_settings.mode, ws_extra_width(), corrected, (unsigned long long)vertices,
              (unsigned long long)ws_nclip_rescues(), (unsigned long long)gl_wide_triangle_recovery_count());
}

// The automatic backdrop adjustments the interpreter and the widescreen
// hook recorded, newest last.
DBG_CMD(ws_backdrop_ring) {
    (void)request;
    constexpr int kSize = 65536;
    char *text = static_cast<char *>(std::malloc(kSize));
    if (!text) return dbg_reply_error(id, "alloc failed");
    int len = std::snprintf(text, kSize, "{\"id\":%d,\"ok\":true,", id);
    len += ws_backdrop_ring_json(text + len, kSize - len - 4);
    text[len++] = '}';
    text[len] = 0;
    dbg_reply_raw(text);
    std::free(text);
}

// The amount the automatic backdrop sites widen by: -2 adaptive, 0 off,
// positive that many columns, other negatives the whole row.
DBG_CMD(ws_backdrop_margin) {
    const int32_t m = dbg_arg_int(request, "m", INT32_MIN);
    if (m != INT32_MIN) ws_set_auto_backdrop_amount_value(m);
    const int v = ws_auto_backdrop_amount();
    const char *mode = v == -2 ? "adaptive" : v < 0 ? "whole-row" : v == 0 ? "off" : "widen-cols";
    dbg_reply("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, v, mode);
}
