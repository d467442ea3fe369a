// Per-frame history commands: frame records by number, ranges and time
// series, the first failed frame, RAM excerpts, and the excerpt addresses.
#include <cstdio>
#include <string>

#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/history.h"

namespace {

// Frames are numbered from 0 and the ring keeps the last DBG_HISTORY_CAPACITY of them. If the
// capacity were 4, a count of 10 would give 6, leaving frames 6 to 9; until the ring has filled,
// the oldest is 0.
uint64_t oldest_held() {
    const uint64_t n = dbg_history_count();
    return n > DBG_HISTORY_CAPACITY ? n - DBG_HISTORY_CAPACITY : 0;
}

// True for frames from oldest_held() up to count - 1. The frame equal to the count is not recorded
// yet, and with an empty history nothing is in range. The sign is tested first so that the casts
// to unsigned see no negative number.
bool in_range(int64_t frame) {
    return frame >= 0 && uint64_t(frame) >= oldest_held() && uint64_t(frame) < dbg_history_count();
}

// Shared checks of frame_range and frame_timeseries; false after replying.
bool range_args(int32_t id, const char *request, int32_t *start, int32_t *end) {
    *start = dbg_arg_int(request, "start", -1);
    *end = dbg_arg_int(request, "end", -1);
    // An absent key reads as -1, so a missing bound and a negative one get the same answer.
    if (*start < 0 || *end < 0) {
        dbg_reply_error(id, "missing start/end");
        return false;
    }
    // Both ends are included: 0 to 199 is 200 frames and passes, 0 to 200 is 201 and fails. The
    // 64-bit sum matters because 0 to 2147483647 plus 1 does not fit in 32 bits. An end below the
    // start passes too and yields an empty list.
    if (int64_t(*end) - *start + 1 > 200) {
        dbg_reply_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

}  // namespace

// On an empty history "oldest" and "newest" are both 0, just as with one recorded frame, so a
// client has to tell them apart by "count".
DBG_CMD(history) {
    (void)request;
    const uint64_t n = dbg_history_count();
    dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id, (unsigned long long)n,
              (unsigned long long)oldest_held(), (unsigned long long)(n ? n - 1 : 0));
}

DBG_CMD(get_frame) {
    const int32_t frame = dbg_arg_int(request, "frame", -1);
    if (frame < 0) return dbg_reply_error(id, "missing frame");
    // The range test works from the counters; the lookup after it can still return null, which
    // gets its own message so that the two cases stay distinct.
    if (!in_range(frame)) return dbg_reply_error(id, "frame not in buffer");
    const DbgFrameRecord *r = dbg_history_get(uint64_t(frame));
    if (!r) return dbg_reply_error(id, "frame record mismatch");
    char b[8192];
    // `n` is the write position for the registers that follow. snprintf returns the length it
    // wanted, which may exceed the buffer, so each later write first checks that `n` is still
    // inside it.
    int n = std::snprintf(b, sizeof b,
                          "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,"
                          "\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\","
                          "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,"
                          "\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                          "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                          "\"last_func\":\"%s\",\"gpr\":[",
                          id, r->frame, r->verify, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask,
                          r->disp_x, r->disp_y, r->disp_w, r->disp_h, r->disp_disabled, r->pad, r->sio_stat,
                          r->sio_ctrl, r->dispatch_count, (unsigned long long)r->total_dispatches, r->last_func);
    for (int i = 0; i < 32 && n > 0 && size_t(n) < sizeof b; ++i)
        n += std::snprintf(b + n, sizeof b - size_t(n), "%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
    if (n > 0 && size_t(n) < sizeof b) std::snprintf(b + n, sizeof b - size_t(n), "]}");
    dbg_reply_raw(b);
}

// Frames that are not held still get a row, marked "available":false, so the reply has one row for
// each frame asked for, in order.
DBG_CMD(frame_range) {
    int32_t start = 0, end = 0;
    if (!range_args(id, request, &start, &end)) return;
    char b[160];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"frames\":[", id);
    std::string t = b;
    for (int32_t f = start; f <= end; ++f) {
        const DbgFrameRecord *r = in_range(f) ? dbg_history_get(uint64_t(f)) : nullptr;
        if (r)
            std::snprintf(b, sizeof b,
                          "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                          f > start ? "," : "", r->frame, r->verify, r->sr, r->i_stat, r->pad);
        else
            std::snprintf(b, sizeof b, "%s{\"frame\":%d,\"available\":false}", f > start ? "," : "", f);
        t += b;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

// A denser form of frame_range with short keys. A frame that is not held becomes null, so position
// gives the frame: with a start of 100, the third element is frame 102.
DBG_CMD(frame_timeseries) {
    int32_t start = 0, end = 0;
    if (!range_args(id, request, &start, &end)) return;
    char b[200];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"ts\":[", id);
    std::string t = b;
    for (int32_t f = start; f <= end; ++f) {
        const DbgFrameRecord *r = in_range(f) ? dbg_history_get(uint64_t(f)) : nullptr;
        if (r)
            std::snprintf(b, sizeof b,
                          "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\","
                          "\"pad\":\"0x%04X\",\"dc\":%u}",
                          f > start ? "," : "", r->frame, r->verify, r->sr, r->i_stat, r->i_mask, r->pad,
                          r->dispatch_count);
        else
            std::snprintf(b, sizeof b, "%snull", f > start ? "," : "");
        t += b;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

// Walks from the oldest held frame to the newest and stops at the first whose verify value is 0;
// other values do not count as failures. Frames that have left the ring are not looked at, so "no
// failures found" speaks for the held ones.
DBG_CMD(first_failure) {
    (void)request;
    for (uint64_t f = oldest_held(); f < dbg_history_count(); ++f) {
        const DbgFrameRecord *r = dbg_history_get(f);
        if (r && r->verify == 0)
            return dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame, r->diff_count);
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

DBG_CMD(read_frame_ram) {
    const int32_t frame = dbg_arg_int(request, "frame", -1);
    if (frame < 0) return dbg_reply_error(id, "missing frame");
    if (!dbg_history_allocated()) return dbg_reply_error(id, "ring buffer not allocated");
    uint32_t addr = 0;
    if (!dbg_arg_hex(request, "addr", &addr)) return dbg_reply_error(id, "missing addr");
    // The upper limit matches the 128 bytes that one excerpt holds.
    int32_t len = dbg_arg_int(request, "len", 1);
    if (len <= 0) len = 1;
    if (len > 128) len = 128;
    if (!in_range(frame)) return dbg_reply_error(id, "frame not in buffer");
    const DbgFrameRecord *r = dbg_history_slot(uint64_t(frame));
    for (int i = 0; r && i < 4; ++i) {
        const uint32_t base = r->excerpt_base[i];
        // A base of 0 marks an unused excerpt. The request must lie wholly inside one excerpt:
        // from base 0x80010000, address 0x80010070 with length 16 ends exactly at the edge and
        // fits, while length 17 does not. The sums are 64-bit so that they cannot wrap near the
        // top of the address range.
        if (!base || base > addr || uint64_t(base) + 128 < uint64_t(addr) + uint64_t(len)) continue;
        std::string hex;
        static const char digits[] = "0123456789abcdef";
        for (int32_t k = 0; k < len; ++k) {
            const uint8_t v = r->excerpt[i][addr - base + uint32_t(k)];
            // High nibble first, two lowercase digits a byte: 0x3A becomes "3a".
            hex += digits[v >> 4];
            hex += digits[v & 15];
        }
        return dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id,
                         frame, addr, len, hex.c_str());
    }
    dbg_reply_error(id, "address not in any snapshot region for this frame");
}

// Picks the address for one of the four excerpts. Each frame record carries its own bases, and
// read_frame_ram matches against those, not against the addresses set here.
DBG_CMD(set_snapshot) {
    const int32_t slot = dbg_arg_int(request, "slot", -1);
    if (slot < 0 || slot > 3) return dbg_reply_error(id, "invalid slot (0-3)");
    uint32_t addr = 0;
    if (!dbg_arg_hex(request, "addr", &addr)) return dbg_reply_error(id, "missing addr");
    dbg_snapshot_set(slot, addr);
    dbg_reply("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

DBG_CMD(get_snapshots) {
    (void)request;
    // Address 0 means the slot is off, the same rule by which read_frame_ram passes over an
    // excerpt with base 0.
    uint32_t a[4];
    for (int i = 0; i < 4; ++i) a[i] = dbg_snapshot_address(i);
    dbg_reply("{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":1,"
              "\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":3,"
              "\"addr\":\"0x%08X\",\"active\":%d}]}",
              id, a[0], a[0] != 0, a[1], a[1] != 0, a[2], a[2] != 0, a[3], a[3] != 0);
}
