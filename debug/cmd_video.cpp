// Video and host-state commands: the in-game menu's host state, dynamic resolution (no governor runs in this build, so it is
// off), the HD texture pack switches (no pack can be configured in this
// build), and the OpenGL renderer's coherency events.
#include <cstdio>
#include <string>

#include "core/cpu_context.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/host_hooks.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gpu/backend/renderer.h"

DBG_CMD(menu_host) {
    (void)request;
    char fragment[768];
    fragment[0] = '\0';
    if (dbg_host_hooks.menu_state_json) dbg_host_hooks.menu_state_json(fragment, sizeof fragment);
    if (!fragment[0])
        std::snprintf(fragment, sizeof fragment,
                      "\"provider\":\"\",\"attached\":0,\"default_selection\":0,\"open\":0,\"paused\":0,\"pause_depth\":0,"
                      "\"ui_capture\":0,\"netplay\":0,\"internal_resolution\":0,\"fullscreen\":0,\"render_thread\":0,"
                      "\"frame_generation\":0,\"disc_count\":0,\"disc_mounted\":0");
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}

// The main-thread governor's fragment while dynamic resolution is off.
DBG_CMD(dynres) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":0,\"requested\":0,\"ceiling\":0,\"floor\":0,\"level\":0,"
              "\"internal_lines\":0,\"forced\":0,\"load\":0.000,\"late\":0,\"vblank_hz\":0.00,\"scaled_share\":0.000,"
              "\"hold\":\"\",\"hold_s\":0.00,\"last_reason\":\"\",\"downs\":0,\"ups\":0,\"undos\":0,\"relapses\":0,"
              "\"windows\":0,\"held_windows\":0,\"steps\":0,\"deferred\":0,\"last_from\":0,\"last_to\":0,\"last_ms\":0.000,"
              "\"last_interval_ms\":0.000,\"last_prep_ms\":0.000,\"last_seed_ms\":0.000,\"last_rects_ms\":0.000,"
              "\"last_wide_ms\":0.000,\"hr_reallocs\":0,\"wide_reallocs\":0,\"step_cost_ms\":0.000,\"down_blocked_s\":0.0,"
              "\"up_blocked\":{}}",
              id);
}

DBG_CMD(dynres_force) {
    const int32_t scale = dbg_arg_int(request, "scale", -1);
    if (scale < 0) return dbg_reply_error(id, "need scale (0 releases)");
    dbg_reply_error(id, "dynamic resolution is not on");
}

// No texture pack can be configured in this build: the report shows none,
// and asking for any change answers why.
DBG_CMD(hd_textures) {
    const int32_t r = dbg_arg_int(request, "replacements", -1);
    const int32_t d = dbg_arg_int(request, "dump", -1);
    const int32_t reload = dbg_arg_int(request, "reload", 0);
    if (r != -1 || d != -1 || reload != 0) {
        if (r < -1 || r > 1 || d < -1 || d > 1) return dbg_reply_error(id, "replacements and dump must be 0 or 1");
        return dbg_reply_error(id, "no texture pack is configured; enable the mod and click Play");
    }
    const int kind = rb_backend_kind();
    const char *backend = kind == 1 ? "opengl" : kind == 2 ? "vulkan" : "software";
    dbg_reply("{\"id\":%d,\"ok\":true,\"root\":\"\",\"active\":false,\"replacements\":false,\"dump\":false,\"format\":0,"
              "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":0,\"draw_queries\":0,"
              "\"matched_draws\":0,\"ready_draws\":0,\"applied_draws\":0,\"dumped_textures\":0,\"pending_dump_sources\":0,"
              "\"composition_hits\":0,\"composition_builds\":0,\"composition_pixels\":0,\"gl_uploads\":0,"
              "\"gl_evictions\":0,\"decoded_images\":0,\"decode_evictions\":0,\"decoded_bytes\":0,\"diagnostic\":\"\"}",
              id, backend, kind == 1 ? "true" : "false");
}

DBG_CMD(hd_uploads) {
    (void)dbg_arg_int(request, "x", 0);
    (void)dbg_arg_int(request, "y", 0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[]}", id, 0);
}

DBG_CMD(gl_coh_ring) {
    int32_t n = dbg_arg_int(request, "n", 200);
    if (n < 1) n = 1;
    if (n > 8192) n = 8192;
    const int32_t frame_min = dbg_arg_int(request, "frame_min", -1);
    static const char *const kinds[12] = {"?",    "flush",  "fill",    "copy_src", "copy",   "draw",
                                          "pack", "ensure", "present", "upload",   "peek",   "diff"};
    // The render thread writes the ring: it is drained first.
    gl_render_sync("gl_coh_ring");
    const uint64_t total = gl_coh_total();
    const uint64_t count = total < uint64_t(n) ? total : uint64_t(n);
    char b[160];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    std::string t = b;
    bool first = true;
    for (uint64_t s = total - count; s < total; ++s) {
        GlCohEvent e{};
        if (!gl_coh_get(s, &e)) continue;
        if (frame_min >= 0 && e.frame < uint32_t(frame_min)) continue;
        std::snprintf(b, sizeof b, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", (unsigned long long)s, e.frame,
                      e.kind < 12 ? kinds[e.kind] : "?", int(e.x0), int(e.y0), int(e.x1) - int(e.x0) + 1,
                      int(e.y1) - int(e.y0) + 1);
        t += b;
        first = false;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}
