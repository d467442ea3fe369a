// Serial port, memory-card and event-block commands over the input
// library's port, pad and card state and its diagnostic stores. The wide
// byte trace, the interrupt log and the card transaction log hold records
// only while the port's diagnostics are armed; otherwise the byte trace is
// the always-kept short one and the other two answer empty.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "base/json_text.h"
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/evcb_words.h"
#include "input/mcd.h"
#include "input/pad.h"
#include "input/sio_diag.h"
#include "input/sio.h"

namespace {

const char *tf(int v) { return v ? "true" : "false"; }

// The configured guest counter byte a record copied, or nothing when the
// game names none.
std::string counter_member(const char *name, uint32_t value) {
    // The returned member carries its own trailing comma, so callers can drop it into the middle
    // of an object with %s. The empty string leaves the JSON valid there, but it must never be
    // placed as the last member.
    if (!sio_diag_counter_address()) return "";
    return std::string("\"") + name + "\":" + std::to_string(value) + ",";
}

// One byte record as a complete JSON object, without a separator: the caller writes the commas
// between records. The string from counter_member is a temporary that lives until the snprintf
// call ends, so its c_str() is valid there.
std::string trace_line(const SioWideTraceRecord &r) {
    char b[512];
    std::snprintf(b, sizeof b,
                  "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
                  "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
                  "%s\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
                  r.seq, r.tx, r.rx, r.mc_pre, r.mc_post, r.dev_pre, r.dev_post, r.ctrl, r.func, r.abort, r.irq_cd,
                  r.in_exc, counter_member("ctr", r.ctr).c_str(), r.sr, r.saved_state[0], r.saved_state[1]);
    return b;
}

// Lifts a short record into the wide layout so that trace_line serves both stores. The
// value-initialised result is what makes the members missing from the short record (func, abort,
// irq_cd, in_exc, ctr, sr, saved_state) read 0.
SioWideTraceRecord widen(const SioTraceRecord &r) {
    SioWideTraceRecord w{};
    w.seq = r.seq;
    w.tx = r.tx;
    w.rx = r.rx;
    w.mc_pre = r.mc_pre;
    w.mc_post = r.mc_post;
    w.dev_pre = r.dev_pre;
    w.dev_post = r.dev_post;
    w.ctrl = r.ctrl;
    return w;
}

// The byte trace by position of arrival: the wide store while armed (its
// records carry the port's byte sequence, which runs ahead when the store was
// armed late), else the short always-kept one (its other members read 0).
struct ByteTrace {
    // At most one of the two pointers is set, since the short store is asked for only when the
    // wide one is absent. at() relies on this to choose its source.
    const SioWideTraceRecord *wide = nullptr;
    const SioTraceRecord *narrow = nullptr;
    uint32_t total = 0, capacity = 0;
    ByteTrace() {
        // The write index is not kept: at() takes a position counted from the first arrival and
        // reduces it modulo the capacity, so `total` alone locates the records.
        uint32_t index = 0;
        wide = sio_wide_trace_ring(&index, &total);
        capacity = SIO_WIDE_TRACE_CAPACITY;
        if (!wide) {
            narrow = sio_trace_ring(&index, &total);
            capacity = SIO_TRACE_CAPACITY;
        }
        // With no store at all, a total of 0 makes the held range empty, so the commands never
        // call at() and the null `narrow` is not indexed.
        if (!wide && !narrow) total = 0;
    }
    // First position still in the ring. With a capacity of 100 and a total of 250 this is 150, and
    // positions 150 to 249 are held; until the ring has filled it is 0.
    uint32_t oldest() const { return total > capacity ? total - capacity : 0; }
    // The position must lie in oldest() <= position < total. An older one would silently return
    // the newer record that replaced it in the same place.
    SioWideTraceRecord at(uint32_t position) const {
        return wide ? wide[position % capacity] : widen(narrow[position % capacity]);
    }
};

// One interrupt record as a JSON object without a separator. The source numbers named here are the
// ones the "src" filter of the interrupt commands compares with: 1 is the card, 2 the pad.
std::string irq_line(const SioIrqRecord &r) {
    char b[512];
    const char *src = r.src == 1 ? "card" : (r.src == 2 ? "pad" : "unknown");
    std::snprintf(b, sizeof b,
                  "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                  "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",%s"
                  "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                  r.seq, src, r.slot, r.delay, r.byte_seq, r.mc_state, r.active_device, r.ctrl & 0xFFFF, r.func,
                  counter_member("guest_counter", r.guest_counter).c_str(), r.i_stat_before, r.i_stat_after);
    return b;
}

// Writes the transaction straight into the current reply in several pieces instead of returning a
// string, so the caller must have opened the array and written the comma before it. `live` marks
// the record of a transaction that is still open.
void print_txn(const McdTxnRecord &t, bool live) {
    static const char *const reasons[] = {"open",      "success",       "abort_reselect", "abort_reset",
                                          "abort_slot", "abort_bad_cmd", "abort_other"};
    // The bound of 7 on end_reason must match the length of `reasons`; a new reason needs both
    // changed, or it is shown as "unknown".
    dbg_reply("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
              "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
              "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
              t.txn_seq, t.slot, t.cmd, t.sector, t.bytes, t.acks, t.start_byte_seq, t.end_byte_seq, t.start_func,
              t.end_func, t.end_reason < 7 ? reasons[t.end_reason] : "unknown", t.terminal_state,
              live ? "true" : "false");
    // The byte lists stop at 256 entries while "bytes" still reports the full count: a transaction
    // of 300 bytes shows "bytes":300 with 256 values in both "tx" and "rx".
    const unsigned n = t.bytes < 256 ? t.bytes : 256;
    for (unsigned i = 0; i < n; ++i) {
        if (i) dbg_reply_raw(",");
        dbg_reply("\"0x%02X\"", t.tx[i]);
    }
    dbg_reply_raw("],\"rx\":[");
    for (unsigned i = 0; i < n; ++i) {
        if (i) dbg_reply_raw(",");
        dbg_reply("\"0x%02X\"", t.rx[i]);
    }
    dbg_reply_raw("]}");
}

// The card path as a JSON text: quote and backslash escaped, control
// characters as \u00XX, cut at 1023 bytes.
std::string escape_path(const std::string &in) { return json_escaped(in, JsonControlBytes::unicode, 1023); }

// State of one card slot as a JSON object, shared by both members of the mc_status reply.
std::string slot_object(int slot) {
    std::string path;
    uint8_t magic[2] = {0, 0};
    int present = 0, dirty = 0;
    // A nonzero result is a failed query: the path is emptied, and the object is still written
    // with the same members, so the reply keeps its shape.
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
    json_append_escaped(&out, std::string{m0, m1});
    char b[96];
    // The text begins with the quote that closes the "magic" string left open above.
    std::snprintf(b, sizeof b, "\",\"magic_hex\":\"%02X%02X\",\"flush_result\":%d}", magic[0], magic[1],
                  mcd_write_status(slot));
    return out + b;
}

// Little-endian word put together from four byte reads, so the address need not be aligned: bytes
// 78 56 34 12 give 0x12345678. The unsigned mask on the top byte keeps the shift by 24 out of
// signed arithmetic.
uint32_t guest_word(uint32_t address) {
    return (mem_read8(address) & 0xFF) | (mem_read8(address + 1) & 0xFF) << 8 | (mem_read8(address + 2) & 0xFF) << 16 |
           (mem_read8(address + 3) & 0xFFu) << 24;
}

}  // namespace

