// Steps the OpenGL draw files share: the flush-site ids, the batch passes
// the flushes replay, the mask-test preparation, the quad draw and the
// start of a primitive. Internal to gl/gl_draw*.cpp.
#pragma once
#include "gl/gl_state.h"

namespace gl_draw_impl {

// Site ids of the flush call sites, for the flush-site tables.
enum {
    SITE_APPEND_UNTEX = 1,
    SITE_APPEND_TEX = 2,
    SITE_PENDING = 3,
    SITE_HAZARD = 4,
    SITE_FILL = 5,
    SITE_COPY = 6,
    SITE_SPLIT = 7,
    SITE_READ = 8,
    SITE_SEMI = 10,
};

// A full-width flat rectangle is on its way: the next untextured flush
// leaves the wide surface to it.
extern bool skip_wide_once;

// The bloom tagging of a batch: its class (1 3D sources, 0 none), or -1 when
// nothing is tagged (tagging off, a depth clear, an in-between frame).
int bloom_class(int batch_bloom, int depth_mode);
// The passes of an untextured batch's vertices [first, first + count) and
// of a textured batch's, with the bound program, target and vertex buffer.
void untextured_passes(int semi, int set_mask, int first, int count, GLenum prim, int depth_mode,
                       int check_mask = gl_renderer_state.check_mask, int bloom = -1);
void textured_passes(int count, int key, int set_mask, int check_mask, int bloom = -1);
// Rebuilds the mask-bit stencil first when a mask test needs it.
void prepare_mask_test();
// Two triangles covering VRAM pixels (x0, y0)-(x1, y1) with the quad buffer.
void draw_quad_verts(int x0, int y0, int x1, int y1);
// Before a primitive is appended: the other batch and pending work flushed.
void begin_draw();

}  // namespace gl_draw_impl
