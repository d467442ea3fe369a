// Start-up, per-frame and exit steps of the OpenGL renderer.
#include "host/gl_setup.h"
#include "host/hd_movies.h"
#include "replace/fmvhd.h"
#include "host/hd_textures.h"

#include <SDL.h>

#include "gl/gl_api.h"
#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_depth.h"
#include "gl/gl_diag.h"
#include "gl/gl_state.h"
#include "gte/precision/pgxp.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_dynres_ops.h"
#include "gl/gl_timer.h"
#include "gl/gl_fg.h"
#include "gl/gl_options.h"
#include "base/env_switch.h"
#include "base/record.h"
#include "gte/precision/view_table.h"
#include "gl/render_ring.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_project.h"
#include "gl/gl_texture_banks.h"
#include "gte/widescreen/ws_projection.h"
#include "core/machine/cpu_context.h"
#include "media/mdec/mdec.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"
#include "debug/host_access.h"
#include "config/game_config.h"
#include "config/startup_settings.h"
#include "host/frame_hook.h"
#include "input/hooks.h"
#include "host/osd.h"
#include "host/video_settings.h"
#include "host/window.h"
#include "present/gl_blend.h"
#include "present/gl_compose.h"
#include "present/gl_window.h"
#include "present/dynres.h"
#include "present/fg_generate.h"
#include "present/pacing.h"
#include "present/sw_frame.h"
#include "present/telemetry.h"
#include "state/probe.h"
#include "overlay/ovl_autocompile.h"
#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct DynresPlan {
    bool on = false;
    int32_t min_setting = 720;
    int32_t reference_lines = 240;
};

struct WindowPlan {
    bool planned = false;
    int scale = 1;
    int texture_filter = 0;
};

// The OpenGL renderer's place in the run: what start-up planned (the render
// thread, frame generation, the window, dynamic resolution) and how far the
// bring-up got. Main thread only; host_gl_setup_reset starts it over.
struct HostGlSetupState {
    bool render_thread_wanted = false;
    int frames_in_flight = 2;
    int bring_up_result = -1;  // -1 not tried yet, 1 up, 0 unavailable or shut down
    bool render_thread_tried = false;
    bool fg_requested = false;
    int fg_method = 0;
    DynresPlan dynres_plan;
    WindowPlan window_plan;
};
HostGlSetupState host_gl_setup;

}  // namespace

bool &host_gl_render_thread_wanted = host_gl_setup.render_thread_wanted;
int &host_gl_frames_in_flight = host_gl_setup.frames_in_flight;

void host_gl_setup_reset() { record_reset(host_gl_setup); }

namespace {

int dynres_gl_presents() { return present_gl_window_active() && rb_backend_kind() == RB_KIND_OPENGL; }
int dynres_request(int level) { return gl_dynres_request_level(level); }
double seconds_now() { return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency()); }
void dynres_step_stats(DynresStepStats *out) {
    GlDynresSnapshot snap{};
    gl_dynres_snapshot(&snap);
    out->deferred = snap.deferred;
    out->drain_ms = snap.drain_ms;
    out->copy_ms = snap.copy_ms;
    out->back_ms = snap.back_ms;
    out->wide_ms = snap.wide_ms;
    out->replaced = snap.replaced;
    out->wide_replaced = snap.wide_replaced;
}

void dynres_install_services() {
    DynresServices svc;
    svc.gl_presents = dynres_gl_presents;
    svc.ceiling = gl_dynres_ceiling;
    svc.current_level = gl_dynres_level;
    svc.request_level = dynres_request;
    svc.clock = seconds_now;
    svc.step_stats = dynres_step_stats;
    dynres_set_services(svc);
}

// The floor and target of the planned set-up, over the current ceiling.
void dynres_init_planned() {
    DynresParams p;
    p.requested = 1;
    p.guest_lines = host_gl_setup.dynres_plan.reference_lines > 0 ? host_gl_setup.dynres_plan.reference_lines : 240;
    const int32_t m = host_gl_setup.dynres_plan.min_setting;
    if (m <= -100)
        p.floor_multiplier = int(-(m + 100));
    else if (m == 1)
        p.floor_multiplier = 1;
    else if (m == -1 || m == -2) {
        SDL_DisplayMode mode;
        p.target_lines = SDL_GetCurrentDisplayMode(0, &mode) == 0 ? mode.h : 0;
    } else
        p.target_lines = m;
    dynres_params_from_env(&p);
    dynres_init(p);
}

