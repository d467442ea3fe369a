// The quick-settings record and the live internal-resolution change. See
// quick_settings.h.
#include "host/quick_settings.h"

#include "config/user_settings.h"
#include "gl/gl_fg.h"
#include "gl/gl_render_thread.h"
#include "gpu/backend/renderer.h"
#include "host/gl_setup.h"
#include "host/mod_session.h"
#include "host/osd.h"
#include "host/video_settings.h"
#include "host/window.h"
#include "present/gl_present_thread.h"
#include "present/pacing.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

namespace {

// Holds the live video choices, applies a requested record to the running program and writes
// choices back to the settings file. The main thread works on plain fields, while other readers
// get the applied pair under the mutex and two atomic flags. The start-up choice seeds the fields,
// and the first read of the current record also takes the snapshot. Applying a request compares it
// with the current record, changes what it can, saves it, and then compares it with the snapshot
// to answer what still needs a relaunch. Resolution changes go through a replaceable table of
// scale functions.
struct Live {
    // The applied pair, read by the menu and the debug server under the mutex.
    std::mutex mutex;
    int32_t applied_setting = 0, applied_supersample = 1000;
    std::atomic<int> allowed{0}, relaunch{0};
    // Main thread only.
    bool started = false; // seeded from the start-up choice
    int32_t setting = 0;
    bool dynamic = false;
    int32_t supersample = 1000;
    bool snapshot_taken = false;
    HostQuickSettings startup{};
    std::filesystem::path settings_file;
};

// The function-local static is built on the first call, so the record is usable however early that
// call comes.
Live &live() {
    static Live l;
    return l;
}

int opengl_live() { return rb_backend_kind() == RB_KIND_OPENGL && gl_render_thread_allowed() ? 1 : 0; }

// display_lines is null here, so the live change starts from 0 lines, meaning unknown, and falls
// back to the start-up choice's display cap when that is above 0.
HostLiveScaleOps scale_ops = {rb_set_scale, rb_get_scale, opengl_live, nullptr, host_gl_dynres_live};

// Copies the start-up choice once. Without the started check, a later read would overwrite a live
// change with the start-up values; only the reset allows a new copy.
void seed() {
    Live &l = live();
    if (l.started) return;
    l.started = true;
    const HostVideoChoice &c = host_video_choice_last;
    l.setting = c.internal_resolution;
    l.dynamic = c.dynamic_resolution;
    l.supersample = int32_t(c.supersample);
}

bool resolution_differs(const HostQuickSettings *a, const HostQuickSettings *b) {
    return a->internal_resolution != b->internal_resolution || a->supersample != b->supersample;
}

// The start-up snapshot with the applied pair in place of its own.
HostQuickSettings startup_applied() {
    // Taking the applied pair keeps a resolution that was changed live from counting as a restart.
    // With a start-up setting of 2 and a live change to 4, a request for 4 compares equal; had the
    // change been refused, the pair would still hold 2 and the restart bit would be set.
    Live &l = live();
    HostQuickSettings s = l.startup;
    std::lock_guard<std::mutex> lock(l.mutex);
    s.internal_resolution = l.applied_setting;
    s.supersample = l.applied_supersample;
    return s;
}

void settings_not_saved(const std::string &why) {
    std::fprintf(stderr, "quorvanix: settings.toml not saved: %s\n", why.c_str());
    host_osd_toast("Settings not saved", 4000);
}

// Reads the settings file before one part of it is saved: every other
// entry must survive the save. A file that is there but cannot be read is
// left as it is, since writing over it would lose the player's other
// settings; that is shown and false returned.
bool read_for_update(const std::filesystem::path &file, UserSettings *u) {
    cfg_settings_read(u, file);
    if (!u->parse_error) return true;
    settings_not_saved(u->unreadable ? u->read_error : "the file is not valid TOML");
    return false;
}

// Keeps the video choices for the next run. A failure leaves the live
// changes in place and is shown.
void save_settings(const HostQuickSettings &req) {
    const std::filesystem::path &file = live().settings_file;
    if (file.empty()) return;
    try {
        UserSettings u;
        if (!read_for_update(file, &u)) return;
        u.has_renderer = u.has_fullscreen = u.has_render_thread = u.has_present_thread = true;
        u.has_frame_generation = true;
        // While a mod holds VSync off, the player's own choice stays saved.
        if (host_mod_vsync_off_feature.empty()) {
            u.has_vsync = true;
            u.vsync = req.vsync_mode;
        }
        u.renderer = req.renderer;
        u.fullscreen = req.fullscreen_mode;
        u.render_thread = req.render_thread != 0;
        u.present_thread = req.present_thread != 0;
        u.frame_generation = req.frame_generation != 0;
        std::string error;
        if (!cfg_settings_write(file, u, &error)) settings_not_saved(error);
    } catch (const std::exception &e) {
        settings_not_saved(e.what());
    }
}

} // namespace

