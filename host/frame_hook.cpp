// host_frame_hook and host_frame_end: the host's work at every guest VBlank.
#include "modrt/hooks.h"
#include "modrt/runtime.h"
#include "host/frame_hook.h"
#include "host/overlay_session.h"
#include "launcher/boot_timing.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/globals.h"
#include "base/png.h"
#include "base/record.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_sched.h"
#include "core/machine/cpu_context.h"
#include "core/machine/services.h"
#include "debug/host_access.h"
#include "gpu/backend/renderer.h"
#include "base/clock.h"
#include "host/boot_watch.h"
#include "host/disc_select.h"
#include "gl/gl_backend.h"
#include "gl/gl_fg.h"
#include "host/gl_setup.h"
#include "host/hotkeys.h"
#include "host/media_menu.h"
#include "host/modal.h"
#include "host/netplay.h"
#include "gpu/core/gpu.h"
#include "host/osd.h"
#include "host/receipt.h"
#include "host/telemetry.h"
#include "host/smoothing.h"
#include "config/runtime_config.h"
#include "core/machine/bus.h"
#include "core/exec/dispatch.h"
#include "core/exec/interp.h"
#include "debug/host_rings.h"
#include "input/hooks.h"
#include "input/host_input.h"
#include "input/keybinds.h"
#include "input/pad.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/diag.h"
#include "media/cdrom/cdrom_state.h"
#include "media/mdec/mdec.h"
#include "gte/widescreen/ws.h"
#include "host/shutdown.h"
#include "host/window.h"
#include "present/dynres.h"
#include "present/gl_blend.h"
#include "present/gl_window.h"
#include "present/pacing.h"
#include "present/shot_burst.h"
#include "present/sw_frame.h"
#include "present/sw_present.h"
#include "present/telemetry.h"
#include "state/menu.h"
#include "state/probe.h"
#include "state/selfcheck.h"
#include "state/state.h"
#include "base/env_switch.h"

HostFrameSettings host_frame_settings;

void host_frame_settings_from_game(const GameRuntimeConfig &rc) {
    HostFrameSettings &s = host_frame_settings;
    s.fmv_skip_no_xa = rc.fmv_skip_no_xa;
    if (rc.fmv_skip_no_xa_hold >= 4 && rc.fmv_skip_no_xa_hold <= 3600) s.fmv_skip_no_xa_hold = rc.fmv_skip_no_xa_hold;
    s.fmv_skip_total_table = uint32_t(rc.fmv_skip_total_table);
    s.fmv_skip_movie_id = uint32_t(rc.fmv_skip_movie_id);
    if (rc.fmv_skip_end_total > 0) s.fmv_skip_end_total = uint16_t(rc.fmv_skip_end_total);
}

namespace {

// The per-frame pacing and display decisions that a new run or the end of
// a pause starts over (host_frame_state_reset). Main thread only.
struct FrameState {
    bool ff_toast_shown = false;
    int ff_decimation = 0;
    int turbo_load_run = 0;
    int turbo_hold = 0;
    int turbo_decimation = 0;
    bool blank_presented = false;
    bool refresh_pending = false;
    int black_frames = 0;        // 24-bit start
    bool depth24_armed = true;
    bool depth24_previous = false;
    // movie auto-skip
    uint32_t skip_last_count = 0;
    int skip_countdown = 0;
    int skip_decimation = 0;
    // FPS readout window
    uint64_t fps_start = 0;
    uint64_t fps_frames = 0;
    std::string base_title;
    bool base_title_saved = false;
} fstate;


// PSX_SHOT_AT_FRAME=<frame>:<path>: one screenshot of the window picture at
// that frame, and the display area it was built from beside it
// (<path>.display.png). Read once.
struct ShotAtFrame {
    bool read = false;
    uint64_t frame = 0;
    std::string path;
};

// What a pause keeps: the run's totals, whether the last frame ran
// accelerated, the load-transition ring, the screenshot asked for at one
// frame and the debug server's outstanding screenshot. Main thread only
// (the slow-present count is also read atomically by the freeze reports);
// host_frame_hook_reset starts it over with the pause state.
struct HostFrameRun {
    uint64_t turbo_frames = 0;
    int accelerated = 0;
    int sw_slow_presents = 0;
    HostFrameCounters counters{};
    ShotAtFrame shot_at;
    HostLoadTransition load_ring[kHostLoadTransitions] = {};
    uint64_t load_ring_total = 0;
    bool debug_shot_outstanding = false;
    uint64_t debug_shot_base = 0;
    bool game_menu_combo_latch = false;
    int fps_readout = -1;
    // This frame's turbo flag and whether its present step began, for the
    // post-load probe at the frame end's exit.
    bool turbo_now = false;
    bool present_reached = false;
};
HostFrameRun frame_run;

void read_shot_at_frame() {
    frame_run.shot_at.read = true;
    const char *v = env_raw("PSX_SHOT_AT_FRAME");
    if (!v || !*v) return;
    std::string s = v;
    size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= s.size()) return;
    char *end = nullptr;
    unsigned long long f = std::strtoull(s.substr(0, colon).c_str(), &end, 10);
    if (!end || *end) return;
    frame_run.shot_at.frame = f;
    frame_run.shot_at.path = s.substr(colon + 1);
}

