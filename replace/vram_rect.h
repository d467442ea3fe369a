// VRAM coordinates and rectangles as the texture-replacement code keeps
// them: positions wrapped into the 1024x512 halfword VRAM, rectangles split
// where they cross its edges, and what is left of one after another's area
// is taken out.
#pragma once
#include <cstdint>
#include <vector>

// A part of an upload: where it lies in VRAM and where its texels start in
// the uploaded image.
struct UploadPiece {
    int32_t x, y, w, h, src_x, src_y;
};

struct HdRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// A column or row of VRAM, negative or beyond the edge, wrapped into it.
inline int hd_vram_wrap_x(int x) { return ((x % 1024) + 1024) % 1024; }
inline int hd_vram_wrap_y(int y) { return ((y % 512) + 512) % 512; }

bool hd_rect_intersects(const HdRect &a, const HdRect &b);

// The one to four pieces of the rectangle at (x, y), wrapped, split at the
// VRAM edges, each with its offset into the rectangle; returns the count.
int hd_vram_split(int x, int y, int w, int h, UploadPiece out[4]);

// Appends what is left of `p` once `s` (which meets it) is taken out: the
// bands above and below `s`, then the parts left and right of it, each with
// its offset into the uploaded image.
void hd_piece_remainder(const UploadPiece &p, const HdRect &s, std::vector<UploadPiece> &out);
