// CD-ROM commands: the controller's registers and drive state, the last
// delivered sector, the drive's sector, command and register histories, the
// channel-3 DMA history and the warm CD route.
#include <cstdio>
#include <string>

#include "core/machine/dma.h"
#include "core/machine/irq.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "media/cdrom/diag.h"
#include "media/cdrom/drive.h"

namespace {

// The lowest sequence number a ring can still hold: total 5000 with capacity 4096 gives 904.
// Comparing first keeps the subtraction from wrapping while the ring is filling.
uint64_t oldest_held(uint64_t total, uint32_t capacity) { return total > capacity ? total - capacity : 0; }

// Both bounds are inclusive and a negative one is open, so lo 10 with hi 10 keeps just frame 10
// and -1 with -1 keeps everything. The sign is tested before the cast because -1 would otherwise
// become the largest frame number.
bool frame_in(uint32_t frame, int32_t lo, int32_t hi) {
    if (lo >= 0 && frame < uint32_t(lo)) return false;
    if (hi >= 0 && frame > uint32_t(hi)) return false;
    return true;
}

// Leaves the entries array open. The caller appends entries with their own separating commas and
// must finish with list_tail, or the reply is neither closed nor sent.
std::string list_head(int32_t id, uint64_t total, uint64_t oldest) {
    char b[160];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)oldest);
    return b;
}

// Closes what list_head opened, adds the number of entries written and sends the reply, so it has
// to be the command's last step.
void list_tail(std::string &t, int emitted) {
    char b[48];
    std::snprintf(b, sizeof b, "],\"emitted\":%d}", emitted);
    t += b;
    dbg_reply_raw(t.c_str());
}

// Appends two lowercase digits per byte, high half first, without separators: 0x3F 0x0A becomes
// "3f0a". The caller writes the surrounding quotes.
void append_hex(std::string &t, const uint8_t *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        t += digits[bytes[i] >> 4];
        t += digits[bytes[i] & 15];
    }
}

// Up to 16 bytes as a list of quoted "0xNN" texts.
void append_byte_list(std::string &t, const uint8_t *bytes, unsigned n) {
    char b[16];
    // The count comes from a record and the callers' arrays are read without another check, so
    // this limit is what bounds the read. The count printed beside a list is not cut, and may
    // therefore exceed the number of bytes shown.
    if (n > 16) n = 16;
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%s\"0x%02X\"", i ? "," : "", bytes[i]);
        t += b;
    }
}

// The size test rules out an empty FIFO, and the second test one that has been read to its end.
bool sector_available(const CdromDrive &d) { return d.data_fifo.size > 0 && d.data_fifo.consumed < d.data_fifo.size; }

// Returns bare members without braces so that the caller can place them inside its own object.
std::string route_status() {
    const CdromDrive &d = g_cdrom;
    int32_t entries = 0, rate = 0;
    // The active index is checked against both the configured count and the 16 table places before
    // it is used. With no active route, route_entries and rate read 0 while the index itself is
    // still reported as it stands.
    if (d.route_active_index >= 0 && d.route_active_index < d.route_count && d.route_active_index < 16) {
        entries = d.routes[d.route_active_index].count;
        rate = d.routes[d.route_active_index].rate;
    }
    char b[512];
    std::snprintf(b, sizeof b,
                  "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                  "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,"
                  "\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                  d.route_configured, d.route_enabled, d.route_armed, d.route_active, d.route_count,
                  d.route_active_index, d.route_armed_lba, entries, d.route_next_entry, rate,
                  (unsigned long long)d.route_matches, (unsigned long long)d.route_mismatches,
                  (unsigned long long)d.route_sectors, (unsigned long long)d.route_consumer_waits,
                  (unsigned long long)d.route_consumer_wait_cycles);
    return b;
}

}  // namespace