DBG_CMD(sio_state) {
    (void)request;
    // Two stores feed this reply: probes, aborts and transmit counts come from the port's
    // counters, while acknowledges, commands, reads and the highest state come from the card's.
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
    SioPaceState p{};
    sio_pace_state(&p);
    static const char *const owners[] = {"none", "card", "pad"};
    // The owner number indexes a table of three names, so it is checked first; a larger value is
    // reported as "unknown".
    const char *owner = p.bus_owner < 3 ? owners[p.bus_owner] : "unknown";
    dbg_reply("{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
              "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
              "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
              "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,"
              "\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
              "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}\n",
              id, p.model == 1 ? "cycle_paced" : "access_legacy", (unsigned long long)p.sio_quantum_cycles,
              int(sio_port.timing_active), (unsigned long long)p.shift_active, (unsigned long long)p.shift_remaining,
              (unsigned long long)p.tx_buffered, (unsigned long long)p.ack_active, (unsigned long long)p.ack_remaining,
              owner, (unsigned long long)p.bus_byte_index, (unsigned long long)p.tx_writes_buffered,
              (unsigned long long)p.tx_writes_dropped_busy, (unsigned long long)p.tx_writes_dropped_cross_device,
              (unsigned long long)p.tx_buffer_promoted, (unsigned long long)p.tx_buffer_promoted_during_card,
              (unsigned long long)p.pad_byte_processed_in_card_data,
              (unsigned long long)p.cross_device_pad_during_card);
}

