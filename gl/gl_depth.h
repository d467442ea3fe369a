// The precision render features beside the depth test (gl_depth.cpp): seam
// widening of depth-tested triangles, perspective-correct colour, the
// triangle log and the statistics the debug server reports.
#pragma once
#include <cstdint>

// Seam mode: 0 off, 1 widen by PSX_PGXP_SEAM_PX output pixels, 2 by half a
// VRAM pixel; both only above native scale. Clamped to 0..2.
void gl_set_pgxp_seam(int mode);
int gl_pgxp_seam_get();
void gl_set_pgxp_color_perspective(int on);
int gl_pgxp_color_perspective_get();
// Bloom-source tagging: while on, draws mark 3D primitives and additive
// semi-transparent texels in stencil bit 1 (value 2) and clear it under the
// rest, for the post effects' mask. Set by the post effects when one of them
// reads the mask.
void gl_set_bloom_tagging(int on);
int gl_bloom_tagging();
// 1 while the depth test, seam widening, perspective colour or bloom tagging
// is on (any thread may ask).
int gl_precise_vertices_wanted();

// The seam width in output pixels from a PSX_PGXP_SEAM_PX text (null:
// unset gives 1; negative gives 0).
float gl_seam_px_from(const char *text);
// How far, in VRAM pixels, triangles are widened at this internal scale.
float gl_seam_width(int mode, int internal_scale);
// Moves each corner of the triangle out by `d` along the miter of its two
// edges, so that neighbours sharing an edge overlap instead of leaving a
// crack; SZ is re-evaluated at the moved corners (perspective-correct) and
// `bary` receives each moved corner's barycentric coordinates in the
// original triangle for re-evaluating other attributes. 0 (nothing moved)
// for a degenerate triangle or d <= 0.
int gl_seam_widen(float x[3], float y[3], float sz[3], float d, float bary[3][3]);
// An attribute at barycentric b: weighted by `weights` (1/w of each corner)
// when given and usable, else linear.
float gl_seam_mix(const float b[3], const float v[3], const float *weights);

// The triangle log (PSX_PGXP_TRI_LOG, written while "<path>.on" exists).
void gl_tri_log_triangle(char kind, int depth_mode, int semi, int precise_depth, const float x[3], const float y[3],
                         const float sz[3]);
void gl_tri_log_text(const char *text);
void gl_tri_log_flush();
// Closes the log and reads PSX_PGXP_TRI_LOG again at its next use.
void gl_tri_log_forget();

struct GlPgxpRenderStats {
    int depth_buffer;
    uint64_t depth_tris, depth_clears, seam_tris;
};
void gl_pgxp_render_stats(GlPgxpRenderStats *out);