// Sets the controller up once the renderer is in the window. The services
// are there even when it starts off, for a live change that turns it on.
void dynres_start() {
    dynres_install_services();
    if (!host_gl_setup.dynres_plan.on)
        return;
    gl_set_dynamic_resolution(1);
    gl_render_thread_set_dynres(1);
    dynres_init_planned();
}

void dynres_frame() {
    if (!dynres_status().enabled)
        return;
    DynresReadings r;
    host_gl_dynres_readings(&r);
    dynres_tick(r);
}
} // namespace

// One guest frame's readings for the controller.
void host_gl_dynres_readings(DynresReadings *out) {
    DynresReadings &r = *out;
    r = DynresReadings{};
    r.now = seconds_now();
    r.period = present_pacing.pacing_period_ms / 1000.0;
    const double f = double(present_clock().frequency);
    r.pacer_wait = f > 0 ? double(present_pace_wait_total()) / f : 0.0;
    r.game_started = cpu_game_started();
    r.fast_forward = host_fast_forward_active();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    r.no_display = info.disabled || info.depth24;
    r.movie_recent = mdec_active_within(2) ? 1 : 0;
    if (host_window)
        SDL_GL_GetDrawableSize(host_window, &r.window_w, &r.window_h);
    r.overlay_compile = overlay_compile_busy();
    r.state_load_hold = dynres_take_hold_request();
    // What presentation spent in blend waits, swaps and blended presents.
    PresentTimingSnapshot pt;
    gl_present_timing_snapshot(&pt);
    r.blend_wait = f > 0 ? double(pt.cadence_wait.ticks) / f : 0.0;
    r.swap = f > 0 ? double(pt.swap.ticks) / f : 0.0;
    r.blend_present = f > 0 ? double(pt.blend_present.ticks) / f : 0.0;
    r.blend_presents = pt.blend_present.count;
    r.render_thread = gl_render_thread_active();
    RenderThreadStats st;
    rb_thread_stats(&st);
    // The render thread's own frame timing (CPU and, with timer queries, GPU
    // time per frame) once it has timed frames; before that its busy time
    // without the swaps it waited in.
    GlRtTimes t{};
    gl_render_thread_times(&t);
    if (t.frames > 0) {
        r.rt_frames = t.frames;
        r.rt_cost_ns = double(t.cost_ns);
        r.rt_cpu_ns = double(t.cpu_ns);
        r.rt_gpu_ns = double(t.gpu_ns);
        r.rt_gpu_frames = t.gpu_frames;
    } else {
        r.rt_frames = st.frames_consumed;
        const double rt_swap = double(present_render_thread_swap_ns());
        r.rt_cpu_ns = std::max(0.0, double(st.render_busy_ns) - rt_swap);
        r.rt_cost_ns = r.rt_cpu_ns;
    }
    r.ring_wait_ns = double(st.backpressure_ns + st.ring_full_ns);
    // Frame generation's frames and their cost, read consistently.
    uint64_t gen_ns = 0;
    gl_rt_load_snapshot(&r.gen_frames, &r.gen_samples, &gen_ns);
    r.gen_ns = double(gen_ns);
}

namespace {
// The widescreen layer's native-wide questions and projection-correction
// draws reach the OpenGL renderer.
void stretch_settings(const WsStretchSettings &s) { gl_wide_set_backdrop_stretch(s.on, s.pct, 0, s.thresh, s.mode); }
}  // namespace