DBG_CMD(cdrom_state) {
    (void)request;
    const CdromDrive &d = g_cdrom;
    const uint64_t now = cdrom_now();
    uint64_t trace_total = 0;
    // Called for the total alone, which the reply gives as seq. A client can compare two replies
    // to see whether the drive logged events in between.
    cdrom_event_log_view(&trace_total);
    // The due time is an absolute cycle, turned here into the cycles left: due 1500 at cycle 1200
    // gives 300. A command already due reads 0, and testing first keeps the unsigned difference
    // from wrapping.
    const int32_t pending_delay =
        d.pending_active && d.pending_due_cycle > now ? int32_t(d.pending_due_cycle - now) : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\","
              "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
              "\"param_count\":%d,\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,"
              "\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],"
              "\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,\"read_hold_events\":%llu,"
              "\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,"
              "\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,"
              "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
              "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
              "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
              "\"i_stat\":\"0x%08X\"}",
              id, (unsigned long long)trace_total, cdrom_have_disc() ? 1 : 0, d.index, d.stat, d.request, d.irq_enable, d.irq_flag, d.mode,
              d.param_count, d.response_read, d.response_count, sector_available(d) ? 1 : 0, d.data_fifo.consumed,
              d.data_fifo.size, d.reading ? 1 : 0, d.read_msf[0], d.read_msf[1], d.read_msf[2], d.read_cmd,
              d.read_delay, (unsigned long long)d.accel_hold_cycles, (unsigned long long)d.accel_hold_events,
              (unsigned long long)d.int1_pended,
              (unsigned long long)d.int1_lost, d.int1_pending ? 1u : 0u, (unsigned long long)d.accel_consumer_waits,
              (unsigned long long)d.accel_consumer_wait_cycles, (unsigned long long)d.ring_starved,
              (unsigned long long)d.ring_dropped, d.filter_file, d.filter_channel, d.muted ? 1u : 0u,
              d.seek_msf[0], d.seek_msf[1], d.seek_msf[2], d.pending_cmd, d.pending_active ? 1 : 0, pending_delay,
              d.pending_phase, d.last_lba, d.last_size, d.last_frame, d.last_mode, d.last_have_raw ? 1u : 0u,
              irq_stat);
}

// Reads the drive's copy of the last sector instead of its data FIFO, so dumping takes no bytes
// away from the guest. The "current" object describes the FIFO and the "last" object the copy, and
// the two may differ.
DBG_CMD(cdrom_sector_dump) {
    const CdromDrive &d = g_cdrom;
    int32_t offset = dbg_arg_int(request, "offset", 0);
    if (offset < 0) offset = 0;
    const int32_t len = dbg_clamp_count(dbg_arg_int(request, "len", 128), 2340);
    int32_t size = d.last_size;
    if (size < 0) size = 0;
    // The recorded size is bounded by the copy's array before it limits the read. Size 2048 with
    // offset 2000 and len 128 leaves 48 bytes; an offset at or past the size gives len 0 and an
    // empty hex text.
    if (size > int32_t(sizeof d.last_sector_copy)) size = int32_t(sizeof d.last_sector_copy);
    int32_t n = offset < size ? size - offset : 0;
    if (n > len) n = len;
    char head[512];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},"
                  "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
                  "\"offset\":%d,\"len\":%u,\"hex\":\"",
                  id, sector_available(d) ? 1 : 0, d.data_fifo.consumed, d.data_fifo.size, d.last_lba, d.last_size,
                  d.last_frame, d.last_mode, d.last_have_raw ? 1u : 0u, offset, unsigned(n));
    std::string t = head;
    static const char digits[] = "0123456789abcdef";
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t b = d.last_sector_copy[offset + i];
        t += digits[b >> 4];
        t += digits[b & 15];
    }
    t += "\"}";
    dbg_reply_raw(t.c_str());
}

// Lists newest first, and count limits the matching records, so an lba filter searches everything
// held until enough are found.
DBG_CMD(cdrom_sector_history) {
    const int32_t count = dbg_clamp_count(dbg_arg_int(request, "count", 64), int32_t(kCdromSectorHistorySize));
    uint32_t lba_filter = 0;
    const bool by_lba = dbg_arg_hex(request, "lba", &lba_filter);
    uint64_t total = 0;
    const CdromSectorRecord *ring = cdrom_sector_history_view(&total);
    const uint64_t oldest = oldest_held(total, kCdromSectorHistorySize);
    std::string t = list_head(id, total, oldest);
    char b[512];
    int emitted = 0;
    // Here s is one past the record being read, which lets the loop run down to record 0 without
    // the unsigned counter wrapping. With total 3 it visits 2, 1, 0.
    for (uint64_t s = total; s > oldest && emitted < count; --s) {
        const CdromSectorRecord &r = ring[(s - 1) % kCdromSectorHistorySize];
        // The slot must still carry the number that was asked for; a slot that holds any other
        // record is passed over instead of being listed under the wrong place.
        if (r.seq != s - 1) continue;
        if (by_lba && uint32_t(r.lba) != lba_filter) continue;
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                      "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                      "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,"
                      "\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
                      emitted ? "," : "", (unsigned long long)r.seq, r.lba, r.size, r.frame, r.mode, r.have_raw,
                      r.raw_mode, r.xa_file, r.xa_channel, r.xa_submode, r.xa_coding, r.data_delivered,
                      r.xa_audio_delivered, r.skip_reason, unsigned(r.bytes_len));
        t += b;
        // The record may state more bytes than it stores. The reply gives the stated bytes_len,
        // while the hex text stops at the end of the stored array.
        const size_t n = r.bytes_len < sizeof r.bytes ? r.bytes_len : sizeof r.bytes;
        append_hex(t, r.bytes, n);
        t += "\"}";
        ++emitted;
    }
    list_tail(t, emitted);
}

