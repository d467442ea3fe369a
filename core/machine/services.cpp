// Default service entries: what the core needs of each neighbour when that
// neighbour is not linked (tests, tools, a headless core).
#include "core/machine/services.h"
#include "core/exec/load_accel.h"

#include <cstdlib>

#include "core/bios/bios_backend.h"
#include "core/machine/cpu_context.h"
#include "core/exec/gte_moves.h"
#include "core/exec/gte_ops.h"
#include "core/diag/lockstep.h"
#include "core/exec/precision_track.h"
#include "base/log.h"

// Static storage makes every member null at load; the services_init object at the end fills them
// in. Installers later overwrite single members in place, so a caller should go through the table
// each time instead of keeping a copied pointer.
CoreServices core_services;
uint8_t cpu_precision_track;
CoreGteOp core_gte_ops[64];
// These three flags are not part of the table, and core_services_reset_defaults leaves them as
// they are. A test that raises one has to clear it itself, or the default mod_has_hook_at_pc below
// may go on reporting hooks.
uint32_t mod_memory_hooks_active = 0;
uint32_t mod_override_flag = 0;
uint32_t mod_hook_flag = 0;

namespace {

uint32_t crc_table[256];
bool crc_table_ready = false;

// Runs each byte value through eight shift steps of the reflected polynomial, so that an update
// needs one lookup per byte. For example, 0x80 shifts right seven times to 1, and the eighth step
// then yields 0xEDB88320, which is entry 128.
void crc_init() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
    crc_table_ready = true;
}

// GPU: idle status (ready for commands, VRAM send and DMA; display off).
constexpr uint32_t kIdleGpuStatus = 0x14802000u;

// These helpers serve every member whose signature they match exactly. Members with other
// parameter lists get a lambda without captures, which converts to a plain function pointer; a
// lambda that captured something would not.
void nop() {}
void nop_u32(uint32_t) {}
void nop_u32_u32(uint32_t, uint32_t) {}
uint32_t zero_u32() { return 0; }
int zero_int() { return 0; }

// Without the GTE the registers still move in their guest forms, as
// generated code moves them inline.
uint32_t d_gte_read_ctrl(CpuContext *ctx, uint32_t reg) { return reg < 32 ? gte_move_read_ctrl(&ctx->gte, reg) : 0; }
// Register numbers from 32 up read as 0 and their writes are dropped, so the move helpers see only
// 0 to 31.
uint32_t d_gte_read_data(CpuContext *ctx, uint32_t reg) { return reg < 32 ? gte_move_read_data(&ctx->gte, reg) : 0; }
void d_gte_write_ctrl(CpuContext *ctx, uint32_t reg, uint32_t v) { if (reg < 32) gte_move_write_ctrl(&ctx->gte, reg, v); }
void d_gte_write_data(CpuContext *ctx, uint32_t reg, uint32_t v) { if (reg < 32) gte_move_write_data(&ctx->gte, reg, v); }
// A latency of 0 tells the caller that nothing was done and that it must take gte_command instead.
// The default gte_command is empty too, so without a GTE library the command leaves the registers
// unchanged by either route.
uint32_t d_gte_run(CpuContext *, uint32_t) { return 0; }

// Sign-extends the low 16 bits, as the CPU does with the immediate of a signed compare: 0xFFFE
// becomes -2 and 0x0140 becomes 320. Higher bits of the argument are ignored.
int32_t sx16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }

// The text goes through "%s" because it may contain percent signs, which must not be read as
// format directives.
[[noreturn]] void d_crash_fatal_halt(const char *text) { log_fatal("%s", text); }

}  // namespace

// Takes and returns the raw running value, so data can be fed in pieces: start with 0xFFFFFFFF,
// pass each result to the next call, and invert the last one. Inverting between pieces would give
// a different checksum. A size of 0 returns crc unchanged. The table is built on the first call.
uint32_t core_crc32_update(uint32_t crc, const void *data, size_t size) {
    if (!crc_table_ready) crc_init();
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i) crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Adds the usual inversion at both ends, so the nine ASCII bytes "123456789" give the standard
// check value 0xCBF43926. Empty input gives 0, since the starting value is simply inverted back.
uint32_t core_crc32(const void *data, size_t size) {
    return ~core_crc32_update(0xFFFFFFFFu, data, size);
}

