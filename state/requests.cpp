// Save and load requests: staged anywhere, served at the next interrupt
// safe point on the emulation thread where the CPU context is consistent
// and a resume address the dispatcher can enter is known.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/bios/bios_sched.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/func_hooks.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "media/cdrom/cdrom_state.h"
#include "state/savestate.h"
#include "state/menu.h"
#include "state/probe.h"
#include "state/selfcheck.h"
#include "state/mod_hooks.h"
#include "state/state.h"
#include "base/env_switch.h"

void (*state_host_after_load_hook)() = nullptr;
bool state_cd_boost_after_load = true;

namespace {

struct Requests {
    int save_slot = -1, load_slot = -1;
    int deferral_slot = -1;
    uint64_t deferral_start_ms = 0;
    const char *wait = "";
    uint32_t polls = 0;
    uint32_t generation = 0;
    int last_ok = 0, last_op_is_load = 0, last_slot = 0;
    uint32_t last_saved_pc = 0;
    int save_failed = 0, load_failed = 0, load_ok = 0;
    int game_mode_block = 0;
} r;

StateToastSink toast_sink = nullptr;

uint64_t now_ms() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void toast(const char *text, int ms) {
    if (toast_sink) toast_sink(text, ms);
}

bool probation_wants_polls();

void update_pending() {
    const bool any = r.save_slot >= 0 || r.load_slot >= 0 || probation_wants_polls();
    // The self-check keeps the word set while it waits for its snapshot.
    state_request_pending = (any || selfcheck_wants_safe_point()) ? 1u : 0u;
}

}  // namespace

// The interrupt path keeps a short hold-off after a handler returns and a
// yield or switch request between passes; none of it is part of a state
// image (a load starts with all of it clear), so states are taken only
// where it is clear already and a load resumes exactly as the saved run.
bool state_delivery_settled() {
    if (irq_holdoff_until && cpu_cycles_now() < irq_holdoff_until) return false;
    return !irq_yield_request && !irq_switch_pending && irq_epc_state == 0;
}

