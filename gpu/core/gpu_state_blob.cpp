// The GPU's save-state blob (288 bytes, little-endian, packed) and the
// diagnostic services: packet trace, quad capture, VRAM peek.
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/core/gpu_ref.h"
#include "gpu/soft/soft_raster.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The size is counted even when nothing is stored, so a writer with a null out pointer measures
// the blob. Failure is sticky: once one field did not fit, later and smaller ones are not written
// either.
template <typename T> void put(GpuStateWriter *w, T value) {
    const uint64_t v = uint64_t(value);
    w->count += sizeof(T);
    if (!w->out || w->failed)
        return;
    // Tested before the first byte goes out, so a field is never half written.
    if (!w->end || size_t(w->end - w->out) < sizeof(T)) {
        w->failed = true;
        return;
    }
    // The low byte goes first whatever the host's own byte order: a uint16_t of 0x1234 is stored
    // as 34 12.
    for (size_t i = 0; i < sizeof(T); i++)
        *w->out++ = uint8_t(v >> (8 * i));
}

// When fewer than sizeof(T) bytes remain, both the value and the read position stay untouched, and
// the false result ends the && chain in walk.
template <typename T> bool get(GpuStateReader *r, T &value) {
    if (!r->in || !r->end || size_t(r->end - r->in) < sizeof(T))
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); i++)
        v |= uint64_t(*r->in++) << (8 * i);
    value = T(v);
    return true;
}

// The blob's fields in order; the same walker reads and writes.
template <typename Io> bool walk(Io &&io, GpuState &s) {
    // The order and the types of these fields are the blob's layout. Adding, moving or retyping
    // one changes both what gpu_state_write produces and what gpu_state_restore accepts.
    bool ok = io(s.tex_page_x) && io(s.tex_page_y) && io(s.semi_mode) && io(s.tex_depth) && io(s.dither) &&
              io(s.draw_to_display) && io(s.tex_disable) && io(s.tex_window) && io(s.mask_set) &&
              io(s.mask_check) && io(s.interlace_field) && io(s.reverse) && io(s.draw_x1) && io(s.draw_y1) &&
              io(s.draw_x2) && io(s.draw_y2) && io(s.offset_x) && io(s.offset_y) && io(s.hres1) &&
              io(s.hres2) && io(s.vres) && io(s.pal) && io(s.depth24) && io(s.interlace) &&
              io(s.display_disabled) && io(s.irq_flag) && io(s.dma_dir) && io(s.odd_field) &&
              io(s.display_x) && io(s.display_y) && io(s.hrange_x1) && io(s.hrange_x2) && io(s.vrange_y1) &&
              io(s.vrange_y2) && io(s.gpuread_latch) && io(s.gp0_mode);
    // All sixteen packet words go in, also those past packet_len, so the blob's size does not
    // depend on the state.
    for (int i = 0; ok && i < 16; i++)
        ok = io(s.packet[i]);
    ok = ok && io(s.packet_len) && io(s.packet_capacity) && io(s.packet_source_pending) &&
         io(s.packet_source) && io(s.poly_color) && io(s.poly_prev_x) && io(s.poly_prev_y) &&
         io(s.poly_prev_color) && io(s.poly_semi) && io(s.poly_phase) && io(s.upload_x) && io(s.upload_y) &&
         io(s.upload_w) && io(s.upload_h) && io(s.upload_col) && io(s.upload_row) &&
         io(s.upload_words_left) && io(s.readback_active) && io(s.readback_x) && io(s.readback_y) &&
         io(s.readback_w) && io(s.readback_h) && io(s.readback_col) && io(s.readback_row) &&
         io(s.display24_widest_x);
    if (!ok)
        return false;
    // Two values share this word: bits 0-7 hold the settle count, bit 8 the unsettled flag, and
    // bit 9 says that bit 8 is meaningful. A count of 3 with the flag set gives 3 | 0x100 | 0x200
    // = 0x303.
    uint32_t settle = uint32_t(s.display24_settle & 0xFF) | uint32_t(s.display24_unsettled ? 1 : 0) << 8 | 1u << 9;
    if (!io(settle))
        return false;
    s.display24_settle = int32_t(settle & 0xFF);
    // A word without bit 9 carries no flag, so a non-zero count stands in for it: 0x003 gives
    // unsettled 1, while 0x203 gives 0.
    s.display24_unsettled = (settle & 0x200) ? int32_t((settle >> 8) & 1) : int32_t((settle & 0xFF) != 0);
    return io(s.display24_last_height);
}

