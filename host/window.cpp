// Window, audio and software-present set-up; fullscreen; refresh pacing.
#include "host/window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <stb/stb_image.h>

#include "base/file_read.h"
#include "base/globals.h"
#include "base/paths.h"
#include "base/report.h"
#include "core/machine/clock.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "core/machine/cpu_context.h"
#include "gpu/backend/renderer.h"
#include "gte/engine/gte.h"
#include "gte/widescreen/ws.h"
#include "host/modal.h"
#include "media/spu/spu.h"
#include "host/mod_session.h"
#include "debug/host_access.h"
#include "host/gl_setup.h"
#include "host/osd.h"
#include "gl/gl_wide.h"
#include "present/gl_compose.h"
#include "present/gl_window.h"
#include "present/gl_blend.h"
#include "present/pacing.h"
#include "present/sw_present.h"
#include "present/telemetry.h"
#include "base/env_switch.h"

SDL_Window *host_window = nullptr;

bool host_window_focused() {
    return !host_window || (SDL_GetWindowFlags(host_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}
HostAspectState host_aspect;
HostFullscreenState host_fullscreen_state;
int host_fullscreen_preferred = 0;

namespace {

struct RefreshState {
    int last_display = -2;
    uint64_t last_query_ms = 0;
    uint32_t last_standard_changes = 0xFFFFFFFFu;
} refresh;

bool video_started_here = false;

void message_box(HostMessageKind kind, const char *title, const char *text) {
    // The box holds the main thread, and with it the guest, until it is closed.
    HostModalScope modal;
    SDL_ShowSimpleMessageBox(kind == HostMessageKind::error ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION,
                             title, text, nullptr);
}

void wait_for_window(SDL_Window *) {
    // SDL applies most window changes at once on X11; pumping lets the
    // window manager's answer arrive before the next step reads geometry.
    SDL_PumpEvents();
}

}  // namespace

bool host_display_probe() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::printf("quorvanix: no display available (%s); running headless\n", SDL_GetError());
        std::fflush(stdout);
        return false;
    }
    video_started_here = true;
    return true;
}

void host_window_size(int width_setting, bool bounds_known, int uw, int uh, int an, int ad, int *out_w, int *out_h) {
    if (an <= 0 || ad <= 0) an = 4, ad = 3;
    int k = 2;
    if (bounds_known && uh * 2 / 720 > 1) k = uh * 2 / 720;
    int w = width_setting > 0 ? width_setting : an * k * 240 / ad;
    w = std::max(w, 640);
    if (bounds_known) {
        w = std::min(w, uw);
        if (ad * w / an > uh) w = uh * an / ad;
    }
    *out_w = w;
    *out_h = ad * w / an;
}

namespace {

// The sound layer's feed tick becomes the guest's audio hook: the core runs
// it at every VBlank and, while the guest has the SPU interrupt enabled, at
// every 768-cycle sample boundary. Each run hands on only the frames the
// chip made since the last one, so the per-frame feed and the tick never
// deliver a frame twice. The SPU's output is held while the host says so;
// one tick now starts the feed.
void install_audio_tick() {
    tmr_set_audio_hook(core_services.audio_feed_tick);
    spu_set_output_gate(host_spu_output_held);
    core_services.audio_feed_tick();
}

}  // namespace