namespace {

bool vector_pc(uint32_t pc) { return pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u; }

// No sticky resume pc is kept in this core: the line shows it as 0.
void deferral_line(const char *prefix, int slot, uint32_t hint, const CpuContext *ctx, int safe) {
    std::fprintf(stderr,
                 "%sslot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X "
                 "sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                 prefix, slot, hint, ctx->pc, cpu_poll_pc(), cpu_safe_point_pc(), 0u, ctx->gpr[31], safe,
                 int(cpu_interp_reason()));
}

void finish(int ok) {
    r.generation++;
    r.last_ok = ok;
}

void serve_save(CpuContext *ctx, uint32_t hint) {
    const int slot = r.save_slot;
    const uint32_t pc = state_pick_resume_pc(ctx, hint);
    const int safe = hle_state_save_safe(pc);
    const bool matches = ctx->pc != 0 && (ctx->pc & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu);
    if ((hint != 0 || matches) && safe && state_resume_pc_ok(pc) && state_delivery_settled()) {
        r.save_slot = -1;
        r.deferral_slot = -1;
        if (hint == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
        const std::string path = state_slot_path(slot, "pst");
        if (!state_configured() || !state_enabled() || path.empty()) {
            finish(0);
            r.last_saved_pc = 0;
            r.save_failed = 1;
            state_toast_result(0, slot, 0);
            return;
        }
        static CpuContext copy;
        copy = *ctx;
        copy.pc = pc;
        std::string why;
        const bool ok = savestate_save_file(&copy, state_bios_id(), state_entry_id(), path, &why);
        if (ok) {
            r.last_saved_pc = pc;
            r.save_failed = 0;
            state_write_thumbnail(slot);
            if (!state_write_hdtex_residency(slot))
                std::fprintf(stderr, "savestate: slot %d: the HD texture residency side file could not be written\n",
                             slot);
        } else {
            r.last_saved_pc = 0;
            r.save_failed = 1;
        }
        finish(ok ? 1 : 0);
        std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s%s%s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc,
                     path.c_str(), ok ? "" : " — ", ok ? "" : why.c_str());
        state_toast_result(0, slot, ok ? 1 : 0);
        return;
    }
    if (slot != r.deferral_slot) {
        r.deferral_start_ms = now_ms();
        r.deferral_slot = slot;
        deferral_line("savestate: deferring ", slot, hint, ctx, safe);
    }
    if (now_ms() - r.deferral_start_ms < 2000) return;
    finish(0);
    r.save_slot = -1;
    r.deferral_slot = -1;
    r.last_saved_pc = 0;
    r.save_failed = 1;
    deferral_line("savestate: SAVE FAILED ", slot, hint, ctx, safe);
    state_toast_result(0, slot, 0);
}

// A state that loaded cleanly can still leave a machine that does not run
// (a RAM body of garbage, devices that disagree): for a while after each
// load the machine as it was just before is kept, and a fatal fault or a
// run of frames without one safe point puts it back.
constexpr uint64_t kProbationFrames = 120;

struct Probation {
    bool active = false;
    int slot = -1;
    uint32_t resume_pc = 0;  // where the kept machine goes on
    uint64_t frames = 0;     // VBlanks since the load
    uint64_t polls = 0;      // safe points reached since the load
    std::vector<uint8_t> image;
} probation;

// While a load is on probation every safe point is counted.
bool probation_wants_polls() { return probation.active; }

void probation_end() {
    probation.active = false;
    probation.image.clear();
}

// Puts the kept machine back; the pc to restart the scheduler at, or 0
// when there is nothing to put back or it could not be put back.
uint32_t probation_restore(CpuContext *ctx, const char *why) {
    if (!probation.active || !ctx) return 0;
    const int slot = probation.slot;
    const uint32_t pc = probation.resume_pc;
    probation.active = false;
    std::string error;
    const bool ok = savestate_load_image(probation.image.data(), probation.image.size(), state_bios_id(),
                                         state_entry_id(), ctx, nullptr, &error);
    probation.image.clear();
    if (!ok) {
        std::fprintf(stderr, "savestate: slot %d state does not run (%s) and the machine from before it could not be "
                             "put back (%s)\n",
                     slot, why, error.c_str());
        return 0;
    }
    ctx->pc = pc;
    cpu_timing_rebase(ctx);
    irq_reset_delivery_state();
    state_after_load_host_reset();
    r.generation++;
    r.last_ok = 0;
    r.load_ok = 0;
    r.load_failed = 1;
    std::fprintf(stderr, "savestate: LOAD FAILED slot %d — the state does not run (%s); rolled back, resuming "
                         "pc=0x%08X\n",
                 slot, why, pc);
    state_toast_result(1, slot, 0);
    return pc;
}

// Serves the staged load; the pc to restart the scheduler at after a
// successful load, 0 when the guest goes on from where it was. Every
// object with a destructor ends here: the restart is a jump.
uint32_t serve_load(CpuContext *ctx, uint32_t hint) {
    const int slot = r.load_slot;
    r.load_slot = -1;
    update_pending();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string path = state_slot_path(slot, "pst");
    bool ok = false;
    bool rollback_failed = false;
    // The machine as it is now, resumable at the safe point's pc, kept
    // while the loaded state proves it runs.
    std::vector<uint8_t> before;
    const uint32_t before_pc = state_pick_resume_pc(ctx, hint);
    bool have_before = false;
    if (before_pc != 0) {
        static CpuContext copy;
        copy = *ctx;
        copy.pc = before_pc;
        try {
            have_before = savestate_save_blob(&copy, state_bios_id(), state_entry_id(), &before);
        } catch (const std::bad_alloc &) {
            have_before = false;
        }
    }
    if (!state_configured() || !state_enabled() || path.empty()) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
    } else {
        std::string why;
        ok = savestate_load_file(path, state_bios_id(), state_entry_id(), ctx, state_resume_pc_ok, &why,
                                 &rollback_failed);
        if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s (%s)\n", slot, path.c_str(), why.c_str());
    }
    if (!ok && rollback_failed && have_before) {
        // The refused state left the machine half overwritten and its undo
        // image did not apply either: the machine kept from before the
        // load goes on from the safe point instead.
        probation.active = true;
        probation.slot = slot;
        probation.resume_pc = before_pc;
        probation.image.swap(before);
        return probation_restore(ctx, "it could not be applied");
    }
    if (!ok) {
        // The loader put the machine back as it was: the guest goes on from
        // the interrupted point.
        if (rollback_failed)
            std::fprintf(stderr, "savestate: slot %d: the machine could not be put back as it was\n", slot);
        r.load_failed = 1;
        state_toast_result(1, slot, 0);
        finish(0);
        return 0;
    }
    const auto t1 = std::chrono::steady_clock::now();
    cpu_timing_rebase(ctx);
    irq_reset_delivery_state();
    if (state_cd_boost_after_load) cdrom_boost_arm();
    finish(1);
    r.load_ok = 1;
    state_after_load_host_reset();
    if (const int hd = state_read_hdtex_residency(slot); hd == -2)
        std::fprintf(stderr,
                     "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements "
                     "resume on new uploads\n",
                     slot);
    else if (hd == -1)
        std::fprintf(stderr, "savestate: slot %d HD texture residency side file unreadable; replacements resume on new "
                             "uploads\n",
                     slot);
    const auto t2 = std::chrono::steady_clock::now();
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::fprintf(stderr,
                 "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 slot, ctx->pc, ms(t0, t1), ms(t1, t2), ms(t0, t2), "");
    state_toast_result(1, slot, 1);
    if (have_before) {
        probation.active = true;
        probation.slot = slot;
        probation.resume_pc = before_pc;
        probation.frames = 0;
        probation.polls = 0;
        probation.image.swap(before);
    } else {
        probation_end();
    }
    update_pending();
    return ctx->pc;
}

}  // namespace

