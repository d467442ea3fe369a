// Exit reasons, orderly shutdown, teardown and relaunch.
#include "host/shutdown.h"
#include "host/gl_setup.h"
#include "host/menu_host.h"
#include "host/overlay_session.h"
#include "host/quick_settings.h"
#include "state/crash.h"
#include "input/input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/game_options.h"
#include "core/bios/bios_sched.h"
#include "core/machine/cpu_context.h"
#include "core/machine/services.h"
#include "host/frame_hook.h"
#include "gl/gl_backend.h"
#include "gpu/soft/soft_raster.h"
#include "host/window.h"
#include "input/mouse_capture.h"
#include "present/pacing.h"
#include "present/telemetry.h"
#include "base/command_line.h"

int host_front_end_loop = 0;

namespace {

// One run's way out: why it ends and which of the two ends has run (each
// runs once). Main thread; host_shutdown_reset starts it over.
struct HostShutdownState {
    std::string exit_origin;
    bool shutdown_ran = false;
    bool teardown_ran = false;
};
HostShutdownState host_end;
// Once per process, apart from the record: exit handlers cannot be taken
// back, so a reset never registers them twice.
bool handlers_registered = false;

struct ReasonMessage {
    const char *tag;
    const char *message;
};
const ReasonMessage kNetplayReasons[] = {
    {"netplay_boot_mismatch",
     "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
    {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
    {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
    {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
    {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
    {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
};

void save_game_options_at_exit() { cfg_game_options_save(); }

}  // namespace

void host_shutdown_reset() { host_end = HostShutdownState{}; }

const std::string &host_exit_origin() { return host_end.exit_origin; }
void host_set_exit_origin(const char *reason) {
    host_end.exit_origin = reason ? reason : "";
    crash_set_exit_origin(host_end.exit_origin.c_str());
}

const char *host_exit_reason_message(const char *reason) {
    if (!reason) return nullptr;
    for (const ReasonMessage &r : kNetplayReasons)
        if (std::strcmp(r.tag, reason) == 0) return r.message;
    return nullptr;
}

int host_exit_with_reason(const char *reason) {
    const char *message = host_exit_reason_message(reason);
    host_set_exit_origin(reason);
    present_vsync_resume();
    if (host_front_end_loop) {
        std::printf("quorvanix: netplay ended (%s) — returning to lobby\n", reason ? reason : "?");
        std::fflush(stdout);
        hle_request_stop();
        return 0;
    }
    if (message) std::fprintf(stderr, "quorvanix: %s\n", message);
    host_exit_orderly(reason, 0);
}

void host_exit_orderly(const char *reason, int code) {
    host_set_exit_origin(reason);
    host_shutdown();
    // The window, its GL context and the render threads, then SDL; the
    // exit handlers (game options, a last card flush) run in std::exit.
    host_front_end_close();
    std::exit(code);
}

void host_shutdown() {
    if (host_end.shutdown_ran) return;
    host_end.shutdown_ran = true;
    std::printf("quorvanix: shutdown (%s)\n",
                host_end.exit_origin.empty() ? "normal end" : host_end.exit_origin.c_str());
    HostFrameCounters c = host_frame_counters();
    std::printf("quorvanix: host frames=%llu hooks=%llu presents=%llu skipped=%llu blank=%llu held=%llu "
                "vblanks=%llu\n",
                (unsigned long long)host_frame_counter, (unsigned long long)c.hooks,
                (unsigned long long)c.presents, (unsigned long long)c.skipped, (unsigned long long)c.blank,
                (unsigned long long)c.held, (unsigned long long)present_vblank_count());
    // The mouse capture first, then the memory-card frames not yet in their
    // files, before anything else can fail or hang: what the game saved is
    // on disk whatever a later step does. Then the overlay compile child and
    // capture writers, the audio stream and its buffers, port 1's gamepad
    // with its rumble, and last the debug server.
    input_mouse_reset();
    input_machine_stop();
    // A volume the keys changed is kept for the next start.
    host_quick_settings_save_volume();
    // The freeze watchdog's thread next: a tick or dump still running when
    // the exit tears the process's state down reads freed memory.
    crash_watchdog_stop();
    host_overlay_shutdown();
    core_services.audio_output_close();
    core_services.input_shutdown();
    core_services.dbg_server_stop();
    std::printf("quorvanix: shutdown complete\n");
    std::fflush(stdout);
    std::fflush(stderr);
}

void host_teardown() {
    if (host_end.teardown_ran) return;
    host_end.teardown_ran = true;
    // Pacing back to its normal vsync, then the memory-card frames not yet
    // in their files, as at every orderly end; the audio stream, port 1's
    // gamepad with its rumble, the in-game menu (before the GL context it
    // draws with), the render threads with the GL context, the windows and
    // SDL; CPU-authoritative drawing off; and the guest
    // scheduler's stop request cleared so nothing reads it as pending. The
    // debug server, the overlay workers and the freeze watchdog stay.
    present_vsync_resume();
    input_machine_stop();
    host_quick_settings_save_volume();
    core_services.audio_output_close();
    core_services.input_shutdown();
    host_menu_detach();
    host_front_end_close();
    // CPU-authoritative drawing off in both renderers: the next session
    // starts with each renderer drawing for itself.
    gl_set_cpu_auth_dual(0);
    sw_set_cpu_auth_mode(0);
    hle_clear_stop();
    std::fflush(stdout);
}

bool host_shutdown_done() { return host_end.shutdown_ran; }

void host_register_exit_handlers() {
    if (handlers_registered) return;
    handlers_registered = true;
    std::atexit(save_game_options_at_exit);
    std::atexit(mcd_flush);
}

void host_relaunch_after_shutdown() {
    host_set_exit_origin("menu_relaunch");
    host_shutdown();
    std::string error;
    host_relaunch(&error);
    std::fprintf(stderr, "quorvanix: relaunch failed (%s)\n", error.c_str());
    std::exit(0);
}