void host_gl_connect_native_wide() {
    GlWideProbes probes{};
    probes.wide_width = ws_wide_width;
    probes.surface_option = ws_native_wide_surface_active;
    probes.packet_tagged = ws_stretch_tag_probe;
    probes.packet_tag_recent = ws_packet_tag_recent;
    probes.untagged_option = ws_nw_untagged_option;
    gl_wide_set_probes(probes);
    ws_set_stretch_listener(stretch_settings);
    ws_set_projection_renderer({gl_wide_draw_active, gl_projected_oversize, gl_wide_fill_note, gl_texture_banks_usable});
    // The precision draw path hands triangle depths over while the
    // renderer's depth buffer (or another precision feature) wants them.
    pgxp_set_render_probe(gl_precise_vertices_wanted);
}

void host_gl_disconnect_native_wide() {
    gl_wide_set_probes(GlWideProbes{});
    ws_set_stretch_listener(nullptr);
    ws_set_projection_renderer(WsProjectionRenderer{});
    pgxp_set_render_probe(nullptr);
}

int host_gl_bring_up(int scale) {
    if (host_gl_setup.bring_up_result >= 0)
        return host_gl_setup.bring_up_result;
    gl_register_backend();
    host_gl_connect_native_wide();
    gl_set_requested_scale(scale);
    // The hidden context renders offscreen; nothing is presented.
    host_gl_setup.bring_up_result = gl_context_create(nullptr);
    return host_gl_setup.bring_up_result;
}

void host_gl_frame_generation_plan(bool on, int method) {
    host_gl_setup.fg_requested = on;
    host_gl_setup.fg_method = method == 1 ? 1 : 0;
    if (const char *v = env_raw("PSX_FRAME_GEN"))
        host_gl_setup.fg_requested = v[0] && v[0] != '0';
    if (const char *v = env_raw("PSX_FRAME_GEN_METHOD")) {
        if (!std::strcmp(v, "reprojection"))
            host_gl_setup.fg_method = 1;
        else if (!std::strcmp(v, "redraw"))
            host_gl_setup.fg_method = 0;
        else if (v[0])
            std::fprintf(stderr, "quorvanix: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", v);
    }
}

void host_gl_window_plan(int scale, int texture_filter) {
    host_gl_setup.window_plan.planned = true;
    host_gl_setup.window_plan.scale = scale < 1 ? 1 : scale;
    host_gl_setup.window_plan.texture_filter = texture_filter;
}

void host_gl_dynres_plan(bool on, int32_t min_setting, int32_t reference_lines) {
    host_gl_setup.dynres_plan.on = on;
    host_gl_setup.dynres_plan.min_setting = min_setting;
    host_gl_setup.dynres_plan.reference_lines = reference_lines;
}

void host_gl_dynres_live(bool dynamic, bool was_dynamic, bool rescaled) {
    // Planned at start-up it stays on; otherwise it follows the dynamic flag.
    if (!host_gl_setup.dynres_plan.on && !dynamic) {
        if (dynres_status().enabled) {
            gl_render_thread_set_dynres(0);
            gl_set_dynamic_resolution(0);
            dynres_stop();
        }
        return;
    }
    // A new scale is a new ceiling: the governors start again from it.
    if (!rescaled && was_dynamic && dynres_status().enabled)
        return;
    gl_set_dynamic_resolution(1);
    gl_render_thread_set_dynres(1);
    dynres_init_planned();
}

namespace {
// Set, not empty and not starting with '0'.
bool env_on(const char *v) { return v[0] != '\0' && v[0] != '0'; }
}  // namespace