int host_front_end_headless(bool hidden_gl) {
    core_services.audio_stats_reset();
    install_audio_tick();
    if (!hidden_gl) {
        std::printf("quorvanix: headless frontend enabled\n");
        std::fflush(stdout);
        return 0;
    }
    // A run that validates the OpenGL renderer without a window is worth
    // nothing in software: when the context did not come up it ends here.
    if (rb_backend_kind() != RB_KIND_OPENGL) {
        std::fprintf(stderr, "quorvanix: hidden OpenGL validation unavailable; refusing fallback\n");
        host_gl_shutdown();
        return 1;
    }
    // Nothing is presented: no frame blending, at the NTSC rate.
    gl_set_interpolation(0, 59.94, 0.0, 0.0, 0);
    present_set_backend("opengl");
    present_set_mode(0);
    std::printf("quorvanix: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
    std::fflush(stdout);
    return 0;
}

int host_front_end_open(const HostWindowPlan &plan) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, plan.antialiasing ? "1" : "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
    // The window front end owns SIGINT and SIGTERM (they end the run at
    // the next frame boundary), not SDL.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

    Uint32 want = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
    if ((SDL_WasInit(want) & want) != want && SDL_InitSubSystem(want) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    host_set_message_box_hook(message_box);
    core_services.input_refresh_port_device();
    core_services.audio_stats_reset();

    // Audio: the sound layer opens the device stream and its resampler;
    // without it (or without a device) the game runs silent.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        if (core_services.audio_output_open(plan.legacy_audio ? 1 : 0) != 0)
            std::printf("quorvanix: audio output unavailable; running silent\n");
    }
    install_audio_tick();

    Uint32 flags = SDL_WINDOW_RESIZABLE | host_gl_window_flags();
    int fullscreen = plan.fullscreen;
    if (plan.hidden) {
        fullscreen = 0;
        flags |= SDL_WINDOW_HIDDEN;
    }
    SDL_Rect bounds{};
    bool known = SDL_GetDisplayUsableBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0;
    int w = 0, h = 0;
    host_window_size(plan.width_setting, known, bounds.w, bounds.h, plan.aspect_w, plan.aspect_h, &w, &h);
    host_window = SDL_CreateWindow(plan.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!host_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 1;
    }
    host_set_window_icon(host_window, plan.argv0.c_str());
    host_fullscreen_state = HostFullscreenState{};
    if (fullscreen != 0 && host_set_fullscreen_mode(host_window, &host_fullscreen_state, fullscreen) != 0)
        std::printf("Fullscreen setup failed: %s\n", SDL_GetError());

    present_pacing.vsync_mode = plan.vsync;
    host_refresh_pacing(1, 1);
    // OpenGL draws and presents on the window's own context; the software
    // present's renderer is made only without it.
    const bool gl = host_gl_window_attach(host_window, plan.aspect_w, plan.aspect_h) != 0;
    present_set_backend(gl ? "opengl" : "software");
    host_pacing_note_renderer();
    present_set_mode(host_driver_vsync_mode());
    if (gl) return host_gl_window_opened(w, h, plan.hidden);

    // The software present: renderer, logical size, staging buffer, texture.
    present_sw_attach(host_window);
    int s = std::max(1, plan.scale);
    present_sw_set_scale(s);
    present_sw_set_aspect(plan.aspect_w, plan.aspect_h);
    if (plan.aspect_w > 0 && plan.aspect_h > 0) {
        host_aspect.display_w = plan.aspect_w;
        host_aspect.display_h = plan.aspect_h;
    }
    int st = std::min(s, 4);
    if (present_sw_init() != 0) {
        std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return 1;
    }
    if (!present_sw_pixels_reserve(size_t(st) * size_t(st) * 368640)) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", st);
        return 1;
    }
    if (present_sw_texture_ensure(640 * s, 576 * s) != 0) {
        std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
        return 1;
    }
    present_sw_set_overlay(host_osd_draw_sdl);
    // The software present shows a displayed buffer's wide surface, so a
    // game that asks for native-wide drawing gets it.
    host_aspect.present_wide = true;
    dbg_present_available = 1;
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(present_sw_renderer(), &info);
    std::printf("quorvanix: window %dx%d%s, software present (%s renderer)\n", w, h, plan.hidden ? " (hidden)" : "",
                info.name ? info.name : "?");
    present_log_cadence();
    return 0;
}

void host_front_end_close() {
    // The guest's audio hook goes with the front end that installed it.
    tmr_set_audio_hook(nullptr);
    // The render thread presents on the window's context: stop it and close
    // the context before the window goes.
    host_gl_shutdown();
    dbg_present_available = 0;
    present_sw_set_overlay(nullptr);
    host_osd_reset();
    present_sw_attach(nullptr);
    if (host_window) SDL_DestroyWindow(host_window);
    host_window = nullptr;
    host_set_message_box_hook(nullptr);
    if (SDL_WasInit(0)) SDL_Quit();
    video_started_here = false;
}

std::string host_icon_path_in(const std::filesystem::path &exe_dir) {
    const std::filesystem::path candidates[3] = {exe_dir / "assets" / "quorvanix.png", exe_dir / "quorvanix.png",
                                                 exe_dir.parent_path() / "assets" / "quorvanix.png"};
    for (const auto &c : candidates) {
        std::error_code ec;
        if (std::filesystem::exists(c, ec)) return c.string();
    }
    return {};
}

const char *host_icon_path(const char *argv0) {
    static std::once_flag once;
    static std::string path;
    std::call_once(once, [&] { path = host_icon_path_in(host_exe_relative_path(argv0)); });
    return path.c_str();
}

bool host_set_window_icon_from(SDL_Window *window, const std::string &path) {
    if (!window || path.empty()) return false;
    std::string bytes;
    // An icon is small; anything larger than 16 MiB is not one.
    if (!host_read_regular_file(path, 16u << 20, &bytes) || bytes.empty()) return false;
    int w = 0, h = 0, channels = 0;
    stbi_uc *px = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(bytes.data()), int(bytes.size()), &w, &h,
                                        &channels, 4);
    if (!px) return false;
    bool ok = false;
    if (w > 0 && h > 0) {
        SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(px, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
        if (s) {
            SDL_SetWindowIcon(window, s);
            SDL_FreeSurface(s);
            ok = true;
        }
    }
    stbi_image_free(px);
    return ok;
}

