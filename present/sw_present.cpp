// SDL renderer, streaming texture and staging buffer of the software present.
#include "present/sw_present.h"

#include "base/record.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "base/png.h"
#include "present/pacing.h"
#include "present/shot_burst.h"
#include "present/telemetry.h"

namespace {

// A copy of what a texture holds (w x h pixels from its top left): a frame
// sends only the band of rows that differ from it.
struct TextureCopy {
    // Rows are packed at the picture's width w, not at the texture's width. The vector grows but
    // is not shrunk for a smaller picture.
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    // False means the texture's content is unknown, so the next upload sends the whole picture.
    bool valid = false;
    int scale_mode = -1;  // last scale mode set on the texture
};

struct SwPresentState {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    // Two streaming textures used in turn: a frame's upload goes to the one
    // the previous frame did not draw from, so the driver need not wait for
    // that draw to finish before taking the new rows.
    SDL_Texture *texture = nullptr;
    SDL_Texture *spare = nullptr;
    // Each copy belongs to the texture of the same role; the two pairs must be swapped together,
    // or rows would be compared with the wrong texture.
    TextureCopy copy, spare_copy;
    int tex_w = 0, tex_h = 0;
    uint32_t *pixels = nullptr;
    // Counted in pixels, not bytes.
    size_t capacity = 0;
    int scale = 1;
    int aspect_w = 4, aspect_h = 3;
    int logical_w = 640;
    // Rectangles of the last drawn picture, used to draw it again and to record the geometry at
    // present time.
    PresentRect last_src{}, last_dst{};
    PresentOverlayFn overlay = nullptr;
    int last_upload_rows = 0;
    uint64_t real_frames = 0;  // frames presented (the burst files' frame numbers)
} sw;

// The pending screenshot request and the outcome of the last one. `lock`
// guards `path` and `pending`; it is taken by the thread that asks and by
// the present that takes the request, and never held while a picture is
// read or written. The outcome is atomic. present_screenshot_reset starts
// it over.
struct ShotRequest {
    std::mutex lock;
    std::string path;
    bool pending = false;
    // Goes up by one per finished request, so an asker can note the value first and wait for it to
    // change.
    std::atomic<uint64_t> completed{0};
    std::atomic<bool> ok{false};
};
ShotRequest shot_request;

// Bounds only the first allocation made by present_sw_init; a larger picture needs
// present_sw_pixels_reserve before it is drawn.
int staging_scale() { return std::clamp(sw.scale, 1, 4); }

// Must follow each change of scale or aspect and each new renderer, since the draw centres the
// picture with the cached logical_w.
void apply_logical_size() {
    if (!sw.renderer) return;
    sw.logical_w = present_sw_logical_width();
    SDL_RenderSetLogicalSize(sw.renderer, sw.logical_w, sw.scale * 480);
}

// Reads the renderer's whole output (not the logical area) as RGB rows,
// top row first.
bool read_output_rgb(std::vector<uint8_t> *rgb, int *w, int *h) {
    *w = *h = 0;
    if (!sw.renderer) return false;
    if (SDL_GetRendererOutputSize(sw.renderer, w, h) != 0 || *w <= 0 || *h <= 0) return false;
    try {
        rgb->resize(size_t(*w) * size_t(*h) * 3);
    } catch (const std::bad_alloc &) {
        return false;
    }
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(sw.renderer, &lw, &lh);
    // With a logical size set, SDL scales and offsets the viewport. It is switched off so the read
    // covers the whole output, bars included, and set again even when the read failed.
    if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(sw.renderer, 0, 0);
    SDL_RenderSetViewport(sw.renderer, nullptr);
    SDL_Rect all{0, 0, *w, *h};
    int rc = SDL_RenderReadPixels(sw.renderer, &all, SDL_PIXELFORMAT_RGB24, rgb->data(), *w * 3);
    if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(sw.renderer, lw, lh);
    return rc == 0;
}

void complete_shot(bool ok) {
    // Stored before the counter goes up, so a thread that sees the new count also sees this
    // result.
    shot_request.ok = ok;
    shot_request.completed.fetch_add(1);
}

// Adds this present's picture to a running burst.
void burst_frame() {
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    bool got = read_output_rgb(&rgb, &w, &h);
    bool ok = false;
    // Add returns true only on the frame that ends the burst, so a whole burst counts as one
    // completed request. A failed read passes null, which ends the burst early.
    if (present_shot_burst_add(got ? rgb.data() : nullptr, w, h, 'r', sw.real_frames, &ok)) complete_shot(ok);
}

void take_pending_screenshot() {
    // A running burst comes first; a request made meanwhile stays pending until a present after
    // the burst's end.
    if (present_shot_burst_running()) {
        burst_frame();
        return;
    }
    std::string path;
    if (!present_screenshot_take(&path)) return;
    if (present_shot_burst_length() > 0) {
        int w = 0, h = 0;
        // The size is fixed before the first frame, because each frame of the burst is compared
        // with it.
        if (!sw.renderer || SDL_GetRendererOutputSize(sw.renderer, &w, &h) != 0 || w <= 0 || h <= 0) {
            complete_shot(false);
            return;
        }
        present_shot_burst_start(path, w, h);
        // The present that takes the request also supplies frame 00.
        burst_frame();
        return;
    }
    complete_shot(present_sw_write_screenshot(path));
}

// Sends the picture's changed rows to the texture: all of them when the
// texture's content is unknown or the picture changed size (then also one
// black row under it, so linear filtering never reads stale rows), else the
// band from the first to the last row that differs from the copy.
bool upload_changed_rows(int w, int h) {
    const size_t n = size_t(w) * size_t(h);
    const uint32_t *src = sw.pixels;
    TextureCopy &c = sw.copy;
    if (!c.valid || w != c.w || h != c.h) {
        // Cleared before the upload, so a failure on the way leaves the texture marked unknown and
        // the next try sends everything.
        c.valid = false;
        if (c.pixels.size() < n) {
            try {
                c.pixels.resize(n);
            } catch (const std::bad_alloc &) {
                return false;
            }
        }
        SDL_Rect all{0, 0, w, h};
        if (SDL_UpdateTexture(sw.texture, &all, src, w * 4) != 0) return false;
        // The black row needs a texture row below the picture; a picture as high as the texture
        // has none.
        if (h < sw.tex_h) {
            static thread_local std::vector<uint32_t> black;
            if (black.size() < size_t(w)) black.assign(size_t(w), 0xFF000000u);
            SDL_Rect row{0, h, w, 1};
            SDL_UpdateTexture(sw.texture, &row, black.data(), w * 4);
        }
        std::memcpy(c.pixels.data(), src, n * 4);
        c.w = w;
        c.h = h;
        c.valid = true;
        sw.last_upload_rows = h;
        return true;
    }
    const size_t row_bytes = size_t(w) * 4;
    const uint32_t *held = c.pixels.data();
    int first = 0;
    // Finds the first differing row from the top, then the last from the bottom. If only rows 10
    // and 200 of 240 differ, rows 10 to 200 are sent, 191 in all, including the equal ones between
    // them.
    while (first < h && std::memcmp(src + size_t(first) * size_t(w), held + size_t(first) * size_t(w), row_bytes) == 0)
        first++;
    sw.last_upload_rows = 0;
    // Nothing differs: the texture already shows this picture and no upload is made.
    if (first == h) return true;
    int last = h - 1;
    // Needs no further bound, as row `first` is known to differ.
    while (last > first && std::memcmp(src + size_t(last) * size_t(w), held + size_t(last) * size_t(w), row_bytes) == 0)
        last--;
    const size_t off = size_t(first) * size_t(w);
    const int rows = last - first + 1;
    SDL_Rect band{0, first, w, rows};
    if (SDL_UpdateTexture(sw.texture, &band, src + off, w * 4) != 0) {
        // After a failed update the texture may not match the copy, so the next upload must be a
        // full one.
        c.valid = false;
        return false;
    }
    // Rows outside the band were equal already, so copying the band alone makes the copy match the
    // texture again.
    std::memcpy(c.pixels.data() + off, src + off, size_t(rows) * row_bytes);
    sw.last_upload_rows = rows;
    return true;
}

void forget_textures() {
    if (sw.texture) SDL_DestroyTexture(sw.texture);
    if (sw.spare) SDL_DestroyTexture(sw.spare);
    sw.texture = sw.spare = nullptr;
    // Resetting the copies with the textures keeps an old copy from vouching for a new, empty
    // texture. It also sets scale_mode back to -1.
    sw.copy = TextureCopy{};
    sw.spare_copy = TextureCopy{};
    sw.tex_w = sw.tex_h = 0;
}

}  // namespace

