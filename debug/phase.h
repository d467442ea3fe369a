// The phase sampler: a thread, running while the debug server runs, that
// looks every millisecond at what the emulation thread is running
// (interpreter, native overlay code, static generated code, GPU work,
// inside a guest exception handler) and counts it
// in per-second buckets, with the guest addresses of sampled native and
// static code counted in two small hash tables. Counters are relaxed
// atomics: readers accept slightly stale values.
#pragma once
#include <cstdint>

// Starts the sampler thread (nothing when it runs); the debug server's
// start calls it.
void dbg_phase_sampler_start();
// Stops the sampler thread and waits for it; the debug server's stop calls
// it. Harmless when it does not run.
void dbg_phase_sampler_stop();
bool dbg_phase_sampler_running();

// One sample at host time `now_ms`; the sampler thread's step (tests call
// it with chosen values).
void dbg_phase_sample(uint64_t now_ms, uint32_t phase, uint32_t pc, bool in_exception);
// Host milliseconds of the sampler's clock; replaceable for tests.
extern uint64_t (*dbg_phase_clock_ms)();

struct DbgPhaseBucket {
    uint64_t second;
    uint32_t samples, interp, native, statics, gpu, exc;
};
constexpr uint32_t DBG_PHASE_BUCKETS = 64;
DbgPhaseBucket dbg_phase_bucket(uint32_t index);
uint64_t dbg_phase_samples_total();
uint64_t dbg_phase_interp_total();

struct DbgHotSlot {
    uint32_t pc;
    uint64_t count;
};
constexpr uint32_t DBG_PHASE_HOT_SLOTS = 4096;
// Copies one hot table (static_set false: native code) into `out`
// (DBG_PHASE_HOT_SLOTS entries), with the samples counted in it and the
// samples dropped because their probe run was full.
void dbg_phase_hot_copy(bool static_set, DbgHotSlot *out, uint64_t *set_samples, uint64_t *drops);

// Holds the sampler thread's samples back (true) or lets them go on; when
// it returns no thread sample is in progress (tests).
void dbg_phase_sampler_hold(bool hold);
// Clears buckets, totals and tables (tests).
void dbg_phase_reset();
