// The OpenGL renderer's one state record and the helpers its files share.
// Everything here belongs to the thread that holds the GL context: the main
// thread, or the render thread between hand-overs.
#pragma once
#include "gl/gl_api.h"

#include <atomic>
#include <cstdint>

struct SDL_Window;
struct GlContext;

// Inclusive VRAM rectangle (x 0..1023, y 0..511) with a valid flag.
struct GlRect {
    int x0, y0, x1, y1;
    int valid;
};

struct GlCohEvent {
    uint32_t frame;
    uint16_t kind;
    uint16_t x0, y0, x1, y1;
};

enum {
    GL_COH_UPLOAD = 1,
    GL_COH_FILL = 2,
    GL_COH_COPY_SRC = 3,
    GL_COH_COPY_DST = 4,
    GL_COH_PRIM = 5,
    GL_COH_INDEX = 6,
    GL_COH_READBACK = 7,
    GL_COH_PRESENT = 8,
    GL_COH_GUEST_UPLOAD = 9,
    GL_COH_PEEK = 10,
};

constexpr int GL_UPLOAD_QUEUE_MAX = 16;
constexpr int GL_COH_RING = 65536;
constexpr int GL_BATCH_MAX_VERTS = 8190;
// Untextured vertex: position, colour with its packed code, then the
// console's colour planes as 32-bit words (base with a valid flag, d/dx,
// d/dy; see gl_draw.cpp).
constexpr int GL_UNTEX_FLOATS = 16;
constexpr int GL_TEX_FLOATS = 27;

struct GlUntexturedBatch {
    int count;
    float verts[10920 * GL_UNTEX_FLOATS];
    GLenum prim;
    int semi;     // -1 opaque, 0..3 mode
    int set_mask; // set-mask bit at append time
    int wide_tag; // backdrop stretch of the native-wide second draw (0 none)
    int depth_mode; // 0 none, 1 depth-tested, 2 depth only (clears)
    int bloom;      // 1 every primitive is a 3D bloom source, 0 none is
};

struct GlTexturedBatch {
    int count;
    float verts[GL_BATCH_MAX_VERTS * GL_TEX_FLOATS];
    int semi_key; // -1 opaque, 0..3 own mode, 4 mixed through dual-source blending
    int set_mask;
    int filter;
    uint32_t window; // mask x | mask y << 5 | offset x << 10 | offset y << 15
    int wide_tag;    // backdrop stretch of the native-wide second draw (0 none)
    GLuint hd_texture; // replacement texture sampled by the batch, 0 none
    int depth_mode;
    int bloom; // 1 the primitives are 3D bloom sources
    int full; // a primitive filters its texels, uses a replacement or level of detail
    GLuint bank_texture; // a mod texture bank sampled in place of video memory, 0 none
};

struct GlSiteSlot {
    uint32_t site;
    uint64_t count;
};

// The renderer's settings: chosen by the host, the user or a test, they
// outlive every pipeline (a new context draws with them). Everything in
// GlRendererState below belongs to one pipeline and starts over with it.
struct GlRendererSettings {
    int requested_scale;
    int dynres_allowed;
    int swap_interval; // requested: -1 adaptive, 0 off, 1 on
    int swap_interval_sets;
    // The present thread: wanted and its slot count (2..4, read when the
    // window starts it), and whether it runs now (its own context swaps).
    int present_thread_wanted;
    int present_thread_slots = 3;
    int present_thread_running;
    int dual_raster;
    int accurate_blending = 1; // 1: k*8/255, 0: k/31
    int dither_mode = 1;       // 0 off, 1 native, 2 window
    // Precision depth testing (see gl_depth.cpp): on, its defaults read, and
    // the jump in mean depth that clears.
    int pgxp_depth;
    int depth_defaults_set;
    float depth_threshold;
};

extern GlRendererSettings gl_settings;

struct GlRendererState {
    // Context.
    SDL_Window *window;
    GlContext *context;
    int pipeline_active;
    int vendor_nvidia;
    GLenum last_fbo_status;

    // Modes.
    int render_thread_mode;
    int hd_texture_mode;
    // A CPU-to-VRAM transfer is under way (the recording table's HD-upload
    // bracket), and switching HD texture mode on waits for its end.
    int hd_upload_active;
    int hd_mode_deferred;
    int hires_window_mode;
    int generating;
    int latch24;

    // VRAM copies (the current one is gl_vram_shadow, below).
    uint16_t *render_vram; // the GPU's own array
    uint16_t *guest_vram;  // main thread's copy while the render thread runs

    // Scale and limits.
    int effective_scale;
    int surface_scale;
    int gpu_limit;
    uint64_t budget_bytes;
    int clamp_bits;
    int alloc_retries;
    int dynres_ceiling;

