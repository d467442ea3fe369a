// What the high-resolution window files share: the tile table and the
// deferred records in one record, and the helpers both the tile operations
// (gl/gl_hires.cpp) and the deferred draws (gl/gl_hires_deferred.cpp) use.
// Internal to those two files.
#pragma once
#include "gl/gl_hires.h"
#include "gl/gl_state.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

struct GlHiresRecord {
    uint8_t kind;       // 1 textured, 2 untextured
    int8_t blend;       // untextured: semi mode or -1; textured: the batch key
    uint8_t set_mask, check_mask;
    uint8_t depth_mode;
    uint8_t tile;       // replayed into the tiles
    GLenum prim;        // untextured: triangles or points
    GLuint vram, palette, hd;
    int x0, y0, x1, y1; // draw area at the time of the draw (inclusive)
    uint64_t offset;    // first float in the pool
    int count;          // vertices
    // Native-wide second draw (wide_fbo 0: none).
    GLuint wide_fbo;
    int wide_xoff, wide_width;
    float wide_xscale, wide_xcenter;
    int sc_x, sc_y, sc_w, sc_h; // scissor in VRAM pixels of the wide surface
};

// The tile table, the copy scratch and upload program of the tiles, the
// deferred records with their vertex pool, and the counters. Touched by the
// thread that owns the context; gl_hires_forget frees the records and
// starts it over.
struct GlHiresState {
    GlHiresTile tiles[GL_HIRES_MAX_TILES];
    int count;
    // The copy scratch of tile copies.
    GLuint scratch_tex, scratch_fbo;
    int scratch_w, scratch_h, scratch_reported;
    // The upload program with an x offset (uploads and copies into tiles).
    GLuint prog_up;
    GLint up_shift, up_xoff, up_xhalf, up_src, up_maskset, up_src_div, up_src_off, up_stp_pass, up_quantise;
    // Deferred records and their vertex pool.
    GlHiresRecord *recs;
    int rec_cap, rec_count;
    float *pool;
    size_t pool_cap, pool_used;
    int replaying;
    // Set after a replay whose passes sample the VRAM textures (below).
    GLsync sampling_done;
    GlHiresCounters counters;
};
extern GlHiresState gl_hires_state;

// The half-pixel shift of the draw programs at a scale.
inline float gl_hires_shift_for(int scale) { return 0.5f / float(std::max(scale, 1)) - 0.015625f; }
// The window scale the tiles are made at (at least 1).
inline int gl_hires_window_scale_now() { return std::max(gl_renderer_state.effective_scale, 1); }
