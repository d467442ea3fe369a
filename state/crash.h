// Last-run and crash reports, the fatal stop, and the freeze watchdog.
//
// The report "psx_last_run_report.json" is written at every way out of the
// process: a normal exit ("atexit"), a fatal guest fault (crash_fatal_halt)
// or a fatal host signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). The
// signal handlers run on an alternate stack and do only async-signal-safe
// work: fixed buffers, hand-written number formatting, open/write/rename.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- reports ----
void crash_install_handlers();
void crash_set_exit_origin(const char *tag);
// Records the reason (first time only), writes the report and the fatal
// freeze dump. Returns; the caller stops emulation.
void crash_note_fatal(const char *text);
// Writes the report now. `signal_info` is a siginfo_t and `uctx` a
// ucontext_t from a signal handler, or both null.
void crash_write_report(const char *reason, const void *signal_info, const void *uctx);
// The fatal reason recorded so far, or null.
const char *crash_fatal_reason();
// Where the report and the freeze files go ("" = the current folder).
void crash_set_report_dir(const char *dir);
// The fatal stop installed as core_services.crash_fatal_halt when the host
// has none of its own: report, dump, then exit 1 or serve the debug server.
[[noreturn]] void crash_fatal_halt(const char *text);

// ---- freeze watchdog ----
struct WatchdogSample {
    uint64_t frame, cycles, exc_re, dirty_insns;
    uint32_t cur_fn, store_pc, i_stat;
    uint16_t sio_stat, sio_ctrl;
    uint8_t in_exc, mc_max;
    int64_t wall;
    uint64_t tcp_ms;
    uint16_t t1_count;
    uint64_t t1_irq_fired, gcp_total;
};

enum FreezeKind { FREEZE_HEALTHY = 0, FREEZE_HARD = 1, FREEZE_REENTRY = 2, FREEZE_SLOW = 3, FREEZE_FATAL = 4, FREEZE_SPIN = 5 };
const char *crash_freeze_kind_name(int kind);
// Classifies a window of samples, oldest first (20 in the watchdog).
// `movie_active(frames)` answers whether a movie decoded within that many
// frames (null: never).
int crash_freeze_classify(const WatchdogSample *window, int count, int distinct, bool (*movie_active)(uint32_t));

// Starts the sampling thread once; the period is 100 ms unless
// PSX_WATCHDOG_PERIOD_MS (5..1000) says otherwise.
void crash_watchdog_start(const char *name);
// Ends the sampling thread before the process exits (the orderly shutdown
// calls it), so no tick or dump reads state the exit is tearing down.
void crash_watchdog_stop();
// The span of samples the watchdog judges a freeze by: 20 periods (2 s at
// the default period).
uint32_t crash_watchdog_window_ms();
// While set, the watchdog classifies nothing and its window starts over:
// the host's modal loops hold the guest on purpose (host/modal.h).
void crash_watchdog_set_modal(int flag);
// Whether the modal flag is set (tests, the debug server).
int crash_watchdog_modal();
// Counters of the host's neighbours (debug server, presentation) the
// heartbeat and dumps report; each may be null (reported as 0). They are
// read from the watchdog thread.
struct CrashHostCounters {
    uint64_t (*tcp_send_stall_ms)();
    uint32_t (*tcp_clients_dropped)();
    uint32_t (*present_slow_count)();
    uint32_t (*present_vsync_disabled)();
};
void crash_set_host_counters(const CrashHostCounters &counters);
// Writers of the debug server's own trace members of a freeze dump: each
// writes a JSON array of the newest `cap` records of its store (at most),
// from the watchdog thread without locks. A member without a writer is an
// empty array.
struct CrashTraceWriters {
    void (*wtrace_all)(FILE *f, uint32_t cap);
    void (*wtrace)(FILE *f, uint32_t cap);
    void (*frame_history)(FILE *f, uint32_t cap);
};
void crash_set_trace_writers(const CrashTraceWriters &writers);
// What the crash report reads of the native overlay subsystem (installed by
// start-up; each may be null, and the report then leaves its members out).
struct CrashOverlayLoader {
    uint32_t inprogress;
    int load_freeze, active, valid_count, regions_checked, last_file_found, registered, loads;
    uint32_t last_crc;
    uint64_t invalidations, revalidations, stale_blocked, disp_native, disp_interp;
};
struct CrashOverlayProbe {
    const char *(*degraded_reason)();  // the live compile's degraded reason, null when healthy
    void (*loader)(CrashOverlayLoader *out);
};
void crash_set_overlay_probe(const CrashOverlayProbe &probe);
// What the last-run report reads of the debug server's own stores
// (installed with the server; each may be null, and the report then leaves
// its member out). The profile writers fill `buffer` with one JSON object
// and return its length, 0 when they have nothing.
struct CrashUnknownDispatch {
    uint64_t seq;
    uint32_t addr, phys, ra, a0, a1, frame;
};
struct CrashReportSources {
    uint64_t (*unknown_dispatch_total)();
    CrashUnknownDispatch (*unknown_dispatch_get)(uint64_t seq);
    size_t (*stack_profile)(char *buffer, size_t size);
    size_t (*ce_profile)(char *buffer, size_t size);
};
void crash_set_report_sources(const CrashReportSources &sources);
// Distinct guest functions among the call-profile records [from, to) not
// taken inside an interrupt handler, stopping at 9; -1 when none qualified.
int crash_spin_distinct_functions(uint64_t from, uint64_t to, uint64_t oldest);
// One sample, classification and heartbeat (the thread's body; tests).
void crash_watchdog_tick();
// Starts classification over as a new process does: no samples, no
// episode, every class's dump still to be written (tests; not while the
// watchdog thread runs).
void crash_watchdog_reset();
// Writes the one fatal freeze dump of the process.
void crash_freeze_dump_on_fatal(const char *reason);
// Policy counters: automatic dumps, failed dumps, suppressed episodes.
void crash_watchdog_counts(uint32_t *automatic, uint32_t *failed, uint32_t *suppressed);
// The members "cpu", "scratchpad" and "ram_peeks" (no braces).
size_t crash_cpu_json(char *buf, size_t capacity);

// ---- native stacks ----
// JSON array of frames of the emulator thread, written to `f` ("[]" when it
// cannot be taken, or when called from the emulator thread itself).
void crash_native_stack_walk(FILE *f);
