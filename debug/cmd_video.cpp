// Video and host-state commands: the in-game menu's host state, the
// dynamic-resolution governors, display timing, the HD texture pack
// switches (no pack can be configured in this build), and the OpenGL
// renderer's coherency events.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/machine/cpu_context.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/stub_table.h"
#include "debug/host_hooks.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gpu/backend/renderer.h"
#include "media/spu/spu.h"
#include "present/dynres.h"
#include "present/gl_compose.h"
#include "present/pacing.h"
#include "replace/hdtex_session.h"

// Answers debug commands about presentation and rendering, each with one JSON object that echoes
// the request's id. Handlers read optional arguments with defaults that stand for "not given", act
// on the subsystem if asked, then report the state it now holds. Short replies are formatted
// directly by dbg_reply, while longer ones are assembled first and sent through dbg_reply_raw. The
// texture command ends in a shared report helper, and the event listing must synchronise with the
// render thread before it reads.
DBG_CMD(menu_host) {
    (void)request;
    char fragment[768];
    // An empty string means "nothing written", so the test below covers both a missing hook and a
    // hook that left the buffer empty.
    fragment[0] = '\0';
    if (dbg_host_hooks.menu_state_json) dbg_host_hooks.menu_state_json(fragment, sizeof fragment);
    // Without a host (tests and tools) no menu host is attached: the
    // members row's fixed values.
    if (!fragment[0]) std::snprintf(fragment, sizeof fragment, "%s", DBG_STUB_MEMBERS(menu_host));
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}

// The active dynamic-resolution governor's report.
DBG_CMD(dynres) {
    (void)request;
    char fragment[2048];
    dynres_json(fragment, sizeof fragment);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}

DBG_CMD(dynres_force) {
    const int32_t scale = dbg_arg_int(request, "scale", -1);
    // An absent scale reads as -1 and is refused like any negative one. Zero passes, and is
    // reported as forced 0.
    if (scale < 0) return dbg_reply_error(id, "need scale (0 releases)");
    const int level = dynres_force(scale);
    if (level < 0) return dbg_reply_error(id, "dynamic resolution is not on");
    dbg_reply("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale > 0 ? 1 : 0);
}

// Guest and host frame rates, who paces the frames, fast forward, the
// smoothed-audio mixer's state and the present-gap histogram of the swaps
// (measured with PSX_PRESENT_TIMING=1).
DBG_CMD(display_timing) {
    (void)request;
    const PresentPacing &p = present_pacing;
    // A 50 Hz frame lasts 20 ms and a 59.94 Hz frame about 16.68 ms, so a limit just under 20
    // tolerates rounding. The reply's guest_hz is the nominal rate picked by this flag, not one
    // computed from the period.
    const bool pal = p.guest_period_ms >= 19.99;
    SpuHqStats hq{};
    spu_hq_get_stats(&hq);
    char gaps[1600];
    gl_present_gap_json(gaps, sizeof gaps);
    // Both hooks are optional; without a host the reply carries 0 for them.
    const int ff = dbg_host_hooks.fast_forward ? dbg_host_hooks.fast_forward() : 0;
    const int toggle = dbg_host_hooks.fast_forward_toggle_mode ? dbg_host_hooks.fast_forward_toggle_mode() : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,"
              "\"vsync_requested\":%d,\"swap_requested\":%d,\"vsync_owns_clock\":%d,\"fast_forward\":%d,"
              "\"spu_hq_enabled\":%d,\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,\"spu_hq_correlation\":%.6f,"
              "\"spu_hq_level_ratio\":%.6f,\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,"
              "\"fast_forward_toggle_mode\":%d,\"swaps\":{%s}}",
              id, pal ? 1 : 0, pal ? 50.0 : 59.94, p.pacing_period_ms > 0.0 ? 1000.0 / p.pacing_period_ms : 0.0,
              p.panel_hz, p.vsync_mode, present_driver_vsync_mode(), present_vsync_owns_clock(), ff, hq.enabled,
              hq.proven, (unsigned long long)hq.reverts, double(hq.correlation), double(hq.level_ratio),
              double(hq.gain), present_fast_forward_speed(), toggle, gaps);
}