DBG_CMD(sio_arm_audit) {
    (void)request;
    SioSyncAudit a{};
    sio_sync_audit(&a);
    dbg_reply("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
              int(sio_sync_audit_countdown()));
    // `names` and `blocks` are parallel arrays: their order must match, and the loop bound of 3
    // must follow their length.
    const char *names[] = {"card", "pad", "none"};
    const SioSyncAuditBlock *blocks[] = {&a.card, &a.pad, &a.none};
    for (int i = 0; i < 3; ++i) {
        if (i) dbg_reply_raw(",");
        const SioSyncAuditBlock &k = *blocks[i];
        dbg_reply("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                  "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                  names[i], k.tx_total, k.armed, k.no_ack, k.no_ackirqen, k.ctrl_last, k.stat_pre_last,
                  k.stat_post_last);
    }
    // Closes "by_device" and then the reply object, both opened by the first piece.
    dbg_reply("}}\n");
}

DBG_CMD(sio_trace) {
    // The store is chosen once for the whole reply, so the total, the count and the entries all
    // refer to the same ring.
    const ByteTrace trace;
    const uint32_t held = trace.total - trace.oldest();
    uint32_t n = uint32_t(dbg_clamp_count(dbg_arg_int(request, "count", 64), 1048576));
    // Limiting the count to the held records keeps `total - n` from going below oldest(), and so
    // from wrapping below zero. With a total of 1000 and a count of 64, positions 936 to 999 are
    // written, oldest first.
    if (n > held) n = held;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, trace.total, int(n));
    for (uint32_t i = 0; i < n; ++i) {
        if (i) dbg_reply_raw(",");
        dbg_reply_raw(trace_line(trace.at(trace.total - n + i)).c_str());
    }
    dbg_reply("]}\n");
}

DBG_CMD(sio_trace_window) {
    // The window is centred on the port's byte sequence, not on a position in the ring; the two
    // differ when the wide store was armed late.
    const int32_t seq = dbg_arg_int(request, "seq", -1);
    if (seq < 0) return dbg_reply_error(id, "missing seq");
    int32_t before = dbg_arg_int(request, "before", 8);
    int32_t after = dbg_arg_int(request, "after", 16);
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    const ByteTrace trace;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, trace.total,
              trace.oldest(), seq);
    // Both ends are inclusive: seq 100 with the defaults covers 92 to 116. The 64-bit sum keeps a
    // sequence near the int32 limit from overflowing, and a `before` larger than seq starts the
    // window at 0.
    const int64_t lo = before > seq ? 0 : int64_t(seq) - before, hi = int64_t(seq) + after;
    int emitted = 0;
    // Records are in sequence order: walk the held ones, keep the window.
    for (uint32_t p = trace.oldest(); p < trace.total; ++p) {
        const SioWideTraceRecord r = trace.at(p);
        if (int64_t(r.seq) < lo) continue;
        // Stopping here is correct only because the sequence rises with the position; a store
        // without that order would need the full walk.
        if (int64_t(r.seq) > hi) break;
        if (emitted) dbg_reply_raw(",");
        dbg_reply_raw(trace_line(r).c_str());
        ++emitted;
    }
    dbg_reply("],\"emitted\":%d}\n", emitted);
}

