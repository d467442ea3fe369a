// Renderer diagnostic commands: the GL surface read at 1x and its
// comparison with the CPU copy, batch flush statistics and sites, frame
// timing aggregates, render-pass and stereo status (this renderer makes
// neither, so their counters read zero and only availability and the
// refusal switch act), temporal-blend counters, the scale report, the
// dynamic-resolution picture check, frame generation's statistics, and the
// widescreen aspect-cone site counters.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/machine/cpu_context.h"
#include "base/json_text.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/stub_table.h"
#include "debug/output_file.h"
#include "debug/host_access.h"
#include "debug/host_hooks.h"
#include "gl/gl_backend.h"
#include "gl/gl_diag.h"
#include "gl/gl_dynres_ops.h"
#include "gl/gl_options.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"
#include "present/dynres.h"
#include "present/gl_blend.h"
#include "present/pacing.h"
#include "present/present_ring.h"
#include "present/vr_diag.h"

// Reads a small rectangle of the GL surface and returns it as hex text, four digits for each
// 16-bit word in buffer order. The default 8 by 1 gives 32 digits; the largest, 128 by 128, gives
// 65536.
DBG_CMD(gl_fbo_peek) {
    const int32_t x = dbg_arg_int(request, "x", 0), y = dbg_arg_int(request, "y", 0);
    int32_t w = dbg_arg_int(request, "w", 8), h = dbg_arg_int(request, "h", 1);
    // The size is clamped because it sets the buffer's length. The position is passed on as asked,
    // and a rectangle the reader rejects ends in the error below.
    w = w < 1 ? 1 : w > 128 ? 128 : w;
    h = h < 1 ? 1 : h > 128 ? 128 : h;
    std::vector<uint16_t> words(size_t(w) * size_t(h));
    if (!gl_read_fbo_peek(x, y, w, h, words.data()))
        return dbg_reply_error(id, "GL pipeline inactive or rect out of range");
    int dirty = 0, pending[5], pack[5];
    // Taken after the peek, so the dirty flag, pending counts and pack values describe the state
    // once the read has finished.
    gl_diag(&dirty, pending, pack);
    std::string hex;
    hex.reserve(words.size() * 4);
    char b[8];
    for (uint16_t v : words) {
        std::snprintf(b, sizeof b, "%04x", unsigned(v));
        hex += b;
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
              "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
              id, x, y, w, h, dirty, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0], pack[1],
              pack[2], pack[3], pack[4], hex.c_str());
}

// Reports where the GL surface and the CPU copy differ: a mismatch count, a bounding box and a few
// sample points with both values.
DBG_CMD(gl_vram_diff) {
    (void)request;
    GlVramDiff d{};
    const int r = gl_read_vram_diff(&d);
    // The result is one more than the number of samples, which keeps 0 or less free for failure. A
    // result of 1 means a comparison with no samples, and 4 means three samples.
    if (r <= 0) return dbg_reply_error(id, "GL pipeline inactive");
    int dirty = 0;
    // The null pointers leave out the pending and pack arrays; this reply needs just the dirty
    // flag.
    gl_diag(&dirty, nullptr, nullptr);
    char samples[512];
    size_t used = 0;
    samples[0] = '\0';
    for (int i = 0; i < r - 1; ++i) {
        char e[64];
        const int n = std::snprintf(e, sizeof e, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", d.sample_xy[i][0],
                                    d.sample_xy[i][1], unsigned(d.sample_value[i][0]), unsigned(d.sample_value[i][1]));
        // Stops while the next entry and its terminator would not fit, so the list is cut between
        // entries and stays valid JSON.
        if (n <= 0 || used + size_t(n) >= sizeof samples) break;
        // Copies n + 1 bytes to carry the terminator along; the next entry then overwrites it at
        // used.
        std::memcpy(samples + used, e, size_t(n) + 1);
        used += size_t(n);
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
              "\"samples_xy_fbo_cpu\":[%s]}",
              id, d.mismatches, d.bbox[0], d.bbox[1], d.bbox[2], d.bbox[3], dirty, samples);
}

