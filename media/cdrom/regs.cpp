// Register bank, command set and response/interrupt scheduling.
#include <algorithm>
#include <cstring>

#include "core/machine/clock.h"
#include "core/machine/dma.h"
#include "core/diag/event_ring.h"
#include "core/machine/irq.h"
#include "media/cdrom/diag.h"
#include "media/cdrom/drive.h"
#include "media/cdrom/drive_ref.h"
#include "media/disc/facade.h"
#include "media/disc/image.h"

// Answers guest reads and writes of the four CD-ROM registers and runs the commands written
// through them. A command fills the response buffer and calls cdrom_respond, which sets irq_flag;
// slower commands also book a second answer that cdrom_complete_pending gives later. There is one
// response buffer and one flag, so a deferred answer or queued command waits until the guest has
// acknowledged the last one. cdrom_advance moves all of this forward with time, while
// cdrom_cycles_to_event tells the scheduler when it next has work.
CdromDrive g_cdrom;

namespace {

// Cycle counts measured from cdrom_now(). The two seek values pass through scale_seek first; the
// others are used as they stand.
constexpr uint32_t kInitDelay = 131072;
constexpr uint32_t kGetIdDelay = 33868;
constexpr uint32_t kReadTocDelay = 30000000;
constexpr uint32_t kFarSeek = 1806336;
constexpr uint32_t kNearSeek = 2048;

void push(uint8_t b) {
    // Bytes past the sixteenth are dropped without notice.
    if (d.response_count < 16) d.response[d.response_count++] = b;
}

void clear_response() {
    d.response_read = 0;
    d.response_count = 0;
}

void clear_params() { d.param_count = 0; }

// There is a single slot for second answers, so a new booking replaces the old. The delay is the
// earliest moment: cdrom_complete_pending also waits for the first answer to be acknowledged.
void schedule_second(uint8_t cmd, uint32_t delay) {
    switch (cmd) {
    case 0x07: cdrom_timing_count_delay(kCdCountMotor, delay); break;
    case 0x08: cdrom_timing_count_delay(kCdCountStop, delay); break;
    case 0x09: cdrom_timing_count_delay(kCdCountPause, delay); break;
    case 0x15:
    case 0x16: cdrom_timing_count_delay(kCdCountSeek, delay); break;
    default: break;
    }
    d.pending_cmd = cmd;
    d.pending_active = true;
    d.pending_phase = 1;
    d.pending_due_cycle = cdrom_now() + delay;
}

// Seek time scaled by the load-acceleration divisor (never by XA).
uint32_t scale_seek(uint32_t cycles) {
    // A divisor of 4 turns the far seek of 1806336 into 451584, while 8 would turn the near seek
    // of 2048 into 256, which is raised to the floor of 500.
    if (d.divisor != 0) return std::max<uint32_t>(cycles / uint32_t(d.divisor), 500);
    // With divisor 0 the cycles argument is ignored, so near and far seeks cost the same.
    // instant_rate must not be 0 here.
    return std::max<uint32_t>(kCdromNtscFrame / uint32_t(d.instant_rate), 500);
}

// The delay grows with the distance from the start of the disc, and a drive neither reading nor
// playing gets a flat 5000. At sector 4500, h is 42596, giving 1167180 with mode bit 0x80 set and
// 2334360 without it.
uint32_t pause_delay() {
    int32_t p;
    if (d.reading) p = cdrom_head_lba();
    else if (d.stat & 0xA0) p = d.last_lba;
    else return 5000;
    // The product needs 64 bits: it passes the 32-bit limit from about sector 100831 on.
    uint64_t h = uint64_t(std::max(p, 0)) * 42596 / 4500;
    return uint32_t((d.mode & 0x80) ? h + 1124584 : 2 * h + 2249168);
}

void stop_all_playback() {
    d.stat &= uint8_t(~0x80);
    cdrom_stop_reading();
    cdrom_cdda_stop();
    cdrom_xa_reset();
    cdrom_cdin_reset();
}

// Throws away bytes already pushed. stat_or goes into the reply only and d.stat keeps its value; a
// negative extra means a one-byte reply.
void error(uint8_t stat_or, int extra = -1) {
    clear_response();
    push(uint8_t(d.stat | stat_or));
    if (extra >= 0) push(uint8_t(extra));
    cdrom_respond(5);
}

// Appends to the buffer without clearing it, so the caller must have emptied it first. Type 3
// marks a first answer, 2 a second one.
void answer_stat(uint8_t type = 3) {
    push(d.stat);
    cdrom_respond(type);
}

// Expects the 150-sector offset to be included already. 4650 gives the bytes 01 02 00: one minute,
// two seconds, no frames.
void push_msf(int32_t lba_abs) {
    int32_t a = std::max(lba_abs, 0);
    push(cdrom_to_bcd(a / 4500 % 100));
    push(cdrom_to_bcd(a / 75 % 60));
    push(cdrom_to_bcd(a % 75));
}

bool valid_bcd(uint8_t b) { return (b & 15) <= 9 && (b >> 4) <= 9; }

void cmd_setloc(const uint8_t *p, int n) {
    // Too few parameters still get a normal answer, but the target stays as it was.
    if (n < 3) {
        answer_stat();
        return;
    }
    // Once both digits are known to be valid, BCD bytes sort like the decimals they hold, so the
    // limits can be compared directly.
    if (!valid_bcd(p[0]) || !valid_bcd(p[1]) || !valid_bcd(p[2]) || p[1] > 0x59 || p[2] > 0x74) {
        error(1, 0x10);
        return;
    }
    // Must be worked out before seek_msf is overwritten, because the fallback measures from the
    // previous target.
    int32_t ref = d.last_lba >= 0 ? d.last_lba : cdrom_msf_to_lba(d.seek_msf[0], d.seek_msf[1], d.seek_msf[2]);
    d.seek_msf[0] = uint8_t(cdrom_from_bcd(p[0]));
    d.seek_msf[1] = uint8_t(cdrom_from_bcd(p[1]));
    d.seek_msf[2] = uint8_t(cdrom_from_bcd(p[2]));
    d.setloc_lba = cdrom_msf_to_lba(d.seek_msf[0], d.seek_msf[1], d.seek_msf[2]);
    int32_t dist = d.setloc_lba - ref;
    // A move from sector 1000 to 1016 is still near; 1017 is far. cmd_seek picks its delay from
    // this.
    d.far_seek = (dist < 0 ? -dist : dist) > 16;
    d.setloc_pending = true;
    d.seek_generation++;
    cdrom_route_match(d.setloc_lba);
    answer_stat();
}

void cmd_play(const uint8_t *p, int n) {
    if (!cdrom_have_disc()) {
        error(1);
        return;
    }
    const DiscImage *img = d.disc;
    int count = disc_track_count(img);
    int track = 0;
    int32_t pos;
    // A missing parameter or track 0 means play from the current target instead of a track start.
    bool with_track = n >= 1 && cdrom_from_bcd(p[0]) != 0;
    if (with_track) {
        track = cdrom_from_bcd(p[0]);
        pos = int32_t(disc_track_start(img, track));
    } else {
        pos = d.setloc_lba != -1 ? d.setloc_lba : cdrom_msf_to_lba(d.seek_msf[0], d.seek_msf[1], d.seek_msf[2]);
        // Keeps the last track whose pregap begins at or before pos. With pregaps at 0, 10000 and
        // 20000, position 12000 gives track 2; a position before the first pregap leaves track at
        // 0.
        for (int t = 1; t <= count; t++) {
            if (int64_t(disc_track_pregap(img, t)) > pos) break;
            track = t;
        }
    }
    if (track >= 1 && track <= count && disc_track_attr(img, track) != 0) {
        cdrom_stop_reading();
        cdrom_cdin_reset();
        cdrom_cdda_start(track, pos);
    } else if (with_track) {
        error(1, 0x10);
        return;
    } else {
        cdrom_stop_reading();
    }
    d.cdda_end_pending = false;
    // The mask drops 0x80, 0x40 and 0x20 so that a former read or seek state cannot linger: 0x22
    // becomes 0x82.
    d.stat = uint8_t((d.stat & 0x1D) | 0x82);
    answer_stat();
}

void cmd_read(uint8_t cmd) {
    if (!cdrom_have_disc()) {
        error(1);
        return;
    }
    // A repeated read command must not restart a read under way. It is armed anew only when idle,
    // or when Setloc has named a sector other than the one under the head.
    if (d.reading && (!d.setloc_pending || cdrom_head_lba() == d.setloc_lba)) {
        cdrom_read_continue();
    } else {
        cdrom_arm_read(cmd);
    }
    answer_stat();
}

void cmd_seek(uint8_t cmd) {
    if (!cdrom_have_disc()) {
        error(5);
        return;
    }
    d.seek_generation++;
    cdrom_stop_reading();
    cdrom_xa_reset();
    cdrom_cdin_reset();
    d.read_msf[0] = d.seek_msf[0];
    d.read_msf[1] = d.seek_msf[1];
    d.read_msf[2] = d.seek_msf[2];
    cdrom_cdda_stop();
    // 0x40 stays set while the seek is in progress; cdrom_complete_pending swaps it for 0x20.
    d.stat = uint8_t((d.stat & 0x3F) | 0x40);
    answer_stat();
    schedule_second(cmd, scale_seek(d.far_seek ? kFarSeek : kNearSeek));
}

void cmd_getloc_l() {
    if (d.first_sector_pending) {
        error(1, 0x80);
        return;
    }
    // -1 means no sector has been recorded, so the head position stands in. Adding 150 turns the
    // sector number into an absolute disc time.
    push_msf((d.last_lba != -1 ? d.last_lba : cdrom_head_lba()) + 150);
    push(d.last_sector_mode ? d.last_sector_mode : 2);
    push(d.last_file);
    push(d.last_channel);
    push(d.last_submode);
    push(d.last_coding);
    cdrom_respond(3);
}

// Reports the time within the track and then the absolute time. For audio at 9225 in a track
// starting at 9000, those are 00 03 00 and 02 05 00. Without audio playing, the head is reported
// as if in track 1 starting at 0.
void cmd_getloc_p() {
    int32_t track = 1, pos = cdrom_head_lba(), start = 0;
    if (d.cdda_playing) {
        track = d.cdda_track;
        pos = d.cdda_lba;
        start = int32_t(disc_track_start(d.disc, track));
    }
    push(cdrom_to_bcd(track % 100));
    push(0x01);
    // A position ahead of the track start, as in a pregap, reads as zero.
    int32_t rel = std::max(pos - start, 0);
    push(cdrom_to_bcd(rel / 4500 % 100));
    push(cdrom_to_bcd(rel / 75 % 60));
    push(cdrom_to_bcd(rel % 75));
    push_msf(pos + 150);
    cdrom_respond(3);
}

void cmd_gettd(const uint8_t *p, int n) {
    if (!cdrom_have_disc()) {
        error(1, 0x80);
        return;
    }
    uint32_t lba;
    // No parameter, 0xAA and track 0 all ask for the lead-out.
    if (n < 1 || p[0] == 0xAA || cdrom_from_bcd(p[0]) == 0) lba = disc_leadout(d.disc);
    else lba = disc_track_start(d.disc, cdrom_from_bcd(p[0]));
    uint32_t a = lba + 150;
    // Only minutes and seconds are returned, so the frame part is cut off: sector 0 becomes 150
    // and reads 00 02.
    push(d.stat);
    push(cdrom_to_bcd(int32_t(a / 4500 % 100)));
    push(cdrom_to_bcd(int32_t(a / 75 % 60)));
    cdrom_respond(3);
}

}  // namespace

