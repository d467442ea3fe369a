// Trace rings of the serial port, the kernel's thread switches, saved
// registers and card manager. The serial pc trace, the restore trace, the
// card manager and saved-register traces and the scheduler's TCB access
// ring are read as they are recorded, and
// so are the device-event ring and the watched-word ring; the rings that
// have no producer in this build are rows of the stub table.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/diag/restore_trace.h"
#include "core/diag/sio_pc_trace.h"
#include "debug/card_mgr_trace.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/sreg_trace.h"
#include "debug/rings.h"

namespace {

// The serial pc trace's records, oldest first, kept by `keep`.
template <class Keep>
std::string sio_pc_entries(uint64_t from, uint64_t to, size_t limit, Keep keep, int *emitted) {
    std::string t;
    char b[256];
    *emitted = 0;
    // `to` is exclusive. Records that are gone or that `keep` turns down use up neither the limit
    // nor a comma, because both depend on the number of entries emitted.
    for (uint64_t seq = from; seq < to && size_t(*emitted) < limit; ++seq) {
        const CpuSioPcRecord *r = cpu_sio_pc_trace_at(seq);
        if (!r || !keep(*r)) continue;
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"addr\":\"0x%08X\",\"value\":\"0x%08X\","
                      "\"byte_seq\":%u,\"width\":%u}",
                      *emitted ? "," : "", (unsigned long long)r->seq, r->pc, r->func, r->addr, r->value, r->byte_seq,
                      unsigned(r->width));
        t += b;
        ++*emitted;
    }
    return t;
}

// Keeps addresses from lo up to but not including hi: 0x1F801040 to 0x1F801050 passes 0x1F80104C
// and drops 0x1F801050. With lo >= hi, which includes both at their initial 0, the filter is off
// and each record passes.
struct AddrFilter {
    uint32_t lo = 0, hi = 0;
    explicit AddrFilter(const char *request) {
        dbg_arg_hex(request, "addr_lo", &lo);
        dbg_arg_hex(request, "addr_hi", &hi);
    }
    bool operator()(const CpuSioPcRecord &r) const { return lo >= hi || (r.addr >= lo && r.addr < hi); }
};

// The byte window of a "*_window" request: records whose byte_seq lies
// from `before` ahead of the asked byte to `after` past it (8 and 16 by
// default, negatives as 0). False for a missing byte_seq.
struct ByteWindow {
    // -1 marks a missing argument. The bounds mean something only after read() has returned true,
    // so callers reply with an error otherwise.
    int32_t byte_seq = -1;
    uint32_t lo = 0;
    uint64_t hi = 0;
    bool read(const char *request) {
        byte_seq = dbg_arg_int(request, "byte_seq", -1);
        if (byte_seq < 0) return false;
        int32_t before = dbg_arg_int(request, "before", 8), after = dbg_arg_int(request, "after", 16);
        if (before < 0) before = 0;
        if (after < 0) after = 0;
        // Compared before subtracting so that the unsigned bound cannot wrap: byte 100 with 8
        // before gives 92, and byte 5 with 8 before gives 0.
        lo = uint32_t(byte_seq) > uint32_t(before) ? uint32_t(byte_seq - before) : 0;
        // Added in 64 bits, since the sum of two large int32 values would overflow. Byte 100 with
        // 16 after gives 116.
        hi = uint64_t(byte_seq) + uint64_t(after);
        return true;
    }
    // Both ends are included, so the defaults cover up to 25 byte numbers: 8 before, the byte
    // itself and 16 after. Several records may carry the same byte number.
    bool holds(uint32_t seq) const { return seq >= lo && seq <= hi; }
};