void host_gl_window_effects(const StartupSettings &s, const GameRuntimeConfig *rt, int aa_override) {
    PresentGlEffects fx;
    if (rt) {
        fx.bloom = rt->bloom;
        fx.aa_mode = int(rt->antialiasing_mode);
        fx.post_shader = rt->post_shader.string();
        fx.scanlines = rt->scanlines ? 1 : 0;
        fx.scanline_strength = float(rt->scanline_strength);
    }
    if (aa_override >= 0) fx.aa_mode = aa_override;
    // The renderer's texture options; movie chroma smoothing also by switch.
    static const EnvSwitch fmv_chroma_switch{"PSX_FMV_CHROMA", EnvSwitch::OptIn};
    int lod = gl_texture_lod_get(), aniso = gl_texture_lod_aniso_get();
    if (rt) {
        lod = rt->texture_lod ? 1 : 0;
        aniso = rt->anisotropic_filtering;
    }
    lod = int(env_number("PSX_TEXTURE_LOD", lod));
    aniso = int(env_number("PSX_ANISO", aniso));
    if (rt || env_raw("PSX_TEXTURE_LOD") || env_raw("PSX_ANISO")) gl_texture_lod(lod, aniso);
    if ((rt && rt->fmv_chroma_smoothing) || fmv_chroma_switch.on()) gl_fmv_chroma(1);
    if (rt) gl_set_fmv_filter(rt->fmv_filter);
    // Blending precision and dithering: the game's values, the player's
    // settings, then the switches.
    int accurate = rt ? (rt->accurate_blending ? 1 : 0) : gl_accurate_blending_get();
    int dither = rt ? int(rt->dithering) : gl_dithering_get();
    if (s.has_accurate_blending) accurate = s.accurate_blending ? 1 : 0;
    if (s.has_dithering) dither = s.dithering;
    if (const char *v = env_raw("PSX_ACCURATE_BLENDING")) accurate = env_on(v) ? 1 : 0;
    dither = int(env_number("PSX_DITHERING", dither));
    gl_accurate_blending(accurate);
    gl_dithering(dither);
    if (rt) gl_set_texture_window_batching(rt->texture_window_batching ? 1 : 0);
    if (const char *v = env_raw("PSX_GL_TEXWIN_BATCH")) gl_set_texture_window_batching(env_on(v) ? 1 : 0);
    fx.interpolation = s.frame_interpolation ? 1 : 0;
    fx.present_rate = s.frame_interpolation_fps > 0 ? double(s.frame_interpolation_fps) : 0.0;
    fx.present_thread = s.present_thread ? 1 : 0;
    if (const char *v = env_raw("PSX_PRESENT_THREAD")) fx.present_thread = env_on(v) ? 1 : 0;
    if (env_raw("PSX_PRESENT_THREAD_SLOTS")) {
        const int64_t n = env_number("PSX_PRESENT_THREAD_SLOTS", 0);
        fx.present_slots = n < 1 || n > INT32_MAX ? 3 : int(n);
    }
    if (env_raw("PSX_RENDER_THREAD_FRAMES")) {
        const int64_t n = env_number("PSX_RENDER_THREAD_FRAMES", 0);
        host_gl_setup.frames_in_flight = n < 1 || n > INT32_MAX ? 2 : int(n);
    }
    if (const char *v = env_raw("PSX_SCANLINES")) fx.scanlines = env_on(v) ? 1 : 0;
    if (const char *v = env_raw("PSX_SCANLINE_STRENGTH")) {
        const double f = std::atof(v);
        if (f >= 0.0 && f <= 1.0) fx.scanline_strength = float(f);
    }
    host_scanlines_on = uint8_t(fx.scanlines);
    host_scanline_strength = fx.scanline_strength;
    present_gl_window_set_effects(fx);
    // Blending captures every present (the flip-following source is for
    // tools that ask for it).
    gl_set_interpolation_source(0);
    // The screen-colour model the start-up chose (PSX_SCREEN over it, as
    // for screenshots) colours the window's picture too.
    int model = gpu_color_profile();
    if (const char *v = env_raw("PSX_SCREEN")) gpu_color_profile_parse(v, &model);
    uint8_t *table = model != 0 ? gpu_color_table_build(model, -1.0) : nullptr;
    gl_present_set_colour_table(table && !gpu_color_table_is_raw(table) ? table : nullptr);
    gpu_color_table_free(table);
}

void host_gl_precision_settings(const GameRuntimeConfig *rt) {
    auto on_rule = [](const char *v) { return v[0] != '\0' && v[0] != '0'; };
    int depth = rt && rt->pgxp_depth_buffer ? 1 : 0;
    int colour = rt && rt->pgxp_color_correction ? 1 : 0;
    int seam = rt ? int(rt->pgxp_seam) : 0;
    float threshold = rt ? float(rt->pgxp_depth_threshold) : 4096.0f;
    if (const char *v = env_raw("PSX_PGXP_DEPTH")) depth = on_rule(v) ? 1 : 0;
    if (const char *v = env_raw("PSX_PGXP_COLOR")) colour = on_rule(v) ? 1 : 0;
    seam = int(env_number("PSX_PGXP_SEAM", seam));
    if (const char *v = env_raw("PSX_PGXP_DEPTH_THRESHOLD")) threshold = float(std::atof(v));
    gl_set_pgxp_depth(depth);
    gl_set_pgxp_color_perspective(colour);
    gl_set_pgxp_seam(seam);
    gl_set_pgxp_depth_threshold(threshold);
}