// A 15-bit colour stored in the blob back to the 24-bit form the polyline
// keeps for dithering (channels widened to the top of their range).
uint32_t widen15(uint16_t c) {
    // The low three bits of each channel stay zero: 0x7FFF becomes 0xF8F8F8, not 0xFFFFFF.
    return uint32_t(c & 31) << 3 | uint32_t((c >> 5) & 31) << 11 | uint32_t((c >> 10) & 31) << 19;
}

// The 64-bit parameters let signed and unsigned fields share one test: a uint32_t of 0xFFFFFFFF
// stays a large number here instead of turning into -1.
bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// Every value the machines index with or loop over must be one the running
// GPU could have produced.
bool blob_valid(const GpuState &s) {
    // The packet array has sixteen words, so a larger length or capacity would lead past its end.
    if (!in_range(s.gp0_mode, 0, 4) || !in_range(s.packet_len, 0, 16) || !in_range(s.packet_capacity, 0, 16))
        return false;
    // Mode 1 is a packet still being collected: its opcode word is in, at least one word is
    // missing, and the expected total must be the one that the opcode in the top byte of word 0
    // calls for.
    if (s.gp0_mode == 1 && !(s.packet_len >= 1 && s.packet_len < s.packet_capacity &&
                             s.packet_capacity == gpu_gp0_word_count(int(s.packet[0] >> 24))))
        return false;
    if (!in_range(s.poly_phase, 0, 3) || (s.gp0_mode == 3 && s.poly_phase > 2))
        return false;
    if (s.gp0_mode == 2) {
        // Mode 2 is an upload under way, so the rectangle must not be empty and the position must
        // lie inside it. The limit of 262144 words is the largest transfer, 1024 * 512 pixels at
        // two per word.
        if (!in_range(s.upload_w, 1, 1024) || !in_range(s.upload_h, 1, 512) || s.upload_col >= s.upload_w ||
            s.upload_row >= s.upload_h || !in_range(s.upload_words_left, 1, 262144))
            return false;
    } else if (!in_range(s.upload_w, 0, 1024) || !in_range(s.upload_h, 0, 512)) {
        // With no upload under way a zero size is acceptable, because no column or row is being
        // stepped through it.
        return false;
    }
    if (!in_range(s.readback_active, 0, 1))
        return false;
    // Tested apart from gp0_mode, because a readback runs under its own flag and leaves that mode
    // alone.
    if (s.readback_active && (!in_range(s.readback_w, 1, 1024) || !in_range(s.readback_h, 1, 512) ||
                              s.readback_col >= s.readback_w || s.readback_row >= s.readback_h))
        return false;
    if (!in_range(s.tex_page_x, 0, 15) || !in_range(s.tex_page_y, 0, 1) || !in_range(s.semi_mode, 0, 3) ||
        !in_range(s.tex_depth, 0, 3) || !in_range(s.dither, 0, 1) || !in_range(s.draw_to_display, 0, 1) ||
        !in_range(s.mask_set, 0, 1) || !in_range(s.mask_check, 0, 1) || s.tex_window > 0xFFFFF)
        return false;
    // The offsets are signed 11-bit values, hence -1024 to 1023.
    if (!in_range(s.draw_x1, 0, 1023) || !in_range(s.draw_y1, 0, 1023) || !in_range(s.draw_x2, 0, 1023) ||
        !in_range(s.draw_y2, 0, 1023) || !in_range(s.offset_x, -1024, 1023) || !in_range(s.offset_y, -1024, 1023))
        return false;
    if (!in_range(s.hres1, 0, 3) || !in_range(s.hres2, 0, 1) || !in_range(s.vres, 0, 1) || !in_range(s.pal, 0, 1) ||
        !in_range(s.depth24, 0, 1) || !in_range(s.interlace, 0, 1) || !in_range(s.display_disabled, 0, 1) ||
        !in_range(s.dma_dir, 0, 3) || !in_range(s.display_x, 0, 1023) || !in_range(s.display_y, 0, 511) ||
        !in_range(s.hrange_x1, 0, 0xFFF) || !in_range(s.hrange_x2, 0, 0xFFF) || !in_range(s.vrange_y1, 0, 0x3FF) ||
        !in_range(s.vrange_y2, 0, 0x3FF) || !in_range(s.display24_widest_x, 0, 1024))
        return false;
    return true;
}

