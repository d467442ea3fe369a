// Disc changes and the CD-ROM drive's read statistics.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/json_text.h"
#include "core/machine/dma.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/host_hooks.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/diag.h"
#include "media/disc/facade.h"

namespace {

// Origins of the drive's tray log for requests from here.
constexpr int kOriginDebugSelect = 3;
// Origins 3 and 4 are the numbers that origin_name turns into "debug_select" and "debug_reinsert",
// so a change here needs the same change in that table.
constexpr int kOriginDebugReinsert = 4;

// Origins count from 1, so the table is read at origin - 1: origin 3 takes names[2],
// "debug_select". An origin of 0 or above 6 gives "unknown". A new origin needs both a table entry
// and a higher bound in the check.
const char *origin_name(uint32_t origin) {
    static const char *const names[] = {"menu", "hotkey_reinsert", "debug_select", "debug_reinsert", "debug_menu",
                                        "auto"};
    return origin >= 1 && origin <= 6 ? names[origin - 1] : "unknown";
}

// Results count from 0, unlike origins. The parameter is unsigned, so a negative result cast by
// the caller becomes a huge number and gives "unknown" instead of reading before the table.
const char *result_name(uint32_t result) {
    static const char *const names[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
    return result <= 4 ? names[result] : "unknown";
}

// A path as JSON string content, cut below 2048 bytes at an escape boundary.
std::string escape_path(const char *path) { return json_escaped(path ? path : "", JsonControlBytes::unicode, 2047); }

}  // namespace

// With n absent or 0 this only reports the roster and the drive's state. Any other n is first put
// to the drive as a change request, and the rest of the reply is read after that, so it shows the
// state the request left behind.
DBG_CMD(disc_select) {
    // This comes before n is read, so even a plain query fails when no roster is registered.
    if (cdrom_disc_count() < 1) {
        dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"no multi-disc roster registered\"}", id);
        return;
    }
    int n = dbg_arg_int(request, "n", 0);
    int result = kCdromDiscOk;
    // Zero must not reach the request from here, because cd_reinsert passes 0 to the same function
    // to ask for a reinsert.
    if (n != 0) result = cdrom_disc_request(n, kOriginDebugSelect);
    const bool ok = result == kCdromDiscOk;
    // The reply grows in a string because the paths and the error text vary in length. The fixed
    // buffers take only numbers and literals.
    std::string text;
    char head[160];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":%s,", id, ok ? "true" : "false");
    text += head;
    // A refused change says why; the disc that was in the drive stays there.
    if (!ok) {
        // The drive's own message is used only for a failed open that left a non-empty one.
        // Otherwise the error repeats the result's name, so a refusal for netplay reads "netplay"
        // in both members.
        const std::string why = result == kCdromDiscOpenFailed && cdrom_disc_switch_error()[0]
                                    ? cdrom_disc_switch_error()
                                    : result_name(uint32_t(result));
        text += "\"result\":\"" + std::string(result_name(uint32_t(result))) + "\",\"error\":\"" +
                json_escaped(why, JsonControlBytes::unicode, 2047) + "\",";
    }
    // The buffer can be reused because its earlier content has already been copied into the text.
    std::snprintf(head, sizeof head, "\"count\":%d,\"selected\":%d,\"discs\":[", cdrom_disc_count(),
                  cdrom_current_disc());
    text += head;
    // Roster numbers run from 1 to the count, the same numbering that n and "selected" use.
    for (int i = 1; i <= cdrom_disc_count(); i++) {
        if (i > 1) text += ',';
        text += '"' + escape_path(cdrom_disc_path(i)) + '"';
    }
    // The image pointer may be null, in which case sectors and tracks are reported as 0 and
    // neither lookup is called.
    const DiscImage *image = cdrom_disc_image();
    char tail[160];
    std::snprintf(tail, sizeof tail, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}",
                  cdrom_disc_ready() ? "true" : "false", image ? disc_leadout(image) : 0u,
                  image ? disc_track_count(image) : 0);
    text += tail;
    dbg_reply_raw(text.c_str());
}

// Asks for disc 0 under the reinsert origin. The ok member tells whether the request was accepted,
// while has_disc is the drive's readiness read just afterwards, so the two can differ.
DBG_CMD(cd_reinsert) {
    (void)request;
    bool ok = cdrom_disc_request(0, kOriginDebugReinsert) == kCdromDiscOk;
    dbg_reply("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, ok ? "true" : "false",
              cdrom_disc_ready() ? "true" : "false");
}