// Both callers here make sure irq_flag is 0 first, since the response buffer is wiped before the
// new answer is built. Each case gives its first answer at once, and the parameters are cleared
// afterwards so the next command starts with none.
void cdrom_execute_command(uint8_t cmd) {
    cpu_event_record(9, 17, cmd);
    cdrom_log_event('C', 0, cmd, 0);
    // A new command cancels a second answer still to come.
    if (d.pending_active) cdrom_log_event('X', 0, d.pending_cmd, 0);
    d.pending_active = false;
    d.pending_due_cycle = 0;
    int n = std::clamp(d.param_count, 0, 16);
    uint8_t p[16];
    // Copies all sixteen bytes whatever the count, so handlers must check n before trusting an
    // entry.
    memcpy(p, d.params, sizeof p);
    clear_response();

    switch (cmd) {
    case 0x01:  // Getstat
        d.stat |= cdrom_have_disc() ? 0x02 : 0x10;
        answer_stat();
        // The latch is dropped after the answer has been pushed, so the first Getstat after the
        // lid closes still shows 0x10 and the next one does not.
        if (!d.lid_open && d.shell_open_latch) {
            d.shell_open_latch = false;
            d.stat &= uint8_t(~0x10);
        }
        break;
    case 0x02: cmd_setloc(p, n); break;
    case 0x03: cmd_play(p, n); break;
    case 0x06:
    case 0x1B: cmd_read(cmd); break;
    case 0x07:  // MotorOn
        if (d.stat & 0x02) {
            error(1, 0x20);
        } else {
            answer_stat();
            schedule_second(cmd, uint32_t(cdrom_scale_delay(30000)));
        }
        break;
    case 0x08:  // Stop
        stop_all_playback();
        d.stat &= 0x1F;
        answer_stat();
        schedule_second(cmd, uint32_t(cdrom_scale_delay(30000)));
        break;
    case 0x09: {  // Pause
        // Must come before stop_all_playback, which clears the 0x80 bit and stops the read that
        // pause_delay looks at.
        uint32_t delay = pause_delay();
        stop_all_playback();
        d.stat &= 0x1F;
        answer_stat();
        schedule_second(cmd, delay);
        break;
    }
    case 0x0A:  // Init
        stop_all_playback();
        d.stat = cdrom_have_disc() ? 0x02 : 0x10;
        answer_stat();
        schedule_second(cmd, kInitDelay);
        break;
    case 0x0B: d.muted = true; answer_stat(); break;
    case 0x0C: d.muted = false; answer_stat(); break;
    case 0x0D:  // Setfilter
        if (n >= 2) {
            d.filter_file = p[0];
            d.filter_channel = p[1];
            cdrom_xa_reset();
        }
        answer_stat();
        break;
    case 0x0E:  // Setmode
        if (n >= 1) {
            d.mode = p[0];
            // With bit 0x40 off, XA audio already decoded or buffered must not play on.
            if (!(d.mode & 0x40)) {
                cdrom_xa_reset();
                cdrom_cdin_reset();
            }
        }
        answer_stat();
        break;
    case 0x0F:  // Getparam
        push(d.stat);
        push(d.mode);
        push(0x00);
        push(d.filter_file);
        push(d.filter_channel);
        cdrom_respond(3);
        break;
    case 0x10: cmd_getloc_l(); break;
    case 0x11: cmd_getloc_p(); break;
    case 0x13: {  // GetTN
        // Reports at least one track, even when the image has none.
        int last = std::max(disc_track_count(d.disc), 1);
        push(d.stat);
        push(0x01);
        push(cdrom_to_bcd(last % 100));
        cdrom_respond(3);
        break;
    }
    case 0x14: cmd_gettd(p, n); break;
    case 0x15:
    case 0x16: cmd_seek(cmd); break;
    case 0x19:  // Test
        if (n >= 1 && p[0] == 0x20) {
            for (uint8_t b : {0x94, 0x09, 0x19, 0xC0}) push(b);
            cdrom_respond(3);
        } else {
            answer_stat();
        }
        break;
    case 0x1A:  // GetID
        answer_stat();
        schedule_second(cmd, kGetIdDelay);
        break;
    case 0x1E:  // ReadTOC
        answer_stat();
        schedule_second(cmd, kReadTocDelay);
        break;
    default: error(1); break;
    }
    cdrom_history_record('C', cmd, p, n);
    clear_params();
    cdrom_irq_poll();
}