// ---- packet trace -------------------------------------------------------------

struct TraceRecord {
    uint32_t frame;
    uint32_t source;
    int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
    uint8_t opcode, tagged;
};
// Must stay a power of two: the recorder and the CSV export both find a slot by masking with
// kTraceSlots - 1. At 24 bytes a record the ring takes 48 MiB.
constexpr uint64_t kTraceSlots = 2097152;
// Allocated on the first packet after the trace is armed (off by default).
TraceRecord *trace_ring = nullptr;
// Counts every record since the last clear and is not capped at the ring's size; its low bits
// select the next slot.
uint64_t trace_total = 0;
bool trace_on = false;
// Guest halfwords recorded as the camera position with each packet (the
// game's own addresses, named by whoever arms the trace); 0: not read.
uint32_t trace_cam_x_addr = 0, trace_cam_y_addr = 0;

GpuCapturedQuad captured[32];
int captured_count = 0;
bool capture_on = false;

// The background probe's layout: nothing until the game file names its tables.
uint32_t freshfix[8] = {};
} // namespace

int gpu_state_serialize(GpuStateWriter *writer) {
    if (!writer)
        return 0;
    // walk assigns to the state it is given even when it is writing, so it gets a copy and the
    // live state is left alone.
    GpuState copy = g;
    walk([&](auto &field) {
        put(writer, field);
        return true;
    }, copy);
    return writer->failed ? 0 : 1;
}

uint32_t gpu_state_size() {
    // With a null out pointer put only counts, so the size follows walk's field list without a
    // constant to maintain.
    GpuStateWriter w{nullptr, nullptr, 0, false};
    gpu_state_serialize(&w);
    return uint32_t(w.count);
}

// The buffer must have room for gpu_state_size() bytes; the end pointer is derived from that size,
// not from anything the caller passes.
int gpu_state_write(uint8_t *buffer) {
    GpuStateWriter w{buffer, buffer ? buffer + gpu_state_size() : nullptr, 0, false};
    return gpu_state_serialize(&w);
}

int gpu_state_deserialize(GpuStateReader *reader) {
    if (!reader)
        return 0;
    return walk([&](auto &field) { return get(reader, field); }, g) ? 1 : 0;
}

