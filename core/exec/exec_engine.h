// Wiring of the execution engine into the machine core: the service-table
// members and interrupt hooks it provides, and the built-in BIOS backend.
#pragma once
#include <cstdint>

struct CpuContext;

// Installs the engine's service members and interrupt hooks, registers and
// activates the built-in backend. Start-up calls it after the service
// defaults are in place and before the scheduler runs. The start-up order:
//   core_services_reset_defaults(); <device>_install_services(); ...
//   mem_load_bios(path); cpu_timing_reset(); device resets; irq_reset();
//   exec_engine_install();   (or bios_module_prepare + bios_backend_activate)
//   cpu_context_reset(&ctx); cpu_icache_reset(); cpu_context_publish(&ctx);
//   hle_scheduler_run(&ctx);  returns when the run ends or a stop was requested
void exec_engine_install();
// Puts all engine state back to its start (tests).
void exec_engine_reset();

// Default members of the service table, captured at install: hot paths skip
// a hook while it is still the default that does nothing.
struct ExecServiceDefaults {
    void (*pgxp_cpu_alu)(CpuContext *, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*pgxp_cpu_load)(CpuContext *, uint32_t, uint32_t, uint32_t);
    void (*pgxp_cpu_store)(CpuContext *, uint32_t, uint32_t, uint32_t);
    int (*ovl_has_candidate)(uint32_t);
};
extern ExecServiceDefaults exec_service_defaults;
