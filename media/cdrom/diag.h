// What the CD-ROM drive records for developers: an event log of register
// accesses, answers, sectors and audio steps; a command history; a sector
// history; per-sector read timing with a summary; read bursts; a state
// snapshot; and two opt-in stderr traces. Rings keep a 64-bit sequence per
// record: slot = seq % capacity, and a record is valid while its stored
// sequence equals the one asked for. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kCdromEventLogSize = 65536;
constexpr uint32_t kCdromHistorySize = 8192;
constexpr uint32_t kCdromSectorHistorySize = 8192;
constexpr uint32_t kCdromTimingSize = 4096;
constexpr uint32_t kCdromBurstSize = 128;

struct CdromEventRecord {
    uint64_t seq;
    uint32_t addr, val, func, pc, frame, i_stat;
    uint8_t kind, w, index, stat, irq_enable, irq_flag, param, resp_read, resp_count, sector_avail, request, mode,
        pending_cmd, pending, reading, read_cmd;
    int32_t sector_pos, sector_size, pending_delay, read_delay;
};

struct CdromHistoryRecord {
    uint64_t seq, cycle;
    uint32_t frame, func, pc, i_stat;
    uint8_t kind, cmd, param_count;
    uint8_t params[16];
    uint8_t stat, request, irq_enable, irq_flag, mode;
    uint8_t seek_msf[3], read_msf[3];
    uint8_t read_cmd, reading, pending_cmd, pending, queued_cmd, queued;
    uint8_t response_count;
    uint8_t response[16];
};

struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba, size;
    uint32_t frame;
    uint8_t mode, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t data_delivered, xa_audio_delivered, skip_reason;
    uint16_t bytes_len;
    uint8_t bytes[128];
};

// Timing flags.
constexpr uint8_t kCdTimingData = 0x01, kCdTimingDmaRefill = 0x02, kCdTimingPended = 0x04, kCdTimingLost = 0x08,
                  kCdTimingIrqArmed = 0x10, kCdTimingIntcSeen = 0x20;

struct CdromTimingRecord {
    uint64_t seq, due, buffer, irq_arm, intc;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;
};

struct CdromBurst {
    uint32_t start_frame, end_frame;
    uint64_t start_ms, end_ms;
    uint32_t sectors, rate, divisor;
};

struct CdromStateSnapshot {
    uint64_t seq;
    uint8_t index, stat, request, irq_enable, irq_flag, mode;
    uint8_t seek_msf[3];
    uint8_t pending_cmd, queued_cmd, queued;
    int32_t queued_count;
    uint8_t has_disc;
    int32_t param_count, response_read, response_count;
    int32_t sector_read_pos, sector_available, sector_size;
    uint8_t reading;
    int32_t read_msf[3];
    uint8_t read_cmd, filter_file, filter_channel, muted;
    int32_t read_delay, irq_delay;
    uint8_t pending_active;
    int32_t pending_delay, pending_phase, divisor;
    uint32_t i_stat;
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw;
    uint64_t read_hold_cycles, read_hold_events;
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, accel_consumer_waits, accel_consumer_wait_cycles;
    uint8_t int1_pending_now;
};

struct CdromSectorPeekInfo {
    int32_t data_available, fifo_pos, fifo_size;
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw;
};

// ---- event log ----
void cdrom_log_event(uint8_t kind, uint32_t addr, uint32_t val, uint8_t w);
// Register reads and writes ('R' and 'W') are logged only while the register
// trace is armed: a polling loop makes them the bulk of the log and of its
// cost. The debug server arms it when it starts; every other kind is always
// logged.
extern bool cdrom_register_trace_on;
inline void cdrom_register_trace_arm(bool on) { cdrom_register_trace_on = on; }
const CdromEventRecord *cdrom_event_log_view(uint64_t *count);
void cdrom_event_log_reset();
// The record with sequence `seq`, or null when it is not (or no longer) held.
const CdromEventRecord *cdrom_event_log_get(uint64_t seq);

// ---- command history ----
void cdrom_history_record(uint8_t kind, uint8_t cmd, const uint8_t *params, int count);
const CdromHistoryRecord *cdrom_history_view(uint64_t *count);
void cdrom_history_reset();

// ---- sector history ----
void cdrom_sector_history_add(const CdromSectorRecord &record);
const CdromSectorRecord *cdrom_sector_history_view(uint64_t *count);
void cdrom_sector_history_reset();

// ---- read timing ----
uint64_t cdrom_timing_record_open(int32_t lba);
void cdrom_timing_stamp_armed(uint64_t seq);
void cdrom_timing_flag(uint64_t seq, uint8_t flags);
bool cdrom_timing_get(uint64_t seq, CdromTimingRecord *out);
uint64_t cdrom_timing_count();
void cdrom_timing_reset();
// Counter pairs of the timing window.
enum CdromTimingCounter { kCdCountReadStart, kCdCountPause, kCdCountSeek, kCdCountMotor, kCdCountStop };
void cdrom_timing_count_delay(CdromTimingCounter which, uint64_t cycles);
void cdrom_timing_stream_start();
// Line 2 raised for a data answer: stamps the last armed record.
void cdrom_timing_intc_seen();
// Writes the summary members (no braces); the length written, 0 when it does not fit.
size_t cdrom_timing_json(char *buffer, size_t size);

// ---- bursts ----
void cdrom_burst_sector_stored();
uint32_t cdrom_bursts_count();
int cdrom_bursts_copy(CdromBurst *out, int max);

// ---- snapshot, last sector, routes ----
void cdrom_get_state(CdromStateSnapshot *out);
uint32_t cdrom_sector_peek(uint32_t offset, uint32_t len, uint8_t *out, CdromSectorPeekInfo *info);
size_t cdrom_route_status_json(char *buffer, size_t size);

// ---- traces and their switches ----
bool cdrom_dma_trace_on();
void cdrom_bisect_trace_arm(uint8_t cmd);

// Clears every diagnostic ring (start-up).
void cdrom_diag_reset_all();
