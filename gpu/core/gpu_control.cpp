// GP1 control port, GPUSTAT, the display description, VBlank work, the video
// standard and the reset.
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/core/gpu_ref.h"
#include "gpu/soft/soft_raster.h"
#include "base/env_switch.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Decodes GP1 commands into the shared GPU state and derives the status word, the display geometry
// and the 24-bit picture from it. The range and mode commands store raw fields; width, height and
// offsets are worked out again at each request. The VBlank step closes the frame's statistics,
// raises the interrupt and runs the frame hook last. Reset rewrites the state and pushes the
// drawing defaults to the backend. Calls to neighbouring modules go through gpu_hooks, whose
// pointers are tested because they may be null.
void set_standard(int pal) {
    if (gpu_hooks.tmr_set_video_standard)
        gpu_hooks.tmr_set_video_standard(pal);
}

// Holds up to four distinct columns, oldest first. A repeated value returns early and keeps its
// old place; a fifth pushes out the oldest, so 0, 320, 512, 640 followed by 256 leaves 320, 512,
// 640, 256.
void note_display_x(int x) {
    for (int i = 0; i < g.recent_display_x_count; i++)
        if (g.recent_display_x[i] == x)
            return;
    if (g.recent_display_x_count >= 4) {
        std::memmove(g.recent_display_x, g.recent_display_x + 1, 3 * sizeof(int32_t));
        g.recent_display_x_count = 3;
    }
    g.recent_display_x[g.recent_display_x_count++] = x;
}

// PSX_POLLHACK_VBLANK counts only when its value begins with '1'.
int pollhack_enabled() {
    std::optional<std::string> v = env_text("PSX_POLLHACK_VBLANK");
    return (v && !v->empty() && (*v)[0] == '1') ? 1 : 0;
}
} // namespace

void gpu_gp1_write(uint32_t word) {
    // The top two bits of the command byte are ignored, so 0x45 acts as 0x05.
    const int cmd = int((word >> 24) & 0x3F);
    switch (cmd) {
    case 0x00: gpu_reset(0); break;
    case 0x01:
        // Mode 2 is a running upload, so this test must come before the mode is cleared. What
        // follows abandons a half-built packet, polyline or upload but leaves the drawing
        // environment as it was.
        if (g.gp0_mode == 2)
            rb_hd_upload(0);
        g.gp0_mode = 0;
        g.packet_len = 0;
        g.packet_capacity = 0;
        g.upload_words_left = 0;
        break;
    case 0x02: g.irq_flag = 0; break;
    case 0x03:
        // Tested against the old flag, so the hook runs only on the change from on to off, not on
        // repeated writes.
        if ((word & 1) && !g.display_disabled && gpu_hooks.ws_display_switched_off)
            gpu_hooks.ws_display_switched_off();
        g.display_disabled = int(word & 1);
        break;
    case 0x04: g.dma_dir = int(word & 3); break;
    case 0x05:
        g.display_x = int(word & 0x3FF);
        g.display_y = int((word >> 10) & 0x1FF);
        note_display_x(g.display_x);
        if (gpu_hooks.timeline_push)
            gpu_hooks.timeline_push(2, uint32_t(g.display_x), uint32_t(g.display_y));
        break;
    case 0x06:
        g.hrange_x1 = int(word & 0xFFF);
        g.hrange_x2 = int((word >> 12) & 0xFFF);
        break;
    case 0x07: {
        const int y1 = int(word & 0x3FF), y2 = int((word >> 10) & 0x3FF);
        const int height = y2 > y1 ? y2 - y1 : 0;
        // A new height in 24-bit mode voids the measured width and marks it unsettled for three
        // VBlanks. A zero height triggers this too but is not remembered below, so 240, 0, 240
        // restarts the measurement once.
        if (g.depth24 && g.display24_last_height != 0 && g.display24_last_height != height) {
            g.display24_widest_x = 0;
            g.display24_settle = 3;
        }
        g.vrange_y1 = y1;
        g.vrange_y2 = y2;
        if (height > 0)
            g.display24_last_height = height;
        break;
    }
    case 0x08: {
        g.hres1 = int(word & 3);
        g.vres = int((word >> 2) & 1);
        g.pal = int((word >> 3) & 1);
        set_standard(g.pal);
        const int d24 = int((word >> 4) & 1);
        // The widest column was measured under the old pixel depth and means nothing under the new
        // one.
        if (d24 != g.depth24)
            g.display24_widest_x = 0;
        g.depth24 = d24;
        g.interlace = int((word >> 5) & 1);
        // gpu_vblank updates the field only while interlaced, so it has to be put back to 0 here.
        if (!g.interlace)
            g.interlace_field = 0;
        g.hres2 = int((word >> 6) & 1);
        g.reverse = int((word >> 7) & 1);
        break;
    }
    default:
        if (cmd >= 0x10 && cmd <= 0x1F) {
            // The low four bits choose which value the next GPUREAD sees; an unlisted number
            // leaves the latch unchanged.
            switch (word & 15) {
            case 2: g.gpuread_latch = g.tex_window; break;
            case 3: g.gpuread_latch = uint32_t(g.draw_y1) << 10 | uint32_t(g.draw_x1); break;
            case 4: g.gpuread_latch = uint32_t(g.draw_y2) << 10 | uint32_t(g.draw_x2); break;
            case 5:
                // Offsets are signed; the mask folds them back into 11 bits, so -1 reads as 0x7FF,
                // the layout GP0 0xE5 takes.
                g.gpuread_latch = (uint32_t(g.offset_y) & 0x7FF) << 11 | (uint32_t(g.offset_x) & 0x7FF);
                break;
            case 7: g.gpuread_latch = 2; break;
            case 8: g.gpuread_latch = 0; break;
            default: break;
            }
        } else {
            gpu_fatal("GPU GP1 unknown command 0x%02X (word 0x%08X)", uint32_t(cmd), word);
        }
        break;
    }
}

