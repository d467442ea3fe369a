// The one table through which the core reaches its neighbours (GPU, GTE and
// widescreen, CD-ROM/SPU/MDEC/audio, serial port, renderer, presentation,
// save states and crash reports, overlay cache, asset replacement, mods,
// debug server, host helpers). qv_core links no device library: each device
// library fills its members with `<prefix>_install_services()`, which
// start-up calls. The defaults (core/machine/services.cpp) do the least each caller
// relies on: idle status words, no events, no data, hooks that change nothing.
//
// Call as `core_services.gpu_gp0_port_write(word)`. Members are never null;
// an installer that has nothing for a member leaves the default.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

// One {guest start, length} pair of an overlay variant's code ranges.
struct OverlayRange {
    uint32_t start;
    uint32_t length;
};

// Pc site lists the interpreter asks the widescreen module about.
enum WsSiteList : uint32_t {
    WS_BLTZ_SITES, WS_BGEZ_SITES, WS_BRANCH_KEEP_SITES, WS_CLIP_EDGE_X_LOAD_SITES,
    WS_SCREEN_X_SITES, WS_DEPTH_SITES, WS_BIAS_SITES, WS_SLTI_SITES, WS_RANGE_SITES,
    WS_NEGSUB_SITES, WS_PLANE_NX_SITES, WS_SLTI_LOWER_SITES, WS_VXRANGE_SITES,
    WS_XCLIP_LOAD_SITES, WS_SITE_LIST_COUNT
};

constexpr unsigned CORE_MOD_CONTEXT_BYTES = 64;

struct CoreServices {
    // ---- GPU ----
    void (*gpu_clear_deferred_hooks)();
    // Clears only the flag that says deferred per-frame host hooks are running.
    void (*gpu_clear_hooks_running)();
    void (*gpu_count_packet)(uint32_t address, uint32_t count);
    void (*gpu_gp0_port_write)(uint32_t word);
    void (*gpu_gp1_write)(uint32_t word);
    void (*gpu_packet_source_reset)();
    uint32_t (*gpu_read_data)();
    uint32_t (*gpu_read_status)();
    void (*gpu_set_packet_count)(uint32_t count);
    void (*gpu_set_packet_source)(uint32_t source);
    // Runs the per-frame host hooks a VBlank postponed, once nothing holds
    // them back any more; the VBlank step calls it outside interrupt handlers.
    void (*gpu_run_deferred_frame_hooks)();
    void (*gpu_vblank)();