// Lists the tray events still in the ring, oldest first. The total counts events ever logged and
// may exceed the number listed.
DBG_CMD(disc_tray_log) {
    (void)request;
    uint64_t total = 0;
    const CdromTrayEvent *ring = cdrom_tray_log_view(&total);
    std::string text;
    char line[320];
    std::snprintf(line, sizeof line, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id,
                  (unsigned long long)total);
    text += line;
    // Once the ring has wrapped, only its size in events remains, so the total is cut to that.
    // With no events the count is 0 and the ring is never read.
    uint64_t count = std::min<uint64_t>(total, kCdromTrayLogSize);
    for (uint64_t k = 0; k < count; k++) {
        // Event number s sits in slot s % size, and the oldest one kept is total - count. With a
        // size of 8 and a total of 10, for example, k = 0 reads slot 2 and k = 7 reads slot 1, the
        // newest.
        const CdromTrayEvent &e = ring[(total - count + k) % kCdromTrayLogSize];
        std::snprintf(line, sizeof line,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
                      "\"result\":\"%s\",\"rewind_dropped\":%u}",
                      k ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, origin_name(e.origin),
                      e.requested, e.from, e.to, result_name(e.result), e.rewind_dropped);
        text += line;
    }
    text += "]}";
    dbg_reply_raw(text.c_str());
}

// The reset runs before the statistics are read, so a reply to reset=1 shows them after clearing.
// Any other value of reset leaves them alone.
DBG_CMD(cdrom_timing) {
    if (dbg_arg_int(request, "reset", 0) == 1) cdrom_timing_reset();
    char body[2048];
    cdrom_timing_json(body, sizeof body);
    // The body is placed inside the reply's own braces after a comma, so cdrom_timing_json has to
    // write bare members with no enclosing object, and at least one of them.
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, body);
}

DBG_CMD(cdrom_bursts) {
    // The upper bound equals the size of the array below, so the copy is never asked for more
    // bursts than fit. Zero and negative counts become 1.
    int count = std::clamp(dbg_arg_int(request, "count", 32), 1, int(kCdromBurstSize));
    CdromBurst bursts[kCdromBurstSize];
    // The loop runs to n, the number actually delivered, which keeps it off array elements that
    // were not filled.
    int n = cdrom_bursts_copy(bursts, count);
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[",
                  id, cdrom_bursts_count(), cdrom_get_instant_rate());
    text += line;
    for (int i = 0; i < n; i++) {
        const CdromBurst &b = bursts[i];
        // Both end frames belong to the burst, hence the + 1: a burst from frame 100 to 103
        // reports 4 frames. The milliseconds are a plain difference and can be 0 for a short
        // burst.
        std::snprintf(line, sizeof line,
                      "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                      "\"divisor\":%u}",
                      i ? "," : "", b.start_frame, b.end_frame, b.end_frame - b.start_frame + 1,
                      (unsigned long long)(b.end_ms - b.start_ms), b.sectors, b.rate, b.divisor);
        text += line;
    }
    text += "]}";
    dbg_reply_raw(text.c_str());
}

