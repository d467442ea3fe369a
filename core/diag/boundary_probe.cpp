/*
 * Records guest calls crossing between interpreted and compiled code, and separately counts calls
 * of two chosen addresses per frame. xprobe_note does the main work: it closes the previous
 * frame's summary when host_frame_counter has moved, updates the running counters, stores a detail
 * record for watched or forced targets and halts the program if an armed limit is passed.
 * cpu_xprobe_json prints that state and both rings. The re-entry counters share only the frame and
 * cycle clocks and reentry_watch with the probe. The shared state is plain globals without
 * locking, so notes and reports must not run at the same time.
 */
#include "core/diag/boundary_probe.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "base/env_switch.h"

int32_t mixed_depth_now = 0;
ReentryCounter reentry_interp_a954{"reentry_interp_off", {}, 0, -1, 0, 0};
ReentryCounter reentry_dispatch_a954{"dispatch_off", {}, 0, -1, 0, 0};
ReentryCounter reentry_dispatch_46264{"dispatch2_off", {}, 0, -1, 0, 0};
uint32_t reentry_watch[2] = {0, 0};

namespace {
// Storage for the counters' names: a ReentryCounter keeps only a pointer, so the text must outlive
// reentry_watch_init.
char reentry_names[3][32];
}  // namespace

namespace {

// Ring capacities. The totals keep growing and are reduced modulo these to find a slot, so the
// oldest records are overwritten first.
constexpr uint32_t kDetail = 16384, kSummary = 512;

struct Detail {
    uint32_t frame;
    uint64_t cycle;
    uint32_t source, target, ds, sp, ra, stk, istat, imask;
    uint16_t depth;
    uint8_t op, site;
};
// One closed frame: its calls, calls of the first re-entry address, greatest mixed depth, greatest
// host stack use in KiB, and the cycles since its first note.
struct Summary {
    uint32_t frame, cr, a954;
    int32_t dmax;
    uint32_t stk;
    uint64_t cycles;
};

// The running counters belong to the frame in the field frame, which is -1 until the first note.
// The depth latch and the totals carry on across frames.
struct Probe {
    uint32_t watch[32];
    int watch_count = 0;
    bool watch_set = false;
    int64_t frame = -1;
    uint32_t cr = 0, a954 = 0, stk = 0;
    int32_t dmax = 0;
    uint64_t frame_cycle = 0;
    uint32_t first_depth_frame = 0;
    uint64_t first_depth_cycle = 0;
    bool depth_latched = false;
    int frame_trip = 0, stk_trip = 0, warmup = 0;
    bool env_read = false, tripped = false;
    Detail *detail = nullptr;  // allocated at the first note
    uint64_t detail_total = 0;
    Summary summary[kSummary];
    uint64_t summary_total = 0;
};
Probe probe;
// Highest address of the calling thread's stack (0 when unknown).
uintptr_t thread_stack_base() {
    uintptr_t low = 0, high = 0;
    cpu_thread_stack_bounds(&low, &high);
    return high;
}

// Stores the running counters without clearing them; xprobe_note does that next. Before the first
// note there is no frame to store.
void xprobe_frame_close() {
    if (probe.frame < 0) return;
    probe.summary[probe.summary_total % kSummary] =
        Summary{uint32_t(probe.frame), probe.cr, probe.a954, probe.dmax, probe.stk, cpu_cycle_counter - probe.frame_cycle};
    ++probe.summary_total;
}

// Replaces the watch list with the addresses in text: separators ',', ';',
// blank and tab; each number in the base its prefix gives; up to 32; stops
// at the first text that is not a number.
int xprobe_parse_watch(const char *text) {
    probe.watch_count = 0;
    const char *p = text ? text : "";
    while (*p && probe.watch_count < 32) {
        while (*p == ',' || *p == ';' || *p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        char *end = nullptr;
        unsigned long v = std::strtoul(p, &end, 0);
        if (end == p) break;
        // Masking removes the segment bits, so a watch on 0x80012340 also matches 0x00012340 and
        // 0xA0012340. xprobe_watched masks its argument the same way.
        probe.watch[probe.watch_count++] = uint32_t(v) & 0x1FFFFFFFu;
        p = end;
    }
    return probe.watch_count;
}

// The environment list is read at the first lookup, and only if xprobe_set_watch has not supplied
// one by then.
bool xprobe_watched(uint32_t pc) {
    if (!probe.watch_set) {
        probe.watch_set = true;
        if (const char *t = env_raw("PSX_XPROBE_WATCH")) xprobe_parse_watch(t);
    }
    pc &= 0x1FFFFFFFu;
    for (int i = 0; i < probe.watch_count; ++i)
        if (probe.watch[i] == pc) return true;
    return false;
}

int env_int(const char *name, int fallback) {
    const char *t = env_raw(name);
    return t && *t ? int(std::strtol(t, nullptr, 10)) : fallback;
}

// Appends formatted text to a fixed buffer, with n as the length so far. Once full, further calls
// do nothing.
struct Out {
    char *b;
    size_t size, n = 0;
    size_t left() const { return size - n; }
    void put(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (n + 1 >= size) return;
        va_list a;
        va_start(a, fmt);
        int w = std::vsnprintf(b + n, size - n, fmt, a);
        va_end(a);
        // vsnprintf returns the length it wanted, so a cut write advances only to the terminating
        // NUL. With size 8 and n 5, a 10-character text moves n to 7.
        if (w > 0) n += size_t(w) < size - n ? size_t(w) : size - n - 1;
    }
};

// Op 6 has a name only when with_res is set; otherwise it prints as a question mark, like an
// unknown op.
const char *op_name(uint32_t op, bool with_res) {
    static const char *const names[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
    if (op <= 5 || (with_res && op == 6)) return names[op];
    return "?";
}

// Leaves the object open so the caller can add fields; the caller must write the closing brace.
void put_detail(Out &o, const Detail &d, bool first, bool with_res) {
    o.put("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
          "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
          first ? "" : ",", d.frame, (unsigned long long)d.cycle, op_name(d.op, with_res), d.site, d.source, d.target,
          d.ds, d.sp, d.ra, d.depth, d.stk);
}

}  // namespace

bool cpu_thread_stack_bounds(uintptr_t *low, uintptr_t *high) {
    struct Bounds {
        uintptr_t low = 0, high = 0;
    };
    // Worked out once per thread and then kept, as xprobe_note needs the bounds on each call and
    // the pthread query is costly. A failed query leaves both at 0.
    static thread_local const Bounds bounds = [] {
        Bounds b;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                b.low = uintptr_t(addr);
                b.high = uintptr_t(addr) + size;
            }
            pthread_attr_destroy(&attr);
        }
        return b;
    }();
    if (low) *low = bounds.low;
    if (high) *high = bounds.high;
    return bounds.high != 0;
}