bool host_set_window_icon(SDL_Window *window, const char *argv0) {
    return host_set_window_icon_from(window, host_icon_path(argv0));
}

int host_set_fullscreen_mode(SDL_Window *window, HostFullscreenState *state, int mode) {
    if (!window || !state || mode < 0 || mode > 2) return -1;
    if (mode == state->mode) return 0;
    if (state->mode == 0) {
        Uint32 f = SDL_GetWindowFlags(window);
        state->maximized = (f & SDL_WINDOW_MAXIMIZED) != 0;
        state->bordered = (f & SDL_WINDOW_BORDERLESS) == 0;
        state->resizable = (f & SDL_WINDOW_RESIZABLE) != 0;
        if (state->maximized) {
            SDL_RestoreWindow(window);
            wait_for_window(window);
        }
        SDL_GetWindowPosition(window, &state->x, &state->y);
        SDL_GetWindowSize(window, &state->width, &state->height);
        state->cursor_visible = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    }
    int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0) return -1;
    SDL_Rect bounds{};
    SDL_DisplayMode chosen{};
    if (mode == 1 && SDL_GetDisplayBounds(display, &bounds) != 0) return -1;
    if (mode == 2) {
        SDL_DisplayMode desk{};
        if (SDL_GetDesktopDisplayMode(display, &desk) != 0) return -1;
        SDL_DisplayMode wanted = desk;
        if (const char *hz = env_raw("PSX_EXCLUSIVE_REFRESH_HZ")) {
            double v = std::atof(hz);
            if (v >= 30.0 && v <= 1000.0) {
                SDL_DisplayMode at = desk, got{};
                at.refresh_rate = int(std::lround(v));
                if (SDL_GetClosestDisplayMode(display, &at, &got) && got.w == desk.w && got.h == desk.h)
                    wanted = at;
            }
        }
        if (!SDL_GetClosestDisplayMode(display, &wanted, &chosen)) return -1;
    }
    if (SDL_SetWindowFullscreen(window, 0) != 0) return -1;
    if (mode == 2 && SDL_SetWindowDisplayMode(window, &chosen) != 0) return -1;
    SDL_RestoreWindow(window);
    wait_for_window(window);
    if (mode == 1) {
        SDL_SetWindowBordered(window, SDL_FALSE);
        SDL_SetWindowResizable(window, SDL_FALSE);
        SDL_SetWindowPosition(window, bounds.x, bounds.y);
        SDL_SetWindowSize(window, bounds.w, bounds.h);
        wait_for_window(window);
    } else {
        SDL_SetWindowBordered(window, state->bordered ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowResizable(window, state->resizable ? SDL_TRUE : SDL_FALSE);
        if (state->width > 0 && state->height > 0) SDL_SetWindowSize(window, state->width, state->height);
        SDL_SetWindowPosition(window, state->x, state->y);
        if (state->maximized) SDL_MaximizeWindow(window);
        if (mode == 0) {
            state->mode = 0;
            if (state->cursor_visible) SDL_ShowCursor(SDL_ENABLE);
            return 0;
        }
        if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) return -1;
    }
    state->mode = mode;
    present_pacing.fullscreen_mode = mode;
    SDL_ShowCursor(SDL_DISABLE);
    return 0;
}

void host_refresh_pacing(int apply_always, int query_now) {
    if (!host_window) return;
    uint64_t now = SDL_GetTicks64();
    int display = SDL_GetWindowDisplayIndex(host_window);
    if (!query_now && display == refresh.last_display && now - refresh.last_query_ms < 1000) return;
    refresh.last_query_ms = now ? now : 1;
    double c = 0.0, d = 0.0;
    int shown = display < 0 ? 0 : display;
    SDL_DisplayMode cur{};
    if (SDL_GetCurrentDisplayMode(shown, &cur) == 0 && cur.refresh_rate > 0) {
        c = d = double(cur.refresh_rate);
        int n = SDL_GetNumDisplayModes(shown);
        for (int i = 0; i < n; i++) {
            SDL_DisplayMode m{};
            if (SDL_GetDisplayMode(shown, i, &m) == 0 && m.w == cur.w && m.h == cur.h && m.refresh_rate > d)
                d = double(m.refresh_rate);
        }
    }
    if (const char *v = env_raw("PSX_HOST_REFRESH_HZ")) {
        double x = std::atof(v);
        if (x > 0.0) c = x;
    }
    if (const char *v = env_raw("PSX_HOST_REFRESH_MAX_HZ")) {
        double x = std::atof(v);
        if (x > 0.0) d = x;
    }
    PresentPacing &p = present_pacing;
    p.panel_max_hz = std::max(c, d);
    if (!apply_always && display == refresh.last_display && std::fabs(c - p.panel_hz) <= 0.05) return;
    refresh.last_display = display;
    p.pacing_period_ms = p.guest_period_ms;
    p.panel_hz = c;
    double g = p.guest_period_ms > 0.0 ? 1000.0 / p.guest_period_ms : 0.0;
    if (c > 0.0 && p.guest_period_ms > 0.0 && std::fabs(c - g) <= 0.02 * g) {
        p.pacing_period_ms = 1000.0 / c;
        std::printf("quorvanix: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", c,
                    p.pacing_period_ms);
    } else if (c > 0.0) {
        std::printf("quorvanix: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", c, g);
    } else {
        std::printf("quorvanix: host refresh unknown; keeping %.2f Hz pacing\n", g);
    }
    present_vsync_apply();
}