uint32_t gpu_read_status() {
    // gpu_vblank clears this count, so 1000 means that many reads with no VBlank between them, as
    // in a polling loop. With the switch on, the field is flipped and the interrupt raised so that
    // such a loop can move on.
    if (++g.gpustat_reads >= 1000) {
        g.gpustat_reads = 0;
        // A negative mode means the environment has not been read; the 0 or 1 stored here makes
        // this a one-time lookup.
        if (g.pollhack_mode < 0)
            g.pollhack_mode = pollhack_enabled();
        if (g.pollhack_mode == 1) {
            g.pollhack_raises++;
            g.odd_field ^= 1;
            if (gpu_hooks.irq_raise)
                gpu_hooks.irq_raise(0, 0);
            if (gpu_hooks.event_record)
                gpu_hooks.event_record(10, 16, 0xFFFFFFFFu);
        }
    }
    uint32_t s = 0;
    s |= uint32_t(g.tex_page_x & 15);
    s |= uint32_t(g.tex_page_y & 1) << 4;
    s |= uint32_t(g.semi_mode & 3) << 5;
    s |= uint32_t(g.tex_depth & 3) << 7;
    s |= uint32_t(g.dither & 1) << 9;
    s |= uint32_t(g.draw_to_display & 1) << 10;
    s |= uint32_t(g.mask_set & 1) << 11;
    s |= uint32_t(g.mask_check & 1) << 12;
    s |= uint32_t(g.interlace_field & 1) << 13;
    s |= uint32_t(g.reverse & 1) << 14;
    s |= uint32_t(g.tex_disable & 1) << 15;
    s |= uint32_t(g.hres2 & 1) << 16;
    s |= uint32_t(g.hres1 & 3) << 17;
    s |= uint32_t(g.vres & 1) << 19;
    s |= uint32_t(g.pal & 1) << 20;
    s |= uint32_t(g.depth24 & 1) << 21;
    s |= uint32_t(g.interlace & 1) << 22;
    s |= uint32_t(g.display_disabled & 1) << 23;
    s |= uint32_t(g.irq_flag & 1) << 24;
    s |= uint32_t((g.dma_dir & 3) != 0) << 25;
    // Bits 26 and 28, ready for a command word and ready for a DMA block, are constantly set, so a
    // guest that waits for them goes straight on.
    s |= 1u << 26;
    s |= uint32_t(g.readback_active & 1) << 27;
    s |= 1u << 28;
    s |= uint32_t(g.dma_dir & 3) << 29;
    // Flips at each VBlank, which lets the guest detect a new frame by polling.
    s |= uint32_t(g.odd_field & 1) << 31;
    return s;
}