// A late acknowledge delays the second answer instead of letting it overwrite the first. The slot
// is freed before answering, so the answer is given once.
void cdrom_complete_pending() {
    if (!d.pending_active || cdrom_now() < d.pending_due_cycle || d.irq_flag != 0) return;
    d.pending_active = false;
    d.pending_due_cycle = 0;
    clear_response();
    switch (d.pending_cmd) {
    case 0x07: d.stat |= 0x02; answer_stat(2); break;
    // Stop also drops 0x02, the motor bit, while Pause below keeps it: from 0x22, Stop leaves 0x00
    // and Pause 0x02.
    case 0x08: d.stat &= 0x1D; answer_stat(2); break;
    case 0x09: d.stat &= 0xDF; answer_stat(2); break;
    case 0x15:
    case 0x16:
        d.stat = uint8_t((d.stat & 0xBF) | 0x20);
        // The target has been reached, so a later read need not treat it as a new one.
        d.far_seek = false;
        d.setloc_pending = false;
        answer_stat(2);
        break;
    case 0x1A:
        if (cdrom_have_disc()) {
            for (uint8_t b : {d.stat, uint8_t(0x00), uint8_t(0x20), uint8_t(0x00)}) push(b);
            for (char c : d.region) push(uint8_t(c));
            cdrom_respond(2);
        } else {
            push(uint8_t(d.stat | 0x08));
            push(0x80);
            cdrom_respond(5);
        }
        break;
    default: answer_stat(2); break;  // Init, ReadTOC
    }
    cdrom_irq_poll();
}