int present_sw_last_upload_rows() { return sw.last_upload_rows; }
// Both copies are cleared because draws alternate between the textures; clearing one would leave
// the other comparing against old content a frame later.
void present_sw_invalidate() {
    sw.copy.valid = false;
    sw.spare_copy.valid = false;
}

void present_sw_attach(SDL_Window *window) {
    // A renderer is bound to its window, so a new window drops the renderer, textures and staging
    // buffer, and the next init or draw builds them again. Scale, aspect and overlay are kept.
    if (sw.window && sw.window != window) present_sw_destroy();
    sw.window = window;
    if (!window) present_sw_destroy();
}

void present_sw_set_scale(int scale) {
    sw.scale = std::max(1, scale);
    apply_logical_size();
}
int present_sw_scale() { return sw.scale; }

void present_sw_set_aspect(int w, int h) {
    if (w <= 0 || h <= 0) return;
    sw.aspect_w = w;
    sw.aspect_h = h;
    apply_logical_size();
}

// Width that gives the set aspect at 480 rows per scale step, rounded down: scale 2 at 16:9 gives
// 2 * 16 * 480 / 9 = 1706. A result of 0 or less becomes 640.
int present_sw_logical_width() {
    int w = sw.aspect_h > 0 ? sw.scale * sw.aspect_w * 480 / sw.aspect_h : 0;
    return w > 0 ? w : 640;
}