int gpu_display_width() {
    int nominal, divider;
    if (g.hres2) {
        nominal = 368;
        divider = 7;
    } else {
        static const int widths[4] = {256, 320, 512, 640}, dividers[4] = {10, 8, 5, 4};
        nominal = widths[g.hres1 & 3];
        divider = dividers[g.hres1 & 3];
    }
    int width = nominal;
    // Converts video clock ticks to pixels and rounds to a multiple of four: 2560 ticks at divider
    // 8 give 320, and at divider 7 give 365, then 364. An empty or reversed range keeps the
    // nominal width.
    if (uint32_t(g.hrange_x2) > uint32_t(g.hrange_x1)) {
        width = ((int(uint32_t(g.hrange_x2) - uint32_t(g.hrange_x1)) / divider + 2) & ~3);
        // Very narrow ranges round down to 0: 8 ticks at divider 8 give 1, then (1 + 2) & ~3 = 0.
        // Four pixels is the least reported.
        if (width == 0)
            width = 4;
    }
    return width > 640 ? 640 : width;
}

void gpu_get_display_ranges(int *x1, int *x2, int *y1, int *y2, int *hres1, int *hres2) {
    if (x1) *x1 = g.hrange_x1;
    if (x2) *x2 = g.hrange_x2;
    if (y1) *y1 = g.vrange_y1;
    if (y2) *y2 = g.vrange_y2;
    if (hres1) *hres1 = g.hres1;
    if (hres2) *hres2 = g.hres2;
}

void gpu_get_display_info(GpuDisplayInfo *out) {
    if (!out)
        return;
    out->x = g.display_x;
    out->y = g.display_y;
    out->depth24 = g.depth24 & 1;
    out->disabled = g.display_disabled;
    out->width = gpu_display_width();
    // The window of scanlines that can be shown: 240 lines from 16, or 288 lines from 20 for PAL.
    // The offset is measured from the centre line.
    const int first = g.pal ? 20 : 16, last = g.pal ? 308 : 256, centre = g.pal ? 163 : 136;
    const int full = last - first;
    const bool present = g.vrange_y2 > g.vrange_y1;
    int visible = 0, top = 0, top_clip = 0, offset = 0;
    if (present) {
        // Cuts the programmed range to the window. For 10..250 without PAL, s is 16, so 234 lines
        // are visible, top is 0, top_clip is 6 and the offset is (16 + 250 - 272) / 2 = -3.
        const int s = std::clamp(g.vrange_y1, first, last), e = std::clamp(g.vrange_y2, first, last);
        if (e > s) {
            visible = e - s;
            top = s - first;
            top_clip = g.vrange_y1 < first ? first - g.vrange_y1 : 0;
            offset = (s + e - 2 * centre) / 2;
        }
    }
    // An empty range falls back to 240 lines, while a range wholly outside the window gives height
    // 0.
    int height = present ? visible : 240;
    int full_height = present ? full : 240;
    if (g.vres) {
        height *= 2;
        full_height *= 2;
        top *= 2;
        top_clip *= 2;
        offset *= 2;
    }
    // In 24-bit mode the full frame is kept and top says where the picture starts in it, with
    // height cut to the room below. Otherwise the picture itself is the frame, so both heights
    // match and top is 0.
    if (g.depth24) {
        full_height = std::min(full_height, 576);
        top = std::min(top, full_height);
        height = top >= full_height ? 0 : std::min(height, full_height - top);
    } else {
        height = std::min(height, 512);
        full_height = height;
        top = 0;
        top_clip = 0;
    }
    out->height = height;
    out->full_height = full_height;
    out->top = top;
    out->top_clip = top_clip;
    out->offset_y = offset;
}

void gpu_vblank() {
    g.odd_field ^= 1;
    if (gpu_hooks.timeline_push)
        gpu_hooks.timeline_push(1, uint32_t(g.odd_field), 0);
    if (g.interlace)
        g.interlace_field = (~g.odd_field) & 1;
    // Sampled before the countdown, so a settle value of 3 reports exactly three unsettled
    // VBlanks.
    g.display24_unsettled = g.display24_settle > 0;
    if (g.display24_settle > 0)
        g.display24_settle--;
    // A frame that set no drawing offset keeps the previously published range instead of exposing
    // the start values.
    if (g.offset_changes > 0) {
        g.last_offset_y_min = g.offset_y_min;
        g.last_offset_y_max = g.offset_y_max;
        g.last_offset_changes = g.offset_changes;
    }
    // Reversed extremes, so the first offset of the next frame replaces both.
    g.offset_y_min = 0x7FFFFFFF;
    g.offset_y_max = -0x7FFFFFFF;
    g.offset_changes = 0;
    // Split ages: frames since the drawing area last covered each half of
    // the display (255 also stands for never); a new display size starts
    // them over.
    int left = 0, right = 0, width = 0, height = 0;
    if (gpu_hooks.ws_split_flags_take)
        gpu_hooks.ws_split_flags_take(&left, &right, &width, &height);
    // A zero width carries no size, so the ages and the stored size are kept.
    if (width != 0 && (width != g.split_width || height != g.split_height)) {
        g.left_age = g.right_age = 255;
        g.split_width = width;
        g.split_height = height;
    }
    if (left)
        g.left_age = 0;
    else if (g.left_age < 255)
        g.left_age++;
    if (right)
        g.right_age = 0;
    else if (g.right_age < 255)
        g.right_age++;
    g.gpustat_reads = 0;
    if (gpu_hooks.mod_vblank_tick)
        gpu_hooks.mod_vblank_tick();
    if (gpu_hooks.irq_raise)
        gpu_hooks.irq_raise(0, 0);
    // Comes last, so the hook sees the finished state of this VBlank. A postponed hook is not
    // called here.
    if (g.frame_hook && !gpu_frame_hook_postpone())
        g.frame_hook();
}

