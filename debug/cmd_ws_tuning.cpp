// Widescreen tuning commands: the backdrop stretch and the developer's
// packet rule that picks what it stretches, the corner anchoring of tagged
// HUD rectangles, the draw-packet census, the background refill probe, and
// the GTE's dome for far geometry with its threshold and probe.
// Each changes the widescreen layer's own switches, which the next draw
// reads, and answers with their values and the last frame's counts.
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/output_file.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "gte/widescreen/ws.h"

namespace {

void stretch_debug_object(char *out, size_t size) {
    const WsStretchStats st = ws_stretch_stats();
    uint32_t bd_lo = 0, bd_hi = 0, src_lo = 0, src_hi = 0;
    ws_backdrop_window_get(&bd_lo, &bd_hi);
    ws_packet_source_range_last(&src_lo, &src_hi);
    std::snprintf(out, size,
                  "{\"applied\":%d,\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\","
                  "\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}",
                  int(st.applied), int(st.prims), st.wide_cur, st.base, st.wide_w, st.off, bd_lo, bd_hi, src_lo, src_hi);
}

}  // namespace

// Backdrop stretch: on, percent (0: the surface's own ratio), the OpenGL
// candidate threshold and the mode; a negative or absent value keeps one.
DBG_CMD(ws_backdrop_stretch) {
    ws_set_backdrop_stretch(dbg_arg_int(request, "on", -1), dbg_arg_int(request, "pct", -1),
                            dbg_arg_int(request, "thresh", -1), dbg_arg_int(request, "mode", -1));
    const WsStretchSettings s = ws_backdrop_stretch_get();
    char dbg[320];
    stretch_debug_object(dbg, sizeof dbg);
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":%s}", id, s.on, s.pct,
              s.thresh, s.mode, dbg);
}

// The developer's packet rule: a "mode" of 0 or more sets it and switches
// the stretch on in classification mode; "lo"/"hi" bound the packet source
// addresses (29 bits), "clut" is the palette or texture page to match.
DBG_CMD(ws_dbg_stretch) {
    int mode = 0;
    uint32_t lo = 0, hi = 0, clut = 0;
    ws_get_debug_rule(&mode, &lo, &hi, &clut);
    uint32_t v = 0;
    if (dbg_arg_hex(request, "lo", &v)) lo = v & 0x1FFFFFFFu;
    if (dbg_arg_hex(request, "hi", &v)) hi = v & 0x1FFFFFFFu;
    if (dbg_arg_hex(request, "clut", &v)) clut = v & 0xFFFFu;
    const int32_t new_mode = dbg_arg_int(request, "mode", -1);
    if (new_mode >= 0) mode = new_mode;
    ws_set_debug_rule(mode, lo, hi, clut);
    if (new_mode >= 0) ws_set_backdrop_stretch(1, -1, -1, 1);
    const int32_t pct = dbg_arg_int(request, "pct", -1);
    if (pct >= 0) ws_set_backdrop_stretch(-1, pct, -1, -1);
    ws_get_debug_rule(&mode, &lo, &hi, &clut);
    uint32_t matched = 0, matched_tagged = 0;
    ws_debug_rule_counts(&matched, &matched_tagged);
    const WsStretchSettings s = ws_backdrop_stretch_get();
    dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":\"%04x\","
              "\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
              id, mode, s.on, s.pct, lo, hi, clut, int(matched), int(matched_tagged), int(ws_stretch_stats().applied));
}

// Tagged HUD rectangles take the native-wide corner shift too.
DBG_CMD(ws_hud_mode) {
    const int32_t on = dbg_arg_int(request, "tag_rects", -1);
    if (on < 0) return dbg_reply_error(id, "missing tag_rects (0|1)");
    ws_set_hud_tag_rects(on != 0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, ws_hud_tag_rects());
}