bool write_display_png(const std::string &path, const uint32_t *px, int w, int h) {
    std::string rgb(size_t(w) * size_t(h) * 3, '\0');
    for (size_t i = 0; i < size_t(w) * size_t(h); i++) {
        rgb[i * 3] = char(px[i] >> 16);
        rgb[i * 3 + 1] = char(px[i] >> 8);
        rgb[i * 3 + 2] = char(px[i]);
    }
    return present_png_file_write(path, reinterpret_cast<const uint8_t *>(rgb.data()), w, h);
}

// The FPS readout: window title, status line and an stderr line once a second.
void fps_readout() {
    if (host_fps_readout < 0) host_fps_readout = env_switch_on_now("PSX_FPS_TELEMETRY", EnvSwitch::OptIn) ? 1 : 0;
    if (!host_fps_readout) return;
    uint64_t t = SDL_GetPerformanceCounter(), f = SDL_GetPerformanceFrequency();
    if (!f) f = 1;
    if (fstate.fps_start == 0) {
        fstate.fps_start = t;
        fstate.fps_frames = host_frame_counter;
        if (host_window && !fstate.base_title_saved) {
            const char *title = SDL_GetWindowTitle(host_window);
            fstate.base_title = title ? title : "";
            fstate.base_title_saved = true;
        }
        return;
    }
    if (t - fstate.fps_start < f) return;
    double secs = double(t - fstate.fps_start) / double(f);
    double game = double(host_frame_counter - fstate.fps_frames) / secs;
    bool pal = present_pacing.guest_period_ms >= 19.99;
    double speed = game / (pal ? 50.0 : 59.94);
    // The display's rate when presents come between the guest's frames:
    // frame interpolation's own rate when it has one, else the panel's
    // refresh; frame generation's target when it fills the display; 0 (not
    // shown) otherwise.
    double display = 0.0;
    if (host_gl_window_presents()) {
        const PresentGlEffects &fx = present_gl_window_effects();
        if (fx.interpolation)
            display = fx.present_rate > 0.0 ? fx.present_rate : present_pacing.panel_hz;
        else if (gl_frame_generation_get())
            display = gl_fg_target_hz() > 0.0 ? gl_fg_target_hz() : present_pacing.panel_hz;
    }
    if (!host_headless) {
        if (host_window) {
            char title[256];
            if (display > 0.0)
                std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]",
                              fstate.base_title.c_str(), game, speed, display);
            else
                std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", fstate.base_title.c_str(), game,
                              speed);
            PresentTimingStats st = present_timing_stats(1000, false);
            std::string full = title;
            char tail[96];
            std::snprintf(tail, sizeof tail, " [Present %.1f fps, %u hitch, max %u ms]", st.fps, st.hitches,
                          st.max_us / 1000);
            full += tail;
            SDL_SetWindowTitle(host_window, full.c_str());
        }
        char status[96];
        if (display > 0.0)
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", game, speed, display);
        else
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", game, speed);
        host_osd_set_status(status);
    }
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", game, speed,
                 (unsigned long long)host_frame_counter);
    std::fflush(stderr);
    fstate.fps_start = t;
    fstate.fps_frames = host_frame_counter;
}

// Load-transition ring: a record whenever the drive's read state, the
// game's data activity or turbo loading changes.

void note_load_transition(bool read, bool load, bool turbo) {
    if (frame_run.load_ring_total) {
        const uint64_t newest = (frame_run.load_ring_total - 1) & (kHostLoadTransitions - 1);
        const HostLoadTransition &last = frame_run.load_ring[newest];
        if (last.read == read && last.load == load && last.turbo == turbo) return;
    } else if (!read && !load && !turbo) {
        return;  // nothing has happened yet
    }
    frame_run.load_ring[frame_run.load_ring_total & (kHostLoadTransitions - 1)] =
        HostLoadTransition{uint32_t(host_frame_counter), uint32_t(SDL_GetTicks64()),
                           uint16_t(fstate.turbo_load_run > 0xFFFF ? 0xFFFF : fstate.turbo_load_run), uint8_t(read),
                           uint8_t(load), uint8_t(turbo)};
    ++frame_run.load_ring_total;
}

