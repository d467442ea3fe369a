// The drive's diagnostic rings, snapshot and traces.
#include "media/cdrom/diag.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/clock.h"
#include "base/env_switch.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/timers.h"
#include "media/cdrom/drive.h"
#include "media/cdrom/drive_ref.h"

namespace {

// The rings are large; they are made when the drive first starts.
struct Rings {
    CdromEventRecord events[kCdromEventLogSize];
    CdromHistoryRecord history[kCdromHistorySize];
    CdromSectorRecord sectors[kCdromSectorHistorySize];
    CdromTimingRecord timing[kCdromTimingSize];
    CdromBurst bursts[kCdromBurstSize];
};
std::unique_ptr<Rings> g_rings;
uint64_t g_event_count, g_history_count, g_sector_count, g_timing_count;
uint32_t g_burst_count;

struct TimingWindow {
    uint64_t start_seq = 0, start_cycle = 0;
    uint64_t last_armed = ~0ull;
    uint64_t counts[5] = {}, cycles[5] = {};
    uint64_t stream_starts = 0;
};
TimingWindow g_window;

Rings &rings() {
    if (!g_rings) g_rings = std::make_unique<Rings>();
    return *g_rings;
}

uint8_t lo8(int32_t v) { return uint8_t(v); }

int32_t cycles_to(uint64_t due) {
    uint64_t now = cpu_cycle_counter;
    if (due == 0 || due <= now) return 0;
    return int32_t(std::min<uint64_t>(due - now, 0x7FFFFFFF));
}

bool fifo_has_data() { return d.data_fifo.size > 0 && d.data_fifo.consumed < d.data_fifo.size; }

const EnvSwitch bisect_switch{"PSX_RB_CD_BISECT", EnvSwitch::OptIn};
const EnvSwitch dma_trace_switch{"PSX_CD_DMA_TRACE", EnvSwitch::OptIn};

// Appends `fmt` to buffer at *pos; false once it does not fit.
bool put(char *buffer, size_t size, size_t *pos, const char *fmt, ...) {
    if (*pos >= size) return false;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buffer + *pos, size - *pos, fmt, ap);
    va_end(ap);
    if (n < 0 || size_t(n) >= size - *pos) {
        *pos = size;
        return false;
    }
    *pos += size_t(n);
    return true;
}

const CdromTimingRecord *timing_held(uint64_t seq) {
    if (!g_rings || seq == ~0ull || seq >= g_timing_count || g_timing_count - seq > kCdromTimingSize) return nullptr;
    const CdromTimingRecord &r = g_rings->timing[seq % kCdromTimingSize];
    return r.seq == seq ? &r : nullptr;
}

}  // namespace

// ---- event log ----

bool cdrom_register_trace_on = false;

void cdrom_log_event(uint8_t kind, uint32_t addr, uint32_t val, uint8_t w) {
    CdromEventRecord &e = rings().events[g_event_count % kCdromEventLogSize];
    e.seq = g_event_count++;
    e.addr = addr;
    e.val = val;
    e.func = cpu_dispatch_pc;
    e.pc = last_store_pc;
    e.frame = uint32_t(host_frame_counter);
    e.i_stat = irq_stat;
    e.kind = kind;
    e.w = w;
    e.index = d.index;
    e.stat = d.stat;
    e.irq_enable = d.irq_enable;
    e.irq_flag = d.irq_flag;
    e.param = lo8(d.param_count);
    e.resp_read = lo8(d.response_read);
    e.resp_count = lo8(d.response_count);
    e.sector_avail = fifo_has_data() ? 1 : 0;
    e.request = d.request;
    e.mode = d.mode;
    e.pending_cmd = d.pending_cmd;
    e.pending = d.pending_active ? 1 : 0;
    e.reading = d.reading ? 1 : 0;
    e.read_cmd = d.read_cmd;
    e.sector_pos = d.data_fifo.consumed;
    e.sector_size = d.data_fifo.size;
    e.pending_delay = d.pending_active ? cycles_to(d.pending_due_cycle) : 0;
    e.read_delay = d.read_delay;
}

