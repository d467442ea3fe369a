// A textured draw's replacement image for the OpenGL draw pass: the draw
// key, the dump side of the draw, the numeric or hashed match, and images
// composed from several replacements over the game's own texels.
#pragma once
#include <cstdint>

#include "replace/hdtex_draw_key.h"
#include "replace/hdtex_session.h"

struct HdTexLookupHolder;

struct HdTexLookupResult {
    const uint8_t *pixels;
    uint32_t width, height, stride;
    uint64_t key;
    uint64_t generation;
    int32_t origin_u, origin_v;
    uint32_t span_u, span_v;
    uint32_t kind; // 1 numeric, 5 numeric palette indices, 2 hashed, 3 hashed ST, 4 composition
    HdTexLookupHolder *holder;
};

// True with a filled result; bounds: first_u, first_v, last_u, last_v.
bool hdtex_session_draw_lookup(uint32_t tpage, int clut_x, int clut_y, const int bounds[4], uint32_t texture_window,
                               bool semi, HdTexLookupResult *out);
bool hdtex_draw_texture_key(uint32_t tpage, int clut_x, int clut_y, const int bounds[4], uint32_t texture_window,
                            HdTexDrawKey *out);
void hdtex_dump_texture_draw(uint32_t tpage, int clut_x, int clut_y, const int bounds[4], uint32_t texture_window,
                             bool semi);
void hdtex_release_result(HdTexLookupResult *result);
void hdtex_count_applied_draw();
void hdtex_count_gl_texture(bool evicted);

struct HashedImage;
// One RGBA pixel of a replacement image at (x, y) with the alpha classes of
// semi-transparent or opaque drawing and optional bilinear filtering.
void hdtex_sample_replacement(const uint8_t *rgba, uint32_t width, uint32_t height, bool semi, bool filter, double x,
                              double y, uint8_t out[4]);