int xprobe_set_watch(const char *text) {
    // Set before parsing so a later lookup does not replace this list with the environment's, even
    // if text is null or empty.
    probe.watch_set = true;
    return xprobe_parse_watch(text);
}

int xprobe_watch_count() {
    // Called only for its side effect, the first read of the environment list.
    xprobe_watched(0);
    return probe.watch_count;
}

int xprobe_watch_get(int index, uint32_t *address) {
    if (index < 0 || index >= xprobe_watch_count()) return 0;
    if (address) *address = probe.watch[index];
    return 1;
}

// Settings made before the first note act as defaults that the environment can override; made
// after it, they stand.
void xprobe_arm(int frame_trip, int stk_kb_trip, int warmup) {
    probe.frame_trip = frame_trip;
    probe.stk_trip = stk_kb_trip;
    probe.warmup = warmup;
    probe.tripped = false;
}

void xprobe_reset() {
    // The ring is a raw pointer that Probe does not free, so it must be released before the object
    // is rebuilt.
    delete[] probe.detail;
    probe.~Probe();
    new (&probe) Probe();
    mixed_depth_now = 0;
}

void cpu_xprobe_note_host_call(CpuContext *ctx, uint32_t target, uint32_t return_pc, int phase) {
    if (!ctx || !xprobe_watched(target)) return;
    // Register 4 holds the first argument and register 2 the return value in the MIPS convention,
    // so phase 0 records what went in and other phases what came out. The target is already known
    // to be watched, hence the forced record.
    xprobe_note(return_pc, 6, 20 + uint32_t(phase), target, phase ? ctx->gpr[2] : ctx->gpr[4], ctx->gpr[29],
                ctx->gpr[31], 1);
}