const CdromEventRecord *cdrom_event_log_view(uint64_t *count) {
    if (count) *count = g_event_count;
    return rings().events;
}

const CdromEventRecord *cdrom_event_log_get(uint64_t seq) {
    if (!g_rings || seq >= g_event_count || g_event_count - seq > kCdromEventLogSize) return nullptr;
    const CdromEventRecord &e = g_rings->events[seq % kCdromEventLogSize];
    return e.seq == seq ? &e : nullptr;
}

void cdrom_event_log_reset() {
    if (g_rings) memset(g_rings->events, 0, sizeof g_rings->events);
    g_event_count = 0;
}

// ---- command history ----

void cdrom_history_record(uint8_t kind, uint8_t cmd, const uint8_t *params, int count) {
    CdromHistoryRecord &h = rings().history[g_history_count % kCdromHistorySize];
    memset(&h, 0, sizeof h);
    h.seq = g_history_count++;
    h.cycle = cpu_cycle_counter;
    h.frame = uint32_t(host_frame_counter);
    h.func = cpu_dispatch_pc;
    h.pc = last_store_pc;
    h.i_stat = irq_stat;
    h.kind = kind;
    h.cmd = cmd;
    int n = std::clamp(count, 0, 16);
    h.param_count = uint8_t(n);
    if (params && n > 0) memcpy(h.params, params, size_t(n));
    h.stat = d.stat;
    h.request = d.request;
    h.irq_enable = d.irq_enable;
    h.irq_flag = d.irq_flag;
    h.mode = d.mode;
    memcpy(h.seek_msf, d.seek_msf, 3);
    for (int i = 0; i < 3; i++) h.read_msf[i] = uint8_t(d.read_msf[i]);
    h.read_cmd = d.read_cmd;
    h.reading = d.reading ? 1 : 0;
    h.pending_cmd = d.pending_cmd;
    h.pending = d.pending_active ? 1 : 0;
    h.queued_cmd = d.queued_cmd;
    h.queued = d.queued ? 1 : 0;
    int r = std::clamp(d.response_count, 0, 16);
    h.response_count = uint8_t(r);
    memcpy(h.response, d.response, size_t(r));
}

const CdromHistoryRecord *cdrom_history_view(uint64_t *count) {
    if (count) *count = g_history_count;
    return rings().history;
}

void cdrom_history_reset() {
    if (g_rings) memset(g_rings->history, 0, sizeof g_rings->history);
    g_history_count = 0;
}

// ---- sector history ----

void cdrom_sector_history_add(const CdromSectorRecord &record) {
    CdromSectorRecord &s = rings().sectors[g_sector_count % kCdromSectorHistorySize];
    s = record;
    s.seq = g_sector_count++;
}

const CdromSectorRecord *cdrom_sector_history_view(uint64_t *count) {
    if (count) *count = g_sector_count;
    return rings().sectors;
}

void cdrom_sector_history_reset() {
    if (g_rings) memset(g_rings->sectors, 0, sizeof g_rings->sectors);
    g_sector_count = 0;
}

// ---- read timing ----

uint64_t cdrom_timing_record_open(int32_t lba) {
    CdromTimingRecord &r = rings().timing[g_timing_count % kCdromTimingSize];
    r.seq = g_timing_count;
    r.due = d.read_due_cycle ? d.read_due_cycle : cpu_cycle_counter;
    r.buffer = cpu_cycle_counter;
    r.irq_arm = 0;
    r.intc = 0;
    r.frame = uint32_t(host_frame_counter);
    r.lba = lba;
    r.flags = 0;
    return g_timing_count++;
}

void cdrom_timing_stamp_armed(uint64_t seq) {
    if (!timing_held(seq)) return;
    CdromTimingRecord &r = g_rings->timing[seq % kCdromTimingSize];
    r.flags |= kCdTimingIrqArmed;
    r.irq_arm = cpu_cycle_counter;
    g_window.last_armed = seq;
}

void cdrom_timing_flag(uint64_t seq, uint8_t flags) {
    if (!timing_held(seq)) return;
    g_rings->timing[seq % kCdromTimingSize].flags |= flags;
}