// Newest first, with the frame window applied before counting, so count 10 gives ten commands from
// inside the window if that many are held.
DBG_CMD(cdrom_command_history) {
    const int32_t count = dbg_clamp_count(dbg_arg_int(request, "count", 128), int32_t(kCdromHistorySize));
    const int32_t frame_lo = dbg_arg_int(request, "frame_lo", -1);
    const int32_t frame_hi = dbg_arg_int(request, "frame_hi", -1);
    uint64_t total = 0;
    const CdromHistoryRecord *ring = cdrom_history_view(&total);
    const uint64_t oldest = oldest_held(total, kCdromHistorySize);
    std::string t = list_head(id, total, oldest);
    char b[800];
    int emitted = 0;
    for (uint64_t s = total; s > oldest && emitted < count; --s) {
        const CdromHistoryRecord &r = ring[(s - 1) % kCdromHistorySize];
        if (r.seq != s - 1 || !frame_in(r.frame, frame_lo, frame_hi)) continue;
        const char *kind = r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown";
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\","
                      "\"param_count\":%u,\"params\":[",
                      emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, kind,
                      r.cmd, r.param_count);
        // The entry is built in pieces because the parameter and response lists vary in length.
        // The fixed buffer holds just the parts between them, and the lists go straight into the
        // string.
        t += b;
        append_byte_list(t, r.params, r.param_count);
        std::snprintf(b, sizeof b,
                      "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\","
                      "\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],"
                      "\"read_cmd\":\"0x%02X\",\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,"
                      "\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                      "\"i_stat\":\"0x%08X\",\"response\":[",
                      r.stat, r.request, r.irq_enable, r.irq_flag, r.mode, r.seek_msf[0], r.seek_msf[1],
                      r.seek_msf[2], r.read_msf[0], r.read_msf[1], r.read_msf[2], r.read_cmd, r.reading,
                      r.pending_cmd, r.pending, r.queued_cmd, r.queued, r.func, r.pc, r.i_stat);
        t += b;
        append_byte_list(t, r.response, r.response_count);
        t += "]}";
        ++emitted;
    }
    list_tail(t, emitted);
}

namespace {
// The kind letters are case sensitive and the two cases are separate events: 'S' is a sector and
// 's' a skipped one, 'D' is dma and 'd' a cdda sector. A new letter in the log shows up as
// "unknown" until it has a case here.
const char *cdrom_event_kind_name(uint8_t kind) {
    switch (kind) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}
}  // namespace

// Runs oldest to newest, and takes the newest count events before applying the frame window. A
// window that lies further back than those events therefore gives an empty list, unlike the sector
// and command histories; raise count to reach it.
DBG_CMD(cdrom_trace_dump) {
    const int32_t count = dbg_clamp_count(dbg_arg_int(request, "count", 256), int32_t(kCdromEventLogSize));
    const int32_t frame_lo = dbg_arg_int(request, "frame_lo", -1);
    const int32_t frame_hi = dbg_arg_int(request, "frame_hi", -1);
    uint64_t total = 0;
    cdrom_event_log_view(&total);
    const uint64_t oldest = oldest_held(total, kCdromEventLogSize);
    // With total 1000 and count 256 the walk starts at 744. The next line raises the start if the
    // log no longer reaches back that far.
    uint64_t start = total > uint64_t(count) ? total - uint64_t(count) : 0;
    if (start < oldest) start = oldest;
    std::string t = list_head(id, total, oldest);
    char b[640];
    int emitted = 0;
    for (uint64_t s = start; s < total; ++s) {
        const CdromEventRecord *r = cdrom_event_log_get(s);
        if (!r || !frame_in(r->frame, frame_lo, frame_hi)) continue;
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,"
                      "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,"
                      "\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\","
                      "\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,"
                      "\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,"
                      "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
                      "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                      emitted ? "," : "", (unsigned long long)r->seq, cdrom_event_kind_name(r->kind), r->addr,
                      r->val, r->w, r->func, r->pc, r->frame, r->i_stat, r->index, r->stat, r->request,
                      r->irq_enable, r->irq_flag, r->mode, r->param, r->resp_read, r->resp_count, r->sector_avail,
                      r->sector_pos, r->sector_size, r->pending_cmd, r->pending, r->pending_delay, r->reading,
                      r->read_cmd, r->read_delay);
        t += b;
        ++emitted;
    }
    list_tail(t, emitted);
}

