/*
 * Puts pictures on the window that arrive as finished frames: CPU pixels, movie frames, plain
 * black, and the held picture shown again. The drawing entries for new pictures share one path:
 * drop the blend history and clear the window, upload and draw, copy the finished window into the
 * hold texture, then finish the present and note its kind. All of them work on one record, ent,
 * which carries GL names, texture sizes and the description of the held picture. The copy has to
 * be taken before gl_present_finish, while the picture is still in framebuffer 0.
 * gl_present_hold_last later draws from that held record alone and needs no source pixels.
 */
#include "present/gl_entry.h"

#include <algorithm>

#include "gl/gl_hires.h"
#include "gl/gl_options.h"
#include "gl/gl_render_thread.h"
#include "present/gl_blend.h"
#include "present/gl_compose.h"
#include "present/telemetry.h"

namespace {

// A GL name of 0 means "not created yet" and is what the creation on first use tests, so a default
// record also suits a fresh context. The sizes next to a texture are those of its last full
// allocation and decide whether a new picture can overwrite it in place.
struct EntryState {
    GLuint tex = 0;
    int tex_w = 0, tex_h = 0;
    int movie_filter = 0, movie_chroma = 0, depth24 = 0;
    GLuint hold_tex = 0, hold_fbo = 0;
    int hold_w = 0, hold_h = 0;
    int held = 0;  // 0 none, 1 window copy, 2 a displayed area
    // A held displayed area: its texture (the hold texture or the blend
    // history's newest picture), size and how it is shown.
    GLuint held_tex = 0;
    int held_w = 0, held_h = 0, held_box43 = 0, held_linear = 0, held_expand = 0;
    // Movie frames: their own texture, its size and the serial it holds.
    GLuint movie_tex = 0;
    int movie_w = 0, movie_h = 0;
    uint64_t movie_serial = 0;
    GlMovieStats movie_stats{};
};
EntryState ent;
GlMovieMatcher matcher;

// The window's own framebuffer, whole and black.
void entry_clear_window(int ww, int wh) {
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // glClear is limited by the scissor box but not by the viewport, so a scissor left on would
    // keep old pixels in the bars.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, ww, wh);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// A picture drawn on its own over the black window: blending's history is
// forgotten first. False (nothing done) while the window has no size.
bool entry_begin_black_window(int *ww, int *wh) {
    // The history goes before the size check, so it is dropped even when the window has no size
    // and the caller draws nothing.
    gl_blend_reset();
    gl_present_window_size(ww, wh);
    if (*ww <= 0 || *wh <= 0) return false;
    entry_clear_window(*ww, *wh);
    return true;
}

}  // namespace

void gl_present_set_movie(int filter, int chroma, int depth24) {
    // Out-of-range filters are pulled in rather than refused: 7 becomes 3 and -1 becomes 0.
    ent.movie_filter = std::clamp(filter, 0, 3);
    ent.movie_chroma = chroma ? 1 : 0;
    gl_present_d24(depth24);
}

void gl_present_d24(int on) {
    gl_render_sync("present_d24");
    ent.depth24 = on ? 1 : 0;
}

int gl_present_d24_get() { return ent.depth24; }

void gl_present_entry_forget() {
    // Only the names are forgotten; no GL delete is issued. The movie counters are carried over,
    // while filter, chroma, the 24-bit flag and the held picture return to zero, so
    // gl_present_hold_last reports 0 until something is captured again. The matcher lives outside
    // ent and stays registered.
    const GlMovieStats stats = ent.movie_stats;
    ent = EntryState{};
    ent.movie_stats = stats;
}

void gl_present_set_movie_matcher(const GlMovieMatcher &m) { matcher = m; }
void gl_present_fmv_reset_match() {
    if (matcher.reset) matcher.reset();
}
GlMovieStats gl_present_fmv_stats() { return ent.movie_stats; }

namespace {

// A movie frame drawn into (vx, vy, vw, vh) of the window, cleared black
// by the caller.
void draw_movie_frame(const GlMovieFrame &f, int vx, int vy, int vw, int vh) {
    const int fw = f.width, fh = f.height;
    gl_fn.glActiveTexture(GL_TEXTURE0);
    const bool fresh = !ent.movie_tex;
    if (fresh) glGenTextures(1, &ent.movie_tex);
    glBindTexture(GL_TEXTURE_2D, ent.movie_tex);
    // Filter and wrap modes belong to the texture object, so setting them once at creation is
    // enough.
    if (fresh) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // Unpack state is context-wide and may have been changed by other uploads. Row length 0 means
    // rows follow each other at exactly the picture's width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Three cases: a new size needs a fresh allocation, the same size with a new serial overwrites
    // the texels, and the same size with the same serial uploads nothing. The stored size starts
    // at 0 x 0 and callers refuse empty frames, so the first frame always allocates. Pixels
    // changed without a new serial would not reach the screen.
    if (fw != ent.movie_w || fh != ent.movie_h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, fw, fh, 0, GL_RGBA, GL_UNSIGNED_BYTE, f.rgba);
        ent.movie_w = fw;
        ent.movie_h = fh;
        ent.movie_serial = f.serial;
        ent.movie_stats.uploads++;
    } else if (f.serial != ent.movie_serial) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, f.rgba);
        ent.movie_serial = f.serial;
        ent.movie_stats.sub_uploads++;
    }
    // Row 0 at the top; scanlines one period per movie line.
    gl_present_blit_rect(ent.movie_tex, 0.5f / float(fw), 0.5f / float(fh), 1.0f - 0.5f / float(fw),
                         1.0f - 0.5f / float(fh), vx, vy, vw, vh, 0, float(fw), float(fh), float(fh), 0);
    gl_present_probe(2, 0, 0, fw, fh, vx, vy, vw, vh);
    // The window copy includes the black bars, so repeating it needs no knowledge of the movie's
    // placement.
    gl_capture_last_present();
    present_latency_mark(2);
    gl_present_finish();
    present_latency_mark(3);
    ent.movie_stats.presents++;
    gl_present_note_present(2);
}

}  // namespace