void cdrom_timing_intc_seen() {
    if (!timing_held(g_window.last_armed)) return;
    CdromTimingRecord &r = g_rings->timing[g_window.last_armed % kCdromTimingSize];
    if (r.flags & kCdTimingIntcSeen) return;
    r.flags |= kCdTimingIntcSeen;
    r.intc = cpu_cycle_counter;
}

bool cdrom_timing_get(uint64_t seq, CdromTimingRecord *out) {
    const CdromTimingRecord *r = timing_held(seq);
    if (!r || !out) return false;
    *out = *r;
    return true;
}

uint64_t cdrom_timing_count() { return g_timing_count; }

void cdrom_timing_reset() {
    g_window.start_seq = g_timing_count;
    g_window.start_cycle = cpu_cycle_counter;
    for (int i = 0; i < 5; i++) g_window.counts[i] = g_window.cycles[i] = 0;
    g_window.stream_starts = 0;
}

void cdrom_timing_count_delay(CdromTimingCounter which, uint64_t cycles) {
    g_window.counts[which]++;
    g_window.cycles[which] += cycles;
}

void cdrom_timing_stream_start() { g_window.stream_starts++; }

size_t cdrom_timing_json(char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    uint64_t records = g_timing_count - g_window.start_seq;
    uint64_t held = std::min<uint64_t>(records, kCdromTimingSize);
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0;
    uint64_t bins[5] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
    uint64_t pended = 0, lost = 0, refills = 0;
    uint64_t min_due = ~0ull, max_buffer = 0;
    for (uint64_t seq = g_timing_count - held; seq < g_timing_count; seq++) {
        const CdromTimingRecord *r = timing_held(seq);
        if (!r || !(r->flags & kCdTimingData)) continue;
        data++;
        if (r->flags & kCdTimingPended) pended++;
        if (r->flags & kCdTimingLost) lost++;
        if (r->flags & kCdTimingDmaRefill) refills++;
        min_due = std::min(min_due, r->due);
        max_buffer = std::max(max_buffer, r->buffer);
        if (r->buffer < r->due) {
            early++;
        } else {
            uint64_t lateness = r->buffer - r->due;
            if (lateness == 0) exact++;
            else late++;
            late_sum += lateness;
            late_max = std::max(late_max, lateness);
            int bin = lateness == 0 ? 0 : lateness <= 64 ? 1 : lateness <= 1024 ? 2 : lateness <= 5000 ? 3 : 4;
            bins[bin]++;
        }
        if ((r->flags & kCdTimingIrqArmed) && r->irq_arm >= r->buffer) {
            armed++;
            arm_sum += r->irq_arm - r->buffer;
            arm_max = std::max(arm_max, r->irq_arm - r->buffer);
        }
        if ((r->flags & kCdTimingIntcSeen) && r->intc >= r->buffer) {
            uint64_t e = r->intc - r->buffer;
            exposed++;
            exp_sum += e;
            exp_max = std::max(exp_max, e);
            if (e > kCdromSectorSingle) exp_over++;
        }
    }
    uint64_t span = (data && max_buffer > min_due) ? max_buffer - min_due : 0;
    uint64_t window = cpu_cycle_counter - g_window.start_cycle;
    uint64_t upper = 0;
    for (uint64_t c : g_window.cycles) upper += c;
    size_t pos = 0;
    auto u = [&](const char *key, uint64_t v, bool comma = true) {
        put(buffer, size, &pos, "%s\"%s\":%llu", comma ? "," : "", key, (unsigned long long)v);
    };
    u("stream_starts", g_window.stream_starts, false);
    u("records", records);
    u("dropped", records > kCdromTimingSize ? records - kCdromTimingSize : 0);
    u("data_sectors", data);
    u("schedule_exact", exact);
    u("schedule_early", early);
    u("schedule_late", late);
    u("late_cycles_avg", late ? late_sum / late : 0);
    u("late_cycles_max", late_max);
    put(buffer, size, &pos, ",\"late_bins\":[%llu,%llu,%llu,%llu,%llu]", (unsigned long long)bins[0],
        (unsigned long long)bins[1], (unsigned long long)bins[2], (unsigned long long)bins[3],
        (unsigned long long)bins[4]);
    u("irq_armed", armed);
    u("arm_delay_avg", armed ? arm_sum / armed : 0);
    u("arm_delay_max", arm_max);
    u("intc_exposed", exposed);
    u("exposure_delay_avg", exposed ? exp_sum / exposed : 0);
    u("exposure_delay_max", exp_max);
    u("exposure_over_1x_sector", exp_over);
    u("pended", pended);
    u("lost", lost);
    u("dma_refills", refills);
    u("data_span_cycles", span);
    u("window_cycles", window);
    u("read_start_count", g_window.counts[kCdCountReadStart]);
    u("read_start_cycles", g_window.cycles[kCdCountReadStart]);
    u("pause_count", g_window.counts[kCdCountPause]);
    u("pause_cycles", g_window.cycles[kCdCountPause]);
    u("seek_count", g_window.counts[kCdCountSeek]);
    u("seek_cycles", g_window.cycles[kCdCountSeek]);
    u("motor_count", g_window.counts[kCdCountMotor]);
    u("motor_cycles", g_window.cycles[kCdCountMotor]);
    u("stop_count", g_window.counts[kCdCountStop]);
    u("stop_cycles", g_window.cycles[kCdCountStop]);
    u("latency_upper_cycles", upper);
    if (pos >= size) {
        buffer[0] = '\0';
        return 0;
    }
    return pos;
}

