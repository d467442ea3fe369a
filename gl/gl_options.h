// Renderer options without a file of their own: texture level-of-detail
// sampling with its anisotropy, texture-window batching, the widescreen
// ablation mode (a measuring aid that switches parts of the native-wide
// drawing off) and movie chroma smoothing. The values live for the whole
// process: a renderer created later starts with them.
#pragma once
#include <cstdint>

struct GlOptions {
    int texture_lod;   // 0 off, 1 level-of-detail sampling of 3D textured triangles
    int anisotropy;    // 1..16 taps along the longer footprint axis
    int texwin_batch;  // 1: a texture window change does not split the textured batch
    int ws_ablate;     // 0 normal; 1 no native-wide draws or fills; 2 no wide draw
                       // (the target is still bound); 3 no target switch
    int fmv_chroma;    // smooth the chroma of 24-bit movie frames at present
    int fmv_filter;    // movie frames: 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    uint64_t fmv_chroma_frames;
};
extern GlOptions gl_opts;

// The "texture_lod" operation: anisotropy <= 0 becomes 1, above 16 becomes 16.
void gl_texture_lod(int on, int anisotropy);
int gl_texture_lod_get();
int gl_texture_lod_aniso_get();
// Pushes the anisotropy into the textured program (nothing before it exists).
void gl_set_aniso_uniform();
// The largest anisotropy the driver takes for HD textures (1 without the
// extension); asked once per context.
int gl_driver_max_anisotropy();
void gl_forget_driver_anisotropy();

void gl_set_texture_window_batching(int on);
int gl_texture_window_batching_get();

// Modes above 3 become 0.
void gl_set_ws_ablate(unsigned mode);
int gl_ws_ablate_get();

// The movie filter (0 nearest, 1 bilinear, 2 sharp, 3 bicubic); a mode
// above 3 keeps the one set before.
void gl_set_fmv_filter(unsigned mode);
int gl_fmv_filter_get();

// The "accurate_blending" operation: blending factors in 8-bit steps (1) or
// the 5-bit ones (0); kept across pipelines.
void gl_accurate_blending(int on);
int gl_accurate_blending_get();
// The "dithering" operation: 0 off, 1 at native pixels, 2 at output pixels
// (any other mode is 0); an unchanged mode does nothing.
void gl_dithering(int mode);
int gl_dithering_get();

void gl_fmv_chroma(int on);
int gl_fmv_chroma_get();
// Movie frames presented with chroma smoothing, and the present's note of one.
uint64_t gl_fmv_chroma_stats();
void gl_fmv_chroma_count_frame();