// A trace reply: the ring's counts, the entries, and for a window the asked
// byte and how many entries it holds.
void trace_reply(int id, uint64_t total, uint64_t available, const std::string &entries,
                 const ByteWindow *window = nullptr, int emitted = 0) {
    // Only the short head is formatted in a fixed buffer. The entries can be of any length and are
    // joined as strings.
    char head[200];
    if (window)
        std::snprintf(head, sizeof head,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)available, window->byte_seq);
    else
        std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)available);
    // The closing part must match the head chosen above. `emitted` is reported only for a window
    // and is ignored without one.
    const std::string t = head + entries + (window ? "],\"emitted\":" + std::to_string(emitted) + "}" : "]}");
    dbg_reply_raw(t.c_str());
}

}  // namespace

// The guest's stores to the serial port (recorded while the trace is armed).
DBG_CMD(sio_pc_trace) {
    int32_t count = dbg_arg_int(request, "count", 200);
    if (count < 0) count = 0;
    const AddrFilter filter(request);
    const uint64_t total = cpu_sio_pc_trace_total();
    // The total counts all records written, including overwritten ones, so what can still be read
    // is the smaller of the total and the capacity.
    const uint64_t available = total < CPU_SIO_PC_TRACE_CAPACITY ? total : CPU_SIO_PC_TRACE_CAPACITY;
    // The newest `count` records that pass the filter, oldest first.
    uint64_t from = total, kept = 0;
    // Walks back from the newest record until `count` matches are found or the oldest held record
    // is reached. With total 1000, count 2 and matches at 990 and 995, it stops with from = 990,
    // and the forward pass below then prints 990 and 995 in order.
    while (from > total - available && kept < uint64_t(count)) {
        const CpuSioPcRecord *r = cpu_sio_pc_trace_at(from - 1);
        // Stops at the first record that cannot be read, before `from` is moved onto it.
        if (!r) break;
        --from;
        if (filter(*r)) ++kept;
    }
    int emitted = 0;
    // The same filter has to be used again, since the range from..total - 1 also contains the
    // records that were passed over while walking back.
    const std::string entries = sio_pc_entries(from, total, size_t(count), filter, &emitted);
    trace_reply(id, total, available, entries);
}

DBG_CMD(sio_pc_window) {
    ByteWindow w;
    if (!w.read(request)) return dbg_reply_error(id, "missing byte_seq");
    const AddrFilter filter(request);
    const uint64_t total = cpu_sio_pc_trace_total();
    const uint64_t available = total < CPU_SIO_PC_TRACE_CAPACITY ? total : CPU_SIO_PC_TRACE_CAPACITY;
    int emitted = 0;
    // Searches everything the ring holds. The limit equals the capacity, so it never cuts a window
    // short, and a record must pass both the address filter and the byte window.
    const std::string entries = sio_pc_entries(
        total - available, total, CPU_SIO_PC_TRACE_CAPACITY,
        [&](const CpuSioPcRecord &r) { return filter(r) && w.holds(r.byte_seq); }, &emitted);
    trace_reply(id, total, available, entries, &w, emitted);
}

namespace {

// The restore trace's records from..to-1 that pass `keep`, oldest first,
// while the text stays under `limit` bytes.
template <class Keep>
std::string restore_entries(uint64_t from, uint64_t to, size_t limit, Keep keep, int *emitted) {
    std::string t;
    char b[768];
    *emitted = 0;
    for (uint64_t seq = from; seq < to; ++seq) {
        const CpuRestoreRecord *r = cpu_restore_trace_at(seq);
        // The record's own number is compared as well, so a slot that holds a different record
        // than the one asked for is skipped.
        if (!r || r->seq != seq || !keep(*r)) continue;
        const int n = std::snprintf(
            b, sizeof b,
            "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":\"0x%08X\",\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
            "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
            "\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
            "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
            *emitted ? "," : "", (unsigned long long)r->seq, r->kind, cpu_restore_kind_name(r->kind), r->jmp, r->target,
            r->cpu_pc, r->func, r->store_pc, r->byte_seq, r->ra, r->sp, r->v0, r->v1, r->a0, r->a1, r->a2, r->a3, r->s0,
            r->s1, r->sr, r->epc, r->istat, r->imask, r->frame, unsigned(r->in_exc));
        // Tested before appending, so the list ends with a whole entry and the JSON stays well
        // formed. The first entry that does not fit ends the loop, and `emitted` tells how many
        // made it.
        if (n <= 0 || t.size() + size_t(n) > limit) break;
        t += b;
        ++*emitted;
    }
    return t;
}

// Number of records that can still be read. Both restore commands subtract it from the total, and
// as it never exceeds the total the start cannot wrap below 0.
uint64_t restore_available() {
    const uint64_t total = cpu_restore_trace_total();
    return total < CPU_RESTORE_TRACE_CAPACITY ? total : CPU_RESTORE_TRACE_CAPACITY;
}

}  // namespace