    // Surfaces.
    GLuint scaled_tex, scaled_depth, scaled_fbo;
    int scaled_alloc_scale;
    GLuint index_tex, index_fbo;
    GLuint staging_tex;
    GLuint scratch_tex, scratch_fbo;
    int scratch_w, scratch_h, scratch_reported;
    GLuint onex_tex, onex_fbo; // 1x temporary of scale changes
    uint32_t *staging; // 1024 x 512 RGBA8 conversion buffer
    GLuint unpack_pbo; // pixel-unpack buffer of index uploads, made on first use

    // Programs, vertex arrays and buffers.
    GLuint prog_untex, prog_tex, prog_upload, prog_readback, prog_stencil;
    GLuint prog_tex_nearest; // the textured program for nearest texels only; 0 when unusable
    GLuint prog_down, prog_up, prog_resample;
    GLuint vao_untex, vbo_untex, vao_tex, vbo_tex, vao_quad, vbo_quad, vao_empty;
    GLuint present_tex;
    int present_tex_w, present_tex_h;

    // Drawing options.
    float shift;

    // Drawing state kept from the backend operations.
    int semi_enabled, semi_mode;
    int set_mask, check_mask;
    int tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    int mod_r, mod_g, mod_b, mod_raw;
    int precise_on;
    float px[3], py[3];
    int vertex_w_on;
    float w[3];
    int depth_on;
    float z[3];
    int draw_x1, draw_y1, draw_x2, draw_y2;
    // Precision depth testing (see gl_depth.cpp).
    float depth_tolerance; // -1 until read
    int depth_clear_pending, depth_clear_reason;
    float depth_prev_mean;
    int depth_prev_seen;
    uint64_t depth_tested, depth_clears[5], depth_clears_total, depth_prims_frame;
    int depth_drawn; // depth-tested primitives drawn since the last clear
    int draw_off_x, draw_off_y;
    int dither;
    int filter_mode;
    int shaded_flag; // the draw in progress is Gouraud-shaded
    int wide_active, wide_shift, wide_clip_left, wide_clip_right;
    int wide_width, wide_margin;

    // Coherence.
    GlRect upload_queue[GL_UPLOAD_QUEUE_MAX];
    int upload_count;
    GlRect index_refresh;
    GlRect readback;
    int gpu_newer;
    GlRect stencil_rebuild;
    int stencil_consistent;
    GlRect display24;
    GlCohEvent coh[GL_COH_RING];
    uint64_t coh_count;
    uint64_t tiles[32];
    uint64_t tile_marks;
    uint64_t prims_frame, prims_total;
    uint64_t tex_prims_total; // the textured ones among them

    // Semi-transparency: areas where blending may have left values between
    // the 5-bit steps (drawn, not yet rounded down), and per batch (0
    // textured, 1 untextured) the semi-transparent primitives it holds: the
    // box of all but the last, the last one's box and, for a triangle, its
    // corners.
    GlRect last_mark; // the box of the primitive marked last, clipped
    GlRect semi_unquantised;
    GlRect semi_prev[2], semi_last[2];
    int semi_last_tri[2]; // the last one is a triangle
    int semi_last_x[2][3], semi_last_y[2][3];
    uint64_t semi_splits, quantise_passes;

    // Batches.
    GlUntexturedBatch untex;
    GlTexturedBatch tex;
    GlSiteSlot sites[2][128]; // 0 textured, 1 untextured
    uint64_t textured_flushes, untextured_flushes;
    uint64_t nearest_flushes; // textured flushes drawn with the nearest-only program
    uint64_t split_counts[9];
    uint64_t hd_draws; // textured triangles drawn from a replacement
    int flush_depth;
    double textured_flush_ms;
};

extern GlRendererState gl_renderer_state;

// The current CPU copy of VRAM (1024 x 512 pixels): the GPU's own array, or
// the main thread's copy while the render thread runs. Kept apart from the
// record, so that starting the record over leaves it bound.
extern uint16_t *gl_vram_shadow;

// Starts the per-pipeline record over (the context is gone or going): every
// field zero apart from the depth start values; gl_settings is not part of
// it, and the VRAM arrays stay bound (they are the GPU's, bound by
// rb_gl_init, not a pipeline's).
void gl_state_reset();