// Prints two lists of site and count pairs, index 0 as "tex" and index 1 as "flat", into one fixed
// buffer that both share.
DBG_CMD(batch_sites) {
    (void)request;
    char text[8192];
    int used = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true", id);
    static const char *const names[2] = {"tex", "flat"};
    for (int which = 0; which < 2; ++which) {
        int32_t sites[128];
        uint64_t counts[128];
        const int n = gl_batch_sites(which, sites, counts, 128);
        used += std::snprintf(text + used, sizeof text - size_t(used), ",\"%s\":[", names[which]);
        bool first = true;
        for (int i = 0; i < n; ++i) {
            // A zero site is an empty slot and is skipped rather than taken as the end, so later
            // slots are still printed.
            if (sites[i] == 0) continue;
            // Keeps room for the closing text. An entry takes at most 35 characters, so one
            // started at 8127 ends by 8162, and the brackets, the second list's name and the final
            // brace still fit in 8192. A full "tex" list can therefore shorten "flat".
            if (used >= 8128) break;
            used += std::snprintf(text + used, sizeof text - size_t(used), "%s[%d,%llu]", first ? "" : ",", sites[i],
                                  (unsigned long long)counts[i]);
            first = false;
        }
        used += std::snprintf(text + used, sizeof text - size_t(used), "]");
    }
    std::snprintf(text + used, sizeof text - size_t(used), "}");
    dbg_reply_raw(text);
}

// Averages the recorded frames three ways (all, wide and 4:3) and derives a few costs from the
// averages. Without samples of any kind it answers an error instead of a table of zeros.
DBG_CMD(frame_perf) {
    (void)request;
    // The slots are positional, and the reply below is the key to them: 1 and 2 are total time, 5
    // and 6 scene GPU time, 7 and 8 present GPU time, 9 primitives, 10 to 12 the mirror passes. A
    // change of order in the aggregate must be matched here.
    double all[18], wide[18], a43[18];
    // The first argument picks the frames: -1 for all, 1 for wide, 0 for 4:3.
    const int n = gl_perf_aggregate(-1, all);
    if (n <= 0) return dbg_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    const int nw = gl_perf_aggregate(1, wide);
    const int n43 = gl_perf_aggregate(0, a43);
    double tex_frac = 0.0;
    gl_perf_prim_split(&tex_frac);
    uint64_t batch[9];
    gl_batch_diag(batch);
    // Scene GPU milliseconds over primitives, in microseconds: 4 ms over 2000 primitives gives
    // 2.0. No primitives gives 0 rather than a division by zero.
    auto per_prim = [](const double *r) { return r[9] > 0 ? r[5] * 1000.0 / r[9] : 0.0; };
    // Cost of one mirror pass in microseconds: 1.5 ms over 3 passes gives 500. Zero when no mirror
    // pass was drawn.
    const double mirror_pass_us = wide[12] > 0 ? wide[10] * 1000.0 / wide[12] : 0.0;
    // What remains of the scene's GPU time once the mirror passes are taken out, held at 0 if the
    // mirror average is the larger. With 5 ms of scene and 1.5 ms of mirror it is 3.5 ms.
    const double canon = wide[5] - wide[10] > 0 ? wide[5] - wide[10] : 0.0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,\"ws_ablate\":%d,"
              "\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],"
              "\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
              "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,"
              "\"prims_avg\":%.0f},"
              "\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
              "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
              "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,"
              "\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,"
              "\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},"
              "\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
              "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
              "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
              id, n, nw, n43, tex_frac, gl_ws_ablate_get(), (unsigned long long)batch[0], (unsigned long long)batch[1],
              (unsigned long long)batch[2], (unsigned long long)batch[3], (unsigned long long)batch[4],
              (unsigned long long)batch[5], (unsigned long long)batch[6], (unsigned long long)batch[7],
              (unsigned long long)batch[8], all[1], all[2], all[3], all[4], all[5], all[6], all[7], all[8], all[9], nw,
              wide[1], wide[3], wide[5], wide[6], wide[7], wide[9], per_prim(wide), wide[10], wide[11], canon, wide[12],
              mirror_pass_us, wide[13], wide[14], wide[15], wide[16], wide[17], n43, a43[1], a43[3], a43[5], a43[6],
              a43[7], a43[9], per_prim(a43), a43[13], a43[15]);
}