void cdrom_run_queued() {
    if (!d.queued || d.irq_flag != 0) return;
    // Restores the parameters saved with the command, as the live buffer was emptied when it was
    // queued.
    memcpy(d.params, d.queued_params, sizeof d.params);
    d.param_count = d.queued_count;
    d.queued = false;
    cdrom_execute_command(d.queued_cmd);
}

void cdrom_lid_error() {
    if (!d.lid_error_pending || d.irq_flag != 0) return;
    d.stat = 0x11;
    clear_response();
    push(0x11);
    push(0x08);
    d.lid_error_pending = false;
    cdrom_respond(5);
}

// The lid closes only after the error has been delivered and the delay has run out. Closing turns
// a stat of 0x11 into 0x12 with a disc, leaving 0x10 for Getstat to report.
void cdrom_lid_step() {
    cdrom_lid_error();
    if (d.lid_error_pending || !d.lid_open || cdrom_now() < d.lid_close_cycle) return;
    d.lid_open = false;
    d.lid_close_cycle = 0;
    d.stat = uint8_t((d.stat & 0x1E) | 0x10 | (d.disc ? 0x02 : 0x00));
    cdrom_log_event('w', 0, d.disc ? 1 : 0, 0);
}

namespace {

// Writing a one clears that flag bit. With flag 3, writing 7 clears it all, but writing 1 leaves
// 2, which still holds back later answers. The lid error gets the first chance at the freed flag.
void acknowledge(uint8_t value) {
    uint8_t old = d.irq_flag;
    d.irq_flag &= uint8_t(~(value & 0x1F));
    if (old != 0 && (old & ~value & 0x1F) == 0) {
        d.irq_delivered = false;
        cdrom_lid_error();
    }
    if (value & 0x40) clear_params();
    // Zero means no time has been set, so a due time already running is not pushed back by another
    // acknowledge.
    if (d.int1_pending && d.int1_due_cycle == 0) d.int1_due_cycle = cdrom_now() + 500;
    // A second answer that is due must go out before the queued command, because starting a
    // command cancels it. If it is sent, irq_flag is set again and the queued command keeps
    // waiting.
    cdrom_complete_pending();
    cdrom_run_queued();
}

// A register store may schedule a response sooner than the deadline the
// scheduler placed before the store; place it again (devices are caught up
// to now by the bus before every store).
void reschedule() {
    if (!cpu_events_running && cpu_device_cycle == cpu_cycle_counter && cpu_deferred_cycles == 0)
        cpu_schedule_next_event();
}

// Returns 0 for times already past, and caps long waits at 0x7FFFFFFF so that the 64-bit
// difference is not cut short.
uint32_t cycles_until(uint64_t when, uint64_t now) {
    if (when <= now) return 0;
    uint64_t diff = when - now;
    return diff >= 0x80000000ull ? 0x7FFFFFFFu : uint32_t(diff);
}

}  // namespace