void gl_present_fmv_frame(const GlMovieFrame &f) {
    if (!f.rgba || f.width <= 0 || f.height <= 0) return;
    int ww, wh;
    if (!entry_begin_black_window(&ww, &wh)) return;
    // The frame's own aspect, centred.
    const int fw = f.width, fh = f.height;
    // Try the full window width first and fall back to the full height if that is too tall. A
    // 640x480 frame in a 1280x720 window gives vh = 960, which exceeds 720, so vh = 720 and vw =
    // 960, centred at x = 160. The 64-bit products keep large sizes from overflowing.
    int vw = ww, vh = int(int64_t(ww) * fh / fw);
    if (vh > wh) {
        vh = wh;
        vw = int(int64_t(wh) * fw / fh);
    }
    // A very long or narrow frame can round to zero in one direction; one pixel keeps the viewport
    // drawable.
    vw = std::max(vw, 1);
    vh = std::max(vh, 1);
    draw_movie_frame(f, (ww - vw) / 2, (wh - vh) / 2, vw, vh);
}

void gl_present_fmv_frame_at(const GlMovieFrame &f, int vx, int vy, int vw, int vh) {
    // Refused before the window is touched, so a bad call leaves both the picture and the blend
    // history as they were.
    if (!f.rgba || f.width <= 0 || f.height <= 0 || vw <= 0 || vh <= 0) return;
    int ww, wh;
    if (!entry_begin_black_window(&ww, &wh)) return;
    draw_movie_frame(f, vx, vy, vw, vh);
}