int gpu_state_restore(const uint8_t *data, uint32_t size) {
    if (!data || size != gpu_state_size())
        return 0;
    // Decoding into a copy means that a rejected blob leaves the running GPU as it was, and that
    // fields walk does not list keep their live values.
    GpuState next = g;
    GpuStateReader r{data, data + size};
    if (!walk([&](auto &field) { return get(&r, field); }, next))
        return 0;
    if (!blob_valid(next))
        return 0;
    // The 24-bit colours are not in the blob and have to be rebuilt from the 15-bit ones before
    // the state is committed.
    next.poly_color24 = widen15(next.poly_color);
    next.poly_prev_color24 = widen15(next.poly_prev_color);
    g = next;
    // The new state is in place from here on; what follows brings the timers, the hooks and the
    // renderer into line with it.
    if (gpu_hooks.tmr_set_video_standard)
        gpu_hooks.tmr_set_video_standard(g.pal);
    const uint32_t f = gpu_frame_stamp();
    // Both events are set a thousand frames back so that drawing from before the restore does not
    // look recent. The subtraction may wrap: at frame 10 it gives 0xFFFFFC22, which is still 1000
    // away in 32-bit arithmetic.
    g.last_shaded_poly_frame = f - 1000;
    g.last_packet_frame = f - 1000;
    g.shaded_poly_seen = 0;
    if (gpu_hooks.ws_reset_evidence) gpu_hooks.ws_reset_evidence();
    rb_set_draw_area(g.draw_x1, g.draw_y1, g.draw_x2, g.draw_y2);
    rb_set_dither(g.dither);
    // A blob can be taken in the middle of an upload, so the renderer is told whether one is under
    // way.
    rb_hd_upload(g.gp0_mode == 2);
    // The restored drawing area and display choose the wide surface again.
    if (gpu_hooks.ws_view_update) gpu_hooks.ws_view_update();
    return 1;
}

void gpu_trace_set_enabled(int on) { trace_on = on != 0; }
void gpu_trace_set_camera(uint32_t x_addr, uint32_t y_addr) {
    trace_cam_x_addr = x_addr;
    trace_cam_y_addr = y_addr;
}
int gpu_trace_enabled() { return trace_on ? 1 : 0; }
uint64_t gpu_trace_count() { return trace_total; }
// Only the count goes back to zero. The ring stays allocated, and its old records are out of reach
// because the export works from trace_total.
void gpu_trace_clear() { trace_total = 0; }

void gpu_trace_record_packet(int opcode, int x0, int y0) {
    if (!trace_on)
        return;
    if (!trace_ring) {
        trace_ring = static_cast<TraceRecord *>(std::calloc(kTraceSlots, sizeof(TraceRecord)));
        if (!trace_ring) {
            // Disarming here keeps a failed allocation from being tried again on each packet.
            trace_on = false;
            return;
        }
    }
    // Once the ring is full the oldest record is overwritten: the record with index 2097152 lands
    // in slot 0 again.
    TraceRecord &t = trace_ring[trace_total & (kTraceSlots - 1)];
    t.frame = gpu_frame_stamp();
    t.source = g.packet_source;
    t.cam_x = int16_t(trace_cam_x_addr && gpu_hooks.mem_read16 ? gpu_hooks.mem_read16(trace_cam_x_addr) : 0);
    t.cam_y = int16_t(trace_cam_y_addr && gpu_hooks.mem_read16 ? gpu_hooks.mem_read16(trace_cam_y_addr) : 0);
    t.x = int16_t(x0);
    t.y = int16_t(y0);
    int xmin = 0, xmax = 0;
    if (gpu_hooks.ws_packet_x_extent)
        gpu_hooks.ws_packet_x_extent(opcode, &xmin, &xmax);
    t.xmin = int16_t(xmin);
    t.xmax = int16_t(xmax);
    t.base_x = int16_t(g.draw_x1);
    t.opcode = uint8_t(opcode);
    t.tagged = uint8_t(gpu_hooks.ws_packet_tag_recent && gpu_hooks.ws_packet_tag_recent() ? 1 : 0);
    trace_total++;
}

// Returns the number of rows written, 0 when the ring was never allocated, or -1 when the path is
// null or cannot be opened. Both frame limits are inclusive.
int gpu_trace_csv_write(uint32_t first_frame, uint32_t last_frame, const char *path) {
    if (!trace_ring)
        return 0;
    FILE *f = path ? std::fopen(path, "w") : nullptr;
    if (!f)
        return -1;
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
    const uint64_t n = trace_total < kTraceSlots ? trace_total : kTraceSlots;
    int rows = 0;
    // Runs from the oldest surviving record to the newest: with 2097155 recorded, the first three
    // are gone and the loop starts at index 3.
    for (uint64_t i = trace_total - n; i < trace_total; i++) {
        const TraceRecord &t = trace_ring[i & (kTraceSlots - 1)];
        if (t.frame < first_frame || t.frame > last_frame)
            continue;
        std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", t.frame, t.source, t.cam_x, t.cam_y, t.x,
                     t.y, t.xmin, t.xmax, t.base_x, t.opcode, t.tagged);
        rows++;
    }
    std::fclose(f);
    return rows;
}

