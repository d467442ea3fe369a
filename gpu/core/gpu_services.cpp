// Connects the GPU to the machine core: the core's service table gets the
// GPU's port, status and VBlank entries, and the GPU's hooks point at the
// core's interrupt, timer, memory and bookkeeping globals.
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/diag/event_ring.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "gpu/core/gpu.h"

namespace {
uint32_t packet_counter = 0;
// Host frame hooks a VBlank postponed and that have not run yet.
uint32_t deferred_hooks = 0;
// Set while gpu_run_deferred_frame_hooks runs them, so a VBlank met on the
// way is postponed too rather than run inside another hook.
bool hooks_running = false;
uint64_t hooks_postponed = 0;
uint64_t hooks_run_late = 0;

bool card_command_under_way() {
    return gpu_hooks.card_transaction_watch && gpu_hooks.card_transaction_watch() != 0;
}

void raise_irq(int line, uint32_t source) { irq_raise(uint32_t(line), source); }

void record_event(int kind, int detail, uint32_t value) {
    cpu_event_record(uint32_t(kind), uint32_t(detail), value);
}

bool guest_register(int r, uint32_t *value) {
    CpuContext *ctx = cpu_context_published();
    if (!ctx || r < 0 || r > 31)
        return false;
    *value = ctx->gpr[r];
    return true;
}

void timeline_push(int kind, uint32_t a, uint32_t value) {
    core_services.present_gpu_timeline_push(uint32_t(kind), a, value);
}

void fatal_halt(const char *text) { core_fatal_halt(text); }
} // namespace

void gpu_clear_deferred_hooks() {
    deferred_hooks = 0;
    hooks_running = false;
}

void gpu_clear_hooks_running() { hooks_running = false; }

void gpu_deferred_hooks_power_on() {
    gpu_clear_deferred_hooks();
    hooks_postponed = 0;
    hooks_run_late = 0;
}

// The host's frame work (presenting, menus, save states, the card manager,
// card flushes) must not land in the middle of a memory-card command, and
// hooks keep their order: one already waiting makes the next wait as well.
bool gpu_frame_hook_postpone() {
    if (!hooks_running && deferred_hooks == 0 && !card_command_under_way())
        return false;
    deferred_hooks++;
    hooks_postponed++;
    return true;
}

void gpu_run_deferred_frame_hooks() {
    if (deferred_hooks == 0 || hooks_running || card_command_under_way())
        return;
    void (*hook)() = gpu_state.frame_hook;
    if (!hook) {
        deferred_hooks = 0;
        return;
    }
    hooks_running = true;
    // Counted before each call: a hook that leaves by a jump (a state load,
    // a stop) is not run a second time.
    while (deferred_hooks > 0) {
        deferred_hooks--;
        hooks_run_late++;
        hook();
    }
    hooks_running = false;
}

void gpu_deferred_hook_stats(GpuDeferredHookStats *out) {
    if (!out)
        return;
    out->waiting = deferred_hooks;
    out->running = hooks_running ? 1 : 0;
    out->postponed = hooks_postponed;
    out->run_late = hooks_run_late;
}

void gpu_count_packet(uint32_t, uint32_t count) {
    if (count == 0)
        packet_counter++;
}

void gpu_set_packet_count(uint32_t count) { packet_counter = count; }
void gpu_list_cursor_set(uint32_t value) { packet_counter = value; }
uint32_t gpu_packet_count() { return packet_counter; }
void gpu_packet_source_reset() {
    gpu_state.packet_source_pending = 0xFFFFFFFFu;
    packet_counter = 0xFFFFFFFFu;
}

void gpu_install_services() {
    core_services.gpu_clear_deferred_hooks = gpu_clear_deferred_hooks;
    core_services.gpu_clear_hooks_running = gpu_clear_hooks_running;
    core_services.gpu_count_packet = gpu_count_packet;
    core_services.gpu_gp0_port_write = gpu_gp0_port_write;
    core_services.gpu_gp1_write = gpu_gp1_write;
    core_services.gpu_packet_source_reset = gpu_packet_source_reset;
    core_services.gpu_read_data = gpu_read_data;
    core_services.gpu_read_status = gpu_read_status;
    core_services.gpu_set_packet_count = gpu_set_packet_count;
    core_services.gpu_set_packet_source = gpu_set_packet_source;
    core_services.gpu_run_deferred_frame_hooks = gpu_run_deferred_frame_hooks;
    core_services.gpu_vblank = gpu_vblank;

    gpu_hooks.card_transaction_watch = [] { return core_services.sio_card_transaction_watch(); };
    gpu_hooks.fatal_halt = fatal_halt;
    gpu_hooks.timeline_push = timeline_push;
    gpu_hooks.frame_counter = &host_frame_counter;
    gpu_hooks.irq_raise = raise_irq;
    gpu_hooks.tmr_set_video_standard = tmr_set_video_standard;
    gpu_hooks.event_record = record_event;
    gpu_hooks.exec_mode = &cpu_exec_mode;
    gpu_hooks.dispatch_pc = &cpu_dispatch_pc;
    gpu_hooks.guest_register = guest_register;
    gpu_hooks.mem_read32 = mem_read32;
    gpu_hooks.mem_read16 = mem_read16;
    gpu_hooks.ram_mask = &mem_ram_mask;
}
