// The CD-ROM controller's save-state blob (three layout versions, little-
// endian, no gaps; deadlines kept as cycles remaining) and the post-load
// boost that shortens pending waits for a while after a load.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/drive.h"
#include "media/cdrom/drive_ref.h"
#include "base/env_switch.h"

namespace {

// Turns the drive `d` into a flat run of bytes and back, then caps the waits it still has. One
// writer function both measures and saves, because without a buffer it just advances its position.
// Loading passes a size and range check, reads into a copy of the drive, and commits that copy
// with one assignment. Writer and reader walk the fields in the same order and the check uses
// fixed byte offsets, so a layout change touches all three and the sizes below. The boost works on
// the deadlines a load has rebuilt.
constexpr uint32_t kSizeV0 = 4935;
// 4935 base bytes, a 4-byte tag, four 32-bit words and eight ring slots of 2348 bytes: 4935 + 20 +
// 18784 = 23739. Version 2 adds another 4-byte tag and two flag bytes, giving 23745.
constexpr uint32_t kSizeV1 = 23739;
constexpr uint32_t kSizeV2 = 23745;
constexpr int32_t kBoostVblanks = 180;
constexpr int32_t kBoostCap = 4096;
constexpr uint64_t kLidReopen = 67737600;

int32_t g_boost = 0;

// Cycles from now to `due`: 0 when unset or past, at most 0x7FFFFFFF.
int32_t remaining(uint64_t due) {
    uint64_t now = cdrom_now();
    if (due == 0 || due <= now) return 0;
    uint64_t r = due - now;
    // The cap keeps the result non-negative as a signed number, which matters because the reader
    // tests the stored word with int32_t(...) > 0. A deadline 5,000,000,000 cycles away is stored
    // as 0x7FFFFFFF.
    return int32_t(r > 0x7FFFFFFFu ? 0x7FFFFFFFu : r);
}

uint32_t rd32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// With no buffer the bytes are counted but not stored, which is how cdrom_state_size measures.
// Null `bytes` writes `n` zeros, used for reserved space. Since pos never passes end, `end - pos`
// cannot wrap, while `pos + n` could.
bool CdromStateWriter::put(const void *bytes, uint32_t n) {
    if (buf) {
        if (end - pos < n) return false;
        if (bytes) std::memcpy(buf + pos, bytes, n);
        else std::memset(buf + pos, 0, n);
    }
    pos += n;
    return true;
}

bool CdromStateWriter::u8(uint8_t v) { return put(&v, 1); }
bool CdromStateWriter::u32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return put(b, 4);
}
// The low word goes first, and CdromStateReader::u64 depends on that order.
bool CdromStateWriter::u64(uint64_t v) { return u32(uint32_t(v)) && u32(uint32_t(v >> 32)); }

// Null `bytes` skips `n` bytes. When too little is left nothing is copied and the position stays
// put.
bool CdromStateReader::get(void *bytes, uint32_t n) {
    if (size - pos < n) return false;
    if (bytes) std::memcpy(bytes, data + pos, n);
    pos += n;
    return true;
}
bool CdromStateReader::u8(uint8_t *v) { return get(v, 1); }
bool CdromStateReader::u32(uint32_t *v) {
    uint8_t b[4];
    if (!get(b, 4)) return false;
    *v = rd32(b);
    return true;
}
// The bits pass through unchanged, so a -1 written as 0xFFFFFFFF comes back as -1.
bool CdromStateReader::i32(int32_t *v) {
    uint32_t u;
    if (!u32(&u)) return false;
    *v = int32_t(u);
    return true;
}
bool CdromStateReader::u64(uint64_t *v) {
    uint32_t lo, hi;
    if (!u32(&lo) || !u32(&hi)) return false;
    *v = uint64_t(hi) << 32 | lo;
    return true;
}
// Takes a four-byte boolean, where any nonzero word counts as true. Booleans written with u8 must
// not be read through this, or every later field shifts by three bytes.
bool CdromStateReader::flag(bool *v) {
    uint32_t u;
    if (!u32(&u)) return false;
    *v = u != 0;
    return true;
}