void host_video_standard_pacing() {
    uint32_t changes = tmr_video_standard_changes();
    if (changes == refresh.last_standard_changes) return;
    refresh.last_standard_changes = changes;
    bool pal = tmr_is_pal() != 0;
    double period = pal ? 20.0 : 1000.0 / 59.94;
    PresentPacing &p = present_pacing;
    if (period == p.guest_period_ms) return;
    p.guest_period_ms = p.pacing_period_ms = period;
    std::printf("quorvanix: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    if (host_window) {
        host_refresh_pacing(1, 1);
        present_log_cadence();
    }
}

int host_driver_vsync_mode() { return present_driver_vsync_mode(); }

int host_needs_pacing_wait() { return present_pacing.pacing_period_ms > 0.0 && !present_pacing.interpolation_pacing; }

void host_adaptive_aspect(int w, int h, int rw, int rh, int *out_w, int *out_h) {
    int aw = 4, ah = 3;
    if (w > 0 && h > 0 && 3 * int64_t(w - 1) > 4 * int64_t(h)) {
        if (rw > 0 && rh > 0 && int64_t(w) * rh >= int64_t(h) * rw) {
            aw = rw;
            ah = rh;
        } else {
            int a = w, b = h;
            while (b) {
                int t = a % b;
                a = b;
                b = t;
            }
            aw = w / a;
            ah = h / a;
        }
    }
    *out_w = aw;
    *out_h = ah;
}

void host_window_aspect_refresh() {
    if (!host_display_aspect.adaptive || !host_window) return;
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(host_window, &w, &h);
    if (w <= 0 || h <= 0) return;
    int aw = 4, ah = 3;
    host_adaptive_aspect(w, h, int(host_display_aspect.limit_w), int(host_display_aspect.limit_h), &aw, &ah);
    // A native-wide picture wider than 4:3 must keep its wide surface within
    // the GPU's size limit.
    if (host_aspect.native_wide && 3 * int64_t(aw) > 4 * int64_t(ah)) gl_wide_aspect_clamp(ws_base_width(), &aw, &ah);
    if (aw == host_aspect.display_w && ah == host_aspect.display_h) return;
    host_aspect.display_w = aw;
    host_aspect.display_h = ah;
    if (present_gl_window_active()) gl_set_display_aspect(aw, ah);
    else present_sw_set_aspect(aw, ah);
    host_apply_display_aspect();
}

void host_aspect_game_started() {
    host_aspect.game_started = true;
    host_aspect.applied_mode = -1;
}

void host_apply_display_aspect() {
    HostAspectState &a = host_aspect;
    if (a.game_started && !cpu_game_started()) {
        // The guest was reset: back to the plain picture until it starts again.
        a.game_started = false;
        a.applied_mode = -1;
        ws_configure(4, 3, a.ws_anchor, 0, 0);
        gte_apply_fov_scale(1.0);
    }
    if (!a.game_started) return;
    gte_apply_fov_scale(a.fov_scale);
    const int w = a.display_w, h = a.display_h;
    int mode = 0;
    // Native-wide needs a presentation that shows the wider picture;
    // without one the geometry is squashed instead, unless the session
    // keeps the guest's geometry at 4:3.
    if (3 * w != 4 * h)
        mode = (a.native_wide && a.present_wide && rb_has_wide_display()) ? 2 : ws_extra_disabled() ? 0 : 1;
    if (mode == a.applied_mode && w == a.applied_w && h == a.applied_h) return;
    a.applied_mode = mode;
    a.applied_w = w;
    a.applied_h = h;
    // The widescreen layer hands the projection's squash to the geometry
    // engine itself (the aspect for the squash, none otherwise).
    ws_configure(w, h, a.ws_anchor, a.ws_hud, mode);
}