// Turbo loading: frames with disc data activity (the drive reading data
// for the started game) run faster.
bool turbo_step() {
    const HostFrameSettings &s = host_frame_settings;
    const bool read = core_services.cdrom_data_active() != 0;
    // The drive's post-load boost counts as loading too.
    const bool active = (read || cdrom_post_load_boost_active()) && cpu_game_started();
    // A self-check window runs as recorded: no turbo in it.
    if (!s.turbo_enabled || selfcheck_replaying()) {
        fstate.turbo_load_run = fstate.turbo_hold = 0;
        note_load_transition(read, active, false);
        return false;
    }
    bool on = false;
    if (active) {
        if (fstate.turbo_load_run < 0x100000) fstate.turbo_load_run++;
        if (fstate.turbo_load_run >= 4 || fstate.turbo_hold > 0) {
            fstate.turbo_hold = s.turbo_release_frames;
            on = true;
        }
    } else {
        fstate.turbo_load_run = 0;
        if (fstate.turbo_hold > 0) {
            fstate.turbo_hold--;
            on = true;
        }
    }
    // The BIOS boot skip runs accelerated until the game starts.
    if (bios_boot_skip_pending()) on = true;
    note_load_transition(read, active, on);
    return on;
}

// Movie auto-skip: armed while the MDEC decodes (4 frames with XA sound
// playing, the configured hold without), it ends the movie by writing the
// end value into the game's movie table, or holds Start on port 1.
bool auto_skip_step() {
    const HostFrameSettings &s = host_frame_settings;
    if (!s.auto_skip_fmv || selfcheck_replaying()) return false;
    const uint32_t count = mdec_decode_count();
    const bool xa = cdrom_xa_active();
    if (count != fstate.skip_last_count) {
        if (xa) fstate.skip_countdown = 4;
        else if (s.fmv_skip_no_xa) fstate.skip_countdown = s.fmv_skip_no_xa_hold;
    } else if (fstate.skip_countdown > 0) {
        fstate.skip_countdown--;
    }
    fstate.skip_last_count = count;
    if (fstate.skip_countdown <= 0 || !(xa || s.fmv_skip_no_xa)) return false;
    if (s.fmv_skip_total_table) {
        uint32_t id = mem_read8(s.fmv_skip_movie_id) & 0xFF;
        mem_host_write16(s.fmv_skip_total_table + 2 * id, s.fmv_skip_end_total);
    } else {
        sio_pad_set_buttons(0, 0xFFF7);
    }
    return true;
}

bool fast_forward_held() {
    if (host_fast_forward_latched) return true;
    if (host_frame_settings.fast_forward_toggle_mode) return false;
    if (host_window_focused() && SDL_WasInit(SDL_INIT_VIDEO)) {
        // Keys still held from starting the mouse capture do not count.
        uint8_t keys[512];
        input_keyboard_state_filtered(SDL_GetKeyboardState(nullptr), keys);
        if (core_services.input_hotkey_held(1, keys, uint32_t(SDL_GetModState()))) return true;
    }
    return core_services.input_binding_held(2, host_frame_settings.fast_forward_pad) != 0;
}

void pads_from_host(int32_t scripted1, int32_t scripted2) {
    // A self-check replay feeds the recorded input itself.
    if (selfcheck_input_owned()) return;
    uint16_t mashed = 0;
    if (scripted1 < 0 && selfcheck_mash_input(&mashed)) scripted1 = mashed;
    if (host_headless) {
        core_services.input_frame_headless(scripted1, scripted2);
    } else {
        core_services.input_update_pads(scripted1);
        core_services.input_set_pad2_buttons(scripted2);
        core_services.input_apply_hold_pads();
    }
    // The debug override's pad type, connection and sticks ride on its word.
    core_services.dbg_scripted_pad_apply(0);
    // What port 1 now holds, for a self-check window being recorded.
    uint8_t axes[4];
    sio_pad_axes(0, axes);
    selfcheck_record_pad(0, sio_pad_buttons(0), axes[0], axes[1], axes[2], axes[3], sio_pad_mode(0));
}

// The debug server's present-shot request rides on the next present.
bool take_debug_shot() {
    char path[512];
    if (!dbg_present_shot_take(path, sizeof path)) return false;
    if (present_screenshot_request(path)) return true;
    dbg_present_shot_complete(0);
    return false;
}

// A debug-server screenshot is complete when the present layer says so: at
// the next present for one picture, after the last frame of a burst. The
// request rides on whichever present comes next.

template <class Present> void present_with_debug_shot(Present present) {
    if (!frame_run.debug_shot_outstanding) {
        uint64_t before = present_screenshot_completed();
        if (take_debug_shot()) {
            frame_run.debug_shot_outstanding = true;
            frame_run.debug_shot_base = before;
        }
    }
    const uint64_t span_start = dbg_host_span_now();
    present();
    dbg_host_span_record(kDbgSpanFramePresent, span_start, 0);
    // The boot-timing mark of the game's first presented frame.
    static bool first_presented = false;
    if (!first_presented) {
        first_presented = true;
        boot_timing_mark("host:first_frame");
    }
    if (frame_run.debug_shot_outstanding && present_screenshot_completed() != frame_run.debug_shot_base) {
        frame_run.debug_shot_outstanding = false;
        dbg_present_shot_complete(present_screenshot_last_ok());
    }
}