DBG_CMD(cdrom_sector_history_clear) {
    (void)request;
    cdrom_sector_history_reset();
    dbg_reply_ok(id);
}

DBG_CMD(cdrom_command_history_clear) {
    (void)request;
    cdrom_history_reset();
    dbg_reply_ok(id);
}

DBG_CMD(cdrom_trace_clear) {
    (void)request;
    cdrom_event_log_reset();
    dbg_reply_ok(id);
}

// Ascending order from the oldest transfer held, stopping after count entries, so by default
// recent transfers may be left out. A nonzero newest moves the start towards the end instead.
DBG_CMD(dma_cdrom_history) {
    const int32_t count = dbg_clamp_count(dbg_arg_int(request, "count", 256), 8192);
    const int32_t frame_lo = dbg_arg_int(request, "frame_lo", -1);
    const int32_t frame_hi = dbg_arg_int(request, "frame_hi", -1);
    const int32_t newest = dbg_arg_int(request, "newest", 0);
    const uint64_t total = dma_cdrom_history_count();
    const uint64_t oldest = total > DMA_CDROM_HISTORY_SIZE ? total - DMA_CDROM_HISTORY_SIZE : 0;
    uint64_t start = oldest;
    // With total 1000 and count 256 the start becomes 744, if the ring still holds that record.
    // When count covers everything held, the start stays at the oldest, which gives the same list.
    if (newest && uint64_t(count) < total && total - uint64_t(count) >= oldest) start = total - uint64_t(count);
    char b[1152];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)oldest);
    std::string t = b;
    int emitted = 0;
    for (uint64_t s = start; s < total && emitted < count; ++s) {
        const DmaCdromHistory *r = dma_cdrom_history_get(s);
        if (!r) continue;
        // The core stamps transfers with guest cycles, not frames, and keeps
        // neither the channel registers, the drive's sector position nor the
        // words moved: those members are left out, and a frame window keeps
        // only windows that hold frame 0.
        const uint32_t frame = 0;
        // Since frame is fixed at 0, frame_lo 0 lets every transfer through and frame_lo 1 rejects
        // them all; a frame_hi of 0 or more never rejects one.
        if (frame_lo >= 0 && frame < uint32_t(frame_lo)) continue;
        if (frame_hi >= 0 && frame > uint32_t(frame_hi)) continue;
        // One word is four bytes: 512 words moved from 0x80010000 end at 0x80010800. It uses the
        // words moved rather than those requested, so a transfer cut short shows where it really
        // stopped.
        const uint32_t final_addr = r->address + r->moved * 4u;
        // A transfer counts as completed once it has an end cycle and was not stopped. An end
        // cycle of 0 marks one still running.
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"start_cycle\":%llu,\"end_cycle\":%llu,\"start_addr\":\"0x%08X\","
                      "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"lba\":%d,"
                      "\"completed\":%u}",
                      emitted ? "," : "", (unsigned long long)s, (unsigned long long)r->start_cycle,
                      (unsigned long long)r->end_cycle, r->address, final_addr, r->words, r->moved, r->lba,
                      r->end_cycle != 0 && !r->stopped ? 1u : 0u);
        t += b;
        ++emitted;
    }
    std::snprintf(b, sizeof b, "],\"emitted\":%d}", emitted);
    t += b;
    dbg_reply_raw(t.c_str());
}

// Values other than 0 and 1, the default -1 among them, change nothing and make this a plain
// query. The status is read after the switch, so the reply shows the state that resulted.
DBG_CMD(warm_cd_route) {
    const int32_t enable = dbg_arg_int(request, "enable", -1);
    if (enable == 0 || enable == 1) cdrom_route_enable(enable == 1);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}\n", id, route_status().c_str());
}