// ---- bursts ----

void cdrom_burst_sector_stored() {
    CdromBurst *bursts = rings().bursts;
    uint32_t frame = uint32_t(host_frame_counter);
    uint64_t ms = host_clock_ms();
    CdromBurst *b = g_burst_count ? &bursts[(g_burst_count - 1) % kCdromBurstSize] : nullptr;
    if (!b || uint64_t(b->end_frame) + 30 < frame) {
        b = &bursts[g_burst_count % kCdromBurstSize];
        g_burst_count++;
        *b = CdromBurst{};
        b->start_frame = frame;
        b->start_ms = ms;
    }
    b->sectors++;
    b->end_frame = frame;
    b->end_ms = ms;
    bool route = d.route_active && d.route_active_index >= 0 && d.route_active_index < d.route_count;
    b->rate = uint32_t(route ? d.routes[d.route_active_index].rate : d.instant_rate);
    b->divisor = route ? 0 : uint32_t(d.divisor);
}

uint32_t cdrom_bursts_count() { return g_burst_count; }

int cdrom_bursts_copy(CdromBurst *out, int max) {
    if (!out || max <= 0 || !g_rings) return 0;
    int n = int(std::min<uint64_t>({uint64_t(max), g_burst_count, kCdromBurstSize}));
    for (int i = 0; i < n; i++) out[i] = g_rings->bursts[(g_burst_count - 1 - uint32_t(i)) % kCdromBurstSize];
    return n;
}

// ---- snapshot, last sector, routes ----

