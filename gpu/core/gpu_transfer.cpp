// VRAM fill, VRAM-to-VRAM copy, the CPU-to-VRAM pixel stream and the
// VRAM-to-CPU transfer read through GPUREAD, with their small histories.
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/core/gpu_ref.h"
#include "gpu/soft/soft_raster.h"

#include <cstring>

namespace {

// Large enough for the biggest upload, the whole of VRAM; gpu_upload_finish packs the finished
// rectangle into it.
uint16_t staging[1024 * 512];

// Fills once and then stops: the first 128 uploads are kept until gpu_upload_history_forget. The
// readback history below is a ring that keeps the latest 256 instead.
GpuUploadRecord gpu_upload_history[128];
int upload_history_used = 0;
// Index of the record that belongs to the running upload, or -1 when that upload is not being
// recorded.
int upload_current = -1;

GpuReadbackRecord gpu_readback_history[256];
uint64_t readback_total = 0;
int readback_current = -1;

uint32_t guest_reg(int r) {
    uint32_t v = 0;
    if (gpu_hooks.guest_register && gpu_hooks.guest_register(r, &v))
        return v;
    return 0;
}

// Reads register 29 only to learn whether guest registers are available, since guest_reg returns 0
// both for a failure and for a register that holds 0.
bool have_context() {
    uint32_t v;
    return gpu_hooks.guest_register && gpu_hooks.guest_register(29, &v);
}

uint32_t dispatch_pc() { return gpu_hooks.dispatch_pc ? *gpu_hooks.dispatch_pc : 0; }

// Turns an index counted from the oldest kept record into a ring slot, or -1 when out of range.
// After 300 readbacks, index 0 gives (0 + 300) & 255 = 44, the slot of the oldest survivor.
int readback_slot(int i) {
    if (i < 0 || uint64_t(i) >= (readback_total < 256 ? readback_total : 256))
        return -1;
    if (readback_total <= 256)
        return i;
    return int((uint64_t(i) + readback_total) & 255);
}
} // namespace

void gpu_cmd_fill() {
    const uint16_t colour = gpu_colour15(g.packet[0]);
    // Fills work in steps of 16 pixels: x is rounded down and the width up, so x 21 with width 17
    // fills 32 pixels from x 16. A size of 0 stays 0 here, unlike in the copy and transfer
    // commands.
    const int x = int(g.packet[1] & 0x3F0);
    const int y = int((g.packet[1] >> 16) & 0x1FF);
    const int w = int(((g.packet[2] & 0x3FF) + 15) & ~15u);
    const int h = int((g.packet[2] >> 16) & 0x1FF);
    rb_fill(x, y, w, h, colour);
    if (gpu_hooks.timeline_push)
        gpu_hooks.timeline_push(9, uint32_t(y) << 16 | uint32_t(x), uint32_t(h) << 16 | uint32_t(w));
    // A fill of a displayed buffer clears its native-wide surface's rows too.
    if (gpu_hooks.ws_wide_fill_echo && gpu_hooks.ws_wide_fill_echo(x))
        rb_wide_fill_rows(x, y, h, colour);
}

void gpu_cmd_copy() {
    const int sx = int(g.packet[1] & 0x3FF), sy = int((g.packet[1] >> 16) & 0x1FF);
    const int dx = int(g.packet[2] & 0x3FF), dy = int((g.packet[2] >> 16) & 0x1FF);
    int w = int(g.packet[3] & 0x3FF), h = int((g.packet[3] >> 16) & 0x1FF);
    // The size fields cannot hold 1024 or 512, so zero stands for the full width or height.
    if (w == 0)
        w = 1024;
    if (h == 0)
        h = 512;
    rb_copy(sx, sy, dx, dy, w, h);
}