void state_set_toast_sink(StateToastSink sink) { toast_sink = sink; }
void state_toast(const char *text, int ms) { toast(text, ms); }

void state_toast_result(int is_load, int slot, int ok) {
    char text[64];
    if (slot == STATE_QUICK_SLOT)
        std::snprintf(text, sizeof text, "%s", is_load ? (ok ? "Quick loaded" : "Quick load failed")
                                                       : (ok ? "Quick saved" : "Quick save failed"));
    else
        std::snprintf(text, sizeof text, is_load ? (ok ? "Loaded slot %d" : "Load failed slot %d")
                                                 : (ok ? "Saved slot %d" : "Save failed slot %d"),
                      slot + 1);
    toast(text, 2000);
    // A new save shows in the picker at its next redraw; a load lets go of
    // the mouse and swallows input still held from before.
    if (ok && !is_load) state_menu_invalidate();
    if (ok && is_load) state_menu_after_load();
}

void state_toast_refusal(int, int, const char *text) { toast(text, 3000); }

int state_refusal_check(int is_load, int slot) {
    const char *why = nullptr;
    if (!state_enabled()) why = "Save states require a verified content plan";
    else if (r.game_mode_block) why = "Save states are unavailable in this game mode";
    else if (!state_mod_hooks().allows_savestates()) why = "Save states are unavailable in this netplay mode";
    if (!why) return 0;
    std::fprintf(stderr, "savestate: %s\n", why);
    state_toast_refusal(is_load, slot, why);
    return 1;
}

int state_stage_save(int slot) {
    if (state_refusal_check(0, slot)) return 0;
    if (!state_configured()) {
        std::fprintf(stderr, "savestate: not configured\n");
        toast("Save states are not available yet", 2000);
        return 0;
    }
    if (slot < 0 || slot > STATE_QUICK_SLOT) return 0;
    r.deferral_slot = -1;
    r.save_failed = 0;
    r.last_saved_pc = 0;
    r.save_slot = slot;
    r.polls = 0;
    r.wait = "boundary";
    r.last_op_is_load = 0;
    r.last_slot = slot;
    update_pending();
    return 1;
}

int state_stage_load(int slot) {
    if (state_refusal_check(1, slot)) return 0;
    if (!state_configured()) {
        std::fprintf(stderr, "savestate: not configured\n");
        toast("Save states are not available yet", 2000);
        return 0;
    }
    if (slot < 0 || slot > STATE_QUICK_SLOT) return 0;
    if (!hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot "
                             "load states.\n");
        toast("Cannot load: this run uses the legacy thread scheduler", 2000);
        return 0;
    }
    r.load_slot = slot;
    r.load_failed = 0;
    r.load_ok = 0;
    r.polls = 0;
    r.wait = "boundary";
    r.last_op_is_load = 1;
    r.last_slot = slot;
    update_pending();
    return 1;
}

int state_request_save(int slot) { return state_stage_save(slot); }
int state_request_load(int slot) { return state_stage_load(slot); }

bool state_resume_pc_ok(uint32_t pc) {
    return pc != 0 && (pc & 3) == 0 && !vector_pc(pc) && hle_pc_dispatchable(pc);
}

uint32_t state_pick_resume_pc(const CpuContext *ctx, uint32_t hint) {
    uint32_t cand[6] = {cpu_interp_reason() != 0 ? irq_resume_latch() : 0u, hint, ctx->pc, cpu_poll_pc(),
                        cpu_safe_point_pc(), ctx->gpr[31]};
    for (uint32_t pc : cand)
        if (state_resume_pc_ok(pc)) return pc;
    return 0;
}

void state_poll_safe_point(CpuContext *ctx, uint32_t hint) {
    if (probation.active) probation.polls++;
    if (r.save_slot < 0 && r.load_slot < 0) return;
    if (!ctx) return;
    r.polls++;
    if (core_services.mod_callback_active()) {
        r.wait = "mod_callback";
        return;
    }
    if (irq_nested_state() != 0 || cpu_func_override_active()) {
        r.wait = "host_continuation";
        return;
    }
    r.wait = "resume_pc";
    if (r.save_slot >= 0) serve_save(ctx, hint);
    update_pending();
    if (r.save_slot >= 0) return;  // a deferred save holds a staged load back
    uint32_t restart = 0;
    if (r.load_slot >= 0 && hle_state_save_safe(state_pick_resume_pc(ctx, hint))) restart = serve_load(ctx, hint);
    update_pending();
    // The scheduler loop starts over at the restored pc; nothing on this
    // frame has a destructor to skip.
    if (restart) hle_restart_at(restart);
}

