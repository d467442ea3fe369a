// The native overlay cache inside one run.
#include "host/overlay_session.h"

#include <cstdio>
#include <exception>
#include <thread>

#include "base/span.h"
#include "config/fingerprint.h"
#include "config/game_config.h"
#include "debug/host_rings.h"
#include "gte/engine/gte.h"
#include "overlay/ovl_autocompile.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_capture.h"
#include "overlay/ovl_exec.h"
#include "overlay/ovl_span.h"
#include "overlay/ovl_diag.h"
#include "overlay/ovl_toolchain.h"
#include "state/crash.h"

namespace {
// Runs the overlay toolchain on a worker thread that is joined at once, serves capture and the
// compile provider while the game runs, and on shutdown stops them and prints their counters. The
// flag below ties these steps together: it becomes true only after a worker run that handed back
// no exception, and the tick, the poll and the shutdown return at once while it is false. A
// configuration with the cache off therefore starts successfully and leaves the other three calls
// without effect.
bool started;

// What the crash report reads of the overlay subsystem.
void crash_overlay_loader(CrashOverlayLoader *out) {
    const OvlLoaderStatus st = ovl_loader_status(nullptr, 0, nullptr, 0);
    const OvlLoaderStats ls = ovl_loader_stats();
    const OvlExecStats ex = ovl_exec_stats();
    out->inprogress = ovl_native_in_progress();
    out->load_freeze = ovl_native_suspended();
    out->active = st.configured;
    out->valid_count = st.live;
    out->regions_checked = st.regions_checked;
    out->last_crc = st.last_live_crc;
    out->last_file_found = st.file_found;
    out->registered = ovl_live_candidate_count();
    out->loads = ls.registered_libraries;
    out->invalidations = ls.invalidations;
    out->revalidations = ls.revalidations;
    out->stale_blocked = ex.stale_skips;
    out->disp_native = ex.completed;
    out->disp_interp = ex.fallbacks;
}
}  // namespace

bool host_overlay_start(const GameConfig *game, const std::filesystem::path &game_file,
                        const std::filesystem::path &exe_dir) {
    // Registered before the cache check, so a crash report can also call the probe in a run where
    // the cache is off or failed to start.
    crash_set_overlay_probe(CrashOverlayProbe{ovl_autocompile_degraded_reason, crash_overlay_loader});
    if (!game || !game->runtime.overlay_cache) return true;
    const GameRuntimeConfig &rt = game->runtime;
    // The cache's slow steps show in the debug server's host span ring.
    ovl_span_sink = OvlSpanSink{dbg_host_span_now, dbg_host_span_record};
    // Comparison runs keep the GTE's host side effects out of their native half.
    ovl_gte_shadow_begin = gte_shadow_begin;
    ovl_gte_shadow_end = gte_shadow_end;
    OvlToolchainInputs in;
    in.exe_dir = exe_dir.string();
    in.project_root = game->project_root.string();
    in.game_id = game->id.empty() ? "game" : game->id;
    in.history_on = rt.overlay_capture_history;
    in.persist_dir = rt.overlay_capture_persist_dir;
    in.config_hash = cfg_overlay_config_fingerprint(*game);
    in.native_block = rt.overlay_native_block;
    in.backend = rt.overlay_backend;
    in.game_file = game_file.string();
    // Commands come from game.toml only: nothing a mod or the user settings
    // carry can name a program to run.
    in.gcc_command = rt.overlay_autocompile_cmd;
    in.tcc_command = rt.overlay_autocompile_cmd_tcc;
    // An exception that leaves a std::thread function ends the program, so the worker's entry is
    // given this place to hand a failure back to the calling thread.
    std::exception_ptr error;
    // The worker and the wait for it are launch stages of their own in the
    // launch timings.
    std::thread worker([&in, &error] {
        HostSpanScope span(HOST_STAGE_OVERLAY_WORKER, nullptr, in.game_id.c_str());
        ovl_toolchain_thread_entry(in, &error);
        if (!error) span.set_ok();
    });
    {
        HostSpanScope join(HOST_STAGE_OVERLAY_JOIN, nullptr, in.game_id.c_str());
        // The worker holds references to in and error, so it must end before they go out of scope.
        // After the join error can be read without a lock.
        worker.join();
        if (!error) join.set_ok();
    }
    if (error) {
        try {
            // Rethrowing is how the message is got out of an exception_ptr; what is not a
            // std::exception has no text and prints a fixed one.
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "quorvanix: overlay cache init failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "quorvanix: overlay cache init failed: %s\n", "unknown exception");
        }
        return false;
    }
    started = true;
    return true;
}

void host_overlay_capture_tick() {
    if (!started) return;
    OvlSpan span(OVL_SPAN_AUTOCAPTURE_TICK);
    ovl_capture_frame_tick();
}

void host_overlay_provider_poll() {
    if (!started) return;
    // The provider is looked up on each call. Without one, or with one that has no poll function,
    // no span is opened, so the timing holds real polls only.
    if (const OvlCompileProvider *p = ovl_active_provider(); p && p->poll) {
        OvlSpan span(OVL_SPAN_PROVIDER_POLL);
        p->poll();
    }
}

void host_overlay_shutdown() {
    if (!started) return;
    // Cleared before the teardown, so a second shutdown or a late tick or poll returns at once.
    started = false;
    ovl_autocompile_stop();
    ovl_capture_shutdown();
    ovl_capture_preserve_shutdown();
    ovl_capture_snapshot_now();
    // The counters are read after the stops and the last snapshot, so the printed numbers include
    // what those steps added.
    std::printf("%s\n", ovl_summary_line().c_str());
    OvlAutocompileStats a = ovl_autocompile_stats();
    std::printf("quorvanix: overlay autocompile: runs=%u fails=%u published=%u shard_ok=%u shard_fail=%u "
                "timeouts=%u last_exit=%d\n",
                a.runs, a.fails, a.published, a.shard_ok, a.shard_fail, a.timeouts, a.last_exit);
    OvlCaptureStats c = ovl_capture_stats();
    std::printf("quorvanix: overlay capture: active=%d autocapture=%d snapshots=%llu triggers=%llu futile=%llu "
                "gate=%s\n",
                c.capture_active, c.autocapture, static_cast<unsigned long long>(c.snapshots),
                static_cast<unsigned long long>(c.triggers), static_cast<unsigned long long>(c.futile_skips), c.gate);
    if (const char *why = ovl_autocompile_degraded_reason()) std::printf("quorvanix: overlay autocompile degraded: %s\n", why);
    if (const std::string m = ovl_last_message(); !m.empty()) std::printf("quorvanix: overlay loader: %s\n", m.c_str());
}
