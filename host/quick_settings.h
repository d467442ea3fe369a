// The live video settings exchanged with the in-game menu and the debug
// server (the quick-settings record), and the live change of the internal
// resolution they drive.
#pragma once
#include <cstdint>
#include <filesystem>

#include "ui/host_menu_api.h"


// Bit masks between a current record a and a requested one b.
enum : unsigned {
    HOST_QS_FULLSCREEN = 0x1,
    HOST_QS_FRAME_GEN = 0x40,
    HOST_QS_RESOLUTION = 0x80,
    HOST_QS_VSYNC = 0x100,
    // Restart bits: what a request needs a relaunch for.
    HOST_QS_RESTART_RENDERER = 0x1,
    HOST_QS_RESTART_SCALE = 0x2,
    HOST_QS_RESTART_THREADS = 0x4,
};
unsigned host_quick_settings_diff(const HostQuickSettings *a, const HostQuickSettings *b);
unsigned host_quick_settings_live_changes(const HostQuickSettings *a, const HostQuickSettings *b);
unsigned host_quick_settings_changes(const HostQuickSettings *a, const HostQuickSettings *b, int ignore_resolution);

// The live values; the first call also takes the start-up snapshot.
void host_get_quick_settings(HostQuickSettings *out);
// Applies what can change live; answers the restart bits still needed.
unsigned host_apply_quick_settings(const HostQuickSettings *req);

// Live internal scale: changes the scale now when the OpenGL renderer can
// (1 when the scale changed). The copy of the applied pair is kept under
// the live video settings mutex.
bool host_internal_scale_live(int32_t setting, bool dynamic, int32_t supersample);
void host_internal_scale_record(int32_t setting, int32_t supersample);
// The applied internal-resolution setting and supersample (under the
// mutex), then the live-change-allowed and relaunch-needed flags (0/1).
void host_video_settings_get(int out[4]);

// What the live change works with: the scale service (set, then read back)
// and whether a live change is possible. Start-up points them at the
// renderer backend; tests may replace them.
struct HostLiveScaleOps {
    void (*set_scale)(int scale);
    int (*get_scale)();
    int (*allowed)();
    int (*display_lines)(); // the display's pixel height, 0 unknown
    // Dynamic resolution after a live change: the new dynamic flag, the
    // previous one, and whether the scale changed under it.
    void (*dynres_live)(bool dynamic, bool was_dynamic, bool rescaled);
};
void host_set_live_scale_ops(const HostLiveScaleOps &ops);
// The settings file the applied choices are kept in (start-up sets it to
// settings.toml beside the executable); empty: nothing is saved.
void host_quick_settings_set_file(const std::filesystem::path &file);
// Keeps a master volume the volume keys changed in the settings file's
// [audio] volume, every other entry left as it was; nothing when the volume
// is the kept one or no file is set. A failure is printed and shown.
void host_quick_settings_save_volume();
// Forgets the snapshot and the applied pair (tests, a new run).
void host_quick_settings_reset();