void present_and_complete() {
    present_with_debug_shot([] { present_sw_present_frame(); });
}

void present_blank(const GpuDisplayInfo &) {
    // A display that stays off is presented once, unless the save-state
    // picker is drawn over it.
    if (fstate.blank_presented && !fstate.refresh_pending && !state_menu_is_shown()) {
        frame_run.counters.held++;
        return;
    }
    fstate.blank_presented = true;
    fstate.refresh_pending = false;
    if (host_gl_window_presents()) {
        present_with_debug_shot([] { host_gl_present_blank(); });
        frame_run.counters.blank++;
        present_count_presented();
        return;
    }
    if (!present_sw_draw_blank()) return;
    present_latency_mark(2);
    present_and_complete();
    present_latency_mark(3);
    frame_run.counters.blank++;
    present_count_presented();
}

// The present step: the display area built on the CPU and shown through the
// software present.
// The OpenGL window's present of a 15-bit display: composed on the GPU
// from the renderer's surface. The PSX_SHOT_AT_FRAME display area is built
// on the CPU from a read-back of the same surface.
void present_frame_gl(const GpuDisplayInfo &info) {
    if (!frame_run.shot_at.read) read_shot_at_frame();
    const bool shot = !frame_run.shot_at.path.empty() && host_frame_counter == frame_run.shot_at.frame;
    if (shot) present_screenshot_request(frame_run.shot_at.path);
    bool drawn = false;
    present_with_debug_shot([&] { drawn = host_gl_present_display(info, host_frame_settings.smooth_output) != 0; });
    if (shot) {
        // After the present (which a render thread may still be drawing: the
        // sync waits for it), so both pictures come from the same VRAM.
        host_gl_sync_for_present();
        SwFrame frame;
        if (present_sw_pixels_reserve(size_t(info.width) * size_t(info.height)) &&
            present_build_display(info, present_sw_pixels(), present_sw_pixels_capacity(), 0, nullptr, &frame))
            write_display_png(frame_run.shot_at.path + ".display.png", present_sw_pixels(), frame.width,
                              frame.height);
    }
    present_gpu_timeline_push(kTimelinePresent, 3, uint64_t(uint32_t(info.y) << 16 | uint32_t(info.x & 0xFFFF)));
    if (drawn) {
        frame_run.counters.presents++;
        present_count_presented();
    } else {
        // Nothing changed: the window keeps showing the last frame.
        frame_run.counters.held++;
    }
}

