#include "launcher/jobs.h"

#include <cstring>
#include <system_error>
#include <thread>

LauncherJob g_launcher_job;
std::mutex g_launcher_job_lock;

namespace {

const char *missing_text(int kind) {
    switch (kind) {
    case 1: return "No rebuild callback.";
    case 2: return "No toolchain ensure callback.";
    case 3: return "No PGO optimize callback.";
    case 4: return "No FMV timing optimize callback.";
    case 5: return "No BIOS prepare callback.";
    default: return "No prepare callback.";
    }
}

// The host's build-support group: absent in this build, so no starter
// finds an operation.
bool build_support(const LauncherModel *model) { return model && model->host.build_block_present; }

}  // namespace

bool launcher_job_start(LauncherModel *model) {
    try {
        std::thread(launcher_job_thread, &g_launcher_job).detach();
        return true;
    } catch (const std::system_error &) {
        if (model) {
            model->job_running = false;
            launcher_copy_text(model->page_error, sizeof(model->page_error), "Failed to start prepare thread.");
            model->job_message[0] = 0;
        }
        return false;
    }
}

void launcher_job_thread(LauncherJob *job) {
    if (!job) return;
    job->result = 0;
    job->output_path[0] = 0;
    job->message[0] = 0;
    if (!job->operation)
        launcher_copy_text(job->message, sizeof(job->message), missing_text(job->kind));
    else
        job->result = job->operation(job) != 0;
    std::lock_guard<std::mutex> lock(g_launcher_job_lock);
    job->done = 1;
}

void launcher_job_progress(LauncherJob *job, float fraction, const char *text) {
    if (!job) return;
    std::lock_guard<std::mutex> lock(g_launcher_job_lock);
    job->progress = fraction;
    if (text && text[0]) launcher_copy_text(job->progress_text, sizeof(job->progress_text), text);
    job->progress_updated = 1;
}

void launcher_job_finish(LauncherModel *model) {
    if (!model || !model->job_running) return;
    model->job_pulse += 0.02f;
    if (model->job_pulse > 1) model->job_pulse = 0;
    int result = 0, kind = 0;
    char message[256], output[512];
    {
        std::lock_guard<std::mutex> lock(g_launcher_job_lock);
        if (g_launcher_job.owner == model && g_launcher_job.progress_updated) {
            if (g_launcher_job.progress >= 0) model->job_progress = g_launcher_job.progress;
            if (g_launcher_job.progress_text[0])
                launcher_copy_text(model->job_message, sizeof(model->job_message), g_launcher_job.progress_text);
            g_launcher_job.progress_updated = 0;
        }
        if (!g_launcher_job.done || g_launcher_job.owner != model) return;
        result = g_launcher_job.result;
        kind = g_launcher_job.kind;
        std::memcpy(message, g_launcher_job.message, sizeof(message));
        std::memcpy(output, g_launcher_job.output_path, sizeof(output));
        g_launcher_job.owner = nullptr;
    }
    model->job_running = false;
    model->job_progress = -1;
    // Only a host with build support ever gets here; the results that need
    // its texts fall back to the plain ones.
    bool ok = result && (kind == 2 || kind == 5 || kind == 6 || output[0]);
    if (ok) {
        model->page_error[0] = 0;
        if (kind == 1 || kind == 3 || kind == 4) launcher_copy_text(model->build_output_path, 512, output);
        launcher_copy_text(model->job_message, sizeof(model->job_message), kind == 1 ? "Build complete." : "Done.");
    } else {
        model->job_message[0] = 0;
        launcher_copy_text(model->page_error, sizeof(model->page_error), message[0] ? message : missing_text(kind));
    }
}

void launcher_job_start_pending(LauncherModel *model) {
    if (!model || !model->job_running) return;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(g_launcher_job_lock);
        if (g_launcher_job.owner == model && g_launcher_job.start_pending) {
            g_launcher_job.start_pending = 0;
            start = true;
        }
    }
    if (start && !launcher_job_start(model))
        launcher_copy_text(model->mod_status, sizeof(model->mod_status), model->page_error);
}

void launcher_start_rebuild(LauncherModel *model) {
    if (!build_support(model) || model->job_running) return;
}

void launcher_start_toolchain(LauncherModel *model) {
    if (!model) return;
    // Without a toolchain step the step counts as done.
    if (!build_support(model)) {
        model->toolchain_ok = true;
        model->setup_complete = true;
    }
}

void launcher_start_pgo(LauncherModel *model) {
    if (!build_support(model) || model->job_running) return;
}

void launcher_start_fmv_timing(LauncherModel *model) {
    if (!build_support(model) || model->job_running) return;
}

void launcher_start_prepare_disc(LauncherModel *model, const char *path) {
    if (!build_support(model) || model->job_running || !path || !path[0]) return;
}

void launcher_start_import_content(LauncherModel *model, const char *, const char *, const char *, const char *) {
    // The mod service of this build has no prepare-content operation.
    if (!model || model->job_running || !model->host.mod_service) return;
}

void launcher_prepare(LauncherModel *model) {
    if (!model || model->job_running) return;
}