// The render-pass counters: what this build measures (the refused device
// reads, the device writes the bus dropped by refusal code, the refusal
// switch, the availability and the local-pair code) and the planner's and
// executor's counters, timings, admission record and image sets, which
// stay 0 because this renderer never runs a pass. Nothing records a pass
// failure, so "last_failure" is null.
DBG_CMD(render_pass_stats) {
    (void)request;
    // One buffer for two tables: the statistics words come first and the dropped-write counts
    // follow directly, so the copy needs room for both.
    uint64_t s[GL_PASS_STATS_WORDS + GL_PASS_DROPPED_WORDS];
    gl_render_pass_stats_copy(s);
    // Six counts, read in the order spu, cd, timer, dma, gpu, other.
    const uint64_t *dropped = s + GL_PASS_STATS_WORDS;
    uint64_t diag[GL_PASS_DIAG_VALUES];
    // Also positional: the reply prints the first ten values in order, from "promotions" to
    // "frame_images".
    gl_pass_diag(diag);
    GlPassAdmission adm{};
    gl_render_pass_stats_read(&adm);
    uint64_t image_bytes = 0;
    const uint32_t image_textures = gl_pass_image_textures(&image_bytes);
    const uint64_t passes = s[GL_PASS_PASSES];
    auto ms = [](uint64_t ns) { return double(ns) / 1e6; };
    // Divides a nanosecond sum by the number of passes, giving milliseconds for each pass. With no
    // passes it returns 0, so no NaN reaches the JSON.
    auto avg_ms = [&](int word) { return passes ? ms(s[word]) / double(passes) : 0.0; };
    // The variadic reply does no conversion to match its format, so 64-bit values are cast to the
    // exact type %llu expects.
    auto u = [](uint64_t v) { return (unsigned long long)v; };
    // Built separately as a finished JSON object, then put into the reply without quotes.
    char admission[768];
    std::snprintf(admission, sizeof admission,
                  "{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,\"present_ms\":%.3f,"
                  "\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,"
                  "\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u}",
                  u(adm.plans), u(adm.frame), u(adm.zero_credit_refusals), adm.idle_ms, adm.present_ms,
                  adm.prior_pass_ms, adm.present_reserve_ms, adm.spare_ms, adm.frame_ms, adm.cost_ms, adm.budget_ms,
                  adm.wanted, adm.planned);
    // The detail is free text placed inside a quoted JSON string, so it is escaped first. It is
    // held in a local because the reply uses its c_str().
    const std::string detail = json_escaped(gl_pass_last_abort_detail(), JsonControlBytes::unicode, 1152);
    dbg_reply("{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
              "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
              "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,"
              "\"verify_checks\":%llu,\"verify_mismatch\":%llu,\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,"
              "\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,"
              "\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,"
              "\"guest_cycles_last\":%llu,\"disabled\":%d,\"promotions\":%llu,\"pass_presents\":%llu,"
              "\"blended_presents\":%llu,\"expired\":%llu,\"late_presents\":%llu,\"unmatched_flips\":%llu,"
              "\"early_presents\":%llu,\"cost_us\":%llu,\"cost_rewarms\":%llu,\"frame_images\":%llu,"
              "\"journaled\":%llu,\"image_textures\":%u,\"image_bytes\":%llu,\"status\":%u,\"backups_reused\":%llu,"
              "\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
              "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,"
              "\"local_attempts\":%llu,\"local_status\":%u,\"admission\":%s,\"last_failure\":null,"
              "\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\","
              "\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
              id, u(s[GL_PASS_PLANS]), u(s[GL_PASS_PLANNED]), u(s[GL_PASS_WANTED]), u(s[GL_PASS_REFUSED]),
              u(passes), u(s[GL_PASS_ABORTED]), u(s[GL_PASS_DISCARDED]), u(s[GL_PASS_WATCHDOG]),
              u(s[GL_PASS_VRAM_LEAKS]), u(s[GL_PASS_NESTING_REPAIRS]), u(s[GL_PASS_DEVICE_READS]),
              unsigned(s[GL_PASS_LAST_DEVICE_READ]), unsigned(s[GL_PASS_LAST_DEVICE_READ_WIDTH]),
              u(s[GL_PASS_VERIFY_CHECKS]), u(s[GL_PASS_VERIFY_MISMATCH]), u(dropped[0]), u(dropped[1]),
              u(dropped[2]), u(dropped[3]), u(dropped[4]), u(dropped[5]), ms(s[GL_PASS_LAST_NS]),
              avg_ms(GL_PASS_TOTAL_NS), avg_ms(GL_PASS_BEGIN_NS), avg_ms(GL_PASS_GUEST_NS), avg_ms(GL_PASS_END_NS),
              avg_ms(GL_PASS_RESTORE_NS), u(s[GL_PASS_GUEST_CYCLES_LAST]), gl_pass_refused(), u(diag[0]), u(diag[1]),
              u(diag[2]), u(diag[3]), u(diag[4]), u(diag[5]), u(diag[6]), u(diag[7]), u(diag[8]), u(diag[9]),
              u(gl_pass_journaled()), image_textures, u(image_bytes), unsigned(gl_render_pass_availability()),
              u(gl_pass_backups_reused()), u(s[GL_PASS_ATTEMPTS]), u(s[GL_PASS_ARGUMENT_REFUSED]),
              u(s[GL_PASS_STATUS_REFUSED]), u(s[GL_PASS_BEGIN_REFUSED]), u(s[GL_PASS_CHECKPOINT_REFUSED]),
              u(s[GL_PASS_SPANS]), u(s[GL_PASS_SPAN_FAILURES]), u(s[GL_PASS_LOCAL_VIEWS]),
              u(s[GL_PASS_LOCAL_ATTEMPTS]), unsigned(gl_local_pair_unavailable()), admission, detail.c_str(),
              unsigned(s[GL_PASS_SPAN_FAIL_REASON]), unsigned(s[GL_PASS_SPAN_FAIL_PC]),
              unsigned(s[GL_PASS_SPAN_FAIL_START]), unsigned(s[GL_PASS_SPAN_FAIL_STOP]),
              unsigned(s[GL_PASS_SPAN_FAIL_RA]), unsigned(s[GL_PASS_SPAN_FAIL_AFTER]),
              u(s[GL_PASS_SPAN_FAIL_INSNS]));
}