void present_frame() {
    const bool gl = host_gl_window_presents();
    // A refresh shows what the CPU wrote since the last draw.
    if (gl && fstate.refresh_pending) gl_flush_cpu_uploads();
    // A picture built on the CPU reads the CPU copy, brought up to date.
    if (!gl) host_gl_sync_for_present();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // The first two frames of a movie starting on a 24-bit display are black
    // (it shows no stale rows). A movie is playing while the display is
    // 24-bit and the decoder worked within the last 3 units; a display that
    // goes back to 15 bits, or a 24-bit one without a decode for 30 units,
    // arms this again, so a movie following the last one closely does not
    // black out twice.
    bool now24 = info.depth24 != 0;
    const bool movie_now = now24 && mdec_active_within(3);
    if (!now24) {
        fstate.black_frames = 0;
        fstate.depth24_armed = true;
    } else if (!mdec_active_within(30)) {
        fstate.depth24_armed = true;
    }
    if (movie_now && !fstate.depth24_previous && fstate.depth24_armed) {
        fstate.black_frames = 2;
        fstate.depth24_armed = false;
    }
    fstate.depth24_previous = movie_now;
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        host_display_snapshot_push(0, info.width, info.height, info.width);
        host_60fps_smoothing_reset();
        present_blank(info);
        return;
    }
    fstate.blank_presented = false;
    fstate.refresh_pending = false;
    // Kind 1 when no widescreen is possible for this frame, 2 for the
    // native-wide picture (the displayed buffer's wide surface), else 3.
    const bool no_wide = info.depth24 || !cpu_game_started() || ws_bypassed();
    // Temporal interpolation rests while no widescreen is possible for the
    // frame (a 24-bit display, the game not started yet, a 2D scene) and
    // while a movie decodes: blending such frames shows ghosts. Otherwise,
    // also after a held frame, it blends again from this real frame on.
    if (gl) gl_set_interpolation_suspended(no_wide || mdec_active_within(2) ? 1 : 0);
    // PSX_GL_FORCE_CPU_PRESENT keeps the OpenGL window on frames built on
    // the CPU (a check of the renderer's own compose).
    static const EnvSwitch force_cpu_present{"PSX_GL_FORCE_CPU_PRESENT", EnvSwitch::OptIn};
    if (gl && !now24 && !force_cpu_present.on()) {
        // The renderer composes the frame; its geometry is recorded as for
        // a frame built here.
        const bool wide = !no_wide && ws_active() && rb_has_wide_display();
        host_display_snapshot_push(no_wide ? 1 : wide ? 2 : 3, info.width, info.height,
                                   wide ? info.width + ws_margin_px2() : info.width);
        present_frame_gl(info);
        return;
    }
    if (gl) host_gl_sync_for_present();
    int lines = (info.depth24 && info.full_height > 0) ? info.full_height : info.height;
    bool wide = !gl && !no_wide && ws_active() && rb_has_wide_display();
    int wide_width = 0;
    if (wide) {
        ws_view_update();  // the surface extent follows the display's current width
        wide_width = ws_surface_width();
        wide = wide_width > info.width;
    }
    int f = std::clamp(std::max(present_sw_scale(), rb_get_scale()), 1, 4);
    if (!present_sw_pixels_reserve(size_t(wide ? wide_width : info.width) * size_t(std::max(info.height, lines)) *
                                   size_t(f * f))) {
        frame_run.counters.skipped++;
        present_count_skipped();
        return;
    }
    SwFrame frame;
    bool fell_back = false;
    if (wide && !present_build_wide_display(info, wide_width, present_sw_pixels(), present_sw_pixels_capacity(), &frame)) {
        wide = false;  // no wide surface for this buffer (yet): the plain display this frame
        fell_back = true;
    }
    host_display_snapshot_push(no_wide ? 1 : wide ? 2 : 3, info.width, lines, wide ? wide_width : info.width)->fallback =
        fell_back ? 1 : 0;
    if (!wide && !present_build_display(info, present_sw_pixels(), present_sw_pixels_capacity(),
                                        host_frame_settings.depth24_trailing_margin, &fstate.black_frames, &frame)) {
        frame_run.counters.skipped++;
        present_count_skipped();
        return;
    }
    uint32_t *px = present_sw_pixels();
    host_60fps_smoothing(px, frame.width, frame.height, !no_wide);
    if (host_frame_blend_enabled() && !wide && !frame.depth24 && present_sw_scale() <= 1 &&
        !host_60fps_smoothing_enabled())
        host_frame_blend(px, frame.width, frame.height);
    bool nearest = frame.depth24 || !host_frame_settings.smooth_output;
    if (gl) {
        if (!frame_run.shot_at.read) read_shot_at_frame();
        if (!frame_run.shot_at.path.empty() && host_frame_counter == frame_run.shot_at.frame) {
            present_screenshot_request(frame_run.shot_at.path);
            write_display_png(frame_run.shot_at.path + ".display.png", present_sw_pixels(), frame.width,
                              frame.height);
        }
        present_with_debug_shot([&] {
            host_gl_present_pixels(present_sw_pixels(), frame.width, frame.height, frame.lines, frame.depth24);
        });
        frame_run.counters.presents++;
        present_count_presented();
        return;
    }
    // The wide picture fills the logical width, which already follows the
    // display aspect; everything else keeps the 4:3 framing.
    if (!present_sw_draw(frame.width, frame.height, frame.lines, !wide, nearest)) {
        frame_run.counters.skipped++;
        present_count_skipped();
        return;
    }
    present_gpu_timeline_push(kTimelinePresent, 3, uint64_t(uint32_t(info.y) << 16 | uint32_t(info.x & 0xFFFF)));
    if (!frame_run.shot_at.read) read_shot_at_frame();
    if (!frame_run.shot_at.path.empty() && host_frame_counter == frame_run.shot_at.frame) {
        present_screenshot_request(frame_run.shot_at.path);
        write_display_png(frame_run.shot_at.path + ".display.png", present_sw_pixels(), frame.width, frame.height);
    }
    present_latency_mark(2);
    const PresentClock &c = present_clock();
    uint64_t t0 = c.now();
    present_and_complete();
    uint64_t took = c.now() - t0;
    present_latency_mark(3);
    frame_run.counters.presents++;
    present_count_presented();
    // Three presents slower than 250 ms: renderer vsync off for the rest of
    // the run rather than a stalled vsync holding the guest.
    if (!present_pacing.sw_vsync_disabled && c.frequency && took * 4 > c.frequency) {
        if (++frame_run.sw_slow_presents > 2 && present_sw_renderer() &&
            SDL_RenderSetVSync(present_sw_renderer(), 0) == 0) {
            present_pacing.sw_vsync_disabled = 1;
            std::printf("quorvanix: software present: renderer vsync off after slow presents\n");
        }
    }
}