// Uniform locations of the drawing programs.
struct GlUniforms {
    GLint untex_shift, untex_accurate, untex_dither, untex_xscale, untex_xcenter, untex_xoff, untex_xhalf;
    GLint tex_shift, tex_accurate, tex_dither, tex_xscale, tex_xcenter, tex_xoff, tex_xhalf;
    GLint tex_semimode, tex_semipass, tex_maskset, tex_vram, tex_palette, tex_hd;
    GLint untex_records, untex_exact, tex_records, tex_exact;
    GLint untex_zbias, tex_zbias;
    GLint untex_bcls, untex_badd, tex_bcls;
    GLint tex_aniso;
    GLint up_shift, up_src, up_maskset, up_src_div, up_src_off, up_stp_pass, up_quantise;
    GLint rb_hr, rb_scale;
    GLint st_src, st_off;
    GLint down_hr, down_s, upm_src, upm_s;
    GLint rs_src, rs_old, rs_new, rs_off, rs_src_off;
};
extern GlUniforms gl_uni;

// Shared helpers.
int gl_pipeline_init();
void gl_pipeline_release();
GLuint gl_texture_create(GLenum internal_format, int width, int height, GLenum format, GLenum type);
int gl_fbo_create(GLuint *out_fbo, GLuint colour_texture, GLuint depth_stencil);
int gl_scaled_surface_create(int scale);
int gl_scratch_fit(GLuint texture, int *width, int *height, int want_width, int want_height, const char *what,
                   int *once_flag);
void gl_bind_scaled_target(int with_scissor);
void gl_draw_state_reset();
void gl_drain_errors();
void gl_choose_scale(int requested);
GLuint gl_compile_shader(GLenum stage, const char *source);
GLuint gl_link_program(const char *vertex_source, const char *fragment_source, int dual_source);
void gl_set_blend_mode(int mode);
void gl_mask_stencil(int set_mask, int check_mask);
// After an untextured batch's bloom passes: the program's bloom uniforms off,
// colour writes on, blending of `mode` (off when negative) and the mask-bit
// stencil back.
void gl_bloom_pass_end(int mode, int set_mask, int check_mask);
void gl_set_shift_uniforms();
void gl_set_accurate_uniform();
void gl_set_dither_uniform();

// The nearest-only textured program: made beside the full one and kept only
// when every uniform of the full program has the same place in it. use binds
// it with the full program's current uniform values.
void gl_tex_nearest_setup();
void gl_tex_nearest_forget();
void gl_tex_nearest_use();

// Coherence.
void gl_coh_record(int kind, int x0, int y0, int x1, int y1);
// Events recorded so far, and one by sequence (false once overwritten).
uint64_t gl_coh_total();
bool gl_coh_get(uint64_t sequence, GlCohEvent *out);
void gl_queue_vram_upload(int x, int y, int w, int h);
void gl_queue_vram_upload_rect(int x0, int y0, int x1, int y1);
void gl_upload_flush();
// Statistics of the upload flush, kept only while PSX_RUNTIME_PERF_DIAG is
// on (read once): flushes that had rectangles to upload, rectangles, pixels,
// and the nanoseconds spent converting rows of the CPU copy, uploading them
// into the staging and index textures, and drawing them into the scaled
// surface. Totals since the process started (or the last reset); the
// render thread adds while the main thread reads, so each word is atomic.
struct GlUploadPerf {
    uint64_t calls, rects, pixels, convert_ns, upload_ns, draw_ns;
};
int gl_upload_perf_on();
void gl_upload_perf_add(const GlUploadPerf &delta);
// Copies the six totals in the order of GlUploadPerf; null does nothing.
void gl_upload_perf_read(uint64_t out[6]);
// Zeroes the totals and reads the switch again (tests).
void gl_upload_perf_reset();
void gl_refresh_index_texture();
void gl_vram_readback();
void gl_mark_draw(const int *xs, const int *ys, int count, int precise);
void gl_invalidate_present();
// Called when the 24-bit latch is left (the movie is over): presentation
// forgets what belonged to the movie frames (its held frame, its blend
// history, the last present kind) and draws the next frame in full. Set by
// the window's presentation; null without one.
extern void (*gl_present_state_reset_hook)();
void gl_display24_note();
void gl_display24_restage();
// The "restage_vram_after_savestate" operation: the HD texture replacement
// rescans VRAM; with the pipeline up and a CPU copy, every pending upload
// and the 24-bit latch are dropped and the whole CPU copy is uploaded; the
// latch is taken again for a 24-bit display (not on the render thread);
// in dual raster or HD texture mode the GPU-newer state is cleared.
void gl_restage_vram_after_savestate();
void gl_rebuild_mask_stencil();
// Sets stencil bit 0 of the bound framebuffer inside the rectangle where the
// copy scratch (holding that rectangle's colours) has the mask bit in alpha.
void gl_stencil_bit_from_scratch(int x, int y, int w, int h);
void gl_rect_grow(GlRect *r, int x0, int y0, int x1, int y1);
void gl_mark_gpu_write(int x0, int y0, int x1, int y1);
int gl_gpu_authority();
// Index uploads through the pixel-unpack buffer: the PSX_GL_PBO_UPLOAD
// switch (read once), or what a test set (1 on, 0 off, -1 back to the switch).
int gl_pbo_upload_on();
void gl_set_pbo_upload(int on);

