// The determinism self-check (PSX_RB_SELFCHECK): record a window of frames
// with digests, replay it from an in-memory snapshot with the recorded pad
// input, and compare the replays frame by frame.
#include "state/selfcheck.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/exec/interp_runner.h"
#include "core/exec/nested_run.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/mode_words.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "gpu/core/gpu.h"
#include "state/savestate.h"
#include "state/state.h"
#include "base/env_switch.h"

void (*selfcheck_apply_pad_hook)(int port, const SelfcheckPadFrame &frame) = nullptr;

namespace {

// Sizes the per-frame arrays in `Check`. The span option is clamped to it when the check is armed,
// which is what keeps every frame index inside those arrays.
constexpr uint32_t MAX_SPAN = 120;

struct Options {
    uint32_t interval = 600, span = 32, fault = 0, prime = 1, mash = 0, rate = 75, seed = 12648430;
    // Windows after whose reports the run may end (0: the check goes on for
    // the whole run).
    uint32_t stop_after = 0;
};

// Processor state kept beside one frame's digests, so that a mismatch can be printed register by
// register. The pc is stored separately because the digests ignore it.
struct PassSave {
    uint32_t gpr[32];
    uint64_t cycles;
    uint32_t frame_cycles;
    uint32_t raw_pc;
};

// Everything the check knows, in one object, so arming and resetting just assign a fresh one.
// `recorded` holds the original run. `pass` and `saved` hold whichever replay the next one is
// compared with: replay 1 at first, then replay 2.
struct Check {
    SelfcheckState state = SC_OFF;
    CpuContext *ctx = nullptr;
    uint32_t bios_id = 0, entry_id = 0;
    Options opt;
    // `boundary` counts frame ticks since arming. `next_window`, `deadline` and `snap_boundary`
    // are points on that same count, not host frame numbers.
    uint32_t boundary = 0, next_window = 0, deadline = 0, snap_boundary = 0;
    // These two are held beside the image and put back by hand after each load, so all replays of
    // a window start from the same counts.
    uint32_t saved_frame_cycles = 0;
    uint64_t saved_host_frame = 0;
    std::vector<uint8_t> image;
    uint32_t window = 0;
    // Pads seen since the last tick. The tick moves them into the frame's record and clears them.
    SelfcheckPadFrame pad_acc[8]{};
    SelfcheckFrameRecord recorded[MAX_SPAN]{};
    uint32_t recorded_raw_pc[MAX_SPAN]{};
    SelfcheckFrameRecord pass[MAX_SPAN]{};
    PassSave saved[MAX_SPAN]{};
    uint32_t index = 0;
    int pass_no = 0;
    bool prime = false;
    uint32_t prime_left = 0;
    // Mismatched frames and the first such index: `drift` is replay 1 against the recording,
    // `cold` replay 2 against 1, `warm` replay 3 against 2. Only `warm` decides whether the window
    // passes.
    uint32_t warm = 0, warm_first = 0, cold = 0, cold_first = 0, drift = 0, drift_first = 0;
    char drift_parts[128] = {};
    uint32_t passed = 0, failed = 0, mash_edges = 0;
    bool present_load = false;
    // The machine as it stood right after the first counted load. Later loads are compared with
    // it, which tells a load that differs from a replay that drifts apart afterwards.
    SelfcheckDigestSet ref{};
    uint32_t ref_gpr[32]{};
    uint32_t ref_pc = 0;
    uint64_t ref_cycles = 0, ref_host = 0;
    bool ref_valid = false;
    // `mash_last` starts at a value the boundary count does not begin with, so the first request
    // for input makes a step.
    uint32_t mash_seed = 1, mash_hold = 0, mash_last = 0xFFFFFFFFu;
    uint16_t mash_word = 0xFFFF;
} s;

void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fflush(stderr);
}

uint32_t env_u32(const char *name, uint32_t def) {
    return uint32_t(env_number(name, def));
}

uint32_t clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Transitions go through here so that the pending word follows the state. The word also serves
// `state_wants_safe_point`, so leaving the snapshot state does not drop a request made there.
void set_state(SelfcheckState st) {
    s.state = st;
    // The core polls safe points only while the pending word is set.
    state_request_pending = (state_wants_safe_point() || st == SC_SNAPSHOT_PENDING) ? 1u : 0u;
}