DBG_CMD(sio_irq_dump) {
    // A negative value turns the filter off.
    const int32_t src = dbg_arg_int(request, "src", -1);
    uint32_t index = 0, total = 0;
    const SioIrqRecord *log = sio_irq_log(&index, &total);
    const uint32_t held = total < SIO_IRQ_LOG_CAPACITY ? total : SIO_IRQ_LOG_CAPACITY;
    uint32_t n = uint32_t(dbg_clamp_count(dbg_arg_int(request, "count", 64), 1048576));
    // A null log yields no entries, and the loop below then never indexes it.
    if (n > held || !log) n = log ? held : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, total,
              int(n), src);
    // "shown" is the number of newest records examined, and the source filter is applied after
    // that choice. Asking for 64 with a filter can therefore emit fewer than 64 even if older
    // matches exist; "emitted" gives the real number.
    int emitted = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // `index` is taken as the next slot to be written, so the newest n records end just before
        // it. The capacity is added first to keep the unsigned difference from wrapping. With a
        // capacity of 8, index 3 and n of 5, the slots visited are 6, 7, 0, 1, 2.
        const SioIrqRecord &r = log[(index + SIO_IRQ_LOG_CAPACITY - n + i) % SIO_IRQ_LOG_CAPACITY];
        if (src >= 0 && r.src != uint32_t(src)) continue;
        // The counter also decides the comma. The loop index would not do, because filtered
        // records are skipped and the first one written may not be the first one examined.
        if (emitted++) dbg_reply_raw(",");
        dbg_reply_raw(irq_line(r).c_str());
    }
    dbg_reply("],\"emitted\":%d}\n", emitted);
}

DBG_CMD(sio_irq_window) {
    const int32_t byte_seq = dbg_arg_int(request, "byte_seq", -1);
    if (byte_seq < 0) return dbg_reply_error(id, "missing byte_seq");
    int32_t before = dbg_arg_int(request, "before", 8);
    int32_t after = dbg_arg_int(request, "after", 16);
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    const int32_t src = dbg_arg_int(request, "src", -1);
    uint32_t index = 0, total = 0;
    const SioIrqRecord *log = sio_irq_log(&index, &total);
    const uint32_t available = total < SIO_IRQ_LOG_CAPACITY ? total : SIO_IRQ_LOG_CAPACITY;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[",
              id, total, available, byte_seq, src);
    // The window is inclusive at both ends and computed in 64 bits, as in sio_trace_window.
    const int64_t lo = int64_t(byte_seq) - before < 0 ? 0 : int64_t(byte_seq) - before;
    const int64_t hi = int64_t(byte_seq) + after;
    int emitted = 0;
    // The walk covers the whole held log and skips what lies outside the window instead of
    // stopping, so it does not depend on byte_seq rising from record to record.
    for (uint32_t i = 0; log && i < available; ++i) {
        const SioIrqRecord &r = log[(index + SIO_IRQ_LOG_CAPACITY - available + i) % SIO_IRQ_LOG_CAPACITY];
        if (int64_t(r.byte_seq) < lo || int64_t(r.byte_seq) > hi) continue;
        if (src >= 0 && r.src != uint32_t(src)) continue;
        if (emitted++) dbg_reply_raw(",");
        dbg_reply_raw(irq_line(r).c_str());
    }
    dbg_reply("],\"emitted\":%d}\n", emitted);
}