    // ---- GTE and precision geometry ----
    void (*gte_command)(CpuContext *ctx, uint32_t word);
    // A command's arithmetic without its busy time, for generated code that
    // issues the latency itself: returns the latency, 0 (nothing done) when
    // the caller must take gte_command instead.
    uint32_t (*gte_run)(CpuContext *ctx, uint32_t word);
    uint32_t (*gte_read_ctrl)(CpuContext *ctx, uint32_t reg);
    uint32_t (*gte_read_data)(CpuContext *ctx, uint32_t reg);
    void (*gte_sxy_store_hook)(uint32_t address, uint32_t reg);
    void (*gte_write_ctrl)(CpuContext *ctx, uint32_t reg, uint32_t value);
    void (*gte_write_data)(CpuContext *ctx, uint32_t reg, uint32_t value);
    void (*pgxp_cpu_alu)(CpuContext *ctx, uint32_t instr, uint32_t result, uint32_t a, uint32_t b);
    void (*pgxp_cpu_cop2)(CpuContext *ctx, uint32_t instr, uint32_t value, uint32_t address);
    void (*pgxp_cpu_load)(CpuContext *ctx, uint32_t instr, uint32_t address, uint32_t value);
    void (*pgxp_cpu_muldiv)(CpuContext *ctx, uint32_t instr, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
    void (*pgxp_cpu_store)(CpuContext *ctx, uint32_t instr, uint32_t address, uint32_t value);
    void (*pgxp_store_invalidate)(uint32_t address);

    // ---- widescreen (every hook leaves its input unchanged without extra width) ----
    uint32_t (*ws_and_mask_hook)(uint32_t value, uint32_t mask);
    uint32_t (*ws_and_mask_site)(uint32_t pc, uint32_t instr, uint32_t (*fetch)(uint32_t address));
    int (*ws_aspect_cone_match)(CpuContext *ctx, uint32_t pc, uint32_t instr, uint32_t result, uint32_t *out);
    void (*ws_backdrop_record)(uint32_t pc, uint32_t kind, int32_t delta, uint32_t value, uint32_t result,
                               uint32_t w, uint32_t scratch, uint32_t byte, uint32_t base, uint32_t s0);
    int (*ws_bgez_widened)(int32_t v);
    int (*ws_bias_neg_site)(uint32_t pc);
    int (*ws_bias_offset)();
    int (*ws_bltz_widened)(int32_t v);
    int (*ws_branch_mask_site)(uint32_t pc, uint32_t instr, uint32_t rs, int taken);
    int32_t (*ws_clip_edge_limit)();
    int32_t (*ws_clip_edge_value)(int32_t value, int32_t limit);
    int (*ws_compare_detect_enabled)();
    int (*ws_compare_immediate_listed)(uint32_t imm16);
    int (*ws_compare_site_at)(const uint32_t *words, uint32_t count, uint32_t index);
    int (*ws_cull_angle_site)(uint32_t pc, uint32_t instr, uint32_t *out);
    int (*ws_cull_keep_site)(uint32_t pc, uint32_t instr, uint32_t result, uint32_t *out);
    int (*ws_cull_scale_site)(uint32_t pc, uint32_t instr, uint32_t rs, uint32_t rt, uint32_t *out);
    int32_t (*ws_depth_hook)(int32_t value, int far_side, int32_t delta, int caller_records);
    int (*ws_depth_hooks_active)();
    int (*ws_extra_width)();
    int32_t (*ws_half_width_scale)(int32_t v);
    int (*ws_half_width_site)(uint32_t pc);
    int (*ws_hook_aspect_cone)(uint32_t pc, int computed, uint32_t object, int x, int z, int y);
    int32_t (*ws_hook_clip_edge)(int32_t edge);
    int (*ws_hook_masked_reject)(uint32_t pc, uint32_t instr, uint32_t rs, int taken);
    int32_t (*ws_hook_range)(int32_t bound);
    int (*ws_hook_reject_mask)(uint32_t value, uint32_t mask);
    int32_t (*ws_hook_scale_ratio)(int32_t v, int32_t half_extent);
    int32_t (*ws_hook_screen_x)(int32_t x);
    int32_t (*ws_hook_squash_x)(int32_t x);
    // Entry of a configured sprite-tag function: tags the primitive at a0.
    void (*ws_hook_sprite_tag)(CpuContext *ctx);
    int32_t (*ws_hook_widen_x)(int32_t x);
    void (*ws_hud_squash_ot_walk)(uint32_t address);
    int (*ws_lt_minus_extra)(int32_t a, uint32_t imm16);
    int (*ws_lt_plus_extra)(int32_t a, uint32_t imm16);
    int (*ws_packed_x_site)(uint32_t pc, uint32_t instr, uint32_t rs, uint32_t rt, uint32_t *out);
    void (*ws_packet_begin)(uint32_t address, uint32_t words);
    void (*ws_packet_header_check)(uint32_t address, uint32_t header);
    int32_t (*ws_plane_nx_scale)(int32_t v);
    int (*ws_range_lt)(uint32_t a, uint32_t imm16);
    int (*ws_screen_x_lt)(int32_t v);
    int (*ws_screen_x_ltu)(uint32_t a, uint32_t b);
    uint32_t (*ws_screen_x_lui)(uint32_t imm16);
    int (*ws_signed_x_bound_site)(uint32_t pc, uint32_t instr);
    int (*ws_site_list_match)(const uint32_t *words, uint32_t count);
    int (*ws_site_listed)(WsSiteList list, uint32_t pc);
    int (*ws_squash_store_site)(uint32_t pc);
    int (*ws_vxrange_lt)(uint32_t a, uint32_t imm16);

    // ---- CD-ROM, SPU, MDEC, audio ----
    void (*audio_feed_tick)();
    void (*audio_log_event)(uint32_t type, uint32_t value, uint32_t max);
    void (*cdrom_advance)(uint32_t cycles);
    void (*cdrom_commit_read_divisor)();
    // Drops the mounted image's read-ahead window (a replay reads afresh).
    void (*cdrom_sector_cache_clear)();
    uint32_t (*cdrom_cycles_to_event)(uint32_t mask);
    int (*cdrom_data_active)();
    uint32_t (*cdrom_dma_read_word)();
    bool (*cdrom_dma_ready)();
    uint32_t (*cdrom_dma_words)();
    // Words the drive holds for the CD-ROM channel now (0: none).
    uint32_t (*cdrom_dma_words_ready)();
    void (*cdrom_get_state)(void *out);
    int (*cdrom_last_read_lba)();
    uint32_t (*cdrom_read)(uint32_t address);
    void (*cdrom_write)(uint32_t address, uint32_t value);
    void (*mdec_dma_in_done)(uint32_t words);
    uint32_t (*mdec_dma_read)();
    void (*mdec_dma_write)(uint32_t word);
    uint32_t (*mdec_dma_write_block)(const uint32_t *words, uint32_t count);
    bool (*mdec_in_request)();
    bool (*mdec_out_request)();
    uint32_t (*mdec_read_status)(uint32_t address);
    void (*mdec_write)(uint32_t address, uint32_t value);
    void (*spu_dma_write)(uint32_t word);
    uint32_t (*spu_dma_read)();
    uint16_t (*spu_get_control)();
    uint32_t (*spu_read)(uint32_t address);
    void (*spu_write)(uint32_t address, uint32_t value);

    // ---- serial port, pads, memory cards ----
    int (*mcd_trace_ram_write)(uint32_t ram_offset, uint32_t value, uint32_t width);
    void (*sio_ack_tick)(uint32_t cycles);
    void (*sio_advance)(uint32_t cycles);
    int (*sio_card_transfer_active)();
    // 1 while a memory-card command is under way and bytes still flow
    // (it lapses after ten frames of guest time without a byte).
    int (*sio_card_transaction_watch)();
    uint32_t (*sio_cycles_to_event)(uint32_t mask);
    void (*sio_imask_changed)(uint32_t old_mask, uint32_t new_mask);
    uint32_t (*sio_read)(uint32_t address);
    uint32_t (*sio_trace_count)();
    void (*sio_write)(uint32_t address, uint32_t value);

    // ---- OpenGL render pass (the flag itself is gl_render_pass_active in core/machine/bus.h) ----
    int (*gl_render_pass_device_read)(uint32_t address, uint32_t width);
    int (*gl_render_pass_store)(void *view, uint32_t address, uint32_t value, uint32_t width);

    // ---- presentation ----
    void (*present_gpu_timeline_push)(uint32_t phase, uint32_t a, uint64_t value);

    // ---- save states, self-check, crash reports ----
    int (*bios_kernel_call_tier)(CpuContext *ctx, uint32_t physical_pc);
    // Must not return; if an installed one does, core_fatal_halt exits.
    void (*crash_fatal_halt)(const char *text);
    void (*crash_write_report)(const char *reason, const void *exception_info);
    int (*selfcheck_active)();
    void (*selfcheck_snapshot_at_boundary)(CpuContext *ctx, uint32_t pc);
    void (*state_poll_safe_point)(CpuContext *ctx, uint32_t pc);
    // At each VBlank, after the host's frame work: a state just loaded that
    // the machine cannot run from is rolled back from here (does not
    // return then).
    void (*state_frame_check)(CpuContext *ctx);
    // First thing of a fatal guest fault: a fault soon after a state load
    // rolls the load back and restarts the scheduler instead (does not
    // return then); otherwise returns and the fault goes on.
    void (*state_fatal_rollback)(const char *text);
    void (*state_save_boot_state)(CpuContext *ctx);
    // The game reached its entry point: persistent game options go back
    // into guest memory before its first instruction.
    void (*game_options_restore)();
    void (*state_shard_note_read)(uint32_t address, uint32_t width);
    void (*state_shard_note_write)(uint32_t address, uint32_t width);
    void (*state_shard_poison_dma)();
    void (*state_shard_poison_thread)();
    // The overlay cache's configuration names the shard directory.
    int (*state_shard_dir_init)(const char *cache_root, const char *game_id);

    // ---- native overlay cache ----
    int (*overlay_variant_matches)(const OverlayRange *ranges, uint32_t count, uint32_t hash);
    void *(*ovl_host_services_get)();
    const void *(*ovl_active_provider)();
    const char *(*ovl_arch_abi_name)();
    int (*ovl_backend_resolve)(const char *configured, int gcc_present);
    void (*ovl_blacklist_self_modified)(uint32_t ram_offset, uint32_t width);
    void (*ovl_capture_note_load)(uint32_t address, uint32_t length, const uint8_t *data);
    void (*ovl_capture_preserve_range)(uint32_t address, uint32_t length);
    void (*ovl_code_epoch_bump)();
    int (*ovl_dispatch_native)(CpuContext *ctx, uint32_t pc);
    int (*ovl_fp_log_enabled)();
    void (*ovl_fp_snapshot)(uint32_t out[34], const CpuContext *ctx);
    void (*ovl_fp_record)(uint32_t pc, const uint32_t snapshot[34], const CpuContext *ctx, int ran);
    void (*ovl_frame_reset)();
    int (*ovl_gcc_available)();
    int (*ovl_has_candidate)(uint32_t pc);
    void (*ovl_invalidate_validations)();
    int (*ovl_native_depth)();
    // Native overlay code off (the interpreter runs) while set; the
    // self-check holds it for the length of a window.
    void (*ovl_native_suspend_set)(int flag);
    int (*ovl_native_suspended)();
    int (*ovl_live_candidate_count)();
    // After a state is restored in place: loaded-library lookups start over.
    void (*ovl_loader_generation_bump)();
    uint32_t (*ovl_native_in_progress)();
    uint32_t (*ovl_occupant_crc)(uint32_t pc, uint8_t *valid);
    int (*ovl_run_native)(CpuContext *ctx, uint32_t pc);
    void (*ovl_scheduler_reentry)();
    void (*ovl_shadow_abandon)();
    void (*ovl_shadow_check_escape)(uint32_t value);
    int (*ovl_shadow_request_stop)();
    int (*ovl_try_native)(CpuContext *ctx, uint32_t pc);

    // ---- asset replacement ----
    void (*xlate_on_function_entry)(CpuContext *ctx, uint32_t pc);

    // ---- mod runtime (flags are globals below) ----
    int (*mod_callback_active)();
    // The mod execution context as opaque bytes (at most
    // CORE_MOD_CONTEXT_BYTES, 16-aligned): saved before a handler run and
    // put back when the run is unwound past mod code. Set with null clears it.
    void (*mod_context_save)(void *out);
    void (*mod_context_set)(void *mod_context);
    int (*mod_hook_at_pc)(CpuContext *ctx, uint32_t pc);
    // A PC hook, game filter, PC callback or entry override is registered at
    // the pc (any address form); such a pc never runs native overlay code.
    int (*mod_has_hook_at_pc)(uint32_t pc);
    void (*mod_memory_watch)(CpuContext *ctx, uint32_t pc, uint32_t instr);
    uint32_t (*mod_memory_watch_load)(CpuContext *ctx, uint32_t pc, uint32_t instr, uint32_t address);
    int (*mod_override_entry)(CpuContext *ctx, uint32_t pc);
    int (*mod_pc_callback_dispatch)(CpuContext *ctx, uint32_t pc);
    int (*mod_plan_apply)(uint32_t pc);

    // ---- debug server ----
    void (*dbg_devtrace_irq)(uint32_t line, uint32_t source);
    uint64_t (*dbg_dispatch_tail_total)();
    uint32_t (*dbg_dispatch_tail_get)(uint64_t i);
    int (*dbg_parity_enabled)();
    // `reader(user, address)` reads one guest word for the record.
    void (*dbg_parity_record)(uint32_t kind, uint32_t value, uint32_t a, uint32_t b, uint32_t pc,
                              uint32_t (*reader)(void *user, uint32_t address), void *user);
    void (*dbg_parity_note_store)(uint32_t ram_offset, uint32_t width, uint32_t tag_pc);
    // A RAM store about to be written (the old bytes are still in RAM).
    void (*dbg_wtrace_note_store)(uint32_t ram_offset, uint32_t value, uint32_t width);
    void (*dbg_poll)();
    void (*dbg_read_watch_note)(uint32_t ram_offset, uint32_t value);
    int (*dbg_server_start)(int port);
    void (*dbg_server_status)(int *listening, int *port, int *last_error);
    void (*dbg_server_stop)();
    void (*dbg_unknown_dispatch_note)(uint32_t target, uint32_t folded, uint32_t ra, uint32_t a0, uint32_t a1);

    // ---- host helpers ----
    uint32_t (*host_crc32)(const void *data, size_t size);

    // ---- core parts that arrive with the execution engine (lockstep
    //      checker, code-page tracking, access-wait and cache models, load
    //      acceleration, extra windows). Defaults do nothing. ----
    uint32_t (*lockstep_trace_load)(uint32_t address, uint32_t width, uint32_t value);
    void (*lockstep_trace_store)(uint32_t address, uint32_t width, uint32_t value);
    void (*lockstep_note_isolated_store)(uint32_t address, uint32_t value);
    void (*cpu_icache_isolated_store)(uint32_t cache_control, uint32_t address, uint32_t value);
    void (*mem_note_kernel_store)(uint32_t ram_offset);
    void (*mem_text_note_store)(uint32_t ram_offset, uint32_t value, uint32_t width);
    void (*cpu_cycle_gate_eval)();

    // ---- host frame end: the input mapping, the sound output and the
    //      debug server's per-frame entries, called by the window front end
    //      (host/frame_hook.cpp) once per guest frame. Defaults: no input
    //      devices, no hotkey bindings, silence, no scripts. ----
    int (*input_host_event)(const void *sdl_event);  // nonzero: consumed (mouse capture, menu filter)
    int (*input_hotkey_matches)(int action, int32_t key_code, int32_t scan_code, uint32_t modifiers);
    int (*input_hotkey_held)(int action, const uint8_t *keys, uint32_t modifiers);  // keys: 512 scan codes
    int (*input_binding_held)(int shortcut, uint32_t binding);                      // pad shortcut bindings
    void (*input_update_shortcut_buttons)();
    void (*input_update_pads)(int32_t scripted_port1);  // with a window; negative: not scripted
    // Without a window: the scripted words (negative: none, both ports
    // released), held pads, and rumble only while it is traced.
    void (*input_frame_headless)(int32_t scripted_port1, int32_t scripted_port2);
    void (*input_set_pad2_buttons)(int32_t word);       // negative: not scripted
    void (*input_apply_hold_pads)();
    void (*input_update_rumble)();
    void (*input_refresh_port_device)();
    void (*input_shutdown)();                        // mouse capture reset, port 1's gamepad closed
    int (*audio_output_open)(int legacy_feed);       // SDL audio is up: stream, resampler, resume; 0 ok
    void (*audio_output_close)();                    // queued data cleared, stream closed, buffers freed
    void (*audio_stats_reset)();
    void (*audio_frame_update)(int movie_skip, int accelerated);
    void (*audio_set_volume)(int percent);           // master volume 0..100
    int32_t (*dbg_scripted_pad_word)(int port);      // negative: no script drives the port
    // After the frame's pad update: the debug override's pad type, connection
    // and sticks, when its word drove the port this frame.
    void (*dbg_scripted_pad_apply)(int port);
};

extern CoreServices core_services;

// Puts every member back to its default (tests; before installers run).
void core_services_reset_defaults();

// Mod-runtime flags read by dispatch and the interpreter.
extern uint32_t mod_memory_hooks_active;
extern uint32_t mod_override_flag;
extern uint32_t mod_hook_flag;

// Stops emulation for a fatal guest fault through the crash service; never
// returns (exits with code 1 if an installed service returns).
[[noreturn]] void core_fatal_halt(const char *text);

// Standard reflected CRC-32 (0xEDB88320), the default of host_crc32.
uint32_t core_crc32(const void *data, size_t size);
uint32_t core_crc32_update(uint32_t crc, const void *data, size_t size);  // crc without pre/post inversion