// The order matters. The rollback service goes first because it may undo a recent state load and
// leave from there without returning; once the crash service has run, that chance is gone. With
// the default rollback, which does nothing, control passes straight to the crash service.
void core_fatal_halt(const char *text) {
    core_services.state_fatal_rollback(text);
    core_services.crash_fatal_halt(text);
    // An installed service must not return; end the run as the default would.
    log_fatal("%s", text);
}

// Points all 64 operations at the same function that serves as the default gte_run, so direct
// calls through this array and calls through the table agree that nothing was computed.
void core_gte_ops_reset() {
    for (CoreGteOp &op : core_gte_ops) op = d_gte_run;
}

// Assigns the members one by one, so a member newly added to CoreServices needs a line here too;
// without it the pointer stays null and the first call through it crashes. Whatever an installer
// put in the table is overwritten, so installers have to run after this. It also resets
// core_gte_ops and cpu_precision_track, which live outside the table.
void core_services_reset_defaults() {
    CoreServices &s = core_services;
    // GPU
    s.gpu_clear_deferred_hooks = nop;
    s.gpu_clear_hooks_running = nop;
    s.gpu_count_packet = nop_u32_u32;
    s.gpu_gp0_port_write = nop_u32;
    s.gpu_gp1_write = nop_u32;
    s.gpu_packet_source_reset = nop;
    s.gpu_read_data = zero_u32;
    s.gpu_read_status = [] { return kIdleGpuStatus; };
    s.gpu_set_packet_count = nop_u32;
    s.gpu_set_packet_source = nop_u32;
    s.gpu_run_deferred_frame_hooks = nop;
    s.gpu_vblank = nop;
    // GTE: plain register storage, commands compute nothing
    s.gte_command = [](CpuContext *, uint32_t) {};
    s.gte_run = d_gte_run;
    core_gte_ops_reset();
    s.gte_read_ctrl = d_gte_read_ctrl;
    s.gte_read_data = d_gte_read_data;
    s.gte_sxy_store_hook = nop_u32_u32;
    s.gte_write_ctrl = d_gte_write_ctrl;
    s.gte_write_data = d_gte_write_data;
    s.pgxp_cpu_alu = [](CpuContext *, uint32_t, uint32_t, uint32_t, uint32_t) {};
    s.pgxp_cpu_cop2 = [](CpuContext *, uint32_t, uint32_t, uint32_t) {};
    s.pgxp_cpu_load = [](CpuContext *, uint32_t, uint32_t, uint32_t) {};
    s.pgxp_cpu_muldiv = [](CpuContext *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {};
    s.pgxp_cpu_store = [](CpuContext *, uint32_t, uint32_t, uint32_t) {};
    s.pgxp_store_invalidate = nop_u32;
    // Cleared together with the pgxp entries above, which ignore their arguments and record
    // nothing.
    cpu_precision_track = 0;
    // widescreen: no extra width, so every decision is the plain one
    s.ws_and_mask_hook = [](uint32_t v, uint32_t m) { return v & m; };
    // The return type is spelled out because a bare 0 would make the lambda return int, and the
    // conversion to a function pointer needs an exact match. Where 0u is returned, the literal
    // settles the type by itself.
    s.ws_and_mask_site = [](uint32_t, uint32_t, uint32_t (*)(uint32_t)) -> uint32_t { return 0; };
    s.ws_aspect_cone_match = [](CpuContext *, uint32_t, uint32_t, uint32_t, uint32_t *) { return 0; };
    s.ws_backdrop_record = [](uint32_t, uint32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t, uint32_t) {};
    // The plain BGEZ test, in which zero counts as taken. The BLTZ entry below is its exact
    // opposite, so for a given value just one of the two returns 1.
    s.ws_bgez_widened = [](int32_t v) { return v >= 0 ? 1 : 0; };
    s.ws_bias_neg_site = [](uint32_t) { return 0; };
    s.ws_bias_offset = zero_int;
    s.ws_bltz_widened = [](int32_t v) { return v < 0 ? 1 : 0; };
    // Hands back the decision the caller already made; returning a constant 0 would turn taken
    // branches into untaken ones.
    s.ws_branch_mask_site = [](uint32_t, uint32_t, uint32_t, int taken) { return taken; };
    s.ws_clip_edge_limit = []() -> int32_t { return 0; };
    s.ws_clip_edge_value = [](int32_t v, int32_t) { return v; };
    s.ws_compare_detect_enabled = zero_int;
    s.ws_compare_immediate_listed = [](uint32_t) { return 0; };
    s.ws_compare_site_at = [](const uint32_t *, uint32_t, uint32_t) { return 0; };
    s.ws_cull_angle_site = [](uint32_t, uint32_t, uint32_t *) { return 0; };
    s.ws_cull_keep_site = [](uint32_t, uint32_t, uint32_t, uint32_t *) { return 0; };
    s.ws_cull_scale_site = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t *) { return 0; };
    s.ws_depth_hook = [](int32_t v, int, int32_t, int) { return v; };
    s.ws_depth_hooks_active = zero_int;
    s.ws_extra_width = zero_int;
    s.ws_half_width_scale = [](int32_t v) { return v; };
    s.ws_half_width_site = [](uint32_t) { return 0; };
    s.ws_hook_aspect_cone = [](uint32_t, int computed, uint32_t, int, int, int) { return computed; };
    s.ws_hook_clip_edge = [](int32_t e) { return e; };
    s.ws_hook_masked_reject = [](uint32_t, uint32_t, uint32_t, int taken) { return taken; };
    s.ws_hook_range = [](int32_t b) { return b; };
    s.ws_hook_reject_mask = [](uint32_t v, uint32_t) { return v != 0 ? 1 : 0; };
    s.ws_hook_scale_ratio = [](int32_t v, int32_t) { return v; };
    s.ws_hook_screen_x = [](int32_t x) { return x; };
    s.ws_hook_squash_x = [](int32_t x) { return x; };
    s.ws_hook_sprite_tag = [](CpuContext *) {};
    s.ws_hook_widen_x = [](int32_t x) { return x; };
    s.ws_hud_squash_ot_walk = nop_u32;
    // With no extra width, the minus and plus forms are the same signed SLTI compare. For a = -5
    // and imm = 0xFFFE the immediate becomes -2, and -5 < -2 gives 1.
    s.ws_lt_minus_extra = [](int32_t a, uint32_t imm) { return a < sx16(imm) ? 1 : 0; };
    s.ws_lt_plus_extra = [](int32_t a, uint32_t imm) { return a < sx16(imm) ? 1 : 0; };
    // Returns 0 for a site that is not special, yet still fills out with the ordinary unsigned
    // compare: rs = 3 and rt = 5 store 1, while rs = 0xFFFFFFFF and rt = 1 store 0. The out
    // pointer may be null.
    s.ws_packed_x_site = [](uint32_t, uint32_t, uint32_t rs, uint32_t rt, uint32_t *out) {
        if (out) *out = rs < rt ? 1 : 0;
        return 0;
    };
    s.ws_packet_begin = nop_u32_u32;
    s.ws_packet_header_check = nop_u32_u32;
    s.ws_plane_nx_scale = [](int32_t v) { return v; };
    // Both sides are sign-extended from 16 bits and then compared as unsigned, so one test covers
    // 0 <= x < bound for a positive bound. With imm = 0x140, a = 5 gives 1, while a = 0xFFFF
    // becomes 0xFFFFFFFF and gives 0.
    s.ws_range_lt = [](uint32_t a, uint32_t imm) {
        return static_cast<uint32_t>(sx16(a)) < static_cast<uint32_t>(sx16(imm)) ? 1 : 0;
    };
    s.ws_screen_x_lt = [](int32_t v) { return v < 0 ? 1 : 0; };
    s.ws_screen_x_ltu = [](uint32_t a, uint32_t b) { return a < b ? 1 : 0; };
    // Builds the value LUI would load: imm = 0x140 gives 0x01400000.
    s.ws_screen_x_lui = [](uint32_t imm) { return (imm & 0xFFFF) << 16; };
    s.ws_signed_x_bound_site = [](uint32_t, uint32_t) { return 0; };
    s.ws_site_list_match = [](const uint32_t *, uint32_t) { return 0; };
    s.ws_site_listed = [](WsSiteList, uint32_t) { return 0; };
    s.ws_squash_store_site = [](uint32_t) { return 0; };
    // Unlike ws_range_lt, the value is zero-extended here and only the immediate is sign-extended.
    // With a = 0xFFFF and imm = 0xFFFF this compares 0xFFFF with 0xFFFFFFFF and gives 1, where
    // ws_range_lt gives 0.
    s.ws_vxrange_lt = [](uint32_t a, uint32_t imm) {
        return (a & 0xFFFF) < static_cast<uint32_t>(sx16(imm)) ? 1 : 0;
    };
    // CD-ROM, SPU, MDEC, audio: no disc, no events, no data, no requests
    s.audio_feed_tick = nop;
    s.audio_log_event = [](uint32_t, uint32_t, uint32_t) {};
    s.cdrom_advance = nop_u32;
    s.cdrom_commit_read_divisor = nop;
    s.cdrom_sector_cache_clear = nop;
    // The largest 32-bit count stands for "no event coming"; 0 would read as an event that is due
    // at once. The serial port's entry below uses the same value.
    s.cdrom_cycles_to_event = [](uint32_t) { return 0xFFFFFFFFu; };
    s.cdrom_data_active = zero_int;
    s.cdrom_dma_read_word = zero_u32;
    s.cdrom_dma_ready = [] { return false; };
    s.cdrom_dma_words = [] { return 512u; };
    s.cdrom_dma_words_ready = [] { return 0u; };
    s.cdrom_get_state = [](void *) {};
    // Sector numbers start at 0, so -1 cannot be confused with a sector that was really read.
    s.cdrom_last_read_lba = [] { return -1; };
    s.cdrom_read = [](uint32_t) { return 0u; };
    s.cdrom_write = nop_u32_u32;
    s.mdec_dma_in_done = nop_u32;
    s.mdec_dma_read = zero_u32;
    s.mdec_dma_write = nop_u32;
    s.mdec_dma_write_block = [](const uint32_t *, uint32_t) { return 0u; };
    s.mdec_in_request = [] { return false; };
    s.mdec_out_request = [] { return false; };
    s.mdec_read_status = [](uint32_t) { return 0u; };
    s.mdec_write = nop_u32_u32;
    s.spu_dma_write = nop_u32;
    s.spu_dma_read = zero_u32;
    s.spu_get_control = []() -> uint16_t { return 0; };
    s.spu_read = [](uint32_t) { return 0u; };
    s.spu_write = nop_u32_u32;
    // serial port: nothing connected
    s.mcd_trace_ram_write = [](uint32_t, uint32_t, uint32_t) { return 0; };
    s.sio_ack_tick = nop_u32;
    s.sio_advance = nop_u32;
    s.sio_card_transfer_active = zero_int;
    s.sio_card_transaction_watch = zero_int;
    s.sio_cycles_to_event = [](uint32_t) { return 0xFFFFFFFFu; };
    s.sio_imask_changed = nop_u32_u32;
    s.sio_read = [](uint32_t) { return 0u; };
    s.sio_trace_count = zero_u32;
    s.sio_write = nop_u32_u32;
    // render pass: never running; a load would be allowed
    s.gl_render_pass_device_read = [](uint32_t, uint32_t) { return 1; };
    s.gl_render_pass_store = [](void *, uint32_t, uint32_t, uint32_t) { return 5; };
    s.present_gpu_timeline_push = [](uint32_t, uint32_t, uint64_t) {};
    // save states and crash reports
    s.bios_kernel_call_tier = [](CpuContext *ctx, uint32_t phys) {
        if (!bios_tier_shell_skip_claim(phys)) return 0;
        ctx->gpr[2] = 0;
        return 1;
    };
    s.crash_fatal_halt = d_crash_fatal_halt;
    s.crash_write_report = [](const char *, const void *) {};
    s.selfcheck_active = zero_int;
    s.selfcheck_snapshot_at_boundary = [](CpuContext *, uint32_t) {};
    s.state_poll_safe_point = [](CpuContext *, uint32_t) {};
    s.state_frame_check = [](CpuContext *) {};
    s.state_fatal_rollback = [](const char *) {};
    s.state_save_boot_state = [](CpuContext *) {};
    s.game_options_restore = nop;
    s.state_shard_note_read = nop_u32_u32;
    s.state_shard_note_write = nop_u32_u32;
    s.state_shard_poison_dma = nop;
    s.state_shard_poison_thread = nop;
    s.state_shard_dir_init = [](const char *, const char *) { return 0; };
    // native overlays: none configured
    s.overlay_variant_matches = [](const OverlayRange *, uint32_t, uint32_t) { return 0; };
    s.ovl_host_services_get = []() -> void * { return nullptr; };
    s.ovl_active_provider = []() -> const void * { return nullptr; };
    s.ovl_arch_abi_name = [] { return "linux-x64"; };
    s.ovl_backend_resolve = [](const char *, int) { return 0; };
    s.ovl_blacklist_self_modified = nop_u32_u32;
    s.ovl_capture_note_load = [](uint32_t, uint32_t, const uint8_t *) {};
    s.ovl_capture_preserve_range = nop_u32_u32;
    s.ovl_code_epoch_bump = nop;
    s.ovl_dispatch_native = [](CpuContext *, uint32_t) { return 0; };
    s.ovl_fp_log_enabled = zero_int;
    s.ovl_fp_snapshot = [](uint32_t *, const CpuContext *) {};
    s.ovl_fp_record = [](uint32_t, const uint32_t *, const CpuContext *, int) {};
    s.ovl_frame_reset = nop;
    s.ovl_gcc_available = zero_int;
    s.ovl_has_candidate = [](uint32_t) { return 0; };
    s.ovl_invalidate_validations = nop;
    s.ovl_native_depth = zero_int;
    s.ovl_native_suspend_set = [](int) {};
    s.ovl_native_suspended = zero_int;
    s.ovl_live_candidate_count = zero_int;
    s.ovl_loader_generation_bump = nop;
    s.ovl_native_in_progress = zero_u32;
    // The CRC returned is 0, which could also be a real checksum, so the cleared valid byte is
    // what says there is no answer. Callers that do not need it may pass null.
    s.ovl_occupant_crc = [](uint32_t, uint8_t *valid) {
        if (valid) *valid = 0;
        return 0u;
    };
    s.ovl_run_native = [](CpuContext *, uint32_t) { return 0; };
    s.ovl_scheduler_reentry = nop;
    s.ovl_shadow_abandon = nop;
    s.ovl_shadow_check_escape = nop_u32;
    s.ovl_shadow_request_stop = zero_int;
    s.ovl_try_native = [](CpuContext *, uint32_t) { return 0; };
    // asset replacement
    s.xlate_on_function_entry = [](CpuContext *, uint32_t) {};
    // mods: none
    s.mod_callback_active = zero_int;
    s.mod_context_save = [](void *) {};
    s.mod_context_set = [](void *) {};
    s.mod_hook_at_pc = [](CpuContext *, uint32_t) { return 0; };
    // Without a mod runtime to ask, any raised hook flag counts for every pc.
    s.mod_has_hook_at_pc = [](uint32_t) { return (mod_hook_flag | mod_override_flag) != 0 ? 1 : 0; };
    s.mod_memory_watch = [](CpuContext *, uint32_t, uint32_t) {};
    // Must hand back the address it was given, because the result is the address to load from;
    // returning 0 like its neighbours would send the load to address 0.
    s.mod_memory_watch_load = [](CpuContext *, uint32_t, uint32_t, uint32_t a) { return a; };
    s.mod_override_entry = [](CpuContext *, uint32_t) { return 0; };
    s.mod_pc_callback_dispatch = [](CpuContext *, uint32_t) { return 0; };
    s.mod_plan_apply = [](uint32_t) { return 0; };
    // debug server: not running
    s.dbg_devtrace_irq = nop_u32_u32;
    s.dbg_dispatch_tail_total = []() -> uint64_t { return 0; };
    s.dbg_dispatch_tail_get = [](uint64_t) -> uint32_t { return 0; };
    s.dbg_parity_enabled = zero_int;
    s.dbg_parity_record = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t (*)(void *, uint32_t),
                             void *) {};
    s.dbg_parity_note_store = [](uint32_t, uint32_t, uint32_t) {};
    s.dbg_wtrace_note_store = [](uint32_t, uint32_t, uint32_t) {};
    s.dbg_poll = nop;
    s.dbg_read_watch_note = nop_u32_u32;
    // Reports failure, and the status entry below goes on saying that nothing is listening.
    // dbg_server_apply ignores the result, so asking for the server without its library has no
    // effect.
    s.dbg_server_start = [](int) { return -1; };
    // Each pointer may be null; dbg_server_apply passes only the first. Writing 0 instead of
    // leaving the targets alone spares callers from reading unset variables.
    s.dbg_server_status = [](int *listening, int *port, int *err) {
        if (listening) *listening = 0;
        if (port) *port = 0;
        if (err) *err = 0;
    };
    s.dbg_server_stop = nop;
    s.dbg_unknown_dispatch_note = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {};
    // host helpers
    s.host_crc32 = core_crc32;
    // host frame end: no input devices, no bindings, silence, no scripts
    s.input_host_event = [](const void *) { return 0; };
    s.input_hotkey_matches = [](int, int32_t, int32_t, uint32_t) { return 0; };
    s.input_hotkey_held = [](int, const uint8_t *, uint32_t) { return 0; };
    s.input_binding_held = [](int, uint32_t) { return 0; };
    s.input_update_shortcut_buttons = nop;
    s.input_update_pads = [](int32_t) {};
    s.input_frame_headless = [](int32_t, int32_t) {};
    s.input_set_pad2_buttons = [](int32_t) {};
    s.input_apply_hold_pads = nop;
    s.input_update_rumble = nop;
    s.input_refresh_port_device = nop;
    s.input_shutdown = nop;
    // Only 0 means the output is open, so a core without sound reports failure here.
    s.audio_output_open = [](int) { return -1; };
    s.audio_output_close = nop;
    s.audio_stats_reset = nop;
    s.audio_frame_update = [](int, int) {};
    s.audio_set_volume = [](int) {};
    // A negative word means that no script drives the port. Returning 0 would count as a scripted
    // word and take the port over.
    s.dbg_scripted_pad_word = [](int) -> int32_t { return -1; };
    s.dbg_scripted_pad_apply = [](int) {};
    // later core parts
    s.lockstep_trace_load = lockstep_trace_load;
    s.lockstep_trace_store = lockstep_trace_store;
    // The trace entries above are bound to the checker's own functions, so lockstep works without
    // an installer. An isolated store is passed on only as a device access, without its address
    // and value.
    s.lockstep_note_isolated_store = [](uint32_t, uint32_t) { lockstep_note_device(); };
    s.cpu_icache_isolated_store = [](uint32_t, uint32_t, uint32_t) {};
    s.mem_note_kernel_store = nop_u32;
    s.mem_text_note_store = [](uint32_t, uint32_t, uint32_t) {};
    // Bound to the real function instead of an empty one, so the gate is evaluated even when no
    // installer has run.
    s.cpu_cycle_gate_eval = cpu_cycle_gate_eval;
}

namespace {
// The table holds its defaults before main runs, so no caller ever sees a
// null member.
struct ServicesInit {
    // Runs during static initialisation, and the order within one source file is top to bottom, so
    // the objects defined above are ready by then. The object exists only for this side effect;
    // removing it as unused would leave the table null until something else called the reset.
    ServicesInit() { core_services_reset_defaults(); }
} services_init;
}  // namespace
