// GPU commands: display and drawing state with the widescreen layer's view,
// GP0 opcode counts, upload and readback histories, and the quad capture.
#include <cstdio>
#include <string>

#include "debug/commands.h"
#include "debug/dispatch.h"
#include "gpu/core/gpu.h"
#include "gpu/core/gpu_packet_ring.h"
#include "gte/widescreen/ws.h"

namespace {

// Appends printf-style text to `out` while it stays under `limit` bytes;
// false (and nothing appended) once the piece would pass the limit.
bool append_limited(std::string &out, size_t limit, const char *text) {
    std::string piece = text;
    // The size is tested before the append, so a refused piece leaves `out` ending on a complete
    // piece; text that lands exactly on the limit still fits.
    if (out.size() + piece.size() > limit) return false;
    out += piece;
    return true;
}

// Renders the widescreen state as one complete JSON object with no id, so that gpu_state can place
// it as the value of its "ws" key. Several keys differ from the fields behind them:
// "last_3d_frame" is last_shaded_frame, "gte_verts" is prev_vertices, "ovh_prims" is
// prev_offscreen and "bg2d_generations" is generations. Format and arguments match by position
// alone, so a new key needs its argument at the same place in the list.
std::string ws_object() {
    WsState w{};
    ws_get_state(&w);
    const WsConeCounters &k = w.cone;
    char b[2048];
    std::snprintf(b, sizeof b,
                  "{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
                  "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
                  "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],"
                  "\"bg2d_generations\":%u,\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,"
                  "\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,\"last_ovh_frame\":%u,"
                  "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%d,\"candidates\":%llu,"
                  "\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
                  "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
                  "\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{\"calls\":%llu,"
                  "\"identity_43\":%llu,\"max_vanilla\":%d,\"max_widened\":%d},\"backdrop\":{\"veto\":%d,"
                  "\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,"
                  "\"canon_pct\":%d,\"left_pct\":%d,\"right_pct\":%d,\"last_short\":%u,\"evaluations\":%llu,"
                  "\"short_frames\":%llu}}",
                  w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin,
                  w.squash_num, w.squash_den, w.mode, w.nw_extra, w.view_anchor, w.view.view_left, w.view.view_right,
                  w.view.view_shift, w.view.view_padding[0], w.view.view_padding[1], w.generations,
                  (unsigned long long)w.frame, w.last_tag_frame, w.last_shaded_frame, w.prev_vertices,
                  w.last_busy2_frame, w.prev_offscreen, w.last_offscreen_frame, w.hud_configured, w.hud_in_place,
                  w.hud_dense, w.hud_ot_rank, (unsigned long long)w.hud_candidates, (unsigned long long)w.hud_transforms,
                  (unsigned long long)k.calls, (unsigned long long)k.identity_43, (unsigned long long)k.vanilla_keep,
                  (unsigned long long)k.visible_keep, (unsigned long long)k.guard_keep,
                  (unsigned long long)k.hysteresis_keep, (unsigned long long)k.outside_reject,
                  (unsigned long long)k.queue_reject, w.queue_highwater[0], w.queue_highwater[1], w.queue_highwater[2],
                  (unsigned long long)w.angle_calls, (unsigned long long)w.angle_identity, w.angle_max_vanilla,
                  w.angle_max_widened, w.backdrop_veto, w.backdrop_frame, w.backdrop_rects, w.backdrop_full,
                  w.backdrop_short, w.backdrop_min_x, w.backdrop_max_x, w.backdrop_reveal, w.backdrop_coverage,
                  w.backdrop_left, w.backdrop_right, w.backdrop_last_short, (unsigned long long)w.backdrop_evaluations,
                  (unsigned long long)w.backdrop_short_frames);
    return b;
}

}  // namespace

// Gathers the state through several getters into locals, then prints everything in a single reply,
// with the widescreen object nested last.
DBG_CMD(gpu_state) {
    (void)request;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    int x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_display_ranges(&x1, &x2, &y1, &y2, &hres1, &hres2);
    const uint32_t gpustat = gpu_read_status();
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_class_counts(&nop, &fill, &draw, &env, &copy);
    // Elements 0 to 3 are the drawing area and print as unsigned; 4 and 5 are the drawing offset
    // and print as signed, since an offset can be negative.
    int32_t ds[6] = {};
    gpu_get_draw_state(ds);
    // With ages 0 and 1 the split counts as active; with 0 and 2 it does not, because one half is
    // then too old.
    int left_age = 0, right_age = 0;
    gpu_get_split_ages(&left_age, &right_age);
    // A vertical split shows when both halves were drawn within the last frame.
    const int split_active = left_age <= 1 && right_age <= 1 ? 1 : 0;
    // ws_object() returns a temporary string that lives until the whole call expression ends, so
    // its c_str() can be passed straight in. "depth" comes from the same flag as "depth24": 24
    // when it is set, 15 when it is clear.
    dbg_reply("{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,"
              "\"screen_offset_y\":%d,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],"
              "\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,"
              "\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
              "\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],\"vertical_split\":{\"active\":%d,"
              "\"left_age\":%d,\"right_age\":%d},\"ws\":%s}",
              id, d.x, d.y, d.width, d.height, d.offset_y, d.depth24 ? 24 : 15, d.depth24, d.disabled, unsigned(x1),
              unsigned(x2), unsigned(y1), unsigned(y2), unsigned(hres1), unsigned(hres2), gpustat,
              (unsigned long long)gpu_gp0_write_count(), (unsigned long long)nop, (unsigned long long)fill,
              (unsigned long long)draw, (unsigned long long)env, (unsigned long long)copy, unsigned(ds[0]),
              unsigned(ds[1]), unsigned(ds[2]), unsigned(ds[3]), ds[4], ds[5], split_active, left_age, right_age,
              ws_object().c_str());
}