void xprobe_note(uint32_t source, uint32_t op, uint32_t site, uint32_t target, uint32_t ds, uint32_t sp, uint32_t ra,
                 int force) {
    uint32_t frame = uint32_t(host_frame_counter);
    // The old frame must be closed before the counters are cleared, or its summary would be lost.
    // Frames without a note get no summary.
    if (probe.frame != int64_t(frame)) {
        xprobe_frame_close();
        probe.frame = frame;
        probe.cr = probe.a954 = probe.stk = 0;
        probe.dmax = 0;
        mixed_depth_now = 0;
        probe.frame_cycle = cpu_cycle_counter;
    }
    ++probe.cr;
    if (reentry_watch[0] && target == reentry_watch[0]) ++probe.a954;
    if (mixed_depth_now > probe.dmax) probe.dmax = mixed_depth_now;
    if (mixed_depth_now > 0 && !probe.depth_latched) {
        probe.depth_latched = true;
        probe.first_depth_frame = frame;
        probe.first_depth_cycle = cpu_cycle_counter;
    }
    // The address of a local marks the current stack depth, as the stack grows downwards. The
    // difference is cut to whole KiB: 2560 bytes count as 2.
    char here;
    uintptr_t base = thread_stack_base(), now = uintptr_t(&here);
    uint32_t stk = base > now ? uint32_t((base - now) / 1024) : 0;
    if (stk > probe.stk) probe.stk = stk;
    // If this allocation fails, counting and trips still work; only detail records are dropped,
    // and the next note tries again.
    if (!probe.detail) probe.detail = new (std::nothrow) Detail[kDetail]();
    if ((force || xprobe_watched(target)) && probe.detail) {
        probe.detail[probe.detail_total % kDetail] =
            Detail{frame, cpu_cycle_counter, source, target, ds, sp, ra, stk, irq_stat, irq_mask,
                   uint16_t(mixed_depth_now > 0xFFFF ? 0xFFFF : (mixed_depth_now < 0 ? 0 : mixed_depth_now)),
                   uint8_t(op), uint8_t(site)};
        ++probe.detail_total;
    }
    if (!probe.env_read) {
        probe.env_read = true;
        probe.frame_trip = env_int("PSX_XPROBE_FRAME_TRIP", probe.frame_trip);
        probe.stk_trip = env_int("PSX_XPROBE_STK_KB", probe.stk_trip);
        probe.warmup = env_int("PSX_XPROBE_WARMUP", probe.warmup);
    }
    // Frames below warmup are counted but cannot trip, and a trip fires once until xprobe_arm or
    // xprobe_reset clears it.
    if (probe.tripped || int64_t(frame) < probe.warmup) return;
    // Limits are exceeded, not reached: with frame_trip 100 the 101st note of a frame trips. A
    // setting of 0 or less turns that limit off.
    if ((probe.frame_trip > 0 && probe.cr > uint32_t(probe.frame_trip)) ||
        (probe.stk_trip > 0 && stk > uint32_t(probe.stk_trip))) {
        probe.tripped = true;
        core_fatal_halt("xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
                        "threshold — see xprobe rings)");
    }
}

int cpu_xprobe_json(char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    // Puts the frame still running into the summary ring, so the report includes it.
    xprobe_frame_close();
    Out o{buffer, size};
    // The counters' frame (the frame a trip stops in) is left out until the
    // probe has noted anything, and the first deep frame until the mixed
    // depth has been above 0: before that there is nothing to print.
    o.put("{\n    \"tripped\": %d, ", probe.tripped ? 1 : 0);
    if (probe.frame >= 0) o.put("\"trip_frame\": %u, ", uint32_t(probe.frame));
    o.put("\"mixed_depth_now\": %d,\n    ", mixed_depth_now);
    if (probe.depth_latched)
        o.put("\"first_depth_frame\": %u, \"first_depth_cycle\": %llu,\n    ", probe.first_depth_frame,
              (unsigned long long)probe.first_depth_cycle);
    o.put("\"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n", probe.frame_trip, probe.stk_trip,
          probe.warmup);
    uint64_t held = probe.detail_total < kDetail ? probe.detail_total : kDetail;
    uint64_t oldest = probe.detail_total - held;
    o.put("    \"watched\": [");
    bool first = true;
    // A full record takes at most 224 characters, so stopping at 240 left keeps one from being cut
    // in the middle.
    for (uint64_t s = oldest; s < probe.detail_total && probe.detail && o.left() > 240; ++s) {
        const Detail &d = probe.detail[s % kDetail];
        // Forced records of unwatched targets are in the ring too; here only op 6 records and
        // watched targets are shown.
        if (d.op != 6 && !xprobe_watched(d.target)) continue;
        put_detail(o, d, first, true);
        o.put("}");
        first = false;
    }
    o.put("],\n    \"summary\": [");
    uint64_t sheld = probe.summary_total < kSummary ? probe.summary_total : kSummary;
    first = true;
    for (uint64_t s = probe.summary_total - sheld; s < probe.summary_total && o.left() > 160; ++s) {
        const Summary &m = probe.summary[s % kSummary];
        o.put("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", first ? "" : ",", m.frame, m.cr,
              m.a954, m.dmax, m.stk, (unsigned long long)m.cycles);
        first = false;
    }
    o.put("],\n    \"detail\": [");
    // From 24 records before the oldest record of the current frame.
    uint64_t start = probe.detail_total > 24 ? probe.detail_total - 24 : 0;
    if (probe.detail) {
        for (uint64_t s = oldest; s < probe.detail_total; ++s)
            if (int64_t(probe.detail[s % kDetail].frame) == probe.frame) {
                // Steps back 24 records for context, but not past the oldest one held: oldest 100
                // and first match 110 start at 100, a match at 150 starts at 126.
                start = s >= oldest + 24 ? s - 24 : oldest;
                break;
            }
    }
    if (start < oldest) start = oldest;
    first = true;
    for (uint64_t s = start; s < probe.detail_total && probe.detail && o.left() > 240; ++s) {
        const Detail &d = probe.detail[s % kDetail];
        put_detail(o, d, first, false);
        o.put(",\"ist\":\"0x%X\",\"imk\":\"0x%X\"}", d.istat, d.imask);
        first = false;
    }
    o.put("]\n  }");
    return int(o.n);
}