// A pacer wait, counted under section timing.
void paced_wait(double ms) {
    uint64_t t0 = host_section_timing() ? host_perf_now() : 0;
    present_pace_wait(ms);
    host_perf_add(kSectionPacing, t0);
}

// Serves SIGINT / SIGTERM at the frame boundary.
void serve_exit_signal() {
    int sig = host_pending_exit_signal();
    if (!sig) return;
    const char *origin = sig == SIGINT ? "signal_sigint" : "signal_sigterm";
    std::printf("quorvanix: %s received; ending the run\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    host_exit_orderly(origin);
}

// A disc the check found unbootable whose boot has now stalled: said in
// the log; a headless run ends with code 1 through the orderly shutdown, a
// window keeps the notice on screen.
void serve_boot_watch() {
    uint64_t commands = 0;
    cdrom_history_view(&commands);
    const uint64_t drive = commands + uint64_t(cdrom_data_sector_count());
    if (host_boot_watch_frame(host_clock_ms(), host_frame_counter, drive, cpu_game_started() != 0) ==
        kBootWatchStalled) {
        std::fprintf(stderr, "quorvanix: %s\n", host_boot_watch_message().c_str());
        std::fflush(stderr);
        if (host_headless) host_exit_orderly("boot_stalled", 1);
    }
    if (host_boot_watch_stalled() && !host_headless && !*host_osd_toast_text())
        host_osd_toast(host_boot_watch_notice().c_str(), 60000);
}

void frame_end_steps();

// Back and the left-stick button of port 1's gamepad held together open
// the disc Game menu, once per pairing (the loop leaves the latch set when
// the pair closed it and is still held): only for the window that has the
// input focus and not over the save-state slot picker.
void game_menu_combo_poll() {
    SDL_GameController *pad = input_host_gamepad();
    const bool held = pad && SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_BACK) &&
                      SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_LEFTSTICK);
    if (held && !host_game_menu_combo_latch && host_window_focused() && !state_menu_is_open())
        host_media_open_game_menu();
    host_game_menu_combo_latch = held;
}

}  // namespace

bool &host_game_menu_combo_latch = frame_run.game_menu_combo_latch;
int &host_fps_readout = frame_run.fps_readout;

HostFrameCounters host_frame_counters() { return frame_run.counters; }

std::vector<HostFrameCallback> &host_frame_callbacks() {
    static std::vector<HostFrameCallback> callbacks;
    return callbacks;
}

void host_serve_exit_signal() { serve_exit_signal(); }

void host_frame_after_modal() {
    // The pause is not a late frame, and the next frame replaces the held
    // picture even when the display is off. Dynamic resolution does not
    // judge the frames right after it.
    present_pace_reset();
    fstate.refresh_pending = true;
    dynres_hold_request = 2.0;
}

void host_present_held_frame() {
    if (host_gl_window_presents()) {
        present_with_debug_shot([] { present_gl_window_hold_last(); });
        return;
    }
    if (!present_sw_draw_held()) return;
    present_latency_mark(2);
    present_and_complete();
    present_latency_mark(3);
}

bool host_mouse_capture_allowed(int32_t scripted) {
    return scripted < 0 && !host_headless && !selfcheck_replaying() && !mod_memory_hooks_active &&
           !state_menu_is_open() && !input_post_menu_guard_now() && !input_hook_menu_grab();
}

void host_frame_hook() {
    serve_exit_signal();
    frame_run.counters.hooks++;
    host_video_standard_pacing();
    host_frame_end();
    host_gl_frame_step();
    // The anchor sees the frame at the scale it was drawn; the controller's
    // step to a new scale comes after it.
    selfcheck_present_anchor();
    host_gl_dynres_step();
}

void host_frame_end() {
    frame_run.turbo_now = false;
    frame_run.present_reached = false;
    frame_end_steps();
    // Every way out: the guest resumes now, and the post-load probe sees
    // how this frame ended.
    host_perf_section_start();
    state_post_load_probe_tick(frame_run.turbo_now ? 1 : 0, frame_run.present_reached ? 1 : 0);
}