DBG_CMD(card_handoff) {
    // Indexed by the record's kind. Entry 0 and numbers past the end both print "?", and the bound
    // of 6 used below must match the length of this table.
    static const char *const kinds[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    uint32_t index = 0, total = 0;
    const SioHandoffRecord *ring = sio_handoff_trace_ring(&index, &total);
    int32_t n = dbg_arg_int(request, "count", 64);
    if (n < 0) n = 0;
    // The comparison is made unsigned. When it holds, the total is smaller than a non-negative
    // int32, so converting it back cannot overflow.
    if (uint32_t(n) > total) n = int32_t(total);
    if (n > int32_t(SIO_HANDOFF_CAPACITY)) n = int32_t(SIO_HANDOFF_CAPACITY);
    if (!ring) n = 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
              sio_handoff_trace_armed() ? 1 : 0, int(total), n);
    for (int32_t i = 0; i < n; ++i) {
        // Same ring arithmetic as in sio_irq_dump: the newest n records, oldest first, ending just
        // before `index`.
        const SioHandoffRecord &r = ring[(index + SIO_HANDOFF_CAPACITY - uint32_t(n) + uint32_t(i)) % SIO_HANDOFF_CAPACITY];
        if (i) dbg_reply_raw(",");
        dbg_reply("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                  "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                  r.kind < 6 ? kinds[r.kind] : "?", r.byte, r.imask, r.pc, r.func, r.ctrl & 0xFFFF, r.stat & 0xFFFF,
                  r.card_state, (unsigned long long)r.cyc);
    }
    dbg_reply("]}\n");
}

DBG_CMD(mc_status) {
    (void)request;
    // The two slot objects are temporaries that live until dbg_reply returns, which is what makes
    // passing their c_str() valid.
    dbg_reply("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slot_object(0).c_str(),
              slot_object(1).c_str());
}

DBG_CMD(card_buffer_dump) {
    constexpr int32_t kCard = 131072;
    const int32_t slot = dbg_arg_int(request, "slot", 0);
    if (slot != 0 && slot != 1) return dbg_reply_error(id, "bad slot");
    const int32_t offset = dbg_arg_int(request, "offset", 0);
    // An offset equal to the image size is accepted. Excluding larger ones here keeps `kCard -
    // offset` below from going negative. Offset 131000 with the default length is cut to 72 bytes.
    if (offset < 0 || offset > kCard) return dbg_reply_error(id, "bad offset");
    int32_t len = dbg_arg_int(request, "len", 256);
    if (len < 1) return dbg_reply_error(id, "bad len");
    // A length past the image's end is cut to what is left (none at the end).
    if (len > kCard - offset) len = kCard - offset;
    // The extra byte keeps the allocation non-empty when the length was cut to 0. The nothrow form
    // gives a null pointer on failure, which becomes an error reply instead of an exception.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(len) + 1]);
    if (!bytes) return dbg_reply_error(id, "alloc failed");
    // The number of bytes obtained, not the number asked for, drives the rest: "len" and the hex
    // text both use n, and 0 is answered as an error.
    const uint32_t n = mcd_read_bytes(slot, uint32_t(offset), uint32_t(len), bytes.get());
    if (n == 0) return dbg_reply_error(id, "slot empty or read failed");
    char head[128];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id,
                  slot, offset, int(n));
    std::string t = head;
    // Two digits for each byte plus room for the closing text, so the loop appends without growing
    // the string again.
    t.reserve(t.size() + n * 2 + 4);
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n; ++i) {
        // High half first: 0x4D is written as "4d".
        t += digits[bytes[i] >> 4];
        t += digits[bytes[i] & 15];
    }
    t += "\"}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(card_txn_dump) {
    const int32_t count = dbg_clamp_count(dbg_arg_int(request, "count", 16), 65536);
    const int32_t slot = dbg_arg_int(request, "slot", -1);
    uint32_t index = 0, closed = 0;
    const McdTxnRecord *ring = mcd_txn_ring(&index, &closed);
    // The transaction in progress is kept apart from the ring of closed ones; a null pointer means
    // that none is open.
    const McdTxnRecord *open = mcd_txn_open_record();
    uint32_t n = uint32_t(count) < closed ? uint32_t(count) : closed;
    if (n > MCD_TXN_CAPACITY) n = MCD_TXN_CAPACITY;
    if (!ring) n = 0;
    // "count" is the number of closed records examined before the slot filter; the final "emitted"
    // counts the records written, including the open one.
    dbg_reply("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[",
              id, closed, open ? "true" : "false", slot, int(n));
    int emitted = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const McdTxnRecord &t = ring[(index + MCD_TXN_CAPACITY - n + i) % MCD_TXN_CAPACITY];
        if (slot >= 0 && t.slot != uint32_t(slot)) continue;
        if (emitted++) dbg_reply_raw(",");
        print_txn(t, false);
    }
    // The open transaction comes last, as the newest. It obeys the slot filter but is not limited
    // by `count`.
    if (open && (slot < 0 || open->slot == uint32_t(slot))) {
        if (emitted++) dbg_reply_raw(",");
        print_txn(*open, true);
    }
    dbg_reply("],\"emitted\":%d}\n", emitted);
}