// The && chain stops at the first field that does not fit, so a failed write can leave a partly
// filled buffer. Fields carry no names or lengths: their order and width are the format, and
// cdrom_state_read has to match them one for one.
bool cdrom_state_write(CdromStateWriter &w, int version) {
    bool ok = w.u8(d.index) && w.u8(d.stat) && w.u8(d.request) && w.u8(d.irq_enable) && w.u8(d.irq_flag) &&
              w.u32(d.irq_delivered ? 1 : 0) && w.u32(d.response_seq) && w.u32(d.delivered_seq) &&
              w.u32(uint32_t(remaining(d.irq_due_cycle))) && w.put(d.params, 16) && w.u32(uint32_t(d.param_count)) &&
              w.put(d.response, 16) && w.u32(uint32_t(d.response_read)) && w.u32(uint32_t(d.response_count)) &&
              w.put(d.data_fifo.data, 2340) && w.u32(uint32_t(d.data_fifo.consumed)) &&
              w.u32(d.data_fifo.consumed < d.data_fifo.size ? 1 : 0) && w.u32(uint32_t(d.data_fifo.size)) &&
              w.put(d.last_sector_copy, 2340) && w.u32(uint32_t(d.last_lba)) && w.u32(uint32_t(d.last_size)) &&
              w.put(nullptr, 12) && w.u32(0) && w.u32(0) && w.u8(d.last_mode) && w.u8(d.last_have_raw ? 1 : 0) &&
              w.u8(d.last_sector_mode) && w.u8(d.last_file) && w.u8(d.last_channel) && w.u8(d.last_submode) &&
              w.u8(d.last_coding) && w.put(d.seek_msf, 3) && w.u32(uint32_t(d.setloc_lba)) &&
              w.u32(d.far_seek ? 1 : 0) && w.u32(d.reading ? 1 : 0) && w.u32(uint32_t(d.read_msf[0])) &&
              w.u32(uint32_t(d.read_msf[1])) && w.u32(uint32_t(d.read_msf[2])) && w.u8(d.mode) && w.u8(d.read_cmd) &&
              w.u32(uint32_t(d.read_delay)) && w.u8(d.filter_file) && w.u8(d.filter_channel) &&
              w.u8(d.muted ? 1 : 0) && w.u32(d.cdda_playing ? 1 : 0) && w.u32(uint32_t(d.cdda_track)) &&
              w.u32(uint32_t(d.cdda_lba)) && w.u32(uint32_t(d.cdda_delay)) && w.u32(d.cdda_end_pending ? 1 : 0) &&
              w.u32(d.xa_eof_pending ? 1 : 0) && w.u64(d.cdda_sector_count) &&
              w.u32(uint32_t(d.xa_hist_left[0])) && w.u32(uint32_t(d.xa_hist_left[1])) &&
              w.u32(uint32_t(d.xa_hist_right[0])) && w.u32(uint32_t(d.xa_hist_right[1])) && w.u8(d.xa_latch_file) &&
              w.u8(d.xa_latch_channel) && w.u8(d.xa_latch_coding) && w.u32(d.xa_active ? 1 : 0) &&
              w.u32(uint32_t(d.divisor)) && w.u32(uint32_t(d.pending_divisor)) && w.u32(uint32_t(d.instant_rate)) &&
              w.u8(d.pending_cmd) && w.u32(d.pending_active ? 1 : 0) &&
              w.u32(uint32_t(d.pending_active ? remaining(d.pending_due_cycle) : 0)) &&
              w.u32(uint32_t(d.pending_phase)) && w.u8(d.queued_cmd) && w.put(d.queued_params, 16) &&
              w.u32(uint32_t(d.queued_count)) && w.u32(d.queued ? 1 : 0) && w.u8(d.int1_pending ? 1 : 0) &&
              w.u8(d.int1_stat);
    // Version 0 ends here, after 4935 bytes. Later versions append and never alter what came
    // before, so the same leading code serves all of them.
    if (!ok || version < 1) return ok;
    // Stored with one added, so that 0 can mean "no deadline" and 1 "due now". A deadline 300
    // cycles ahead is stored as 301, and one already past as 1.
    uint32_t int1_delay = 0;
    if (d.int1_due_cycle != 0) {
        uint64_t now = cdrom_now();
        uint64_t left = d.int1_due_cycle > now ? d.int1_due_cycle - now : 0;
        int1_delay = uint32_t(left + 1 > 0x80000000u ? 0x80000000u : left + 1);
    }
    ok = w.put("CDF2", 4) && w.u32(uint32_t(d.ring_read)) && w.u32(uint32_t(d.ring_write)) &&
         w.u32(uint32_t(d.int1_slot)) && w.u32(int1_delay);
    // A slot takes 2340 data bytes, then consumed, then size. cdrom_state_validate relies on this
    // 2348-byte stride.
    for (int i = 0; i < 8 && ok; i++)
        ok = w.put(d.ring[i].data, 2340) && w.u32(uint32_t(d.ring[i].consumed)) && w.u32(uint32_t(d.ring[i].size));
    if (!ok || version < 2) return ok;
    return w.put("CDF4", 4) && w.u8(d.setloc_pending ? 1 : 0) && w.u8(d.first_sector_pending ? 1 : 0);
}