// Sets or lifts the refusal switch. A request without "on" switches refusal on; 0 lifts it and any
// other number counts as 1. The status is read after the change, so it already reflects the new
// setting.
DBG_CMD(render_pass_refuse) {
    const int32_t on = dbg_arg_int(request, "on", 1);
    gl_pass_force_refuse(on != 0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%d}", id, on != 0 ? 1 : 0, gl_render_pass_availability());
}

// Stereo pairs are never made by this renderer: the reply says whether one
// could be made now, and no pair is ever captured (the members row's empty
// list); the pair counters, eye records, shedding and budget figures belong
// to pairs that are never made, so they are left out rather than printed as
// zeros.
DBG_CMD(stereo_stats) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"status\":%d,%s}", id, gl_stereo_availability(), DBG_STUB_MEMBERS(stereo_stats));
}

namespace {

// A dump's base path holds at most this many bytes with its terminator.
constexpr size_t kDumpPathMax = 400;
// Render passes one dump may take; each pass is a set of files.
constexpr int32_t kPassDumpMax = 1000;

// A dump's base path, inside the diagnostics folder like every file a
// command writes (the dump's files are named from it). False, with the
// error answered, when it is missing or leads elsewhere.
bool dump_base(int id, const char *request, std::string *out) {
    // One byte more than a path may hold: a value that fills it was longer
    // than the cap, and a cut path would name another file.
    char path[kDumpPathMax + 1];
    // An absent path and an empty one get the same answer. On false the error has already been
    // sent, so a caller must return without replying again.
    if (!dbg_arg_str(request, "path", path, sizeof path) || !path[0]) {
        dbg_reply_error(id, "missing path");
        return false;
    }
    // The buffer holds 400 characters and a terminator. A path of 399 characters passes; one of
    // 400 is refused, since it may be the cut front of a longer one.
    if (std::strlen(path) >= kDumpPathMax) {
        dbg_reply_error(id, "path longer than 399 bytes");
        return false;
    }
    DbgOutput o;
    const char *error = nullptr;
    // Begins an output just to have the path checked and resolved; no data is written through it.
    if (!dbg_output_begin(path, nullptr, &o, &error)) {
        dbg_reply_error(id, error ? error : "missing path");
        return false;
    }
    // Gives up the output at once, since the dump will make its own files later. The resolved path
    // in o is still read after this.
    dbg_output_discard(&o);
    // The armed dump keeps its full path in a record of the same cap.
    if (o.path.size() >= kDumpPathMax + 1) {
        dbg_reply_error(id, "path longer than 400 bytes inside the diagnostics folder");
        return false;
    }
    *out = o.path;
    // Reached with *out set; on the failing paths *out keeps its old value.
    return true;
}

}  // namespace

