// Commands over the host side and the core's timing words: the present
// ring, the stack profile, load acceleration, the window size, scanlines,
// the input focus pause, the kernel-bless window and VBlank pacing.
#include <cmath>
#include <cstdio>
#include <string>

#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/timers.h"
#include "debug/stub_table.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/host_hooks.h"
#include "gpu/core/gpu.h"
#include "input/hooks.h"
#include "media/audio/audio_out.h"
#include "media/cdrom/cdrom.h"

// Hooks through which these commands reach the host. All start null, so each command tests a hook
// before calling it and falls back to zeros or an error reply.
DbgHostHooks dbg_host_hooks{};

// Writes the stack profile into the caller's buffer and returns its length without the terminator.
// It returns 0 for a null or zero-sized buffer, and also when the header does not fit, in which
// case the buffer becomes an empty string.
size_t dbg_stack_profile_json(char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const DbgHostHooks &h = dbg_host_hooks;
    const uint32_t kib = h.stack_depth_kib ? h.stack_depth_kib() : 0;
    const uint32_t max_kib = h.stack_depth_max_kib ? h.stack_depth_max_kib() : 0;
    const uint32_t count = h.stack_ring_count ? h.stack_ring_count() : 0;
    int n = std::snprintf(buffer, size, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                          uint32_t(host_frame_counter), kib, max_kib, 128u, count);
    if (n < 0 || size_t(n) >= size) {
        buffer[0] = '\0';
        return 0;
    }
    size_t used = size_t(n);
    // The ring has 512 slots and `count` runs on past that. With a count of 1000, `i` goes from
    // 488 to 999, and the mask maps this to slots 488 to 511 and then 0 to 487, oldest first.
    const uint32_t held = count < 512 ? count : 512;
    bool first = true;
    for (uint32_t i = count - held; i != count && h.stack_ring_at; ++i) {
        // A sample takes at most 33 characters, so a pass that starts with 48 bytes free leaves at
        // least 15, enough for the closing "]}" and the terminator. Since samples run from oldest
        // to newest, a small buffer loses the newest ones.
        if (size - used < 48) break;
        const DbgStackSample s = h.stack_ring_at(i & 511);
        n = std::snprintf(buffer + used, size - used, "%s{\"f\":%u,\"kb\":%u}", first ? "" : ",", s.frame, s.kib);
        if (n < 0 || size_t(n) >= size - used) break;
        used += size_t(n);
        first = false;
    }
    if (size - used >= 3) {
        buffer[used++] = ']';
        buffer[used++] = '}';
        buffer[used] = '\0';
    }
    return used;
}

DBG_CMD(stack_profile) {
    (void)request;
    // 512 samples of at most 33 characters come to 16896, so a full ring and its header fit in
    // this buffer. The string is then shrunk to the length written, and a length of 0 is answered
    // with an empty object.
    std::string text(24576, '\0');
    const size_t n = dbg_stack_profile_json(text.data(), text.size());
    text.resize(n);
    dbg_reply("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, text.empty() ? "{}" : text.c_str());
}

namespace {

// An unknown kind maps to "?", so the row keeps its shape and the reply stays valid JSON.
const char *present_kind_name(uint8_t kind) {
    switch (kind) {
    case 0: return "blank";
    case 1: return "native43";
    case 2: return "wide";
    case 3: return "canonical";
    default: return "?";
    }
}

}  // namespace

// Returns the last `n` present events, oldest first, with `n` held between 1 and 4096. Each event
// is a bare array of 14 values with no keys, so their order is the format clients depend on.
DBG_CMD(present_ring) {
    int32_t n = dbg_arg_int(request, "n", 300);
    if (n < 1) n = 1;
    if (n > 4096) n = 4096;
    const DbgHostHooks &h = dbg_host_hooks;
    const uint64_t total = h.present_ring_count ? h.present_ring_count() : 0;
    char b[256];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    std::string t = b;
    // Events are numbered by a running sequence: a total of 1000 with n = 300 gives 700 to 999.
    // When fewer than `n` exist, the list starts at 0, which also keeps the unsigned subtraction
    // from wrapping.
    const uint64_t start = total > uint64_t(n) ? total - uint64_t(n) : 0;
    bool first = true;
    for (uint64_t s = start; s < total && h.present_ring_get; ++s) {
        DbgPresentRecord r{};
        // An event the hook cannot supply is skipped; the sequence number that opens each row lets
        // a client see the gap.
        if (!h.present_ring_get(s, &r)) continue;
        std::snprintf(b, sizeof b, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", first ? "" : ",",
                      (unsigned long long)s, r.frame, present_kind_name(r.kind), r.width, r.height,
                      r.present_width, r.wide_margin, r.fallback, r.ws_game_mode, long(r.ws_bypassed),
                      r.frames_since_ws_stamp, r.ws_counter_a, r.ws_counter_b, r.ws_flag);
        t += b;
        first = false;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(turbo_loads) {
    // An absent "n" goes to the hook as -1, and the hook's return value is reported as "enabled".
    // The load and game-start flags come from the core, so they are reported even when the host
    // has set no hook.
    const int32_t set = dbg_arg_int(request, "n", -1);
    uint64_t frames = 0;
    const int enabled = dbg_host_hooks.turbo_loads ? dbg_host_hooks.turbo_loads(set, &frames) : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}", id,
              enabled, cdrom_data_active() ? 1 : 0, cpu_game_started() ? 1 : 0, (unsigned long long)frames);
}

DBG_CMD(turbo_audio_sink) {
    // As in turbo_loads, -1 stands for an absent "n". "enabled" is the hook's answer, while
    // "active" is read from the audio feed, so the two can differ.
    const int32_t set = dbg_arg_int(request, "n", -1);
    const int enabled = dbg_host_hooks.turbo_audio_sink ? dbg_host_hooks.turbo_audio_sink(set) : 0;
    // The feed's discard state is the sink at work; its drop count is the
    // sound chip's frames thrown away meanwhile.
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id, enabled,
              audio_feed.feed_state == 2 ? 1 : 0, (unsigned long long)audio_feed.sink_drops);
}