PresentBox gl_present_cpu_box(int ww, int wh, int width, int height, int letterbox_4_3, int visible_width, int an,
                              int ad) {
    PresentViewport v = gl_present_viewport(ww, wh, letterbox_4_3 != 0, an, ad);
    PresentBox b{v.x, v.y, v.w, v.h, 1.0f};
    // Short frames keep their share of a 240-line picture instead of being stretched. With a box
    // 720 high, 160 lines give 160 * 720 / 240 = 480 rows, and the box moves up by 120 to stay
    // centred. From 192 lines on the frame fills the whole box.
    if (height >= 1 && height <= 191) {
        int nh = std::max(1, int(int64_t(height) * b.h / 240));
        b.y += (b.h - nh) / 2;
        b.h = nh;
    }
    float left = width > 0 ? 0.5f / float(width) : 0.0f;
    b.u_right = 1.0f - left;
    // Cropping narrows the box in proportion and leaves its left edge in place. With width 640,
    // 512 visible columns and a box 960 wide, the box becomes 768 wide and u_right is 0.8 less
    // half a texel, so no hidden column is sampled.
    if (visible_width > 0 && visible_width < width) {
        b.w = std::max(1, int(int64_t(visible_width) * b.w / width));
        b.u_right = float(visible_width) / float(width) - left;
    }
    return b;
}

namespace {

// The hold texture and its framebuffer at w x h (at least 1 x 1).
void hold_texture_fit(int w, int h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    // Reallocation discards the old contents, so it happens only on a size change, and both
    // callers blit a full picture in straight afterwards. The texture and framebuffer names are
    // kept across resizes.
    if (ent.hold_tex && ent.hold_w == w && ent.hold_h == h) return;
    if (!ent.hold_tex) glGenTextures(1, &ent.hold_tex);
    glBindTexture(GL_TEXTURE_2D, ent.hold_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (!ent.hold_fbo) gl_fn.glGenFramebuffers(1, &ent.hold_fbo);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, ent.hold_fbo);
    gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, ent.hold_tex, 0);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ent.hold_w = w;
    ent.hold_h = h;
}

}  // namespace

void gl_capture_last_present() {
    int ww, wh;
    gl_present_window_size(&ww, &wh);
    if (ww <= 0 || wh <= 0) return;
    hold_texture_fit(ww, wh);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, ent.hold_fbo);
    // Source and target have the same size, so this is a pixel-for-pixel copy. Its rows run
    // bottom-up as in the window, unlike a held area's, which is why gl_present_hold_last draws
    // the two kinds differently.
    gl_fn.glBlitFramebuffer(0, 0, ww, wh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    ent.held = 1;
    ent.held_tex = ent.hold_tex;
    ent.held_w = ww;
    ent.held_h = wh;
    // Box, filtering and channel expansion are already part of the copied pixels and must not be
    // applied a second time.
    ent.held_box43 = ent.held_linear = ent.held_expand = 0;
}

void gl_capture_hold_frame(int kind, GLuint framebuffer, int scale, int x, int y, int w, int h, int letterbox_4_3,
                           int linear, int expand5) {
    if (kind == 2) {
        // The blend history's newest picture is the displayed area already.
        GLuint older = 0, newer = 0;
        int count = 0, tw = 0, th = 0;
        gl_blend_history(&older, &newer, &count);
        gl_blend_history_size(&tw, &th);
        // Each early return keeps whatever was held before.
        if (!newer || count == 0 || tw <= 0 || th <= 0) return;
        // Nothing is copied here: held_tex names the history's own texture, so the held picture is
        // whatever that texture contains when it is drawn again.
        ent.held_tex = newer;
        ent.held_w = tw;
        ent.held_h = th;
    } else {
        if (!framebuffer || w <= 0 || h <= 0) return;
        const int sc = std::max(scale, 1);
        int cw = w * sc, ch = h * sc;
        // cw and ch start at the area's full texel size, for example 320 x 240 at scale 4 gives
        // 1280 x 960, and gl_capture_size may replace them through the pointers.
        gl_capture_size(w * sc, h * sc, letterbox_4_3, &cw, &ch);
        const bool resized = cw != w * sc || ch != h * sc;
        hold_texture_fit(cw, ch);
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, ent.hold_fbo);
        // The filter matters only when the blit changes the size; at equal size nearest copies
        // texel for texel.
        gl_fn.glBlitFramebuffer(x * sc, y * sc, (x + w) * sc, (y + h) * sc, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                                resized && linear ? GL_LINEAR : GL_NEAREST);
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        ent.held_tex = ent.hold_tex;
        ent.held_w = cw;
        ent.held_h = ch;
    }
    ent.held = 2;
    ent.held_box43 = letterbox_4_3 ? 1 : 0;
    ent.held_linear = linear ? 1 : 0;
    ent.held_expand = expand5 ? 1 : 0;
}