// Arming drops the previous capture. Quads are then collected until gpu_take_captured_quads
// disarms it.
void gpu_capture_quads_arm() {
    capture_on = true;
    captured_count = 0;
}

// The caller gets a pointer to the static array, not a copy, so its contents hold only until a
// newly armed capture overwrites them.
int gpu_take_captured_quads(const GpuCapturedQuad **out) {
    capture_on = false;
    if (out)
        *out = captured;
    return captured_count;
}

void gpu_capture_quad(const int xs[4], const int ys[4]) {
    // The first 32 quads are kept and later ones are ignored.
    if (!capture_on || captured_count >= 32)
        return;
    GpuCapturedQuad &q = captured[captured_count++];
    for (int i = 0; i < 4; i++) {
        q.x[i] = xs[i];
        q.y[i] = ys[i];
        // The corner colours come from packet words 0, 2, 4 and 6. The mask drops the top byte,
        // which in word 0 is the opcode.
        q.colour[i] = g.packet[2 * i] & 0xFFFFFF;
    }
}

uint16_t gpu_vram_peek(int x, int y) {
    if (x < 0 || y < 0 || x >= 1024 || y >= 512)
        return 0;
    return rb_vram_read(x, y);
}

void gpu_set_freshfix_layout(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                             uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                             uint32_t layer_struct_stride, uint32_t packet_cap) {
    const uint32_t v[8] = {layer_base, ring_base, map_size_addr, layer_stride_addr,
                           ring_cols, layer_count, layer_struct_stride, packet_cap};
    std::memcpy(freshfix, v, sizeof v);
}

void gpu_get_freshfix_layout(uint32_t out[8]) { std::memcpy(out, freshfix, sizeof freshfix); }

uint32_t gpu_sw_perspective_count() { return uint32_t(sw_state.persp_count); }

namespace {
int texture_correction = 0;
} // namespace

void gpu_get_coverage(int *allows, int *left_age, int *right_age) {
    // Without the hook there is nothing to forbid it, so the answer is 1.
    if (allows)
        *allows = gpu_hooks.ws_game_state_allows ? gpu_hooks.ws_game_state_allows() : 1;
    gpu_get_split_ages(left_age, right_age);
}

int gpu_wide_base_width() { return gpu_hooks.ws_base_width ? gpu_hooks.ws_base_width() : gpu_display_width(); }

// The shadow has two kinds of user, texture correction and whatever precision_users reports.
// Deciding from both each time keeps it on when only one of them stops.
void gpu_refresh_precision_shadow() {
    if (gpu_hooks.pgxp_enable)
        gpu_hooks.pgxp_enable(texture_correction || (gpu_hooks.precision_users && gpu_hooks.precision_users()) ? 1 : 0);
}

void gpu_set_texture_correction(int on) {
    texture_correction = on != 0;
    gpu_refresh_precision_shadow();
}

int gpu_texture_correction_enabled() { return texture_correction; }

void gpu_perspective_counters(uint32_t *c0, uint32_t *c1, uint32_t *c2, uint32_t *c3, uint32_t *c4) {
    // The counters read as zero when no hook is installed to fill them.
    uint32_t c[5] = {0, 0, 0, 0, 0};
    if (gpu_hooks.perspective_counters)
        gpu_hooks.perspective_counters(c);
    uint32_t *out[5] = {c0, c1, c2, c3, c4};
    for (int i = 0; i < 5; i++)
        if (out[i])
            *out[i] = c[i];
}