namespace {
// The session's diagnostic record with the renderer backend's name and
// whether that backend can replace textures.
void reply_hd_diag(int id) {
    HdTexDiag d;
    hdtex_diag(&d);
    const int kind = rb_backend_kind();
    // Any kind other than 1 or 2 is reported as software.
    const char *backend = kind == 1 ? "opengl" : kind == 2 ? "vulkan" : "software";
    std::string root(std::strlen(d.root) * 6 + 1, '\0'), diag(std::strlen(d.diagnostic) * 6 + 1, '\0');
    dbg_json_escape(d.root, root.data(), root.size());
    dbg_json_escape(d.diagnostic, diag.data(), diag.size());
    auto b = [](uint32_t v) { return v ? "true" : "false"; };
    auto u = [](uint64_t v) { return (unsigned long long)v; };
    std::vector<char> text(root.size() + diag.size() + 1024);
    std::snprintf(text.data(), text.size(),
                  "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,"
                  "\"format\":%d,\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,"
                  "\"draw_queries\":%llu,\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,"
                  "\"dumped_textures\":%llu,\"pending_dump_sources\":%llu,\"composition_hits\":%llu,"
                  "\"composition_builds\":%llu,\"composition_pixels\":%llu,\"gl_uploads\":%llu,"
                  "\"gl_evictions\":%llu,\"decoded_images\":%llu,\"decode_evictions\":%llu,"
                  "\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
                  id, root.c_str(), b(d.active), b(d.replacements), b(d.dump), g_hdtex_session ? d.format : 0,
                  backend, kind == 1 ? "true" : "false", u(d.replacement_count), u(d.draw_queries),
                  u(d.matched_draws), u(d.ready_draws), u(d.applied_draws), u(d.dumped_textures),
                  u(d.pending_dump_sources), u(d.composition_hits), u(d.composition_builds),
                  u(d.composition_pixels), u(d.gl_uploads), u(d.gl_evictions), u(d.decoded_images),
                  u(d.decode_evictions), u(d.decoded_bytes), diag.c_str());
    dbg_reply_raw(text.data());
}
} // namespace

// Switches, reloads and reports the HD texture session.
DBG_CMD(hd_textures) {
    const int32_t r = dbg_arg_int(request, "replacements", -1);
    const int32_t d = dbg_arg_int(request, "dump", -1);
    const int32_t reload = dbg_arg_int(request, "reload", 0);
    // With no arguments the whole block is skipped and the command only reports.
    if (r != -1 || d != -1 || reload != 0) {
        // -1 must pass here because it means "leave as is"; a value of 2 is refused before
        // anything changes.
        if (r < -1 || r > 1 || d < -1 || d > 1) return dbg_reply_error(id, "replacements and dump must be 0 or 1");
        if (!g_hdtex_session || g_hdtex_session->root.empty())
            return dbg_reply_error(id, "no texture pack is configured; enable the mod and click Play");
        char error[1024] = {};
        // Starts as success because a request that only sets dump calls nothing that returns a
        // result.
        int ok = 1;
        if (r != -1) {
            HdTexDiag now;
            hdtex_diag(&now);
            // The path is copied so that it stays valid whatever the reload does to the session
            // that owns it.
            const std::string root = g_hdtex_session->root;
            // An absent dump keeps the current setting: replacements=1 alone passes r == 1 and
            // now.dump. This branch already reloads, so the reload argument is not consulted.
            ok = hdtex_session_reload(root.c_str(), r == 1, d == -1 ? now.dump != 0 : d == 1, error, sizeof error);
        } else {
            // Dump is set before the reload, and an error reply from the reload does not undo it
            // here.
            if (d != -1) hdtex_set_dump(d == 1);
            if (reload != 0) ok = hdtex_session_reload_current(error, sizeof error);
        }
        if (!ok) return dbg_reply_error(id, error);
    }
    reply_hd_diag(id);
}

DBG_CMD(hd_uploads) {
    const int32_t x = dbg_arg_int(request, "x", 0);
    const int32_t y = dbg_arg_int(request, "y", 0);
    // The vector starts zeroed, so if nothing is written the reply holds an empty array.
    std::vector<char> list(65536);
    const int count = hdtex_uploads_at(x, y, list.data(), list.size());
    std::string t = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"count\":" + std::to_string(count) +
                    ",\"uploads\":[" + list.data() + "]}";
    dbg_reply_raw(t.c_str());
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
    // Sequence numbers run up to this total. With 1000 events and n=200 the loop covers 800 to
    // 999; with 50 it covers 0 to 49, since taking the smaller count keeps the unsigned
    // subtraction from wrapping.
    const uint64_t total = gl_coh_total();
    const uint64_t count = total < uint64_t(n) ? total : uint64_t(n);
    char b[160];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    std::string t = b;
    bool first = true;
    for (uint64_t s = total - count; s < total; ++s) {
        GlCohEvent e{};
        // Events that can't be fetched are skipped, so the list may be shorter than count.
        if (!gl_coh_get(s, &e)) continue;
        // The sign is tested before the cast: -1 as unsigned would be 4294967295 and filter out
        // nearly every event.
        if (frame_min >= 0 && e.frame < uint32_t(frame_min)) continue;
        // Corners are inclusive, so x0=0 and x1=319 give a width of 320. The comma depends on
        // first rather than on s, because earlier events may have been skipped.
        std::snprintf(b, sizeof b, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", (unsigned long long)s, e.frame,
                      e.kind < 12 ? kinds[e.kind] : "?", int(e.x0), int(e.y0), int(e.x1) - int(e.x0) + 1,
                      int(e.y1) - int(e.y0) + 1);
        t += b;
        first = false;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}
