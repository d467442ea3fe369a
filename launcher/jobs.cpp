/*
 * Runs one long host operation at a time on a detached worker thread and brings its outcome back
 * into the launcher model. A starter checks its conditions, job_begin wipes and fills the single
 * shared record, and launcher_job_thread calls the matching host callback. Progress and the done
 * flag pass through the record under its mutex; launcher_job_finish, called repeatedly, copies
 * them into the model and decides what follows, such as a rebuild after a disc preparation. An
 * import is only marked as pending and needs launcher_job_start_pending to get its worker. A BIOS
 * switch stays revertible until a job settles it or launcher_revert_bios takes it back.
 */
#include "launcher/jobs.h"

#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "launcher/content.h"
#include "launcher/status.h"

// There is one record for all models, so one job at a time. Being a global, it outlives the
// detached worker that holds a pointer to it.
LauncherJob g_launcher_job;
std::mutex g_launcher_job_lock;

namespace {

void job_copy(char *dst, size_t size, const char *src) { launcher_copy_text(dst, size, src); }

// A null or an empty host text both select the launcher's own wording.
const char *job_text_or(const char *host_text, const char *own) { return host_text && host_text[0] ? host_text : own; }

// The default text serves the disc preparation (kind 0) and unknown kinds, the same set that the
// default branch of job_run_operation handles.
const char *job_missing_text(int kind) {
    switch (kind) {
    case LAUNCHER_JOB_REBUILD: return "No rebuild callback.";
    case LAUNCHER_JOB_TOOLCHAIN: return "No toolchain ensure callback.";
    case LAUNCHER_JOB_PGO: return "No PGO optimize callback.";
    case LAUNCHER_JOB_FMV_TIMING: return "No FMV timing optimize callback.";
    case LAUNCHER_JOB_BIOS_PREPARE: return "No BIOS prepare callback.";
    case LAUNCHER_JOB_IMPORT_CONTENT: return "No content preparation callback.";
    default: return "No prepare callback.";
    }
}

// The callback handed to the operations, with the job as its context.
void job_progress_thunk(void *job, float fraction, const char *text) {
    // The cast holds because job_run_operation passes the job itself as the context of each
    // callback.
    launcher_job_progress(static_cast<LauncherJob *>(job), fraction, text);
}

// The common start of every job: a clean record owned by the model, the
// model's job state, then the worker (or, for a content import, the next
// frame's start).
bool job_begin(LauncherModel *m, int kind, const char *input, const char *title, const char *message,
               bool start_now = true) {
    {
        std::lock_guard<std::mutex> lock(g_launcher_job_lock);
        // Also resets done, progress_updated, the toolchain fields and the content ids, so nothing
        // of the former job can be collected as this one's. No worker may be running at this
        // point, since it reads and writes this same record without the lock; callers have to make
        // sure of that. Fields that belong to one kind of job must be written after this call, not
        // before.
        std::memset(&g_launcher_job, 0, sizeof g_launcher_job);
        g_launcher_job.owner = m;
        g_launcher_job.kind = kind;
        g_launcher_job.progress = -1;
        job_copy(g_launcher_job.input_path, sizeof g_launcher_job.input_path, input);
        // May be null; job_run_operation tests it again on the worker and then reports the
        // operation as missing.
        g_launcher_job.ops = launcher_build_support(m);
        g_launcher_job.mods = m->host.mod_service;
        // With start_now false the record waits: either launcher_job_start_pending starts it
        // later, or the caller clears the flag and starts the worker itself.
        g_launcher_job.start_pending = start_now ? 0 : 1;
    }
    // From here the starters that test job_running refuse, and launcher_job_finish begins to look
    // at the record. A failed thread start sets it back to false.
    m->job_running = true;
    m->job_pulse = 0;
    m->job_progress = -1;
    m->page_error[0] = 0;
    // A null title keeps whatever title the model already shows; the message is replaced in either
    // case.
    if (title) job_copy(m->job_title, sizeof m->job_title, title);
    job_copy(m->job_message, sizeof m->job_message, message);
    return start_now ? launcher_job_start(m) : true;
}

// A pending BIOS switch becomes the BIOS for good.
void job_settle_bios_switch(LauncherModel *m) {
    // Once disarmed, a later launcher_revert_bios returns at once, so a failure in some following
    // job can no longer undo this BIOS choice.
    m->bios_revert_armed = false;
    m->bios_pending_path[0] = m->bios_previous_path[0] = 0;
    launcher_save_path_files(m);
}

// After a BIOS preparation and after a failed build or disc preparation:
// back to the setup page when the job came from it or PLAY needs a
// preparation first.
void job_back_to_setup(LauncherModel *m) {
    // The support group may be null, in which case only job_from_setup decides. That flag is
    // dropped afterwards in either case, so it counts for one return only.
    const LauncherBuildSupport *b = launcher_build_support(m);
    if (m->job_from_setup || (b && b->prepare_required)) {
        m->setup_needed = true;
        m->setup_complete = true;
    }
    m->job_from_setup = false;
}

// Runs on the worker without the lock. Returns -1 when the host lacks the operation, 0 when it
// failed and another value when it succeeded. The operation writes its message and output path
// straight into the record, which the poll does not read until done is set.
int job_run_operation(LauncherJob *job) {
    const LauncherBuildSupport *b = job->ops;
    char *out = job->output_path, *msg = job->message;
    const size_t on = sizeof job->output_path, mn = sizeof job->message;
    switch (job->kind) {
    case LAUNCHER_JOB_REBUILD:
        if (!b || !b->rebuild) return -1;
        return b->rebuild(job->input_path, out, on, msg, mn, job_progress_thunk, job);
    case LAUNCHER_JOB_TOOLCHAIN: {
        if (!b || !b->toolchain_ensure) return -1;
        // An empty archive path is handed over as null. launcher_start_toolchain fills it for mode
        // 0 only, so both download modes pass null.
        const char *zip = job->toolchain_zip[0] ? job->toolchain_zip : nullptr;
        const int r = b->toolchain_ensure(job->toolchain_mode, zip, msg, mn, job_progress_thunk, job);
        // This operation takes no output buffer, so a fixed word fills the field on success.
        if (r) job_copy(out, on, "ok");
        return r;
    }
    case LAUNCHER_JOB_PGO:
        if (!b || !b->pgo_optimize) return -1;
        return b->pgo_optimize(job->input_path, out, on, msg, mn, job_progress_thunk, job);
    case LAUNCHER_JOB_FMV_TIMING:
        if (!b || !b->fmv_timing) return -1;
        return b->fmv_timing(job->input_path, out, on, msg, mn, job_progress_thunk, job);
    case LAUNCHER_JOB_BIOS_PREPARE: {
        if (!b || !b->bios_prepare) return -1;
        const int r = b->bios_prepare(job->input_path, msg, mn, job_progress_thunk, job);
        if (r) job_copy(out, on, "ok");
        return r;
    }
    case LAUNCHER_JOB_IMPORT_CONTENT:
        if (!job->mods || !job->mods->prepare_content) return -1;
        return job->mods->prepare_content(job->mods->user, job->content_ids[0], job->content_ids[1],
                                          job->content_ids[2], job->resource_path, job->input_path, job_progress_thunk,
                                          job, msg, mn);
    default:
        // Kind 0, and any kind this launcher does not know.
        if (b && b->prepare_progress) return b->prepare_progress(job->input_path, out, on, msg, mn, job_progress_thunk, job);
        // Fallback for a host without the reporting variant. Nothing calls the progress thunk
        // then, so the model's progress stays at -1, unknown, for the whole job.
        if (b && b->prepare) return b->prepare(job->input_path, out, on, msg, mn);
        return -1;
    }
}

}  // namespace

