// Write-trace commands: arm and list ranges, report and clear the stores,
// dump their records with filters, and summarise the boot trace per address.
// The all-writes store has no producer (nothing arms a trace of every
// store), so its commands answer their empty shapes.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/wtrace.h"
#include "base/number_text.h"

namespace {

// Each handler turns one request line into one JSON reply, reading its arguments through the
// dispatch helpers and the trace through the dbg_wtrace_ calls, and keeps no state of its own
// between requests. Short replies go out through dbg_reply, while replies of variable length grow
// in a std::string and leave in one piece through dbg_reply_raw. The dump handlers share one plan:
// read the filters, work out which sequence numbers are still held, walk them from either end, and
// stop at a record count or a text size. Addresses are compared in their 29-bit form, with the
// lower bound inside the range and the upper bound outside it.
int32_t clamp_range(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A hexadecimal address text ("0x" optional); false when absent or empty.
bool arg_addr(const char *request, const char *key, uint32_t *out) {
    // A bare decimal reaches the parser already rewritten as hex, so 4096 means 0x1000, while a
    // quoted "4096" is read as 0x4096.
    char text[32];
    return dbg_arg_str(request, key, text, sizeof text) && host_parse_hex32(text, out);
}

// An address filter bound, cut to 29 bits when given.
uint32_t arg_addr_or(const char *request, const char *key, uint32_t fallback) {
    // The fallback is returned uncut, which lets 0xFFFFFFFF serve as "no upper bound". A given
    // 0x80010000 becomes 0x00010000, so mirrored forms of an address select the same records.
    uint32_t v = fallback;
    return arg_addr(request, key, &v) ? (v & 0x1FFFFFFFu) : fallback;
}

std::string text_of(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats one piece of at most 1023 characters; anything longer is cut without notice. Replies
// with lists are therefore built from several calls, and a new field must keep its piece below
// that size.
std::string text_of(const char *format, ...) {
    char b[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(b, sizeof b, format, ap);
    va_end(ap);
    return b;
}

// Writes one record as a JSON object, with `sep` in front so the caller decides about the comma.
// The first piece leaves the object open, and whichever branch follows must close it.
std::string record_json(const char *sep, const DbgWtraceRecord &r, bool full) {
    std::string t = text_of("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
                            "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
                            sep, (unsigned long long)r.seq, r.addr, r.old_value, r.new_value, r.ra, r.func, r.pc,
                            r.cpu_pc, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1);
    // The long form adds the s registers and the DMA channel and is used by wtrace_dump;
    // wtrace_boot_dump takes the short one.
    if (full) {
        t += text_of(",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
                     "\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
                     r.s0, r.s1, r.s2, r.s3, r.s4, r.s5, r.frame, unsigned(r.width), int(r.dma_channel));
    } else {
        t += text_of(",\"frame\":%u,\"w\":%u}", r.frame, unsigned(r.width));
    }
    return t;
}

}  // namespace

DBG_CMD(wtrace_range) {
    uint32_t lo = 0, hi = 0;
    if (!arg_addr(request, "lo", &lo)) return dbg_reply_error(id, "missing lo");
    if (!arg_addr(request, "hi", &hi)) return dbg_reply_error(id, "missing hi");
    // The cut comes before both the call and the reply, so the caller sees the bounds in the form
    // that was handed on, not as typed.
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    dbg_wtrace_set_single(lo, hi);
    dbg_reply("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

DBG_CMD(wtrace_arm) {
    // Tested before the arguments are read, so a full table gives this error even when lo or hi is
    // missing. The number in the message is written out by hand and has to follow
    // DBG_WTRACE_MAX_RANGES.
    if (dbg_wtrace_range_count() >= DBG_WTRACE_MAX_RANGES) return dbg_reply_error(id, "all 64 ranges in use");
    uint32_t lo = 0, hi = 0;
    if (!arg_addr(request, "lo", &lo)) return dbg_reply_error(id, "missing lo");
    if (!arg_addr(request, "hi", &hi)) return dbg_reply_error(id, "missing hi");
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    int slot = 0;
    dbg_wtrace_append(lo, hi, &slot);
    dbg_reply("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

DBG_CMD(wtrace_disarm) {
    // A request without a slot passes -1 on, and the error reply depends on what dbg_wtrace_remove
    // returns.
    if (!dbg_wtrace_remove(dbg_arg_int(request, "slot", -1))) return dbg_reply_error(id, "invalid slot");
    dbg_reply_ok(id);
}

DBG_CMD(wtrace_disarm_all) {
    (void)request;
    dbg_wtrace_clear_ranges();
    dbg_reply_ok(id);
}

DBG_CMD(wtrace_ranges) {
    (void)request;
    const int n = dbg_wtrace_range_count();
    const DbgWtraceRange *r = dbg_wtrace_ranges();
    std::string t = text_of("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, n);
    // The slot shown is the position in the range array, running from 0 to count - 1.
    for (int i = 0; i < n; ++i)
        t += text_of("%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, r[i].lo, r[i].hi);
    t += "]}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(wtrace_stats) {
    (void)request;
    // Sequence numbers start at 0, so the newest is total - 1 and the oldest still held is total -
    // capacity once the store has wrapped. With capacity + 5 writes the reply gives oldest 5 and
    // newest capacity + 4. An empty store answers 0 for both, just as a store with one record
    // does; only total tells them apart.
    const uint64_t total = dbg_wtrace_total();
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
              "\"ranges\":%d}",
              id, (unsigned long long)total, int(DBG_WTRACE_CAPACITY),
              (unsigned long long)(total > DBG_WTRACE_CAPACITY ? total - DBG_WTRACE_CAPACITY : 0),
              (unsigned long long)(total ? total - 1 : 0), dbg_wtrace_range_count());
}

DBG_CMD(wtrace_reset) {
    (void)request;
    dbg_wtrace_reset();
    dbg_reply_ok(id);
}

// Filters by address, pc and frame, all of which must pass. The count limits the records written
// out, not those examined, so a narrow filter can walk the whole store.
DBG_CMD(wtrace_dump) {
    const uint32_t addr_lo = arg_addr_or(request, "addr_lo", 0), addr_hi = arg_addr_or(request, "addr_hi", 0xFFFFFFFFu);
    // The default upper bound lies one past the largest 29-bit address, so giving pc_lo alone
    // leaves the top open.
    uint32_t pc_lo = 0, pc_hi = 0x20000000u;
    // Both lookups run on their own rather than inside one || expression, which would skip reading
    // pc_hi whenever pc_lo was given.
    const bool has_lo = arg_addr(request, "pc_lo", &pc_lo), has_hi = arg_addr(request, "pc_hi", &pc_hi);
    const bool pc_filter = has_lo || has_hi;
    // A negative frame bound means that side is not filtered, which is also what a missing
    // argument gives.
    const int32_t frame_lo = dbg_arg_int(request, "frame_lo", -1), frame_hi = dbg_arg_int(request, "frame_hi", -1);
    const int32_t count = clamp_range(dbg_arg_int(request, "count", 256), 1, 2048);
    const int32_t newest = dbg_arg_int(request, "newest", 0);
    const uint64_t total = dbg_wtrace_total();
    // The ring holds at most its capacity, so the smaller of the two values is the number of
    // records that can be reached, and it fits 32 bits.
    const uint32_t available = uint32_t(total < DBG_WTRACE_CAPACITY ? total : DBG_WTRACE_CAPACITY);
    std::string t = text_of("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\","
                            "\"pc_hi\":\"0x%08X\",\"entries\":[",
                            id, (unsigned long long)total, available, pc_filter ? pc_lo : 0u,
                            pc_filter ? pc_hi : 0xFFFFFFFFu);
    uint32_t emitted = 0;
    // A second stop next to the count: once the text reaches 512 characters per requested record,
    // no further record is added. The reply can thus hold fewer than count entries, and "emitted"
    // gives the true number.
    const size_t limit = size_t(count) * 512;
    for (uint32_t i = 0; i < available && emitted < uint32_t(count) && t.size() < limit; ++i) {
        // With total 10 and available 4, the oldest-first walk visits 6, 7, 8, 9 and the
        // newest-first walk 9, 8, 7, 6.
        const uint64_t seq = newest ? total - 1 - i : total - available + i;
        const DbgWtraceRecord *r = dbg_wtrace_record(seq);
        if (!r) continue;
        if (r->addr < addr_lo || r->addr >= addr_hi) continue;
        if (pc_filter) {
            const uint32_t pc = r->pc & 0x1FFFFFFFu;
            // A record with pc 0 never passes a pc filter, even one that starts at 0; without a
            // filter it is listed like the others.
            if (r->pc == 0 || pc < (pc_lo & 0x1FFFFFFFu) || pc >= (pc_hi > 0x20000000u ? 0x20000000u : pc_hi))
                continue;
        }
        // Unlike the address and pc bounds, both frame bounds are inclusive: frame_lo 10 with
        // frame_hi 10 selects exactly frame 10.
        if (frame_lo >= 0 && r->frame < uint32_t(frame_lo)) continue;
        if (frame_hi >= 0 && r->frame > uint32_t(frame_hi)) continue;
        // The comma depends on `emitted` and not on `i`, because skipped records would otherwise
        // leave a comma before the first entry.
        t += record_json(emitted ? "," : "", *r, true);
        ++emitted;
    }
    t += text_of("],\"emitted\":%u}", emitted);
    dbg_reply_raw(t.c_str());
}

DBG_CMD(wtrace_boot_stats) {
    (void)request;
    const uint64_t total = dbg_wtrace_boot_total();
    const uint32_t stored = dbg_wtrace_boot_stored();
    char escaped[200];
    // The error text goes inside a JSON string, so it is escaped first; a quote in it would
    // otherwise end the string early.
    dbg_json_escape(dbg_wtrace_env_error(), escaped, sizeof escaped);
    // total and stored are reported separately: newest_seq follows from total, while "full"
    // compares stored with the capacity.
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,\"ranges\":%d,"
              "\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
              id, (unsigned long long)total, stored, int(DBG_WTRACE_BOOT_CAPACITY),
              (unsigned long long)(total ? total - 1 : 0), dbg_wtrace_boot_range_count(),
              stored >= DBG_WTRACE_BOOT_CAPACITY ? "true" : "false", dbg_wtrace_env_range_count(), escaped);
}

DBG_CMD(wtrace_boot_reset) {
    (void)request;
    dbg_wtrace_boot_reset();
    dbg_reply_ok(id);
}

DBG_CMD(wtrace_boot_dump) {
    const uint32_t addr_lo = arg_addr_or(request, "addr_lo", 0), addr_hi = arg_addr_or(request, "addr_hi", 0xFFFFFFFFu);
    const int32_t count = clamp_range(dbg_arg_int(request, "count", 256), 1, 1024);
    const int32_t newest = dbg_arg_int(request, "newest", 0);
    const uint32_t stored = dbg_wtrace_boot_stored();
    std::string t = text_of("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
                            (unsigned long long)dbg_wtrace_boot_total(), stored);
    uint32_t emitted = 0;
    const size_t limit = size_t(count) * 512;
    for (uint32_t i = 0; i < stored && emitted < uint32_t(count) && t.size() < limit; ++i) {
        // Boot records are fetched by position, 0 to stored - 1, and not by a wrapping sequence
        // number as in wtrace_dump.
        const DbgWtraceRecord *r = dbg_wtrace_boot_record(newest ? stored - 1 - i : i);
        if (!r || r->addr < addr_lo || r->addr >= addr_hi) continue;
        t += record_json(emitted ? "," : "", *r, false);
        ++emitted;
    }
    t += text_of("],\"emitted\":%u}", emitted);
    dbg_reply_raw(t.c_str());
}

// Folds the boot records into one entry per address, in the order the addresses first appear. Each
// record searches the table from its start, so the cost grows with stored records times distinct
// addresses.
DBG_CMD(wtrace_boot_summary) {
    const uint32_t addr_lo = arg_addr_or(request, "addr_lo", 0), addr_hi = arg_addr_or(request, "addr_hi", 0xFFFFFFFFu);
    const int32_t max_addrs = clamp_range(dbg_arg_int(request, "max_addrs", 256), 1, 1024);
    struct Summary {
        uint32_t addr;
        uint64_t writes;
        // These point into the boot store instead of copying records, so the store must not be
        // reset or changed before the reply text is finished.
        const DbgWtraceRecord *first, *last, *first_nonzero;
        uint32_t nonzero, min_new, max_new, or_new;
        bool has_ff, has_ffff;
        // The first eight values that differ from the one written before; transition_count goes on
        // counting past eight.
        uint32_t transitions[8];
        uint32_t transition_count;
    };
    std::vector<Summary> table;
    table.reserve(size_t(max_addrs));
    bool overflow = false;
    const uint32_t stored = dbg_wtrace_boot_stored();
    for (uint32_t i = 0; i < stored; ++i) {
        const DbgWtraceRecord *r = dbg_wtrace_boot_record(i);
        if (!r || r->addr < addr_lo || r->addr >= addr_hi) continue;
        Summary *s = nullptr;
        for (Summary &x : table)
            if (x.addr == r->addr) {
                s = &x;
                break;
            }
        if (!s) {
            // A full table refuses only new addresses. Writes to addresses already in it are still
            // counted, so their entries stay complete while "overflow" reports that others are
            // absent.
            if (int32_t(table.size()) >= max_addrs) {
                overflow = true;
                continue;
            }
            // The entry starts with zero writes, and the shared code below counts this first
            // record. min_new and max_new start from its value, since a start of 0 would hold the
            // minimum at 0.
            table.push_back(Summary{r->addr, 0, r, r, nullptr, 0, r->new_value, r->new_value, 0, false, false, {}, 0});
            s = &table.back();
        }
        // Must be worked out before `writes` and `last` are updated, or the record would be
        // compared with itself. The first write always counts as a change: values 5, 5, 7, 5 give
        // 4 writes and the transitions 5, 7, 5.
        const bool changed = s->writes == 0 || r->new_value != s->last->new_value;
        ++s->writes;
        s->last = r;
        if (r->new_value) {
            if (!s->nonzero) s->first_nonzero = r;
            ++s->nonzero;
        }
        if (r->new_value < s->min_new) s->min_new = r->new_value;
        if (r->new_value > s->max_new) s->max_new = r->new_value;
        // Collects every bit that was ever set in a written value: writes of 1 and 4 give 5.
        s->or_new |= r->new_value;
        // The whole value is compared, not its low byte, so 0x1FF does not set has_ff.
        s->has_ff = s->has_ff || r->new_value == 0xFF;
        s->has_ffff = s->has_ffff || r->new_value == 0xFFFF;
        if (changed) {
            if (s->transition_count < 8) s->transitions[s->transition_count] = r->new_value;
            ++s->transition_count;
        }
    }
    // "distinct" is the table size and cannot exceed max_addrs; when overflow is true the real
    // number of addresses is higher.
    std::string t = text_of("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,"
                            "\"entries\":[",
                            id, (unsigned long long)dbg_wtrace_boot_total(), stored, int(table.size()),
                            overflow ? "true" : "false");
    for (size_t i = 0; i < table.size(); ++i) {
        const Summary &s = table[i];
        t += text_of("%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,"
                     "\"first_new\":\"0x%08X\",\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\","
                     "\"first_ra\":\"0x%08X\",\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\","
                     "\"last_func\":\"0x%08X\",\"first_frame\":%u,\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,"
                     "\"nonzero_writes\":%u,\"min_new\":\"0x%08X\",\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\","
                     "\"has_ff\":%s,\"has_ffff\":%s",
                     i ? "," : "", s.addr, (unsigned long long)s.writes, (unsigned long long)s.first->seq,
                     (unsigned long long)s.last->seq, s.first->new_value, s.last->new_value, s.first->pc, s.last->pc,
                     s.first->ra, s.last->ra, s.first->func, s.last->func, s.first->frame, s.last->frame,
                     unsigned(s.first->width), unsigned(s.last->width), s.nonzero, s.min_new, s.max_new, s.or_new,
                     s.has_ff ? "true" : "false", s.has_ffff ? "true" : "false");
        // first_nonzero is null until a nonzero value is seen, so this test guards the pointer,
        // and the four fields are absent for an address that only received zeros.
        if (s.nonzero)
            t += text_of(",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                         "\"first_nonzero_frame\":%u",
                         (unsigned long long)s.first_nonzero->seq, s.first_nonzero->new_value, s.first_nonzero->pc,
                         s.first_nonzero->frame);
        t += ",\"transitions\":[";
        // The count may exceed the array, so the loop is held to the eight stored values while the
        // full count is still reported.
        const uint32_t shown = s.transition_count < 8 ? s.transition_count : 8;
        for (uint32_t k = 0; k < shown; ++k) t += text_of("%s\"0x%08X\"", k ? "," : "", s.transitions[k]);
        t += text_of("],\"transition_count\":%u}", s.transition_count);
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

DBG_CMD(wtrace_all_stats) {
    (void)request;
    const uint64_t total = dbg_wtrace_all_total();
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}", id,
              (unsigned long long)total, int(DBG_WTRACE_ALL_CAPACITY),
              (unsigned long long)(total > DBG_WTRACE_ALL_CAPACITY ? total - DBG_WTRACE_ALL_CAPACITY : 0),
              (unsigned long long)(total ? total - 1 : 0));
}

DBG_CMD(wtrace_all_reset) {
    (void)request;
    dbg_wtrace_all_reset();
    dbg_reply_ok(id);
}

DBG_CMD(wtrace_all_dump) {
    // Checked before anything else is read, so a store that is not allocated answers an error and
    // not an empty list.
    if (!dbg_wtrace_all_allocated()) return dbg_reply_error(id, "wtrace_all not initialized");
    const uint32_t addr_lo = arg_addr_or(request, "addr_lo", 0), addr_hi = arg_addr_or(request, "addr_hi", 0xFFFFFFFFu);
    const int32_t count = clamp_range(dbg_arg_int(request, "count", 256), 1, 2048);
    const int32_t newest = dbg_arg_int(request, "newest", 0);
    const uint64_t total = dbg_wtrace_all_total();
    const uint32_t available = uint32_t(total < DBG_WTRACE_ALL_CAPACITY ? total : DBG_WTRACE_ALL_CAPACITY);
    std::string t = text_of("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                            (unsigned long long)total, available);
    uint32_t emitted = 0;
    // The record here has far fewer fields than in wtrace_dump, hence the smaller text allowance
    // per entry.
    const size_t limit = size_t(count) * 200;
    for (uint32_t i = 0; i < available && emitted < uint32_t(count) && t.size() < limit; ++i) {
        const uint64_t seq = newest ? total - 1 - i : total - available + i;
        const DbgWtraceAllRecord *r = dbg_wtrace_all_record(seq);
        if (!r || r->addr < addr_lo || r->addr >= addr_hi) continue;
        t += text_of("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                     "\"frame\":%u,\"w\":%u}",
                     emitted ? "," : "", (unsigned long long)r->seq, r->addr, r->new_value, r->pc, r->ra, r->frame,
                     r->width);
        ++emitted;
    }
    t += text_of("],\"emitted\":%u}", emitted);
    dbg_reply_raw(t.c_str());
}

DBG_CMD(wtrace_trans_stats) {
    (void)request;
    // Uses the same oldest and newest arithmetic as wtrace_stats, with the capacity of the
    // transition store.
    const uint64_t total = dbg_wtrace_trans_total();
    char escaped[200];
    dbg_json_escape(dbg_wtrace_env_error(), escaped, sizeof escaped);
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
              "\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"}",
              id, (unsigned long long)total, int(DBG_WTRACE_TRANS_CAPACITY),
              (unsigned long long)(total > DBG_WTRACE_TRANS_CAPACITY ? total - DBG_WTRACE_TRANS_CAPACITY : 0),
              (unsigned long long)(total ? total - 1 : 0), dbg_wtrace_trans_range_count(),
              dbg_wtrace_env_range_count(), escaped);
}

DBG_CMD(wtrace_trans_reset) {
    (void)request;
    dbg_wtrace_trans_reset();
    dbg_reply_ok(id);
}

// Besides the address filter it accepts seq_lo, which lets a client page forward by asking again
// from the last sequence number it received plus one.
DBG_CMD(wtrace_trans_dump) {
    const uint32_t addr_lo = arg_addr_or(request, "addr_lo", 0), addr_hi = arg_addr_or(request, "addr_hi", 0xFFFFFFFFu);
    const int32_t count = clamp_range(dbg_arg_int(request, "count", 256), 1, 2048);
    const int32_t newest = dbg_arg_int(request, "newest", 0);
    const uint64_t total = dbg_wtrace_trans_total();
    const uint64_t available = total < DBG_WTRACE_TRANS_CAPACITY ? total : DBG_WTRACE_TRANS_CAPACITY;
    const uint64_t oldest = total - available;
    uint64_t start = oldest;
    char seq_text[32];
    // seq_lo applies only to the oldest-first walk; with newest set it is not read.
    if (!newest && dbg_arg_str(request, "seq_lo", seq_text, sizeof seq_text) && seq_text[0]) {
        // Base 0 is needed because a bare decimal arrives as hex text: 100 comes in as "0x64" and
        // reads back as 100.
        const unsigned long long s = std::strtoull(seq_text, nullptr, 0);
        // Keeps the start within what is held. With total 100 and oldest 60, a seq_lo of 10 starts
        // at 60, 75 starts at 75, and 500 becomes 100, which leaves no steps and an empty list.
        start = s < oldest ? oldest : (s > total ? total : s);
    }
    std::string t = text_of("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                            (unsigned long long)total, (unsigned long long)available);
    int emitted = 0;
    // The smallest count, 1, leaves 256 characters, which is still more than the opening text, so
    // the loop can add its one record.
    const size_t limit = size_t(count) * 448 - 192;
    const uint64_t steps = newest ? available : total - start;
    for (uint64_t i = 0; i < steps && emitted < count && t.size() < limit; ++i) {
        const DbgWtraceTransRecord *r = dbg_wtrace_trans_record(newest ? total - 1 - i : start + i);
        if (!r || r->addr < addr_lo || r->addr >= addr_hi) continue;
        t += text_of("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                     "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                     "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,"
                     "\"w\":%u}",
                     emitted ? "," : "", (unsigned long long)r->seq, r->addr, r->old_value, r->new_value, r->pc,
                     r->func, r->ra, r->sp, r->s0, r->s1, r->s2, r->s3, r->stk20, r->stk40, r->frame, r->width);
        ++emitted;
    }
    t += text_of("],\"emitted\":%d}", emitted);
    dbg_reply_raw(t.c_str());
}
