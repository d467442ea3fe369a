// The software present: the game window's SDL 2D renderer, the streaming
// texture and the staging pixel buffer, the placement of the guest picture
// in the window, the present itself and its screenshots. Used when no
// OpenGL presentation is active. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

// Attaches the game window (null detaches and destroys what exists).
void present_sw_attach(SDL_Window *window);
// The live internal scale the texture and logical size follow (1..).
void present_sw_set_scale(int scale);
int present_sw_scale();
// The display aspect the logical presentation follows (default 4:3).
void present_sw_set_aspect(int w, int h);
// Logical width: scale * aspect_w * 480 / aspect_h (640 when not positive).
int present_sw_logical_width();

// Creates whatever is missing of renderer, texture and staging buffer;
// 0 on success, -1 on failure (at once without a window).
int present_sw_init();
// Creates the renderer only: with vsync when asked, once more without when
// that fails; the SDL renderer driver "opengl" is preferred, any other is
// taken when it cannot be created. Null with the SDL error on failure.
SDL_Renderer *present_sw_create_renderer(bool vsync, std::string *error);
// Grows the texture to at least w x h (sizes only grow); 0 on success.
int present_sw_texture_ensure(int w, int h);
// Grows the staging buffer to at least `count` pixels; true when it fits.
bool present_sw_pixels_reserve(size_t count);
uint32_t *present_sw_pixels();
size_t present_sw_pixels_capacity();
SDL_Renderer *present_sw_renderer();
SDL_Texture *present_sw_texture();
void present_sw_texture_size(int *w, int *h);
// Switches the renderer's vsync (when a renderer exists).
void present_sw_set_vsync(bool on);
// Destroys texture and renderer, frees the staging buffer.
void present_sw_destroy();

// Where a w x h guest picture with `lines` display lines goes inside the
// logical presentation (scale k, logical width L). With the 4:3 framing a
// 640k x 480k box centred horizontally, shorter displays (1..239 lines)
// centred vertically at their share of 240 lines; otherwise the whole
// logical area.
struct PresentRect {
    int x, y, w, h;
};
PresentRect present_sw_dest_rect(int k, int logical_w, int lines, bool four_three);

// Draws the picture of the staging buffer (w x h pixels, 0xFFRRGGBB) into
// the renderer: upload, a black row below it, clear, copy into the
// destination rectangle, then the overlay drawer. False when nothing could
// be drawn (the caller skips the present).
bool present_sw_draw(int w, int h, int lines, bool four_three, bool nearest);
// Rows of the picture the last draw sent to the texture (only the band
// that changed since the previous draw; all rows after a size change).
int present_sw_last_upload_rows();
// Forgets what the texture holds: the next draw uploads every row.
void present_sw_invalidate();
// Clears to black and draws the overlay only (a display that is off).
bool present_sw_draw_blank();
// The last frame drawn again where it was, with the overlay on top (black
// when none was drawn yet); false without a renderer.
bool present_sw_draw_held();
// The overlay drawn over every software frame (the on-screen display).
using PresentOverlayFn = void (*)(SDL_Renderer *renderer);
void present_sw_set_overlay(PresentOverlayFn fn);
// The last source and destination of a drawn frame.
PresentRect present_sw_last_dest();

// Presents the renderer's frame: a pending screenshot first, then the
// present-timing sample and geometry, SDL's present and the completion
// stamp. Returns the ticks the present took.
uint64_t present_sw_present_frame();
// Frames presented so far (the frame numbers of burst screenshot files).
uint64_t present_sw_frames_presented();

// Screenshots of the presented window picture (PNG, RGB). A request is
// taken at the next software present; the completion counter rises by one
// per request taken, the result says whether the file was written.
bool present_screenshot_request(const std::string &path);
uint64_t present_screenshot_completed();
// For a present path other than this one (the OpenGL window): takes the
// pending request (true with its path); the caller writes the file and
// reports the result with present_screenshot_served.
bool present_screenshot_take(std::string *path);
bool present_screenshot_pending();
void present_screenshot_served(bool ok);
bool present_screenshot_last_ok();
// Forgets a pending request and the outcome and count of the last ones
// (tests; never while another thread may ask for one).
void present_screenshot_reset();
// Reads the renderer's whole output back and writes it as PNG.
bool present_sw_write_screenshot(const std::string &path);