// A frame enters the history and the maximum only when a call arrives in a later frame, so the
// running frame is seen in cur_count alone.
void reentry_count(ReentryCounter *c) {
    uint32_t frame = uint32_t(host_frame_counter);
    if (c->cur_frame == int64_t(frame)) {
        ++c->cur_count;
        return;
    }
    if (c->cur_frame != -1) {
        // The cycle stored is that of the later frame's first call, not the end of the frame being
        // stored.
        c->history[c->total % 32] = ReentryCounter::Entry{uint32_t(c->cur_frame), c->cur_count, cpu_cycle_counter};
        ++c->total;
        if (c->cur_count > c->max_per_frame) c->max_per_frame = c->cur_count;
    }
    c->cur_frame = frame;
    c->cur_count = 1;
}

// Prints one member ending in a comma, not a complete JSON document. Before the first count
// cur_frame shows as 4294967295, the unsigned form of -1.
int reentry_json(char *buffer, size_t size, const char *name, const ReentryCounter *c) {
    if (!buffer || size == 0) return 0;
    Out o{buffer, size};
    o.put("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name, c->max_per_frame,
          uint32_t(c->cur_frame), c->cur_count);
    uint64_t held = c->total < 32 ? c->total : 32;
    bool first = true;
    for (uint64_t s = c->total - held; s < c->total && o.left() > 96; ++s) {
        const ReentryCounter::Entry &e = c->history[s % 32];
        o.put("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", first ? "" : ",", e.frame, e.count, (unsigned long long)e.cycle);
        first = false;
    }
    o.put("]},\n");
    return int(o.n);
}

// The two guest addresses the re-entry counters watch come from
// PSX_REENTRY_WATCH ("first[,second]", base prefix detected); unset, nothing
// is counted. The counters are named after their addresses.
void reentry_watch_init() {
    reentry_watch[0] = reentry_watch[1] = 0;
    if (const char *text = env_raw("PSX_REENTRY_WATCH"); text && *text) {
        char *end = nullptr;
        // Unlike the probe's watch list, these addresses keep their segment bits and are compared
        // exactly, so 0x80012340 does not match 0x00012340.
        reentry_watch[0] = uint32_t(std::strtoul(text, &end, 0));
        while (end && (*end == ',' || *end == ';' || *end == ' ')) ++end;
        if (end && *end) reentry_watch[1] = uint32_t(std::strtoul(end, nullptr, 0));
    }
    ReentryCounter *counters[3] = {&reentry_interp_a954, &reentry_dispatch_a954, &reentry_dispatch_46264};
    const char *forms[3] = {"reentry_interp_%08X", "dispatch_%08X", "dispatch_%08X"};
    const uint32_t addresses[3] = {reentry_watch[0], reentry_watch[0], reentry_watch[1]};
    for (int i = 0; i < 3; ++i) {
        *counters[i] = ReentryCounter{counters[i]->name, {}, 0, -1, 0, 0};
        std::snprintf(reentry_names[i], sizeof reentry_names[i], forms[i], addresses[i]);
        counters[i]->name = reentry_names[i];
    }
}

void reentry_note_dispatch_slow(uint32_t pc) {
    if (reentry_watch[0] && pc == reentry_watch[0]) reentry_count(&reentry_dispatch_a954);
    if (reentry_watch[1] && pc == reentry_watch[1]) reentry_count(&reentry_dispatch_46264);
}

int cpu_dispatch_profile_text(char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    size_t n = 0;
    const ReentryCounter *counters[3] = {&reentry_interp_a954, &reentry_dispatch_a954, &reentry_dispatch_46264};
    for (const ReentryCounter *c : counters) {
        if (n + 1 >= size) break;
        // Each report starts on the previous one's NUL, so the three join into one string.
        n += size_t(reentry_json(buffer + n, size - n, c->name, c));
    }
    return int(n);
}