uint64_t cdrom_now() { return cpu_cycle_counter; }

bool cdrom_have_disc() { return d.disc != nullptr && !d.lid_open; }

void cdrom_set_response(const uint8_t *bytes, int count) {
    clear_response();
    for (int i = 0; i < count; i++) push(bytes[i]);
}

// The flag is visible to register reads at once, but the interrupt itself waits for
// kCdromResponseDelay. A type masked by irq_enable still sets the flag, and blocks later answers
// until acknowledged.
void cdrom_respond(uint8_t type) {
    d.response_seq++;
    d.irq_due_cycle = cdrom_now() + kCdromResponseDelay;
    d.irq_flag = type;
    d.irq_delivered = false;
    cpu_event_record(10, 19, type);
    cdrom_log_event('I', 0, type, 0);
    if ((type & d.irq_enable & 7) == 0) cdrom_log_event('f', 0, type, 0);
    cdrom_irq_poll();
}

// Can be called as often as needed: irq_delivered lets each response raise the interrupt once. A
// masked response is raised by a later poll if the guest enables it before acknowledging.
void cdrom_irq_poll() {
    if (cdrom_now() < d.irq_due_cycle || (d.irq_flag & d.irq_enable & 7) == 0 || d.irq_delivered) return;
    irq_raise(IRQ_CDROM, d.irq_flag);
    cdrom_log_event('F', 0, d.irq_flag, 0);
    if ((d.irq_flag & 7) == 1) cdrom_timing_intc_seen();
    d.irq_delivered = true;
    d.delivered_seq = d.response_seq;
    cpu_irq_trace_record(3, 2);
}

