// Serial port, memory-card and event-block commands over the input
// library's port, pad and card state. The port keeps a byte trace; the
// interrupt, hand-off, transaction, sector-read and card-store traces have
// no producer here and answer their empty shapes.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "input/mcd.h"
#include "input/pad.h"
#include "input/sio.h"

namespace {

int32_t clamp_count(int32_t v, int32_t hi) { return v <= 0 ? 1 : (v > hi ? hi : v); }

const char *tf(int v) { return v ? "true" : "false"; }

std::string trace_line(const SioTraceRecord &r) {
    char b[512];
    std::snprintf(b, sizeof b,
                  "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
                  "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
                  "\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
                  r.seq, r.tx, r.rx, r.mc_pre, r.mc_post, r.dev_pre, r.dev_post, r.ctrl, 0u, 0, 0, 0, 0, 0u, 0, 0);
    return b;
}

// The card path as a JSON text: quote and backslash escaped, control
// characters as \u00XX, cut at 1023 bytes.
std::string escape_path(const std::string &in) {
    std::string out;
    for (unsigned char c : in) {
        char piece[8];
        if (c == '"' || c == '\\') {
            piece[0] = '\\';
            piece[1] = char(c);
            piece[2] = 0;
        } else if (c < 0x20) {
            std::snprintf(piece, sizeof piece, "\\u%04X", c);
        } else {
            piece[0] = char(c);
            piece[1] = 0;
        }
        if (out.size() + std::string(piece).size() > 1023) break;
        out += piece;
    }
    return out;
}

std::string slot_object(int slot) {
    std::string path;
    uint8_t magic[2] = {0, 0};
    int present = 0, dirty = 0;
    if (mcd_slot_info(slot, &path, magic, &present, &dirty) != 0) path.clear();
    const char m0 = magic[0] >= 0x20 && magic[0] <= 0x7E ? char(magic[0]) : '?';
    const char m1 = magic[1] >= 0x20 && magic[1] <= 0x7E ? char(magic[1]) : '?';
    const std::string escaped = escape_path(path);
    std::string out = "{\"present\":";
    out += tf(present);
    out += ",\"dirty\":";
    out += tf(dirty);
    out += ",\"path\":\"" + escaped + "\",\"magic\":\"";
    // The magic bytes are printable here; a quote or backslash is escaped
    // so the reply stays valid JSON.
    for (char c : {m0, m1}) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    char b[96];
    std::snprintf(b, sizeof b, "\",\"magic_hex\":\"%02X%02X\",\"flush_result\":%d}", magic[0], magic[1],
                  mcd_write_status(slot));
    return out + b;
}

uint32_t guest_word(uint32_t address) {
    return (mem_read8(address) & 0xFF) | (mem_read8(address + 1) & 0xFF) << 8 | (mem_read8(address + 2) & 0xFF) << 16 |
           (mem_read8(address + 3) & 0xFFu) << 24;
}

}  // namespace

DBG_CMD(sio_state) {
    (void)request;
    const SioCounters &c = sio_counters;
    const McdCounters &m = mcd_counters;
    dbg_reply("{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
              "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,"
              "\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,"
              "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,"
              "\"last_ctrl_on_tx\":\"0x%04X\"}",
              id, sio_port.stat, sio_port.ctrl, sio_port.rx, sio_pad.buttons, int(c.mc_probes), int(m.mc_acks),
              int(m.mc_cmds), int(m.mc_reads), int(m.mc_read_done), c.mc_last_caller, int(c.mc_aborts),
              int(c.mc_abort_state), c.mc_abort_ctrl & 0xFFFF, int(m.mc_max_state), int(c.tx_writes),
              int(c.tx_gated), c.last_ctrl_on_tx & 0xFFFF);
}