// Maps each opcode that has a nonzero count to that count, in ascending opcode order. If the text
// limit is reached, the list stops early but is still closed properly, and the highest opcodes are
// the ones left out.
DBG_CMD(gpu_opcodes) {
    (void)request;
    char head[64];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    std::string t = head;
    // The comma hangs on this flag and not on `op`, because opcode 0 may itself be skipped for a
    // zero count.
    bool first = true;
    for (int op = 0; op < 256; ++op) {
        uint32_t n = gpu_opcode_count(op);
        if (!n) continue;
        // The longest piece is a comma, a quoted opcode, a colon and a ten-digit count: 1 + 6 + 1
        // + 10 = 18 characters.
        char b[32];
        std::snprintf(b, sizeof b, "%s\"0x%02X\":%u", first ? "" : ",", op, n);
        // The 3 bytes held back are for the two closing braces and the terminator: 4093 + 2 + 1 =
        // 4096.
        if (!append_limited(t, 4096 - 3, b)) break;
        first = false;
    }
    t += "}}";
    dbg_reply_raw(t.c_str());
}

// The GP0 packet ring: off until armed ("arm":1 here or PSX_GPU_PACKET_RING
// at start); the frames of its oldest and newest packets are 0 while it holds
// nothing.
DBG_CMD(gpu_ring_stats) {
    // An absent "arm" reads as -1 and changes nothing, which makes the command a plain query. The
    // switch comes before the reads below, so the reply describes the ring after it.
    const int32_t arm = dbg_arg_int(request, "arm", -1);
    if (arm == 0 || arm == 1) gpu_packet_ring_set_enabled(arm == 1);
    const uint64_t total = gpu_packet_ring_total();
    const uint32_t capacity = gpu_packet_ring_capacity();
    // Packets are addressed by a running sequence number and the ring keeps the last `capacity` of
    // them. With a total of 10 and a capacity of 4, held is 4, the oldest is number 6 and the
    // newest number 9. With nothing held, neither lookup is made, as total - 1 would wrap.
    const uint64_t held = total < capacity ? total : capacity;
    const GpuPacketRecord *oldest = held ? gpu_packet_ring_at(total - held) : nullptr;
    const GpuPacketRecord *newest = held ? gpu_packet_ring_at(total - 1) : nullptr;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
              "\"newest_frame\":%u,\"armed\":%d}",
              id, (unsigned long long)total, capacity, GPU_PACKET_MAX_WORDS, oldest && newest ? oldest->frame : 0u,
              oldest && newest ? newest->frame : 0u, gpu_packet_ring_enabled() ? 1 : 0);
}

// Scans every packet still held, oldest first, and lists those stamped with the wanted frame. A
// frame that has left the ring gives an empty list and not an error.
DBG_CMD(gpu_frame_dump) {
    const int32_t frame = dbg_arg_int(request, "frame", -1);
    if (frame < 0) return dbg_reply_error(id, "missing frame");
    // The cap limits the packets listed, not those scanned: 0 or less becomes 1, and more than
    // 65536 becomes 65536.
    int32_t count = dbg_arg_int(request, "count", 8192);
    if (count <= 0) count = 1;
    if (count > 65536) count = 65536;
    const uint64_t total = gpu_packet_ring_total();
    const uint32_t capacity = gpu_packet_ring_capacity();
    const uint64_t held = total < capacity ? total : capacity;
    std::string entries;
    int listed = 0;
    char b[512];
    for (uint64_t seq = total - held; seq < total && listed < count; ++seq) {
        const GpuPacketRecord *r = gpu_packet_ring_at(seq);
        if (!r || r->frame != uint32_t(frame)) continue;
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"pc\":\"0x%08X\","
                      "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":[",
                      listed ? "," : "", (unsigned long long)r->seq, r->opcode, r->count, r->source, r->pc, r->func,
                      r->ra);
        entries += b;
        // A packet's count may exceed the words stored for it. "n" reports the full count while
        // "w" holds at most GPU_PACKET_MAX_WORDS, so a reader detects a shortened packet by
        // comparing the two.
        const uint32_t kept = r->count < GPU_PACKET_MAX_WORDS ? r->count : GPU_PACKET_MAX_WORDS;
        for (uint32_t i = 0; i < kept; ++i) {
            std::snprintf(b, sizeof b, "%s\"0x%08X\"", i ? "," : "", r->words[i]);
            entries += b;
        }
        entries += "]}";
        ++listed;
    }
    // The head is built last because its "count" is known only after the scan. Reusing `b` is fine
    // here, as each earlier piece has already been copied into `entries`.
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[", id,
                  unsigned(frame), listed, GPU_PACKET_MAX_WORDS);
    const std::string t = b + entries + "]}";
    dbg_reply_raw(t.c_str());
}

