// GP0 data port: packet assembly, polylines, the drawing environment and
// the per-opcode counters.
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/core/gpu_packet_ring.h"
#include "base/log.h"

#include <cstdio>
#include <cstdlib>

// Assembles GP0 words into packets and runs them. gpu_gp0_write is a state machine on gp0_mode: 0
// expects a command word, 1 collects a packet, 2 streams an upload, and 3 and 4 take flat and
// shaded polylines. The opcode's length decides which path a command takes. A full packet is
// counted and recorded by gpu_gp0_execute_packet, then handed to gpu_gp0_dispatch, while polylines
// draw as their words arrive. The GPU state, VRAM and the hook table defined here are shared with
// the other GPU sources.
GpuState gpu_state = [] {
    GpuState s{};
    s.pollhack_mode = -1; // environment switch not read yet
    s.packet_source_pending = s.packet_source = 0xFFFFFFFFu;
    s.display_disabled = 1;
    return s;
}();
alignas(64) uint16_t gpu_vram_array[1024 * 512];
// Starts with null pointers, so each hook must be tested before use.
GpuNeighbourHooks gpu_hooks = {};

namespace {
// Packet lengths in words by opcode; -1 polyline, 0 no such command.
constexpr int8_t make_len(int op) {
    if (op == 0x02)
        return 3;
    if (op < 0x20)
        return 1;
    if (op < 0x40) {
        bool tex = op & 4, quad = op & 8, shaded = op & 16;
        int verts = quad ? 4 : 3;
        // The first vertex's colour travels in the command word, so shading adds one word less
        // than there are vertices. Opcode 0x3C, a shaded textured quad, takes 1 + 4 * 2 + 3 = 12
        // words; 0x20 takes 4.
        return int8_t(1 + verts * (1 + (tex ? 1 : 0)) + (shaded ? verts - 1 : 0));
    }
    if (op < 0x60) {
        // A polyline has no fixed length; it runs until a terminator word.
        if (op & 8)
            return -1;
        return (op & 0x10) ? 4 : 3;
    }
    if (op < 0x80) {
        int size = (op >> 3) & 3;
        // Size class 0 carries its own size word, the others are fixed: 0x64 takes 4 words, 0x60
        // takes 3 and 0x68 takes 2.
        int words = 2 + ((op & 4) ? 1 : 0) + (size == 0 ? 1 : 0);
        return int8_t(words);
    }
    if (op < 0xA0)
        return 4;
    if (op < 0xE0)
        return 3;
    if (op < 0xF0)
        return 1;
    if (op == 0xFF)
        return 1;
    return 0;
}

// Filled by a constexpr constructor, so the lookup table exists at compile time and costs no
// start-up work.
struct LenTable {
    int8_t v[256];
    constexpr LenTable() : v() {
        for (int i = 0; i < 256; i++)
            v[i] = make_len(i);
    }
};
constexpr LenTable kLen;

void env_command(uint32_t w) {
    GpuState &g = gpu_state;
    switch (w >> 24) {
    case 0xE1:
        g.tex_page_x = w & 15;
        g.tex_page_y = (w >> 4) & 1;
        g.semi_mode = (w >> 5) & 3;
        g.tex_depth = (w >> 7) & 3;
        g.dither = (w >> 9) & 1;
        // Of these fields just the dither flag is pushed at once; the blend mode, for one, is
        // passed along with the lines drawn below.
        rb_set_dither(g.dither);
        g.draw_to_display = (w >> 10) & 1;
        g.tex_disable = 0;
        break;
    case 0xE2:
        g.tex_window = w & 0xFFFFF;
        rb_set_texture_window(g.tex_window);
        break;
    case 0xE3:
        g.draw_x1 = w & 0x3FF;
        g.draw_y1 = (w >> 10) & 0x3FF;
        // Each command carries one corner but the backend takes the whole rectangle, so between
        // 0xE3 and 0xE4 it holds the new top left with the old bottom right.
        rb_set_draw_area(g.draw_x1, g.draw_y1, g.draw_x2, g.draw_y2);
        if (gpu_hooks.ws_note_draw_area)
            gpu_hooks.ws_note_draw_area();
        if (gpu_hooks.ws_view_update)
            gpu_hooks.ws_view_update();
        if (gpu_hooks.timeline_push)
            gpu_hooks.timeline_push(3, uint32_t(g.draw_x1), uint32_t(g.draw_y1));
        break;
    case 0xE4:
        g.draw_x2 = w & 0x3FF;
        g.draw_y2 = (w >> 10) & 0x3FF;
        rb_set_draw_area(g.draw_x1, g.draw_y1, g.draw_x2, g.draw_y2);
        if (gpu_hooks.ws_note_draw_area)
            gpu_hooks.ws_note_draw_area();
        if (gpu_hooks.ws_view_update)
            gpu_hooks.ws_view_update();
        break;
    case 0xE5:
        g.offset_x = gpu_sext11(w & 0x7FF);
        g.offset_y = gpu_sext11((w >> 11) & 0x7FF);
        // The extremes cover one frame; gpu_vblank publishes and restarts them.
        if (g.offset_y < g.offset_y_min)
            g.offset_y_min = g.offset_y;
        if (g.offset_y > g.offset_y_max)
            g.offset_y_max = g.offset_y;
        g.offset_changes++;
        rb_set_draw_offset(g.offset_x, g.offset_y);
        break;
    case 0xE6:
        g.mask_set = w & 1;
        g.mask_check = (w >> 1) & 1;
        rb_set_mask_bits(g.mask_set, g.mask_check);
        break;
    default: break;
    }
}

// X is in the low half and Y in the high half, both signed 11-bit. The drawing offset is added as
// the vertex arrives, so the stored previous point already includes it.
void poly_vertex(uint32_t word, int &x, int &y) {
    x = gpu_sext11(word & 0x7FF) + gpu_state.offset_x;
    y = gpu_sext11((word >> 16) & 0x7FF) + gpu_state.offset_y;
}

// A segment spanning more than 1023 columns or 511 rows is not drawn. The callers still move the
// previous point, so the next segment starts from the far vertex.
bool poly_in_range(int x, int y) {
    int dx = x - gpu_state.poly_prev_x, dy = y - gpu_state.poly_prev_y;
    return (dx < 0 ? -dx : dx) <= 1023 && (dy < 0 ? -dy : dy) <= 511;
}

// Only the top nibble of each half counts, so 0x55555555 and 0x50005000 both end a line.
bool is_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

void polyline_word(uint32_t word) {
    GpuState &g = gpu_state;
    int x, y;
    if (g.gp0_mode == 3) {
        // The terminator is recognised only after two vertices; before that the word is taken as a
        // vertex.
        if (g.poly_phase >= 2 && is_terminator(word)) {
            g.gp0_mode = 0;
            return;
        }
        poly_vertex(word, x, y);
        if (g.poly_phase > 0 && poly_in_range(x, y)) {
            rb_set_semi_transparency(g.poly_semi, g.semi_mode);
            rb_draw_flat_line(g.poly_prev_x, g.poly_prev_y, x, y, g.poly_color24);
        }
        g.poly_prev_x = x;
        g.poly_prev_y = y;
        // Counts vertices and stops at 2, which is enough to allow the terminator.
        g.poly_phase = g.poly_phase + 1 > 2 ? 2 : g.poly_phase + 1;
        return;
    }
    // The first vertex uses the colour from the command word. After it come a colour (1) and a
    // vertex that draws (2), then a colour or the terminator (3), which leads back to 2. A vertex
    // word is never tested as a terminator here.
    switch (g.poly_phase) {
    case 0:
        poly_vertex(word, x, y);
        g.poly_prev_x = x;
        g.poly_prev_y = y;
        g.poly_prev_color = g.poly_color;
        g.poly_prev_color24 = g.poly_color24;
        g.poly_phase = 1;
        break;
    case 1:
        g.poly_color = gpu_colour15(word);
        g.poly_color24 = word & 0xFFFFFF;
        g.poly_phase = 2;
        break;
    case 2:
        poly_vertex(word, x, y);
        if (poly_in_range(x, y)) {
            rb_set_semi_transparency(g.poly_semi, g.semi_mode);
            rb_draw_shaded_line(g.poly_prev_x, g.poly_prev_y, g.poly_prev_color24, x, y, g.poly_color24);
        }
        // The end of this segment becomes the start of the next, even when nothing was drawn.
        g.poly_prev_color = g.poly_color;
        g.poly_prev_color24 = g.poly_color24;
        g.poly_prev_x = x;
        g.poly_prev_y = y;
        g.poly_phase = 3;
        break;
    default:
        if (is_terminator(word)) {
            g.gp0_mode = 0;
            return;
        }
        g.poly_color = gpu_colour15(word);
        g.poly_color24 = word & 0xFFFFFF;
        g.poly_phase = 2;
        break;
    }
}
} // namespace

