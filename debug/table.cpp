// The debug command table: every command name in match order. Four names
// are aliases of another (read_ram/dump_ram, wtrace_arm/wtrace_add,
// wtrace_disarm/wtrace_del, wtrace_reset/wtrace_clear); the clear commands
// and dumps of stores that hold nothing share handlers per reply shape.
// Commands whose subsystem is not part of this build answer with
// dbg_cmd_unavailable.
#include "debug/commands.h"
#include "debug/dispatch.h"

DBG_CMD(a0_history);
DBG_CMD(gl_wide_fast);
DBG_CMD(present_image_ring_stats);
DBG_CMD(present_image_ring_get);
DBG_CMD(gl_present_ring);
DBG_CMD(frame_trace);
DBG_CMD(gl_fbo_peek);
DBG_CMD(gl_vram_diff);
DBG_CMD(batch_sites);
DBG_CMD(frame_perf);
DBG_CMD(render_pass_stats);
DBG_CMD(render_pass_refuse);
DBG_CMD(stereo_stats);
DBG_CMD(gl_interp);
DBG_CMD(video_info);
DBG_CMD(video_set);
DBG_CMD(display_timing);
DBG_CMD(ws_tag_stats);
DBG_CMD(ws_ui_groups);
DBG_CMD(dynres_check);
DBG_CMD(frame_gen);
DBG_CMD(ws_aspect_cone_site);
DBG_CMD(screenshot_wide_hires);
DBG_CMD(capture_mark);
DBG_CMD(wide_shot);
DBG_CMD(ws_nw);
DBG_CMD(dithering);
DBG_CMD(accurate_blending);
DBG_CMD(fmv_chroma);
DBG_CMD(texture_lod);
DBG_CMD(gl_ws_ablate);
DBG_CMD(gl_texwin_batch);
DBG_CMD(screenshot_hires);
DBG_CMD(wide_full);
DBG_CMD(host_osd_shot);
DBG_CMD(overlay_image);
DBG_CMD(menu_host);
DBG_CMD(display_aspect);
DBG_CMD(dynres);
DBG_CMD(dynres_force);
DBG_CMD(hd_textures);
DBG_CMD(xlate);
DBG_CMD(fmv_hd);
DBG_CMD(hd_uploads);
DBG_CMD(gl_coh_ring);
DBG_CMD(texture_filter);
DBG_CMD(post_aa);
DBG_CMD(bloom);
DBG_CMD(post_shader);
DBG_CMD(latency);
DBG_CMD(vk_perf);
DBG_CMD(perf);
DBG_CMD(render_thread);
DBG_CMD(gpu_timeline);
DBG_CMD(func_override);
DBG_CMD(openxr_stats);
DBG_CMD(openxr_control);
DBG_CMD(openxr_views);
DBG_CMD(openxr_input);
DBG_CMD(openxr_hands);
DBG_CMD(mod_cmd);
DBG_CMD(mod_counters);
DBG_CMD(resident_status);
DBG_CMD(resident_events);
DBG_CMD(host_launch_timings);
DBG_CMD(netplay_status);
DBG_CMD(ws_aspect);
DBG_CMD(ws_margin);
DBG_CMD(ws_backdrop_ring);
DBG_CMD(ws_backdrop_margin);
DBG_CMD(ws_backdrop_stretch);
DBG_CMD(ws_dbg_stretch);
DBG_CMD(ws_hud_mode);
DBG_CMD(ws_census);
DBG_CMD(dravik_freshfix);
DBG_CMD(ws_far_threshold);
DBG_CMD(ws_dome);
DBG_CMD(ws_dome_probe);
DBG_CMD(phase_profile);
DBG_CMD(phase_hot);
DBG_CMD(host_profile);
DBG_CMD(ce_profile);
DBG_CMD(vsync_query_hle);
DBG_CMD(data_shards);
DBG_CMD(game_options);
DBG_CMD(gte_ring_dump);
DBG_CMD(gte_intpl_dump);
DBG_CMD(gte_frame_stats);
DBG_CMD(gte_latch_dump);
DBG_CMD(sp_ring);
DBG_CMD(disp_ring);
DBG_CMD(dma_hold_stats);
DBG_CMD(dma_hold_ring);
DBG_CMD(parity_dump);
DBG_CMD(parity_ctl);
DBG_CMD(frame_wall_ring);
DBG_CMD(host_span_ring);
DBG_CMD(nclip_stats);
DBG_CMD(irq_exc_stats);
DBG_CMD(irqctx_ring);
DBG_CMD(host_key);
DBG_CMD(host_button);
DBG_CMD(host_mouse);
DBG_CMD(bios_info);
DBG_CMD(freeze_check);
DBG_CMD(dirty_ram_stats);
DBG_CMD(dirty_ram_unsupported);
DBG_CMD(dirty_block_log);
DBG_CMD(dirty_flow_log);
DBG_CMD(dirty_insn_log);
DBG_CMD(dirty_block_dump_file);
DBG_CMD(dirty_insn_dump_file);
DBG_CMD(stack_profile);
DBG_CMD(present_ring);
DBG_CMD(turbo_loads);
DBG_CMD(turbo_audio_sink);
DBG_CMD(window_size);
DBG_CMD(display_aspect);
DBG_CMD(scanline);
DBG_CMD(host_pause);
DBG_CMD(kernel_bless);
DBG_CMD(vblank_rate);
DBG_CMD(audio_events);
DBG_CMD(audio_stats);
DBG_CMD(audio_wav);
DBG_CMD(autocompile_run);
DBG_CMD(autocompile_status);
DBG_CMD(bioscall_dump);
DBG_CMD(c0_history);
DBG_CMD(call_focus_dump);
DBG_CMD(call_focus_stats);
DBG_CMD(callret_watch);
DBG_CMD(capture_freeze);
DBG_CMD(capture_quads);
DBG_CMD(card_buffer_dump);
DBG_CMD(card_data_writes);
DBG_CMD(card_data_writes_reset);
DBG_CMD(card_handoff);
DBG_CMD(card_mgr_trace);
DBG_CMD(card_read_summary);
DBG_CMD(card_read_summary_reset);
DBG_CMD(card_trace_dump);
DBG_CMD(card_txn_dump);
DBG_CMD(cd_overwrite);
DBG_CMD(cd_read_log);
DBG_CMD(cd_reinsert);
DBG_CMD(cdrom_bursts);
DBG_CMD(cdrom_command_history);
DBG_CMD(cdrom_sector_history_clear);
DBG_CMD(cdrom_command_history_clear);
DBG_CMD(cdrom_trace_clear);
DBG_CMD(cdrom_instant_rate);
DBG_CMD(cdrom_sector_dump);
DBG_CMD(cdrom_sector_history);
DBG_CMD(cdrom_state);
DBG_CMD(cdrom_timing_dump);
DBG_CMD(cdrom_trace_dump);
DBG_CMD(chain_trace);
DBG_CMD(clear_input);
DBG_CMD(continue);
DBG_CMD(cyc_watch);
DBG_CMD(cyc_watch_clear);
DBG_CMD(cyc_watch_dump);
DBG_CMD(cycles_to_next_event);
DBG_CMD(d44_ring);
DBG_CMD(debug_key);
DBG_CMD(devtrace_ctl);
DBG_CMD(devtrace_dump);
DBG_CMD(dirty_break_clear);
DBG_CMD(dirty_break_range);
DBG_CMD(dirty_break_state);
DBG_CMD(dirty_insn_gate);
DBG_CMD(disc_select);
DBG_CMD(disc_tray_log);
DBG_CMD(dispatch_check);
DBG_CMD(dispatch_stats);
DBG_CMD(dispatch_tail);
DBG_CMD(display_ring_aux);
DBG_CMD(display_ring_get);
DBG_CMD(display_ring_stats);
DBG_CMD(dma_cdrom_history);
DBG_CMD(dma_state);
DBG_CMD(dma_trace_clear);
DBG_CMD(dma_trace_dump);
DBG_CMD(dump_buffer);
DBG_CMD(empty_trace_ring);
DBG_CMD(sio_pc_trace);
DBG_CMD(sio_pc_window);
DBG_CMD(empty_trace_window);
DBG_CMD(evcb_snapshot);
DBG_CMD(evcb_walk_dump);
DBG_CMD(evcb_walk_stats);
DBG_CMD(event_ring_clear);
DBG_CMD(event_ring_dump);
DBG_CMD(event_ring_tail);
DBG_CMD(first_failure);
DBG_CMD(fmv_state);
DBG_CMD(fn_clear);
DBG_CMD(fn_disable);
DBG_CMD(fn_entry_dump);
DBG_CMD(fn_entry_tail);
DBG_CMD(fn_exit_dump);
DBG_CMD(fn_filter);
DBG_CMD(fn_stats);
DBG_CMD(fntrace_arm);
DBG_CMD(fntrace_arm_clear);
DBG_CMD(fntrace_armed);
DBG_CMD(fntrace_clear);
DBG_CMD(fntrace_dump);
DBG_CMD(frame);
DBG_CMD(frame_fingerprint);
DBG_CMD(frame_range);
DBG_CMD(frame_timeseries);
DBG_CMD(gcp_ring);
DBG_CMD(get_frame);
DBG_CMD(get_quads);
DBG_CMD(get_registers);
DBG_CMD(get_snapshots);
DBG_CMD(gp1_dump);
DBG_CMD(gpu_frame_dump);
DBG_CMD(gpu_opcodes);
DBG_CMD(gpu_ring_stats);
DBG_CMD(gpu_state);
DBG_CMD(geom_correction);
DBG_CMD(gte_state);
DBG_CMD(guest_tty_dump);
DBG_CMD(history);
DBG_CMD(hle_dump);
DBG_CMD(idle_skip);
DBG_CMD(imask_trace);
DBG_CMD(input_route_append);
DBG_CMD(input_route_clear);
DBG_CMD(input_route_start);
DBG_CMD(input_route_status);
DBG_CMD(input_route_stop);
DBG_CMD(insn_freeze);
DBG_CMD(insn_freeze_snapshot);
DBG_CMD(insn_freeze_status);
DBG_CMD(insn_freeze_target);
DBG_CMD(irq_state);
DBG_CMD(load_transitions);
DBG_CMD(lockstep);
DBG_CMD(lockstep_func);
DBG_CMD(mc_status);
DBG_CMD(mdec_state);
DBG_CMD(mdec_trace);
DBG_CMD(mdec_trace_clear);
DBG_CMD(mem_words);
DBG_CMD(mmio_dump);
DBG_CMD(overlay_candidates);
DBG_CMD(overlay_capture_dump);
DBG_CMD(overlay_cps_probe);
DBG_CMD(overlay_diff_off);
DBG_CMD(overlay_diff_on);
DBG_CMD(overlay_dump);
DBG_CMD(overlay_fp_dump);
DBG_CMD(overlay_irq_ratelimit);
DBG_CMD(overlay_irq_suppress_off);
DBG_CMD(overlay_irq_suppress_on);
DBG_CMD(overlay_loader_status);
DBG_CMD(overlay_native_block);
DBG_CMD(overlay_native_ring);
DBG_CMD(overlay_native_event_granularity);
DBG_CMD(overlay_static_entries);
DBG_CMD(overlay_native_off);
DBG_CMD(overlay_native_on);
DBG_CMD(overlay_rescan);
DBG_CMD(overlay_shadow_detail);
DBG_CMD(overlay_shadow_dump);
DBG_CMD(overlay_status);
DBG_CMD(pace_state);
DBG_CMD(pad_status);
DBG_CMD(pause);
DBG_CMD(pc_probe_arm);
DBG_CMD(pc_probe_clear);
DBG_CMD(pc_probe_dump);
DBG_CMD(pgxp);
DBG_CMD(pgxp_miss_ring);
DBG_CMD(pgxp_shadow);
DBG_CMD(pgxp_store_ring);
DBG_CMD(pgxp_tri_ring);
DBG_CMD(ping);
DBG_CMD(present_shot);
DBG_CMD(present_shot_seq);
DBG_CMD(press);
DBG_CMD(quit);
DBG_CMD(ra_load_watch);
DBG_CMD(read_frame_ram);
DBG_CMD(read_ram);
DBG_CMD(record_frame);
DBG_CMD(record_frame_dump);
DBG_CMD(record_reads_dump);
DBG_CMD(rewind_status);
DBG_CMD(rtrace_arm);
DBG_CMD(rtrace_dump);
DBG_CMD(rtrace_ranges);
DBG_CMD(rtrace_stats);
DBG_CMD(run_to_frame);
DBG_CMD(runtime_menu);
DBG_CMD(s3_smear_watch);
DBG_CMD(savestate);
DBG_CMD(savestate_status);
DBG_CMD(screenshot);
DBG_CMD(screenshot_file);
DBG_CMD(segment_misses);
DBG_CMD(set_input);
DBG_CMD(set_snapshot);
DBG_CMD(sio_arm_audit);
DBG_CMD(sio_burst_stats);
DBG_CMD(sio_irq_dump);
DBG_CMD(sio_irq_window);
DBG_CMD(sio_state);
DBG_CMD(sio_trace);
DBG_CMD(sio_trace_window);
DBG_CMD(snapshot_status);
DBG_CMD(spu_events);
DBG_CMD(spu_events_reset);
DBG_CMD(spu_ram);
DBG_CMD(spu_status);
DBG_CMD(spu_voices);
DBG_CMD(sreg_trace_dump);
DBG_CMD(sreg_trace_find);
DBG_CMD(sreg_trace_stats);
DBG_CMD(starv_ring);
DBG_CMD(step);
DBG_CMD(synth_recurse);
DBG_CMD(thread_trace);
DBG_CMD(thread_ctx_ring);
DBG_CMD(timers_state);
DBG_CMD(trace_store_clear);
DBG_CMD(turbo);
DBG_CMD(turbo_state);
DBG_CMD(unknown_dispatch_log);
DBG_CMD(unwatch);
DBG_CMD(vram_peek);
DBG_CMD(warm_cd_route);
DBG_CMD(watch);
DBG_CMD(write_bulk);
DBG_CMD(write_ram);
DBG_CMD(wtrace_all_dump);
DBG_CMD(wtrace_all_reset);
DBG_CMD(wtrace_all_stats);
DBG_CMD(wtrace_arm);
DBG_CMD(wtrace_boot_dump);
DBG_CMD(wtrace_boot_reset);
DBG_CMD(wtrace_boot_stats);
DBG_CMD(wtrace_boot_summary);
DBG_CMD(wtrace_disarm);
DBG_CMD(wtrace_disarm_all);
DBG_CMD(wtrace_dump);
DBG_CMD(wtrace_range);
DBG_CMD(wtrace_ranges);
DBG_CMD(wtrace_reset);
DBG_CMD(wtrace_stats);
DBG_CMD(wtrace_trans_dump);
DBG_CMD(wtrace_trans_reset);
DBG_CMD(wtrace_trans_stats);
DBG_CMD(xprobe);
DBG_CMD(xprobe_arm);
DBG_CMD(xprobe_watch);
// Disc changes and CD-ROM read statistics (cmd_disc.cpp).
DBG_CMD(disc_select);
DBG_CMD(cd_reinsert);
DBG_CMD(disc_tray_log);
DBG_CMD(cdrom_timing);
DBG_CMD(cdrom_bursts);
DBG_CMD(cdrom_instant_rate);