// Lists the recorded uploads by index, each with its rectangle, first data words, registers and
// ten stack words. "count" is the history's own count, so it can be higher than the number of rows
// when some are skipped or the text limit stops the loop.
DBG_CMD(a0_history) {
    (void)request;
    const int count = gpu_upload_history_count();
    char b[1024];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    std::string t = b;
    bool first = true;
    // The size is checked before a row is added, so the text may pass this bound by one row, and a
    // row is never cut by it.
    for (int i = 0; i < count && t.size() < 65036; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        // Declared inside the loop, these start from zero for every row, so no value carries over
        // from the previous upload.
        uint32_t fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0;
        uint32_t stk[10] = {};
        // A skipped entry leaves a gap in "i", which stays the history index and not the row's
        // position in the reply.
        if (!gpu_upload_history_rect(i, &x, &y, &w, &h, &fw0, &fw1, &words)) continue;
        gpu_upload_history_regs(i, &func, &sp, &ra, &s1, stk);
        gpu_upload_history_extra(i, &s2, &a0, &a1, &frame);
        std::snprintf(b, sizeof b,
                      "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\","
                      "\"words\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\","
                      "\"s2\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[\"0x%08X\","
                      "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\","
                      "\"0x%08X\"]}",
                      first ? "" : ",", i, x, y, w, h, fw0, fw1, int(words), func, sp, ra, s1, s2, a0, a1, frame,
                      stk[0], stk[1], stk[2], stk[3], stk[4], stk[5], stk[6], stk[7], stk[8], stk[9]);
        t += b;
        first = false;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

// Same scheme as a0_history, for readbacks: "i" is the history index, and skipped entries or the
// text limit can leave fewer rows than "count". "total" is a separate counter, taken from the
// readback history as well.
DBG_CMD(c0_history) {
    (void)request;
    const int count = gpu_readback_history_count();
    char b[512];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, count,
                  (unsigned long long)gpu_readback_history_total());
    std::string t = b;
    bool first = true;
    for (int i = 0; i < count && t.size() < 65236; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
        if (!gpu_readback_history_get(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads)) continue;
        std::snprintf(b, sizeof b,
                      "%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\","
                      "\"sp\":\"0x%08X\",\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                      first ? "" : ",", i, gpu_readback_history_frame(i), x, y, w, h, func, sp, s1, fw0, fw1,
                      int(reads));
        t += b;
        first = false;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}

// Arms the capture and answers at once, without waiting for quads; get_quads fetches them in a
// later request.
DBG_CMD(capture_quads) {
    (void)request;
    gpu_capture_quads_arm();
    dbg_reply_ok(id);
}

DBG_CMD(get_quads) {
    (void)request;
    // Receives a pointer to storage owned by the GPU side; it is read here and not freed. If it
    // stays null, the reply has an empty list whatever the count says.
    const GpuCapturedQuad *q = nullptr;
    const int n = gpu_take_captured_quads(&q);
    char b[320];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, n);
    std::string t = b;
    // No entry is skipped in this loop, so the index alone can decide the comma. "count" is the
    // full number even when the size bound ends the list early.
    for (int i = 0; q && i < n && t.size() < 7936; ++i) {
        // "v" interleaves the corners as x0, y0, x1, y1 and so on. The mask drops the top byte of
        // each colour word, so 0x2C808080 prints as 0x808080 and fits the six digits.
        std::snprintf(b, sizeof b,
                      "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                      i ? "," : "", q[i].x[0], q[i].y[0], q[i].x[1], q[i].y[1], q[i].x[2], q[i].y[2], q[i].x[3],
                      q[i].y[3], q[i].colour[0] & 0xFFFFFF, q[i].colour[1] & 0xFFFFFF, q[i].colour[2] & 0xFFFFFF,
                      q[i].colour[3] & 0xFFFFFF);
        t += b;
    }
    t += "]}";
    dbg_reply_raw(t.c_str());
}