// Without a counter the stamp is a constant 0, so packets after the first seem to share one frame.
uint32_t gpu_frame_stamp() { return gpu_hooks.frame_counter ? uint32_t(*gpu_hooks.frame_counter) : 0; }

// The format must suit two 32-bit unsigned arguments, and the text is cut to 95 characters.
// Without a halt hook this logs and returns, so callers must be able to carry on.
void gpu_fatal(const char *fmt, uint32_t a, uint32_t b) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, a, b);
    if (gpu_hooks.fatal_halt)
        gpu_hooks.fatal_halt(text);
    else
        log_error("%s", text);
}

int gpu_gp0_word_count(int opcode) { return kLen.v[opcode & 0xFF]; }

// Held as pending until a packet starts, so a change during assembly does not relabel the packet
// under way.
void gpu_set_packet_source(uint32_t address) { gpu_state.packet_source_pending = address; }
uint32_t gpu_packet_source() { return gpu_state.packet_source; }

void gpu_gp0_port_write(uint32_t word) {
    // A word that only joins the packet being assembled runs nothing that
    // could see the execution mode, so it is stored without switching it:
    // the common case of a list walk, which sends every word on its own.
    GpuState &g = gpu_state;
    // The last word of a packet fails the strict comparison and takes the full route, because it
    // runs the command. With capacity 4 and one word held, two more are stored here and the fourth
    // goes on to gpu_gp0_write.
    if (g.gp0_mode == 1 && g.packet_len >= 0 && g.packet_len + 1 < g.packet_capacity && g.packet_capacity <= 16) {
        g.gp0_words++;
        g.packet[g.packet_len++] = word;
        return;
    }
    uint32_t *mode = gpu_hooks.exec_mode;
    if (!mode) {
        gpu_gp0_write(word);
        return;
    }
    // The caller's mode is put back after the write, whatever it was.
    const uint32_t saved = *mode;
    *mode = 4;
    gpu_gp0_write(word);
    *mode = saved;
}