DBG_CMD(cdrom_instant_rate) {
    int n = dbg_arg_int(request, "n", 0);
    // Only a positive n changes the rate, so a call without n is a query. The reply reads the rate
    // back from the drive instead of echoing n, and therefore shows what is really in force.
    if (n > 0) cdrom_set_instant_rate(n);
    dbg_reply("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

// Scans the newest `tail` reads, oldest first, and lists those that pass the sector bounds. The
// filters apply inside that window, so older matching reads are not searched for.
DBG_CMD(cd_read_log) {
    const int32_t tail = dbg_arg_int(request, "tail", 256);
    const int32_t lba_lo = dbg_arg_int(request, "lba_lo", -1), lba_hi = dbg_arg_int(request, "lba_hi", -1);
    const int32_t max_entries = dbg_arg_int(request, "max_entries", 65536);
    const uint64_t total = dma_cdrom_read_log_count();
    // A negative tail becomes 0 before the cast, which would otherwise turn it into a huge count.
    // The two limits that follow keep the window within what was logged and what the ring can
    // hold.
    uint64_t count = tail < 0 ? 0 : uint64_t(tail);
    if (count > total) count = total;
    if (count > DMA_CDROM_READ_LOG_SIZE) count = DMA_CDROM_READ_LOG_SIZE;
    // The reply goes out in pieces: this head, one call for each entry, then the closing brackets.
    // Its "count" is the size of the window, fixed before filtering, so fewer entries may follow.
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%llu,\"entries\":[", id,
              (unsigned long long)total, (unsigned long long)count);
    int32_t listed = 0;
    // Indices are running numbers, not ring slots. When max_entries ends the loop early, the
    // oldest matches are the ones kept, and a limit of 0 or less lists nothing.
    for (uint64_t i = total - count; i < total && listed < max_entries; ++i) {
        const DmaCdromRead *r = dma_cdrom_read_log(i);
        if (!r) continue;
        // Both bounds are inclusive and a negative one is off: lba_lo 100 with lba_hi 200 keeps
        // sectors 100 and 200 themselves.
        if (lba_lo >= 0 && r->lba < lba_lo) continue;
        if (lba_hi >= 0 && r->lba > lba_hi) continue;
        // The comma depends on entries already listed, not on i, so records skipped above leave no
        // stray comma.
        dbg_reply("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", listed ? "," : "", r->lba, r->address,
                  r->length);
        ++listed;
    }
    dbg_reply("]}");
}

// The position of op in the table is the code handed to the host's menu, so the order of the names
// is part of that interface and the tests on 1, 3, 4 and 5 below depend on it.
DBG_CMD(runtime_menu) {
    char op[16] = "";
    dbg_arg_str(request, "op", op, sizeof op);
    static const char *const ops[] = {"status", "open", "close", "select", "insert", "input"};
    int code = -1;
    // A missing or empty op means status. An op that matches no name leaves the code at -1, which
    // makes the reply fail.
    if (!op[0]) code = 0;
    for (int i = 0; i < 6 && code < 0; i++)
        if (!std::strcmp(op, ops[i])) code = i;
    int open = 0, selected = 0;
    bool ok = code >= 0;
    // Only input reads "button", and its default of -1 keeps a missing button distinct from an
    // explicit 0. The other operations take "n".
    const int value = code == 5 ? dbg_arg_int(request, "button", -1) : dbg_arg_int(request, "n", 0);
    if (dbg_host_hooks.disc_menu) {
        // An unknown op is passed on as status, so open and selected can still be filled in while
        // ok stays false.
        const int done = dbg_host_hooks.disc_menu(ok ? code : 0, value, &open, &selected);
        ok = ok && done;
    } else {
        // Without the host's menu (a single-disc run) nothing can open, so
        // select and insert, which need it open, fail too.
        ok = ok && code != 1 && code != 3 && code != 4;
    }
    uint64_t total = 0;
    const CdromTrayEvent *ring = cdrom_tray_log_view(&total);
    // The newest event is number total - 1. An empty log gives 0, which is also the code for "ok",
    // so tray_events is what tells the two cases apart.
    const int last = total ? int(ring[(total - 1) % kCdromTrayLogSize].result) : 0;
    dbg_reply("{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,"
              "\"last_result\":%d}",
              id, ok ? "true" : "false", open ? "true" : "false", selected, cdrom_current_disc(),
              (unsigned long long)total, last);
}

// The host's load-transition ring, newest `count` records oldest first,
// one element a line (empty without a host).
DBG_CMD(load_transitions) {
    int32_t count = dbg_arg_int(request, "count", 128);
    count = count < 1 ? 1 : count > 512 ? 512 : count;
    // Without the host's counter the total is 0, the loop below does not run and the reply is an
    // empty list.
    const uint64_t total = dbg_host_hooks.load_transition_count ? dbg_host_hooks.load_transition_count() : 0;
    const uint64_t n = total < uint64_t(count) ? total : uint64_t(count);
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (unsigned long long)total);
    bool listed = false;
    // Sequence numbers are absolute: with a total of 300 and a count of 128 this reads 172 to 299.
    for (uint64_t seq = total - n; seq < total; ++seq) {
        DbgLoadTransition r{};
        // Records the host cannot supply are left out, which is why the comma follows `listed` and
        // not the sequence number.
        if (!dbg_host_hooks.load_transition_get || !dbg_host_hooks.load_transition_get(seq, &r)) continue;
        dbg_reply("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
                  listed ? "," : "", (unsigned long long)seq, r.frame, r.host_ms, r.read, r.load, r.turbo, r.load_run);
        listed = true;
    }
    dbg_reply("]}");
}

// The newest read-timing records the drive still holds, within the lba
// bounds (-1: none), one element a line.
DBG_CMD(cdrom_timing_dump) {
    int32_t tail = dbg_arg_int(request, "tail", 1024);
    tail = tail < 1 ? 1 : tail > 4096 ? 4096 : tail;
    const int32_t lba_lo = dbg_arg_int(request, "lba_lo", -1), lba_hi = dbg_arg_int(request, "lba_hi", -1);
    const uint64_t total = cdrom_timing_count();
    // The comparison avoids an unsigned wrap when fewer records exist than were asked for: a total
    // of 100 starts at 0, and a total of 5000 with a tail of 1024 starts at 3976.
    const uint64_t first = total > uint64_t(tail) ? total - uint64_t(tail) : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    bool listed = false;
    for (uint64_t seq = first; seq < total; seq++) {
        CdromTimingRecord r;
        if (!cdrom_timing_get(seq, &r)) continue;
        if (lba_lo >= 0 && r.lba < lba_lo) continue;
        if (lba_hi >= 0 && r.lba > lba_hi) continue;
        // Each flag bit is reduced to 0 or 1, so the reply does not depend on the bits' positions.
        dbg_reply("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                  "\"intc\":%llu,\"data\":%d,\"dma\":%d,\"pended\":%d,\"lost\":%d,\"irq_armed\":%d,"
                  "\"intc_seen\":%d}",
                  listed ? "," : "", (unsigned long long)r.seq, r.lba, r.frame, (unsigned long long)r.due,
                  (unsigned long long)r.buffer, (unsigned long long)r.irq_arm, (unsigned long long)r.intc,
                  r.flags & kCdTimingData ? 1 : 0, r.flags & kCdTimingDmaRefill ? 1 : 0,
                  r.flags & kCdTimingPended ? 1 : 0, r.flags & kCdTimingLost ? 1 : 0,
                  r.flags & kCdTimingIrqArmed ? 1 : 0, r.flags & kCdTimingIntcSeen ? 1 : 0);
        listed = true;
    }
    dbg_reply("]}");
}