bool host_gl_window_planned() { return host_gl_setup.window_plan.planned; }

uint32_t host_gl_window_flags() {
    if (!host_gl_setup.window_plan.planned)
        return 0;
    gl_request_sdl_attributes();
    // A scale above 1, or one measured from the display, draws for the
    // display's own pixels.
    const bool dense =
        host_gl_setup.window_plan.scale > 1 || host_internal_resolution_setting(host_video_choice_last) == -1;
    return SDL_WINDOW_OPENGL | (dense ? uint32_t(SDL_WINDOW_ALLOW_HIGHDPI) : 0u);
}

int host_gl_window_attach(SDL_Window *window, int aspect_w, int aspect_h) {
    if (!host_gl_setup.window_plan.planned || !window || host_gl_setup.bring_up_result >= 0)
        return host_gl_setup.bring_up_result == 1 && present_gl_window_active() ? 1 : 0;
    gl_register_backend();
    host_gl_connect_native_wide();
    // "display" (or a supersample cut-off) is measured now that the window
    // knows its display.
    if (const int m = host_window_internal_scale(window, host_video_choice_last))
        host_gl_setup.window_plan.scale = m;
    gl_set_requested_scale(host_gl_setup.window_plan.scale);
    gl_set_swap_interval(host_driver_vsync_mode() == 2 ? -1 : host_driver_vsync_mode());
    if (host_gl_setup.dynres_plan.on)
        gl_set_dynamic_resolution(1);
    present_gl_window_prepare();
    host_gl_setup.bring_up_result = gl_context_create(window);
    if (host_gl_setup.bring_up_result != 1) {
        std::printf("quorvanix: OpenGL unavailable in the window; using the software renderer\n");
        host_renderer_kind = rb_backend_kind();
        return 0;
    }
    PresentGlWindowHooks hooks;
    hooks.text = host_osd_text_image;
    hooks.volume = host_osd_volume_image;
    hooks.menu = host_osd_menu_image;
    hooks.osd_dirty = host_osd_dirty;
    hooks.osd_clear_dirty = host_osd_clear_dirty;
    hooks.after_overlays = [](int w, int h) {
        input_hook_run_frame_capture(w, h);
        input_hook_run_present_overlay(w, h);
    };
    present_gl_window_set_hooks(hooks);
    gl_set_display_aspect(aspect_w, aspect_h);
    // The window is open, so the panel's refresh is known: temporal
    // blending starts from it (and its start-up line names it) rather than
    // from the 60 Hz it assumes while the refresh is unknown.
    if (present_pacing.guest_period_ms > 0)
        present_gl_window_set_rates(1000.0 / present_pacing.guest_period_ms, present_pacing.panel_hz);
    present_gl_window_attach(1);
    // Present timing records carry the guest frame they were made in.
    gl_perf_guest_frame = [] { return uint64_t(host_frame_counter); };
    // The post-load probe reports the window's present counters.
    StatePresentProbe probe;
    probe.reset = gl_present_probe_reset;
    probe.take = gl_present_probe_take;
    probe.rect_dirty = gl_present_rect_dirty;
    state_post_load_probe_set_present(probe);
    if (host_gl_setup.fg_requested) {
        // The geometry engine hands each triangle's view data to frame
        // generation while it is on.
        GteFgServices fg;
        fg.enabled = gl_frame_generation_get;
        fg.record = gl_fg_record_view;
        gte_fg_set_services(fg);
    }
    rb_select_backend(RB_KIND_OPENGL);
    // The GPU was reset on the software tables: give the OpenGL ones the same
    // starting point and the settings decided for the run.
    rb_init(gpu_vram());
    rb_set_scale(host_gl_setup.window_plan.scale);
    rb_texture_filter(host_gl_setup.window_plan.texture_filter);
    host_renderer_kind = rb_backend_kind();
    // The planned texture pack, now that the renderer exists.
    host_hd_textures_start();
    dynres_start();
    return host_renderer_kind == RB_KIND_OPENGL ? 1 : 0;
}