DBG_CMD(pace_state) {
    (void)request;
    const SioPort &s = sio_port;
    const SioCounters &c = sio_counters;
    static const char *const owners[] = {"none", "card", "pad"};
    const char *owner = s.bus_owner < 3 ? owners[s.bus_owner] : "unknown";
    dbg_reply("{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
              "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
              "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
              "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,"
              "\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
              "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}\n",
              id, "cycle_paced", (unsigned long long)SIO_BYTE_CYCLES, int(s.timing_active),
              (unsigned long long)s.shift_active, (unsigned long long)(s.shift_remaining > 0 ? s.shift_remaining : 0),
              (unsigned long long)s.tx_buffered, (unsigned long long)s.ack_active,
              (unsigned long long)(s.ack_remaining > 0 ? s.ack_remaining : 0), owner,
              (unsigned long long)s.bus_byte_index, (unsigned long long)c.tx_writes_buffered,
              (unsigned long long)c.tx_writes_dropped_busy, 0ull, (unsigned long long)c.tx_buffer_promoted,
              (unsigned long long)c.tx_buffer_promoted_during_card,
              (unsigned long long)c.pad_byte_processed_in_card_data, 0ull);
}

DBG_CMD(sio_burst_stats) {
    (void)request;
    // Bytes are paced one at a time; there is no burst loop to count.
    dbg_reply("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
              "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
              "\"last_break_reason\":\"%s\"}\n",
              id, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, "n/a");
}

DBG_CMD(sio_arm_audit) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id, 0);
    const char *names[] = {"card", "pad", "none"};
    for (int i = 0; i < 3; ++i) {
        if (i) dbg_reply_raw(",");
        dbg_reply("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                  "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                  names[i], 0u, 0u, 0u, 0u, 0u, 0u, 0u);
    }
    dbg_reply("}}\n");
}

DBG_CMD(sio_trace) {
    uint32_t index = 0, total = 0;
    const SioTraceRecord *ring = sio_trace_ring(&index, &total);
    const uint32_t held = total < SIO_TRACE_CAPACITY ? total : SIO_TRACE_CAPACITY;
    uint32_t n = uint32_t(clamp_count(dbg_arg_int(request, "count", 64), 1048576));
    if (n > held) n = held;
    if (!ring) n = 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(n));
    for (uint32_t i = 0; i < n; ++i) {
        if (i) dbg_reply_raw(",");
        dbg_reply_raw(trace_line(ring[(index + SIO_TRACE_CAPACITY - n + i) % SIO_TRACE_CAPACITY]).c_str());
    }
    dbg_reply("]}\n");
}

DBG_CMD(sio_trace_window) {
    const int32_t seq = dbg_arg_int(request, "seq", -1);
    if (seq < 0) return dbg_reply_error(id, "missing seq");
    int32_t before = dbg_arg_int(request, "before", 8);
    int32_t after = dbg_arg_int(request, "after", 16);
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    uint32_t index = 0, total = 0;
    const SioTraceRecord *ring = sio_trace_ring(&index, &total);
    const uint32_t oldest = total > SIO_TRACE_CAPACITY ? total - SIO_TRACE_CAPACITY : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total, oldest, seq);
    int emitted = 0;
    if (ring && total) {
        uint64_t lo = before > seq ? 0 : uint64_t(seq - before);
        if (lo < oldest) lo = oldest;
        uint64_t hi = uint64_t(seq) + uint64_t(after);
        if (hi > total - 1) hi = total - 1;
        for (uint64_t s = lo; s <= hi; ++s) {
            const SioTraceRecord &r = ring[s % SIO_TRACE_CAPACITY];
            if (r.seq != uint32_t(s)) continue;
            if (emitted) dbg_reply_raw(",");
            dbg_reply_raw(trace_line(r).c_str());
            ++emitted;
        }
    }
    dbg_reply("],\"emitted\":%d}\n", emitted);
}

DBG_CMD(sio_irq_dump) {
    const int32_t src = dbg_arg_int(request, "src", -1);
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, 0u, 0, src);
    dbg_reply("],\"emitted\":%d}\n", 0);
}

