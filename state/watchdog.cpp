// The freeze watchdog: samples the emulator every period (100 ms), keeps a
// heartbeat file up to date, classifies the last 20 samples and writes a
// freeze dump for the first episode of each class.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "core/machine/bus.h"
#include "core/diag/call_profile.h"
#include "core/exec/dispatch.h"
#include "core/diag/exec_diag.h"
#include "core/exec/interp_runner.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/interp.h"
#include "core/machine/io.h"
#include "core/machine/irq.h"
#include "core/machine/timers.h"
#include "core/machine/services.h"
#include "core/diag/sio_pc_trace.h"
#include "input/mcd.h"
#include "input/sio.h"
#include "media/mdec/mdec.h"
#include "platform/file_replace.h"
#include "state/crash.h"
#include "state/crash_internal.h"
#include "base/env_switch.h"
#include "base/json_text.h"

namespace {

// Samples the emulator's counters into a ring of 64 on a background thread, sorts the newest 20
// samples into healthy or a kind of freeze, and writes JSON reports. A tick runs take_sample,
// crash_freeze_classify, policy_decide, perhaps write_dump and policy_result, and last
// write_heartbeat. Nearly all state sits in `w`. A fatal stop enters from another thread through
// crash_freeze_dump_on_fatal, so dump_busy guards the dumps and heartbeat_lock the heartbeat. The
// callbacks below are plain structs read without a lock, so they need to be set before
// crash_watchdog_start; a null one is treated as absent.
CrashHostCounters host_counters;
CrashTraceWriters trace_writers;

uint64_t tcp_stall_ms() { return host_counters.tcp_send_stall_ms ? host_counters.tcp_send_stall_ms() : 0; }

// Longer than the window that is judged, so a dump also shows what led up to the freeze: 64
// samples at 100 ms cover 6.4 seconds.
constexpr int RING = 64;
// At 100 ms, 20 samples lie 19 gaps apart, or 1.9 seconds from first to last.
constexpr int WINDOW = 20;

// Relaxed loads of plain globals that the emulator thread keeps changing. Each value is read
// whole, but nothing orders one load against another, so the fields of a sample may come from
// slightly different moments.
template <class T>
T rd(const T &v) {
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

// Limits automatic dumps to one hard freeze and one of the other kinds. An episode runs from the
// first bad verdict until enough healthy ones follow, and pending_kind carries the kind from
// policy_decide to policy_result.
struct Policy {
    uint32_t automatic = 0, failed = 0, suppressed = 0, healthy_streak = 0;
    int episode_kind = 0, pending_kind = 0;
    uint32_t other_failures = 0, hard_failures = 0;
    bool other_done = false, hard_done = false, episode = false;
};

struct Watchdog {
    char backend[32] = "psx-runtime";
    bool started = false;
    std::atomic<int> modal{0};
    int kind = 0;
    // crash_watchdog_reset leaves this set, so a process gets at most one fatal dump.
    std::atomic<bool> fatal_dump_done{false};
    std::atomic<int> dump_busy{0};
    // Last part of the dump's file name; it keeps two dumps from the same second apart.
    uint32_t dump_counter = 0;
    Policy policy;
    WatchdogSample ring[RING]{};
    // write_index is the slot filled next; valid says how many slots before it hold samples, up to
    // RING.
    int write_index = 0, valid = 0;
    uint32_t period_ms = 100;
    // Asked by crash_watchdog_stop; the thread answers through `running`
    // once it has finished the tick under way and left its loop.
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
} w;

int64_t wall_now() { return int64_t(time(nullptr)); }

WatchdogSample take_sample() {
    WatchdogSample s{};
    s.frame = rd(host_frame_counter);
    s.cycles = rd(cpu_cycle_counter);
    uint64_t blocked = 0;
    int in_handler = 0;
    irq_delivery_stats(nullptr, nullptr, &in_handler, nullptr, nullptr, &blocked);
    // A running total of blocked re-entries; the classifier works with its growth over the window.
    s.exc_re = blocked;
    s.dirty_insns = rd(interp_insn_count);
    s.cur_fn = rd(cpu_dispatch_pc);
    s.store_pc = rd(last_store_pc);
    s.i_stat = rd(irq_stat);
    uint16_t stat = 0, ctrl = 0;
    sio_get_status(nullptr, nullptr, &stat, &ctrl, nullptr);
    s.sio_stat = stat;
    s.sio_ctrl = ctrl;
    s.in_exc = uint8_t(in_handler ? 1 : 0);
    const uint32_t mc_max = rd(mcd_counters.mc_max_state);
    // Held at 255 because the field is one byte: 256 would otherwise be stored as 0.
    s.mc_max = uint8_t(mc_max > 255 ? 255 : mc_max);
    s.wall = wall_now();
    s.tcp_ms = tcp_stall_ms();
    uint16_t count = 0;
    uint64_t irqs = 0;
    tmr_get(1, &count, nullptr, nullptr, &irqs);
    s.t1_count = count;
    s.t1_irq_fired = irqs;
    // Marks this sample's place in the core's call ring, so a suspected spin can count the
    // functions called between two samples.
    s.gcp_total = cpu_gcp_ring_total();
    return s;
}

bool movie_active(uint32_t frames) { return mdec_active_within(frames); }

void ring_entry(FILE *f, const WatchdogSample &s, bool last) {
    std::fprintf(f,
                 "    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,"
                 "\"cur_fn\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\","
                 "\"sio_ctrl\":\"0x%04X\",\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,"
                 "\"tcp_ms\":%llu}%s\n",
                 (long long)s.wall, (unsigned long long)s.frame, (unsigned long long)s.cycles,
                 (unsigned long long)s.exc_re, (unsigned long long)s.dirty_insns, s.cur_fn, s.store_pc, s.i_stat,
                 s.sio_stat, s.sio_ctrl, s.in_exc, s.mc_max, s.t1_count, (unsigned long long)s.t1_irq_fired,
                 (unsigned long long)s.tcp_ms, last ? "" : ",");
}

void ring_entries(FILE *f) {
    for (int i = 0; i < w.valid; i++) {
        // Walks from the oldest to the newest; adding RING keeps the left side from going
        // negative. With write_index 5 and valid 20, the first slot is (5 - 20 + 64) % 64 = 49 and
        // the last is 4.
        const int at = (w.write_index - w.valid + i + RING) % RING;
        ring_entry(f, w.ring[at], i + 1 == w.valid);
    }
}

std::string cpu_json() {
    // Sized for the whole text, then cut to the length written so no zero bytes reach the file.
    std::string out(8192, '\0');
    const size_t n = crash_cpu_json(out.data(), out.size());
    out.resize(n);
    return out;
}

// Members shared by the heartbeat and the dumps.
void common_header(FILE *f, const WatchdogSample &s) {
    // Interrupt and serial values are read again here, so they may be a little newer than the
    // sample printed beside them. The text ends in a comma, so the caller has to write another
    // member after it.
    uint64_t passes = 0, since = 0, holdoff = 0, entries = 0, blocked = 0;
    int in_handler = 0;
    irq_delivery_stats(&passes, &since, &in_handler, &holdoff, &entries, &blocked);
    uint32_t legacy_pending = 0;
    int32_t legacy_count = 0;
    uint16_t stat = 0, ctrl = 0;
    int busy = 0;
    sio_get_status(&legacy_pending, &legacy_count, &stat, &ctrl, &busy);
    std::fprintf(f,
                 "  \"backend\": \"%s\",\n  \"wall_clock_epoch\": %lld,\n  \"frame_count\": %llu,\n"
                 "  \"psx_cycle_count\": %llu,\n  \"current_func\": \"0x%08X\",\n  \"last_store_pc\": \"0x%08X\",\n"
                 "  \"total_checks\": %llu,\n  \"dispatch_count\": %llu,\n  \"in_exception\": %d,\n"
                 "  \"post_exception_cooldown\": %llu,\n  \"exception_entries\": %llu,\n"
                 "  \"exception_reentry_blocks\": %llu,\n  \"sio_irq_pending\": %u,\n  \"sio_irq_countdown\": %d,\n"
                 "  \"sio_stat\": \"0x%04X\",\n  \"sio_ctrl\": \"0x%04X\",\n  \"sio_card_active\": %d,\n"
                 "  \"i_stat\": \"0x%08X\",\n  \"i_mask\": \"0x%08X\",\n  \"mc_max_state\": %d,\n"
                 "  \"tx_writes\": %d,\n  \"dirty_ram_blocks\": %llu,\n  \"dirty_ram_insns\": %llu,\n"
                 "  \"dirty_pump_max_gap_insns\": %llu,\n  \"dirty_pump_count\": %llu,\n",
                 w.backend, (long long)s.wall, (unsigned long long)s.frame, (unsigned long long)s.cycles, s.cur_fn,
                 s.store_pc, (unsigned long long)passes, (unsigned long long)since, in_handler,
                 (unsigned long long)holdoff, (unsigned long long)entries, (unsigned long long)blocked, legacy_pending,
                 legacy_count, stat, ctrl, busy, s.i_stat, rd(irq_mask), int(rd(mcd_counters.mc_max_state)),
                 int(rd(sio_counters.tx_writes)), (unsigned long long)rd(interp_runner_stats.outside_text_runs),
                 (unsigned long long)s.dirty_insns,
                 (unsigned long long)rd(interp_runner_stats.dirty_pump_max_gap_insns),
                 (unsigned long long)rd(interp_runner_stats.dirty_pump_count));
    uint16_t t1 = 0, t1_target = 0;
    uint32_t t1_mode = 0;
    uint64_t t1_irqs = 0;
    tmr_get(1, &t1, &t1_target, &t1_mode, &t1_irqs);
    // The clock source is bits 8 and 9 of the mode, and the target interrupt is bit 4: a mode of
    // 0x0110 prints source 1 and on-target 1.
    std::fprintf(f,
                 "  \"t1_count\": %u,\n  \"t1_target\": %u,\n  \"t1_mode\": \"0x%04X\",\n  \"t1_clock_src\": %u,\n"
                 "  \"t1_irq_on_target\": %u,\n  \"t1_irq_fired\": %llu,\n",
                 t1, t1_target, t1_mode & 0xFFFF, (t1_mode >> 8) & 3, (t1_mode >> 4) & 1,
                 (unsigned long long)t1_irqs);
}

// The bail keys, the first bail, the return-address tripwire, and the
// VBlank and delivery counts.
void bail_members(FILE *f) {
    uint32_t top_ra = 0, top_pc = 0, top_sp = 0, top_guest_sp = 0, keys = 0;
    uint64_t top_count = 0;
    cpu_bail_stats(&top_ra, &top_pc, &top_sp, &top_guest_sp, &top_count, &keys);
    // Copied first, so the members printed below come from one reading and not from a record that
    // changes between arguments.
    const CpuFirstBail first = cpu_first_bail;
    const CpuRaTripwire tw = cpu_ra_tripwire;
    uint64_t deliveries = 0;
    irq_delivery_counters(nullptr, nullptr, nullptr, nullptr, nullptr, &deliveries);
    std::fprintf(f,
                 "  \"bail_top_site_ra\": \"0x%08X\",\n  \"bail_top_wild_pc\": \"0x%08X\",\n"
                 "  \"bail_top_site_sp\": \"0x%08X\",\n  \"bail_top_guest_sp\": \"0x%08X\",\n"
                 "  \"bail_top_count\": %llu,\n  \"bail_unique_keys\": %u,\n"
                 "  \"bail_first_site_ra\": \"0x%08X\",\n  \"bail_first_wild_pc\": \"0x%08X\",\n"
                 "  \"bail_first_frame\": %u,\n  \"bail_first_in_exc\": %u,\n"
                 "  \"ra_tw_latched\": %u,\n  \"ra_tw_site\": %u,\n  \"ra_tw_pc\": \"0x%08X\",\n"
                 "  \"ra_tw_prev_ra\": \"0x%08X\",\n  \"ra_tw_frame\": %u,\n  \"ra_tw_in_exc\": %u,\n"
                 "  \"ra_tw_sp\": \"0x%08X\",\n"
                 "  \"vblank_raise_count\": %llu,\n  \"vblank_deliver_count\": %llu,\n"
                 "  \"vblank_ack_count\": %llu,\n  \"irq_deliver_count\": %llu,\n",
                 top_ra, top_pc, top_sp, top_guest_sp, (unsigned long long)top_count, keys, first.site_ra,
                 first.wild_pc, first.frame, first.in_exc, tw.latched, tw.site, tw.pc, tw.prev_ra, tw.frame,
                 tw.in_exc, tw.sp, (unsigned long long)rd(tmr_vblank_count),
                 (unsigned long long)irq_vblank_deliveries(), (unsigned long long)rd(irq_vblank_ack_count),
                 (unsigned long long)deliveries);
}

// The debug server's send stall and the core's bail counters.
void counter_members(FILE *f) {
    std::fprintf(f,
                 "  \"tcp_send_stall_ms\": %llu,\n  \"tcp_clients_dropped\": %u,\n  \"bail_first\": %llu,\n"
                 "  \"bail_resolved\": %llu,\n  \"bail_flattened\": %llu,\n  \"bail_anomaly\": %llu,\n",
                 (unsigned long long)tcp_stall_ms(),
                 host_counters.tcp_clients_dropped ? host_counters.tcp_clients_dropped() : 0u,
                 (unsigned long long)rd(bail_first), (unsigned long long)rd(bail_resolved),
                 (unsigned long long)rd(bail_flattened), (unsigned long long)rd(bail_anomaly));
}

void pacing_members(FILE *f) {
    std::fprintf(f, "  \"present_slow_count\": %u,\n  \"present_vsync_disabled\": %u,\n",
                 host_counters.present_slow_count ? host_counters.present_slow_count() : 0u,
                 host_counters.present_vsync_disabled ? host_counters.present_vsync_disabled() : 0u);
}

// The guest's newest stores to the serial port, while that trace is armed.
void sio_pc_member(FILE *f) {
    const uint64_t total = cpu_sio_pc_trace_total();
    // A trace that was disarmed after recording something is still printed; the member is left out
    // when there is neither.
    if (!cpu_sio_pc_trace_armed() && total == 0) return;
    std::fputs("  \"sio_pc_trace\":[", f);
    bool first = true;
    // Starts at the newest 65536 records: a total of 70000 starts at 4464. Numbers for which the
    // ring returns no record are skipped, which is why `first`, not the loop index, places the
    // commas.
    for (uint64_t seq = total > 65536 ? total - 65536 : 0; seq < total; seq++) {
        const CpuSioPcRecord *r = cpu_sio_pc_trace_at(seq);
        if (!r) continue;
        std::fprintf(f,
                     "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"addr\":\"0x%08X\",\"value\":\"0x%08X\","
                     "\"byte_seq\":%u,\"width\":%u}",
                     first ? "\n    " : ",\n    ", (unsigned long long)r->seq, r->pc, r->func, r->addr, r->value,
                     r->byte_seq, unsigned(r->width));
        first = false;
    }
    std::fputs(first ? "],\n" : "\n  ],\n", f);
}

// The newest block the interpreter ran from modified RAM: the core keeps
// only that one record.
void dirty_block_member(FILE *f) {
    const uint64_t total = rd(cpu_dirty_block_total);
    std::fputs("  \"dirty_block\":[", f);
    // A total of 0 means no block has run yet, so the list stays empty instead of showing a blank
    // record.
    if (total) {
        const CpuDirtyBlockRecord d = cpu_dirty_block_last;
        std::fprintf(f,
                     "\n    {\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
                     "\"t2\":\"0x%08X\",\"frame\":%u}\n  ",
                     (unsigned long long)d.seq, d.target, d.ra, d.a0, d.a1, d.a2, d.a3, d.sp, d.t0, d.t1, d.t2,
                     d.frame);
    }
    std::fputs("],\n", f);
}

// Returns true when a complete dump stands under its final name. The caller passes the sample it
// judged, so the dump shows the values behind the verdict.
bool write_dump(const WatchdogSample &s, int kind) {
    int expected = 0;
    // One dump at a time: a second caller is turned away at once instead of waiting.
    if (!w.dump_busy.compare_exchange_strong(expected, 1)) return false;
    char name[128];
    const int len = std::snprintf(name, sizeof name, "psx_freeze_dump_%s_%lld_%u.json", w.backend, (long long)s.wall,
                                  w.dump_counter++);
    char path[1100], tmp[1110];
    // snprintf returns the length it needed, so a name that was cut short is caught here.
    bool ok = len > 0 && size_t(len) < sizeof name;
    if (ok) {
        crash_report_path(path, sizeof path, name);
        std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
    }
    // Written under a temporary name and moved into place when complete, so
    // a reader never sees half a dump.
    FILE *f = ok && path[0] ? std::fopen(tmp, "wb") : nullptr;
    // Reached when the name did not fit, no report path was available or the file could not be
    // opened. The flag has to be released here too, or later dumps would be refused.
    if (!f) {
        w.dump_busy.store(0);
        return false;
    }
    std::fputs("{\n", f);
    common_header(f, s);
    counter_members(f);
    pacing_members(f);
    bail_members(f);
    std::fprintf(f,
                 "  \"wedge_kind\": %d,\n  \"wedge_kind_name\": \"%s\",\n  \"caps\":{\"wtrace_all\":262144,"
                 "\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,\"restore\":65536,"
                 "\"fn_entry\":65536,\"dirty_block\":262144},\n  \"heartbeat_ring\":[\n",
                 kind, crash_freeze_kind_name(kind));
    ring_entries(f);
    // The debug server's write and read traces and its frame history are
    // its own (and off unless armed); the rings of the core and the devices
    // follow them.
    // A store without a writer (nothing in this build keeps it) leaves its
    // member out rather than print an empty list that looks measured.
    std::fputs("  ],\n", f);
    const struct {
        const char *name;
        void (*write)(FILE *, uint32_t);
        uint32_t cap;
    } members[] = {{"wtrace_all", trace_writers.wtrace_all, 262144},
                   {"wtrace", trace_writers.wtrace, 65536},
                   {"frame_history", trace_writers.frame_history, 3600}};
    for (const auto &m : members) {
        if (!m.write) continue;
        std::fprintf(f, "  \"%s\":", m.name);
        // The writer supplies the value alone; the member's name and the comma around it come from
        // this loop.
        m.write(f, m.cap);
        std::fputs(",\n", f);
    }
    sio_pc_member(f);
    dirty_block_member(f);
    crash_dump_trace_members(f);
    std::fputs("  \"main_stack\":", f);
    // When no frames pass, one stack walk shows where the thread is held. The kinds where code
    // still runs get eight walks 2 ms apart, which show where the time goes. Other kinds, a fatal
    // stop among them, get two empty lists.
    if (kind == FREEZE_HARD) {
        crash_native_stack_walk(f);
        std::fputs(",\n  \"main_stack_samples\":[]", f);
    } else if (kind == FREEZE_REENTRY || kind == FREEZE_SLOW || kind == FREEZE_SPIN) {
        std::fputs("[],\n  \"main_stack_samples\":[", f);
        for (int i = 0; i < 8; i++) {
            if (i) std::fputc(',', f);
            crash_native_stack_walk(f);
            usleep(2000);
        }
        std::fputc(']', f);
    } else {
        std::fputs("[],\n  \"main_stack_samples\":[]", f);
    }
    std::fputs(",\n", f);
    // Has to be the last part, since its text ends without a comma.
    std::fputs(cpu_json().c_str(), f);
    std::fputs("\n}\n", f);
    ok = !std::ferror(f);
    // Closing flushes what is still buffered, so a full disk may show up only now. The rename
    // therefore waits for both checks, and a dump that failed is removed below.
    if (std::fclose(f) != 0) ok = false;
    if (ok && std::rename(tmp, path) != 0) ok = false;
    if (!ok) std::remove(tmp);
    w.dump_busy.store(0);
    return ok;
}

// Decides whether this tick's verdict deserves a dump. True obliges the caller to try one and pass
// the outcome to policy_result, which settles pending_kind and the counts.
bool policy_decide(int kind, bool fatal) {
    Policy &p = w.policy;
    if (fatal || kind == FREEZE_FATAL) return false;
    if (kind == FREEZE_HEALTHY) {
        // An episode ends after 20 healthy verdicts in a row, about two seconds at 100 ms, so a
        // freeze that flickers does not count as many.
        if (p.episode && ++p.healthy_streak >= 20) {
            p.healthy_streak = 0;
            p.episode_kind = 0;
            p.episode = false;
        }
        return false;
    }
    p.healthy_streak = 0;
    if (p.episode) {
        // An episode that began as another kind and then stops completely is raised to a hard
        // freeze and may get the hard dump. The opposite change is ignored.
        if (kind == FREEZE_HARD && p.episode_kind != FREEZE_HARD) {
            p.episode_kind = FREEZE_HARD;
        } else {
            return false;
        }
    } else {
        p.episode = true;
        p.episode_kind = kind;
    }
    if (p.episode_kind == FREEZE_HARD) {
        if (!p.hard_done) {
            p.pending_kind = FREEZE_HARD;
            return true;
        }
    } else if (!p.other_done) {
        p.pending_kind = kind;
        return true;
    }
    // Counts episodes and raises to hard that got no dump because their class had used its own.
    // Later ticks of the same episode returned earlier and add nothing.
    p.suppressed++;
    return false;
}

void policy_result(bool written) {
    Policy &p = w.policy;
    const bool hard = p.pending_kind == FREEZE_HARD;
    if (written) {
        p.automatic++;
        (hard ? p.hard_done : p.other_done) = true;
    } else {
        p.failed++;
        uint32_t &fails = hard ? p.hard_failures : p.other_failures;
        // A third failure closes the class, so a folder that cannot be written is not tried for
        // ever.
        if (++fails >= 3) (hard ? p.hard_done : p.other_done) = true;
        // Ends the episode after a failure. Otherwise the next bad tick would count as part of it
        // and return false without a retry.
        p.healthy_streak = 0;
        p.episode_kind = 0;
        p.episode = false;
    }
    p.pending_kind = 0;
}

// Guards the heartbeat file and its temporary name: the watchdog's tick and
// a fatal stop on the emulator thread both write it. Held only around
// write_heartbeat, which takes no other lock.
std::timed_mutex heartbeat_lock;

void write_heartbeat(const WatchdogSample &s) {
    char *text = nullptr;
    size_t size = 0;
    // Built in memory first, so the size is known and the file is replaced in one go.
    FILE *f = open_memstream(&text, &size);
    if (!f) return;
    std::fputs("{\n", f);
    common_header(f, s);
    bail_members(f);
    counter_members(f);
    const char *fatal = crash_fatal_reason();
    std::fprintf(f,
                 "  \"automatic_freeze_dumps\": %u,\n  \"failed_freeze_dumps\": %u,\n"
                 "  \"suppressed_freeze_events\": %u,\n  \"automatic_freeze_dump_limit\": 2,\n",
                 w.policy.automatic, w.policy.failed, w.policy.suppressed);
    pacing_members(f);
    std::fprintf(f,
                 "  \"wedge_kind\": %d,\n  \"wedge_kind_name\": \"%s\",\n  \"fatal\": ",
                 w.kind, crash_freeze_kind_name(w.kind));
    if (fatal) {
        // The reason escaped, each control byte as a space, cut before the
        // first character or escape that would pass 382 bytes.
        const std::string reason = json_escaped(fatal, JsonControlBytes::space, 382);
        std::fprintf(f, "\"%s\",\n", reason.c_str());
    } else {
        std::fputs("null,\n", f);
    }
    std::fputs("  \"ring\":[\n", f);
    ring_entries(f);
    std::fputs("  ],\n", f);
    std::fputs(cpu_json().c_str(), f);
    std::fputs("\n}\n", f);
    // The pointer and size of a memory stream are final only after a flush or close, so this has
    // to come before either is used.
    std::fclose(f);
    // Text above 262144 bytes is dropped, and the previous heartbeat stays on disk.
    if (size <= 65536 * 4) {
        // Moved into place whole, but not synced: it is rewritten ten
        // times a second and only needs to be complete when read.
        char path[1100];
        crash_report_path(path, sizeof path, "psx_freeze_heartbeat.json");
        crash_write_file(path, text, size);
    }
    // The buffer of open_memstream belongs to the caller, whether it was written out or not.
    std::free(text);
}

}  // namespace

const char *crash_freeze_kind_name(int kind) {
    switch (kind) {
    case FREEZE_HEALTHY: return "healthy";
    case FREEZE_HARD: return "hard_freeze";
    case FREEZE_REENTRY: return "reentry_storm";
    case FREEZE_SLOW: return "slow_frames";
    case FREEZE_FATAL: return "fatal";
    case FREEZE_SPIN: return "spin_freeze";
    default: return "unknown";
    }
}

// Judges a window ordered from oldest to newest, with the worst verdicts first: no frames, then a
// storm, then slow frames, and last a spin, where frames still pass. `distinct` is the number of
// functions called in the window, or -1 when unknown.
int crash_freeze_classify(const WatchdogSample *win, int count, int distinct, bool (*movie)(uint32_t)) {
    if (count < 2) return FREEZE_HEALTHY;
    const WatchdogSample &a = win[0], &b = win[count - 1];
    // A counter that went back gives 0 here and not a huge unsigned difference.
    const uint64_t frames = b.frame > a.frame ? b.frame - a.frame : 0;
    if (frames == 0) return FREEZE_HARD;
    const uint64_t re = b.exc_re > a.exc_re ? b.exc_re - a.exc_re : 0;
    // Blocked re-entries per frame: 1000000 over 40 frames is 25000, a storm. frames cannot be 0
    // here, because that case has already returned.
    if (re / frames > 20000) return FREEZE_REENTRY;
    // A count, not a rate: over the 1.9 seconds of the default window, ten frames are about five a
    // second.
    if (frames < 10) return FREEZE_SLOW;
    bool same = true;
    for (int i = 1; i < count; i++)
        if (win[i].cur_fn != a.cur_fn || win[i].store_pc != a.store_pc || win[i].dirty_insns != a.dirty_insns)
            same = false;
    // One more than the frames passed, so the movie test covers the whole window: 114 frames ask
    // about 115. The cap keeps the addition from wrapping to 0.
    const uint32_t units = uint32_t(std::min<uint64_t>(frames, 0xFFFFFFFEu)) + 1;
    // Samples that look alike are a spin if few functions ran, or if the number is unknown (-1).
    // Nine or more mean real work, and a movie being decoded explains the sameness.
    if (same && distinct >= -1 && distinct <= 8 && !(movie && movie(units))) return FREEZE_SPIN;
    return FREEZE_HEALTHY;
}

// Writes members without the surrounding braces or a final comma, so the caller has to supply
// both. Below 64 bytes of room it writes an empty string and returns 0.
size_t crash_cpu_json(char *buf, size_t capacity) {
    if (!buf || capacity < 64) {
        if (buf && capacity) buf[0] = '\0';
        return 0;
    }
    CrashText t{buf, capacity, 0};
    buf[0] = '\0';
    const CpuContext *ctx = cpu_context_published();
    t.put("  ");
    crash_cpu_members(t, ctx);
    t.put(",\n  \"scratchpad\":\"");
    t.hexbytes(mem_scratchpad_base(), 1024);
    t.put("\",\n  \"ram_peeks\":{");
    crash_ram_peeks(t, ctx, false);
    t.put("}");
    return t.pos;
}

void crash_watchdog_tick() {
    WatchdogSample s = take_sample();
    w.ring[w.write_index] = s;
    w.write_index = (w.write_index + 1) % RING;
    if (w.valid < RING) w.valid++;
    int kind = FREEZE_HEALTHY;
    if (w.modal.load()) {
        // While a modal is open the window is emptied, so paused time is never judged; 20 new
        // samples are needed afterwards. The heartbeat is still written, with an empty ring.
        w.valid = 0;
        w.kind = 0;
    } else {
        if (w.valid >= WINDOW) {
            WatchdogSample win[WINDOW];
            // Copies the newest 20 samples with the oldest first, as the classifier expects.
            for (int i = 0; i < WINDOW; i++) win[i] = w.ring[(w.write_index - WINDOW + i + RING) % RING];
            // The first pass leaves the number of functions unknown. Only a suspected spin pays
            // for the walk through the call ring, and the second pass may then clear it.
            kind = crash_freeze_classify(win, WINDOW, -1, movie_active);
            if (kind == FREEZE_SPIN)
                kind = crash_freeze_classify(
                    win, WINDOW,
                    crash_spin_distinct_functions(win[0].gcp_total, win[WINDOW - 1].gcp_total, cpu_gcp_ring_first()),
                    movie_active);
        }
        if (policy_decide(kind, crash_fatal_reason() != nullptr)) {
            // Set before the dump and kept until a healthy tick, so the heartbeat goes on naming
            // the freeze while policy_decide turns down further dumps.
            w.kind = kind;
            policy_result(write_dump(s, kind));
        } else if (kind == FREEZE_HEALTHY) {
            w.kind = 0;
        }
    }
    // Taken after the dump is finished, so a fatal stop that wants the heartbeat does not wait
    // behind a long dump.
    std::lock_guard<std::timed_mutex> hold(heartbeat_lock);
    write_heartbeat(s);
}

namespace {

// 100 ms unless PSX_WATCHDOG_PERIOD_MS (5..1000) says otherwise.
uint32_t period_from_environment() {
    // Values outside the range are moved to its ends: 2 becomes 5 and 5000 becomes 1000.
    if (const std::optional<int64_t> ms = env_parse_number(env_raw("PSX_WATCHDOG_PERIOD_MS")))
        return uint32_t(*ms < 5 ? 5 : (*ms > 1000 ? 1000 : *ms));
    return 100;
}

}  // namespace

uint32_t crash_watchdog_window_ms() {
    // Once started, the period in use counts, even if the environment has changed since. The
    // default gives 20 * 100 = 2000 ms.
    return uint32_t(WINDOW) * (w.started ? w.period_ms : period_from_environment());
}

void crash_watchdog_start(const char *name) {
    // Stays true after crash_watchdog_stop too, so the thread is started at most once in a
    // process.
    if (w.started) return;
    if (name && *name) {
        std::strncpy(w.backend, name, sizeof w.backend - 1);
        // strncpy adds no terminator when the name fills the space. A null or empty name keeps the
        // default.
        w.backend[sizeof w.backend - 1] = '\0';
    }
    w.period_ms = period_from_environment();
    crash_native_set_emulator_thread();
    try {
        // Set before the thread exists, so a stop right after the start does not take it for
        // finished. If creating the thread throws, started stays false and a stop returns at once.
        w.running.store(true);
        std::thread([] {
            pthread_setname_np(pthread_self(), "qv-watchdog");
            while (!w.stop.load()) {
                crash_watchdog_tick();
                // Sleeps in short steps so a stop is answered quickly.
                for (uint32_t slept = 0; slept < w.period_ms && !w.stop.load(); slept += 5)
                    usleep((w.period_ms - slept < 5 ? w.period_ms - slept : 5) * 1000);
            }
            w.running.store(false);
        }).detach();
        w.started = true;
    } catch (...) {
    }
}

// Clears the verdicts, samples and counts, but not the period, the modal flag or the started flag.
// These are plain writes, so no tick may be running meanwhile.
void crash_watchdog_reset() {
    w.policy = Policy{};
    for (WatchdogSample &e : w.ring) e = WatchdogSample{};
    w.write_index = 0;
    w.valid = 0;
    w.kind = 0;
    w.dump_counter = 0;
}

void crash_watchdog_stop() {
    if (!w.started) return;
    w.stop.store(true);
    // A dump being written finishes first; a tick that hangs is not waited
    // for past five seconds.
    for (int waited = 0; waited < 5000 && w.running.load(); waited++) usleep(1000);
}

int crash_spin_distinct_functions(uint64_t from, uint64_t to, uint64_t oldest) {
    // One more place than the classifier's limit of 8: reaching 9 already means too many, so the
    // search can stop there.
    uint32_t seen[9];
    int n = 0;
    bool any = false;
    // Begins at the oldest record still held when the window reaches back further: from 100 with
    // oldest 250 starts at 250.
    for (uint64_t seq = from > oldest ? from : oldest; seq < to && n < 9; seq++) {
        GcpRecord r{};
        // Skips records the ring cannot return and those with flag bit 0 set; neither makes the
        // result known.
        if (!cpu_gcp_ring_get(seq, &r) || (r.flags & 1)) continue;
        any = true;
        bool known = false;
        for (int i = 0; i < n; i++) known = known || seen[i] == r.fn;
        if (!known) seen[n++] = r.fn;
    }
    // Tells "nothing to go by" (-1) from a real count, which is at least 1.
    return any ? n : -1;
}

void crash_set_host_counters(const CrashHostCounters &counters) { host_counters = counters; }
void crash_set_trace_writers(const CrashTraceWriters &writers) { trace_writers = writers; }

void crash_watchdog_set_modal(int flag) { w.modal.store(flag ? 1 : 0); }
int crash_watchdog_modal() { return w.modal.load(); }

void crash_watchdog_counts(uint32_t *automatic, uint32_t *failed, uint32_t *suppressed) {
    // A caller may pass null for a count it does not want.
    if (automatic) *automatic = w.policy.automatic;
    if (failed) *failed = w.policy.failed;
    if (suppressed) *suppressed = w.policy.suppressed;
}

void crash_freeze_dump_on_fatal(const char *reason) {
    (void)reason;
    bool expected = false;
    // The first caller wins; later ones return without writing. The reason printed in the
    // heartbeat comes from crash_fatal_reason, so it has to be recorded before this call.
    if (!w.fatal_dump_done.compare_exchange_strong(expected, true)) return;
    const WatchdogSample s = take_sample();
    // Goes around the policy, so the automatic and failed counts do not change. If the watchdog is
    // busy with a dump, this returns at once and the heartbeat below still goes out.
    write_dump(s, FREEZE_FATAL);
    // The heartbeat on disk then tells the stop and its counts, not the
    // state of the last tick before it (up to a period older). A tick
    // stuck in its own write is not waited for long.
    if (heartbeat_lock.try_lock_for(std::chrono::seconds(2))) {
        write_heartbeat(s);
        heartbeat_lock.unlock();
    }
}
