// The per-frame host hook: everything the host does once per guest VBlank,
// on the main thread with the guest stopped: debug requests, the frame
// counter, telemetry, window events and hotkeys, input, fast forward and
// turbo loading, audio, the pacing wait, and the software present.
#pragma once
#include <cstdint>
#include <vector>

// Settings the frame end reads (settled at start-up).
struct HostFrameSettings {
    bool fast_forward_toggle_mode = false;  // fast_forward_mode "toggle"
    uint32_t fast_forward_pad = 1528;       // pad binding held for fast forward
    uint32_t fast_forward_toggle_pad = 0;
    uint32_t rewind_pad = 1272;             // pad shortcut bindings of the other two actions
    uint32_t save_state_menu_pad = 2040;
    bool low_latency_input = true;
    bool smooth_output = false;             // linear texture filtering of the picture
    int depth24_trailing_margin = 8;
    // Load acceleration requested by a mod (none can be installed yet).
    bool turbo_enabled = false;
    int turbo_factor = 1;
    int turbo_release_frames = 6;
    bool turbo_audio_sink = false;
    // Movie auto-skip (a mod's choice): while a movie decodes, write the
    // end value into the game's movie table (when given) or hold Start.
    bool auto_skip_fmv = false;
    bool fmv_skip_no_xa = false;      // also movies without XA sound
    int fmv_skip_no_xa_hold = 4;      // vblanks the skip stays armed without XA
    uint32_t fmv_skip_total_table = 0;  // guest address, 0 = none
    uint32_t fmv_skip_movie_id = 0;     // guest address of the movie number byte
    uint16_t fmv_skip_end_total = 3;
};
extern HostFrameSettings host_frame_settings;
// The movie auto-skip addresses of the game file's [video] table (whether
// to skip stays a mod's choice).
struct GameRuntimeConfig;
void host_frame_settings_from_game(const GameRuntimeConfig &rc);

// What the frame end did, for tests and the exit line.
struct HostFrameCounters {
    uint64_t hooks;        // host_frame_hook calls
    uint64_t presents;     // frames shown in the window
    uint64_t skipped;      // frames whose present was skipped (decimation, failures)
    uint64_t blank;        // black frames for a display that is off
    uint64_t held;         // frames of a display still off after its black frame
};
HostFrameCounters host_frame_counters();
// While a modal loop holds the guest: the last frame shown again (temporal
// interpolation suspended on OpenGL) with the overlays on top.
void host_present_held_frame();

// Serves a pending SIGINT / SIGTERM (the modal loops call it each pass).
void host_serve_exit_signal();
// After a modal loop held the guest: the pacer starts afresh, the next
// frame is presented whatever the display does, dynamic resolution rests.
void host_frame_after_modal();
// Back plus the left-stick button held together (the Game menu's pad combo).
extern bool &host_game_menu_combo_latch;

// Functions the frame end calls in order every frame, after the audio
// step (empty unless something adds to it; main thread only).
using HostFrameCallback = void (*)();
std::vector<HostFrameCallback> &host_frame_callbacks();

// Registered as the GPU's frame hook; runs at every guest VBlank.
void host_frame_hook();
// The frame end (called by the hook only).
void host_frame_end();
// Whether the mouse may be captured this frame: not while port 1 is
// scripted, headless, replaying, under memory hooks, in the slot picker,
// in the post-menu guard or while the in-game menu holds the pads.
bool host_mouse_capture_allowed(int32_t scripted_port1);
// Clears the per-frame state for a new run or after a pause.
void host_frame_state_reset();
// That, and the run's totals, load transitions, screenshot requests, menu
// combo latch and FPS readout choice too (tests).
void host_frame_hook_reset();
// The self-check's replay of one recorded pad frame.
struct SelfcheckPadFrame;
void host_selfcheck_apply_pad(int port, const SelfcheckPadFrame &frame);
// The presentation part of the reset after a state load or a replay.
void host_frame_after_load_reset();
// 1 when the frame just run was accelerated (fast forward, turbo loading,
// movie auto-skip).
int host_fast_forward_active();
// Frames run accelerated by turbo loading since start-up.
uint64_t host_turbo_frames();
// The load-transition ring: one record each time the drive's data read,
// the game's load activity or turbo loading changes, with the frame, the
// host milliseconds and the frames of load activity so far.
struct HostLoadTransition {
    uint32_t frame, host_ms;
    uint16_t load_run;
    uint8_t read, load, turbo;
};
constexpr uint64_t kHostLoadTransitions = 512;
uint64_t host_load_transition_count();
bool host_load_transition_get(uint64_t sequence, HostLoadTransition *out);
// Software presents slower than 250 ms so far (freeze reports).
uint32_t host_present_slow_count();

// Fast forward latched by a toggle, the toggle itself and its per-frame poll.
extern int &host_fast_forward_latched;
void host_fast_forward_toggle();
void host_fast_forward_poll();
// One pass of the save-state picker's event handling (its modal loop).
void host_state_menu_pump();

// Drains the window's events: closing the window ends the process after
// the orderly shutdown (exit 0); hotkeys act. True when the queue is empty.
bool host_poll_events();

// The FPS readout (-1 until read from PSX_FPS_TELEMETRY, then 0/1) and its
// hotkey toggle.
extern int &host_fps_readout;
void host_fps_readout_toggle();

// Scanlines switch (the OpenGL presentation draws them).
extern uint8_t &host_scanlines_on;
extern float &host_scanline_strength;
// Unlatches fast forward, puts the scanline switch back to its first values
// and forgets the fast-forward buttons' last state (tests).
void host_events_reset();

// A signal that asks the run to end (SIGINT, SIGTERM): the next frame end
// records the exit origin, runs the orderly shutdown and exits with code 0.
// A second signal of the same kind before that ends the process at once.
void host_install_exit_signals();
// The signal waiting to be served, 0 when none.
int host_pending_exit_signal();