// Shared end of reported and aborted windows: it lifts the native overlay suspension and gives up
// the image. The interval runs from this point, not from the window's start: a window ending at
// boundary 1100 with interval 600 puts the next at 1700.
void end_window() {
    core_services.ovl_native_suspend_set(0);
    s.image.clear();
    s.image.shrink_to_fit();
    s.next_window = s.boundary + s.opt.interval;
    s.present_load = false;
    s.prime = false;
    set_state(SC_WAITING);
}

// Gives the window up without touching `passed` or `failed`, so an aborted window does not count
// towards `stop_after`.
void abort_window(const char *why) {
    log_line("quorvanix: selfcheck win#%u aborted (%s)\n", s.window, why);
    end_window();
}

// Asks for the snapshot to be loaded at the next present. The tick aborts once the boundary
// exceeds the deadline, so a request made at boundary 940 is dropped at 951.
void go_load_pending() {
    s.deadline = s.boundary + 10;
    s.present_load = true;
    set_state(SC_LOAD_PENDING);
}

// Lists up to 12 differing registers as reference/current and stops looking there, so `n` is never
// above 12.
void gpr_diff(const uint32_t *ref, const uint32_t *cur, const char *tag) {
    char text[512];
    size_t used = 0;
    int n = 0;
    text[0] = '\0';
    for (int i = 0; i < 32 && n < 12; i++) {
        if (ref[i] == cur[i]) continue;
        int k = std::snprintf(text + used, sizeof text - used, "%sr%d=%08x/%08x", n ? " " : "", i, ref[i], cur[i]);
        // `snprintf` returns the length it wanted, not what fitted; the clamp keeps the next write
        // offset inside the buffer.
        if (k > 0) used = std::min(sizeof text - 1, used + size_t(k));
        n++;
    }
    log_line("quorvanix: selfcheck %s gpr_diff n=%d %s%s\n", tag, n, n ? text : "(none)", n >= 12 ? " ..." : "");
}

// Xorshift step. Zero would map to itself forever, so it is replaced by a fixed nonzero value.
uint32_t xs(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x ? x : 0xA5A5A5A5u;
}

