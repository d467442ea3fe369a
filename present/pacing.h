// Guest-rate pacing: the wall-clock pacer that holds the guest to its frame
// rate, the vsync policy (whether the display driver's vsync may take part),
// the cadence line that says which of them paces, and the fast-forward
// speed. Main thread only.
#pragma once
#include <cstdint>
#include <string>

// The numbers pacing is made of. The host keeps them current (video
// standard, panel refresh, settings); the pacer and the vsync policy read
// them.
struct PresentPacing {
    double guest_period_ms = 1000.0 / 59.94;    // one guest frame: 16.6833 NTSC, 20.0 PAL
    double pacing_period_ms = 1000.0 / 59.94;   // what the pacer waits per frame
    double panel_hz = 0.0;                      // refresh of the window's display, 0 unknown
    double panel_max_hz = 0.0;                  // highest refresh at the current resolution
    int vsync_mode = 1;                         // -1 adaptive, 0 off, 1 on, 2 variable refresh
    int vsync_suspended = 0;
    int interpolation_pacing = 0;               // a temporal-interpolation presenter paces
    int sw_vsync_disabled = 0;                  // slow software presents switched renderer vsync off
    int renderer_opengl_requested = 0;
    int gl_presents = 0;
    int render_thread = 0;
    int fullscreen_mode = 0;                    // 0 windowed, 1 desktop, 2 exclusive
    double fast_forward_setting = 4.0;          // the user's setting before clamping
};
extern PresentPacing present_pacing;

// The clock the pacer runs on: a counter, its frequency, and a wait until a
// counter value (at most `max_wait` ticks; returns the ticks that passed).
// The default is the host's performance counter with sleep-then-spin; tests
// install a virtual clock.
struct PresentClock {
    uint64_t (*now)();
    uint64_t frequency;
    uint64_t (*sleep_until)(uint64_t deadline, uint64_t frequency, uint64_t max_wait);
};
void present_set_clock(const PresentClock *clock);  // null: the default clock
const PresentClock &present_clock();

// Waits until the next frame deadline and advances it by one period; a
// frame that ends late does not wait and the deadline still advances one
// period, so the pacer catches up; more than 12 periods behind drops the
// backlog. Returns the ticks waited.
uint64_t present_pace_wait(double period_ms);
// Forgets the deadline (state loads, the end of a menu pause).
void present_pace_reset();
uint64_t present_pace_deadline();
// Total ticks the pacer has waited (telemetry).
uint64_t present_pace_wait_total();

// 1 when the panel refresh is within 2% of the guest rate.
int present_panel_matches_rate();
// 1 when the driver's vsync cannot be trusted to pace (PSX_TRUST_DRIVER_VSYNC
// starting with another character than '0' trusts it).
int present_driver_vsync_distrusted();
// 1 when the driver's vsync paces the frames (the panel runs at the guest's
// rate and nothing asks for the wall-clock pacer), else 0.
int present_vsync_owns_clock();
// The swap interval the driver should use: the vsync mode (1 or -1) when
// driver vsync may pace the guest, else 0.
int present_driver_vsync_mode();

// The present mode (swap interval in force) and backend name for telemetry.
void present_set_mode(int mode);
int present_mode();
void present_set_backend(const char *name);
const char *present_backend();

// Applies the wanted swap interval to the software present's renderer and
// records it; suspend/resume bracket presents that must not block.
void present_vsync_apply();
void present_vsync_suspend();
void present_vsync_resume();

// The cadence line (one of the forms below, with its newline) and its print
// on stdout.
std::string present_cadence_line();
void present_log_cadence();

// The fast-forward factor: PSX_FAST_FORWARD_SPEED ("max", "MAX" or "0" for
// unlimited = -1; 1..16 rounded to 0.1) or the clamped setting.
double present_fast_forward_speed();
// Forget cached switches (tests).
void present_pacing_reset_switches();
// The pacer's clock back to the system's, no deadline, nothing waited, the
// software backend and mode 0, the fast-forward switch read again (tests;
// the settings in present_pacing are kept).
void present_pacer_reset();