// Answers null for a null model too. Starters rely on this: they may call it before testing the
// model, and a non-null answer proves that the model is not null.
const LauncherBuildSupport *launcher_build_support(const LauncherModel *m) {
    return m && m->host.build_block_present ? m->host.build_support : nullptr;
}

bool launcher_job_start(LauncherModel *model) {
    try {
        // std::thread throws std::system_error when no thread can be created. The worker is
        // detached, so nobody joins it and the done flag is the only sign that it has ended.
        std::thread(launcher_job_thread, &g_launcher_job).detach();
        return true;
    } catch (const std::system_error &) {
        if (model) {
            // Without this the poll would wait for a done flag that no worker will set, and the
            // starters would go on refusing.
            model->job_running = false;
            job_copy(model->page_error, sizeof(model->page_error), "Failed to start prepare thread.");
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
    // The lock must not be held here: the operation reports through launcher_job_progress, which
    // takes the same non-recursive mutex and would deadlock.
    const int r = job_run_operation(job);
    // A missing operation leaves result at 0, so the poll treats it as a failure and shows this
    // text.
    if (r < 0)
        job_copy(job->message, sizeof(job->message), job_missing_text(job->kind));
    else
        job->result = r != 0 ? 1 : 0;
    // Set last and under the lock. A poll that sees done under the same lock also sees the result,
    // message and output path written before it without the lock.
    std::lock_guard<std::mutex> lock(g_launcher_job_lock);
    job->done = 1;
}

// Called on whatever thread the operation reports from. It touches only the record, never the
// model. An empty or null text keeps the previous one, so an operation can update the fraction
// alone.
void launcher_job_progress(LauncherJob *job, float fraction, const char *text) {
    if (!job) return;
    std::lock_guard<std::mutex> lock(g_launcher_job_lock);
    job->progress = fraction;
    if (text && text[0]) job_copy(job->progress_text, sizeof(job->progress_text), text);
    job->progress_updated = 1;
}

void launcher_job_finish(LauncherModel *m) {
    if (!m || !m->job_running) return;
    // Advances on each poll while a job runs and wraps to 0 once it passes 1, which takes about 50
    // polls. It moves whether or not the operation reports anything.
    m->job_pulse += 0.02f;
    if (m->job_pulse > 1) m->job_pulse = 0;
    int result = 0, kind = 0;
    char message[256], output[512];
    {
        std::lock_guard<std::mutex> lock(g_launcher_job_lock);
        if (g_launcher_job.owner == m && g_launcher_job.progress_updated) {
            // A negative fraction means unknown and leaves the last known value standing: after a
            // poll that took 0.4, a report of -1 still shows 0.4.
            if (g_launcher_job.progress >= 0) m->job_progress = g_launcher_job.progress;
            if (g_launcher_job.progress_text[0])
                job_copy(m->job_message, sizeof(m->job_message), g_launcher_job.progress_text);
            g_launcher_job.progress_updated = 0;
        }
        // Progress is taken over before this test, so an unfinished job still updates the model. A
        // record owned by another model is left alone.
        if (!g_launcher_job.done || g_launcher_job.owner != m) return;
        result = g_launcher_job.result;
        kind = g_launcher_job.kind;
        // Copies whole arrays, so the local sizes must equal the record's fields, 256 and 512
        // bytes. The terminators are forced afterwards because host code filled these buffers.
        std::memcpy(message, g_launcher_job.message, sizeof(message));
        std::memcpy(output, g_launcher_job.output_path, sizeof(output));
        message[sizeof message - 1] = output[sizeof output - 1] = 0;
        // Marks the result as collected, so it cannot be taken a second time.
        g_launcher_job.owner = nullptr;
    }
    // Must come before the switch: the disc branch may start a rebuild, which sets job_running to
    // true again, and clearing it later would leave that job without a poll.
    m->job_running = false;
    m->job_progress = -1;
    const LauncherBuildSupport *b = launcher_build_support(m);
    // The worker's own message wins over the general text, and the running message is cleared so
    // that only the error remains.
    auto fail = [&](const char *own) {
        m->job_message[0] = 0;
        job_copy(m->page_error, sizeof m->page_error, message[0] ? message : own);
    };
    switch (kind) {
    case LAUNCHER_JOB_IMPORT_CONTENT:
        m->job_title[0] = m->job_message[0] = 0;
        // An import reports success and failure alike in mod_status and leaves page_error alone.
        job_copy(m->mod_status, sizeof m->mod_status,
             result ? "Content imported. Changes apply on PLAY."
                    : (message[0] ? message : "Content import failed; previous selection retained."));
        return;
    case LAUNCHER_JOB_TOOLCHAIN:
        if (result) {
            m->job_title[0] = 0;
            m->toolchain_ok = true;
            // Both flags are cleared, so a fresh install is no longer offered as an update: the
            // next launcher_start_toolchain sees a ready toolchain that is not marked as found and
            // simply uses it.
            m->toolchain_found = m->toolchain_keep = false;
            m->setup_complete = true;
            m->page_error[0] = 0;
            job_copy(m->job_message, sizeof m->job_message, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
        } else {
            fail("Toolchain install failed.");
        }
        return;
    case LAUNCHER_JOB_BIOS_PREPARE:
        m->job_title[0] = 0;
        if (result) {
            // The BIOS is compiled, so the switch is settled before it is validated; on failure
            // the previous path comes back instead.
            job_settle_bios_switch(m);
            launcher_bios_validate(m);
            m->page_error[0] = 0;
            job_copy(m->job_message, sizeof m->job_message, job_text_or(b ? b->bios_ready_text : nullptr, "BIOS ready."));
        } else {
            launcher_revert_bios(m);
            fail("BIOS prepare failed.");
        }
        job_back_to_setup(m);
        return;
    case LAUNCHER_JOB_REBUILD:
    case LAUNCHER_JOB_PGO:
    case LAUNCHER_JOB_FMV_TIMING: {
        // Index into the three tables below and key to the host's finished text; their order has
        // to stay rebuild, PGO, FMV timing.
        const int i = kind == LAUNCHER_JOB_REBUILD ? 0 : kind == LAUNCHER_JOB_PGO ? 1 : 2;
        static const char *const done_text[] = {"Build complete.", "FMV optimize complete.", "FMV timing applied."};
        static const char *const restart_text[] = {"Build complete \xE2\x80\x94 restarting\xE2\x80\xA6",
                                                   "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6",
                                                   "FMV timing applied \xE2\x80\x94 restarting\xE2\x80\xA6"};
        static const char *const fail_text[] = {"Rebuild failed.", "FMV optimize failed.", "FMV timing apply failed."};
        // Success without an output path counts as a failure, because there would be no build to
        // point to.
        if (result && output[0]) {
            job_copy(m->build_output_path, sizeof m->build_output_path, output);
            job_settle_bios_switch(m);
            m->build_done = true;
            const char *host_text = !b ? nullptr : i == 0 ? b->rebuild_finished : i == 1 ? b->pgo_finished : b->fmv_finished;
            job_copy(m->job_message, sizeof m->job_message, job_text_or(host_text, done_text[i]));
            m->page_error[0] = 0;
            // The restart text replaces the finished text set just above, even one supplied by the
            // host.
            if (b && b->relaunch_after_build) {
                job_copy(m->job_message, sizeof m->job_message, restart_text[i]);
                m->result_code = 3;
            }
        } else {
            launcher_revert_bios(m);
            fail(fail_text[i]);
            job_back_to_setup(m);
        }
        return;
    }
    default:
        if (result && output[0]) {
            // Done before a rebuild is started, since launcher_start_rebuild takes its input from
            // the model's content path.
            launcher_set_content(m, output);
            m->page_error[0] = 0;
            // On this path the BIOS switch is not settled yet. It stays armed until the rebuild
            // ends, so a failed build still restores the previous BIOS.
            if (b && b->build_after_prepare && b->rebuild) {
                job_copy(m->job_message, sizeof m->job_message,
                     job_text_or(b->disc_ready_text, "Sources ready \xE2\x80\x94 starting build\xE2\x80\xA6"));
                launcher_start_rebuild(m);
            } else {
                job_settle_bios_switch(m);
                job_copy(m->job_message, sizeof m->job_message, job_text_or(b ? b->disc_ready_text : nullptr, "Disc ready."));
                m->build_done = true;
            }
        } else {
            launcher_revert_bios(m);
            fail("Disc prepare failed.");
            job_back_to_setup(m);
        }
        return;
    }
}

void launcher_job_start_pending(LauncherModel *model) {
    if (!model || !model->job_running) return;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(g_launcher_job_lock);
        if (g_launcher_job.owner == model && g_launcher_job.start_pending) {
            // Cleared under the lock so that the next frame does not start a second worker on the
            // same record. The start itself happens after the lock is released.
            g_launcher_job.start_pending = 0;
            start = true;
        }
    }
    if (start && !launcher_job_start(model))
        job_copy(model->mod_status, sizeof(model->mod_status), model->page_error);
}

void launcher_start_rebuild(LauncherModel *m) {
    // Called by the poll after a disc preparation: never refused there.
    if (!m) return;
    // Does not test job_running, unlike the other starters, so the caller must know that no worker
    // is active. The poll has cleared the flag by the time it calls this.
    const LauncherBuildSupport *b = launcher_build_support(m);
    job_begin(m, LAUNCHER_JOB_REBUILD, m->content_path, nullptr,
              job_text_or(b ? b->rebuild_running : nullptr, "Building game\xE2\x80\xA6"));
}

void launcher_start_toolchain(LauncherModel *m) {
    if (!m || m->job_running) return;
    const LauncherBuildSupport *b = launcher_build_support(m);
    if (!b || !b->toolchain_step) {
        // Without a toolchain step the step counts as done.
        m->toolchain_ok = true;
        m->setup_complete = true;
        return;
    }
    // The host is asked only when the model does not already count the toolchain as ready.
    const bool ready = m->toolchain_ok || (b->toolchain_present && b->toolchain_present());
    // A ready toolchain is used as it is unless it was found and the user has not chosen to keep
    // it. Ready, found and not kept goes on to an update; ready and not found, or found and kept,
    // stops here.
    if (ready && !(m->toolchain_found && !m->toolchain_keep)) {
        m->toolchain_ok = m->setup_complete = true;
        m->page_error[0] = 0;
        job_copy(m->job_message, sizeof m->job_message, "Using existing portable toolchain.");
        return;
    }
    if (!b->toolchain_ensure) {
        job_copy(m->page_error, sizeof m->page_error, "Toolchain install is not available in this build.");
        return;
    }
    if (!m->toolchain_download && !m->toolchain_zip_path[0]) {
        job_copy(m->page_error, sizeof m->page_error,
             "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return;
    }
    // A toolchain that is still ready here was found and not kept, as the other cases have
    // returned. With download on this gives mode 2, and an absent toolchain gives mode 1. With
    // download off the mode is 0 in both cases, though the title still says whether it is an
    // update.
    const bool update = ready && m->toolchain_found;
    const int mode = !m->toolchain_download ? 0 : update ? 2 : 1;
    const char *title = update ? "Updating build tools\xE2\x80\xA6" : "Installing build tools\xE2\x80\xA6";
    const char *message = mode == 2   ? "Downloading toolchain update\xE2\x80\xA6"
                          : mode == 1 ? "Downloading portable cmake/clang\xE2\x80\xA6"
                                      : "Installing toolchain from zip\xE2\x80\xA6";
    {
        // The mode and archive go in before the worker can read them.
        job_begin(m, LAUNCHER_JOB_TOOLCHAIN, "", title, message, false);
        std::lock_guard<std::mutex> lock(g_launcher_job_lock);
        g_launcher_job.toolchain_mode = mode;
        if (mode == 0) job_copy(g_launcher_job.toolchain_zip, sizeof g_launcher_job.toolchain_zip, m->toolchain_zip_path);
        // The worker is started directly below. A flag left set would let
        // launcher_job_start_pending start another one on the same record.
        g_launcher_job.start_pending = 0;
    }
    launcher_job_start(m);
}

void launcher_keep_toolchain(LauncherModel *m) {
    const LauncherBuildSupport *b = launcher_build_support(m);
    // Testing the support group first also covers a null model, so the fields read after it are
    // reached only with a valid one.
    if (!b || !b->toolchain_step || !m->toolchain_ok || !m->toolchain_found) return;
    m->toolchain_keep = m->setup_complete = true;
    m->page_error[0] = 0;
    job_copy(m->job_message, sizeof m->job_message, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
}

void launcher_start_pgo(LauncherModel *m) {
    const LauncherBuildSupport *b = launcher_build_support(m);
    if (!m || m->job_running || !b || !b->pgo_optimize) return;
    if (!m->content_path_set || !m->content_path[0]) {
        job_copy(m->page_error, sizeof m->page_error, "Select a disc image before optimizing FMV.");
        return;
    }
    // Closed only once the job is certain to be tried; a refusal above leaves the dialog as it
    // was.
    m->fmv_optimize_dialog_open = false;
    job_begin(m, LAUNCHER_JOB_PGO, m->content_path, "Optimize FMV Playback",
              job_text_or(b->pgo_running, "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6"));
}

void launcher_start_fmv_timing(LauncherModel *m) {
    const LauncherBuildSupport *b = launcher_build_support(m);
    if (!m || m->job_running || !b || !b->fmv_timing) return;
    if (!m->content_path_set || !m->content_path[0]) {
        job_copy(m->page_error, sizeof m->page_error, "Select a disc image before applying FMV timing.");
        return;
    }
    m->fmv_timing_dialog_open = false;
    job_begin(m, LAUNCHER_JOB_FMV_TIMING, m->content_path, "Apply FMV Timing Opt",
              job_text_or(b->fmv_running, "Regenerating sources and rebuilding\xE2\x80\xA6"));
}

void launcher_start_prepare_disc(LauncherModel *m, const char *path) {
    const LauncherBuildSupport *b = launcher_build_support(m);
    if (!m || m->job_running || !b || (!b->prepare && !b->prepare_progress) || !path || !path[0]) return;
    // A path equal to the current content needs neither a new selection nor another save.
    if (std::strcmp(path, m->content_path) != 0) {
        launcher_set_content(m, path);
        launcher_save_path_files(m);
    }
    // job_begin gets no title below and would otherwise keep the one of an earlier job.
    m->job_title[0] = 0;
    job_begin(m, LAUNCHER_JOB_PREPARE_DISC, path, nullptr,
              job_text_or(b->prepare_running, "Preparing disc image\xE2\x80\xA6"));
}

void launcher_start_import_content(LauncherModel *m, const char *id1, const char *id2, const char *id3,
                                   const char *resource) {
    if (!m || m->job_running || !m->host.mod_service || !m->host.mod_service->prepare_content) return;
    const char *content = m->content_path_set ? m->content_path : "";
    if (!content[0]) {
        job_copy(m->mod_status, sizeof m->mod_status, "Select your game image before importing content.");
        return;
    }
    const char *ids[3] = {id1, id2, id3};
    // The limits are the sizes of the record's fields, terminator included: an id of 95 characters
    // passes and one of 96 is refused. The null tests come first so that strlen never sees a null
    // pointer.
    bool bad = !resource || !resource[0] || std::strlen(resource) >= 1024 || std::strlen(content) >= 512;
    for (const char *id : ids) bad = bad || !id || !id[0] || std::strlen(id) >= 96;
    if (bad) {
        job_copy(m->mod_status, sizeof m->mod_status, "The selected resource path is too long or invalid.");
        return;
    }
    job_begin(m, LAUNCHER_JOB_IMPORT_CONTENT, content, "Importing game content",
              "Checking your files and preparing content...", false);
    // The ids and the resource path go in after job_begin, which has just wiped the record. No
    // worker exists yet, because the job waits for launcher_job_start_pending.
    std::lock_guard<std::mutex> lock(g_launcher_job_lock);
    for (int i = 0; i < 3; i++) job_copy(g_launcher_job.content_ids[i], sizeof g_launcher_job.content_ids[i], ids[i]);
    job_copy(g_launcher_job.resource_path, sizeof g_launcher_job.resource_path, resource);
}

void launcher_revert_bios(LauncherModel *m) {
    // Does nothing without an armed switch, so failure paths can call it freely.
    if (!m || !m->bios_revert_armed) return;
    // The previous path is copied back before it is cleared below; validation and saving come last
    // so that they work with the restored path.
    job_copy(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
    m->bios_revert_armed = false;
    m->bios_pending_path[0] = m->bios_previous_path[0] = 0;
    launcher_bios_validate(m);
    launcher_save_path_files(m);
}

void launcher_prepare(LauncherModel *m) {
    if (!m || m->job_running) return;
    const LauncherBuildSupport *b = launcher_build_support(m);
    if (!b) {
        // Nothing here can prepare a BIOS or a disc: a switch that waits
        // for it goes back.
        launcher_revert_bios(m);
        m->job_from_setup = false;
        return;
    }
    m->bios_prepare_dialog_open = m->fmv_optimize_dialog_open = m->fmv_timing_dialog_open = false;
    // A chosen BIOS goes first and ends this call, so the disc is not prepared in the same pass.
    // This comes before the toolchain test, so it does not depend on the build toolchain step.
    if (b->bios_prepare && m->settings.bios_path[0]) {
        job_begin(m, LAUNCHER_JOB_BIOS_PREPARE, m->settings.bios_path, job_text_or(b->bios_prepare_title, "Prepare this BIOS"),
                  job_text_or(b->bios_prepare_running, "Compiling your BIOS for this build\xE2\x80\xA6"));
        return;
    }
    if (b->toolchain_step && !m->toolchain_ok) {
        m->setup_needed = true;
        m->setup_complete = false;
        return;
    }
    // Without content, or without an operation to prepare it, nothing can complete a waiting BIOS
    // switch, so it is undone and the setup page is requested.
    if (!m->content_path_set || !m->content_path[0] || (!b->prepare && !b->prepare_progress)) {
        launcher_revert_bios(m);
        m->setup_needed = true;
        m->setup_complete = false;
        return;
    }
    launcher_save_path_files(m);
    job_begin(m, LAUNCHER_JOB_PREPARE_DISC, m->content_path, nullptr,
              job_text_or(b->prepare_running, "Preparing disc image\xE2\x80\xA6"));
}

bool launcher_job_status_warns(const char *text) {
    if (!text) return false;
    // Case matters, and "WARNING" counts only at the very start, while the two other phrases may
    // stand anywhere in the text.
    return std::strncmp(text, "WARNING", 7) == 0 || std::strstr(text, "Do not close") || std::strstr(text, "DO NOT");
}

void launcher_job_status_fit(const char *text, float width, float max_height, LauncherTextHeightFn measure,
                             void *user, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!text || !measure) return;
    const size_t n = std::strlen(text);
    // A text that fits whole is copied without an ellipsis.
    if (measure(text, n, width, user) <= max_height) {
        job_copy(out, size, text);
        return;
    }
    // The longest prefix that still fits with the ellipsis, ending at a
    // UTF-8 character boundary.
    static const char ellipsis[] = "\xE2\x80\xA6";
    std::string probe;
    auto fits = [&](size_t len) {
        probe.assign(text, len);
        probe += ellipsis;
        return measure(probe.c_str(), probe.size(), width, user) <= max_height;
    };
    // Binary search over byte lengths, which assumes that a longer prefix never measures lower
    // than a shorter one. Length 0 is never probed: if even the ellipsis alone is too high, it is
    // still the result.
    size_t lo = 0, hi = n;
    while (lo < hi) {
        // Rounded up so that the search ends: with lo 3 and hi 4 it tries 4, while rounding down
        // would try 3 again and again whenever 3 fits.
        const size_t mid = (lo + hi + 1) / 2;
        if (fits(mid)) lo = mid;
        else hi = mid - 1;
    }
    while (lo > 0 && (static_cast<unsigned char>(text[lo]) & 0xC0) == 0x80) lo--;
    // The step back above leaves lo where a character starts. For the bytes 61 C3 A9 and lo 2,
    // text[2] is a continuation byte, so lo drops to 1 and the result is "a…" without half a
    // character.
    probe.assign(text, lo);
    probe += ellipsis;
    job_copy(out, size, probe.c_str());
}