// The draw-packet census: "on"/"off" switch the GPU's packet trace ("on"
// may name the guest halfwords "cam_x" and "cam_y" to record with each
// packet); any other action writes frames start..end of it to a CSV file.
DBG_CMD(ws_census) {
    char action[16] = "";
    dbg_arg_str(request, "action", action, sizeof action);
    const unsigned long long seq = (unsigned long long)gpu_trace_count();
    if (!std::strcmp(action, "on") || !std::strcmp(action, "off")) {
        const int on = action[1] == 'n';
        // The camera words to record, when the one arming the trace names them.
        if (on) {
            uint32_t cx = 0, cy = 0;
            if (!dbg_arg_hex(request, "cam_x", &cx)) cx = 0;
            if (!dbg_arg_hex(request, "cam_y", &cy)) cy = 0;
            gpu_trace_set_camera(cx, cy);
        }
        gpu_trace_set_enabled(on);
        return dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on, seq);
    }
    const int32_t start = dbg_arg_int(request, "start", -1), end = dbg_arg_int(request, "end", -1);
    if (start < 0 || end < 0) return dbg_reply_error(id, "missing start/end (or action on|off)");
    char path[256] = "psx_census.csv";
    dbg_arg_str(request, "out", path, sizeof path);
    DbgOutput out;
    const char *refused = nullptr;
    if (!dbg_output_begin(path, "psx_census.csv", &out, &refused)) return dbg_reply_error(id, refused);
    const int rows = gpu_trace_csv_write(uint32_t(start), uint32_t(end), out.staging.c_str());
    if (rows < 0) {
        dbg_output_discard(&out);
        return dbg_reply_error(id, "census dump: cannot open file");
    }
    if (!dbg_output_publish(&out)) return dbg_reply_error(id, "census dump: cannot write file");
    char escaped[600];
    dbg_json_escape(path, escaped, sizeof escaped);
    dbg_reply("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, escaped,
              (unsigned long long)gpu_trace_count());
}

// The background refill probe: the refill flag is only kept and reported;
// "validate" above 0 compares the game's refill ring with its tile map. No
// refill is done by this build, so the last refill width reads 0.
DBG_CMD(dravik_freshfix) {
    const int32_t on = dbg_arg_int(request, "on", -1);
    if (on >= 0) ws_set_refill_flag(on != 0);
    int total = 0, bad = -1;
    if (dbg_arg_int(request, "validate", 0) > 0) total = ws_bg2d_validate(&bad);
    dbg_reply("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
              "\"validate_bad\":%d}",
              id, ws_refill_flag(), 0L, total, bad);
}

// The dome's far threshold (any value sent is stored) and the SZ3
// statistics of its far test since the last ask.
DBG_CMD(ws_far_threshold) {
    const int32_t t = dbg_arg_int(request, "t", INT32_MIN);
    if (t != INT32_MIN) gte_set_far_threshold(t);
    int32_t sz_min = 0, sz_max = 0;
    uint32_t n = 0, far = 0;
    gte_sz_stats_take(&sz_min, &sz_max, &n, &far);
    dbg_reply("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", id,
              gte_far_threshold(), sz_min, sz_max, n, far);
}

// The dome: far vertices widened toward a target aspect num:den while the
// squash is off.
DBG_CMD(ws_dome) {
    const int32_t on = dbg_arg_int(request, "on", 1), num = dbg_arg_int(request, "num", 16),
                  den = dbg_arg_int(request, "den", 9);
    gte_set_dome_ratio(on, num, den);
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

// The dome probe's callers of far vertices, the busiest first.
DBG_CMD(ws_dome_probe) {
    const int32_t on = dbg_arg_int(request, "on", -1), thr = dbg_arg_int(request, "thr", -1);
    if (on >= 0) gte_dome_probe_set(on, thr);
    constexpr int kMax = 48;
    uint32_t ra[kMax], count[kMax];
    int32_t max_sz[kMax];
    const int n = gte_dome_probe_list(ra, count, max_sz, kMax);
    // Stable insertion sort by count, largest first.
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && count[j] > count[j - 1]; j--) {
            std::swap(ra[j], ra[j - 1]);
            std::swap(count[j], count[j - 1]);
            std::swap(max_sz[j], max_sz[j - 1]);
        }
    char text[4096];
    int len = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    for (int i = 0; i < n && len < 4016; i++)
        len += std::snprintf(text + len, sizeof text - size_t(len), "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}",
                             i ? "," : "", ra[i], count[i], max_sz[i]);
    std::snprintf(text + len, sizeof text - size_t(len), "]}");
    dbg_reply_raw(text);
}