// Arms a dump of the next `count` render passes; this renderer runs none,
// so the dump stays armed.
DBG_CMD(render_pass_dump) {
    const int32_t count = dbg_arg_int(request, "count", 1);
    std::string base;
    // The path is checked before the count, so a request with count 0, which clears the dump,
    // needs a valid path too.
    if (!dump_base(id, request, &base)) return;
    // 0 clears the dump; a negative count or one that would fill the disk
    // is refused rather than armed.
    if (count < 0 || count > kPassDumpMax) return dbg_reply_error(id, "count must be 0..1000, 0 clears the dump");
    // The path pointer belongs to a local string and is good just for the length of this call.
    gl_pass_dump_arm(base.c_str(), count);
    dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

// Arms a dump of the next 1..100 stereo pairs (none is ever made here).
DBG_CMD(stereo_dump) {
    const int32_t count = dbg_arg_int(request, "count", 1);
    std::string base;
    if (!dump_base(id, request, &base)) return;
    // Unlike render_pass_dump, 0 is outside the range here and does not clear a dump.
    if (count < 1 || count > 100) return dbg_reply_error(id, "count must be 1..100");
    gl_stereo_dump_arm(base.c_str(), count);
    dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

// Reports the interpolation state from two getters: the first gives the switches, rates and swap
// count, the second the source's cadence and its capture and duplicate counts.
DBG_CMD(gl_interp) {
    (void)request;
    // Everything starts at zero, so a value that a getter leaves untouched prints as 0.
    int32_t enabled = 0, suspended = 0, history = 0, flip_aware = 0, flip_period = 0;
    double host_hz = 0.0, target_hz = 0.0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    gl_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    gl_interpolation_source_diag(&flip_aware, &flip_period, &captures, &duplicates);
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,\"target_hz\":%.3f,"
              "\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,\"duplicates\":%llu}",
              id, int(enabled), int(suspended), int(history), host_hz, target_hz, (unsigned long long)swaps,
              flip_aware ? "flip" : "vblank", unsigned(flip_period), (unsigned long long)captures,
              (unsigned long long)duplicates);
}

// Gathers the picture's size and scale from several owners (dynamic resolution, the host, the GL
// backend, the GPU's display registers and the renderer) into one flat reply.
DBG_CMD(video_info) {
    (void)request;
    const DynresStatus dyn = dynres_status();
    int ext[8] = {};
    // The hook is optional. Without it ext stays zero, so the preset, reference lines, requested
    // scale, window and drawable sizes read 0. The slots are positional and must match the order
    // in the reply.
    if (dbg_host_hooks.video_info_ext) dbg_host_hooks.video_info_ext(ext);
    GlScaleInfo gl{};
    // Zero when there is no GL scale to report; "alloc_scale" is then printed as 0 whatever the
    // structure holds.
    const int gl_up = gl_scale_info(&gl);
    GpuDisplayInfo disp{};
    gpu_get_display_info(&disp);
    const int kind = rb_backend_kind();
    // Any kind other than 1 or 2 is reported as software.
    const char *backend = kind == 1 ? "opengl" : kind == 2 ? "vulkan" : "software";
    const int scale = rb_get_scale();
    // Display height times the internal scale, with a scale below 1 counted as 1: 240 lines at
    // scale 4 give 960.
    const unsigned lines = unsigned(disp.height) * unsigned(scale > 1 ? scale : 1);
    dbg_reply("{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
              "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
              "\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
              "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
              "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,"
              "\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,"
              "\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,"
              "\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
              id, dyn.enabled ? 1 : 0, dyn.enabled ? dyn.level : 0, dyn.floor, gl_up ? gl.effective_scale : 0, backend,
              ext[0], ext[1], ext[2], scale, rb_get_texture_filter(), lines, gl_up, gl.max_dim, gl.max_scale,
              gl_settings.swap_interval, gl.clamp_reason, gl.alloc_retries, gl.budget_mib, gl.fbo_w, gl.fbo_h, ext[3],
              ext[4], ext[5], ext[6], ext[7], unsigned(disp.x), unsigned(disp.y), unsigned(disp.width),
              unsigned(disp.height), gl.hr_scale, gl.windowed, gl.hires_window_x, gl.hires_window_w, gl.hires_fbo_w,
              gl.hires_fbo_h, gl.hires_window_grows, gl.hires_window_tiles, gl.hires_window_mib);
}

// Steps the internal scale through the asked levels and checks that the
// emulated picture (the CPU copy of VRAM after a sync) never changes.
DBG_CMD(dynres_check) {
    char seq[256];
    if (!dbg_arg_str(request, "seq", seq, sizeof seq) || !seq[0]) return dbg_reply_error(id, "need seq");
    GlDynresSnapshot snap{};
    gl_dynres_snapshot(&snap);
    // With a ceiling of 1 there is no second level to step to, so the check would prove nothing.
    if (snap.ceiling <= 1) return dbg_reply_error(id, "runtime scale steps are not available");
    // Saved now because snap is overwritten after each step.
    const int restore = snap.level;
    // The hash is taken over the CPU copy, so the copy must be brought up to date first; otherwise
    // hash0 would describe an older picture.
    gl_sync_cpu();
    const uint64_t hash0 = dbg_vram_hash();
    std::string steps = "[";
    int mismatches = 0;
    bool first = true;
    // Ends at the end of the text or once the step list reaches 3936 bytes, which bounds the reply
    // for a long request.
    for (const char *p = seq; *p && steps.size() < 3936;) {
        while (*p == ',' || *p == ' ') ++p;
        if (!*p) break;
        // Reads the number at p, then the loop below skips to the next comma. "2, 4,1" gives 2, 4
        // and 1; text that does not start with a number gives 0.
        const int to = std::atoi(p);
        while (*p && *p != ',') ++p;
        // 1 when the scale now equals the level asked (clamped to 1..ceiling).
        const int ok = gl_dynres_request_level(to);
        // Refreshed after the request so that the level and step time printed belong to this step.
        gl_dynres_snapshot(&snap);
        gl_sync_cpu();
        // Compared with the starting hash, not with the previous step's, so a picture that changed
        // once and stayed changed counts as a mismatch at each later step.
        const bool same = dbg_vram_hash() == hash0;
        if (!same) ++mismatches;
        char e[128];
        std::snprintf(e, sizeof e, "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}",
                      first ? "" : ",", to, ok, snap.level, same ? 1 : 0, snap.step_ms,
                      snap.rects);
        steps += e;
        first = false;
    }
    steps += "]";
    // Puts the starting level back and checks once more. That return trip counts too, so two steps
    // can yield up to three mismatches.
    gl_dynres_request_level(restore);
    gl_sync_cpu();
    if (dbg_vram_hash() != hash0) ++mismatches;
    dbg_reply("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":%s}", id,
              (unsigned long long)hash0, mismatches, restore, steps.c_str());
}