void host_quick_settings_save_volume() {
    const std::filesystem::path &file = live().settings_file;
    if (file.empty() || !host_volume_unsaved()) return;
    try {
        UserSettings u;
        if (!read_for_update(file, &u)) return;
        // Only the volume is changed in the record just read, so the other entries go back as they
        // came.
        u.has_volume = true;
        u.volume = host_volume_get();
        std::string error;
        if (!cfg_settings_write(file, u, &error)) {
            settings_not_saved(error);
            return;
        }
        // Marked only after a successful write. After a failure the volume still counts as
        // unsaved, so the next call tries again.
        host_volume_mark_saved();
    } catch (const std::exception &e) {
        settings_not_saved(e.what());
    }
}

unsigned host_quick_settings_diff(const HostQuickSettings *a, const HostQuickSettings *b) {
    if (!a || !b) return 0;
    // These bits overlap in value with the restart bits: 0x1 is fullscreen here and the renderer
    // in the two functions below. The results must not be combined or tested with the other set's
    // names.
    unsigned f = 0;
    if (a->fullscreen_mode != b->fullscreen_mode) f |= HOST_QS_FULLSCREEN;
    if (a->frame_generation != b->frame_generation) f |= HOST_QS_FRAME_GEN;
    if (a->vsync_mode != b->vsync_mode) f |= HOST_QS_VSYNC;
    if (resolution_differs(a, b)) f |= HOST_QS_RESOLUTION;
    return f;
}

unsigned host_quick_settings_live_changes(const HostQuickSettings *a, const HostQuickSettings *b) {
    if (!a || !b) return 0;
    unsigned f = 0;
    if (a->renderer != b->renderer) f |= HOST_QS_RESTART_RENDERER;
    // This compares the scale in the record, not the resolution setting, which
    // host_quick_settings_changes adds under the same bit.
    if (a->internal_scale != b->internal_scale) f |= HOST_QS_RESTART_SCALE;
    if (a->render_thread != b->render_thread || a->present_thread != b->present_thread) f |= HOST_QS_RESTART_THREADS;
    return f;
}

unsigned host_quick_settings_changes(const HostQuickSettings *a, const HostQuickSettings *b, int ignore_resolution) {
    if (!a || !b) return 0;
    unsigned f = host_quick_settings_live_changes(a, b);
    if (!ignore_resolution && resolution_differs(a, b)) f |= HOST_QS_RESTART_SCALE;
    return f;
}

void host_get_quick_settings(HostQuickSettings *out) {
    if (!out) return;
    seed();
    Live &l = live();
    HostQuickSettings q{};
    q.fullscreen_mode = host_fullscreen_state.mode;
    q.frame_generation = gl_frame_generation_get() ? 1 : 0;
    q.renderer = host_renderer_kind;
    q.vsync_mode = present_pacing.vsync_mode;
    // Dynamic resolution has its own flag internally, but the record carries it as the setting -2.
    q.internal_resolution = l.dynamic ? -2 : l.setting;
    // Once the snapshot exists the start-up scale is reported, even after a live change. A run
    // started at 2 and changed live to 4 still says 2 here, so the comparison with the snapshot
    // does not ask for a restart because of it.
    q.internal_scale = l.snapshot_taken ? l.startup.internal_scale : (scale_ops.get_scale ? scale_ops.get_scale() : 1);
    q.render_thread = host_gl_render_thread_wanted ? 1 : 0;
    q.present_thread = gl_present_thread_active() ? 1 : 0;
    q.supersample = l.supersample;
    // The first call fixes the reference for later restart answers and records the first applied
    // pair, so it has to come before any live change.
    if (!l.snapshot_taken) {
        l.snapshot_taken = true;
        l.startup = q;
        host_internal_scale_record(q.internal_resolution, q.supersample);
    }
    *out = q;
}

unsigned host_apply_quick_settings(const HostQuickSettings *req) {
    if (!req) return 0;
    HostQuickSettings cur;
    // Reading the current record first makes sure that the seed and the snapshot are taken before
    // anything below changes a value.
    host_get_quick_settings(&cur);
    const unsigned flags = host_quick_settings_diff(&cur, req);
    // A result of 0 means that the window mode was changed. VSync is then applied again for the
    // new mode and the cadence is logged.
    if ((flags & HOST_QS_FULLSCREEN) && host_window &&
        host_set_fullscreen_mode(host_window, &host_fullscreen_state, req->fullscreen_mode) == 0) {
        present_vsync_apply();
        present_log_cadence();
    }
    if ((flags & HOST_QS_VSYNC) && req->vsync_mode >= -1 && req->vsync_mode <= 2) {
        present_pacing.vsync_mode = req->vsync_mode;
        present_vsync_apply();
        present_log_cadence();
    }
    if (flags & HOST_QS_RESOLUTION) {
        Live &l = live();
        int32_t setting = l.setting;
        bool dynamic = l.dynamic;
        // A request that changes only the supersample keeps the setting and the dynamic flag. With
        // a setting of 3, a request of 0 and a supersample of 2000, the live change is called with
        // 3, false and 2000.
        if (req->internal_resolution != 0 && req->internal_resolution != cur.internal_resolution) {
            setting = req->internal_resolution;
            dynamic = req->internal_resolution == -2;
        }
        host_internal_scale_live(setting, dynamic, req->supersample);
    }
    if ((flags & HOST_QS_FRAME_GEN) && rb_backend_kind() == RB_KIND_OPENGL)
        gl_frame_generation(req->frame_generation ? 1 : 0);
    save_settings(*req);
    // Built after the live changes, so it holds the pair now in force, and only what could not be
    // applied is left in the answer.
    const HostQuickSettings after = startup_applied();
    return host_quick_settings_changes(&after, req, 0);
}