DBG_CMD(sio_irq_window) {
    const int32_t byte_seq = dbg_arg_int(request, "byte_seq", -1);
    if (byte_seq < 0) return dbg_reply_error(id, "missing byte_seq");
    const int32_t src = dbg_arg_int(request, "src", -1);
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[",
              id, 0u, 0u, byte_seq, src);
    dbg_reply("],\"emitted\":%d}\n", 0);
}

DBG_CMD(card_handoff) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id, 0, 0, 0);
    dbg_reply("]}\n");
}

DBG_CMD(mc_status) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slot_object(0).c_str(),
              slot_object(1).c_str());
}

DBG_CMD(card_buffer_dump) {
    constexpr int32_t kCard = 131072;
    const int32_t slot = dbg_arg_int(request, "slot", 0);
    if (slot != 0 && slot != 1) return dbg_reply_error(id, "bad slot");
    const int32_t offset = dbg_arg_int(request, "offset", 0);
    if (offset < 0 || offset > kCard) return dbg_reply_error(id, "bad offset");
    int32_t len = dbg_arg_int(request, "len", 256);
    if (len < 1) return dbg_reply_error(id, "bad len");
    // A length past the image's end is cut to what is left (none at the end).
    if (len > kCard - offset) len = kCard - offset;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(len) + 1]);
    if (!bytes) return dbg_reply_error(id, "alloc failed");
    const uint32_t n = mcd_read_bytes(slot, uint32_t(offset), uint32_t(len), bytes.get());
    if (n == 0) return dbg_reply_error(id, "slot empty or read failed");
    char head[128];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id,
                  slot, offset, int(n));
    std::string t = head;
    t.reserve(t.size() + n * 2 + 4);
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n; ++i) {
        t += digits[bytes[i] >> 4];
        t += digits[bytes[i] & 15];
    }
    t += "\"}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(card_txn_dump) {
    const int32_t slot = dbg_arg_int(request, "slot", -1);
    dbg_reply("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[",
              id, 0u, "false", slot, 0);
    dbg_reply("],\"emitted\":%d}\n", 0);
}

DBG_CMD(card_read_summary) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[]}", id, 0u, 32);
}

DBG_CMD(card_data_writes) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[]}", id, 0ull, 0u, 0);
}

DBG_CMD(card_ring_reset) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true}\n", id);
}

DBG_CMD(evcb_snapshot) {
    (void)request;
    const CpuContext *c = cpu_context_published();
    if (!c) return dbg_reply_error(id, "no cpu ptr");
    const uint32_t base = guest_word(0x120) & mem_ram_mask & 0x7FFFFF;
    const uint32_t total_bytes = guest_word(0x124);
    uint32_t entries = total_bytes / 28;
    if (entries > 32) entries = 32;
    // The walk stops before a block that would end past the RAM.
    while (entries && uint64_t(base) + 28ull * entries > mem_ram_size_bytes) --entries;
    dbg_reply("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    dbg_reply("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
              "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
              "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
              ~0ull, ~0ull, "entry", guest_word(0x120), total_bytes, entries, c->gpr[4], c->gpr[5], c->gpr[2],
              guest_word(0x7514), mem_read8(0x755A) & 0xFFu, guest_word(0x75C0), uint32_t(host_frame_counter));
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t a = base + 28 * i;
        if (i) dbg_reply_raw(",");
        dbg_reply("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                  "\"fhandler\":\"0x%08X\"}",
                  i, guest_word(a), guest_word(a + 4), guest_word(a + 8), guest_word(a + 12), guest_word(a + 16));
    }
    dbg_reply("]}");
    dbg_reply("}\n");
}

DBG_CMD(evcb_walk_dump) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,"
              "\"snapshots\":[",
              id, 0ull, 0ull, 0ull, 0);
    dbg_reply("]}\n");
}

DBG_CMD(evcb_walk_stats) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"unwound_count\":%llu,"
              "\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}\n",
              id, 0ull, 0ull, 0ull, 0ull, 0, 4096, 32);
}
