/*
 * Turns a failed disc verdict into one stall report by watching a counter stand still. Arming
 * rebuilds the single static g and composes both texts at once, so the per-frame step only
 * compares numbers. Each change of the counter restarts both clocks. Once stalled, the state stays
 * that way until the watch is armed or disarmed again.
 */
#include "host/boot_watch.h"

namespace {

struct BootWatch {
    bool armed = false;
    bool stalled = false;
    uint32_t window_ms = 0;
    uint64_t window_frames = 0;
    bool have_baseline = false;
    bool drive_used = false;  // the console has tried the drive since arming
    uint64_t activity = 0;
    uint64_t idle_since_ms = 0, idle_since_frame = 0;
    std::string message;
    std::string notice;
} g;

}  // namespace

void host_boot_watch_arm(const DiscCheckReport &check, uint32_t window_ms) {
    g = BootWatch{};
    const char *what = disc_boot_verdict_text(check.boot);
    if (!*what) return;
    g.armed = true;
    g.window_ms = window_ms;
    // Rounds up to whole frames: 20 ms gives (1200 + 999) / 1000 = 2. A window of 0 ms gives 0 and
    // is raised to 1.
    g.window_frames = (uint64_t(window_ms) * 60 + 999) / 1000;
    if (g.window_frames == 0) g.window_frames = 1;
    g.message = std::string("the disc did not boot: ") + what;
    if (!check.boot_detail.empty()) g.message += " (" + check.boot_detail + ")";
    g.notice = std::string("The disc did not boot:\n") + what;
}

void host_boot_watch_disarm() { g = BootWatch{}; }

int host_boot_watch_frame(uint64_t now_ms, uint64_t frame, uint64_t drive_activity, bool game_started) {
    if (!g.armed || g.stalled) return kBootWatchIdle;
    if (game_started) {
        // Whatever the check thought, the game runs.
        g.armed = false;
        return kBootWatchIdle;
    }
    if (!g.have_baseline || drive_activity != g.activity) {
        // The first call only records the counter, which may already be above zero; a change after
        // that shows that the drive was used.
        g.drive_used = g.drive_used || g.have_baseline;
        g.have_baseline = true;
        g.activity = drive_activity;
        g.idle_since_ms = now_ms;
        g.idle_since_frame = frame;
        return kBootWatchIdle;
    }
    if (!g.drive_used || now_ms - g.idle_since_ms < g.window_ms || frame - g.idle_since_frame < g.window_frames)
        return kBootWatchIdle;
    g.stalled = true;
    return kBootWatchStalled;
}

bool host_boot_watch_stalled() { return g.stalled; }
const std::string &host_boot_watch_message() { return g.message; }
const std::string &host_boot_watch_notice() { return g.notice; }
