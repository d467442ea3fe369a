// Wiring of the execution engine into the machine core: the service-table
// members and interrupt hooks it provides, and the built-in BIOS backend.
#pragma once

struct CpuContext;

// Installs the engine's service members and interrupt hooks, registers and
// activates the built-in backend. Start-up calls it after the service
// defaults are in place and before the scheduler runs.
void exec_engine_install();
// Puts all engine state back to its start (tests).
void exec_engine_reset();