namespace {

void frame_end_steps() {
    // A state loaded during the last frame has been resumed from: the core
    // treats the frames from here on as ordinary ones again.
    hle_clear_state_restored();
    core_services.dbg_poll();
    host_frame_counter++;
    const uint64_t frame = host_frame_counter;
    int32_t scripted1 = core_services.dbg_scripted_pad_word(0);
    int32_t scripted2 = core_services.dbg_scripted_pad_word(1);
    input_mouse_set_window(host_window, host_mouse_capture_allowed(scripted1));
    host_startup_receipt(frame);
    present_frame_report(frame);
    host_perf_diag_init();
    if (host_section_timing()) {
        host_perf_guest_done();
        host_bench_window(host_perf_now());
    }
    host_runtime_cadence();
    fps_readout();
    host_stack_depth_sample(frame);
    {
        uint64_t t0 = host_section_timing() ? host_perf_now() : 0;
        host_overlay_capture_tick();
        host_perf_add(kSectionCapture, t0);
        t0 = host_section_timing() ? host_perf_now() : 0;
        host_overlay_provider_poll();
        host_perf_add(kSectionProvider, t0);
    }
    {
        uint64_t overlay_lookups = 0;
        cpu_static_overlay_counters(&overlay_lookups, nullptr, nullptr, nullptr);
        dbg_frame_wall_record(uint32_t(frame), uint32_t(interp_insn_count), uint32_t(overlay_lookups));
    }
    {
        // A plugin's frame query asks for a disc (its number, with the
        // query's answer as the request); the media layer changes to it once
        // per requested disc and says so when it cannot.
        int disc = 0;
        const int requested = mod_frame_query(&disc);
        if (host_media_auto_select(disc, requested) >= 1)
            host_osd_toast("Disc unavailable. Open game menu to choose another.", 5000);
    }
    core_services.input_update_shortcut_buttons();
    serve_boot_watch();
    if (!host_headless) {
        input_mouse_set_window(host_window, host_mouse_capture_allowed(scripted1));
        host_poll_events();
        host_menu_actions();
        host_pad_shortcuts_poll();
        game_menu_combo_poll();
        host_fast_forward_poll();
    }
    // The modal loops hold the guest here, at the frame boundary.
    if (state_menu_is_open()) host_savestate_slot_loop();
    if (host_game_menu_open()) host_game_menu_loop();
    if (input_focus_depth() > 0) host_menu_pause_loop();
    pads_from_host(scripted1, scripted2);
    selfcheck_frame_tick(0);
    // A run that asked for a number of self-check windows ends once they
    // are reported, as a player's quit does.
    if (selfcheck_finished()) host_exit_orderly("selfcheck_done");
    state_frame_tick(frame);
    if (!host_headless) core_services.input_update_rumble();
    present_latency_begin();
    // The drive's post-load boost counts down in frames; a replay leaves
    // the drive as the recording had it.
    if (!selfcheck_replaying()) cdrom_boost_tick();
    bool turbo = turbo_step();
    if (turbo) frame_run.turbo_frames++;
    frame_run.turbo_now = turbo;
    const bool skipping = auto_skip_step();
    bool ff = fast_forward_held();
    // A self-check replay feeds no sound: the frames it replays were heard.
    if (!selfcheck_replaying())
        core_services.audio_frame_update(skipping ? 1 : 0, turbo && host_frame_settings.turbo_audio_sink ? 1 : 0);
    frame_run.accelerated = (turbo || skipping) ? 1 : 0;
    for (HostFrameCallback callback : host_frame_callbacks()) callback();
    if (!host_aspect.game_started && cpu_game_started()) host_aspect_game_started();
    host_window_aspect_refresh();
    if (host_aspect.game_started) host_apply_display_aspect();
    if (host_headless) return;

    host_refresh_pacing(0, 0);
    const double period = present_pacing.pacing_period_ms;
    bool paced = false;
    if (ff) {
        double speed = present_fast_forward_speed();
        int divisor = speed < 0.0 ? 4 : int(std::ceil(speed));
        frame_run.accelerated = 1;
        if (!fstate.ff_toast_shown && !host_fast_forward_latched) {
            char text[40];
            if (speed < 0.0) std::snprintf(text, sizeof text, "Fast forward: max");
            else std::snprintf(text, sizeof text, "Fast forward: %.1fx", speed);
            host_osd_toast(text, 900);
        }
        fstate.ff_toast_shown = true;
        if (speed >= 1.0 && period > 0.0) {
            paced_wait(period / speed);
            present_latency_mark(1);
        }
        paced = true;
        fstate.ff_decimation = (fstate.ff_decimation + 1) % std::max(divisor, 1);
        if (fstate.ff_decimation != 0) {
            frame_run.counters.skipped++;
            present_count_skipped();
            return;
        }
    } else {
        fstate.ff_decimation = 0;
        fstate.ff_toast_shown = false;
    }
    if (turbo) {
        if (host_frame_settings.turbo_factor >= 2 && period > 0.0 && !ff) {
            paced_wait(period / host_frame_settings.turbo_factor);
            present_latency_mark(1);
            paced = true;
        }
        fstate.turbo_decimation = (fstate.turbo_decimation + 1) % 30;
        if (fstate.turbo_decimation != 0) {
            frame_run.counters.skipped++;
            present_count_skipped();
            return;
        }
    }
    if (skipping) {
        fstate.skip_decimation = (fstate.skip_decimation + 1) % 30;
        if (fstate.skip_decimation != 0) {
            frame_run.counters.skipped++;
            present_count_skipped();
            return;
        }
    }
    // The self-check's windows run at the host's full speed.
    const bool replaying = selfcheck_replaying() != 0;
    if (!paced && !replaying && host_needs_pacing_wait()) {
        paced_wait(period);
        present_latency_mark(1);
    }
    if (host_frame_settings.low_latency_input && !replaying) {
        // The late input sample: the gamepads as they are now, and with the
        // mouse captured for the game its events too, so the pads carry what
        // happened during the wait.
        SDL_GameControllerUpdate();
        if (input_mouse_active()) {
            input_mouse_set_window(host_window, host_mouse_capture_allowed(scripted1));
            host_poll_events();
            host_menu_actions();
            if (state_menu_is_open()) host_savestate_slot_loop();
            if (input_focus_depth() > 0) host_menu_pause_loop();
            input_mouse_set_window(host_window, host_mouse_capture_allowed(scripted1));
        } else {
            SDL_PumpEvents();
        }
        pads_from_host(scripted1, scripted2);
        present_latency_restamp_input();
    }
    if (gpu_display24_width_unsettled()) {
        frame_run.counters.skipped++;
        present_count_skipped();
        return;
    }
    uint64_t t0 = host_section_timing() ? host_perf_now() : 0;
    frame_run.present_reached = true;
    present_frame();
    host_perf_add(kSectionPresent, t0);
}

}  // namespace

