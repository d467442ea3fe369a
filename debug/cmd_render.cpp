// Renderer and presentation commands over the state that exists here: the
// texture filter of the active backend, the post-effect chain (bloom, a
// user preset, anti-aliasing), present latency and swap timing, the
// render-thread statistics, the GPU timeline of display events, the guest
// function overrides, and the VR interface (no VR runtime is built in:
// its state stays cleared and only switching it off is accepted).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/machine/cpu_context.h"
#include "core/exec/func_hooks.h"
#include "debug/stub_table.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/host_hooks.h"
#include "gl/gl_options.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gpu/backend/renderer.h"
#include "present/gl_postfx.h"
#include "present/pacing.h"
#include "present/telemetry.h"

namespace {

// A real number after the quoted key and its colon; `fallback` when absent
// or not a number.
double arg_real(const char *request, const char *key, double fallback) {
    char text[64];
    if (!dbg_arg_str(request, key, text, sizeof text)) return fallback;
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // A bare decimal arrives rewritten as hexadecimal.
        return double(std::strtoull(p + 2, nullptr, 16));
    }
    char *end = nullptr;
    double v = std::strtod(p, &end);
    return end == p ? fallback : v;
}

double ticks_to_us(uint64_t ticks) {
    const uint64_t f = present_clock().frequency;
    return f ? double(ticks) * 1e6 / double(f) : 0.0;
}

}  // namespace

DBG_CMD(texture_filter) {
    const int32_t mode = dbg_arg_int(request, "mode", -1);
    if (mode >= 0) rb_texture_filter(mode);
    dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, rb_get_texture_filter());
}

// The post-effect settings are read by the presenting thread: the render
// thread is drained first, as for every renderer operation.
DBG_CMD(post_aa) {
    const int32_t mode = dbg_arg_int(request, "mode", -1);
    gl_render_sync("post_aa");
    if (mode >= 0) gl_post_aa(mode);
    // The anti-aliasing pass is not timed on the GPU: its time reads 0.0.
    dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id, gl_post_aa_get(),
              (unsigned long long)gl_post_aa_stats(), gl_zero_f64());
}

// The bloom settings, its pass count and its GPU times since the last
// report ("time" switches the timing), which the report starts over.
DBG_CMD(bloom) {
    const double strength = arg_real(request, "strength", -1.0);
    const double threshold = arg_real(request, "threshold", -1.0);
    const int32_t time = dbg_arg_int(request, "time", -1);
    gl_render_sync("bloom");
    if (time >= 0) gl_bloom_set_timing(time != 0);
    GlBloomDebug b;
    gl_bloom_debug(float(strength), float(threshold), 0, &b);
    dbg_reply("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
              "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
              id, double(b.strength), double(b.threshold), (unsigned long long)b.runs, (unsigned long long)b.timed,
              b.us_mean, (unsigned long long)b.gen_timed, b.gen_us_mean, (unsigned long long)b.reused);
}

DBG_CMD(post_shader) {
    char path[512];
    gl_render_sync("post_shader");
    if (dbg_arg_str(request, "path", path, sizeof path)) gl_post_shader(path);
    char status[1536];
    if (!gl_post_shader_debug(status, sizeof status))
        return dbg_reply_error(id, "post shader diagnostics exceed response capacity");
    dbg_reply("{\"id\":%d,\"ok\":true,\"loaded\":%d,%s}", id, gl_post_shader_get(), status);
}

