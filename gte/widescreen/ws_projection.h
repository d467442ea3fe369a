// Projection correction in native-wide mode: a textured polygon whose
// projected vertices the game saturated at the GPU's 11-bit limits or let
// come too close to the camera is drawn again from the exact homogeneous
// positions the precision shadow kept, through the OpenGL renderer's
// oversize-triangle operation, which clips it against the wide surface.
#pragma once
#include <cstdint>

// What the correction asks of the renderer (installed by start-up; null
// entries keep the correction from drawing).
struct WsProjectionRenderer {
    int (*wide_draw_active)();
    // Vertices x*w, y*w, w, u, v, r, g, b (colours 0..1).
    void (*projected_oversize)(const double vertices[3][8], int texpage, int clut_x, int clut_y, int raw,
                               int semi_mode, int projective);
    // Told of each triangle too large for the GPU's drawing limits.
    void (*wide_fill_note)(int oversize) = nullptr;
    // Whether the renderer can draw from retained texture banks now.
    int (*texture_banks_usable)() = nullptr;
};
void ws_set_projection_renderer(const WsProjectionRenderer &renderer);

// The correction switch (the debug command "ws_nw" sets it): clears the
// projection-vertex count and switches the shadow's view floats and the
// precision shadow accordingly.
void ws_set_projection_correction(int on);
// A triangle of the current packet that is over the GPU's size limit only
// because the game clamped its screen X to the 11-bit range: 1 when its
// three vertex words (packet word indexes) all have precise shadow
// positions with depth, Y exact and X beyond the clamp (or equal to the
// word where it was not clamped), in native-wide mode with projection
// correction on the OpenGL renderer. Such a triangle is drawn from its
// shadow positions.
int ws_oversize_drawable(const int word_index[3]);
int ws_projection_correction();
// Homogeneous mode: the view floats are kept even without the correction.
void gpu_set_vr_projective(int on);
int gpu_vr_projective();
// The textured polygon of the current packet drawn from its homogeneous
// vertices; 1 when it was drawn (the GPU then skips its own draw).
int gpu_vr_projective_packet();
// Of the quad's four vertex words (packet word indexes), how many take
// their precise position from the shadow itself.
int ws_quad_precise_corners(const int word_index[4]);
// The correction flag, and the vertices drawn through it since it was set.
int ws_nw_counts(uint64_t *projection_vertices);
// One vertex the precision draw path moved out past the GPU's x limit.
void ws_projection_note_vertex();
// The precision draw path's triangle on the OpenGL backend, as its packet
// words give its vertices (x in bits 0-10, y in bits 16-26): while the
// correction draws native-wide, one wider than 1023 or taller than 511
// pixels is reported to the renderer's recovery count.
void ws_projection_note_triangle(const uint32_t words[3]);
// The OpenGL backend is the active one and can draw texture banks (asked
// by start-up when a title profile draws from them).
int ws_texture_banks_available();
// Fills the GPU's hook.
void ws_projection_install();