int host_gl_window_opened(int w, int h, bool hidden) {
    dbg_present_available = 1;
    // The OpenGL present shows a displayed buffer's native-wide surface, so
    // a game that asks for native-wide drawing gets it.
    host_aspect.present_wide = true;
    const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    std::printf("quorvanix: window %dx%d%s, OpenGL present (%s)\n", w, h, hidden ? " (hidden)" : "",
                renderer ? renderer : "?");
    present_log_cadence();
    return 0;
}

int host_gl_window_presents() { return present_gl_window_active() && rb_backend_kind() == RB_KIND_OPENGL; }

int host_gl_present_display(const GpuDisplayInfo &info, bool linear) {
    // A native-wide picture when the widescreen layer draws one for this
    // buffer; otherwise (or without a wide surface) the 4:3 display.
    if (ws_active() && !ws_bypassed() && cpu_game_started() && !info.depth24) {
        if (gl_present_wide_display(present_wide_display_x(info), info.y, info.height, linear ? 1 : 0, info.width,
                                    info.x))
            return present_gl_window_last_skipped() ? 0 : 1;
    }
    return gl_present_display(info.x, info.y, info.width, info.height, linear ? 1 : 0, 1);
}

void host_gl_present_pixels(const uint32_t *pixels, int w, int h, int lines, bool depth24) {
    // A 24-bit display (a movie): the HD movie matcher gets the stream's
    // facts. A 15-bit display built here (PSX_GL_FORCE_CPU_PRESENT) is no movie.
    const GlMovieStreamInfo stream = host_movie_stream_info();
    present_gl_window_pixels(pixels, w, h, lines, 1, depth24 ? 1 : 0, &stream);
}

void host_gl_present_blank() { present_gl_window_blank(); }

void host_gl_after_load() {
    if (!present_gl_window_active())
        return;
    // The render thread composes too: it is idle before presentation's
    // state changes under it.
    gl_render_sync("present_after_load");
    // The loaded CPU copy of VRAM goes onto the scaled surfaces whole (HD
    // textures rescanned, pending rects and the 24-bit latch taken afresh).
    gl_restage_vram_after_savestate();
    gl_invalidate_present_after_load();
}

double host_fg_display_rate(const PresentPacing &p) {
    // No frame-generation target rate is configured in this system.
    const double current = p.panel_hz > 0 ? p.panel_hz : 60.0;
    return p.vsync_mode == 2 && p.panel_max_hz > 0 ? p.panel_max_hz : current;
}

void host_pacing_note_renderer() {
    PresentPacing &p = present_pacing;
    p.gl_presents = present_gl_window_active() && rb_backend_kind() == RB_KIND_OPENGL ? 1 : 0;
    p.render_thread = gl_render_thread_active() ? 1 : 0;
}