// Runs before anything is read into the drive. A version 0 blob is accepted on its size alone,
// because the reader clamps the counts of that part itself; the ring has no such clamp and is
// checked here.
bool cdrom_state_validate(const uint8_t *b, uint32_t size) {
    if (!b) return false;
    if (size == kSizeV0) return true;
    if (size != kSizeV2 && size != kSizeV1) return false;
    if (std::memcmp(b + 4935, "CDF2", 4) != 0) return false;
    // The ring's read position, write position and int1_slot, each of which must name one of the
    // eight slots.
    for (uint32_t at : {4939u, 4943u, 4947u})
        if (rd32(b + at) > 7) return false;
    // The stored word is one more than the delay, so the largest accepted value, 501, means 500
    // cycles ahead.
    if (rd32(b + 4951) > 501) return false;
    // Size is compared unsigned, so a negative one looks huge and is refused. Consumed may equal
    // size, which is a fully read slot, but may not exceed it.
    for (int i = 0; i < 8; i++) {
        const uint8_t *s = b + 4955 + i * 2348;
        int32_t consumed = int32_t(rd32(s + 2340));
        uint32_t sz = rd32(s + 2344);
        if (sz > 2340 || consumed < 0 || uint32_t(consumed) > sz) return false;
    }
    if (size == kSizeV1) return true;
    const uint8_t *t = b + kSizeV1;
    return std::memcmp(t, "CDF4", 4) == 0 && t[4] <= 1 && t[5] <= 1;
}