void host_internal_scale_record(int32_t setting, int32_t supersample) {
    Live &l = live();
    // The mutex is not recursive, so a caller must not hold it already.
    std::lock_guard<std::mutex> lock(l.mutex);
    l.applied_setting = setting;
    l.applied_supersample = supersample;
}

bool host_internal_scale_live(int32_t setting, bool dynamic, int32_t supersample) {
    seed();
    Live &l = live();
    // Kept before the field is overwritten, because the dynamic-resolution hook needs both the old
    // and the new flag.
    const bool was_dynamic = l.dynamic;
    l.setting = setting;
    l.dynamic = dynamic;
    // A supersample outside 1000..4000 is ignored and the previous one stays in use for the
    // calculation below.
    if (supersample >= 1000 && supersample <= 4000) l.supersample = supersample;
    const int allowed = scale_ops.allowed ? scale_ops.allowed() : 0;
    l.allowed.store(allowed);
    const int before = scale_ops.get_scale ? scale_ops.get_scale() : 1;
    bool accepted = false;
    if (allowed && scale_ops.set_scale && scale_ops.get_scale) {
        // The scale the setting asks for on this display ("auto" follows the
        // display, as "display" does); 0 is the start-up default.
        const HostVideoChoice &c = host_video_choice_last;
        int32_t s = setting == -2 ? -1 : setting;
        int want = int(c.multiplier < 1 ? 1 : c.multiplier);
        if (s != 0) {
            int lines = scale_ops.display_lines ? scale_ops.display_lines() : 0;
            // The cap limits a known height and replaces an unknown one: with a cap of 1440, both
            // 2160 and 0 lines become 1440. A cap of 0 leaves the height alone.
            if (c.display_cap > 0 && (lines <= 0 || lines > int(c.display_cap))) lines = int(c.display_cap);
            want = host_scale_with_supersample(s, c.reference_lines, lines, 32, uint32_t(l.supersample),
                                               int32_t(c.display_cap));
        }
        scale_ops.set_scale(want);
        // set_scale returns nothing, so reading the scale back is the only way to learn whether
        // the renderer took it.
        accepted = scale_ops.get_scale() == want;
        // Refused: back to the scale in force.
        if (!accepted) scale_ops.set_scale(before);
    }
    if (accepted) {
        std::printf("quorvanix: internal scale %dx (live)\n", scale_ops.get_scale());
        // Recorded only on success, so after a refusal the pair still describes the picture that
        // is really shown.
        host_internal_scale_record(dynamic ? -2 : setting, l.supersample);
        l.relaunch.store(0);
    } else {
        l.relaunch.store(1);
        std::printf("quorvanix: internal resolution change needs a relaunch (live change unavailable)\n");
    }
    // Accepted and changed are different results. If the scale was 2 and the new setting also
    // works out to 2, the relaunch flag is cleared but false is returned.
    const bool changed = accepted && scale_ops.get_scale() != before;
    // Called after a refusal too, with accepted telling the hook whether the new scale is in
    // force.
    if (scale_ops.dynres_live) scale_ops.dynres_live(dynamic, was_dynamic, accepted);
    return changed;
}

void host_video_settings_get(int out[4]) {
    Live &l = live();
    {
        // One lock covers both values, so they belong to the same change. The flags are loaded
        // separately and may already be from a later one.
        std::lock_guard<std::mutex> lock(l.mutex);
        out[0] = l.applied_setting;
        out[1] = l.applied_supersample;
    }
    out[2] = l.allowed.load() ? 1 : 0;
    out[3] = l.relaunch.load() ? 1 : 0;
}

void host_set_live_scale_ops(const HostLiveScaleOps &o) { scale_ops = o; }

void host_quick_settings_set_file(const std::filesystem::path &file) { live().settings_file = file; }

void host_quick_settings_reset() {
    Live &l = live();
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        l.applied_setting = 0;
        l.applied_supersample = 1000;
    }
    l.allowed.store(0);
    l.relaunch.store(0);
    // The main-thread setting, dynamic flag and supersample need no reset, since clearing this
    // makes the next seed overwrite all three.
    l.started = false;
    l.snapshot_taken = false;
    l.startup = HostQuickSettings{};
    l.settings_file.clear();
}