// The texture itself stays allocated for the next capture.
void gl_present_drop_held() { ent.held = 0; }

void gl_present_held_size(int *w, int *h) {
    *w = ent.held ? ent.held_w : 0;
    *h = ent.held ? ent.held_h : 0;
}

void gl_present(const uint32_t *pixels, int width, int height, int movie, int letterbox_4_3, int visible_width,
                const GlMovieStreamInfo *stream) {
    if (!pixels || width <= 0 || height <= 0) return;
    if (ent.depth24) {
        GlMovieFrame hd;
        const GlMovieStreamInfo none;
        // Without a stream the matcher gets a default record, whose two sector fields are -1 and
        // whose other fields are 0.
        if (matcher.substitute && matcher.substitute(pixels, width, height, visible_width, stream ? *stream : none, &hd) &&
            hd.rgba) {
            // The HD picture stands where the movie stands in the game's
            // own frame, in the box that frame would fill: every frame of
            // the movie, HD or not, in one place at one aspect.
            int ww = 0, wh = 0, an = 4, ad = 3;
            gl_present_window_size(&ww, &wh);
            gl_present_display_aspect(&an, &ad);
            const int fw = hd.frame_w, fh = hd.frame_h;
            if (ww > 0 && wh > 0 && fw > 0 && fh > 0 && hd.place_w > 0 && hd.place_h > 0) {
                const PresentBox b = gl_present_cpu_box(ww, wh, width, height, letterbox_4_3, visible_width, an, ad);
                // Both edges are scaled separately and then subtracted. With a box at x = 160 and
                // 960 wide, and a place of 240 columns from column 40 in a frame 320 wide, x0 is
                // 280 and x1 is 1000.
                const int x0 = b.x + int(int64_t(b.w) * hd.place_x / fw);
                const int x1 = b.x + int(int64_t(b.w) * (hd.place_x + hd.place_w) / fw);
                // Measured downwards from the top of the box. For b.h = 720, fh = 240, place_y =
                // 24 and place_h = 192 this gives top 72 and bottom 648, which with b.y = 0
                // becomes a viewport at y = 72, 576 high.
                const int top = int(int64_t(b.h) * hd.place_y / fh);
                const int bottom = int(int64_t(b.h) * (hd.place_y + hd.place_h) / fh);
                // GL's rows count from the bottom.
                gl_present_fmv_frame_at(hd, x0, b.y + b.h - bottom, x1 - x0, bottom - top);
            } else {
                gl_present_fmv_frame(hd);
            }
            return;
        }
    } else if (matcher.reset) {
        matcher.reset();
    }
    int ww, wh;
    if (!entry_begin_black_window(&ww, &wh)) return;
    int an, ad;
    gl_present_display_aspect(&an, &ad);
    PresentBox b = gl_present_cpu_box(ww, wh, width, height, letterbox_4_3, visible_width, an, ad);
    // Setting 0, or a frame that is no movie, gives -1 and selects nearest sampling; settings 1 to
    // 3 become modes 0 to 2 with linear sampling.
    int f = movie ? ent.movie_filter - 1 : -1;
    gl_fn.glActiveTexture(GL_TEXTURE0);
    if (!ent.tex) glGenTextures(1, &ent.tex);
    glBindTexture(GL_TEXTURE_2D, ent.tex);
    // Set on every call, because the same texture serves movie and other frames.
    GLint filter = f >= 0 ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (width == ent.tex_w && height == ent.tex_h) {
        // A 0xAARRGGBB word lies in little-endian memory as B, G, R, A, which is the byte order
        // GL_BGRA reads.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        ent.tex_w = width;
        ent.tex_h = height;
    }
    // The texture holds the picture top row first: draw it top-down.
    float top = 0.5f / float(height);
    float left = 0.5f / float(width);
    // Chroma smoothing of 24-bit frames, by the caller's flag or the renderer's option.
    const bool chroma = (ent.movie_chroma || gl_fmv_chroma_get()) && ent.depth24;
    if (chroma) gl_fmv_chroma_count_frame();
    gl_present_blit_rect(ent.tex, left, top, b.u_right, 1.0f - top, b.x, b.y, b.w, b.h, f >= 0 ? f : 0,
                         float(width), float(height), float(height), chroma);
    gl_present_probe(2, 0, 0, width, height, b.x, b.y, b.w, b.h);
    gl_capture_last_present();
    present_latency_mark(2);
    gl_present_finish();
    present_latency_mark(3);
    gl_present_note_present(2);
}