void gpu_cmd_cpu_to_vram() {
    g.upload_x = uint16_t(g.packet[1] & 0x3FF);
    g.upload_y = uint16_t((g.packet[1] >> 16) & 0x1FF);
    uint32_t w = g.packet[2] & 0x3FF, h = (g.packet[2] >> 16) & 0x1FF;
    g.upload_w = uint16_t(w ? w : 1024);
    g.upload_h = uint16_t(h ? h : 512);
    rb_upload_transfer_begin(g.upload_x, g.upload_y, g.upload_w, g.upload_h);

    upload_current = -1;
    if (upload_history_used < 128) {
        GpuUploadRecord &r = gpu_upload_history[upload_history_used];
        r = {};
        r.x = g.upload_x;
        r.y = g.upload_y;
        r.w = g.upload_w;
        r.h = g.upload_h;
        r.function = dispatch_pc();
        r.frame = gpu_frame_stamp();
        if (have_context()) {
            r.sp = guest_reg(29);
            r.ra = guest_reg(31);
            r.s1 = guest_reg(17);
            r.s2 = guest_reg(18);
            r.a0 = guest_reg(4);
            r.a1 = guest_reg(5);
            if (gpu_hooks.mem_read32 && gpu_hooks.ram_mask) {
                const uint32_t mask = *gpu_hooks.ram_mask;
                // Turns the guest stack pointer into a RAM offset, used only for the bounds test
                // below; the reads themselves take the guest address.
                const uint32_t base = (r.sp & 0x1FFFFFFF) & mask;
                for (int i = 0; i < 10; i++) {
                    // Each word must lie wholly inside RAM. With a mask of 0x1FFFFF and a base of
                    // 0x1FFFF8, two words are read and the other eight stay zero.
                    if (uint64_t(base) + 4u * uint64_t(i + 1) <= uint64_t(mask) + 1)
                        r.stack[i] = gpu_hooks.mem_read32(r.sp + 4u * uint32_t(i));
                }
            }
        }
        upload_current = upload_history_used++;
    }
    g.upload_col = 0;
    g.upload_row = 0;
    // Two pixels travel in each word and an odd count is rounded up: 3 x 3 pixels need (9 + 1) / 2
    // = 5 words.
    g.upload_words_left = int32_t((uint32_t(g.upload_w) * g.upload_h + 1) / 2);
    g.gp0_mode = 2;
}

void gpu_upload_stream_word(uint32_t word) {
    if (upload_current >= 0) {
        GpuUploadRecord &r = gpu_upload_history[upload_current];
        // Only the first four words are kept, but the count goes on for the whole transfer.
        if (r.words < 4)
            r.first_words[r.words] = word;
        r.words++;
    }
    // The low half is the left pixel. Columns and rows wrap at the edges of VRAM, so a rectangle
    // starting at x 1020 continues at x 0.
    for (int half = 0; half < 2; half++) {
        uint16_t p = uint16_t(half ? word >> 16 : word);
        const int col = (g.upload_x + g.upload_col) & 1023;
        const int line = (g.upload_y + g.upload_row) & 511;
        // With mask checking on, a pixel whose bit 15 is already set is kept, but the position
        // still moves on below.
        if (!(g.mask_check && (rb_vram_read(col, line) & 0x8000))) {
            if (g.mask_set)
                p |= 0x8000;
            gpu_vram_array[size_t(line) * 1024 + size_t(col)] = p;
            if (sw_dirty_rows_enabled())
                sw_mark_dirty_row(line);
        }
        if (++g.upload_col >= g.upload_w) {
            g.upload_col = 0;
            if (++g.upload_row >= g.upload_h) {
                // Returning here drops the unused high half of the last word when the pixel count
                // is odd.
                gpu_upload_finish();
                return;
            }
        }
    }
    // In a transfer begun by gpu_cmd_cpu_to_vram the row count above ends it first. This countdown
    // is a second limit, for instance when a restored counter is smaller than the pixels still to
    // come.
    if (--g.upload_words_left <= 0)
        gpu_upload_finish();
}

void gpu_upload_finish() {
    // The clamps keep the rectangle within the staging buffer whatever size the state holds.
    const int w = g.upload_w < 1 ? 1 : (g.upload_w > 1024 ? 1024 : g.upload_w);
    const int h = g.upload_h < 1 ? 1 : (g.upload_h > 512 ? 512 : g.upload_h);
    for (int j = 0; j < h; j++) {
        // The pixels are read back from VRAM rather than taken from the stream, so those that mask
        // checking protected reach the renderer with their old values. Rows are packed w pixels
        // apart.
        const uint16_t *row = gpu_vram_array + (size_t((g.upload_y + j) & 511) << 10);
        uint16_t *out = staging + size_t(j) * size_t(w);
        for (int i = 0; i < w; i++)
            out[i] = row[(g.upload_x + i) & 1023];
    }
    rb_upload_transfer_end(g.upload_x, g.upload_y, w, h, staging);
    // Only wide uploads in a settled 24-bit mode move the mark, and it only grows here. An upload
    // at x 512 with width 480 raises it to 992; the right edge is capped at 1024.
    if (g.depth24 && w >= 256 && g.display24_settle <= 0) {
        int right = g.upload_x + w > 1024 ? 1024 : g.upload_x + w;
        if (right > g.display24_widest_x)
            g.display24_widest_x = right;
    }
    g.gp0_mode = 0;
    g.upload_words_left = 0;
    upload_current = -1;
    if (gpu_hooks.xlate_vram_upload_hook)
        gpu_hooks.xlate_vram_upload_hook(g.upload_x, g.upload_y, w, h);
}

