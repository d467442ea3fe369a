// BIOS, kernel-call and movie-decoder commands: the kernel calls the BIOS
// backend records, the backend's state, the MDEC trace and the movie view.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/machine/irq.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/host_hooks.h"
#include "debug/stub_table.h"
#include "input/pad.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "state/kernel_events.h"

namespace {

// The debug reply never lists more than 65536 records; the backend's ring
// holds fewer, so what it still holds is the bound.
constexpr uint64_t kTailMax = 65536;
constexpr uint64_t kCallRing = BIOS_KCALL_RING_RECORDS < kTailMax ? BIOS_KCALL_RING_RECORDS : kTailMax;
// The entries' text stops here, which keeps a reply below 2 MiB.
constexpr size_t kEntryBytes = 0x1FFE00;

// The kernel-call records still held, oldest first.
std::vector<BiosKcallRecord> held_calls() {
    std::vector<BiosKcallRecord> out;
    const uint64_t total = bios_kcall_ring_total();
    // Until the ring has filled once, the walk starts at record 0; testing total first also keeps
    // the unsigned subtraction from wrapping.
    const uint64_t first = total > kCallRing ? total - kCallRing : 0;
    for (uint64_t s = first; s < total; ++s) {
        BiosKcallRecord r{};
        // A record the backend can no longer hand out is passed over, so the result may be shorter
        // than total - first.
        if (bios_kcall_ring_get(s, &r)) out.push_back(r);
    }
    return out;
}

}  // namespace

// Two replies share this command. Without a positive tail it returns the per-function counters;
// with one it returns the newest matching records still in the ring. The table and index filters
// apply to both forms, while total stays unfiltered.
DBG_CMD(bioscall_dump) {
    const int32_t tail = dbg_arg_int(request, "tail", 0);
    const int32_t index = dbg_arg_int(request, "index", -1);
    char table_text[32];
    const bool has_table = dbg_arg_str(request, "table", table_text, sizeof table_text) != nullptr;
    // Base 0 lets the prefix pick the radix, so "0xA0" and "160" name the same vector and a
    // leading 0 means octal. Text that is no number parses as 0 and still filters, because
    // has_table records that the argument was there, not that it was valid.
    const uint32_t table = has_table ? uint32_t(std::strtoul(table_text, nullptr, 0)) : 0;
    auto match = [&](const BiosKcallRecord &r) {
        return (!has_table || r.vector == table) && (index < 0 || r.function == uint32_t(index));
    };
    const unsigned long long total = (unsigned long long)bios_kcall_ring_total();
    char b[512];
    if (tail <= 0) {
        // Every call counted since the reset, in the count table's slot order.
        std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"counts\":[", id, total,
                      bios_kcall_unique());
        std::string t = b;
        bool first = true;
        for (uint32_t slot = 0; slot < BIOS_KCALL_COUNT_SLOTS; ++slot) {
            uint32_t vector = 0, function = 0;
            uint64_t count = 0;
            if (!bios_kcall_count_get(slot, &vector, &function, &count)) continue;
            if (has_table && vector != table) continue;
            if (index >= 0 && function != uint32_t(index)) continue;
            // The test runs before the append and leaves 256 bytes below 2 MiB. One entry is at
            // most 71 characters with its comma, so the entry and the closing two characters still
            // fit.
            if (t.size() > 0x1FFF00) break;
            std::snprintf(b, sizeof b, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",",
                          vector, function, (unsigned long long)count);
            t += b;
            first = false;
        }
        t += "]}";
        return dbg_reply_raw(t.c_str());
    }
    const std::vector<BiosKcallRecord> calls = held_calls();
    std::vector<const BiosKcallRecord *> picked;
    // Walks from the newest record back and counts matches, not records looked at: tail 10 with an
    // index filter gives the last ten calls of that function, however far back they lie in the
    // ring. The pointers stay valid because calls is const and outlives picked.
    for (auto it = calls.rbegin(); it != calls.rend() && picked.size() < uint64_t(tail) && picked.size() < kCallRing;
         ++it)
        if (match(*it)) picked.push_back(&*it);
    // Each record's text, newest first, while the reply stays below 2 MiB:
    // a tail longer than fits keeps its newest records (a cut from the end
    // would drop the very calls a tail is asked for), and "tail" says how
    // many are listed.
    std::vector<std::string> texts;
    size_t text_bytes = 0;
    for (const BiosKcallRecord *r : picked) {
        // "func" (the handler's address in the kernel's table) is not
        // known at the vector: the backend answers the call itself, so it
        // reads 0.
        std::snprintf(b, sizeof b,
                      "{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x00000000\",\"a0\":\"0x%08X\","
                      "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                      "\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                      (unsigned long long)r->seq, r->vector, r->function, r->a0, r->a1, r->a2, r->a3, r->ra,
                      r->current_func, unsigned(r->in_exc), r->frame);
        // The extra 1 pays for the comma that joins this entry to its neighbour. Stopping here
        // loses the older records, since the texts are collected newest first.
        if (text_bytes + std::strlen(b) + 1 > kEntryBytes) break;
        texts.emplace_back(b);
        text_bytes += texts.back().size() + 1;
    }
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%u,\"entries\":[", id, total,
                  unsigned(texts.size()));
    std::string t = b;
    t.reserve(t.size() + text_bytes + 4);
    // The texts were gathered newest first, so they are read from the back to make the reply run
    // oldest to newest: with three texts the order is 2, 1, 0.
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) t += ',';
        t += texts[texts.size() - 1 - i];
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