const DbgCommandEntry dbg_command_table[] = {
    {"phase_profile", dbg_cmd_phase_profile},
    {"starv_ring", dbg_cmd_starv_ring},
    {"data_shards", dbg_cmd_data_shards},
    {"vsync_query_hle", dbg_cmd_vsync_query_hle},
    {"warm_cd_route", dbg_cmd_warm_cd_route},
    {"phase_hot", dbg_cmd_phase_hot},
    {"gcp_ring", dbg_cmd_gcp_ring},
    {"idle_skip", dbg_cmd_idle_skip},
    {"lockstep", dbg_cmd_lockstep},
    {"lockstep_func", dbg_cmd_lockstep_func},
    {"ping", dbg_cmd_ping},
    {"xlate", dbg_cmd_xlate},
    {"parity_dump", dbg_cmd_parity_dump},
    {"parity_ctl", dbg_cmd_parity_ctl},
    {"devtrace_dump", dbg_cmd_devtrace_dump},
    {"devtrace_ctl", dbg_cmd_devtrace_ctl},
    {"latency", dbg_cmd_latency},
    {"vk_perf", dbg_cmd_vk_perf},
    {"game_options", dbg_cmd_game_options},
    {"stack_profile", dbg_cmd_stack_profile},
    {"xprobe", dbg_cmd_xprobe},
    {"xprobe_arm", dbg_cmd_xprobe_arm},
    {"xprobe_watch", dbg_cmd_xprobe_watch},
    {"ce_profile", dbg_cmd_ce_profile},
    {"frame", dbg_cmd_frame},
    {"frame_fingerprint", dbg_cmd_frame_fingerprint},
    {"record_frame", dbg_cmd_record_frame},
    {"record_frame_dump", dbg_cmd_record_frame_dump},
    {"record_reads_dump", dbg_cmd_record_reads_dump},
    {"get_registers", dbg_cmd_get_registers},
    {"read_ram", dbg_cmd_read_ram},
    {"dump_ram", dbg_cmd_read_ram},
    {"write_ram", dbg_cmd_write_ram},
    {"write_bulk", dbg_cmd_write_bulk},
    {"gpu_state", dbg_cmd_gpu_state},
    {"geom_correction", dbg_cmd_geom_correction},
    {"pgxp", dbg_cmd_pgxp},
    {"pgxp_tri_ring", dbg_cmd_pgxp_tri_ring},
    {"pgxp_store_ring", dbg_cmd_pgxp_store_ring},
    {"pgxp_shadow", dbg_cmd_pgxp_shadow},
    {"host_profile", dbg_cmd_host_profile},
    {"host_span_ring", dbg_cmd_host_span_ring},
    {"frame_wall_ring", dbg_cmd_frame_wall_ring},
    {"pgxp_miss_ring", dbg_cmd_pgxp_miss_ring},
    {"ws_aspect_cone_site", dbg_cmd_ws_aspect_cone_site},
    {"ws_margin", dbg_cmd_ws_margin},
    {"ws_hud_mode", dbg_cmd_ws_hud_mode},
    {"ws_tag_stats", dbg_cmd_ws_tag_stats},
    {"mod_counters", dbg_cmd_mod_counters},
    {"mod_cmd", dbg_cmd_mod_cmd},
    {"host_launch_timings", dbg_cmd_host_launch_timings},
    {"resident_status", dbg_cmd_resident_status},
    {"netplay_status", dbg_cmd_netplay_status},
    {"resident_events", dbg_cmd_resident_events},
    {"capture_mark", dbg_cmd_capture_mark},
    {"present_image_ring_stats", dbg_cmd_present_image_ring_stats},
    {"render_thread", dbg_cmd_render_thread},
    {"frame_gen", dbg_cmd_frame_gen},
    {"present_image_ring_get", dbg_cmd_present_image_ring_get},
    {"kernel_bless", dbg_cmd_kernel_bless},
    {"ws_aspect", dbg_cmd_ws_aspect},
    {"display_aspect", dbg_cmd_display_aspect},
    {"perf", dbg_cmd_perf},
    {"hd_uploads", dbg_cmd_hd_uploads},
    {"fmv_hd", dbg_cmd_fmv_hd},
    {"window_size", dbg_cmd_window_size},
    {"ws_nw", dbg_cmd_ws_nw},
    {"debug_key", dbg_cmd_debug_key},
    {"host_pause", dbg_cmd_host_pause},
    {"host_key", dbg_cmd_host_key},
    {"host_button", dbg_cmd_host_button},
    {"menu_host", dbg_cmd_menu_host},
    {"host_mouse", dbg_cmd_host_mouse},
    {"scanline", dbg_cmd_scanline},
    {"ws_backdrop_ring", dbg_cmd_ws_backdrop_ring},
    {"ws_ui_groups", dbg_cmd_ws_ui_groups},
    {"ws_backdrop_margin", dbg_cmd_ws_backdrop_margin},
    {"ws_backdrop_stretch", dbg_cmd_ws_backdrop_stretch},
    {"ws_dbg_stretch", dbg_cmd_ws_dbg_stretch},
    {"ws_far_threshold", dbg_cmd_ws_far_threshold},
    {"ws_dome", dbg_cmd_ws_dome},
    {"ws_dome_probe", dbg_cmd_ws_dome_probe},
    {"ws_census", dbg_cmd_ws_census},
    {"dravik_freshfix", dbg_cmd_dravik_freshfix},
    {"mem_words", dbg_cmd_mem_words},
    {"vram_peek", dbg_cmd_vram_peek},
    {"func_override", dbg_cmd_func_override},
    {"gl_coh_ring", dbg_cmd_gl_coh_ring},
    {"gl_present_ring", dbg_cmd_gl_present_ring},
    {"present_ring", dbg_cmd_present_ring},
    {"gpu_timeline", dbg_cmd_gpu_timeline},
    {"nclip_stats", dbg_cmd_nclip_stats},
    {"frame_perf", dbg_cmd_frame_perf},
    {"batch_sites", dbg_cmd_batch_sites},
    {"post_aa", dbg_cmd_post_aa},
    {"post_shader", dbg_cmd_post_shader},
    {"fmv_chroma", dbg_cmd_fmv_chroma},
    {"texture_lod", dbg_cmd_texture_lod},
    {"accurate_blending", dbg_cmd_accurate_blending},
    {"texture_filter", dbg_cmd_texture_filter},
    {"bloom", dbg_cmd_bloom},
    {"dithering", dbg_cmd_dithering},
    {"gl_ws_ablate", dbg_cmd_gl_ws_ablate},
    {"gl_interp", dbg_cmd_gl_interp},
    {"render_pass_stats", dbg_cmd_render_pass_stats},
    {"openxr_stats", dbg_cmd_openxr_stats},
    {"openxr_views", dbg_cmd_openxr_views},
    {"openxr_control", dbg_cmd_openxr_control},
    {"openxr_input", dbg_cmd_openxr_input},
    {"openxr_hands", dbg_cmd_openxr_hands},
    {"stereo_stats", dbg_cmd_stereo_stats},
    {"frame_trace", dbg_cmd_frame_trace},
    {"stereo_dump", dbg_cmd_unavailable},
    {"render_pass_dump", dbg_cmd_unavailable},
    {"render_pass_refuse", dbg_cmd_render_pass_refuse},
    {"gl_wide_fast", dbg_cmd_gl_wide_fast},
    {"gl_texwin_batch", dbg_cmd_gl_texwin_batch},
    {"synth_recurse", dbg_cmd_synth_recurse},
    {"gl_fbo_peek", dbg_cmd_gl_fbo_peek},
    {"gl_vram_diff", dbg_cmd_gl_vram_diff},
    {"irq_state", dbg_cmd_irq_state},
    {"vblank_rate", dbg_cmd_vblank_rate},
    {"cycles_to_next_event", dbg_cmd_cycles_to_next_event},
    {"timers_state", dbg_cmd_timers_state},
    {"cdrom_state", dbg_cmd_cdrom_state},
    {"cdrom_sector_dump", dbg_cmd_cdrom_sector_dump},
    {"cdrom_sector_history", dbg_cmd_cdrom_sector_history},
    {"cdrom_sector_history_clear", dbg_cmd_cdrom_sector_history_clear},
    {"cdrom_command_history", dbg_cmd_cdrom_command_history},
    {"cdrom_command_history_clear", dbg_cmd_cdrom_command_history_clear},
    {"cdrom_trace_dump", dbg_cmd_cdrom_trace_dump},
    {"cdrom_trace_clear", dbg_cmd_cdrom_trace_clear},
    {"dma_state", dbg_cmd_dma_state},
    {"dma_trace_dump", dbg_cmd_dma_trace_dump},
    {"dma_trace_clear", dbg_cmd_dma_trace_clear},
    {"dma_cdrom_history", dbg_cmd_dma_cdrom_history},
    {"sio_state", dbg_cmd_sio_state},
    {"mc_status", dbg_cmd_mc_status},
    {"spu_status", dbg_cmd_spu_status},
    {"spu_voices", dbg_cmd_spu_voices},
    {"spu_ram", dbg_cmd_spu_ram},
    {"spu_events", dbg_cmd_spu_events},
    {"spu_events_reset", dbg_cmd_spu_events_reset},
    {"audio_stats", dbg_cmd_audio_stats},
    {"audio_wav", dbg_cmd_audio_wav},
    {"audio_events", dbg_cmd_audio_events},
    {"card_buffer_dump", dbg_cmd_card_buffer_dump},
    {"sio_arm_audit", dbg_cmd_sio_arm_audit},
    {"sio_burst_stats", dbg_cmd_sio_burst_stats},
    {"pace_state", dbg_cmd_pace_state},
    {"chain_trace", dbg_cmd_chain_trace},
    {"sio_trace", dbg_cmd_sio_trace},
    {"sio_trace_window", dbg_cmd_sio_trace_window},
    {"sio_pc_trace", dbg_cmd_sio_pc_trace},
    {"sio_pc_window", dbg_cmd_sio_pc_window},
    {"sio_ctrl_reg_trace", dbg_cmd_empty_trace_ring},
    {"sio_ctrl_reg_window", dbg_cmd_empty_trace_window},
    {"sio_ctrl_reg_clear", dbg_cmd_trace_store_clear},
    {"restore_trace", dbg_cmd_empty_trace_ring},
    {"restore_trace_window", dbg_cmd_empty_trace_window},
    {"restore_trace_clear", dbg_cmd_trace_store_clear},
    {"thread_trace", dbg_cmd_thread_trace},
    {"thread_trace_clear", dbg_cmd_trace_store_clear},
    {"thread_ctx_ring", dbg_cmd_thread_ctx_ring},
    {"sreg_trace_dump", dbg_cmd_sreg_trace_dump},
    {"sreg_trace_find", dbg_cmd_sreg_trace_find},
    {"sreg_trace_stats", dbg_cmd_sreg_trace_stats},
    {"sreg_trace_clear", dbg_cmd_trace_store_clear},
    {"probe_trace", dbg_cmd_empty_trace_ring},
    {"probe_clear", dbg_cmd_trace_store_clear},
    {"dirty_ram_stats", dbg_cmd_dirty_ram_stats},
    {"dirty_ram_unsupported", dbg_cmd_dirty_ram_unsupported},
    {"dirty_block_log", dbg_cmd_dirty_block_log},
    {"dirty_flow_log", dbg_cmd_dirty_flow_log},
    {"dirty_insn_log", dbg_cmd_dirty_insn_log},
    {"dirty_insn_dump_file", dbg_cmd_dirty_insn_dump_file},
    {"dirty_block_dump_file", dbg_cmd_dirty_block_dump_file},
    {"fntrace_arm", dbg_cmd_fntrace_arm},
    {"fntrace_arm_clear", dbg_cmd_fntrace_arm_clear},
    {"fntrace_armed", dbg_cmd_fntrace_armed},
    {"fntrace_clear", dbg_cmd_fntrace_clear},
    {"fntrace_dump", dbg_cmd_fntrace_dump},
    {"unknown_dispatch_log", dbg_cmd_unknown_dispatch_log},
    {"bioscall_dump", dbg_cmd_bioscall_dump},
    {"guest_tty_dump", dbg_cmd_guest_tty_dump},
    {"bios_info", dbg_cmd_bios_info},
    {"hle_dump", dbg_cmd_hle_dump},
    {"card_trace_dump", dbg_cmd_card_trace_dump},
    {"card_txn_dump", dbg_cmd_card_txn_dump},
    {"card_read_summary", dbg_cmd_card_read_summary},
    {"card_read_summary_reset", dbg_cmd_card_read_summary_reset},
    {"card_data_writes", dbg_cmd_card_data_writes},
    {"card_data_writes_reset", dbg_cmd_card_data_writes_reset},
    {"sio_irq_dump", dbg_cmd_sio_irq_dump},
    {"sio_irq_window", dbg_cmd_sio_irq_window},
    {"evcb_snapshot", dbg_cmd_evcb_snapshot},
    {"evcb_walk_dump", dbg_cmd_evcb_walk_dump},
    {"evcb_walk_stats", dbg_cmd_evcb_walk_stats},
    {"imask_trace", dbg_cmd_imask_trace},
    {"card_handoff", dbg_cmd_card_handoff},
    {"watch", dbg_cmd_watch},
    {"unwatch", dbg_cmd_unwatch},
    {"wtrace_arm", dbg_cmd_wtrace_arm},
    {"wtrace_disarm", dbg_cmd_wtrace_disarm},
    {"wtrace_disarm_all", dbg_cmd_wtrace_disarm_all},
    {"wtrace_reset", dbg_cmd_wtrace_reset},
    {"wtrace_ranges", dbg_cmd_wtrace_ranges},
    {"wtrace_dump", dbg_cmd_wtrace_dump},
    {"cdrom_timing_dump", dbg_cmd_cdrom_timing_dump},
    {"wtrace_stats", dbg_cmd_wtrace_stats},
    {"wtrace_boot_dump", dbg_cmd_wtrace_boot_dump},
    {"wtrace_boot_summary", dbg_cmd_wtrace_boot_summary},
    {"wtrace_boot_stats", dbg_cmd_wtrace_boot_stats},
    {"wtrace_boot_reset", dbg_cmd_wtrace_boot_reset},
    {"wtrace_all_dump", dbg_cmd_wtrace_all_dump},
    {"wtrace_all_stats", dbg_cmd_wtrace_all_stats},
    {"wtrace_all_reset", dbg_cmd_wtrace_all_reset},
    {"wtrace_trans_dump", dbg_cmd_wtrace_trans_dump},
    {"wtrace_trans_stats", dbg_cmd_wtrace_trans_stats},
    {"wtrace_trans_reset", dbg_cmd_wtrace_trans_reset},
    {"call_focus_dump", dbg_cmd_call_focus_dump},
    {"call_focus_stats", dbg_cmd_call_focus_stats},
    {"call_focus_reset", dbg_cmd_trace_store_clear},
    {"wtrace_range", dbg_cmd_wtrace_range},
    {"wtrace_add", dbg_cmd_wtrace_arm},
    {"wtrace_del", dbg_cmd_wtrace_disarm},
    {"wtrace_clear", dbg_cmd_wtrace_reset},
    {"freeze_check", dbg_cmd_freeze_check},
    {"d44_ring", dbg_cmd_d44_ring},
    {"irqctx_ring", dbg_cmd_irqctx_ring},
    {"irq_exc_stats", dbg_cmd_irq_exc_stats},
    {"dma_hold_stats", dbg_cmd_dma_hold_stats},
    {"dma_hold_ring", dbg_cmd_dma_hold_ring},
    {"sp_ring", dbg_cmd_sp_ring},
    {"disp_ring", dbg_cmd_disp_ring},
    {"cyc_watch", dbg_cmd_cyc_watch},
    {"cyc_watch_dump", dbg_cmd_cyc_watch_dump},
    {"cyc_watch_clear", dbg_cmd_cyc_watch_clear},
    {"pc_probe_arm", dbg_cmd_pc_probe_arm},
    {"pc_probe_dump", dbg_cmd_pc_probe_dump},
    {"pc_probe_clear", dbg_cmd_pc_probe_clear},
    {"mmio_dump", dbg_cmd_mmio_dump},
    {"mmio_clear", dbg_cmd_trace_store_clear},
    {"capture_freeze", dbg_cmd_capture_freeze},
    {"rtrace_dump", dbg_cmd_rtrace_dump},
    {"rtrace_clear", dbg_cmd_trace_store_clear},
    {"rtrace_arm", dbg_cmd_rtrace_arm},
    {"rtrace_ranges", dbg_cmd_rtrace_ranges},
    {"rtrace_stats", dbg_cmd_rtrace_stats},
    {"gp1_dump", dbg_cmd_gp1_dump},
    {"mdec_state", dbg_cmd_mdec_state},
    {"mdec_trace", dbg_cmd_mdec_trace},
    {"fmv_state", dbg_cmd_fmv_state},
    {"mdec_trace_clear", dbg_cmd_mdec_trace_clear},
    {"set_input", dbg_cmd_set_input},
    {"press", dbg_cmd_press},
    {"pad_status", dbg_cmd_pad_status},
    {"rewind_status", dbg_cmd_rewind_status},
    {"overlay_status", dbg_cmd_overlay_status},
    {"overlay_image", dbg_cmd_overlay_image},
    {"clear_input", dbg_cmd_clear_input},
    {"input_route_clear", dbg_cmd_input_route_clear},
    {"input_route_append", dbg_cmd_input_route_append},
    {"input_route_start", dbg_cmd_input_route_start},
    {"input_route_stop", dbg_cmd_input_route_stop},
    {"input_route_status", dbg_cmd_input_route_status},
    {"savestate", dbg_cmd_savestate},
    {"savestate_status", dbg_cmd_savestate_status},
    {"snapshot_status", dbg_cmd_snapshot_status},
    {"turbo", dbg_cmd_turbo},
    {"turbo_state", dbg_cmd_turbo_state},
    {"pause", dbg_cmd_pause},
    {"continue", dbg_cmd_continue},
    {"step", dbg_cmd_step},
    {"run_to_frame", dbg_cmd_run_to_frame},
    {"dirty_break_range", dbg_cmd_dirty_break_range},
    {"dirty_break_clear", dbg_cmd_dirty_break_clear},
    {"dirty_break_state", dbg_cmd_dirty_break_state},
    {"history", dbg_cmd_history},
    {"get_frame", dbg_cmd_get_frame},
    {"frame_range", dbg_cmd_frame_range},
    {"frame_timeseries", dbg_cmd_frame_timeseries},
    {"first_failure", dbg_cmd_first_failure},
    {"read_frame_ram", dbg_cmd_read_frame_ram},
    {"set_snapshot", dbg_cmd_set_snapshot},
    {"get_snapshots", dbg_cmd_get_snapshots},
    {"screenshot", dbg_cmd_screenshot},
    {"screenshot_file", dbg_cmd_screenshot_file},
    {"screenshot_hires", dbg_cmd_screenshot_hires},
    {"present_shot", dbg_cmd_present_shot},
    {"present_shot_seq", dbg_cmd_present_shot_seq},
    {"host_osd_shot", dbg_cmd_host_osd_shot},
    {"display_ring_get", dbg_cmd_display_ring_get},
    {"display_ring_aux", dbg_cmd_display_ring_aux},
    {"display_ring_stats", dbg_cmd_display_ring_stats},
    {"dump_buffer", dbg_cmd_dump_buffer},
    {"wide_full", dbg_cmd_wide_full},
    {"video_info", dbg_cmd_video_info},
    {"video_set", dbg_cmd_video_set},
    {"display_timing", dbg_cmd_display_timing},
    {"hd_textures", dbg_cmd_hd_textures},
    {"dynres", dbg_cmd_dynres},
    {"dynres_force", dbg_cmd_dynres_force},
    {"dynres_check", dbg_cmd_dynres_check},
    {"screenshot_wide_hires", dbg_cmd_screenshot_wide_hires},
    {"wide_shot", dbg_cmd_wide_shot},
    {"gpu_opcodes", dbg_cmd_gpu_opcodes},
    {"gpu_ring_stats", dbg_cmd_gpu_ring_stats},
    {"gpu_frame_dump", dbg_cmd_gpu_frame_dump},
    {"a0_history", dbg_cmd_a0_history},
    {"c0_history", dbg_cmd_c0_history},
    {"capture_quads", dbg_cmd_capture_quads},
    {"get_quads", dbg_cmd_get_quads},
    {"gte_state", dbg_cmd_gte_state},
    {"gte_ring_dump", dbg_cmd_gte_ring_dump},
    {"gte_intpl_dump", dbg_cmd_gte_intpl_dump},
    {"gte_frame_stats", dbg_cmd_gte_frame_stats},
    {"gte_latch_dump", dbg_cmd_gte_latch_dump},
    {"quit", dbg_cmd_quit},
    {"dispatch_stats", dbg_cmd_dispatch_stats},
    {"segment_misses", dbg_cmd_segment_misses},
    {"dispatch_check", dbg_cmd_dispatch_check},
    {"dispatch_tail", dbg_cmd_dispatch_tail},
    {"card_mgr_trace", dbg_cmd_card_mgr_trace},
    {"card_mgr_clear", dbg_cmd_trace_store_clear},
    {"fn_filter", dbg_cmd_fn_filter},
    {"fn_disable", dbg_cmd_fn_disable},
    {"fn_clear", dbg_cmd_fn_clear},
    {"fn_stats", dbg_cmd_fn_stats},
    {"fn_entry_dump", dbg_cmd_fn_entry_dump},
    {"fn_entry_tail", dbg_cmd_fn_entry_tail},
    {"fn_exit_dump", dbg_cmd_fn_exit_dump},
    {"overlay_dump", dbg_cmd_overlay_dump},
    {"cd_read_log", dbg_cmd_cd_read_log},
    {"runtime_menu", dbg_cmd_runtime_menu},
    {"disc_tray_log", dbg_cmd_disc_tray_log},
    {"disc_select", dbg_cmd_disc_select},
    {"cd_reinsert", dbg_cmd_cd_reinsert},
    {"overlay_loader_status", dbg_cmd_overlay_loader_status},
    {"overlay_candidates", dbg_cmd_overlay_candidates},
    {"overlay_static_entries", dbg_cmd_overlay_static_entries},
    {"overlay_native_ring", dbg_cmd_overlay_native_ring},
    {"overlay_irq_suppress_on", dbg_cmd_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", dbg_cmd_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", dbg_cmd_overlay_irq_ratelimit},
    {"overlay_native_event_granularity", dbg_cmd_overlay_native_event_granularity},
    {"event_ring_dump", dbg_cmd_event_ring_dump},
    {"event_ring_tail", dbg_cmd_event_ring_tail},
    {"event_ring_clear", dbg_cmd_event_ring_clear},
    {"overlay_diff_on", dbg_cmd_overlay_diff_on},
    {"overlay_diff_off", dbg_cmd_overlay_diff_off},
    {"overlay_shadow_dump", dbg_cmd_overlay_shadow_dump},
    {"overlay_shadow_detail", dbg_cmd_overlay_shadow_detail},
    {"overlay_fp_dump", dbg_cmd_overlay_fp_dump},
    {"dirty_insn_gate", dbg_cmd_dirty_insn_gate},
    {"insn_freeze", dbg_cmd_insn_freeze},
    {"insn_freeze_status", dbg_cmd_insn_freeze_status},
    {"insn_freeze_target", dbg_cmd_insn_freeze_target},
    {"s3_smear_watch", dbg_cmd_s3_smear_watch},
    {"callret_watch", dbg_cmd_callret_watch},
    {"insn_freeze_snapshot", dbg_cmd_insn_freeze_snapshot},
    {"ra_load_watch", dbg_cmd_ra_load_watch},
    {"overlay_native_on", dbg_cmd_overlay_native_on},
    {"overlay_native_off", dbg_cmd_overlay_native_off},
    {"overlay_native_block", dbg_cmd_overlay_native_block},
    {"overlay_cps_probe", dbg_cmd_overlay_cps_probe},
    {"overlay_capture_dump", dbg_cmd_overlay_capture_dump},
    {"cdrom_instant_rate", dbg_cmd_cdrom_instant_rate},
    {"cd_overwrite", dbg_cmd_cd_overwrite},
    {"cdrom_bursts", dbg_cmd_cdrom_bursts},
    {"cdrom_timing", dbg_cmd_cdrom_timing},
    {"turbo_loads", dbg_cmd_turbo_loads},
    {"turbo_audio_sink", dbg_cmd_turbo_audio_sink},
    {"load_transitions", dbg_cmd_load_transitions},
    {"autocompile_status", dbg_cmd_autocompile_status},
    {"autocompile_run", dbg_cmd_autocompile_run},
    {"overlay_rescan", dbg_cmd_overlay_rescan},
    {nullptr, nullptr},
};

size_t dbg_command_count() { return sizeof dbg_command_table / sizeof dbg_command_table[0] - 1; }