void gpu_gp0_write(uint32_t word) {
    GpuState &g = gpu_state;
    g.gp0_words++;
    switch (g.gp0_mode) {
    case 2: gpu_upload_stream_word(word); return;
    case 3:
    case 4: polyline_word(word); return;
    case 1:
        if (g.packet_len < 0 || g.packet_len >= 16) { // only reachable from a damaged state
            g.gp0_mode = 0;
            return;
        }
        g.packet[g.packet_len++] = word;
        if (g.packet_len >= g.packet_capacity) {
            // Cleared before the packet runs, so a command that starts a mode of its own, such as
            // an upload, does not have it wiped afterwards.
            g.gp0_mode = 0;
            gpu_gp0_execute_packet();
        }
        return;
    default: break;
    }
    const int op = int(word >> 24);
    const int n = gpu_gp0_word_count(op);
    // The word is dropped and the mode stays 0, so the next word is read as a new command.
    if (n == 0) {
        gpu_fatal("GPU GP0 unknown command 0x%02X (word 0x%08X)", uint32_t(op), word);
        return;
    }
    if (n < 0) {
        g.poly_semi = (word >> 25) & 1;
        g.poly_color = g.poly_prev_color = gpu_colour15(word);
        g.poly_color24 = g.poly_prev_color24 = word & 0xFFFFFF;
        g.poly_phase = 0;
        rb_set_semi_transparency(g.poly_semi, g.semi_mode);
        // Polylines never reach gpu_gp0_execute_packet, so they are counted here, once per command
        // however many segments follow.
        g.draw_count++;
        g.opcode_counts[op]++;
        g.gp0_mode = (op & 0x10) ? 4 : 3;
        return;
    }
    g.packet_source = g.packet_source_pending;
    g.packet[0] = word;
    g.packet_len = 1;
    g.packet_capacity = n;
    // A one-word command runs at once and never enters mode 1.
    if (n == 1)
        gpu_gp0_execute_packet();
    else
        g.gp0_mode = 1;
}

void gpu_gp0_execute_packet() {
    GpuState &g = gpu_state;
    const int op = int(g.packet[0] >> 24);
    g.opcode_counts[op]++;
    gpu_packet_ring_note(g.packet, g.packet_len);
    const uint32_t f = gpu_frame_stamp();
    // The first packet of a frame clears the flag. This has to precede the shaded test below, or
    // it would wipe what that packet just set.
    if (f != g.last_packet_frame) {
        g.last_packet_frame = f;
        g.shaded_poly_seen = 0;
    }
    if (op >= 0x30 && op <= 0x3F) {
        g.shaded_poly_seen = 1;
        g.last_shaded_poly_frame = f;
    }
    if (op >= 0x20 && op <= 0x7F) {
        gpu_trace_record_packet(op, gpu_sext11(g.packet[1] & 0x7FF), gpu_sext11((g.packet[1] >> 16) & 0x7FF));
        if (gpu_hooks.ws_note_packet)
            gpu_hooks.ws_note_packet(op);
    }
    // Opcodes outside these classes, such as 0x03 or 0xE0, show up only in the per-opcode counts.
    if (op <= 0x01)
        g.nop_count++;
    else if (op == 0x02)
        g.fill_count++;
    else if (op >= 0x20 && op <= 0x7F)
        g.draw_count++;
    else if (op >= 0x80 && op <= 0xDF)
        g.transfer_count++;
    else if (op >= 0xE1 && op <= 0xE6)
        g.env_count++;
    // A centred HUD element of a split display is drawn once in the middle
    // of each half.
    const bool quad_or_rect = (op >= 0x28 && op <= 0x2F) || (op >= 0x38 && op <= 0x3F) || (op >= 0x60 && op <= 0x7F);
    // Both passes run the same stored packet, so it is counted once though drawn twice. Pass -1
    // goes back to normal drawing.
    if (quad_or_rect && gpu_hooks.ws_hud_duplicate && gpu_hooks.ws_set_hud_pass && gpu_hooks.ws_hud_duplicate()) {
        gpu_hooks.ws_set_hud_pass(0);
        gpu_gp0_dispatch(op);
        gpu_hooks.ws_set_hud_pass(1);
        gpu_gp0_dispatch(op);
        gpu_hooks.ws_set_hud_pass(-1);
        return;
    }
    gpu_gp0_dispatch(op);
}