// Batches.
void gl_flush_untextured_batch();
void gl_flush_textured_batch();
void gl_flush_batches(int site);
// Before a semi-transparent primitive (the one marked last) joins batch
// `batch`: keeps blends from reading values between the 5-bit steps. xs/ys
// are its corners when it is a triangle (null otherwise).
void gl_semi_guard(int batch, const int *xs, const int *ys);
// Rounds the surface down to whole 5-bit steps where blending drew.
void gl_quantise_blended();
void gl_flush_pending();
void gl_batch_site_note(int batch, int site);
// The draws of a batch's vertices with the bound program, target and
// vertex buffer (also used to replay deferred records).
void gl_draw_untextured_passes(int semi, int set_mask, int check_mask, int count, GLenum prim, int depth_mode);
void gl_draw_textured_passes(int count, int key, int set_mask, int check_mask);
void gl_draw_polygon_pass(GLenum mode, const int *x, const int *y, const uint32_t *colour24, int count, int semi);
void gl_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15, int semi);
void gl_draw_sprite_pass(const int *x, const int *y, const int *u, const int *v, const uint32_t *colour24,
                         int clut_x, int clut_y, int tpage, int raw, int semi, const int *bounds, int is_rect);
void gl_draw_rect_pass(int x, int y, int w, int h, int ua, int va, int ub, int vb, int clut_x, int clut_y,
                       int tpage, int semi);

// Precision depth testing. Clear reasons: 0 the switch changed, 1 the draw
// area changed, 2 a fill, 3 a jump in depth, 4 the start of a frame.
void gl_set_pgxp_depth(int on);
int gl_pgxp_flag_get();
void gl_set_pgxp_depth_threshold(float threshold);
void gl_pgxp_depth_clear_reasons(uint64_t out[5]);
void gl_depth_request_clear(int reason);
// The tolerance from a PSX_PGXP_DEPTH_TOL text (null: unset), and the
// smallest screen Z that is depth-tested (PSX_PGXP_DEPTH_NEAR, read once).
float gl_depth_tolerance_from(const char *text);
float gl_depth_near();
// Depth mode of the primitive being drawn (0 or 1) from its semi mode and
// whether it carries precise positions.
int gl_depth_mode_for(int semi, int precise);
// Before a batch's colour draw of `vertex_count` vertices (already bound):
// a tested batch first stores its own true depths, so that its primitives
// hide each other as well as what was drawn before.
void gl_depth_begin(int mode, int textured, int vertex_count);
void gl_depth_end(int mode, int textured, int vertex_count);
void gl_depth_primitive();
void gl_depth_clear();
// A present: frames that drew depth-tested primitives clear before the next.
void gl_depth_frame_start();
// Colour codes of vertices with (or without) a screen Z.
// `perspective` marks the vertex for perspective-correct colour.
float gl_depth_code_untextured(int mask, int dither, int has_depth, float sz, int perspective = 0);
float gl_depth_code_textured(int has_depth, float sz, int perspective = 0);

// Fill, copy, read-backs.
void gl_fill_rect(int x, int y, int w, int h, uint16_t colour15);
void gl_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
int gl_read_scaled_rect(int x, int y, int w, int h, uint32_t *dst, int stride_bytes, int capacity, int *out_w,
                        int *out_h);

// Run-time scale change.
int gl_dynres_possible();
int gl_dynres_resources();
int gl_dynres_step(int level);
// Hands a step to the render thread as a record; 1 when posted (or the level
// was posted already), 0 when the caller must step itself.
int gl_dynres_post(int level);
// The render thread's side of a posted step (the record's six words).
void gl_dynres_replay(const int32_t *words);
// The level the renderer starts at (pipeline creation).
void gl_dynres_reset_state(int level);
// Steps refused so far (not available, or no surface for a step up).
uint64_t gl_dynres_refused();
// Resamples rows row0..row1 of a surface `width` VRAM pixels wide from
// old_scale to new_scale in place, for the column spans [a, b) given as
// pairs, in bands through the copy scratch.
void gl_dynres_inplace(GLuint framebuffer, int width, const int *spans, int span_count, int row0, int row1,
                       int old_scale, int new_scale);
// Brings the mask-bit stencil in step with the alpha where it is not,
// native-wide surfaces included.
void gl_mask_stencil_rebuild();

// Timing.
uint64_t gl_now_ns();
double gl_now_ms();