// Wraps the statistics text, which must be a list of JSON members without outer braces, since it
// is placed straight after "ok". When there is none, the reply says that generation is not
// enabled.
DBG_CMD(frame_gen) {
    (void)request;
    char text[4096];
    const int n = fg_stats_json(text, int(sizeof text));
    if (n <= 0 || !text[0]) return dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":0}", id);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, text);
}

DBG_CMD(ws_aspect_cone_site) {
    char text[40];
    if (!dbg_arg_str(request, "address", text, sizeof text) || !text[0])
        return dbg_reply_error(id, "missing address");
    // Parsed as hex, with or without 0x. The mask drops the top three address bits, so 0x80012340
    // and 0xA0012340 both look up 0x00012340.
    const uint32_t phys = uint32_t(std::strtoul(text, nullptr, 16)) & 0x1FFFFFFFu;
    uint32_t address = 0;
    WsConeCounters c{};
    if (!ws_aspect_cone_site_info(phys, &address, &c)) return dbg_reply_error(id, "aspect-cone site not configured");
    // The address is printed with the top bit set again, so both of those spellings come back as
    // 0x80012340.
    dbg_reply("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
              "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
              "\"queue_reject\":%llu}",
              id, phys | 0x80000000u, (unsigned long long)c.calls, (unsigned long long)c.identity_43,
              (unsigned long long)c.vanilla_keep, (unsigned long long)c.visible_keep, (unsigned long long)c.guard_keep,
              (unsigned long long)c.hysteresis_keep, (unsigned long long)c.outside_reject,
              (unsigned long long)c.queue_reject);
}

