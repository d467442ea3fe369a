// CD-ROM commands: the controller's registers and drive state, the last
// delivered sector, the channel-3 DMA history and the warm CD route. The
// drive keeps no sector, command or register histories, so those commands
// answer their empty shapes (total 0, no entries).
#include <cstdio>
#include <string>

#include "core/dma.h"
#include "core/irq.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "media/cdrom/drive.h"

namespace {

int32_t clamp_count(int32_t v, int32_t hi) { return v <= 0 ? 1 : (v > hi ? hi : v); }

void empty_history(int32_t id) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[],\"emitted\":%d}", id, 0ull, 0ull,
              0);
}

bool sector_available(const CdromDrive &d) { return d.data_fifo.size > 0 && d.data_fifo.consumed < d.data_fifo.size; }

std::string route_status() {
    const CdromDrive &d = g_cdrom;
    int32_t entries = 0, rate = 0;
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
              id, 0ull, cdrom_have_disc() ? 1 : 0, d.index, d.stat, d.request, d.irq_enable, d.irq_flag, d.mode,
              d.param_count, d.response_read, d.response_count, sector_available(d) ? 1 : 0, d.data_fifo.consumed,
              d.data_fifo.size, d.reading ? 1 : 0, d.read_msf[0], d.read_msf[1], d.read_msf[2], d.read_cmd,
              d.read_delay, (unsigned long long)d.accel_hold_cycles, 0ull, (unsigned long long)d.int1_pended,
              (unsigned long long)d.int1_lost, d.int1_pending ? 1u : 0u, (unsigned long long)d.accel_consumer_waits,
              (unsigned long long)d.accel_consumer_wait_cycles, (unsigned long long)d.ring_starved,
              (unsigned long long)d.ring_dropped, d.filter_file, d.filter_channel, d.muted ? 1u : 0u,
              d.seek_msf[0], d.seek_msf[1], d.seek_msf[2], d.pending_cmd, d.pending_active ? 1 : 0, pending_delay,
              d.pending_phase, d.last_lba, d.last_size, d.last_frame, d.last_mode, d.last_have_raw ? 1u : 0u,
              irq_stat);
}

DBG_CMD(cdrom_sector_dump) {
    const CdromDrive &d = g_cdrom;
    int32_t offset = dbg_arg_int(request, "offset", 0);
    if (offset < 0) offset = 0;
    const int32_t len = clamp_count(dbg_arg_int(request, "len", 128), 2340);
    int32_t size = d.last_size;
    if (size < 0) size = 0;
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

DBG_CMD(cdrom_sector_history) {
    (void)request;
    empty_history(id);
}

DBG_CMD(cdrom_command_history) {
    (void)request;
    empty_history(id);
}

DBG_CMD(cdrom_trace_dump) {
    (void)request;
    empty_history(id);
}

DBG_CMD(cdrom_history_clear) {
    (void)request;
    dbg_reply_ok(id);
}

DBG_CMD(dma_cdrom_history) {
    const int32_t count = clamp_count(dbg_arg_int(request, "count", 256), 8192);
    const int32_t frame_lo = dbg_arg_int(request, "frame_lo", -1);
    const int32_t frame_hi = dbg_arg_int(request, "frame_hi", -1);
    const int32_t newest = dbg_arg_int(request, "newest", 0);
    const uint64_t total = dma_cdrom_history_count();
    const uint64_t oldest = total > DMA_CDROM_HISTORY_SIZE ? total - DMA_CDROM_HISTORY_SIZE : 0;
    uint64_t start = oldest;
    if (newest && uint64_t(count) < total && total - uint64_t(count) >= oldest) start = total - uint64_t(count);
    char b[1152];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)oldest);
    std::string t = b;
    int emitted = 0;
    for (uint64_t s = start; s < total && emitted < count; ++s) {
        const DmaCdromHistory *r = dma_cdrom_history_get(s);
        if (!r) continue;
        // The core stamps transfers with guest cycles, not frames: the frame
        // members read 0 and a frame window keeps only windows that hold 0.
        const uint32_t frame = 0;
        if (frame_lo >= 0 && frame < uint32_t(frame_lo)) continue;
        if (frame_hi >= 0 && frame > uint32_t(frame_hi)) continue;
        const uint32_t final_addr = r->address + r->moved * 4u;
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                      "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                      "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
                      "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                      "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
                      "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
                      "\"completed\":%u,\"first_words\":[],\"last_words\":[]}",
                      emitted ? "," : "", (unsigned long long)s, frame, frame, r->address, final_addr, r->words,
                      r->moved, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, r->lba, 0, 0, 0, 0u, 0u, 0u,
                      r->end_cycle != 0 && !r->stopped ? 1u : 0u);
        t += b;
        ++emitted;
    }
    std::snprintf(b, sizeof b, "],\"emitted\":%d}", emitted);
    t += b;
    dbg_reply_raw(t.c_str());
}

DBG_CMD(warm_cd_route) {
    const int32_t enable = dbg_arg_int(request, "enable", -1);
    if (enable == 0 || enable == 1) cdrom_route_enable(enable == 1);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}\n", id, route_status().c_str());
}
