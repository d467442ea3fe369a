// Execution-engine wiring.
#include "core/exec/exec_engine.h"

#include <algorithm>
#include <iterator>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/exec/func_hooks.h"
#include "core/exec/gte_ops.h"
#include "core/exec/interp.h"
#include "core/exec/interp_calls.h"
#include "core/exec/interp_runner.h"
#include "core/exec/nested_run.h"
#include "core/exec/precision_track.h"
#include "core/machine/services.h"
#include "core/machine/timing_models.h"

namespace {
void rebase_hook(CpuContext *) {
    cpu_interp_reset_load();
    cpu_interp_poll_rebase();
}
void kernel_store(uint32_t offset) { mem_note_kernel_store(offset); }
void text_store(uint32_t offset, uint32_t value, uint32_t width) {
    mem_text_note_store(offset, value, width);
    code_pages_note_store(offset, width);
}
}  // namespace

ExecServiceDefaults exec_service_defaults;

namespace {
void capture_service_defaults() {
    // Reading the defaults resets the service table, the GTE's command
    // entries and the precision shadow's CPU tracking; all go back to what
    // was installed, else every GTE command of the run would take the full
    // entry and the shadow would stop following the CPU.
    CoreServices current = core_services;
    const uint8_t track = cpu_precision_track;
    CoreGteOp ops[64];
    std::copy(std::begin(core_gte_ops), std::end(core_gte_ops), ops);
    core_services_reset_defaults();
    exec_service_defaults.pgxp_cpu_alu = core_services.pgxp_cpu_alu;
    exec_service_defaults.pgxp_cpu_load = core_services.pgxp_cpu_load;
    exec_service_defaults.pgxp_cpu_store = core_services.pgxp_cpu_store;
    exec_service_defaults.ovl_has_candidate = core_services.ovl_has_candidate;
    core_services = current;
    std::copy(std::begin(ops), std::end(ops), core_gte_ops);
    cpu_precision_track = track;
}
}  // namespace

void exec_engine_install() {
    capture_service_defaults();
    core_services.mem_note_kernel_store = kernel_store;
    core_services.mem_text_note_store = text_store;
    core_services.cpu_icache_isolated_store = cpu_icache_isolated_store;
    mem_store_observers |= MEM_OBSERVE_KERNEL | MEM_OBSERVE_TEXT;
    cpu_timing_rebase_hook = rebase_hook;
    mem_timed_read_model = timing_read32;
    // A memory reset (the BIOS load) also clears this engine's code-page
    // state: dirty and text-difference pages, execution evidence and the
    // kernel bless verdicts, which would otherwise outlive the RAM they
    // describe.
    mem_reset_hook = code_pages_reset;
    nested_run_install();
    bios_backend_register_builtin();
    if (!bios_active_backend) bios_backend_activate(bios_backend_builtin());
}

void exec_engine_reset() {
    dispatch_reset();
    func_hooks_reset();
    interp_runner_reset();
    interp_calls_reset();
    nested_run_reset();
    bios_backend_registry_reset();
    code_pages_reread_switches();
    code_pages_reset();
    timing_models_reread_switches();
    hle_scheduler_reread_switches();
    hle_fiber_reset();
    vsync_hle_reset();
    cpu_icache_reset();
    cpu_interp_reset_load();
    interp_abort = InterpAbort{};
    interp_insn_count = 0;
    text_image_lo = 0x10000;
    overlay_region_floor = 0x98000;
    text_image = TextImage{};
    mem_code_epoch_bump();  // the text window and image went back to their defaults
    exec_engine_install();
}