void gpu_set_frame_hook(void (*fn)()) { g.frame_hook = fn; }

void gpu_set_video_standard(int pal) {
    // gpu_reset clears pal but not pal_configured, which is how the choice outlives a reset.
    g.pal_configured = g.pal = pal != 0;
    set_standard(g.pal);
}

void gpu_reset_with_standard() {
    // The reset has to come first, because it switches the standard to 0.
    gpu_reset(1);
    g.pal = g.pal_configured;
    set_standard(g.pal);
}

void gpu_counters_reset() {
    g.gp0_words = 0;
    std::memset(g.opcode_counts, 0, sizeof g.opcode_counts);
    g.nop_count = g.fill_count = g.draw_count = g.transfer_count = g.env_count = 0;
}

// A nonzero argument is the power-on case, which also clears VRAM and the counters; GP1 command
// 0x00 passes 0 and keeps both.
void gpu_reset(int clear_vram) {
    const uint32_t f = gpu_frame_stamp();
    // The counters run from power-on: the guest's own GP1 reset keeps them.
    if (clear_vram) {
        gpu_counters_reset();
        gpu_deferred_hooks_power_on();
    }
    // Puts both stamps 1000 frames back, so the next packet counts as the first of a new frame.
    // The subtraction is unsigned and wraps for stamps below 1000.
    g.last_shaded_poly_frame = f - 1000;
    g.last_packet_frame = f - 1000;
    g.shaded_poly_seen = 0;
    if (gpu_hooks.ws_reset_evidence) gpu_hooks.ws_reset_evidence();
    if (clear_vram) {
        std::memset(gpu_vram_array, 0, sizeof gpu_vram_array);
        sw_dirty_rows_clear();
    }
    // Comes before the dither and drawing-area calls below, so that they apply to the freshly
    // initialised backend.
    rb_init(gpu_vram_array);

    g.gp0_mode = 0;
    std::memset(g.packet, 0, sizeof g.packet);
    g.packet_len = g.packet_capacity = 0;
    g.packet_source_pending = g.packet_source = 0xFFFFFFFFu;
    g.poly_color = g.poly_prev_color = 0;
    g.poly_color24 = g.poly_prev_color24 = 0;
    g.poly_prev_x = g.poly_prev_y = 0;
    g.poly_semi = g.poly_phase = 0;
    g.tex_page_x = g.tex_page_y = g.semi_mode = g.tex_depth = g.dither = g.draw_to_display = 0;
    g.tex_disable = 0;
    g.tex_window = 0;
    g.mask_set = g.mask_check = 0;
    g.draw_x1 = g.draw_y1 = g.draw_x2 = g.draw_y2 = 0;
    g.offset_x = g.offset_y = 0;
    g.upload_x = g.upload_y = g.upload_w = g.upload_h = g.upload_col = g.upload_row = 0;
    g.upload_words_left = 0;
    g.readback_active = 0;
    g.readback_x = g.readback_y = g.readback_w = g.readback_h = g.readback_col = g.readback_row = 0;
    rb_set_dither(0);
    // The backend starts with the whole VRAM as its drawing area; the GPU's
    // own area is (0,0)-(0,0) until the guest sets one, so push it.
    rb_set_draw_area(g.draw_x1, g.draw_y1, g.draw_x2, g.draw_y2);

    g.display_disabled = 1;
    g.irq_flag = 0;
    g.dma_dir = 0;
    g.display_x = g.display_y = 0;
    g.hrange_x1 = 0x200;
    g.hrange_x2 = 0xC00;
    g.vrange_y1 = 0x10;
    g.vrange_y2 = 0x100;
    g.hres1 = g.vres = g.depth24 = g.interlace = g.hres2 = g.reverse = 0;
    g.interlace_field = 0;
    g.odd_field = 0;
    g.pal = 0;
    set_standard(0);
    g.left_age = g.right_age = 255;
    g.split_width = g.split_height = 0;
    if (gpu_hooks.ws_split_flags_take) {
        int l, r, w, h;
        gpu_hooks.ws_split_flags_take(&l, &r, &w, &h);
    }
    g.display24_widest_x = g.display24_settle = g.display24_unsettled = g.display24_last_height = 0;
    g.gpuread_latch = 0;
    g.gpustat_reads = 0;
    g.offset_y_min = 0x7FFFFFFF;
    g.offset_y_max = -0x7FFFFFFF;
    g.offset_changes = 0;
}