void gpu_gp0_dispatch(int opcode) {
    const int op = opcode & 0xFF;
    if (op == 0x02) {
        gpu_cmd_fill();
    } else if (op == 0x1F || (op >= 0x48 && op <= 0x4F) || (op >= 0x58 && op <= 0x5F)) {
        // Polyline opcodes are diverted by gpu_gp0_write and reach this branch only through a
        // direct call; 0x1F arrives as a normal one-word packet.
        gpu_fatal("GPU GP0 unimplemented command 0x%02X (word 0x%08X)", uint32_t(op), gpu_state.packet[0]);
    } else if (op < 0x20) {
        // no operation
    } else if (op < 0x40) {
        // Bit 2 selects texture, bit 3 a quad and bit 4 shading: 0x2C gives 3, the textured quad.
        // The low two bits do not affect the choice.
        switch ((op >> 2) & 7) {
        case 0: gpu_cmd_flat_tri(); break;
        case 1: gpu_cmd_textured_tri(); break;
        case 2: gpu_cmd_flat_quad(); break;
        case 3: gpu_cmd_textured_quad(); break;
        case 4: gpu_cmd_shaded_tri(); break;
        case 5: gpu_cmd_shaded_textured_tri(); break;
        case 6: gpu_cmd_shaded_quad(); break;
        default: gpu_cmd_shaded_textured_quad(); break;
        }
    } else if (op < 0x48) {
        gpu_cmd_line();
    } else if (op >= 0x50 && op < 0x58) {
        gpu_cmd_shaded_line();
    } else if (op >= 0x60 && op < 0x80) {
        // Bit 2 selects texture and bits 3 and 4 the size class: 0x7C gives 7, the 16-pixel
        // sprite.
        switch ((op >> 2) & 7) {
        case 0: gpu_cmd_rect(); break;
        case 1: gpu_cmd_sprite(); break;
        case 2: gpu_cmd_dot(); break;
        case 3: gpu_cmd_sprite1(); break;
        case 4: gpu_cmd_rect8(); break;
        case 5: gpu_cmd_sprite8(); break;
        case 6: gpu_cmd_rect16(); break;
        default: gpu_cmd_sprite16(); break;
        }
    } else if (op < 0xA0) {
        gpu_cmd_copy();
    } else if (op < 0xC0) {
        gpu_cmd_cpu_to_vram();
    } else if (op < 0xE0) {
        gpu_cmd_vram_to_cpu();
    } else if (op >= 0xE1 && op <= 0xE6) {
        env_command(gpu_state.packet[0]);
    }
}

uint64_t gpu_gp0_write_count() { return gpu_state.gp0_words; }

void gpu_get_gp0_class_counts(uint64_t *nop, uint64_t *fill, uint64_t *draw, uint64_t *env, uint64_t *transfer) {
    if (nop)
        *nop = gpu_state.nop_count;
    if (fill)
        *fill = gpu_state.fill_count;
    if (draw)
        *draw = gpu_state.draw_count;
    if (env)
        *env = gpu_state.env_count;
    if (transfer)
        *transfer = gpu_state.transfer_count;
}

uint32_t gpu_opcode_count(int opcode) { return gpu_state.opcode_counts[opcode & 0xFF]; }
uint16_t *gpu_vram() { return gpu_vram_array; }

void gpu_get_draw_state(int32_t out[6]) {
    out[0] = gpu_state.draw_x1;
    out[1] = gpu_state.draw_y1;
    out[2] = gpu_state.draw_x2;
    out[3] = gpu_state.draw_y2;
    out[4] = gpu_state.offset_x;
    out[5] = gpu_state.offset_y;
}