DBG_CMD(card_read_summary) {
    (void)request;
    const McdReadSummaryEntry *table = nullptr;
    uint32_t n = mcd_read_summary(&table);
    // The table is read by plain index from 0, not as a ring, so the count must not exceed its
    // capacity.
    if (n > MCD_READ_SUMMARY_MAX) n = MCD_READ_SUMMARY_MAX;
    char b[512];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, n,
                  int(MCD_READ_SUMMARY_MAX));
    std::string t = b;
    // The size is tested before an entry is added, so the text can pass 0x3E00 (15872) characters
    // by at most one entry, itself bounded by `b`. "count" was written beforehand and is not
    // lowered when the loop ends early.
    for (uint32_t i = 0; table && i < n && t.size() < 0x3E00; ++i) {
        const McdReadSummaryEntry &e = table[i];
        char peek[40];
        // Each step writes two digits and a terminator that the next step overwrites: 16 bytes
        // give 32 digits and one final terminator, which fit in 40.
        for (int k = 0; k < 16; ++k) std::snprintf(peek + 2 * k, 3, "%02X", e.data_peek[k]);
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                      "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
                      "\"data_peek\":\"%s\"}",
                      i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cyc, e.slot, e.cmd, e.sector,
                      e.checksum, e.data_idx, e.current_func, e.last_store_pc, e.dest_ram, peek);
        t += b;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(card_read_summary_reset) {
    (void)request;
    mcd_read_summary_reset();
    dbg_reply("{\"id\":%d,\"ok\":true}\n", id);
}