void gpu_cmd_vram_to_cpu() {
    g.readback_x = uint16_t(g.packet[1] & 0x3FF);
    g.readback_y = uint16_t((g.packet[1] >> 16) & 0x1FF);
    uint32_t w = g.packet[2] & 0x3FF, h = (g.packet[2] >> 16) & 0x1FF;
    g.readback_w = uint16_t(w ? w : 1024);
    g.readback_h = uint16_t(h ? h : 512);
    // The total grows without a cap and its low eight bits pick the slot, so the oldest record is
    // replaced once 256 exist.
    const int slot = int(readback_total & 255);
    GpuReadbackRecord &r = gpu_readback_history[slot];
    r = {};
    r.x = g.readback_x;
    r.y = g.readback_y;
    r.w = g.readback_w;
    r.h = g.readback_h;
    r.function = dispatch_pc();
    r.sp = guest_reg(29);
    r.s1 = guest_reg(17);
    r.frame = gpu_frame_stamp();
    readback_current = slot;
    readback_total++;
    g.readback_col = 0;
    g.readback_row = 0;
    // No pixels are fetched yet; gpu_read_data takes them from VRAM as the guest reads, so drawing
    // done in between can show up.
    g.readback_active = 1;
}

uint32_t gpu_read_data() {
    // With no transfer running, reads repeat the latch, which after a readback holds its last
    // word.
    if (!g.readback_active)
        return g.gpuread_latch;
    uint32_t word = 0;
    for (int half = 0; half < 2; half++) {
        const uint16_t p = rb_vram_read((g.readback_x + g.readback_col) & 1023, (g.readback_y + g.readback_row) & 511);
        word |= uint32_t(p) << (16 * half);
        if (++g.readback_col >= g.readback_w) {
            g.readback_col = 0;
            if (++g.readback_row >= g.readback_h) {
                g.readback_active = 0;
                // When the pixel count is odd, the last word ends here with its high half zero.
                break;
            }
        }
    }
    if (readback_current >= 0) {
        GpuReadbackRecord &r = gpu_readback_history[readback_current];
        if (r.reads < 4)
            r.first_words[r.reads] = word;
        r.reads++;
        if (!g.readback_active)
            readback_current = -1;
    }
    g.gpuread_latch = word;
    return word;
}

int gpu_upload_history_count() { return upload_history_used; }

// An upload still running carries on, but its remaining words are no longer recorded.
void gpu_upload_history_forget() {
    upload_history_used = 0;
    upload_current = -1;
}

int gpu_upload_history_rect(int i, uint16_t *x, uint16_t *y, uint16_t *w, uint16_t *h, uint32_t *first0,
                            uint32_t *first1, uint32_t *words) {
    // A failed lookup returns 0 and leaves the outputs untouched; null outputs are skipped.
    if (i < 0 || i >= upload_history_used)
        return 0;
    const GpuUploadRecord &r = gpu_upload_history[i];
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (w) *w = r.w;
    if (h) *h = r.h;
    if (first0) *first0 = r.first_words[0];
    if (first1) *first1 = r.first_words[1];
    if (words) *words = r.words;
    return 1;
}

int gpu_upload_history_regs(int i, uint32_t *function, uint32_t *sp, uint32_t *ra, uint32_t *s1,
                            uint32_t stack[10]) {
    if (i < 0 || i >= upload_history_used)
        return 0;
    const GpuUploadRecord &r = gpu_upload_history[i];
    if (function) *function = r.function;
    if (sp) *sp = r.sp;
    if (ra) *ra = r.ra;
    if (s1) *s1 = r.s1;
    if (stack) std::memcpy(stack, r.stack, sizeof r.stack);
    return 1;
}

int gpu_upload_history_extra(int i, uint32_t *s2, uint32_t *a0, uint32_t *a1, uint32_t *frame) {
    if (i < 0 || i >= upload_history_used)
        return 0;
    const GpuUploadRecord &r = gpu_upload_history[i];
    if (s2) *s2 = r.s2;
    if (a0) *a0 = r.a0;
    if (a1) *a1 = r.a1;
    if (frame) *frame = r.frame;
    return 1;
}

int gpu_readback_history_count() { return int(readback_total < 256 ? readback_total : 256); }
uint64_t gpu_readback_history_total() { return readback_total; }

// An index out of range gives 0, which a caller cannot tell from a readback in frame 0.
uint32_t gpu_readback_history_frame(int i) {
    int slot = readback_slot(i);
    return slot < 0 ? 0 : gpu_readback_history[slot].frame;
}

int gpu_readback_history_get(int i, uint16_t *x, uint16_t *y, uint16_t *w, uint16_t *h, uint32_t *function,
                             uint32_t *sp, uint32_t *s1, uint32_t *first0, uint32_t *first1, uint32_t *reads) {
    int slot = readback_slot(i);
    if (slot < 0)
        return 0;
    const GpuReadbackRecord &r = gpu_readback_history[slot];
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (w) *w = r.w;
    if (h) *h = r.h;
    if (function) *function = r.function;
    if (sp) *sp = r.sp;
    if (s1) *s1 = r.s1;
    if (first0) *first0 = r.first_words[0];
    if (first1) *first1 = r.first_words[1];
    if (reads) *reads = r.reads;
    return 1;
}
