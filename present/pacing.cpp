// Wall-clock pacer, vsync policy, cadence line and fast-forward speed.
#include "present/pacing.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/record.h"
#include "base/text.h"
#include "gl/gl_backend.h"
#include "present/gl_present_thread.h"
#include "present/gl_window.h"
#include "present/sw_present.h"
#include "base/env_switch.h"

// Decides how frames are paced: present_pacing holds the settings and measured rates that the
// functions below read, while pacer holds the running state. present_pace_wait sleeps towards a
// deadline on the wall clock, and the vsync functions work out whether swaps are synchronized too.
// A changed setting reaches the swap interval only through present_vsync_apply; the cadence line
// and the fast-forward speed are computed on request.
PresentPacing present_pacing;

namespace {

uint64_t default_now() { return host_perf_counter(); }

// Frequency stays 0 here; present_clock fills it in, so read the clock through that function and
// not from pacer directly.
PresentClock default_clock() { return PresentClock{default_now, 0, host_sleep_until}; }

// The pacer's own state: the clock it reads (the system's, or one a test
// installs), the next deadline and the time waited in total, the present
// mode and backend in force, and the fast-forward switch as read. Main
// thread only; present_pacer_reset starts it over.
struct PresentPacerState {
    PresentClock active_clock = default_clock();
    bool clock_custom = false;
    // In ticks of active_clock; 0 means no deadline yet, so the next paced frame starts a new one
    // without waiting.
    uint64_t deadline = 0;
    uint64_t wait_total = 0;
    int mode_in_force = 0;
    char backend_name[16] = "software";
    // PSX_FAST_FORWARD_SPEED, read once: 0 not read, 1 unset or invalid, 2 set.
    int ff_env_state = 0;
    double ff_env_value = 0.0;
};
PresentPacerState pacer;

}  // namespace

// A clock with a missing function or a zero frequency selects the system clock, as null does. The
// deadline is dropped because ticks of two clocks cannot be compared.
void present_set_clock(const PresentClock *clock) {
    if (clock && clock->now && clock->frequency && clock->sleep_until) {
        pacer.active_clock = *clock;
        pacer.clock_custom = true;
    } else {
        pacer.active_clock = default_clock();
        pacer.clock_custom = false;
    }
    pacer.deadline = 0;
}

const PresentClock &present_clock() {
    if (!pacer.clock_custom) pacer.active_clock.frequency = host_perf_frequency();
    return pacer.active_clock;
}

// Deadlines advance by whole periods from the previous deadline, not from the wake-up time, so
// sleep errors do not add up. With p = 100 and a deadline of 1000, a call at 1250 returns at once
// and moves the deadline to 1100, so following calls catch up without waiting. From 2200 on (12
// periods late) the backlog is dropped and the deadline becomes now + 100.
uint64_t present_pace_wait(double period_ms) {
    const PresentClock &c = present_clock();
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // periods.
    if (!(period_ms > 0.0)) return 0;
    uint64_t p = uint64_t(period_ms / 1000.0 * double(c.frequency));
    if (p == 0) p = 1;
    uint64_t now = c.now();
    uint64_t waited = 0;
    if (pacer.deadline != 0 && now < pacer.deadline + 12 * p) {
        if (now < pacer.deadline) waited = c.sleep_until(pacer.deadline, c.frequency, p);
        pacer.deadline += p;
    } else {
        pacer.deadline = now + p;
    }
    pacer.wait_total += waited;
    return waited;
}

void present_pace_reset() { pacer.deadline = 0; }
uint64_t present_pace_deadline() { return pacer.deadline; }
uint64_t present_pace_wait_total() { return pacer.wait_total; }

// Allows 2 % either way: a guest period of 16.6833 ms is 59.94 Hz, so a 60 Hz panel matches and a
// 144 Hz one does not. An unknown rate never matches.
int present_panel_matches_rate() {
    const PresentPacing &p = present_pacing;
    if (!(p.panel_hz > 0.0) || !(p.guest_period_ms > 0.0)) return 0;
    double g = 1000.0 / p.guest_period_ms;
    return std::fabs(p.panel_hz - g) <= 0.02 * g ? 1 : 0;
}

int present_driver_vsync_distrusted() {
    // Asked at every paced frame: read once.
    static const EnvSwitch trust_driver{"PSX_TRUST_DRIVER_VSYNC", EnvSwitch::OptIn};
    if (trust_driver.on()) return 0;
    const PresentPacing &p = present_pacing;
    // The vendor is queried last, only once OpenGL is known to present.
    return (p.renderer_opengl_requested && p.gl_presents && p.fullscreen_mode != 2 && p.render_thread &&
            gl_vendor_is_nvidia())
               ? 1
               : 0;
}

int present_driver_vsync_mode() {
    const PresentPacing &p = present_pacing;
    if (p.vsync_suspended || p.interpolation_pacing || p.sw_vsync_disabled || present_driver_vsync_distrusted())
        return 0;
    if (p.vsync_mode != 1 && p.vsync_mode != -1) return 0;
    if (!(p.pacing_period_ms > 0.0) || !(p.panel_hz > 0.0)) return 0;
    // A panel slower than the pacing rate would hold frames back at synchronized swaps. At 59.94
    // Hz the limit is about 58.74 Hz: panels of 60 or 144 Hz keep the mode, a 50 Hz one gets 0.
    return p.panel_hz >= 0.98 * (1000.0 / p.pacing_period_ms) ? p.vsync_mode : 0;
}