void cdrom_get_state(CdromStateSnapshot *out) {
    if (!out) return;
    CdromStateSnapshot s{};
    s.seq = g_event_count;
    s.index = d.index;
    s.stat = d.stat;
    s.request = d.request;
    s.irq_enable = d.irq_enable;
    s.irq_flag = d.irq_flag;
    s.mode = d.mode;
    memcpy(s.seek_msf, d.seek_msf, 3);
    s.pending_cmd = d.pending_cmd;
    s.queued_cmd = d.queued_cmd;
    s.queued = d.queued ? 1 : 0;
    s.queued_count = d.queued_count;
    s.has_disc = cdrom_disc_ready() ? 1 : 0;
    s.param_count = d.param_count;
    s.response_read = d.response_read;
    s.response_count = d.response_count;
    s.sector_read_pos = d.data_fifo.consumed;
    s.sector_available = fifo_has_data() ? 1 : 0;
    s.sector_size = d.data_fifo.size;
    s.reading = d.reading ? 1 : 0;
    memcpy(s.read_msf, d.read_msf, sizeof s.read_msf);
    s.read_cmd = d.read_cmd;
    s.filter_file = d.filter_file;
    s.filter_channel = d.filter_channel;
    s.muted = d.muted ? 1 : 0;
    s.read_delay = d.read_delay;
    s.irq_delay = cycles_to(d.irq_due_cycle);
    s.pending_active = d.pending_active ? 1 : 0;
    s.pending_delay = d.pending_active ? cycles_to(d.pending_due_cycle) : 0;
    s.pending_phase = d.pending_phase;
    s.divisor = d.divisor;
    s.i_stat = irq_stat;
    s.last_lba = d.last_lba;
    s.last_size = d.last_size;
    s.last_frame = d.last_frame;
    s.last_mode = d.last_mode;
    s.last_have_raw = d.last_have_raw ? 1 : 0;
    s.int1_pended = d.int1_pended;
    s.int1_lost = d.int1_lost;
    s.ring_starved = d.ring_starved;
    s.ring_dropped = d.ring_dropped;
    s.read_hold_cycles = d.accel_hold_cycles;
    s.read_hold_events = d.accel_hold_events;
    s.accel_consumer_waits = d.accel_consumer_waits;
    s.accel_consumer_wait_cycles = d.accel_consumer_wait_cycles;
    s.int1_pending_now = d.int1_pending ? 1 : 0;
    *out = s;
}

uint32_t cdrom_sector_peek(uint32_t offset, uint32_t len, uint8_t *out, CdromSectorPeekInfo *info) {
    if (info) {
        info->data_available = fifo_has_data() ? 1 : 0;
        info->fifo_pos = d.data_fifo.consumed;
        info->fifo_size = d.data_fifo.size;
        info->last_lba = d.last_lba;
        info->last_size = d.last_size;
        info->last_frame = d.last_frame;
        info->last_mode = d.last_mode;
        info->last_have_raw = d.last_have_raw ? 1 : 0;
    }
    int32_t limit = std::min<int32_t>(d.last_size, int32_t(sizeof d.last_sector_copy));
    if (!out || limit <= 0 || offset >= uint32_t(limit)) return 0;
    uint32_t n = std::min(len, uint32_t(limit) - offset);
    memcpy(out, d.last_sector_copy + offset, n);
    return n;
}

size_t cdrom_route_status_json(char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    bool valid = d.route_active && d.route_active_index >= 0 && d.route_active_index < d.route_count;
    int32_t active = valid ? d.route_active_index : -1;
    const CdromWarmRoute *r = valid ? &d.routes[active] : (d.route_count > 0 ? &d.routes[0] : nullptr);
    size_t pos = 0;
    put(buffer, size, &pos,
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
        "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,"
        "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
        d.route_configured ? 1 : 0, d.route_enabled ? 1 : 0, d.route_armed ? 1 : 0, d.route_active ? 1 : 0,
        d.route_count, active, r ? r->arm_lba : -1, r ? r->count : 0, d.route_next_entry, r ? r->rate : 0,
        (unsigned long long)d.route_matches, (unsigned long long)d.route_mismatches,
        (unsigned long long)d.route_sectors, (unsigned long long)d.route_consumer_waits,
        (unsigned long long)d.route_consumer_wait_cycles);
    if (pos >= size) {
        buffer[0] = '\0';
        return 0;
    }
    return pos;
}

// ---- traces ----

bool cdrom_dma_trace_on() { return dma_trace_switch.on(); }

void cdrom_bisect_trace_arm(uint8_t cmd) {
    if (!bisect_switch.on()) return;
    int32_t head = cdrom_head_lba();
    std::fprintf(stderr,
                 "quorvanix: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 (unsigned long long)cpu_cycle_counter, tmr_frame_accum, d.read_delay, d.mode, d.divisor, cmd, head,
                 d.read_msf[0], d.read_msf[1], d.read_msf[2], d.irq_flag, cycles_to(d.irq_due_cycle));
    std::fflush(stderr);
}

void cdrom_diag_reset_all() {
    rings();
    cdrom_event_log_reset();
    cdrom_history_reset();
    cdrom_sector_history_reset();
}