// The kernel's hand-overs to restored contexts (recorded while the trace is
// armed).
DBG_CMD(restore_trace) {
    int32_t count = dbg_arg_int(request, "count", 200);
    // Limiting the count first to 0 and the capacity makes the later conversion to unsigned
    // harmless for negative requests.
    count = count < 0 ? 0 : count > int32_t(CPU_RESTORE_TRACE_CAPACITY) ? int32_t(CPU_RESTORE_TRACE_CAPACITY) : count;
    const uint64_t total = cpu_restore_trace_total(), available = restore_available();
    const uint64_t n = uint64_t(count) < available ? uint64_t(count) : available;
    int emitted = 0;
    // size_t(-1) is the largest size there is, which switches the text limit off. The length is
    // bounded by the count instead, which is at most the ring's capacity.
    const std::string entries =
        restore_entries(total - n, total, size_t(-1), [](const CpuRestoreRecord &) { return true; }, &emitted);
    trace_reply(id, total, available, entries);
}

DBG_CMD(restore_trace_window) {
    ByteWindow w;
    if (!w.read(request)) return dbg_reply_error(id, "missing byte_seq");
    const uint64_t total = cpu_restore_trace_total(), available = restore_available();
    int emitted = 0;
    // The whole reply stays within 4 MiB.
    const std::string entries = restore_entries(
        total - available, total, (size_t(4) << 20) - 256,
        [&](const CpuRestoreRecord &r) { return w.holds(r.byte_seq); }, &emitted);
    trace_reply(id, total, available, entries, &w, emitted);
}

DBG_CMD(restore_trace_clear) {
    (void)request;
    cpu_restore_trace_clear();
    dbg_reply_ok(id);
}

// Entries of the game's card manager routines that game.toml names, with
// the guest words it names under their names.
DBG_CMD(card_mgr_trace) {
    int32_t count = dbg_arg_int(request, "count", 256);
    count = count < 1 ? 1 : count > int32_t(DBG_CARD_MGR_CAPACITY) ? int32_t(DBG_CARD_MGR_CAPACITY) : count;
    // "before" is an exclusive upper end for paging back through the ring, and a negative value
    // means from the newest record. "newest" only reverses the order and does not change which
    // records are picked.
    const int32_t newest = dbg_arg_int(request, "newest", 0), before = dbg_arg_int(request, "before", -1);
    const uint64_t total = dbg_card_mgr_total();
    const uint64_t oldest = total > DBG_CARD_MGR_CAPACITY ? total - DBG_CARD_MGR_CAPACITY : 0;
    // With total 1000, oldest 0, before 500 and count 100 the records are 400 to 499. Passing 400
    // as the next "before" gives the page ahead of it.
    uint64_t end = before >= 0 && uint64_t(before) < total ? uint64_t(before) : total;
    // A "before" that points at overwritten records is raised to the oldest one. This leaves an
    // empty range, where end - oldest would otherwise wrap to a huge count.
    if (end < oldest) end = oldest;
    const uint64_t n = uint64_t(count) < end - oldest ? uint64_t(count) : end - oldest;
    const std::vector<NamedGuestWord> &words = dbg_card_mgr_words();
    char b[256];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)oldest);
    std::string t = b;
    bool first = true;
    for (uint64_t k = 0; k < n; ++k) {
        // For end 500 and n 100 this runs from 499 down to 400 with "newest", and from 400 up to
        // 499 without it.
        const uint64_t seq = newest ? end - 1 - k : end - n + k;
        const DbgCardMgrRecord *r = dbg_card_mgr_at(seq);
        if (!r) continue;
        // The object is left open here, because the named words are appended as further members
        // before the brace closes it.
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                      "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                      "\"v0\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
                      first ? "" : ",", (unsigned long long)r->seq, r->src, r->rep, r->frame, r->func, r->pc, r->ra,
                      r->a0, r->a1, r->a2, r->a3, r->v0, r->t0, r->t1);
        t += b;
        // Bounded by both sizes: the list of named words may be longer than the array each record
        // has room for.
        for (size_t i = 0; i < words.size() && i < DBG_CARD_MGR_WORDS; ++i) {
            // The digits follow the word's width in bytes, two for each byte, so a 2 byte word
            // holding 0x1F is printed as 0x001F.
            std::snprintf(b, sizeof b, ",\"%s\":\"0x%0*X\"", words[i].name.c_str(), int(words[i].width * 2),
                          r->words[i]);
            t += b;
        }
        t += "}";
        first = false;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(card_mgr_clear) {
    (void)request;
    dbg_card_mgr_clear();
    dbg_reply_ok(id);
}

