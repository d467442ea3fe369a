// The post-load probe: with PSX_POST_LOAD_PROBE=1 every successful state
// load is followed by 300 VBlanks of vital signs on stderr (deltas since the
// previous line), stalled VBlanks (no GP0 words written) told apart from
// live ones, and small histograms of where the guest was while stalled.
// Values this build does not keep (the idle pc, the post-load boost's
// wait test, the paced VBlank raises, words at fixed offsets of the
// original game's thread block, the store count, the overlay cache's
// interrupt deferrals, the core's advance and skipped-wait statistics) are
// left out of the line; the present counters read 0 when no OpenGL present
// installed them.
#include "state/probe.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include <cstdlib>
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/exec/interp.h"
#include "core/exec/interp_runner.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "core/machine/timing_models.h"
#include "gpu/core/gpu.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/diag.h"
#include "base/env_switch.h"

namespace {

// The armed message spells this number out as text, so the two have to change together.
constexpr int kVblanks = 300;

// Holds the first eight distinct values seen, in order of arrival, not the eight most frequent.
// clear() wipes the struct with memset, so its members must stay plain data.
struct Histogram {
    uint32_t pc[8];
    uint32_t count[8];
    int used;
    void clear() { std::memset(this, 0, sizeof *this); }
    void add(uint32_t value) {
        // Zero stands for "no address known" and is not counted.
        if (value == 0) return;
        for (int i = 0; i < used; i++)
            if (pc[i] == value) {
                // Stops at the maximum instead of wrapping round to 0.
                if (count[i] != 0xFFFFFFFFu) count[i]++;
                return;
            }
        // A ninth distinct value is dropped, while the eight already held go on counting.
        if (used == 8) return;
        pc[used] = value;
        count[used++] = 1;
    }
    void print(const char *name, const char *label) const {
        if (used == 0) return;
        std::fprintf(stderr, "post_load_probe %s (%s):", name, label);
        for (int i = 0; i < used; i++) std::fprintf(stderr, " 0x%08X\u00d7%u", pc[i], count[i]);
        std::fputc('\n', stderr);
    }
};

// Counters the line reports as deltas.
struct Snapshot {
    // Running totals, only meaningful as the difference of two snapshots. The subtractions are
    // unsigned.
    uint64_t gp0, cycles, vb_deliveries, vb_count, insns, dirty_blocks, dirty_pumps;
    // In the order the line prints them: e, fsr, fn, mid, eval, irq.
    uint64_t chk[6];
    uint64_t idle_hits, idle_cycles;
    double host_ms;
};

// One VBlank's present counters.
struct PresentCounts {
    // Unlike Snapshot these are taken as amounts for one VBlank: the tick adds them straight to
    // its totals and never subtracts an earlier reading.
    uint64_t swaps = 0, skips = 0, dirty = 0;
    int force = 0, rect_dirty = 0;
};

// The probe is running while countdown is above 0, and during a run n + countdown stays at
// kVblanks. The stall fields and both histograms describe the current stall only.
struct Probe {
    int switch_read = 0, on = 0;
    int countdown = 0, n = 0, stalled = 0, stall_count = 0;
    uint64_t gp0_total = 0;
    uint64_t swap_total = 0, skip_total = 0, dirty_total = 0;
    Snapshot last{};
    Histogram stall_pcs{}, live_pcs{};
} pr;

// True from arming until the last tick. It lives outside pr, so whatever resets pr has to clear it
// as well.
bool diag_flag = false;
// Kept apart from pr so that a reset does not lose the installed hooks.
StatePresentProbe present_probe;

PresentCounts take_present(const GpuDisplayInfo &info) {
    PresentCounts c;
    // The hook's argument order is skips, swaps, dirty, force, which differs from the field order
    // of PresentCounts.
    if (present_probe.take) present_probe.take(&c.skips, &c.swaps, &c.dirty, &c.force);
    // An empty display area is not asked about and counts as not dirty.
    if (present_probe.rect_dirty && info.width > 0 && info.height > 0)
        c.rect_dirty = present_probe.rect_dirty(info.x, info.y, info.width, info.height) ? 1 : 0;
    return c;
}

// A monotonic clock, so a change of the host's wall clock cannot distort the deltas.
double host_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

Snapshot take() {
    Snapshot s{};
    s.gp0 = gpu_gp0_write_count();
    s.cycles = cpu_cycles_now();
    s.vb_deliveries = irq_vblank_deliveries();
    s.vb_count = tmr_vblank_count;
    s.insns = interp_insn_count;
    s.dirty_blocks = interp_runner_stats.outside_text_runs;
    s.dirty_pumps = interp_runner_stats.dirty_pump_count;
    irq_delivery_counters(&s.chk[0], &s.chk[1], &s.chk[2], &s.chk[3], &s.chk[4], &s.chk[5]);
    cpu_vsync_hle_horizon_stats(&s.idle_hits, &s.idle_cycles);
    s.host_ms = host_ms();
    return s;
}

uint32_t ram_word(uint32_t addr) {
    // Drops the segment bits, so 0x80000108 and 0xA0000108 both read offset 0x108. An offset whose
    // four bytes do not fit in RAM reads as 0, which lets a damaged guest pointer be followed
    // without touching host memory outside the array.
    const uint32_t o = addr & 0x1FFFFFFFu;
    if (o + 4 > mem_ram_size()) return 0;
    uint32_t v;
    std::memcpy(&v, mem_ram_base() + o, 4);
    return v;
}

// The current thread's control block: the process control block's address
// is kept at 0x108, its first word points at the running TCB.
uint32_t current_tcb() {
    const uint32_t pcb = ram_word(0x108);
    return pcb ? ram_word(pcb) : 0;
}

// The environment is read on the first call and remembered; a later change is seen only after
// state_post_load_probe_reset().
bool switch_on() {
    if (!pr.switch_read) {
        pr.switch_read = 1;
        pr.on = env_switch_on_now("PSX_POST_LOAD_PROBE", EnvSwitch::FirstIs1);
    }
    return pr.on != 0;
}

// Subtracts pr.last from `now`, so it has to run before the tick moves pr.last forward. gp0
// arrives already as a delta, and pc holds this VBlank's counts.
void print_line(const Snapshot &now, int turbo, int reached, uint64_t gp0, const GpuDisplayInfo &info,
                const PresentCounts &pc) {
    // With no context published yet the registers print as 0.
    const CpuContext *ctx = cpu_context_published();
    const uint32_t live = ctx ? ctx->pc : 0, ra = ctx ? ctx->gpr[31] : 0;
    const uint32_t sr = ctx ? ctx->cop0[12] : 0, cause = ctx ? ctx->cop0[13] : 0;
    CdromStateSnapshot cd{};
    cdrom_get_state(&cd);
    uint64_t service = 0, since_vblank = 0, holdoff = 0, entries = 0, nested = 0;
    int in_handler = 0;
    // Only in_handler and holdoff reach the line.
    irq_delivery_stats(&service, &since_vblank, &in_handler, &holdoff, &entries, &nested);
    const int unit = core_services.ovl_native_depth ? core_services.ovl_native_depth() : 0;
    const Snapshot &l = pr.last;
    // iec and im2 are bits 0 and 10 of sr, the current interrupt enable and the mask bit of the
    // hardware interrupt line: sr=0x00000401 prints iec=1 im2=1. A negative display size prints as
    // 0.
    std::fprintf(
        stderr,
        "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
        "unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
        "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d "
        "boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(d=%llu a=%llu) tcb=0x%08X "
        "dirty_blks=%llu dins=%llu dpump=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%llu "
        "host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) idle_skip(n=%llu cyc=%llu)\n",
        pr.n, live, ra, cpu_safe_point_pc(), cpu_poll_pc(), current_func, last_store_pc, unit, cpu_dispatch_depth,
        turbo, reached, (unsigned long long)pc.swaps, (unsigned long long)pc.skips, (unsigned long long)pc.dirty,
        pc.force, pc.rect_dirty, unsigned(info.width > 0 ? info.width : 0),
        unsigned(info.height > 0 ? info.height : 0), unsigned(info.x), unsigned(info.y), info.disabled, info.depth24,
        (unsigned long long)gp0, int(cd.pending_active), unsigned(cd.pending_cmd), int(cd.pending_delay),
        int(cd.reading), int(cd.read_delay), cdrom_xa_active() ? 1 : 0, cdrom_post_load_boost_active() ? 1 : 0,
        in_handler, int(holdoff), irq_stat, irq_mask, (unsigned long long)(now.vb_deliveries - l.vb_deliveries),
        (unsigned long long)(now.vb_count - l.vb_count), current_tcb(),
        (unsigned long long)(now.dirty_blocks - l.dirty_blocks), (unsigned long long)(now.insns - l.insns),
        (unsigned long long)(now.dirty_pumps - l.dirty_pumps), sr, int(sr & 1), int((sr >> 10) & 1), cause,
        (unsigned long long)(now.cycles - l.cycles), now.host_ms - l.host_ms,
        (unsigned long long)(now.chk[0] - l.chk[0]), (unsigned long long)(now.chk[1] - l.chk[1]),
        (unsigned long long)(now.chk[2] - l.chk[2]), (unsigned long long)(now.chk[3] - l.chk[3]),
        (unsigned long long)(now.chk[4] - l.chk[4]), (unsigned long long)(now.chk[5] - l.chk[5]),
        (unsigned long long)(now.idle_hits - l.idle_hits), (unsigned long long)(now.idle_cycles - l.idle_cycles));
}

}  // namespace