void host_gl_frame_step() {
    host_pacing_note_renderer();
    const bool opengl = rb_backend_kind() == RB_KIND_OPENGL;
    if (opengl && present_gl_window_active()) {
        // The scanline hotkey, and the rates temporal blending follows; while
        // blending presents, its cadence paces the frames.
        const PresentGlEffects &fx = present_gl_window_effects();
        if (fx.scanlines != int(host_scanlines_on) || fx.scanline_strength != host_scanline_strength)
            present_gl_window_set_scanlines(host_scanlines_on, host_scanline_strength);
        if (present_pacing.guest_period_ms > 0)
            present_gl_window_set_rates(1000.0 / present_pacing.guest_period_ms, present_pacing.panel_hz);
        present_pacing.interpolation_pacing = present_gl_window_blending();
    }

    if (!host_gl_setup.render_thread_tried && (host_gl_setup.render_thread_wanted || host_gl_setup.fg_requested)) {
        // Once per run, with any renderer: a render thread asked for where
        // it cannot run says so.
        host_gl_setup.render_thread_tried = true;
        if (host_gl_setup.render_thread_wanted && opengl && gl_render_thread_start(host_gl_setup.frames_in_flight)) {
            std::printf("quorvanix: render thread on (OpenGL, %d frame(s) in flight)\n",
                        std::clamp(host_gl_setup.frames_in_flight, 1, 8));
            // The swaps now happen on the render thread (or the present
            // thread): the interval is set again for them.
            host_pacing_note_renderer();
            present_vsync_apply();
            present_log_cadence();
            present_gl_window_refresh_blending();
            if (host_gl_setup.fg_requested && present_gl_window_active() && !present_gl_window_blending()) {
                gl_frame_generation_method(host_gl_setup.fg_method);
                gl_frame_generation(1);
                std::printf("quorvanix: Smooth motion (frame generation) on (render thread, from surplus only)\n");
            } else if (host_gl_setup.fg_requested) {
                std::printf("quorvanix: Smooth motion (frame generation) needs a window without frame interpolation; off\n");
            }
        } else {
            if (host_gl_setup.render_thread_wanted)
                std::printf("quorvanix: render thread requested but not started (needs the OpenGL backend without "
                            "netplay, frame interpolation or a 24-bit display)\n");
            if (host_gl_setup.fg_requested)
                std::printf("quorvanix: Smooth motion (frame generation) needs the render thread; off\n");
        }
        std::fflush(stdout);
    }
    if (!opengl)
        return;
    if (gl_frame_generation_get()) {
        const double display = host_fg_display_rate(present_pacing);
        const double guest = present_pacing.guest_period_ms > 0 ? 1000.0 / present_pacing.guest_period_ms : 0.0;
        gl_set_frame_gen_rates(display, guest);
        fg_gl_guest_frame();
    }
    gl_render_thread_frame();
}

void host_gl_dynres_step() {
    if (rb_backend_kind() == RB_KIND_OPENGL)
        dynres_frame();
}

void host_gl_sync_for_present() {
    if (rb_backend_kind() != RB_KIND_OPENGL)
        return;
    gl_sync_cpu();
}

void host_gl_shutdown() {
    // The HD movie loaders end with the renderer (and after a failed start).
    fmvhd_shutdown();
    if (host_gl_setup.bring_up_result != 1)
        return;
    // Presents still in the ring are composed while the window is attached.
    gte_fg_set_services(GteFgServices{});
    if (gte_view_vertex_table_allocated())
        gte_view_vertex_table_enable(0);
    if (gl_frame_generation_get()) {
        // Drains the ring (and shows a held frame) before the counts are read.
        gl_frame_generation(0);
        const FgGenStats fs = fg_gl_stats();
        const FgScheduler *sc = fg_gl_scheduler();
        std::printf("quorvanix: frame generation: %llu generated, %llu real held, %llu plans, %llu flips, "
                    "%llu repeated presents, %llu refused (%s)\n",
                    (unsigned long long)fs.generated, (unsigned long long)fs.real, (unsigned long long)fs.plans,
                    (unsigned long long)sc->flips, (unsigned long long)sc->dups, (unsigned long long)sc->rejected,
                    sc->reject_why[0] ? sc->reject_why : "none");
    }
    if (gl_render_thread_active()) {
        gl_render_thread_stop_restore();
        RenderThreadStats st;
        rb_thread_stats(&st);
        std::printf("quorvanix: GL render thread stopped: %llu frames, %llu presents recorded (%llu dropped as stale), "
                    "%llu hand-overs\n",
                    (unsigned long long)st.frames_consumed, (unsigned long long)gl_render_thread_presents(),
                    (unsigned long long)gl_render_thread_presents_stale(), (unsigned long long)st.acquires);
    }
    dynres_shutdown();
    // Nothing presents any more: a frame capture has no frames left to see.
    input_hook_set_frame_capture(nullptr, nullptr);
    if (present_gl_window_active()) {
        state_post_load_probe_set_present(StatePresentProbe{});
        present_gl_window_attach(0);
    }
    gl_shutdown();
    host_gl_setup.bring_up_result = 0;
}