// Without a positive tail this is a status query about the backend and the boot skip. Otherwise it
// lists trace entries in ascending order. The window is chosen before the fn and route filters
// run, so tail 100 with a filter may list far fewer than 100, unlike bioscall_dump, which counts
// matches.
DBG_CMD(hle_dump) {
    const int32_t tail = dbg_arg_int(request, "tail", 0);
    const int32_t fn = dbg_arg_int(request, "fn", -1);
    const int32_t route = dbg_arg_int(request, "route", -1);
    const int32_t since = dbg_arg_int(request, "since", -1);
    const uint64_t total = hle_call_trace_total();
    if (tail <= 0)
        return dbg_reply("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                         "\"total\":%llu}",
                         id, bios_backend_label(), bios_boot_skip_active(), bios_boot_skip_pending(),
                         (unsigned long long)total);
    uint64_t start;
    // A since of 0 or more replaces the tail's window: since 500 with tail 1 lists from 500 to the
    // end. The tail must still be positive to get past the status reply above.
    if (since < 0) {
        uint64_t n = uint64_t(tail) < HLE_CALL_TRACE_CAPACITY ? uint64_t(tail) : HLE_CALL_TRACE_CAPACITY;
        if (n > total) n = total;
        start = total - n;
    } else {
        start = uint64_t(since);
        // Written as a sum because total - capacity would wrap while the trace is not yet full. A
        // since beyond total is kept as it is; the loop then finds nothing and the reply echoes
        // that start.
        if (start + HLE_CALL_TRACE_CAPACITY < total) start = total - HLE_CALL_TRACE_CAPACITY;
    }
    constexpr size_t kTextCap = 0x7FFE00;
    char b[512];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)start);
    std::string t = b;
    int truncated = 0;
    bool first = true;
    for (uint64_t s = start; s < total; ++s) {
        KernelCallTraceEntry e{};
        if (!hle_call_trace_get(s, &e)) continue;
        if ((fn >= 0 && e.fn != uint32_t(fn)) || (route >= 0 && e.route != uint32_t(route))) continue;
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                      "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                      "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                      first ? "" : ",", (unsigned long long)e.seq, (unsigned long long)e.cycle,
                      (unsigned long long)e.cycle_last, e.vec, e.fn, e.a0, e.a1, e.a2, e.a3, e.ra, e.v0, e.repeat, e.tcb,
                      unsigned(e.exc), unsigned(e.route));
        t += b;
        first = false;
        // Checked after the append, so the entry that crosses the cap is kept whole and the JSON
        // stays well formed. A client can go on by passing a since just past the last seq it
        // received.
        if (t.size() > kTextCap) {
            truncated = 1;
            break;
        }
    }
    std::snprintf(b, sizeof b, "],\"truncated\":%d}", truncated);
    t += b;
    dbg_reply_raw(t.c_str());
}