namespace {

// A string argument read as a number with its base from its prefix.
bool arg_number(const char *request, const char *key, uint64_t *out) {
    char text[32];
    if (!dbg_arg_str(request, key, text, sizeof text) || !text[0]) return false;
    char *end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" is 16, "010" is 8 and "10" is 10. It also
    // allows the full 64 bits, which dbg_arg_int's int32 results do not.
    const unsigned long long v = std::strtoull(text, &end, 0);
    // No digits at all counts as a missing argument. *out is then left alone, so the defaults the
    // callers put there stay in force.
    if (end == text) return false;
    *out = v;
    return true;
}

// The function range excludes its upper end while the frame range includes it. `active` is not
// read by keep(); sreg_trace_dump sets it to decide how far back the search begins.
struct SregFilter {
    bool has_tcb = false, active = false;
    uint32_t tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFFu;
    uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;
    bool keep(const DbgSregRecord &r) const {
        return (!has_tcb || r.tcb == tcb) && r.func >= func_lo && r.func < func_hi && r.frame >= frame_lo &&
               r.frame <= frame_hi;
    }
};

// Records still in the ring. Callers get the oldest number by subtracting this from the total,
// which cannot go below 0.
uint64_t sreg_held() {
    const uint64_t t = dbg_sreg_total();
    return t < DBG_SREG_CAPACITY ? t : DBG_SREG_CAPACITY;
}

}  // namespace

DBG_CMD(sreg_trace_stats) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
              (unsigned long long)dbg_sreg_total(), (unsigned long long)sreg_held(), DBG_SREG_CAPACITY);
}

