// Sector reading: arming, the per-sector tick, the eight-slot ring, the data
// FIFO and DMA channel 3, the speed policy and warm CD routes.
#include <algorithm>
#include <cstring>

#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/diag/event_ring.h"
#include "media/cdrom/diag.h"
#include "media/cdrom/drive.h"
#include "media/cdrom/drive_ref.h"
#include "media/disc/facade.h"
#include "media/disc/image.h"

namespace {
// The sector each ring slot holds, the one in the data FIFO, and the one
// whose data the game last read from it (by DMA or the data register).
// Diagnostic facts for the HD movie matcher, not part of the saved state.
int32_t slot_lba[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
// Set when cdrom_fifo_refill copies a slot; `delivered_lba` follows it at the first read
// afterwards. The two differ while a sector sits in the FIFO untouched.
int32_t fifo_lba = -1;
int32_t delivered_lba = -1;
}  // namespace

namespace {
// Movie frames as the game receives them. A movie's video sectors open
// with the usual header (0x0160, 0x8001, the sector's index within its
// frame, the frame's sector count); a frame is whole once the game has
// read its sectors 0 .. count-1 in order. Kept: where each whole frame
// starts and the sector at which it became whole, so the MDEC can tell
// which frame a picture it decodes was made from. Diagnostic, not saved.
struct MovieFrameSeen {
    int32_t start_lba, whole_at_lba;
};
constexpr int kFramesKept = 16;
MovieFrameSeen frames_seen[kFramesKept];
int frames_seen_count = 0, frames_seen_next = 0;
// -1 means no frame is being gathered: sectors are then passed over until one with index 0 opens a
// new frame. `gathering_next` is the index expected next.
int32_t gathering_start = -1;
uint32_t gathering_next = 0, gathering_total = 0;

void movie_frames_forget() {
    frames_seen_count = frames_seen_next = 0;
    gathering_start = -1;
    gathering_next = gathering_total = 0;
}

uint32_t le16_at(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// The game has begun reading the data FIFO's sector `lba`.
void movie_sector_delivered(int32_t lba, int32_t previous) {
    if (lba < 0) return;
    // A stream that went back (a seek, a loop) starts the record over.
    if (previous >= 0 && lba < previous) movie_frames_forget();
    const CdromSectorSlot &f = g_cdrom.data_fifo;
    // User data starts after the header and sub-header in whole-sector mode.
    const int32_t offset = f.size == 2340 ? 12 : f.size == 2048 ? 0 : -1;
    if (offset < 0 || f.size < offset + 8) return;
    const uint8_t *p = f.data + offset;
    // A sector without the movie header leaves the gathering as it is, so audio or other data
    // interleaved with the video does not break a frame.
    if (le16_at(p) != 0x0160 || le16_at(p + 2) != 0x8001) return;
    const uint32_t index = le16_at(p + 4), total = le16_at(p + 6);
    if (total == 0 || index >= total) {
        gathering_start = -1;
        return;
    }
    if (index == 0) {
        gathering_start = lba;
        gathering_total = total;
        gathering_next = 0;
    }
    // A gap, a repeat or a changed sector count abandons the frame, because a picture with a
    // missing sector must not be reported as whole.
    if (gathering_start < 0 || index != gathering_next || total != gathering_total) {
        gathering_start = -1;
        return;
    }
    // With a count of 10 and index 0 read at sector 1000, `gathering_next` reaches 10 when index 9
    // is read. If that one lies at 1010, the record is {1000, 1010}.
    if (++gathering_next < gathering_total) return;
    frames_seen[frames_seen_next] = {gathering_start, lba};
    frames_seen_next = (frames_seen_next + 1) % kFramesKept;
    if (frames_seen_count < kFramesKept) frames_seen_count++;
    gathering_start = -1;
}

// Runs for each word read, but a sector is examined just once, at its first read, while its bytes
// are still in the FIFO. The old `delivered_lba` is passed on before it is replaced, so a step
// backwards can be noticed.
void note_delivery() {
    if (fifo_lba != delivered_lba) movie_sector_delivered(fifo_lba, delivered_lba);
    delivered_lba = fifo_lba;
}
}  // namespace

int32_t cdrom_delivered_lba() { return delivered_lba; }
void cdrom_delivered_note_read() { note_delivery(); }
void cdrom_delivered_forget() {
    for (int32_t &l : slot_lba) l = -1;
    fifo_lba = delivered_lba = -1;
    movie_frames_forget();
}

// Looks among frames starting after `after_start`. The newest one whole by `whole_by` wins;
// failing that, the oldest one whole by `whole_at_latest`; failing both, -1. A negative `whole_by`
// skips the first choice. Take frames {100,109}, {110,119}, {120,129} with `after_start` 100 and
// `whole_at_latest` 130: `whole_by` 119 gives 110 by the first rule, and `whole_by` 105 gives 110
// by the second.
int32_t cdrom_movie_frame_start(int32_t after_start, int32_t whole_by, int32_t whole_at_latest) {
    int32_t newest = -1, waited_for = -1;
    for (int i = 0; i < frames_seen_count; i++) {
        // Walks from oldest to newest. With 16 kept and the next slot 3, i = 0 gives slot 3, which
        // is the one to be overwritten next. Adding `kFramesKept` keeps the remainder from going
        // negative.
        const MovieFrameSeen &f = frames_seen[(frames_seen_next - frames_seen_count + i + kFramesKept) % kFramesKept];
        if (f.start_lba <= after_start) continue;
        if (whole_by >= 0 && f.whole_at_lba <= whole_by) newest = f.start_lba;
        if (waited_for < 0 && f.whole_at_lba <= whole_at_latest) waited_for = f.start_lba;
    }
    return newest >= 0 ? newest : waited_for;
}

namespace {

// Set by a sector read that met undecodable data; taken by read_error().
bool g_read_error = false;

// `bytes` must hold at least 128 bytes. A sector that was not stored is recorded with its 2048
// bytes of user data.
void record_sector(int32_t lba, int32_t size, bool stored, bool xa_played, bool have_raw, const uint8_t header[5],
                   const uint8_t *bytes) {
    CdromSectorRecord r{};
    r.lba = lba;
    r.size = stored ? size : 2048;
    r.frame = uint32_t(host_frame_counter);
    r.mode = d.mode;
    r.have_raw = have_raw ? 1 : 0;
    r.raw_mode = header[0];
    r.xa_file = header[1];
    r.xa_channel = header[2];
    r.xa_submode = header[3];
    r.xa_coding = header[4];
    r.data_delivered = stored ? 1 : 0;
    r.xa_audio_delivered = xa_played ? 1 : 0;
    r.skip_reason = stored ? 0 : 1;
    r.bytes_len = uint16_t(std::min<int32_t>(r.size, 128));
    memcpy(r.bytes, bytes, r.bytes_len);
    cdrom_sector_history_add(r);
}

// Carries at 75 frames and 60 seconds: 12:59:74 becomes 13:00:00. Minutes are not wrapped.
void advance_head() {
    if (++d.read_msf[2] > 74) {
        d.read_msf[2] = 0;
        if (++d.read_msf[1] > 59) {
            d.read_msf[1] = 0;
            d.read_msf[0]++;
        }
    }
}

void clear_int1() {
    d.int1_pending = false;
    d.int1_stat = 0;
    d.int1_due_cycle = 0;
    d.int1_timing_seq = -1;
}

bool dma_running() { return dma_cdrom_busy() != 0; }

}  // namespace

// Tries the raw sector first, then plain user data, and falls back to zeros when there is no disc
// or no such sector. It does not move the head; the two callers do that after checking
// `g_read_error`.
bool cdrom_read_sector(int32_t m, int32_t s, int32_t f) {
    int32_t lba = cdrom_msf_to_lba(m, s, f);
    uint8_t raw[kDiscRawSectorSize];
    uint8_t user[kDiscUserSectorSize];
    bool have_raw = false;
    const uint8_t *udata = user;
    if (cdrom_have_disc() && lba >= 0 && disc_read_raw_direct(d.disc, uint32_t(lba), raw, sizeof raw)) {
        have_raw = true;
        // Mode 1 sectors carry their data right after the header, Mode 2
        // sectors after the 8-byte subheader.
        udata = raw + (raw[15] == 1 ? 16 : 24);
    } else if (!(cdrom_have_disc() && lba >= 0 && disc_read_user(d.disc, uint32_t(lba), user, sizeof user))) {
        if (cdrom_have_disc() && lba >= 0 && disc_read_failed(d.disc)) {
            // The image holds the sector but its data cannot be decoded:
            // the drive's read error, not a sector of zeros.
            g_read_error = true;
            return false;
        }
        memset(user, 0, sizeof user);
    }
    // Holds mode, file, channel, submode and coding. The last four stay zero for a sector that is
    // not Mode 2, and all five when no raw data was available, so the submode tests below then
    // fail.
    uint8_t header[5] = {0, 0, 0, 0, 0};
    if (have_raw) {
        header[0] = raw[15];
        if (raw[15] == 2) memcpy(header + 1, raw + 16, 4);
    }
    // The XA decoder gets the first look. A sector it consumes is played and must not also reach
    // the guest as data.
    bool consumed = cdrom_xa_decode_sector(have_raw ? raw : nullptr, lba, header);
    uint8_t submode = header[3];
    // With the filter bit 0x08 set, real-time audio sectors (submode 0x40 and 0x04) that the
    // decoder did not take are dropped instead of being handed over as data.
    bool filtered = (d.mode & 0x08) && header[0] == 2 && (submode & 0x44) == 0x44;
    bool store = !consumed && !filtered;

    // Submode 0x80 is end of file and 0x04 audio. With the filter on, file and channel must match
    // too, so the end of another interleaved channel does not end this stream. Mode bit 0x02 is
    // auto-pause.
    if ((submode & 0x84) == 0x84 &&
        (!(d.mode & 0x08) || (header[1] == d.filter_file && header[2] == d.filter_channel))) {
        d.xa_eof_pending = true;
        if (d.mode & 0x02) cdrom_stop_reading();
    }

    int32_t size = kDiscUserSectorSize;
    if (store) {
        // The index moves before the store, so `ring_write` names the newest sector rather than
        // the next free slot. After arming, both indexes are 0 and the first sector lands in slot
        // 1.
        int32_t slot = (d.ring_write + 1) & 7;
        CdromSectorSlot &sl = d.ring[slot];
        // The slot about to be overwritten still held data that was not copied to the FIFO.
        if (sl.size > 0 && sl.consumed < sl.size) d.ring_dropped++;
        memset(sl.data, 0, sizeof sl.data);
        if (!(d.mode & 0x20)) {
            memcpy(sl.data, udata, 2048);
            sl.size = 2048;
        } else if (have_raw) {
            memcpy(sl.data, raw + 12, 2340);
            sl.size = 2340;
        } else {
            // Without raw data the header is rebuilt in BCD from the absolute address: sector 16
            // gives a = 166 and so 00:02:16, mode 2. The sub-header bytes 4 to 11 stay zero from
            // the clearing above, and 12 + 2048 gives 2060.
            int32_t a = lba + 150;
            sl.data[0] = cdrom_to_bcd(a / 4500 % 100);
            sl.data[1] = cdrom_to_bcd(a / 75 % 60);
            sl.data[2] = cdrom_to_bcd(a % 75);
            sl.data[3] = 2;
            memcpy(sl.data + 12, udata, 2048);
            sl.size = 2060;
        }
        sl.consumed = 0;
        d.ring_write = slot;
        slot_lba[slot] = lba;
        memcpy(d.last_sector_copy, sl.data, sizeof d.last_sector_copy);
        size = sl.size;
        d.last_burst_frame = host_frame_counter + 1;
        if (d.route_active) d.route_sectors++;
        cdrom_log_event('S', 0, uint32_t(lba), 0);
        cdrom_burst_sector_stored();
        record_sector(lba, size, true, consumed, have_raw, header, sl.data);
    } else {
        memset(d.last_sector_copy, 0, sizeof d.last_sector_copy);
        memcpy(d.last_sector_copy, udata, 2048);
        // The value packs the sub-header instead of the address: file 1, channel 2, submode 0x64,
        // coding 0 is logged as 0x01026400.
        cdrom_log_event('s', 0,
                        uint32_t(header[1]) << 24 | uint32_t(header[2]) << 16 | uint32_t(header[3]) << 8 | header[4],
                        0);
        record_sector(lba, size, false, consumed, have_raw, header, udata);
    }
    d.last_lba = lba;
    // The first sector after a seek, stored or not, turns the seeking bit 0x40 into the reading
    // bit 0x20: 0x42 becomes 0x22.
    if (d.first_sector_pending && (d.stat & 0x40)) d.stat = uint8_t((d.stat & 0xBF) | 0x20);
    d.first_sector_pending = false;
    d.last_size = size;
    d.last_sector_mode = header[0];
    d.last_file = header[1];
    d.last_channel = header[2];
    d.last_submode = header[3];
    d.last_coding = header[4];
    d.last_mode = d.mode;
    d.last_frame = uint32_t(host_frame_counter);
    d.last_have_raw = have_raw;
    return store;
}

namespace {

// A sector that could not be read stops the read; the drive answers
// type 5 with the error and seek-error bits (when the guest has
// acknowledged the last interrupt; otherwise the read just stops).
void read_error() {
    g_read_error = false;
    cdrom_stop_reading();
    // Drops the reading, seeking and playing bits. The error bits added further down go into the
    // answer and are not kept in `stat`.
    d.stat = uint8_t(d.stat & 0x1F);
    cdrom_log_event('E', 0, uint32_t(cdrom_head_lba()), 0);
    if (d.irq_flag != 0) return;
    const uint8_t answer[2] = {uint8_t(d.stat | 0x05), 0x04};
    cdrom_set_response(answer, 2);
    cdrom_respond(5);
}

}  // namespace

bool cdrom_deliver_next_sector() {
    bool stored = cdrom_read_sector(d.read_msf[0], d.read_msf[1], d.read_msf[2]);
    // The error leaves before the head moves, so the position logged by read_error is that of the
    // failing sector.
    if (g_read_error) {
        read_error();
        return false;
    }
    advance_head();
    // The end of an XA file answers with type 4 in place of the data interrupt.
    if (d.xa_eof_pending) {
        d.xa_eof_pending = false;
        cdrom_set_response(&d.stat, 1);
        cdrom_respond(4);
        return true;
    }
    if (!stored) return false;
    cdrom_set_response(&d.stat, 1);
    // Points the read side at the sector just stored, passing over older unread ones, so the
    // refill and the interrupt refer to the same sector.
    d.ring_read = d.ring_write;
    cdrom_fifo_refill(false);
    d.data_sectors_signalled++;
    cdrom_respond(1);
    return true;
}

bool cdrom_buffer_next_sector(bool refill) {
    bool stored = cdrom_read_sector(d.read_msf[0], d.read_msf[1], d.read_msf[2]);
    if (g_read_error) {
        read_error();
        return false;
    }
    advance_head();
    if (stored && refill) {
        d.ring_read = d.ring_write;
        cdrom_fifo_refill(false);
    }
    return stored;
}

namespace {

bool route_index_valid() { return d.route_active_index >= 0 && d.route_active_index < d.route_count; }

void route_clear_state() {
    d.route_armed = false;
    d.route_active = false;
    d.route_next_entry = 0;
    d.route_armed_lba = -1;
    d.route_active_index = -1;
    d.route_last_match = -1;
}

}  // namespace

int32_t cdrom_head_lba() { return cdrom_msf_to_lba(d.read_msf[0], d.read_msf[1], d.read_msf[2]); }

// The ring, the data FIFO and `stat` are left alone: data already buffered can still be drained,
// and changing the status bits is up to the caller.
void cdrom_stop_reading() {
    d.reading = false;
    d.read_cmd = 0;
    d.read_delay = 0;
    d.read_due_cycle = 0;
    clear_int1();
}

// XA audio keeps real timing. Divisor 0 is the instant mode: `c` is ignored and the delay becomes
// an NTSC frame's cycles divided by `instant_rate`. Delays do not fall below 500 cycles: with
// divisor 4, 200000 gives 50000, while 1000 gives 500 and not 250.
int32_t cdrom_scale_delay(int32_t c) {
    if (d.xa_active) return c;
    if (d.divisor != 0) return std::max(c / d.divisor, 500);
    return std::max(int32_t(kCdromNtscFrame) / d.instant_rate, 500);
}

// The bits 0x48 are XA playback and the filter; such streams run at real speed. For other reads an
// active route's own rate comes before the divisor setting.
int32_t cdrom_read_period(int32_t c) {
    if (d.xa_active || (d.mode & 0x48)) return c;
    if (d.route_active) {
        int32_t rate = route_index_valid() ? d.routes[d.route_active_index].rate : 32;
        return std::max(int32_t(kCdromNtscFrame) / rate, 500);
    }
    return cdrom_scale_delay(c);
}

void cdrom_read_continue() { d.setloc_pending = false; }

// Everything buffered by an earlier read is discarded. The head moves only when a Setloc is
// pending; otherwise reading resumes where the head stands.
void cdrom_arm_read(uint8_t cmd) {
    d.stat &= uint8_t(~0x80);
    cdrom_cdda_stop();
    memset(&d.data_fifo, 0, sizeof d.data_fifo);
    // Withdraws the guest's data request: the FIFO is not filled again until bit 7 of `request` is
    // set anew.
    d.request &= 0x7F;
    for (auto &s : d.ring) s.size = s.consumed = 0;
    d.ring_read = d.ring_write = 0;
    clear_int1();
    if (d.mode & 0x40) {
        cdrom_xa_reset();
        cdrom_cdin_reset();
    }
    if (d.setloc_pending) {
        d.read_msf[0] = d.seek_msf[0];
        d.read_msf[1] = d.seek_msf[1];
        d.read_msf[2] = d.seek_msf[2];
        d.first_sector_pending = true;
    }
    d.setloc_pending = false;
    d.read_cmd = cmd;
    // The first sector takes longer than the later ones: two single-speed periods at single speed,
    // one at double speed (mode bit 0x80), before any scaling.
    int32_t delay = cdrom_read_period((d.mode & 0x80) ? int32_t(kCdromSectorSingle) : 2 * int32_t(kCdromSectorSingle));
    d.read_delay = delay;
    d.read_due_cycle = cdrom_now() + uint64_t(delay);
    d.reading = true;
    // After a move the status shows motor and seeking (0x42) until the first sector arrives;
    // without one it shows motor and reading (0x22) at once.
    if (d.first_sector_pending) d.stat = uint8_t((d.stat & 0xDD) | 0x42);
    else d.stat |= 0x22;
    cpu_event_record(9, 18, uint32_t(delay));
    cdrom_timing_count_delay(kCdCountReadStart, uint64_t(delay));
    cdrom_timing_stream_start();
    cdrom_bisect_trace_arm(cmd);
}

// Handles at most one sector per call, however many cycles are passed in.
void cdrom_read_tick(uint32_t cycles) {
    if (!d.reading) return;
    // The guest is behind when a data interrupt is held back, or when the last one is
    // unacknowledged and no DMA is emptying the FIFO.
    bool consumer_busy = d.int1_pending || (d.irq_flag != 0 && !dma_running());
    // A route waits as long as the guest needs. Returning before the countdown keeps the wait from
    // piling up as overdue time.
    if (d.route_active && consumer_busy) {
        d.route_consumer_waits++;
        d.route_consumer_wait_cycles += cycles;
        return;
    }
    uint64_t true_period = (d.mode & 0x80) ? kCdromSectorDouble : kCdromSectorSingle;
    // A read at changed speed also waits for a busy guest, but just until the hold has lasted one
    // real sector period; from then on the countdown runs as on a real drive. Streams and
    // whole-sector reads (mode bits 0x68) are not held. A zero `accel_hold_cycles` marks the start
    // of a hold, so each hold counts as one event.
    if (!d.xa_active && (d.mode & 0x68) == 0 && d.divisor != 1 && consumer_busy &&
        d.accel_hold_cycles < true_period) {
        d.accel_consumer_waits++;
        d.accel_consumer_wait_cycles += cycles;
        if (d.accel_hold_cycles == 0) d.accel_hold_events++;
        d.accel_hold_cycles += cycles;
        return;
    }
    d.read_delay -= int32_t(std::min<uint32_t>(cycles, 0x7FFFFFFF));
    if (d.read_delay > 0) return;

    // Every sector the head reaches gets a timing record; those that reach
    // the guest as data carry the data flag.
    const uint64_t record = cdrom_timing_record_open(cdrom_head_lba());
    // Three ways for a due sector: flag clear, it is delivered with its interrupt; DMA running, it
    // goes to the ring and, if empty, the FIFO without one; otherwise it is buffered and its
    // interrupt held back.
    if (d.irq_flag == 0) {
        if (d.data_fifo.size > 0 && d.data_fifo.consumed < d.data_fifo.size)
            cdrom_log_event('O', 0, uint32_t(d.data_fifo.consumed), 0);
        if (cdrom_deliver_next_sector()) {
            cdrom_timing_flag(record, kCdTimingData);
            cdrom_timing_stamp_armed(record);
        }
    } else if (dma_running()) {
        if (cdrom_buffer_next_sector(true)) cdrom_timing_flag(record, kCdTimingData | kCdTimingDmaRefill);
    } else if (cdrom_buffer_next_sector(false)) {
        cdrom_timing_flag(record, kCdTimingData | kCdTimingPended);
        // One interrupt can be held back at a time, so a second sector replaces the first. The old
        // record is marked lost before `int1_timing_seq` is overwritten below.
        if (d.int1_pending) {
            d.int1_lost++;
            cdrom_log_event('P', 0, uint32_t(d.last_lba), 0);
            cdrom_timing_flag(uint64_t(d.int1_timing_seq), kCdTimingLost);
        }
        d.int1_pended++;
        d.int1_pending = true;
        // Status and slot are saved as they are now, since later sectors may change both before
        // the interrupt is raised.
        d.int1_stat = d.stat;
        d.int1_slot = d.ring_write;
        d.int1_timing_seq = int64_t(record);
    }
    // Reading may have stopped (auto-pause at an XA end of file).
    if (!d.reading) return;
    d.accel_hold_cycles = 0;
    int32_t period = cdrom_read_period(int32_t(true_period));
    // The overshoot is carried over to keep the average rate: -300 with a period of 5000 gives
    // 4700. When a whole period or more was missed, as with -6000, a fresh period starts and the
    // lost sectors are not caught up.
    d.read_delay = d.read_delay + period > 0 ? d.read_delay + period : period;
    d.read_due_cycle = cdrom_now() + uint64_t(d.read_delay);
}

// Raises the held-back data interrupt once its time has come; a due cycle of 0 means none is
// scheduled.
void cdrom_int1_step() {
    if (d.int1_due_cycle == 0 || cdrom_now() < d.int1_due_cycle) return;
    d.int1_due_cycle = 0;
    if (!d.int1_pending || d.irq_flag != 0) return;
    cdrom_set_response(&d.int1_stat, 1);
    // Selects the slot saved with the interrupt; `ring_write` may have moved on since.
    d.ring_read = d.int1_slot;
    cdrom_fifo_refill(false);
    // clear_int1 is not used here because it would reset `int1_timing_seq`, which the last line
    // still needs.
    d.int1_pending = false;
    d.data_sectors_signalled++;
    cdrom_respond(1);
    cdrom_timing_stamp_armed(uint64_t(d.int1_timing_seq));
}

// Copies the slot at `ring_read` when the guest requests data and the FIFO has been read out; a
// partly read FIFO is not overwritten. A slot is handed over once, unless `force` asks for a
// consumed one again.
void cdrom_fifo_refill(bool force) {
    if (!(d.request & 0x80)) return;
    if (d.data_fifo.size > 0 && d.data_fifo.consumed < d.data_fifo.size) return;
    CdromSectorSlot &s = d.ring[d.ring_read & 7];
    if (s.size < 1 || (!force && s.consumed >= s.size)) return;
    memcpy(d.data_fifo.data, s.data, sizeof s.data);
    d.data_fifo.size = s.size;
    d.data_fifo.consumed = 0;
    s.consumed = s.size;
    fifo_lba = slot_lba[d.ring_read & 7];
}

// Not a plain query: during a DMA it may refill the FIFO, and it counts a starved ring when the
// FIFO stays empty although the ring indexes differ.
bool cdrom_dma_ready() {
    bool empty = d.data_fifo.size <= 0 || d.data_fifo.consumed >= d.data_fifo.size;
    if (dma_running() && (d.request & 0x80) && empty) {
        cdrom_fifo_refill(false);
        empty = d.data_fifo.size <= 0 || d.data_fifo.consumed >= d.data_fifo.size;
    }
    if (!(d.request & 0x80)) return false;
    if (empty && d.ring_read != d.ring_write) d.ring_starved++;
    return d.data_fifo.size - d.data_fifo.consumed >= 4;
}

// With fewer than four bytes left it returns 0 and leaves the read position where it was.
uint32_t cdrom_dma_read_word() {
    if (!(d.request & 0x80) || d.data_fifo.size - d.data_fifo.consumed < 4) return 0;
    const uint8_t *p = d.data_fifo.data + d.data_fifo.consumed;
    d.data_fifo.consumed += 4;
    note_delivery();
    uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    if (cdrom_dma_trace_on()) cdrom_log_event('D', 0, word, 4);
    return word;
}

// Counts whole words and rounds down, where cdrom_dma_words rounds up: with 2046 bytes left this
// gives 511 and the other 512.
uint32_t cdrom_dma_words_ready() {
    if (!(d.request & 0x80) || d.data_fifo.size <= d.data_fifo.consumed) return 0;
    return uint32_t(d.data_fifo.size - d.data_fifo.consumed) / 4;
}

uint32_t cdrom_dma_words() {
    // What the CPU has already read through the data register is gone: a
    // transfer sized by the drive takes only what is left.
    if (d.data_fifo.size > d.data_fifo.consumed) return uint32_t(d.data_fifo.size - d.data_fifo.consumed + 3) / 4;
    // With nothing left in the FIFO the size is that of a full sector in the current mode: 2340 /
    // 4 = 585 or 2048 / 4 = 512.
    return (d.mode & 0x20) ? 585 : 512;
}

// ---- speed settings ----

void cdrom_set_pending_divisor(int32_t divisor) {
    // Anything but 0, 2 and 4 becomes 1, so 3 means normal speed. A read under way keeps its
    // divisor until the commit.
    d.pending_divisor = (divisor == 0 || divisor == 2 || divisor == 4) ? divisor : 1;
}
void cdrom_commit_read_divisor() { d.divisor = d.pending_divisor; }
// The lower limit of 1 matters because the rate is used as a divisor in cdrom_scale_delay.
void cdrom_set_instant_rate(int32_t n) { d.instant_rate = std::clamp(n, 1, 4096); }
int32_t cdrom_get_instant_rate() { return d.instant_rate; }

// ---- warm routes ----

void cdrom_add_warm_route(int32_t arm_lba, const int32_t *lbas, int32_t count, int32_t rate) {
    // A route that does not fit the fixed arrays (64 addresses, 16 routes) or has no valid start
    // is ignored without notice.
    if (!lbas || count < 1 || count > 64 || arm_lba < 0 || d.route_count >= 16) return;
    CdromWarmRoute &r = d.routes[d.route_count++];
    r.arm_lba = arm_lba;
    memset(r.lbas, 0, sizeof r.lbas);
    memcpy(r.lbas, lbas, size_t(count) * sizeof *lbas);
    r.count = count;
    r.rate = std::clamp(rate, 1, 4096);
    d.route_configured = true;
    // Adding a route also switches routes back on and drops any match in progress.
    d.route_enabled = true;
    route_clear_state();
}

void cdrom_route_enable(bool enabled) {
    d.route_enabled = enabled;
    if (!enabled) route_clear_state();
}

// Follows the target addresses through a route. For one armed at 500 with entries 600 and 700: 500
// arms it, 600 activates it, 700 moves it on, and 800 then ends it as a mismatch. An arming
// address is tested first, so it restarts matching even in the middle of another route.
void cdrom_route_match(int32_t h) {
    if (!d.route_configured || !d.route_enabled) return;
    for (int i = 0; i < d.route_count; i++) {
        if (d.routes[i].arm_lba == h) {
            d.route_armed = true;
            d.route_armed_lba = h;
            d.route_active = false;
            d.route_active_index = -1;
            d.route_next_entry = 0;
            d.route_last_match = h;
            return;
        }
    }
    if (d.route_active) {
        // The same target given twice in a row is neither progress nor a mismatch.
        if (h == d.route_last_match) return;
        const CdromWarmRoute *r = route_index_valid() ? &d.routes[d.route_active_index] : nullptr;
        if (r && d.route_next_entry < r->count && r->lbas[d.route_next_entry] == h) {
            d.route_last_match = h;
            d.route_next_entry++;
            return;
        }
        route_clear_state();
        d.route_mismatches++;
        return;
    }
    if (d.route_armed) {
        // Several routes may share an arming address; the first entry tells them apart, and the
        // one added earliest wins.
        int found = -1;
        for (int i = 0; i < d.route_count; i++)
            if (d.routes[i].arm_lba == d.route_armed_lba && d.routes[i].lbas[0] == h) {
                found = i;
                break;
            }
        // Arming is good for one address: whether or not a route is found, the next attempt needs
        // the arming address again.
        d.route_armed = false;
        d.route_armed_lba = -1;
        if (found < 0) {
            d.route_mismatches++;
            return;
        }
        d.route_active = true;
        d.route_active_index = found;
        d.route_matches++;
        d.route_next_entry = 1;
        d.route_last_match = h;
    }
}

// ---- status queries ----

bool cdrom_xa_active() { return d.xa_active; }
bool cdrom_data_reading() { return d.reading && !d.xa_active; }
int cdrom_data_active() {
    if (d.xa_active) return 0;
    if (d.reading) return 1;
    // Stays active for 30 host frames after the last stored sector, bridging short gaps between
    // reads. A sector stored in frame 100 leaves 101 here, so frame 130 gives 30 and still counts,
    // and frame 131 does not.
    return d.last_burst_frame != 0 && host_frame_counter + 1 - d.last_burst_frame <= 30 ? 1 : 0;
}
bool cdrom_streaming_active() { return d.xa_active || (d.reading && (d.mode & 0x68)); }
int32_t cdrom_setloc_lba() { return d.setloc_lba; }
int32_t cdrom_last_lba() { return d.last_lba; }
int cdrom_last_read_lba() { return d.last_lba; }
int64_t cdrom_seek_generation() { return d.seek_generation; }
// Counts data interrupts raised, at once or held back; sectors buffered during a DMA are not
// included.
int64_t cdrom_data_sector_count() { return int64_t(d.data_sectors_signalled); }