void gpu_get_split_ages(int *left_age, int *right_age) {
    if (left_age) *left_age = g.left_age;
    if (right_age) *right_age = g.right_age;
}

int gpu_display_is_24bit() { return g.depth24; }
int gpu_display24_width_unsettled() { return g.display24_unsettled; }
// Ends the settling period at once and keeps the measured column; gpu_display24_width_clear does
// the opposite.
void gpu_display24_width_reset() {
    g.display24_settle = 0;
    g.display24_unsettled = 0;
}
void gpu_display24_width_clear() { g.display24_widest_x = 0; }

// Needs room for width * full_height pixels in out and returns the number of picture rows. Bad
// arguments return 0 with out untouched; a top outside the frame also returns 0, but after filling
// out with black.
int gpu_convert_display24(const GpuDisplayInfo *info, uint32_t *out, int width, int right_clip) {
    if (!info || !out || width <= 0 || info->full_height <= 0)
        return 0;
    const int full = info->full_height;
    const bool top_ok = info->top < full && info->top >= 0;
    const int rows = top_ok ? std::min(full - info->top, info->height) : 0;
    const int b0 = 2 * (info->x & 0x3FF);
    // Byte 2045 is the last one where a three-byte pixel still fits in the 2048-byte line. A start
    // at byte 2000 leaves 45 / 3 + 1 = 16 pixels.
    const int count = b0 > 2045 ? 0 : std::min(width, (2045 - b0) / 3 + 1);
    // Rows and columns the picture does not reach are black; the rows it
    // does reach are written once, three bytes of the line per pixel.
    for (int r = 0; r < full; r++) {
        uint32_t *o = out + size_t(r) * size_t(width);
        const int i = r - info->top;
        if (i < 0 || i >= rows) {
            std::fill(o, o + width, 0xFF000000u);
            continue;
        }
        // top_clip skips the lines that were cut off above the window; rows wrap at 512.
        const uint16_t *line = gpu_vram_array + (size_t((info->y + info->top_clip + i) & 511) << 10);
        const uint16_t *w = line + (b0 >> 1);
        // Byte k of a line is the low byte of halfword k/2 when k is even.
        for (int j = 0; j < count; j++) {
            const int odd = (b0 + 3 * j) & 1;
            // Two halfwords cover the three bytes at either alignment. With 0x2211 and 0x4433, an
            // even start gives 11, 22, 33 and an odd one 22, 33, 44.
            const uint32_t lo = w[0], hi = w[1];
            const uint32_t bytes = odd ? (lo >> 8) | (hi << 8) : lo | (hi << 16);
            o[j] = 0xFF000000u | (bytes & 0xFF) << 16 | (bytes & 0xFF00) | (bytes >> 16 & 0xFF);
            // Three bytes are one and a half halfwords, so the step alternates between 1 and 2.
            w += odd ? 2 : 1;
        }
        std::fill(o + count, o + width, 0xFF000000u);
    }
    if (!top_ok)
        return 0;
    if (width > 7 && right_clip > 0 && right_clip < width) {
        int c = width - right_clip;
        const int xm = info->x & 0x3FF;
        if (info->depth24 && g.display24_widest_x != 0 && g.display24_widest_x > xm) {
            // The measured column counts halfwords, so 480 of them are 320 pixels. It can only
            // move the black edge further left.
            const int gcol = (g.display24_widest_x - xm) * 2 / 3;
            if (gcol > 0 && gcol < width && gcol < c)
                c = gcol;
        }
        for (int i = 0; i < full; i++)
            for (int j = c; j < width; j++)
                out[size_t(i) * size_t(width) + size_t(j)] = 0xFF000000u;
    }
    return rows;
}