// The saved-register records the filters keep, oldest first from the start
// or newest first. This build has no description of the game's task
// record, so the task members read 0.
DBG_CMD(sreg_trace_dump) {
    int32_t count = dbg_arg_int(request, "count", 256);
    count = count < 1 ? 1 : count > 4096 ? 4096 : count;
    const int32_t newest = dbg_arg_int(request, "newest", 0);
    const uint64_t total = dbg_sreg_total(), held = sreg_held(), oldest = total - held;
    SregFilter f;
    f.has_tcb = dbg_arg_hex(request, "tcb", &f.tcb);
    dbg_arg_hex(request, "func_lo", &f.func_lo);
    dbg_arg_hex(request, "func_hi", &f.func_hi);
    arg_number(request, "frame_lo", &f.frame_lo);
    arg_number(request, "frame_hi", &f.frame_hi);
    // A filter counts as active when any bound differs from its default, so giving a default value
    // explicitly is the same as leaving it out.
    f.active = f.has_tcb || f.func_lo != 0 || f.func_hi != 0xFFFFFFFFu || f.frame_lo != 0 || f.frame_hi != 0xFFFFFFFFu;
    uint64_t seq_lo = 0;
    const bool has_seq_lo = arg_number(request, "seq_lo", &seq_lo);
    // Without filters only the last `count` records are visited: total 5000 and count 256 start at
    // 4744.
    uint64_t start = total > uint64_t(count) ? total - uint64_t(count) : 0;
    if (start < oldest) start = oldest;
    // An explicit seq_lo wins and is moved into the held range. With oldest 904 and total 5000, a
    // seq_lo of 100 becomes 904, and 6000 becomes 5000, which yields no entries.
    if (has_seq_lo) start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
    else if (f.active) start = oldest;
    char b[1024];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[",
                  id, (unsigned long long)total, (unsigned long long)held, (unsigned long long)oldest);
    std::string t = b;
    int emitted = 0;
    // `start` never exceeds the total, so the difference cannot wrap. The count limits emitted
    // entries, not visited ones, which lets the filter pass over any number of records.
    for (uint64_t k = 0; k < total - start && emitted < count; ++k) {
        // From the newest end the walk still stops at `start`, so seq_lo remains the lower bound
        // in both orders.
        const uint64_t seq = newest ? total - 1 - k : start + k;
        const DbgSregRecord *r = dbg_sreg_at(seq);
        if (!r || !f.keep(*r)) continue;
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                      "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
                      "\"s5\":\"0x%08X\",\"s6\":\"0x%08X\",\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\","
                      "\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                      "\"a3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\","
                      "\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\","
                      "\"task_ptr\":\"0x00000000\",\"task_state\":\"0x00000000\",\"task_mode\":\"0x00000000\","
                      "\"task_submode\":\"0x00000000\",\"frame\":%u,\"reason\":%u}",
                      emitted ? "," : "", (unsigned long long)r->seq, r->tcb, r->func, r->ra, r->sp, r->s[0], r->s[1],
                      r->s[2], r->s[3], r->s[4], r->s[5], r->s[6], r->s[7], r->prev_s[0], r->prev_s[1], r->prev_s[2],
                      r->prev_s[3], r->a[0], r->a[1], r->a[2], r->a[3], r->stk10, r->stk14, r->stk18, r->stk1c,
                      r->stk20, r->stk28, r->stk40, r->frame, unsigned(r->reason));
        t += b;
        ++emitted;
    }
    t += "],\"emitted\":" + std::to_string(emitted) + "}";
    dbg_reply_raw(t.c_str());
}