// Tries up to four combinations: OpenGL with vsync, OpenGL without, then any driver with and
// without. The renderer is returned, not stored, so the caller owns it.
SDL_Renderer *present_sw_create_renderer(bool vsync, std::string *error) {
    if (!sw.window) {
        if (error) *error = "no window";
        return nullptr;
    }
    // The OpenGL render driver first; where it cannot be created (no GL on
    // the display) any driver SDL has, so the picture still shows.
    const char *drivers[2] = {"opengl", nullptr};
    for (const char *driver : drivers) {
        if (driver) SDL_SetHint(SDL_HINT_RENDER_DRIVER, driver);
        else SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
        for (int attempt = 0; attempt < 2; attempt++) {
            Uint32 flags = (vsync && attempt == 0) ? SDL_RENDERER_PRESENTVSYNC : 0;
            SDL_Renderer *r = SDL_CreateRenderer(sw.window, -1, flags);
            if (r) return r;
            // Without vsync the second attempt would repeat the same flags.
            if (!vsync) break;
        }
    }
    if (error) *error = SDL_GetError();
    return nullptr;
}

// Creates only what is not there yet, so it can be called again after a partial failure and goes
// on from there. The renderer must come first, because the textures are made from it.
int present_sw_init() {
    if (!sw.window) return -1;
    if (!sw.renderer) {
        std::string error;
        sw.renderer = present_sw_create_renderer(present_driver_vsync_mode() != 0, &error);
        if (!sw.renderer) {
            std::fprintf(stderr, "quorvanix: netplay SW present: SDL_CreateRenderer failed: %s\n", error.c_str());
            return -1;
        }
        apply_logical_size();
    }
    if (!sw.texture) {
        int s = sw.scale;
        if (present_sw_texture_ensure(640 * s, 576 * s) != 0) {
            std::fprintf(stderr, "quorvanix: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
            return -1;
        }
    }
    if (!sw.pixels) {
        size_t s = size_t(staging_scale());
        // 368640 is 640 * 576, the same base size as the textures; scale 3 reserves nine times
        // that, 3,317,760 pixels.
        if (!present_sw_pixels_reserve(368640 * s * s)) {
            std::fprintf(stderr, "quorvanix: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

int present_sw_texture_ensure(int w, int h) {
    if (!sw.renderer) return -1;
    if (sw.texture && sw.spare && w <= sw.tex_w && h <= sw.tex_h) return 0;
    // Each side keeps its larger value: a 1280 x 576 texture asked for 640 x 1152 becomes 1280 x
    // 1152, so alternating picture shapes do not recreate it each time.
    int nw = std::max(sw.tex_w, w), nh = std::max(sw.tex_h, h);
    // Both new textures are made before the old pair is released, so a failure leaves the old pair
    // and its copies in use.
    SDL_Texture *t[2] = {nullptr, nullptr};
    for (auto &one : t) {
        one = SDL_CreateTexture(sw.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, nw, nh);
        if (!one) {
            std::fprintf(stderr, "quorvanix: SDL_CreateTexture %dx%d failed: %s\n", nw, nh, SDL_GetError());
            if (t[0]) SDL_DestroyTexture(t[0]);
            return -1;
        }
    }
    // Read before forget_textures resets it; the new textures then get the same filter.
    int mode = sw.copy.scale_mode;
    forget_textures();
    sw.texture = t[0];
    sw.spare = t[1];
    if (mode >= 0) {
        for (SDL_Texture *one : t) SDL_SetTextureScaleMode(one, SDL_ScaleMode(mode));
        sw.copy.scale_mode = sw.spare_copy.scale_mode = mode;
    }
    sw.tex_w = nw;
    sw.tex_h = nh;
    return 0;
}

// Grows the staging buffer and keeps its content. The buffer may move, so a pointer taken earlier
// from present_sw_pixels must be fetched again.
bool present_sw_pixels_reserve(size_t count) {
    if (count <= sw.capacity && sw.pixels) return true;
    // A count whose size in bytes would wrap is refused before anything is
    // reallocated, so the old buffer stays whole.
    uint32_t *p = count > SIZE_MAX / sizeof(uint32_t)
                      ? nullptr
                      : static_cast<uint32_t *>(std::realloc(sw.pixels, count * sizeof(uint32_t)));
    if (!p) {
        std::fprintf(stderr, "quorvanix: failed to allocate %zu present pixels\n", count);
        return false;
    }
    sw.pixels = p;
    sw.capacity = count;
    return true;
}

uint32_t *present_sw_pixels() { return sw.pixels; }
size_t present_sw_pixels_capacity() { return sw.capacity; }
SDL_Renderer *present_sw_renderer() { return sw.renderer; }
SDL_Texture *present_sw_texture() { return sw.texture; }
void present_sw_texture_size(int *w, int *h) {
    if (w) *w = sw.tex_w;
    if (h) *h = sw.tex_h;
}

void present_sw_set_vsync(bool on) {
    if (sw.renderer) SDL_RenderSetVSync(sw.renderer, on ? 1 : 0);
}

void present_sw_destroy() {
    // Textures go before the renderer: SDL_DestroyRenderer frees the textures still attached to
    // it, which would leave these pointers dangling.
    forget_textures();
    if (sw.renderer) SDL_DestroyRenderer(sw.renderer);
    sw.renderer = nullptr;
    std::free(sw.pixels);
    sw.pixels = nullptr;
    sw.capacity = 0;
}

// Places the picture in logical coordinates. With k = 2, logical_w = 1706 and 224 lines, the 4:3
// box is 1280 wide at x = 213, its height is 960 * 224 / 240 = 896, and y = 32 centres it.
PresentRect present_sw_dest_rect(int k, int logical_w, int lines, bool four_three) {
    PresentRect r{};
    if (four_three) {
        r.w = k * 640;
        r.h = k * 480;
        r.x = (logical_w - k * 640) / 2;
        r.y = 0;
        // Fewer than 240 lines shrink the height in proportion and leave bars above and below. A
        // count of 0 or of 240 and more fills the whole height.
        if (lines >= 1 && lines <= 239) {
            r.h = std::max(1, k * 480 * lines / 240);
            r.y = (k * 480 - r.h) / 2;
        }
    } else {
        r = PresentRect{0, 0, logical_w, k * 480};
    }
    return r;
}

bool present_sw_draw(int w, int h, int lines, bool four_three, bool nearest) {
    if (!sw.renderer || !sw.texture) {
        if (present_sw_init() != 0 || !sw.renderer || !sw.texture) return false;
    }
    // Has to come before the swap and the upload, since it may replace both textures and mark
    // their copies unknown.
    if (present_sw_texture_ensure(std::max(w, 1), std::max(h, 1)) != 0) return false;
    if (!sw.pixels || w <= 0 || h <= 0 || size_t(w) * size_t(h) > sw.capacity) return false;
    // After the swap sw.texture is the one not drawn from last time. Its copy holds the picture
    // before the previous one, so the changed band is measured against that older picture.
    std::swap(sw.texture, sw.spare);
    std::swap(sw.copy, sw.spare_copy);
    if (!upload_changed_rows(w, h)) return false;
    int mode = nearest ? int(SDL_ScaleModeNearest) : int(SDL_ScaleModeLinear);
    // The filter is remembered per texture, so SDL is called only when it changes.
    if (mode != sw.copy.scale_mode) {
        SDL_SetTextureScaleMode(sw.texture, SDL_ScaleMode(mode));
        sw.copy.scale_mode = mode;
    }
    PresentRect d = present_sw_dest_rect(sw.scale, sw.logical_w, lines, four_three);
    SDL_SetRenderDrawColor(sw.renderer, 0, 0, 0, 255);
    // Clears the whole target, so the bars beside or above the picture hold no remains of earlier
    // frames.
    SDL_RenderClear(sw.renderer);
    SDL_Rect src{0, 0, w, h};
    SDL_Rect dst{d.x, d.y, d.w, d.h};
    SDL_RenderCopy(sw.renderer, sw.texture, &src, &dst);
    // Drawn after the picture so that it lies on top, and before the present, so screenshots
    // include it.
    if (sw.overlay) sw.overlay(sw.renderer);
    sw.last_src = PresentRect{0, 0, w, h};
    sw.last_dst = d;
    return true;
}

// Leaves last_src and last_dst alone, so a later held draw can still bring back the last picture.
bool present_sw_draw_blank() {
    if (!sw.renderer && present_sw_init() != 0) return false;
    if (!sw.renderer) return false;
    SDL_SetRenderDrawColor(sw.renderer, 0, 0, 0, 255);
    SDL_RenderClear(sw.renderer);
    if (sw.overlay) sw.overlay(sw.renderer);
    return true;
}

// Draws the last picture again without an upload, because SDL does not keep the back buffer's
// content across a present. It creates no renderer; without one it returns false.
bool present_sw_draw_held() {
    if (!sw.renderer) return false;
    SDL_SetRenderDrawColor(sw.renderer, 0, 0, 0, 255);
    SDL_RenderClear(sw.renderer);
    // The texture drawn last still holds the last frame.
    if (sw.texture && sw.last_src.w > 0 && sw.last_src.h > 0) {
        SDL_Rect src{sw.last_src.x, sw.last_src.y, sw.last_src.w, sw.last_src.h};
        SDL_Rect dst{sw.last_dst.x, sw.last_dst.y, sw.last_dst.w, sw.last_dst.h};
        SDL_RenderCopy(sw.renderer, sw.texture, &src, &dst);
    }
    if (sw.overlay) sw.overlay(sw.renderer);
    return true;
}

void present_sw_set_overlay(PresentOverlayFn fn) { sw.overlay = fn; }
PresentRect present_sw_last_dest() { return sw.last_dst; }

uint64_t present_sw_present_frame() {
    if (!sw.renderer) return 0;
    // Read before SDL_RenderPresent, after which the back buffer's content is undefined.
    take_pending_screenshot();
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(sw.renderer, &ow, &oh) != 0) ow = oh = 0;
    present_geometry_record(1, uint32_t(sw.scale), uint32_t(sw.last_src.w), uint32_t(sw.last_src.h), uint32_t(ow),
                            uint32_t(oh), uint32_t(sw.last_dst.w), uint32_t(sw.last_dst.h));
    const PresentClock &c = present_clock();
    uint64_t t0 = c.now();
    // Counted after the screenshot step, so a burst frame carries the number of frames presented
    // before it; the very first present is f0.
    sw.real_frames++;
    SDL_RenderPresent(sw.renderer);
    uint64_t t1 = c.now();
    present_timing_mark(true);
    // Covers the SDL_RenderPresent call alone, without the time spent on a screenshot.
    return t1 - t0;
}

uint64_t present_sw_frames_presented() { return sw.real_frames; }

bool present_screenshot_request(const std::string &path) {
    if (path.empty() || path.size() > 511) return false;
    std::lock_guard<std::mutex> guard(shot_request.lock);
    // A newer request replaces one not yet taken, so the two together complete once.
    shot_request.path = path;
    shot_request.pending = true;
    return true;
}

bool present_screenshot_take(std::string *path) {
    std::lock_guard<std::mutex> guard(shot_request.lock);
    // A null `path` leaves the request pending for the next taker.
    if (!shot_request.pending || !path) return false;
    *path = shot_request.path;
    shot_request.pending = false;
    return true;
}

bool present_screenshot_pending() {
    std::lock_guard<std::mutex> guard(shot_request.lock);
    return shot_request.pending;
}

void present_screenshot_served(bool ok) { complete_shot(ok); }

uint64_t present_screenshot_completed() { return shot_request.completed.load(); }
bool present_screenshot_last_ok() { return shot_request.ok.load(); }

void present_screenshot_reset() { record_reset(shot_request); }

// Saves what the current render target shows, overlay and bars included, so it must run after the
// draw and before the present.
bool present_sw_write_screenshot(const std::string &path) {
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    if (!read_output_rgb(&rgb, &w, &h)) return false;
    return present_png_file_write(path, rgb.data(), w, h);
}