DBG_CMD(latency) {
    int32_t window = dbg_arg_int(request, "window", 240);
    const int32_t raw = dbg_arg_int(request, "raw", 0);
    int32_t count = dbg_arg_int(request, "count", 120);
    if (window <= 0) window = 240;
    if (count < 1) count = 120;
    char summary[2048];
    if (present_latency_summary_json(summary, sizeof summary, window) <= 0) std::snprintf(summary, sizeof summary, "{}");
    if (!raw) return dbg_reply("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
    // The newest `count` frames: each stamp in microseconds of the present
    // clock (0.0 when the frame did not reach that stage).
    const uint64_t total = present_latency_count();
    const uint64_t n = total < uint64_t(count) ? total : uint64_t(count);
    std::string frames = "[";
    char b[256];
    bool first = true;
    for (uint64_t s = total - n; s < total; ++s) {
        PresentLatencyRecord r{};
        if (!present_latency_get(s, &r)) continue;
        std::snprintf(b, sizeof b, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                      first ? "" : ",", (unsigned long long)r.sequence, ticks_to_us(r.stamp[0]), ticks_to_us(r.stamp[1]),
                      ticks_to_us(r.stamp[2]), ticks_to_us(r.stamp[3]));
        if (frames.size() + std::strlen(b) + 2 > 16384) break;
        frames += b;
        first = false;
    }
    frames += "]";
    dbg_reply("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames.c_str());
}

DBG_CMD(perf) {
    const int32_t window = dbg_arg_int(request, "window_ms", 0);
    const int32_t reset = dbg_arg_int(request, "reset", 0);
    char fragment[512];
    if (present_timing_json(window, reset != 0, fragment, sizeof fragment) <= 0) fragment[0] = '\0';
    if (!fragment[0]) std::snprintf(fragment, sizeof fragment, "\"valid\":false");
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}

DBG_CMD(render_thread) {
    (void)request;
    char fragment[4096];
    const int n = gl_render_thread_stats_json(fragment, sizeof fragment);
    if (n <= 0 || !fragment[0]) std::snprintf(fragment, sizeof fragment, "\"active\":0");
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}

DBG_CMD(gpu_timeline) {
    const uint64_t total = present_gpu_timeline_count();
    const uint64_t oldest = total > kPresentTimelineCapacity ? total - kPresentTimelineCapacity : 0;
    PresentTimelineRecord newest{}, first{};
    const bool have = total > 0 && present_gpu_timeline_get(total - 1, &newest);
    uint64_t first_seq = oldest;
    bool have_first = false;
    for (; first_seq < total; ++first_seq)
        if (present_gpu_timeline_get(first_seq, &first)) {
            have_first = true;
            break;
        }
    const int64_t to = dbg_arg_int(request, "to", have ? int32_t(newest.frame) : 0);
    int64_t from = dbg_arg_int(request, "from", int32_t(to - 7));
    if (from < 0) from = 0;
    if (to < from) return dbg_reply_error(id, "to < from");
    char b[256];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
                  (unsigned long long)total, have_first ? first.frame : 0u, have ? newest.frame : 0u);
    std::string t = b;
    int written = 0;
    for (uint64_t s = oldest; s < total && written < 4096; ++s) {
        PresentTimelineRecord r{};
        if (!present_gpu_timeline_get(s, &r)) continue;
        if (int64_t(r.frame) < from || int64_t(r.frame) > to) continue;
        std::snprintf(b, sizeof b, "%s[%llu,%llu,%u,\"%s\",%u,%u]", written ? "," : "", (unsigned long long)s,
                      (unsigned long long)r.guest_cycles, r.frame, present_timeline_phase_name(r.phase), r.a, r.value);
        t += b;
        ++written;
    }
    t += written >= 4096 ? "],\"truncated\":true}" : "],\"truncated\":false}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(func_override) {
    (void)request;
    const int count = cpu_func_override_count();
    char b[512];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"count\":%d,\"overrides\":[", id, count);
    std::string t = b;
    for (int i = 0; i < count && t.size() <= 16127; ++i) {
        char name[64];
        uint32_t address = 0;
        uint64_t hits = 0, misses = 0;
        int guards = 0, cycles = 0;
        if (!cpu_func_override_info(i, name, sizeof name, &address, &hits, &misses, &guards, &cycles)) break;
        char escaped[400];
        dbg_json_escape(name, escaped, sizeof escaped);
        char credit[32];
        if (cycles < 0) std::snprintf(credit, sizeof credit, "\"self\"");
        else std::snprintf(credit, sizeof credit, "%d", cycles);
        std::snprintf(b, sizeof b,
                      "%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,\"guarded\":%d,\"credit\":%s}",
                      i ? "," : "", escaped, address, (unsigned long long)hits, (unsigned long long)misses,
                      guards > 0 ? 1 : 0, credit);
        t += b;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

// ---- VR: no runtime is built in ----

namespace {

void vr_stats_reply(int32_t id) {
    const char *stage = dbg_host_hooks.vr_stage ? dbg_host_hooks.vr_stage() : "not_compiled";
    char escaped[256];
    dbg_json_escape(stage ? stage : "", escaped, sizeof escaped);
    // The stage comes from the host; the runtime's state, counters and
    // poses are the members row's, as no runtime is built in.
    dbg_reply("{\"id\":%d,\"ok\":true,\"stage\":\"%s\",%s}", id, escaped, DBG_STUB_MEMBERS(openxr_stats));
}

}  // namespace

DBG_CMD(openxr_stats) {
    (void)request;
    vr_stats_reply(id);
}

DBG_CMD(openxr_control) {
    if (dbg_arg_int(request, "recenter", 0) != 0 && dbg_host_hooks.vr_recenter) dbg_host_hooks.vr_recenter();
    const int32_t enable = dbg_arg_int(request, "enable", -1);
    if (enable >= 0) {
        // Only switching off is accepted without a runtime.
        const bool accepted = dbg_host_hooks.vr_enable ? dbg_host_hooks.vr_enable(enable != 0 ? 1 : 0) != 0 : enable == 0;
        if (!accepted) return dbg_reply_error(id, "OpenXR enable refused (not compiled or rendering)");
    }
    vr_stats_reply(id);
}


// ---- OpenGL colour options (stored for the GL pipeline; its programs take
//      them at once when they exist) ----

// Through the renderer's own setters: they wait for the render thread and
// draw the batches already made before the setting changes, so primitives
// the game sent earlier keep the setting they were sent under.
DBG_CMD(dithering) {
    const int32_t mode = dbg_arg_int(request, "mode", -1);
    if (mode >= 0) gl_dithering(mode);
    dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_dithering_get());
}

DBG_CMD(accurate_blending) {
    const int32_t on = dbg_arg_int(request, "on", -1);
    if (on >= 0) gl_accurate_blending(on != 0 ? 1 : 0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_accurate_blending_get());
}

DBG_CMD(fmv_chroma) {
    const int32_t on = dbg_arg_int(request, "on", -1);
    if (on >= 0) gl_fmv_chroma(on);
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_fmv_chroma_get(),
              (unsigned long long)gl_fmv_chroma_stats());
}

// Either value alone keeps the other one; anisotropy is clamped to 1..16.
DBG_CMD(texture_lod) {
    const int32_t mode = dbg_arg_int(request, "mode", -1);
    const int32_t aniso = dbg_arg_int(request, "aniso", -1);
    if (mode >= 0 || aniso >= 0)
        gl_texture_lod(mode >= 0 ? mode : gl_texture_lod_get(), aniso >= 0 ? aniso : gl_texture_lod_aniso_get());
    dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_texture_lod_get(),
              gl_texture_lod_aniso_get());
}

DBG_CMD(gl_ws_ablate) {
    const int32_t mode = dbg_arg_int(request, "mode", -1);
    if (mode >= 0) gl_set_ws_ablate(unsigned(mode));
    dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_ws_ablate_get());
}
