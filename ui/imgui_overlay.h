// The "Game menu" drawn with Dear ImGui over the presented frame: a dark
// layer, a centred window with the title, the sections and the rows of the
// current page, a footer with the input hints and the notice, and a
// "Resume" button. The overlay has its own ImGui context and OpenGL 3
// backend, made at the first draw and released by ui_menu_release_gl; it
// always restores the ImGui context that was current before, so the
// launcher's context is never disturbed. It only draws: the menu core's
// state comes from the provider. Called under the provider's mutex.
#pragma once
#include <cstddef>

struct OverlayMenu;
struct OverlayMenuItem;
struct ThemePalette;
struct SDL_MouseWheelEvent;
union SDL_Event;

// Draws the open menu for an output of width x height pixels with the GL
// context that is current; nothing for a closed menu or a size of 0 or less.
void ui_menu_render(OverlayMenu *menu, int width, int height);
void ui_menu_release_gl();
// The window's size for an output (the rule the drawing uses), and whether
// it shows two panes.
void ui_menu_window_size(int width, int height, int *window_width, int *window_height, bool *two_panes);
// Value text of a row as the ImGui overlay shows it.
void ui_menu_value_text(const OverlayMenu *menu, const OverlayMenuItem *item, char *out, size_t size);
// Pointer input for the open menu: a mouse motion, button or wheel event
// of the game window, with the factors from the window's units (points) to
// the drawing's pixels (the window's pixel/point ratio, 2 on a HiDPI
// display). Positions, the wheel's among them, are scaled by them; clicks
// act on the next drawn frame. Called under the provider's mutex.
void ui_menu_pointer_event(const SDL_Event *event, float scale_x, float scale_y);
// Forgets the pointer (a new provider), or only its buttons and wheel (the
// menu opened: what was held while it was closed does not act on it).
void ui_menu_pointer_reset();
void ui_menu_pointer_release();
// The wheel amount of an event in steps (fractions from a precise wheel),
// with a flipped direction undone; dx counts the way ImGui's horizontal
// wheel does.
void ui_wheel_steps(const SDL_MouseWheelEvent *wheel, float *dx, float *dy);
// The factors from window units to drawing pixels: pixel size over window
// size per axis, 1 where a size is unknown (0 or less).
void ui_pointer_scale(int window_w, int window_h, int pixel_w, int pixel_h, float *scale_x, float *scale_y);
// The pointer the next frame takes (tests): its position in pixels (both
// -FLT_MAX when unknown), the wheel steps waiting, and whether the left
// button counts as held.
void ui_menu_pointer_state(float *x, float *y, float *wheel_x, float *wheel_y, bool *left_held);
// The real-time notice countdown of one drawn frame (delta seconds).
void ui_menu_notice_tick(OverlayMenu *menu, double delta_seconds);