// Arming during a run starts again from #1. With the switch off it ends whatever run was in
// progress.
void state_post_load_probe_arm() {
    if (!switch_on()) {
        pr.countdown = 0;
        diag_flag = false;
        return;
    }
    // The baseline for the first tick, whose deltas therefore cover the time from arming to that
    // VBlank.
    pr.last = take();
    pr.countdown = kVblanks;
    pr.n = 0;
    pr.gp0_total = 0;
    pr.swap_total = pr.skip_total = pr.dirty_total = 0;
    if (present_probe.reset) present_probe.reset();
    pr.stalled = pr.stall_count = 0;
    pr.stall_pcs.clear();
    pr.live_pcs.clear();
    diag_flag = true;
    std::fprintf(stderr,
                 "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

// Each call counts as one VBlank. Outside a run it returns before reading any counter.
void state_post_load_probe_tick(int turbo, int reached) {
    if (pr.countdown <= 0) return;
    pr.n++;
    pr.countdown--;
    // This one snapshot serves both the line and the next baseline, so nothing falls between two
    // ticks or is counted twice.
    const Snapshot now = take();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const PresentCounts pc = take_present(info);
    pr.swap_total += pc.swaps;
    pr.skip_total += pc.skips;
    pr.dirty_total += pc.dirty;
    const uint64_t gp0 = now.gp0 - pr.last.gp0;
    pr.gp0_total += gp0;
    bool print = true;
    if (gp0 != 0) {
        // The first live VBlank after a stall reports it: if #5 to #9 wrote no words and #10 does,
        // this prints "STALL_END at #10 after 5 vblanks".
        if (pr.stalled) {
            const CpuContext *ctx = cpu_context_published();
            std::fprintf(stderr,
                         "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X "
                         "func=0x%08X live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                         pr.n, pr.stall_count, cpu_safe_point_pc(), cpu_poll_pc(), current_func,
                         ctx ? ctx->pc : 0u, ctx ? ctx->gpr[31] : 0u,
                         core_services.ovl_native_depth ? core_services.ovl_native_depth() : 0, cpu_dispatch_depth);
            pr.stall_pcs.print("stall_pcs", "end");
            pr.live_pcs.print("live_pcs", "end");
            pr.stalled = pr.stall_count = 0;
            pr.stall_pcs.clear();
            pr.live_pcs.clear();
        }
        // Live VBlanks print up to #32, then only at multiples of 15 (#45, #60 and so on) and at
        // the last one. Stalled VBlanks always print.
        if (pr.n > 32 && pr.n % 15 != 0 && pr.countdown != 0) print = false;
    } else {
        pr.stall_count++;
        pr.stalled = 1;
        // Falls back to the poll pc when there is no safe point pc.
        const uint32_t at = cpu_safe_point_pc() ? cpu_safe_point_pc() : cpu_poll_pc();
        pr.stall_pcs.add(at);
        // Shares the histogram with the pc above, so one stalled VBlank can add two counts and the
        // sum may reach twice stall_count.
        pr.stall_pcs.add(current_func);
        const CpuContext *ctx = cpu_context_published();
        if (ctx) pr.live_pcs.add(ctx->pc);
    }
    if (print) print_line(now, turbo, reached, gp0, info, pc);
    // Moves on even when no line was printed: line #60 shows the deltas of VBlank 60 alone, not
    // those since #45.
    pr.last = now;
    if (pr.countdown == 0) {
        // A stall that lasts to the end never reaches the STALL_END branch, so its histograms are
        // printed here.
        if (pr.stalled) {
            pr.stall_pcs.print("stall_pcs", "done-still-stalled");
            pr.live_pcs.print("live_pcs", "done-still-stalled");
        }
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                     pr.n, (unsigned long long)pr.swap_total, (unsigned long long)pr.skip_total,
                     (unsigned long long)pr.dirty_total, (unsigned long long)pr.gp0_total);
        diag_flag = false;
    }
}

bool state_post_load_probe_diag() { return diag_flag; }
// 0 when no run is in progress.
int state_post_load_probe_left() { return pr.countdown; }

// Also forgets the cached switch, so the next arming reads the environment again. The present
// hooks stay installed.
void state_post_load_probe_reset() {
    pr = Probe{};
    diag_flag = false;
}

// Keeps a copy of the table. Each hook is tested before use, so a null one just leaves its counts
// at 0.
void state_post_load_probe_set_present(const StatePresentProbe &probe) { present_probe = probe; }