// The first record (newest or oldest) of a yield routine (while
// "yield_only") with s0 and s1 both 0 (while "zero"), with the records
// around it.
DBG_CMD(sreg_trace_find) {
    const uint64_t total = dbg_sreg_total(), held = sreg_held(), oldest = total - held;
    // An empty ring is answered at once, which also ensures total >= 1 for the total - 1 further
    // down.
    if (held == 0) return dbg_reply("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
    // Only the thread and frame parts are filled in. The function range keeps its defaults,
    // because the choice by function is made with dbg_sreg_is_yield instead.
    SregFilter f;
    f.has_tcb = dbg_arg_hex(request, "tcb", &f.tcb);
    arg_number(request, "frame_lo", &f.frame_lo);
    arg_number(request, "frame_hi", &f.frame_hi);
    // Both conditions are on by default, so each must be turned off with 0 to widen the search.
    const int32_t zero = dbg_arg_int(request, "zero", 1), yield_only = dbg_arg_int(request, "yield_only", 1);
    const int32_t newest = dbg_arg_int(request, "newest", 0);
    int32_t window = dbg_arg_int(request, "window", 24);
    window = window < 0 ? 0 : window > 80 ? 80 : window;
    const DbgSregRecord *match = nullptr;
    // Goes through the held records in the chosen direction and ends at the first match, so
    // "newest" decides which of several matches is found.
    for (uint64_t k = 0; k < held && !match; ++k) {
        const DbgSregRecord *r = dbg_sreg_at(newest ? total - 1 - k : oldest + k);
        if (!r || !f.keep(*r)) continue;
        if (yield_only && !dbg_sreg_is_yield(r->func)) continue;
        if (zero && (r->s[0] != 0 || r->s[1] != 0)) continue;
        match = r;
    }
    char b[768];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":%s",
                  id, (unsigned long long)total, (unsigned long long)held, (unsigned long long)oldest,
                  match ? "true" : "false");
    std::string t = b;
    if (match) {
        std::snprintf(b, sizeof b, ",\"match_seq\":%llu,\"match_frame\":%u", (unsigned long long)match->seq,
                      match->frame);
        t += b;
    }
    t += ",\"entries\":[";
    if (match) {
        // The comparison adds to `oldest` rather than subtracting from the match, to avoid
        // wrapping. A match at 1000 with window 24 starts at 976, or at 990 if that is the oldest
        // record.
        const uint64_t lo = match->seq > oldest + uint64_t(window) ? match->seq - uint64_t(window) : oldest;
        // This end is inclusive, hence total - 1 where the window would run past the newest
        // record.
        const uint64_t hi = match->seq + uint64_t(window) < total ? match->seq + uint64_t(window) : total - 1;
        bool first = true;
        for (uint64_t seq = lo; seq <= hi; ++seq) {
            const DbgSregRecord *r = dbg_sreg_at(seq);
            // The neighbours are restricted by thread only. The yield, zero and frame conditions
            // are left out on purpose of context, so records of other kinds around the match are
            // shown, and a thread filter can leave fewer than the window spans.
            if (!r || (f.has_tcb && r->tcb != f.tcb)) continue;
            std::snprintf(b, sizeof b,
                          "%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
                          "\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\","
                          "\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\","
                          "\"task_state\":\"0x00000000\",\"task_mode\":\"0x00000000\",\"reason\":%u}",
                          first ? "" : ",", (unsigned long long)r->seq, r->frame, r->tcb, r->func, r->ra, r->sp,
                          r->s[0], r->s[1], r->s[2], r->s[3], r->prev_s[0], r->prev_s[1], r->stk10, r->stk14,
                          r->stk18, r->stk1c, r->stk20, r->stk40, unsigned(r->reason));
            t += b;
            first = false;
        }
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(sreg_trace_clear) {
    (void)request;
    dbg_sreg_clear();
    dbg_reply_ok(id);
}

// The scheduler's TCB access ring: each save of the running thread's
// context into its TCB and each restore from one.
DBG_CMD(thread_ctx_ring) {
    int32_t count = dbg_arg_int(request, "count", 64);
    // The reader covers at most the last 256 accesses, and this limit and the one for `held` have
    // to stay equal.
    count = count < 0 ? 0 : count > 256 ? 256 : count;
    const uint64_t total = hle_tcb_ring_total();
    const uint64_t held = total < 256 ? total : 256;
    const uint64_t n = uint64_t(count) < held ? uint64_t(count) : held;
    std::string t;
    char b[512];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)held);
    t = b;
    bool first = true;
    // Starts n records before the end and runs forward, so even a short request gives the newest
    // accesses, oldest of them first.
    for (uint64_t seq = total - n; seq < total; ++seq) {
        const HleTcbAccessRecord *r = hle_tcb_ring_at(seq);
        if (!r) continue;
        // Any nonzero op is printed as a restore, and 0 as a save.
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\","
                      "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                      first ? "" : ",", r->seq, r->frame, r->op ? "restore" : "save", r->tcb, r->resume_pc, r->sp, r->ra,
                      r->sr, r->epc);
        t += b;
        first = false;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

namespace {

// The position in the table is the source number, so 4 gives "timer0". The bound below must follow
// the number of names; sources from 11 on are shown as "?".
const char *irq_source_name(uint32_t source) {
    static const char *const names[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                        "timer2", "sio0", "sio1",  "spu", "pio"};
    return source < 11 ? names[source] : "?";
}

}  // namespace

DBG_CMD(devtrace_ctl) {
    // The reset comes before arming, so a request with both reset=1 and arm=1 clears first and
    // then records.
    if (dbg_arg_int(request, "reset", 0)) dbg_devtrace_reset();
    const int32_t arm = dbg_arg_int(request, "arm", -1);
    // Any other value, including the default -1, leaves the state as it is, so a request without
    // arguments simply asks for the status.
    if (arm == 0 || arm == 1) dbg_devtrace_set_enabled(arm);
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, dbg_devtrace_enabled(),
              (unsigned long long)dbg_devtrace_total());
}