namespace {
uint32_t register_read(uint32_t address) {
    switch (address & 3) {
    case 0: {
        uint32_t v = d.index;
        // With empty buffers and index 0 the status reads 0x18; one unread response byte makes it
        // 0x38.
        if (d.param_count == 0) v |= 0x08;
        if (d.param_count < 16) v |= 0x10;
        if (d.response_read < d.response_count) v |= 0x20;
        bool fifo_data = d.data_fifo.size > 0 && d.data_fifo.consumed < d.data_fifo.size;
        if ((d.request & 0x80) && fifo_data) v |= 0x40;
        if ((d.request & 0x80) && !fifo_data && d.ring_read != d.ring_write) d.ring_starved++;
        if (d.queued) v |= 0x80;
        return v;
    }
    // Reading takes the byte out of the buffer; an empty buffer gives 0.
    case 1: return d.response_read < d.response_count ? d.response[d.response_read++] : 0;
    case 2:
        if (!(d.request & 0x80)) return 0;
        if (d.data_fifo.consumed < d.data_fifo.size) {
            cdrom_delivered_note_read();
            return d.data_fifo.data[d.data_fifo.consumed++];
        }
        if (d.ring_read != d.ring_write) d.ring_starved++;
        return 0;
    // The flag register reads with its top three bits set, so flag 3 gives 0xE3.
    default: return (d.index & 1) ? uint32_t(d.irq_flag | 0xE0) : d.irq_enable;
    }
}
}  // namespace

uint32_t cdrom_read(uint32_t address) {
    // Reads can consume response or data bytes, so the register is read once and the trace reuses
    // the value.
    uint32_t v = register_read(address);
    if (cdrom_register_trace_on) cdrom_log_event('R', address, v, 1);
    return v;
}

void cdrom_write(uint32_t address, uint32_t value) {
    uint8_t v = uint8_t(value);
    if (cdrom_register_trace_on) cdrom_log_event('W', address, v, 1);
    // Joins register and bank into one number: register 2 with index 1 is 2 * 4 + 1 = 9. This
    // relies on index staying within 0 to 3, which the first case ensures.
    switch ((address & 3) << 2 | d.index) {
    case 0x0: case 0x1: case 0x2: case 0x3:
        // Selecting a register bank changes no timing: the deadline stands.
        d.index = v & 3;
        return;
    case 0x4:  // command
        if (d.irq_flag == 0) {
            cdrom_execute_command(v);
        } else {
            // Only one command can wait; a second write before the acknowledge replaces it. Its
            // parameters are saved apart so that the live buffer can be emptied.
            d.queued_cmd = v;
            d.queued_count = std::clamp(d.param_count, 0, 16);
            memcpy(d.queued_params, d.params, sizeof d.params);
            d.queued = true;
            cdrom_log_event('Q', 0, v, 0);
            cdrom_history_record('Q', v, d.queued_params, d.queued_count);
            clear_params();
        }
        break;
    // Volume bytes are staged here and take effect together when 0x20 is written in case 0xF.
    case 0x7: d.cd_volume_next[3] = v; break;
    case 0x8:
        if (d.param_count < 16) d.params[d.param_count++] = v;
        break;
    case 0x9: d.irq_enable = v & 0x1F; break;
    case 0xA: d.cd_volume_next[0] = v; break;
    case 0xB: d.cd_volume_next[2] = v; break;
    case 0xC:
        d.request = v;
        if (v & 0x80) {
            // Unread data is kept when the request bit is set again; clearing the bit discards it.
            if (d.data_fifo.size <= 0 || d.data_fifo.consumed >= d.data_fifo.size) cdrom_fifo_refill(true);
        } else {
            d.data_fifo.size = 0;
            d.data_fifo.consumed = 0;
        }
        break;
    case 0xD: acknowledge(v); break;
    case 0xE: d.cd_volume_next[1] = v; break;
    case 0xF:
        if (v & 0x20) memcpy(d.cd_volume, d.cd_volume_next, 4);
        break;
    default: break;  // 0x1F801801 with index 1 or 2
    }
    reschedule();
}

