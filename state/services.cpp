/*
 * Connects the state code to the core by filling entries of the shared `core_services` table,
 * through which the core reaches it. Most entries point straight at the state functions; three go
 * through the small adapters here, which give them the signature the table expects. Entries must
 * be filled before the core calls through them.
 */
#include "state/services.h"

#include "core/machine/services.h"
#include "state/crash.h"
#include "state/kernel_events.h"
#include "state/selfcheck.h"
#include "state/shards.h"
#include "state/state.h"

namespace {
void poll(CpuContext *ctx, uint32_t pc) { state_poll_safe_point(ctx, pc); }
// The second argument is dropped, and the report is written with null for both further details.
void write_report(const char *reason, const void *) { crash_write_report(reason, nullptr, nullptr); }
// No boot-state path is ever set in this build: nothing to write.
void boot_state(CpuContext *) {}
}  // namespace

// Only assigns pointers, so calling it again changes nothing.
void state_install_services() {
    core_services.state_poll_safe_point = poll;
    core_services.state_frame_check = state_frame_check;
    core_services.state_fatal_rollback = state_fatal_rollback;
    core_services.bios_kernel_call_tier = hle_kernel_call_hook;
    core_services.selfcheck_snapshot_at_boundary = selfcheck_snapshot_at_boundary;
    core_services.selfcheck_active = selfcheck_active;
    core_services.state_save_boot_state = boot_state;
    core_services.crash_write_report = write_report;
    core_services.state_shard_note_read = state_shard_note_read;
    core_services.state_shard_note_write = state_shard_note_write;
    core_services.state_shard_poison_dma = state_shard_poison_dma;
    core_services.state_shard_poison_thread = state_shard_poison_thread;
    core_services.state_shard_dir_init = state_shard_dir_init;
}