// The tag statistics of HUD and background packets; the role blocks are
// kept by no part of this build and read zero.
DBG_CMD(ws_tag_stats) {
    (void)request;
    // The third block is not filled by the call and stays zero; it supplies both role blocks.
    WsTagStats hud{}, background{}, none{};
    ws_tag_stats(&hud, &background);
    auto block = [](const WsTagStats &b) {
        // At its longest the text is 220 characters, with five 20-digit and two 10-digit numbers,
        // so it fits uncut.
        char text[256];
        std::snprintf(text, sizeof text,
                      "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                      "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                      (unsigned long long)b.tag_calls, (unsigned long long)b.tag_rejected, (unsigned long long)b.hit,
                      (unsigned long long)b.stale, (unsigned long long)b.guard_mismatch, b.last_tag_frame,
                      b.last_hit_frame);
        return std::string(text);
    };
    // The strings returned by block are temporaries that live until the whole call ends, so their
    // c_str() pointers hold while the reply is formatted.
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s,\"hud_roles\":%s,"
              "\"world_roles\":%s}",
              id, (unsigned long long)host_frame_counter, block(hud).c_str(), block(background).c_str(),
              block(none).c_str(), block(none).c_str());
}

// The HUD grouping of the current frame.
DBG_CMD(ws_ui_groups) {
    (void)request;
    // Room for the whole reply, kept on the heap because half a mebibyte is a lot for a stack.
    constexpr size_t kRoom = 524288;
    std::vector<char> text;
    try {
        text.resize(kRoom);
    } catch (const std::bad_alloc &) {
        return dbg_reply_error(id, "alloc failed");
    }
    const int head = std::snprintf(text.data(), kRoom, "{\"id\":%d,\"ok\":true,", id);
    // The writer continues right after the header, with four bytes held back for the closing brace
    // and its terminator. For id 7 the header is 18 characters, which leaves 524266.
    const int n = ws_ui_groups_json(text.data() + head, int(kRoom - size_t(head) - 4));
    std::snprintf(text.data() + head + (n > 0 ? n : 0), 4, "}");
    dbg_reply_raw(text.data());
}

// Lists the newest presents as compact arrays, oldest first. The fields have no names, so a reader
// depends on their order: number, frame, kind, time, display and view rectangles, colour, GL
// error, then source colour and its sampled flag.
DBG_CMD(gl_present_ring) {
    int32_t n = dbg_arg_int(request, "n", 300);
    n = n < 1 ? 1 : n > 4096 ? 4096 : n;
    // Indexed by the record's kind; the print below shows "?" for a kind past the table. A new
    // kind needs a name here and a higher bound there.
    static const char *const kinds[6] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    const uint64_t total = gl_pres_total();  // drains the render thread
    const size_t limit = size_t(n) * 112;
    std::string t;
    t.reserve(limit + 96);
    char b[256];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id,
                  (unsigned long long)total, unsigned(SDL_GetTicks()));
    t = b;
    // Capped at total, so the loop's start cannot wrap below zero when fewer than n presents were
    // recorded.
    const uint64_t count = total < uint64_t(n) ? total : uint64_t(n);
    bool first = true;
    for (uint64_t s = total - count; s < total; ++s) {
        if (t.size() + 64 > limit) break;
        PresentRecord r{};
        if (!gl_pres_get(s, &r)) continue;  // overwritten meanwhile
        std::snprintf(b, sizeof b, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                      first ? "" : ",", (unsigned long long)s, r.frame, r.kind < 6 ? kinds[r.kind] : "?", r.time_ms,
                      r.display[0], r.display[1], r.display[2], r.display[3], r.view[0], r.view[1], r.view[2],
                      r.view[3], unsigned(r.rgb[0]), unsigned(r.rgb[1]), unsigned(r.rgb[2]), unsigned(r.gl_error),
                      unsigned(r.source_rgb[0]), unsigned(r.source_rgb[1]), unsigned(r.source_rgb[2]),
                      unsigned(r.source_sampled));
        t += b;
        first = false;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(frame_trace) {
    int32_t max = dbg_arg_int(request, "max", 240);
    if (max < 0) max = 0;
    // Room for 15 characters. Exactly "chrome" selects that layout; other text selects the plain
    // one.
    char format[16] = "json";
    dbg_arg_str(request, "format", format, sizeof format);
    const bool chrome = std::strcmp(format, "chrome") == 0;
    // The first call has no buffer and just measures. The second must use the same layout flag, or
    // the length would not match the text.
    const int length = present_frame_trace_json(nullptr, 0, chrome);
    if (length <= 0) return dbg_reply_error(id, "frame trace export failed");
    std::vector<char> trace;
    try {
        // One byte more than the length, for the terminator. The resize fills with zeros, and the
        // text is later appended as a C string.
        trace.resize(size_t(length) + 1);
    } catch (...) {
        return dbg_reply_error(id, "out of memory");
    }
    present_frame_trace_json(trace.data(), trace.size(), chrome);
    const FrameTraceInfo info = present_frame_trace_info();
    char escaped[64];
    // The format is echoed from the request, so quotes or backslashes in it must be escaped before
    // it goes into the JSON.
    dbg_json_escape(format, escaped, sizeof escaped);
    char head[320];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,"
                  "\"format\":\"%s\",\"max\":%d,\"trace\":",
                  id, info.enabled, info.capacity, (unsigned long long)info.count, (unsigned long long)info.dropped,
                  (unsigned long long)info.missing, escaped, max);
    std::string t = head;
    // Appended without quotes: the trace is itself the JSON value of "trace".
    t += trace.data();
    t += "}";
    dbg_reply_raw(t.c_str());
}