// Order matters: a step that answers sets irq_flag and so holds back the later ones that need it
// clear. Answers already owed therefore go before a new sector is read.
void cdrom_advance(uint32_t cycles) {
    cdrom_lid_step();
    cdrom_irq_poll();
    cdrom_complete_pending();
    cdrom_run_queued();
    cdrom_int1_step();
    cdrom_read_tick(cycles);
    cdrom_cdda_pump(cycles);
    if (d.xa_eof_pending && d.irq_flag == 0) {
        d.xa_eof_pending = false;
        clear_response();
        answer_stat(4);
    }
    cdrom_lid_step();
    cdrom_irq_poll();
}

uint32_t cdrom_cycles_to_event(uint32_t mask) {
    if (!(mask & 4)) return 0xFFFFFFFFu;
    uint64_t now = cdrom_now();
    uint32_t best = 0xFFFFFFFFu;
    // A response already raised waits for the guest's acknowledge, not for time.
    if ((d.irq_flag & d.irq_enable & 7) && !d.irq_delivered) best = std::min(best, cycles_until(d.irq_due_cycle, now));
    if (d.pending_active) {
        // An overdue answer blocked by irq_flag sets no deadline, because the acknowledge itself
        // completes it. Returning 0 there would wake the scheduler again and again for nothing.
        if (d.pending_due_cycle > now) best = std::min(best, cycles_until(d.pending_due_cycle, now));
        else if (d.irq_flag == 0) best = 0;
    }
    if (d.int1_due_cycle != 0) best = std::min(best, cycles_until(d.int1_due_cycle, now));
    if (d.reading && d.read_delay > 0) {
        // While a route is active, a held sector waits on the guest rather than on time, so its
        // read delay is left out.
        bool route_hold = d.route_active && (d.int1_pending || (d.irq_flag != 0 && !dma_cdrom_busy()));
        if (!route_hold) best = std::min(best, uint32_t(d.read_delay));
    }
    if (d.lid_open && d.lid_close_cycle != 0 && !d.lid_error_pending)
        best = std::min(best, cycles_until(d.lid_close_cycle, now));
    best = std::min(best, cdrom_cdda_cycles_to_event());
    return best;
}

void cdrom_lid_cycle() {
    stop_all_playback();
    d.stat = 0x11;
    d.lid_close_cycle = cdrom_now() + kCdromLidCloseDelay;
    d.lid_open = true;
    d.shell_open_latch = true;
    // Set before the call below, which sends the error now if no response is outstanding;
    // otherwise it stays pending for an acknowledge or cdrom_lid_step.
    d.lid_error_pending = true;
    cdrom_lid_error();
    cdrom_log_event('O', 0, kCdromLidCloseDelay, 0);
    reschedule();
}

// Returns 0 both when nothing is pending and when the answer is overdue but still waiting for an
// acknowledge.
int32_t cdrom_pending_remaining() {
    if (!d.pending_active) return 0;
    uint64_t now = cdrom_now();
    return d.pending_due_cycle > now ? int32_t(std::min<uint64_t>(d.pending_due_cycle - now, 0x7FFFFFFF)) : 0;
}

bool cdrom_disc_ready() { return cdrom_have_disc(); }
const DiscImage *cdrom_disc_image() { return d.disc; }
void cdrom_sector_cache_clear() { disc_image_forget_read_ahead(d.disc); }

void cdrom_set_region(const char *letters) {
    // A null or short string leaves the present region alone. Only the first four letters are
    // copied, without a terminator.
    if (!letters || strlen(letters) < 4) return;
    memcpy(d.region, letters, 4);
}
