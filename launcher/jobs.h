// Long setup steps run by the host on one worker thread. This build's host
// supplies none of them, so every starter refuses before it touches the job
// record; the record, the worker and the poll are here so that a host that
// does supply them works the same way.
#pragma once
#include <mutex>

#include "launcher/launcher_types.h"

// The host operation a job runs: non-zero on success. Progress goes
// through launcher_job_progress.
struct LauncherJob;
using LauncherJobOperation = int (*)(LauncherJob *job);

struct LauncherJob {
    LauncherModel *owner;
    char input_path[512];
    char output_path[512];
    char message[256];
    char progress_text[256];
    float progress;
    int32_t kind;
    int32_t result;
    int32_t start_pending;
    int32_t done;
    int32_t progress_updated;
    LauncherJobOperation operation;  // null: "No prepare callback." and the like
};

extern LauncherJob g_launcher_job;
// Guards done, progress, progress_text, progress_updated and the hand-over
// of the result; never held while the operation runs.
extern std::mutex g_launcher_job_lock;

bool launcher_job_start(LauncherModel *model);
void launcher_job_thread(LauncherJob *job);
void launcher_job_progress(LauncherJob *job, float fraction, const char *text);
// The poll: collects a finished job's result into the model.
void launcher_job_finish(LauncherModel *model);
void launcher_job_start_pending(LauncherModel *model);

// Starters; each refuses (nothing happens) without its host operation.
void launcher_start_rebuild(LauncherModel *model);
void launcher_start_toolchain(LauncherModel *model);
void launcher_start_pgo(LauncherModel *model);
void launcher_start_fmv_timing(LauncherModel *model);
void launcher_start_prepare_disc(LauncherModel *model, const char *path);
void launcher_start_import_content(LauncherModel *model, const char *id1, const char *id2, const char *id3,
                                   const char *resource);
void launcher_prepare(LauncherModel *model);
