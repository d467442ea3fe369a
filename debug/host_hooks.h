// Host-side state the debug commands read or change. The application shell
// sits above the debug server, so it fills this table at start-up; a member
// left null means the host has no such state in this run (tests and tools
// without a window), and the command answers as it does without it.
// Every member runs on the emulation thread.
#pragma once
#include <cstddef>
#include <cstdint>

// One present of the host's present-geometry ring.
struct DbgPresentRecord {
    uint32_t frame;
    uint16_t width, height, present_width, wide_margin;
    uint8_t kind;  // 0 blank, 1 no widescreen possible, 2 wide, 3 plain
    uint8_t fallback, ws_game_mode, ws_bypassed;
    uint32_t frames_since_ws_stamp;
    uint16_t ws_counter_a, ws_counter_b;
    uint8_t ws_flag;
};

// One host stack-depth sample.
struct DbgStackSample {
    uint32_t frame, kib;
};

// One load transition: the drive's data read, the game's load activity,
// turbo loading and the frames of load activity when one of them changed.
struct DbgLoadTransition {
    uint32_t frame, host_ms, load_run;
    uint8_t read, load, turbo;
};

struct DbgHostHooks {
    // Present-geometry ring: total written and one record by sequence
    // (false once overwritten or not yet written).
    uint64_t (*present_ring_count)();
    bool (*present_ring_get)(uint64_t sequence, DbgPresentRecord *out);

    // Stack-depth ring (512 samples in write order), current and largest depth.
    uint32_t (*stack_ring_count)();
    DbgStackSample (*stack_ring_at)(uint32_t index);
    uint32_t (*stack_depth_kib)();
    uint32_t (*stack_depth_max_kib)();

    // Load acceleration: `set` 0 or 1 changes the switch, anything else only
    // reads. Returns the switch; `frames` gets the accelerated-frame count.
    int (*turbo_loads)(int set, uint64_t *frames);
    // The load-transition ring (512 records): total and one record by
    // sequence (false once overwritten or not yet written).
    uint64_t (*load_transition_count)();
    bool (*load_transition_get)(uint64_t sequence, DbgLoadTransition *out);
    // The audio sink of load acceleration (sound is discarded while loads
    // run accelerated): `set` as above; returns the switch.
    int (*turbo_audio_sink)(int set);

    // Resizes the main window: false without a window.
    bool (*window_resize)(int width, int height);
    // The display aspect: adaptive up to num:den, or fixed num:den with the
    // window resized to it; 0 when refused.
    int (*display_aspect_set)(int num, int den, int adaptive);
    // Scanline effect: read and set (strength 0..1).
    void (*scanlines_get)(int *on, float *strength);
    void (*scanlines_set)(int on, float strength);

    // Host input events handed to the platform's event queue (they act at
    // the next event pump). Each answers false for an unknown name or when
    // the queue refuses the event.
    bool (*key_inject)(const char *scancode_name, bool pressed, uint32_t modifiers);
    bool (*button_inject)(const char *button_name, bool pressed);
    // A motion to (x, y), then a wheel step when `wheel` is not 0, else a
    // left click.
    bool (*mouse_inject)(float x, float y, int wheel);

    // Netplay settings: the architecture name ("off" in a build without the
    // transport), the player limit and the players in a session.
    void (*netplay_basics)(char *architecture, size_t size, int *max_players, int *players);
    // Runs a registered mod command into `out` (its result, or -1 when none
    // has that name).
    int64_t (*mod_cmd_run)(const char *name, const char *argument, char *out, int32_t size);
    // The mod runtime's named counters: the first `capacity` in first-use
    // order; answers how many there are.
    int (*mod_counters_read)(const char **names, uint64_t *totals, uint64_t *frames, int capacity, uint64_t *overflow);
    // The mod runtime's content packs as a JSON array, and its disc-read
    // events in [frame_lo, frame_hi] (at most max_entries) as a JSON object;
    // false when the text does not fit in `size` bytes.
    bool (*mod_pack_status_json)(char *buffer, uint32_t size);
    bool (*mod_disc_events_json)(char *buffer, uint32_t size, uint64_t frame_lo, uint64_t frame_hi,
                                 uint32_t max_entries);

    // The VR interface: its stage text, switching it (non-zero when the
    // switch was accepted) and recentring.
    const char *(*vr_stage)();
    int (*vr_enable)(int on);
    void (*vr_recenter)();

    // The in-game menu's host state as reply members (no braces).
    void (*menu_state_json)(char *buffer, size_t size);
    // The host's disc Game menu (runtime_menu): op 0 status, 1 open, 2 close,
    // 3 select disc `value`, 4 insert, 5 menu button `value`; answers 1 when
    // the operation succeeded and fills the open flag and the selection.
    int (*disc_menu)(int op, int value, int *open, int *selected);

    // The on-screen text layer: 1 with its pixels (0xAARRGGBB), else 0.
    int (*osd_text_image)(const uint32_t **pixels, int *width, int *height);

    // The native-wide switch of the display layout: read, and set (the
    // layout is applied again at once).
    int (*ws_nw_get)();
    // Whether the current frame runs fast-forwarded, and whether the fast
    // forward binding toggles (1) or must be held (0).
    int (*fast_forward)();
    int (*fast_forward_toggle_mode)();
    // Whether the host skips movies on its own (the movie auto-skip setting).
    int (*auto_skip_fmv)();
    // The host's video choice: the internal-resolution preset, reference
    // lines, requested scale, high-DPI window flag, window width and height,
    // drawable width and height (the last five 0 without a window).
    void (*video_info_ext)(int out[8]);
    void (*ws_nw_set)(int on);
    // Live video settings: apply a change of the internal-resolution
    // setting and/or the supersample (0: unchanged) through the quick
    // settings, answering the restart bits and the record's two values after
    // it; read the applied pair and the live-capable and restart-pending flags.
    unsigned (*video_settings_apply)(int32_t internal_resolution, int32_t supersample, int32_t *out_internal_resolution,
                                     int32_t *out_supersample);
    void (*video_settings_get)(int out[4]);
};

// Zero-initialised; host_install_debug_hooks() fills it.
extern DbgHostHooks dbg_host_hooks;

// Copies the stack profile object into `buffer`: the current and largest
// depth and the newest samples, cut before `size`. Returns the length.
size_t dbg_stack_profile_json(char *buffer, size_t size);