DBG_CMD(window_size) {
    const int32_t w = dbg_arg_int(request, "w", -1);
    const int32_t h = dbg_arg_int(request, "h", -1);
    // Absent keys read as -1 and fail this test. The checks run left to right, so the hook sees
    // nothing but sizes within bounds, and one message covers a bad size, a missing hook and a
    // refused resize.
    const bool sizes_ok = w >= 64 && w <= 16384 && h >= 64 && h <= 16384;
    if (!sizes_ok || !dbg_host_hooks.window_resize || !dbg_host_hooks.window_resize(w, h)) {
        dbg_reply_error(id, "need a window and 64<=w,h<=16384");
        return;
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

DBG_CMD(display_aspect) {
    const int32_t num = dbg_arg_int(request, "num", -1);
    const int32_t den = dbg_arg_int(request, "den", -1);
    const int adaptive = dbg_arg_int(request, "adaptive", 0) ? 1 : 0;
    // Negative or absent terms are turned away here; whether the ratio itself is acceptable is
    // decided by the hook's return value. Any nonzero "adaptive" has already been reduced to 1.
    if (num < 0 || den < 0 || !dbg_host_hooks.display_aspect_set ||
        !dbg_host_hooks.display_aspect_set(num, den, adaptive)) {
        dbg_reply_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
        return;
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

// The setter takes both values together, so the current pair is read first and the request's keys
// are laid over it; an absent key leaves its value as it was. A "pct" outside 0 to 100 is ignored
// without an error.
DBG_CMD(scanline) {
    const int32_t on_arg = dbg_arg_int(request, "on", -1);
    const int32_t pct = dbg_arg_int(request, "pct", -1);
    int on = 0;
    float strength = 0.0f;
    const DbgHostHooks &hk = dbg_host_hooks;
    if (hk.scanlines_get) hk.scanlines_get(&on, &strength);
    if (on_arg >= 0) on = on_arg ? 1 : 0;
    if (pct >= 0 && pct <= 100) strength = float(pct) / 100.0f;
    if (hk.scanlines_set) hk.scanlines_set(on, strength);
    // Read back after the set, so the reply shows what the host holds and not what was asked for.
    if (hk.scanlines_get) hk.scanlines_get(&on, &strength);
    // Rounding is needed because most percentages have no exact float: 29 is stored as slightly
    // less than 0.29, and cutting off the fraction would report 28.
    dbg_reply("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, on,
              int(std::lround(double(strength) * 100.0)));
}

// An absent key reads as a value no client sends.
constexpr int32_t kAbsent = -1000000;

DBG_CMD(video_set) {
    // The usual default of -1 cannot mark an absent key here, because -1 is a valid resolution
    // setting.
    const int32_t ir = dbg_arg_int(request, "internal_resolution", kAbsent);
    const int32_t ss = dbg_arg_int(request, "supersample", kAbsent);
    // 0 is refused because the apply hook receives 0 for a key that was not given. What passes is
    // -2, -1 and 1 to 8640.
    if (ir != kAbsent && (ir == 0 || ir < -2 || ir > 8640)) {
        dbg_reply_error(id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
        return;
    }
    if (ir == kAbsent && ss == kAbsent) {
        dbg_reply_error(id, "video_set needs internal_resolution and/or supersample");
        return;
    }
    if (ss != kAbsent && (ss < 1000 || ss > 4000)) {
        dbg_reply_error(id, "invalid supersample (1000..4000 thousandths)");
        return;
    }
    // Every check on the request comes before this point, so a rejected one has changed no
    // setting. Both hooks are required, since the reply combines the results of the two.
    const DbgHostHooks &hk = dbg_host_hooks;
    if (!hk.video_settings_apply || !hk.video_settings_get) {
        dbg_reply_error(id, "not available");
        return;
    }
    int32_t now_ir = 0, now_ss = 0;
    // Absent keys are passed as 0. The hook returns the restart value and fills in both settings,
    // which are reported beside the applied ones fetched next.
    const unsigned restart = hk.video_settings_apply(ir == kAbsent ? 0 : ir, ss == kAbsent ? 0 : ss, &now_ir, &now_ss);
    int applied[4] = {0, 0, 0, 0};
    hk.video_settings_get(applied);
    dbg_reply("{\"id\":%d,\"ok\":true,\"restart\":%u,\"internal_resolution\":%d,\"supersample\":%d,"
              "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,"
              "\"restart_pending\":%d}\n",
              id, restart, now_ir, now_ss, applied[0], applied[1], applied[2], applied[3]);
}

// 1 pushes an input focus entry named "debug", 0 pops one, and any other value just reports the
// depth. "ok" can turn false on a push alone, when input_focus_push refuses it.
DBG_CMD(host_pause) {
    const int32_t on = dbg_arg_int(request, "on", -1);
    bool ok = true;
    if (on == 1) ok = input_focus_push("debug");
    else if (on == 0) input_focus_pop();
    dbg_reply("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, ok ? "true" : "false", input_focus_depth());
}

DBG_CMD(kernel_bless) {
    (void)request;
    // Several reply keys differ from the fields: "entries" is rows, "clean" is blessed, "mismatch"
    // is diverged_rows, "native_hits" is hits and "verifies" is checks.
    KernelBlessStats s{};
    mem_kernel_bless_stats(&s);
    dbg_reply("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
              "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
              id, (unsigned long long)s.rows, (unsigned long long)s.blessed, (unsigned long long)s.diverged_rows,
              (unsigned long long)s.hits, (unsigned long long)s.checks, (unsigned long long)s.invalidations,
              (unsigned long long)s.patch_ranges, (unsigned long long)s.patch_skips);
}

DBG_CMD(vblank_rate) {
    (void)request;
    // VBlank is raised by the cycle clock only: the status-poll shortcut's
    // count is the members row's, last in the reply as every such row is.
    int32_t doff_min = 0, doff_max = 0;
    uint32_t doff_count = 0;
    irq_vblank_delivery_offsets(&doff_min, &doff_max, &doff_count);
    // Host frame hooks the VBlank postponed during memory-card commands:
    // waiting now, whether they are being run, and the totals since power-on.
    GpuDeferredHookStats hooks{};
    gpu_deferred_hook_stats(&hooks);
    // The last %s takes the text from DBG_STUB_MEMBERS. The comma before it is part of the format,
    // so that text must hold at least one member for the reply to be valid JSON.
    dbg_reply("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"doff_min\":%d,"
              "\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
              "\"lines_per_frame\":%u,\"video_standard_changes\":%u,\"deferred_frame_hooks\":%u,"
              "\"deferred_hooks_running\":%d,\"frame_hooks_postponed\":%llu,\"frame_hooks_run_late\":%llu,%s}",
              id, (unsigned long long)tmr_vblank_count, (unsigned long long)irq_vblank_deliveries(), doff_min,
              doff_max, doff_count, tmr_is_pal() ? "PAL" : "NTSC", tmr_frame_period, tmr_line_cycles,
              tmr_lines_per_frame, tmr_video_standard_changes(), hooks.waiting, hooks.running,
              (unsigned long long)hooks.postponed, (unsigned long long)hooks.run_late, DBG_STUB_MEMBERS(vblank_rate));
}

DBG_CMD(host_key) {
    char name[64] = "";
    dbg_arg_str(request, "name", name, sizeof name);
    // With "down" present, one event is sent: 0 releases and a positive value presses, so a client
    // holding a key must send its own release. When it is absent or negative, the command sends a
    // full tap.
    const int32_t down = dbg_arg_int(request, "down", -1);
    const uint32_t mod = uint32_t(dbg_arg_int(request, "mod", 0));
    const auto inject = dbg_host_hooks.key_inject;
    bool ok = inject != nullptr;
    // For a tap, the release is sent only if the press was accepted, and "ok" needs both to
    // succeed. Without a hook nothing is sent and "ok" is false.
    if (ok && down >= 0) ok = inject(name, down != 0, mod);
    else if (ok) ok = inject(name, true, mod) && inject(name, false, mod);
    dbg_reply("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false");
}

// Follows the same press, release and tap rules as host_key, but through the button hook, which
// takes no modifier.
DBG_CMD(host_button) {
    char name[64] = "";
    dbg_arg_str(request, "name", name, sizeof name);
    const int32_t down = dbg_arg_int(request, "down", -1);
    const auto inject = dbg_host_hooks.button_inject;
    bool ok = inject != nullptr;
    if (ok && down >= 0) ok = inject(name, down != 0);
    else if (ok) ok = inject(name, true) && inject(name, false);
    dbg_reply("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false");
}

// Absent keys read as 0, so a request with just "wheel" still passes position 0,0 to the hook. The
// coordinates arrive as whole numbers and are converted to float for it.
DBG_CMD(host_mouse) {
    const int32_t x = dbg_arg_int(request, "x", 0);
    const int32_t y = dbg_arg_int(request, "y", 0);
    const int32_t wheel = dbg_arg_int(request, "wheel", 0);
    const bool ok = dbg_host_hooks.mouse_inject && dbg_host_hooks.mouse_inject(float(x), float(y), wheel);
    dbg_reply("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false");
}
