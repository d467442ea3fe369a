// Long setup steps run by the host on one worker thread: installing the
// build toolchain, preparing a disc image, rebuilding the game, the two
// movie optimisations, preparing a retail BIOS and importing mod content.
// A starter fills the one job record and starts the worker, the operation
// reports progress through a callback, and the setup page collects the
// result every frame. This build's host supplies only the BIOS preparation
// (when the BIOS toolchain is beside the executable) and its mod service no
// content preparation, so every other starter refuses before it touches the
// record; a host that supplies them gets the same machinery.
#pragma once
#include <mutex>

#include "launcher/launcher_types.h"

enum LauncherJobKind : int32_t {
    LAUNCHER_JOB_PREPARE_DISC = 0,
    LAUNCHER_JOB_REBUILD = 1,
    LAUNCHER_JOB_TOOLCHAIN = 2,
    LAUNCHER_JOB_PGO = 3,
    LAUNCHER_JOB_FMV_TIMING = 4,
    LAUNCHER_JOB_BIOS_PREPARE = 5,
    LAUNCHER_JOB_IMPORT_CONTENT = 6,
};

struct LauncherJob {
    LauncherModel *owner;  // cleared when the result is collected
    char input_path[512];
    char output_path[512];  // "ok" for the toolchain and BIOS jobs
    char message[256];
    char progress_text[256];
    char toolchain_zip[512];
    char content_ids[3][96];
    char resource_path[1024];
    float progress;  // -1 unknown
    int32_t kind;
    int32_t toolchain_mode;  // 0 archive, 1 download, 2 download an update
    int32_t result;
    int32_t start_pending;
    int32_t done;
    int32_t progress_updated;
    // The operations the worker calls, copied from the host when the job
    // starts (the worker never reads the model).
    const LauncherBuildSupport *ops;
    const ModServiceTable *mods;
};

extern LauncherJob g_launcher_job;
// Guards done, progress, progress_text, progress_updated and the hand-over
// of the result; never held while the operation runs.
extern std::mutex g_launcher_job_lock;

bool launcher_job_start(LauncherModel *model);
void launcher_job_thread(LauncherJob *job);
void launcher_job_progress(LauncherJob *job, float fraction, const char *text);
// The poll: collects a finished job's result into the model and starts
// what follows it.
void launcher_job_finish(LauncherModel *model);
void launcher_job_start_pending(LauncherModel *model);

// The host's build-support group, or null when it has none.
const LauncherBuildSupport *launcher_build_support(const LauncherModel *model);

// Starters; each refuses (nothing happens) without its host operation.
void launcher_start_rebuild(LauncherModel *model);
void launcher_start_toolchain(LauncherModel *model);
void launcher_keep_toolchain(LauncherModel *model);
void launcher_start_pgo(LauncherModel *model);
void launcher_start_fmv_timing(LauncherModel *model);
void launcher_start_prepare_disc(LauncherModel *model, const char *path);
void launcher_start_import_content(LauncherModel *model, const char *id1, const char *id2, const char *id3,
                                   const char *resource);
// The pending preparation: the chosen retail BIOS, else the disc image.
void launcher_prepare(LauncherModel *model);
// Undoes a BIOS switch that waits for its preparation.
void launcher_revert_bios(LauncherModel *model);

// The status line of the progress dialog: `text` as it fits in `lines`
// lines of `width` by `measure`, shortened at a character boundary with
// "…" when it does not. `measure` answers a text's wrapped height.
using LauncherTextHeightFn = float (*)(const char *text, size_t length, float width, void *user);
void launcher_job_status_fit(const char *text, float width, float max_height, LauncherTextHeightFn measure,
                             void *user, char *out, size_t size);
// Whether the status is a warning (starts with "WARNING", or says "Do not
// close" or "DO NOT").
bool launcher_job_status_warns(const char *text);