DBG_CMD(card_data_writes) {
    const int32_t count = dbg_clamp_count(dbg_arg_int(request, "count", 256), 4096);
    const McdDataWriteRecord *ring = nullptr;
    uint64_t total = 0;
    uint32_t index = 0;
    const uint32_t avail = mcd_data_writes(&ring, &total, &index);
    // Without a ring nothing is listed, whatever `avail` says; "avail" and "total_seq" are still
    // reported as received.
    const uint32_t n = ring ? (uint32_t(count) < avail ? uint32_t(count) : avail) : 0;
    char b[512];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[",
                  id, (unsigned long long)total, avail, int(n));
    std::string t = b;
    // Same stop by size as in card_read_summary, here at 0xFE00 (65024) characters, so the oldest
    // of the chosen records are written first and the newest are the ones dropped.
    for (uint32_t i = 0; i < n && t.size() < 0xFE00; ++i) {
        const McdDataWriteRecord &r = ring[(index + MCD_DATA_WRITE_CAPACITY - n + i) % MCD_DATA_WRITE_CAPACITY];
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,"
                      "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                      i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cyc, r.addr, r.value, r.width,
                      r.mc_state, r.mc_idx, r.slot, r.store_pc, r.func);
        t += b;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(card_data_writes_reset) {
    (void)request;
    mcd_data_writes_reset();
    dbg_reply("{\"id\":%d,\"ok\":true}\n", id);
}

namespace {

// Guarded by nothing: set at start-up and read by the command, both on the
// emulation thread.
std::vector<NamedGuestWord> evcb_words;

// Little-endian value of `width` bytes: 34 12 with a width of 2 gives 0x1234. The width must not
// exceed 4, since a larger one would shift by 32 bits or more; a width of 0 gives 0.
uint32_t guest_value(uint32_t address, uint32_t width) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v |= (mem_read8(address + i) & 0xFFu) << (8 * i);
    return v;
}

}  // namespace

// Replaces the whole list with a copy, so the caller's vector need not outlive the call. An empty
// list removes the configured members from the snapshot.
void dbg_evcb_set_words(const std::vector<NamedGuestWord> &words) { evcb_words = words; }

DBG_CMD(evcb_snapshot) {
    (void)request;
    // The pointer is null until a context has been published; the check comes before any part of
    // the reply is written, so the error stands alone.
    const CpuContext *c = cpu_context_published();
    if (!c) return dbg_reply_error(id, "no cpu ptr");
    // The masks reduce the stored pointer to an offset into RAM by removing the segment bits:
    // 0x8000E028 becomes 0x0000E028 where the RAM mask covers those low bits. The reply shows the
    // unmasked word as "evcb_base".
    const uint32_t base = guest_word(0x120) & mem_ram_mask & 0x7FFFFF;
    const uint32_t total_bytes = guest_word(0x124);
    // A block takes 28 bytes and the division drops an incomplete one: 448 bytes give 16 blocks,
    // 100 bytes give 3. The limit of 32 bounds the reply when the size word holds garbage.
    uint32_t entries = total_bytes / 28;
    if (entries > 32) entries = 32;
    // The walk stops before a block that would end past the RAM.
    while (entries && uint64_t(base) + 28ull * entries > mem_ram_size_bytes) --entries;
    dbg_reply("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    // Both sequence members are the constant all-ones value and the tag is the constant "entry";
    // none of them is read from a log. Registers 4, 5 and 2 are a0, a1 and v0 in the MIPS
    // numbering.
    dbg_reply("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
              "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",",
              ~0ull, ~0ull, "entry", guest_word(0x120), total_bytes, entries, c->gpr[4], c->gpr[5], c->gpr[2]);
    // The configured kernel words, under their names (checked identifiers).
    for (const NamedGuestWord &w : evcb_words)
        dbg_reply("\"%s\":\"0x%0*X\",", w.name.c_str(), int(w.width * 2), guest_value(w.address, w.width));
    // The configured words each end in a comma, so "frame" has to follow them; with an empty list
    // it follows "v0" instead, and the JSON stays valid.
    dbg_reply("\"frame\":%u,\"entries\":[", uint32_t(host_frame_counter));
    for (uint32_t i = 0; i < entries; ++i) {
        // Block 2 starts at base + 56. The first five words of a block are shown; the two at
        // offsets 20 and 24 are left out.
        const uint32_t a = base + 28 * i;
        if (i) dbg_reply_raw(",");
        dbg_reply("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                  "\"fhandler\":\"0x%08X\"}",
                  i, guest_word(a), guest_word(a + 4), guest_word(a + 8), guest_word(a + 12), guest_word(a + 16));
    }
    // Ends the entries and the snapshot object; the piece after it ends the reply itself.
    dbg_reply("]}");
    dbg_reply("}\n");
}