DBG_CMD(mdec_trace) {
    // Indexed by the record's kind, so the order is part of the contract. Adding a kind means
    // adding its name at the matching place and raising the bound of 12 used where the entries are
    // printed.
    static const char *const kinds[] = {"unknown",       "reset",       "ctrl_write",     "cmd_begin",
                                        "cmd_done",      "decode_done", "dma_in_start",   "dma_in_end",
                                        "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
    const uint64_t total = mdec_trace_count();
    const uint64_t oldest = total > 4096 ? total - 4096 : 0;
    char text[32];
    // Defaults to the newest 256 records. With 5000 recorded, oldest is 904 and lo becomes 4744;
    // with 100 recorded both are 0.
    uint64_t lo = total > 256 ? total - 256 : oldest, hi = total;
    if (dbg_arg_str(request, "seq_lo", text, sizeof text) && text[0]) lo = std::strtoull(text, nullptr, 0);
    if (dbg_arg_str(request, "seq_hi", text, sizeof text) && text[0]) hi = std::strtoull(text, nullptr, 0);
    // Clamping comes after parsing so that a client's bounds cannot reach outside the held
    // records. With 5000 recorded, a request for 100 to 9999 becomes 904 to 5000, and the reply
    // reports the clamped pair.
    if (lo < oldest) lo = oldest;
    if (hi > total) hi = total;
    int32_t count = dbg_arg_int(request, "count", 256);
    count = count < 1 ? 1 : (count > 4096 ? 4096 : count);
    std::vector<MdecTraceRecord> rec(static_cast<size_t>(count));
    // The window is half-open, so hi is one past the last record. An empty or inverted window
    // skips the read and gives an empty list rather than an error.
    const uint32_t n = hi > lo ? mdec_trace_read(lo, hi, rec.data(), uint32_t(count)) : 0;
    char b[640];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                  "\"entries\":[",
                  id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo,
                  (unsigned long long)hi);
    std::string t = b;
    for (uint32_t i = 0; i < n && i < rec.size(); ++i) {
        const MdecTraceRecord &r = rec[i];
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                      "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                      "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                      i ? "," : "", (unsigned long long)r.seq, r.frame, r.kind < 12 ? kinds[r.kind] : "unknown", r.value,
                      r.command, r.input_count, r.expected_halfwords, r.output_size, r.output_pos, r.macroblocks,
                      r.blocks, r.stop_reason, r.underruns);
        t += b;
    }
    std::snprintf(b, sizeof b, "],\"emitted\":%u}", n);
    t += b;
    dbg_reply_raw(t.c_str());
}

DBG_CMD(fmv_state) {
    (void)request;
    MdecStateSnapshot m{};
    mdec_get_state(&m);
    // The host's own movie skip is its auto-skip setting. No movie-skip
    // table or configuration file of one exists in this build: the
    // configuration path reads "(null)", the no-XA hold and the table's two
    // values 0, each in its place among the measured members.
    const int auto_skip = dbg_host_hooks.auto_skip_fmv ? dbg_host_hooks.auto_skip_fmv() : 0;
    // With no pad connected the buttons read 0xFFFF, which in the console's active-low convention
    // means that nothing is pressed. The arguments match the format by position, so a new member
    // needs its value at the same place in the list.
    dbg_reply("{\"id\":%d,\"ok\":true,\"config_path\":\"(null)\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":0,"
              "\"fmv_skip_total_table\":\"0x00000000\",\"fmv_skip_movie_id\":\"0x00000000\",\"mdec_decode_count\":%u,"
              "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
              "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
              id, auto_skip, mdec_decode_count(), m.decode_macroblocks, m.dma_out_words, cdrom_xa_active() ? 1 : 0,
              (unsigned long long)cdrom_data_sector_count(), (unsigned long long)irq_cdrom_deliveries(),
              sio_pad.connected ? sio_pad.buttons : 0xFFFFu);
}