// Moves the generated pad word on by one boundary. The sequence depends only on the seed, the rate
// and the number of steps, so a run can be repeated. Bits are active low: 0xFFFF means nothing
// pressed.
void mash_step() {
    static const uint16_t T[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                   0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
    const uint16_t before = s.mash_word;
    // A hold of 2 keeps the word for two more boundaries, and no random number is used up
    // meanwhile.
    if (s.mash_hold) {
        s.mash_hold--;
        return;
    }
    // `a` decides between press and release, `b` how many buttons. With rate 75, an `a` ending in
    // 74 presses and one ending in 75 releases.
    const uint32_t a = xs(s.mash_seed), b = xs(a);
    if (a % 100 < s.opt.rate) {
        // One to three draws, which may hit the same entry twice and so press fewer buttons.
        // Drawing 0x0010 and 0x1000 gives bits 0x1010 and the word 0xEFEF.
        const uint32_t n = b % 3 + 1;
        uint32_t x = b;
        uint16_t bits = 0;
        for (uint32_t i = 0; i < n; i++) {
            x = xs(x);
            bits |= T[x % 12];
        }
        const uint32_t y = xs(x);
        if (y % 100 < 8) bits |= 0x0008;
        s.mash_word = uint16_t(~bits);
        const uint32_t z = xs(y);
        s.mash_seed = z;
        // A press is held for one to three further boundaries; a release, below, for none to two.
        s.mash_hold = z % 3 + 1;
    } else {
        s.mash_word = 0xFFFF;
        s.mash_seed = b;
        s.mash_hold = b % 3;
    }
    // Counts changes of the word, not draws: a new draw that gives the same word adds nothing.
    if (s.mash_word != before) s.mash_edges++;
}

// Feeds one recorded frame back through the hook. Ports that reported nothing during that frame
// are skipped. The mode is limited on a copy, so the record stays as it was for the next replay.
void apply_pads(const SelfcheckFrameRecord &rec) {
    if (!selfcheck_apply_pad_hook) return;
    for (int p = 0; p < 8; p++)
        if (rec.pads[p].present) {
            SelfcheckPadFrame f = rec.pads[p];
            if (f.mode > 3) f.mode = 0;
            selfcheck_apply_pad_hook(p, f);
        }
}

// Gives the verdict after replay 3. Cold mismatches and restore drift are printed but do not fail
// the window: one with cold 3/32 and no warm mismatch still passes. The total is raised before
// printing, so the line already includes this window.
void report() {
    char drift[200];
    if (s.drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s.drift, s.opt.span,
                      s.drift_first, s.drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s.opt.span);
    char mash[32] = "";
    if (s.opt.mash) std::snprintf(mash, sizeof mash, " mash_edges=%u", s.mash_edges);
    if (s.warm == 0) {
        s.passed++;
        log_line("quorvanix: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                 "(pass=%u fail=%u)%s\n",
                 s.window, s.opt.span, s.opt.span, s.cold, s.opt.span, drift, s.passed, s.failed, mash);
    } else {
        s.failed++;
        log_line("quorvanix: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
                 "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)%s\n",
                 s.window, s.warm, s.opt.span, s.warm_first, s.cold, s.opt.span, s.cold_first, drift, s.passed,
                 s.failed, mash);
    }
    end_window();
}

// Keeps the processor state of frame `i` for the next replay's mismatch lines; 128 bytes are the
// 32 registers of four bytes.
void save_pass(uint32_t i) {
    std::memcpy(s.saved[i].gpr, s.ctx->gpr, 128);
    s.saved[i].cycles = cpu_cycle_counter;
    s.saved[i].frame_cycles = tmr_frame_cycles();
    s.saved[i].raw_pc = s.ctx->pc;
}

// Handles one boundary of a replay. Index `i` is the slot the recording filled at the same
// distance from the snapshot, so the pads and digests of both runs line up. After the last frame
// it asks for another load or reports.
void replay_tick() {
    // A user's save or load would change the machine in mid-replay and make the comparison
    // meaningless.
    if (state_has_pending()) return abort_window("user savestate during replay");
    const uint32_t i = s.index;
    apply_pads(s.recorded[i]);
    SelfcheckDigestSet d{};
    selfcheck_digest_parts(s.ctx, &d);
    char parts[128];
    // Prime passes replay the whole span with its input but compare nothing. With `prime` at 1 the
    // snapshot is loaded four times: once here and three times for counted replays.
    if (s.prime) {
        if (++s.index < s.opt.span) return;
        if (--s.prime_left > 0) {
            log_line("quorvanix: selfcheck win#%u ambient-prime pass done (%u left)\n", s.window, s.prime_left);
        } else {
            log_line("quorvanix: selfcheck win#%u ambient-prime done — starting counted resims\n", s.window);
            // Zero tells `load_snapshot` that the next load begins the counted series, where it
            // clears the mismatch counters.
            s.pass_no = 0;
            s.prime = false;
        }
        return go_load_pending();
    }
    // Replay 1 is stored as the base for replay 2, and compared with the original recording to
    // measure restore drift.
    if (s.pass_no == 1) {
        s.pass[i].digests = d;
        std::memcpy(s.pass[i].pads, s.recorded[i].pads, sizeof s.pass[i].pads);
        save_pass(i);
        if (selfcheck_digest_detail(s.recorded[i].digests, d, parts, sizeof parts)) {
            // Every differing frame is counted, but only the first leaves its index and the names
            // of the parts.
            if (s.drift++ == 0) {
                s.drift_first = i;
                std::snprintf(s.drift_parts, sizeof s.drift_parts, "%s", parts);
            }
        }
    } else if (s.pass_no == 2) {
        // Compare first, overwrite after: `pass[i]` still holds replay 1 here, and the lines below
        // replace it with replay 2 for replay 3 to be measured against.
        if (selfcheck_digest_detail(s.pass[i].digests, d, parts, sizeof parts)) {
            if (s.cold++ == 0) {
                s.cold_first = i;
                log_line("quorvanix: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s.window, i, parts,
                         s.saved[i].raw_pc, s.ctx->pc);
                char tag[48];
                std::snprintf(tag, sizeof tag, "win#%u cold idx=%u", s.window, i);
                gpr_diff(s.saved[i].gpr, s.ctx->gpr, tag);
                irq_print_last_vblank_context(tag);
            }
        }
        s.pass[i].digests = d;
        save_pass(i);
    } else {
        // Replay 3 prints a line for each diverging frame, with replay 2's value before the slash.
        // Registers and interrupt context follow for the first one only, since later frames mostly
        // inherit its difference.
        if (selfcheck_digest_detail(s.pass[i].digests, d, parts, sizeof parts)) {
            const SelfcheckDigestSet &p = s.pass[i].digests;
            log_line("quorvanix: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                     "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                     "host_f=%llu raw_pc=%08x/%08x\n",
                     s.window, i, parts, p.core, d.core, p.ram, d.ram, p.cpu, d.cpu, p.clk, d.clk, p.av, d.av, p.cd,
                     d.cd, p.sioT, d.sioT, (unsigned long long)s.saved[i].cycles,
                     (unsigned long long)cpu_cycle_counter, (long long)(cpu_cycle_counter - s.saved[i].cycles),
                     s.saved[i].frame_cycles, tmr_frame_cycles(), (unsigned long long)host_frame_counter,
                     s.saved[i].raw_pc, s.ctx->pc);
            if (s.warm++ == 0) {
                s.warm_first = i;
                char tag[48];
                std::snprintf(tag, sizeof tag, "win#%u idx=%u", s.window, i);
                gpr_diff(s.saved[i].gpr, s.ctx->gpr, tag);
                irq_print_last_vblank_context(tag);
            }
        }
    }
    if (++s.index < s.opt.span) return;
    if (s.pass_no == 1) {
        if (s.opt.fault) {
            s.pass[s.opt.span / 2].digests.ram ^= 1;
            log_line("quorvanix: selfcheck win#%u fault injected idx=%u\n", s.window, s.opt.span / 2);
        }
        return go_load_pending();
    }
    if (s.pass_no == 2) return go_load_pending();
    report();
}

// Puts the snapshot back and starts the next pass. The image is kept, since the same one serves
// every pass of the window.
void load_snapshot(const char *via) {
    if (!s.ctx) return abort_window("load with null cpu");
    if (s.image.empty()) return abort_window("no snap blob");
    s.present_load = false;
    // Used in the log line only; prime passes show as 0. `pass_no` itself moves on after the load
    // has succeeded.
    const int next_pass = s.prime ? 0 : s.pass_no + 1;
    // The ambient line: what the core and the overlay loader hold at the
    // moment of the load. No lockstep suppression exists here (ls_sup 0).
    KernelBlessStats kb{};
    mem_kernel_bless_stats(&kb);
    log_line("quorvanix: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
             "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu ls_sup=%d "
             "ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
             s.window, next_pass, via, dirty_safe_resume_pc, cpu_poll_pc(), cpu_safe_point_pc(),
             (unsigned long long)irq_last_poll_cycle(), (unsigned long long)irq_safe_point_count(),
             uint32_t(irq_quiet_passes()), mem_code_generation, (unsigned long long)mem_store_count,
             (unsigned long long)irq_context_ring_total(), 0, int(lockstep_mode), idle_skip_enabled ? 1 : 0,
             core_services.ovl_live_candidate_count(), mem_text_diverged_pages(), (unsigned long long)kb.blessed,
             (unsigned long long)kb.diverged_rows);
    if (!savestate_load_blob(s.image.data(), s.image.size(), s.bios_id, s.entry_id, s.ctx))
        return abort_window("snap load failed");
    // Brings state held outside the image into line with the loaded machine: timing, interrupt
    // delivery, frame counters, overlay and disc caches, and the GPU hook flags. Anything left
    // over from the previous pass could make replays differ for reasons that are not in the
    // machine.
    cpu_timing_rebase(s.ctx);
    irq_reset_delivery_state();
    tmr_set_frame_cycles(s.saved_frame_cycles);
    host_frame_counter = s.saved_host_frame;
    core_services.ovl_loader_generation_bump();
    core_services.cdrom_sector_cache_clear();
    state_after_replay_host_reset();
    core_services.gpu_clear_hooks_running();
    core_services.gpu_clear_deferred_hooks();
    s.index = 0;
    set_state(SC_REPLAYING);
    if (s.prime) {
        log_line("quorvanix: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s.window, s.ctx->pc,
                 s.opt.span, via);
    } else {
        // First counted load of the window: counters and reference left from an earlier window are
        // dropped before anything is compared.
        if (s.pass_no == 0) {
            s.warm = s.warm_first = s.cold = s.cold_first = s.drift = s.drift_first = 0;
            s.drift_parts[0] = '\0';
            s.ref_valid = false;
            s.pass_no = 1;
        } else {
            s.pass_no++;
        }
        SelfcheckDigestSet d{};
        selfcheck_digest_parts(s.ctx, &d);
        // Later loads must reproduce this state. A mismatch after the load points at the restore,
        // before a single frame has been replayed.
        if (s.pass_no == 1 || !s.ref_valid) {
            s.ref = d;
            std::memcpy(s.ref_gpr, s.ctx->gpr, 128);
            s.ref_pc = s.ctx->pc;
            s.ref_cycles = cpu_cycle_counter;
            s.ref_host = host_frame_counter;
            s.ref_valid = true;
            log_line("quorvanix: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                     "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                     s.window, s.pass_no, s.ctx->pc, s.opt.span, d.core, d.ram, d.cpu, d.clk,
                     (unsigned long long)cpu_cycle_counter, (unsigned long long)host_frame_counter,
                     core_services.ovl_live_candidate_count(), core_services.ovl_native_suspended());
        } else {
            char parts[128];
            const int diff = selfcheck_digest_detail(s.ref, d, parts, sizeof parts);
            log_line("quorvanix: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                     "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d "
                     "freeze=%d\n",
                     s.window, s.pass_no, s.ctx->pc, s.opt.span, diff ? "MISMATCH" : "MATCH", diff ? parts : "-",
                     s.ref.core, d.core, s.ref.ram, d.ram, s.ref.cpu, d.cpu, s.ref.clk, d.clk,
                     (unsigned long long)s.ref_cycles, (unsigned long long)cpu_cycle_counter,
                     (unsigned long long)s.ref_host, (unsigned long long)host_frame_counter,
                     core_services.ovl_live_candidate_count(), core_services.ovl_native_suspended());
            char tag[48];
            if (diff) {
                std::snprintf(tag, sizeof tag, "win#%u post_load", s.window);
                gpr_diff(s.ref_gpr, s.ctx->gpr, tag);
            } else if (std::memcmp(s.ref_gpr, s.ctx->gpr, 128) != 0) {
                std::snprintf(tag, sizeof tag, "win#%u post_load_gpr", s.window);
                gpr_diff(s.ref_gpr, s.ctx->gpr, tag);
            }
            // The digests ignore the pc, so it needs a check of its own.
            if (s.ctx->pc != s.ref_pc)
                log_line("quorvanix: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s.window, s.ref_pc, s.ctx->pc);
        }
    }
    // Must stay last. The restart rewinds by `longjmp`, as the message in
    // `selfcheck_init_from_env` says, so code placed after it may not be reached; state and index
    // are already set for the first replay tick.
    hle_restart_at(s.ctx->pc);
}

// Decides whether a replay may start at `pc`. It has to be dispatchable and word aligned, and must
// not be one of the processor's exception vectors, where execution would be in the middle of an
// exception.
bool snapshot_pc_ok(uint32_t pc) {
    if (!hle_pc_dispatchable(pc) || (pc & 3) || pc == 0x80000080u || pc == 0xBFC00180u || pc == 0x80000000u)
        return false;
    // Drops the segment bits, so cached and uncached addresses are judged alike: 0x80010000
    // becomes 0x00010000 and is accepted, while 0x80000500 becomes 0x500 and is refused as below
    // 0x1000. ROM is accepted through 0xBFCxxxxx only.
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return (pc & 0xFFF00000u) == 0xBFC00000u || (phys >= 0x1000 && phys < mem_ram_size());
}

}  // namespace

void selfcheck_reset() {
    s.image.clear();
    s.state = SC_OFF;
    s = Check{};
}

SelfcheckState selfcheck_state() { return s.state; }
void selfcheck_set_next_window(uint32_t boundary) { s.next_window = boundary; }
// Either pointer may be null when the caller wants just one of the totals.
void selfcheck_totals(uint32_t *passed, uint32_t *failed) {
    if (passed) *passed = s.passed;
    if (failed) *failed = s.failed;
}
// With `stop_after` at 3, two passes and one failure finish the check; aborted windows do not
// bring it closer.
int selfcheck_finished() {
    return s.state != SC_OFF && s.opt.stop_after != 0 && s.passed + s.failed >= s.opt.stop_after ? 1 : 0;
}

// Arms the check when the switch is on; otherwise the state is left untouched. The HLE scheduler
// is required because each load restarts execution at the snapshot's pc.
void selfcheck_init_from_env(CpuContext *ctx, uint32_t bios_id, uint32_t entry_id) {
    if (!env_switch_on_now("PSX_RB_SELFCHECK", EnvSwitch::OptIn)) return;
    if (!hle_scheduler_enabled()) {
        std::fprintf(stderr, "quorvanix: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    s = Check{};
    s.ctx = ctx;
    s.bios_id = bios_id;
    s.entry_id = entry_id;
    // Out-of-range settings are pulled to the nearest limit, not refused: an interval of 50
    // becomes 120, a span of 500 becomes 120 and a seed of 0 becomes 1.
    s.opt.interval = clamp(env_u32("PSX_RB_SELFCHECK_INTERVAL", 600), 120, 1000000);
    s.opt.span = clamp(env_u32("PSX_RB_SELFCHECK_SPAN", 32), 4, MAX_SPAN);
    s.opt.fault = std::min(env_u32("PSX_RB_SELFCHECK_FAULT", 0), 1u);
    s.opt.prime = std::min(env_u32("PSX_RB_SELFCHECK_PRIME", 1), 4u);
    s.opt.mash = std::min(env_u32("PSX_RB_SELFCHECK_MASH", 0), 1u);
    s.opt.rate = clamp(env_u32("PSX_RB_SELFCHECK_MASH_RATE", 75), 1, 100);
    s.opt.seed = std::max(env_u32("PSX_RB_SELFCHECK_MASH_SEED", 12648430), 1u);
    s.opt.stop_after = env_u32("PSX_RB_SELFCHECK_STOP_AFTER", 0);
    s.mash_seed = s.opt.seed;
    s.mash_word = 0xFFFF;
    // The first window has a fixed place; the interval only spaces the windows after it.
    s.next_window = 900;
    set_state(SC_WAITING);
    if (idle_skip_enabled) {
        idle_skip_enabled = false;
        log_line("quorvanix: selfcheck — idle_skip forced off\n");
    }
    log_line("quorvanix: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
             s.opt.interval, s.opt.span, int(s.opt.fault), s.opt.prime, int(s.opt.mash), s.opt.rate, s.opt.seed);
    if (s.opt.stop_after)
        log_line("quorvanix: selfcheck ends the run after %u reported windows\n", s.opt.stop_after);
}

int selfcheck_active() { return s.state != SC_OFF ? 1 : 0; }
// Also true while recording and while a load is pending, so callers see one unbroken stretch from
// the snapshot to the end of the last replay.
int selfcheck_replaying() {
    return s.state == SC_RECORDING || s.state == SC_LOAD_PENDING || s.state == SC_REPLAYING ? 1 : 0;
}
// Narrower than `selfcheck_replaying`: during recording the live input still drives the game,
// because that is the input being recorded.
int selfcheck_input_owned() { return s.state == SC_LOAD_PENDING || s.state == SC_REPLAYING ? 1 : 0; }
int selfcheck_wants_safe_point() { return s.state == SC_SNAPSHOT_PENDING ? 1 : 0; }

// Notes a port's input for the current frame; a second call for the same port before the tick
// replaces the first. Calls are accepted before the snapshot too, so input read earlier in the
// snapshot's own frame still lands in record 0.
void selfcheck_record_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, uint8_t mode) {
    if ((s.state != SC_SNAPSHOT_PENDING && s.state != SC_RECORDING) || port < 0 || port > 7) return;
    s.pad_acc[port] = {buttons, a0, a1, a2, a3, mode, 1};
}

// Hands out generated input while the check waits or records. It returns 0 and leaves `out` alone
// during loads and replays, when recorded pads are used instead.
int selfcheck_mash_input(uint16_t *out) {
    if (!s.opt.mash || !out) return 0;
    if (s.state != SC_WAITING && s.state != SC_SNAPSHOT_PENDING && s.state != SC_RECORDING) return 0;
    // One step per boundary however often the input is read, so several reads within a frame see
    // the same word.
    if (s.mash_last != s.boundary) {
        s.mash_last = s.boundary;
        mash_step();
    }
    *out = s.mash_word;
    return 1;
}

// Drives the state machine, one call per frame boundary. It opens windows, records frames, runs
// replay ticks and enforces deadlines; the snapshot and the load themselves happen in the two
// functions below.
void selfcheck_frame_tick(int hold) {
    if (s.state == SC_OFF) return;
    if (s.state == SC_REPLAYING) hle_clear_state_restored();
    const uint32_t b = ++s.boundary;
    switch (s.state) {
    case SC_WAITING:
        // A condition that fails only postpones the window: `next_window` stays in the past, so
        // the next boundary tries again.
        if (b < s.next_window || hold || !cpu_game_started() || gpu_display_is_24bit() || state_has_pending()) return;
        s.window++;
        std::memset(s.pad_acc, 0, sizeof s.pad_acc);
        // Native overlay code stays off for the whole window: the
        // interpreter runs what it would have run.
        core_services.ovl_native_suspend_set(1);
        s.deadline = b + 10;
        set_state(SC_SNAPSHOT_PENDING);
        return;
    case SC_SNAPSHOT_PENDING:
        // No snapshot yet, so this frame's pads belong to no record and are dropped.
        std::memset(s.pad_acc, 0, sizeof s.pad_acc);
        if (b > s.deadline) abort_window("no BB-edge save opportunity");
        return;
    case SC_RECORDING: {
        // The first tick after the snapshot gives 0: with the snapshot at boundary 901, boundary
        // 902 fills record 0 and, for a span of 32, boundary 933 fills record 31 and ends the
        // recording.
        const uint32_t i = b - s.snap_boundary - 1;
        if (state_has_pending()) return abort_window("user savestate during record");
        if (i < s.opt.span) {
            std::memcpy(s.recorded[i].pads, s.pad_acc, sizeof s.pad_acc);
            selfcheck_digest_parts(s.ctx, &s.recorded[i].digests);
            s.recorded_raw_pc[i] = s.ctx->pc;
        }
        std::memset(s.pad_acc, 0, sizeof s.pad_acc);
        if (b - s.snap_boundary >= s.opt.span) {
            s.pass_no = 0;
            s.prime_left = s.opt.prime;
            s.prime = s.opt.prime != 0;
            go_load_pending();
        }
        return;
    }
    case SC_LOAD_PENDING:
        if (b > s.deadline) abort_window("no BB-edge load opportunity");
        return;
    case SC_REPLAYING: replay_tick(); return;
    default: return;
    }
}

// The place where a pending load is carried out. Since the load restarts execution, it is done
// here and not inside the tick that asked for it.
void selfcheck_present_anchor() {
    if (s.state == SC_LOAD_PENDING && s.present_load) load_snapshot("present");
}

// Takes the snapshot at a safe point. If delivery is not settled or no usable pc is found, it
// returns with the state unchanged, so later safe points can try again until the tick's deadline.
void selfcheck_snapshot_at_boundary(CpuContext *ctx, uint32_t hint) {
    if (s.state != SC_SNAPSHOT_PENDING || !ctx || !state_delivery_settled()) return;
    // In order of preference; the first that passes `snapshot_pc_ok` wins. `gpr[31]` is the MIPS
    // return address register.
    const uint32_t cand[5] = {hint, cpu_safe_point_pc(), cpu_poll_pc(), ctx->gpr[31], ctx->pc};
    uint32_t pc = 0;
    for (uint32_t c : cand)
        if (snapshot_pc_ok(c)) {
            pc = c;
            break;
        }
    if (!pc) return;
    static CpuContext copy;
    // The chosen pc goes into a copy, so the running processor carries on undisturbed.
    copy = *ctx;
    copy.pc = pc;
    if (!savestate_save_blob(&copy, s.bios_id, s.entry_id, &s.image)) return abort_window("snap save failed");
    // Frame numbering and the counters outside the image are fixed at the same moment as the
    // image; taking them later would shift every replay against the recording.
    s.snap_boundary = s.boundary;
    s.saved_frame_cycles = tmr_frame_cycles();
    s.saved_host_frame = host_frame_counter;
    set_state(SC_RECORDING);
    log_line("quorvanix: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
             s.window, s.boundary, pc, s.image.size(), s.opt.span, s.saved_frame_cycles,
             (unsigned long long)s.saved_host_frame, pc != hint ? " (picked)" : "");
}