void state_frame_check(CpuContext *ctx) {
    if (!probation.active) return;
    if (++probation.frames < kProbationFrames) return;
    if (probation.polls != 0) {
        probation_end();
        update_pending();
        return;
    }
    const uint32_t pc = probation_restore(ctx, "no safe point was reached in 120 frames");
    update_pending();
    if (pc) hle_restart_at(pc);
}

void state_fatal_rollback(const char *text) {
    if (!probation.active || !hle_running) return;
    const uint32_t pc = probation_restore(cpu_context_published(), text ? text : "fatal fault");
    update_pending();
    if (pc) hle_restart_at(pc);
}

int state_probation_active() { return probation.active ? 1 : 0; }

void state_cancel_pending() {
    if (r.save_slot >= 0 || r.deferral_slot >= 0) r.save_failed = 1;
    if (r.load_slot >= 0) r.load_failed = 1;
    r.save_slot = r.load_slot = r.deferral_slot = -1;
    r.last_saved_pc = 0;
    update_pending();
}

void state_set_game_mode_block(int flag) {
    r.game_mode_block = flag ? 1 : 0;
    if (flag) state_cancel_pending();
}
int state_game_mode_blocked() { return r.game_mode_block; }
int state_has_pending() { return r.save_slot >= 0 || r.load_slot >= 0 ? 1 : 0; }
int state_wants_safe_point() { return state_has_pending() || probation_wants_polls() ? 1 : 0; }
uint32_t state_last_saved_pc() { return r.last_saved_pc; }

void state_status_get(SaveStateStatus *out) {
    if (!out) return;
    out->generation = r.generation;
    out->pending = uint32_t(state_has_pending());
    out->last_ok = uint32_t(r.last_ok);
    out->last_op_is_load = uint32_t(r.last_op_is_load);
    out->last_slot = uint32_t(r.last_slot);
}

void state_status_json(char *buf, size_t size) {
    if (!buf || size == 0) return;
    const int pending = state_has_pending();
    std::snprintf(buf, size,
                  "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,\"polls\":%u,"
                  "\"wait\":\"%s\"",
                  r.generation, pending, r.last_ok, r.last_op_is_load ? "load" : "save", r.last_slot, r.polls,
                  pending ? r.wait : "");
}

void state_requests_reset() {
    const StateToastSink sink = toast_sink;
    r = Requests{};
    probation_end();
    toast_sink = sink;
    update_pending();
}

void state_after_load_host_reset() {
    state_load_epoch++;
    gpu_display24_width_reset();
    if (state_host_after_load_hook) state_host_after_load_hook();
    state_post_load_probe_arm();
}

void state_after_replay_host_reset() {
    state_load_epoch++;
    if (state_host_after_load_hook) state_host_after_load_hook();
}

// ---- developer switches read at the frame end ----

namespace {
bool switches_read = false;
int64_t save_at_frame = -1;
int save_at_slot = 0;
std::vector<uint64_t> digest_frames;

void read_switches() {
    switches_read = true;
    if (const char *v = env_raw("PSX_SAVE_AT_FRAME"); v && *v) {
        char *end = nullptr;
        long long f = std::strtoll(v, &end, 10);
        long slot = 0;
        if (end && *end == ':') slot = std::strtol(end + 1, &end, 10);
        if (end && *end == '\0' && f >= 0 && slot >= 0 && slot <= STATE_QUICK_SLOT) {
            save_at_frame = f;
            save_at_slot = int(slot);
        } else {
            std::fprintf(stderr, "quorvanix: PSX_SAVE_AT_FRAME=%s ignored (expected frame[:slot])\n", v);
        }
    }
    if (const char *v = env_raw("PSX_DIGEST_AT_FRAME"); v && *v) {
        // Comma-separated frame numbers.
        const char *p = v;
        while (*p && digest_frames.size() < 64) {
            char *end = nullptr;
            unsigned long long f = std::strtoull(p, &end, 10);
            if (end == p) break;
            digest_frames.push_back(f);
            p = *end == ',' ? end + 1 : end;
            if (*end != ',') break;
        }
    }
}
}  // namespace

void state_frame_tick_reset() {
    switches_read = false;
    save_at_frame = -1;
    digest_frames.clear();
}

void state_frame_tick(uint64_t frame) {
    if (!switches_read) read_switches();
    if (save_at_frame >= 0 && frame == uint64_t(save_at_frame)) state_request_save(save_at_slot);
    for (uint64_t f : digest_frames)
        if (f == frame) selfcheck_print_digests(frame);
}
