// The one CPU context: reset steps, publishing, and the machine-wide words
// shared by generated code, the interpreter, dispatch and the devices.
#include "core/machine/cpu_context.h"

#include <cstring>

#include "core/diag/boundary_probe.h"
#include "core/machine/bus.h"
#include "core/diag/call_profile.h"
#include "core/machine/irq.h"

// Zeroes a CPU context and gives it its bus entries, then registers its SR and CAUSE words with
// the bus and the interrupt controller, so both work on the record itself. Resetting does not
// publish: other code finds the context through a pointer that a separate call stores.
uint32_t current_func = 0;
uint32_t last_store_pc = 0;
uint32_t cpu_dispatch_pc = 0;
uint32_t cpu_exec_mode = 0;
uint32_t cpu_exec_phase = 0;
int interp_unwind_pending = 0;
uint32_t mem_code_generation = 0;
uint64_t host_frame_counter = 0;
int cpu_game_started_flag = 0;

namespace {
CpuContext *published_context = nullptr;
}

int cpu_game_started() { return cpu_game_started_flag ? 1 : 0; }

void cpu_context_reset(CpuContext *ctx) {
    std::memset(static_cast<void *>(ctx), 0, sizeof(CpuContext));
    // Must follow the memset: a zero here would name r0 as the target of a load in flight, while
    // "none" is 32.
    ctx->pending_load_reg = CPU_NO_REG;
    ctx->read32 = mem_read32;
    ctx->write32 = mem_write32;
    ctx->read16 = mem_read16;
    ctx->write16 = mem_write16;
    ctx->read8 = mem_read8;
    ctx->write8 = mem_write8;
    ctx->pc = CPU_RESET_VECTOR;
    ctx->cop0[COP0_SR] = CPU_RESET_SR;
    cpu_set_sr_pointer(&ctx->cop0[COP0_SR]);
    irq_set_cause_target(&ctx->cop0[COP0_CAUSE]);
}

void (*cpu_context_publish_hook)(CpuContext *ctx) = [](CpuContext *) {
    cpu_gcp_init();
    reentry_watch_init();
};

void cpu_context_publish(CpuContext *ctx) {
    published_context = ctx;
    // The pointer is stored first, so the hook can already look the context up.
    if (ctx && cpu_context_publish_hook) cpu_context_publish_hook(ctx);
}

CpuContext *cpu_context_published() { return published_context; }