void host_frame_state_reset() {
    // The window's own title is kept: the readout's next window writes its
    // figures after it, not after the figures of the last one.
    std::string base_title = std::move(fstate.base_title);
    const bool base_title_saved = fstate.base_title_saved;
    record_reset(fstate);
    fstate.base_title = std::move(base_title);
    fstate.base_title_saved = base_title_saved;
    host_60fps_smoothing_reset();
    present_pace_reset();
    core_services.gpu_clear_deferred_hooks();
}

void host_frame_hook_reset() {
    host_frame_state_reset();
    fstate.base_title.clear();
    fstate.base_title_saved = false;
    record_reset(frame_run);
}

uint64_t host_turbo_frames() { return frame_run.turbo_frames; }

uint64_t host_load_transition_count() { return frame_run.load_ring_total; }
bool host_load_transition_get(uint64_t sequence, HostLoadTransition *out) {
    const uint64_t total = frame_run.load_ring_total;
    if (sequence >= total || total - sequence > kHostLoadTransitions) return false;
    if (out) *out = frame_run.load_ring[sequence & (kHostLoadTransitions - 1)];
    return true;
}

void host_selfcheck_apply_pad(int port, const SelfcheckPadFrame &frame) {
    // Port 1 is the one the host feeds and records.
    if (port != 0) return;
    sio_pad_set_buttons(0, frame.buttons);
    sio_pad_set_axes(0, frame.axis0, frame.axis1, frame.axis2, frame.axis3);
    // The recorded mode (digital, analog, JogCon, NeGcon) comes back too; a
    // mouse is a device of its own, not a mode, and stays as it is.
    if (sio_pad_mode(0) != PAD_MOUSE && frame.mode <= PAD_NEGCON && frame.mode != sio_pad_mode(0))
        sio_pad_apply_mode(0, frame.mode);
}

void host_frame_after_load_reset() {
    // The restored memory may predate the mod plan's executable patches.
    mod_plan_reapply();
    // The machine jumped: the next frame decides the display mode afresh,
    // no earlier picture is blended in, the pacer starts a new deadline,
    // and a 24-bit picture restored by the load is not blacked out as a
    // movie that has just started.
    fstate.blank_presented = false;
    fstate.refresh_pending = true;
    fstate.black_frames = 0;
    fstate.depth24_previous = gpu_display_is_24bit() != 0 && mdec_active_within(3);
    fstate.depth24_armed = gpu_display_is_24bit() == 0;
    host_60fps_smoothing_reset();
    present_pace_reset();
    present_sw_invalidate();
    host_gl_after_load();
    dynres_hold_request = 2.0;
}

int host_fast_forward_active() { return frame_run.accelerated; }

uint32_t host_present_slow_count() {
    return uint32_t(__atomic_load_n(&frame_run.sw_slow_presents, __ATOMIC_RELAXED));
}

void host_fps_readout_toggle() {
    if (host_fps_readout < 0) host_fps_readout = env_switch_on_now("PSX_FPS_TELEMETRY", EnvSwitch::OptIn) ? 1 : 0;
    host_fps_readout = host_fps_readout ? 0 : 1;
    if (!host_fps_readout) {
        if (host_window && fstate.base_title_saved) SDL_SetWindowTitle(host_window, fstate.base_title.c_str());
        host_osd_set_status(nullptr);
    }
    fstate.base_title.clear();
    fstate.base_title_saved = false;
    fstate.fps_start = fstate.fps_frames = 0;
    host_osd_toast(host_fps_readout ? "FPS readout on" : "FPS readout off", 1500);
}