bool cdrom_state_read(CdromStateReader &r, int version) {
    // Into a copy: a short buffer leaves the drive as it was.
    CdromDrive n = d;
    uint32_t irq_delay = 0, fifo_has = 0, pending_delay = 0, dummy = 0;
    uint8_t u8v = 0;
    bool ok = r.u8(&n.index) && r.u8(&n.stat) && r.u8(&n.request) && r.u8(&n.irq_enable) && r.u8(&n.irq_flag) &&
              r.flag(&n.irq_delivered) && r.u32(&n.response_seq) && r.u32(&n.delivered_seq) && r.u32(&irq_delay) &&
              r.get(n.params, 16) && r.i32(&n.param_count) && r.get(n.response, 16) && r.i32(&n.response_read) &&
              r.i32(&n.response_count) && r.get(n.data_fifo.data, 2340) && r.i32(&n.data_fifo.consumed) &&
              r.u32(&fifo_has) && r.i32(&n.data_fifo.size) && r.get(n.last_sector_copy, 2340) &&
              r.i32(&n.last_lba) && r.i32(&n.last_size) && r.get(nullptr, 12) && r.u32(&dummy) &&
              r.u32(&n.last_frame) && r.u8(&n.last_mode) && r.u8(&u8v);
    // One scratch byte serves several one-byte booleans, so the chain is broken off to use it
    // before the next overwrites it. `ok = ok && ...` carries an earlier failure along.
    n.last_have_raw = u8v != 0;
    ok = ok && r.u8(&n.last_sector_mode) && r.u8(&n.last_file) && r.u8(&n.last_channel) &&
         r.u8(&n.last_submode) && r.u8(&n.last_coding) && r.get(n.seek_msf, 3) && r.i32(&n.setloc_lba) &&
         r.flag(&n.far_seek) && r.flag(&n.reading) && r.i32(&n.read_msf[0]) && r.i32(&n.read_msf[1]) &&
         r.i32(&n.read_msf[2]) && r.u8(&n.mode) && r.u8(&n.read_cmd) && r.i32(&n.read_delay) &&
         r.u8(&n.filter_file) && r.u8(&n.filter_channel) && r.u8(&u8v);
    n.muted = u8v != 0;
    ok = ok && r.flag(&n.cdda_playing) && r.i32(&n.cdda_track) && r.i32(&n.cdda_lba) && r.i32(&n.cdda_delay) &&
         r.flag(&n.cdda_end_pending) && r.flag(&n.xa_eof_pending) && r.u64(&n.cdda_sector_count) &&
         r.i32(&n.xa_hist_left[0]) && r.i32(&n.xa_hist_left[1]) && r.i32(&n.xa_hist_right[0]) &&
         r.i32(&n.xa_hist_right[1]) && r.u8(&n.xa_latch_file) && r.u8(&n.xa_latch_channel) &&
         r.u8(&n.xa_latch_coding) && r.flag(&n.xa_active) && r.i32(&n.divisor) && r.i32(&n.pending_divisor) &&
         r.i32(&n.instant_rate) && r.u8(&n.pending_cmd) && r.flag(&n.pending_active) && r.u32(&pending_delay) &&
         r.i32(&n.pending_phase) && r.u8(&n.queued_cmd) && r.get(n.queued_params, 16) && r.i32(&n.queued_count) &&
         r.flag(&n.queued) && r.u8(&u8v);
    n.int1_pending = u8v != 0;
    ok = ok && r.u8(&n.int1_stat);
    if (!ok) return false;

    // Counts and positions that index buffers are kept inside them.
    auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    // The order matters: response_read is limited by the response_count already clamped. A stored
    // count of 40 with a read position of 20 becomes 16 and 16.
    n.param_count = clamp(n.param_count, 16);
    n.response_count = clamp(n.response_count, 16);
    n.response_read = clamp(n.response_read, n.response_count);
    n.queued_count = clamp(n.queued_count, 16);
    n.last_size = clamp(n.last_size, 2340);
    // An impossible size empties the FIFO instead of being cut to 2340. Size is settled first
    // because consumed is then measured against it.
    if (n.data_fifo.size < 0 || n.data_fifo.size > 2340) n.data_fifo.size = 0;
    if (n.data_fifo.consumed < 0 || n.data_fifo.consumed > n.data_fifo.size) n.data_fifo.consumed = 0;
    // The ring rebuilt from the data FIFO alone.
    std::memset(n.ring, 0, sizeof n.ring);
    // This is the final ring for a version 0 blob; later versions overwrite it with their saved
    // slots below.
    n.ring[0] = n.data_fifo;
    n.ring_read = n.ring_write = n.int1_slot = 0;
    n.int1_due_cycle = 0;
    // The read timing records belong to the run that was saved.
    n.int1_timing_seq = -1;
    n.first_sector_pending = n.setloc_pending = false;

    uint64_t now = cdrom_now();
    if (version >= 1) {
        char tag[4];
        uint32_t int1_delay = 0;
        // Slot counts are taken as stored from here on, so a version 1 or 2 blob must have passed
        // cdrom_state_validate first.
        ok = r.get(tag, 4) && std::memcmp(tag, "CDF2", 4) == 0 && r.i32(&n.ring_read) && r.i32(&n.ring_write) &&
             r.i32(&n.int1_slot) && r.u32(&int1_delay);
        for (int i = 0; i < 8 && ok; i++)
            ok = r.get(n.ring[i].data, 2340) && r.i32(&n.ring[i].consumed) && r.i32(&n.ring[i].size);
        if (!ok) return false;
        n.ring_read &= 7;
        n.ring_write &= 7;
        n.int1_slot &= 7;
        // Undoes the added one: 0 stays unset, 1 becomes due at `now`, and 301 becomes now + 300.
        n.int1_due_cycle = int1_delay < 1 ? 0 : now + int1_delay - 1;
        if (version >= 2) {
            uint8_t a = 0, b = 0;
            if (!r.get(tag, 4) || std::memcmp(tag, "CDF4", 4) != 0 || !r.u8(&a) || !r.u8(&b)) return false;
            n.setloc_pending = a != 0;
            n.first_sector_pending = b != 0;
        }
    }
    n.irq_due_cycle = int32_t(irq_delay) > 0 ? now + irq_delay : 0;
    // Unlike the interrupt above, where 0 leaves the deadline unset, an active command with 0
    // cycles left becomes due at once.
    n.pending_due_cycle = n.pending_active ? now + uint64_t(int32_t(pending_delay) > 0 ? pending_delay : 0) : 0;
    // The blob has no remaining time for a read, so a drive that was reading waits a whole
    // read_delay again.
    n.read_due_cycle = n.reading ? (n.read_delay > 0 ? now + uint64_t(n.read_delay) : d.read_due_cycle) : 0;
    // Lid: closed and idle, then reopened from the saved status byte.
    n.lid_close_cycle = 0;
    n.lid_open = n.shell_open_latch = n.lid_error_pending = false;
    // Both bits of 0x11 set restores an open lid with a time to close. Bit 0x10 by itself restores
    // just the latch, with the lid closed.
    if (n.disc && (n.stat & 0x11) == 0x11) {
        n.lid_open = n.shell_open_latch = true;
        n.lid_close_cycle = now + kLidReopen;
    } else if (n.disc && (n.stat & 0x10)) {
        n.shell_open_latch = true;
    }
    d = n;
    return true;
}