// The presented-image ring is filled by a stereo output path this build does
// not have: the statistics show it empty and lookups find nothing.
DBG_CMD(present_image_ring_stats) {
    (void)request;
    // Waits for the render thread before the ring's figures are read.
    gl_render_sync("present_image_ring");
    const PresentImageStats s = present_image_stats();
    // With no valid image the oldest and newest fields print 0 instead of the stored bounds.
    // "frozen" is the inverse of the capture switch.
    dbg_reply("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
              "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
              id, unsigned(s.valid ? s.frame_min : 0), unsigned(s.valid ? s.frame_max : 0), s.valid,
              unsigned(s.valid ? s.seq_min : 0), unsigned(s.valid ? s.seq_max : 0), present_image_capture() ? 0 : 1,
              kPresentImageSlots, 120);
}

DBG_CMD(present_image_ring_get) {
    const int32_t frame = dbg_arg_int(request, "frame", -1);
    const int32_t sequence = dbg_arg_int(request, "sequence", -1);
    char path[512];
    // One of frame or sequence is enough, but the path is required.
    if ((frame < 0 && sequence < 0) || !dbg_arg_str(request, "path", path, sizeof path) || !path[0])
        return dbg_reply_error(id, "need frame or sequence and path");
    gl_render_sync("present_image_ring");
    int height = 0, width = 0;
    // A sequence number wins when both are given. The pixels come back as an array this function
    // owns and must release with delete[] on each path from here on.
    uint8_t *rgb = sequence >= 0 ? present_image_by_sequence(uint64_t(sequence), &height, &width)
                                 : present_image_by_frame(uint64_t(frame < 0 ? 0 : frame), &height, &width);
    if (!rgb) return dbg_reply_error(id, "image not in presented-image ring");
    DbgOutput out;
    const char *refused = nullptr;
    if (!dbg_output_begin(path, nullptr, &out, &refused)) {
        delete[] rgb;
        return dbg_reply_error(id, refused);
    }
    // Writes to the staging name, so a failed write does not touch the final file; publishing
    // below moves a finished one into place.
    FILE *f = std::fopen(out.staging.c_str(), "wb");
    const int ok = f && dbg_png_write(f, rgb, uint32_t(width), uint32_t(height), 3);
    // Buffered data may reach the disk as late as the close, so a failed close counts as a failed
    // write. Clearing f passes that to the check below.
    if (f && std::fclose(f) != 0) f = nullptr;
    // The pixels are no longer needed once written, so this one release covers both success and
    // failure.
    delete[] rgb;
    if (!ok || !f) {
        dbg_output_discard(&out);
        return dbg_reply_error(id, "png write failed");
    }
    if (!dbg_output_publish(&out)) return dbg_reply_error(id, "png write failed");
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id,
              unsigned(frame < 0 ? 0 : frame), sequence, width, height);
}

// The native-wide fast path: the render thread reads the option, so it is
// drained before a change.
DBG_CMD(gl_wide_fast) {
    // Without "on", or with a negative value, nothing changes and the reply is a query. The value
    // printed is read back from the renderer, not echoed.
    const int32_t on = dbg_arg_int(request, "on", -1);
    if (on >= 0) {
        gl_render_sync("set_wide_fast");
        gl_set_wide_fast(on);
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_wide_fast_get());
}

// Texture-window batching: a window change then no longer splits the
// textured batch (the window travels with each vertex).
DBG_CMD(gl_texwin_batch) {
    // Follows the same convention: a negative or absent "on" just reports the current setting.
    const int32_t on = dbg_arg_int(request, "on", -1);
    if (on >= 0) gl_set_texture_window_batching(on);
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_texture_window_batching_get());
}