DBG_CMD(devtrace_dump) {
    int32_t count = dbg_arg_int(request, "count", 65536);
    count = count < 1 ? 1 : (count > 1048576 ? 1048576 : count);
    char text[40];
    uint64_t cyc_lo = 0, cyc_hi = ~0ull;
    // The cycle bounds are read as text because they need 64 bits. The defaults cover everything
    // except a cycle equal to the largest 64-bit value, as the upper bound is exclusive.
    if (dbg_arg_str(request, "cyc_lo", text, sizeof text)) cyc_lo = std::strtoull(text, nullptr, 0);
    if (dbg_arg_str(request, "cyc_hi", text, sizeof text)) cyc_hi = std::strtoull(text, nullptr, 0);
    const int32_t src = dbg_arg_int(request, "src", -1);
    const uint64_t total = dbg_devtrace_total();
    uint64_t n = uint64_t(count) < total ? uint64_t(count) : total;
    // Count the events still held among the newest n.
    uint32_t copied = 0;
    // The total can exceed what the ring keeps, so numbers whose event is gone return null and add
    // 0. This count is taken before the cycle and source filters, unlike "emitted".
    for (uint64_t s = total - n; s < total; ++s) copied += dbg_devtrace_at(s) != nullptr;
    char b[256];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
                  (unsigned long long)total, dbg_devtrace_enabled(), copied);
    std::string t = b;
    uint32_t emitted = 0;
    // 12582656 is 12 MiB less 256 bytes. An entry adds at most 255 characters, so one begun just
    // under the limit still ends within 12 MiB.
    for (uint64_t s = total - n; s < total && t.size() < 12582656; ++s) {
        const DbgDevEvent *e = dbg_devtrace_at(s);
        // The cycle window is half open: 1000 to 2000 keeps an event at 1000 and drops one at
        // 2000, so adjoining windows do not repeat events.
        if (!e || e->cycle < cyc_lo || e->cycle >= cyc_hi) continue;
        if (src >= 0 && e->source != uint32_t(src)) continue;
        std::snprintf(b, sizeof b, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                      emitted ? "," : "", (unsigned long long)e->seq, (unsigned long long)e->cycle, e->frame, e->source,
                      irq_source_name(e->source), e->value);
        t += b;
        ++emitted;
    }
    // The number emitted is known only after the loop, as the filters and the size limit both
    // reduce it, so it follows the list.
    std::snprintf(b, sizeof b, "],\"emitted\":%u}\n", emitted);
    t += b;
    dbg_reply_raw(t.c_str());
}

DBG_CMD(d44_ring) {
    (void)request;
    const uint64_t total = mem_d44_seq;
    const uint64_t n = total < MEM_D44_RING_SIZE ? total : MEM_D44_RING_SIZE;
    char b[320];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    std::string t = b;
    bool first = true;
    // Without a ring the list stays empty while the total is still reported. The size test stops
    // the list once the text reaches 7936 bytes, and since entries run oldest first, it is the
    // newest that are left out.
    for (uint64_t s = total - n; mem_d44_ring && s < total && t.size() < 7936; ++s) {
        // Record s sits at s modulo the ring size, and only the last n numbers are visited, so no
        // slot is read twice.
        const D44Record &r = mem_d44_ring[s % MEM_D44_RING_SIZE];
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                      "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                      first ? "" : ",", (unsigned long long)r.seq, r.frame, r.old_value, r.new_value, r.store_pc,
                      r.dma_depth, int32_t(r.dma_channel), r.dma_madr, r.dma_bcr);
        t += b;
        first = false;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}