// A dry run of the real writer, so the result follows the field list by itself. It must equal
// kSizeV2, or the load would refuse what was saved.
uint32_t cdrom_state_size() {
    CdromStateWriter w;
    cdrom_state_write(w, 2);
    return w.pos;
}

bool cdrom_state_save(uint8_t *out, uint32_t size) {
    CdromStateWriter w;
    w.buf = out;
    w.end = size;
    return out && cdrom_state_write(w, 2);
}

bool cdrom_state_load(const uint8_t *blob, uint32_t size) {
    if (!cdrom_state_validate(blob, size)) return false;
    // The blob has no version number; its exact length is what tells the three layouts apart.
    int version = size == kSizeV0 ? 0 : size == kSizeV2 ? 2 : 1;
    CdromStateReader r;
    r.data = blob;
    r.size = size;
    if (!(cdrom_state_read(r, version) && r.pos == size)) return false;
    // The sectors handed out before the load belong to another timeline.
    cdrom_delivered_forget();
    return true;
}

namespace {

bool boost_verbose() {
    return env_switch_on_now("PSX_POST_LOAD_PROBE", EnvSwitch::FirstIs1);
}

// Deadlines are only ever pulled nearer. With 100,000 cycles left a command becomes due 4096 from
// now, while one with 2000 left is untouched.
void boost_clamp(bool verbose) {
    uint64_t now = cdrom_now();
    if (d.pending_active && d.pending_due_cycle > now + kBoostCap) {
        if (verbose)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", d.pending_cmd,
                         remaining(d.pending_due_cycle), kBoostCap);
        d.pending_due_cycle = now + kBoostCap;
    }
    // Reads with xa_active set are left at their own pace. The delay is lowered along with the
    // deadline.
    if (d.reading && !d.xa_active && d.read_delay > kBoostCap) {
        if (verbose) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", d.read_delay, kBoostCap);
        d.read_delay = kBoostCap;
        d.read_due_cycle = now + kBoostCap;
    }
    // An unset deadline is 0 and so never passes this test.
    if (d.irq_due_cycle > now + kBoostCap) d.irq_due_cycle = now + kBoostCap;
}

}  // namespace

void cdrom_boost_arm() {
    g_boost = kBoostVblanks;
    bool verbose = boost_verbose();
    if (verbose)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks, kBoostCap);
    boost_clamp(verbose);
}

// Clamps again on each tick, so waits that begin after the load are shortened too, until the 180
// ticks are used up. The log stays quiet here, as arming has already reported.
void cdrom_boost_tick() {
    if (g_boost <= 0) return;
    boost_clamp(false);
    g_boost--;
}

// True only while the boost has something to shorten, so an idle drive reports false even with
// ticks left.
bool cdrom_post_load_boost_active() {
    if (g_boost <= 0) return false;
    bool pending = d.pending_active && d.pending_due_cycle > cdrom_now();
    return pending || (d.reading && !d.xa_active);
}

int32_t cdrom_boost_remaining() { return g_boost; }