void present_set_mode(int mode) { pacer.mode_in_force = mode; }
int present_mode() { return pacer.mode_in_force; }

void present_set_backend(const char *name) {
    std::snprintf(pacer.backend_name, sizeof pacer.backend_name, "%s", name ? name : "");
}
const char *present_backend() { return pacer.backend_name; }

void present_vsync_apply() {
    int wanted = present_driver_vsync_mode();
    if (present_gl_window_active()) {
        gl_set_swap_interval(wanted);
        if (gl_present_thread_active()) gl_present_thread_set_swap_interval(wanted);
    }
    // The software path knows only on and off, so mode -1 turns it on just like 1.
    present_sw_set_vsync(wanted != 0);
    present_set_mode(wanted);
}

// A flag, not a count: one resume ends any number of suspends.
void present_vsync_suspend() {
    present_pacing.vsync_suspended = 1;
    present_vsync_apply();
}

void present_vsync_resume() {
    if (!present_pacing.vsync_suspended) return;
    present_pacing.vsync_suspended = 0;
    present_vsync_apply();
}

// Stricter than present_driver_vsync_mode: the panel must also match the guest rate. A 144 Hz
// panel can have synchronized swaps for a 59.94 Hz guest, yet they cannot time its frames.
int present_vsync_owns_clock() {
    const PresentPacing &p = present_pacing;
    return p.vsync_mode != 0 && p.vsync_mode != 2 && !p.sw_vsync_disabled && !present_driver_vsync_distrusted() &&
                   p.pacing_period_ms > 0.0 && !p.interpolation_pacing && !p.vsync_suspended &&
                   present_panel_matches_rate()
               ? 1
               : 0;
}

std::string present_cadence_line() {
    const PresentPacing &p = present_pacing;
    char line[200];
    bool distrusted = present_driver_vsync_distrusted() != 0;
    if (present_vsync_owns_clock()) {
        std::snprintf(line, sizeof line,
                      "quorvanix: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                      p.panel_hz, p.pacing_period_ms);
    } else if (p.pacing_period_ms > 0.0) {
        // Order matters: distrust also forces the driver mode to 0, so it is tested before the
        // branches that explain an off state by the panel's refresh.
        if (p.vsync_mode == 0 || p.interpolation_pacing || p.vsync_suspended)
            std::snprintf(line, sizeof line, "quorvanix: present cadence: wall-clock pacer (%.4f ms/frame)\n",
                          p.pacing_period_ms);
        else if (distrusted)
            std::snprintf(line, sizeof line,
                          "quorvanix: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (%s)\n",
                          p.pacing_period_ms, "Windows GL, NVIDIA render thread: DWM composes");
        else if (present_driver_vsync_mode() != 0)
            std::snprintf(line, sizeof line,
                          "quorvanix: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz "
                          "panel\n",
                          p.pacing_period_ms, p.panel_hz);
        else if (p.panel_hz > 0.0)
            std::snprintf(line, sizeof line,
                          "quorvanix: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz "
                          "panel\n",
                          p.pacing_period_ms, p.panel_hz);
        else
            std::snprintf(line, sizeof line,
                          "quorvanix: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                          "unknown)\n",
                          p.pacing_period_ms);
    } else {
        std::snprintf(line, sizeof line, "quorvanix: present cadence: uncapped (no pacer, no vsync)\n");
    }
    return line;
}

void present_log_cadence() {
    std::fputs(present_cadence_line().c_str(), stdout);
    std::fflush(stdout);
}

double present_fast_forward_speed() {
    if (pacer.ff_env_state == 0) {
        // Marked as read before parsing, so an invalid value is not parsed again at each call.
        pacer.ff_env_state = 1;
        const char *v = env_raw("PSX_FAST_FORWARD_SPEED");
        if (v && *v) {
            if (std::strcmp(v, "max") == 0 || std::strcmp(v, "MAX") == 0 || std::strcmp(v, "0") == 0) {
                pacer.ff_env_state = 2;
                // Returned as it is, without passing through the clamp used for the setting.
                pacer.ff_env_value = -1.0;
            } else {
                char *end = nullptr;
                double d = std::strtod(v, &end);
                if (end != v && *end == '\0' && std::isfinite(d) && d >= 1.0 && d <= 16.0) {
                    pacer.ff_env_state = 2;
                    // Rounds to one decimal: 2.34 becomes 2.3. Trailing text ("2x") or a value
                    // outside 1 to 16 leaves the setting in charge.
                    pacer.ff_env_value = std::floor(d * 10.0 + 0.5) / 10.0;
                }
            }
        }
    }
    if (pacer.ff_env_state == 2) return pacer.ff_env_value;
    return host_clamp_fast_forward_speed(present_pacing.fast_forward_setting);
}

void present_pacing_reset_switches() { pacer.ff_env_state = 0; }

void present_pacer_reset() { record_reset(pacer); }