void gl_present_blank() {
    int ww, wh;
    if (!entry_begin_black_window(&ww, &wh)) return;
    gl_present_probe(3, 0, 0, ww, wh, 0, 0, ww, wh);
    // Black replaces the held picture too, so a following repeat shows black and not the frame
    // before it.
    gl_capture_last_present();
    present_latency_mark(2);
    gl_present_finish();
    present_latency_mark(3);
    gl_present_note_present(3);
}

int gl_present_hold_last() {
    int ww, wh;
    gl_present_window_size(&ww, &wh);
    if (!ent.held || !ent.held_tex || ww <= 0 || wh <= 0 || ent.held_w <= 0 || ent.held_h <= 0) return 0;
    // Clears directly and not through entry_begin_black_window, which would reset the blend
    // history that may own held_tex.
    entry_clear_window(ww, wh);
    if (ent.held == 2) {
        // A displayed area, rows top-down, placed as its present placed it.
        int an, ad;
        gl_present_display_aspect(&an, &ad);
        const PresentViewport v = gl_present_viewport(ww, wh, ent.held_box43 != 0, an, ad);
        // Switched on for this one blit and off again after it, so other blits are not affected.
        gl_present_blit_expand(ent.held_expand);
        gl_present_blit(ent.held_tex, float(ent.held_w), float(ent.held_h), 0, 0, float(ent.held_w), float(ent.held_h),
                        ent.held_linear, v.x, v.y, v.w, v.h, 1, 1, 1.0f);
        gl_present_blit_expand(0);
    } else {
        // A window copy: fit its own aspect.
        int a = ent.held_w, d = ent.held_h;
        int bx = 0, by = 0, bw = ww, bh = wh;
        // Aspects are compared by cross products, without division. A 1280x960 copy in a 1280x720
        // window compares 921600 with 1228800, so the copy is narrower: bw = 1280 * 720 / 960 =
        // 960 and bx = 160.
        if (int64_t(ww) * d != int64_t(a) * wh) {
            if (int64_t(a) * wh < int64_t(ww) * d) {
                bw = std::max(1, int(int64_t(a) * wh / d));
                bx = (ww - bw) / 2;
            } else {
                bh = std::max(1, int(int64_t(ww) * d / a));
                by = (wh - bh) / 2;
            }
        }
        gl_present_blit(ent.held_tex, float(ent.held_w), float(ent.held_h), 0, 0, float(ent.held_w), float(ent.held_h), 0, bx,
                        by, bw, bh, 0, 0, 1.0f);
    }
    present_gpu_timeline_push(kTimelinePresent, 4, 0);
    // Turns the held area into a window copy, so later repeats take the other branch. It has to
    // follow the draw, since the capture may reallocate the very texture that was just drawn.
    if (ent.held == 2) gl_capture_last_present();
    present_latency_mark(2);
    gl_present_finish();
    present_latency_mark(3);
    gl_present_note_repeat();
    return 1;
}
