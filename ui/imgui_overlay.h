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

// Draws the open menu for an output of width x height pixels with the GL
// context that is current; nothing for a closed menu or a size of 0 or less.
void ui_menu_render(OverlayMenu *menu, int width, int height);
void ui_menu_release_gl();
// The window's size for an output (the rule the drawing uses), and whether
// it shows two panes.
void ui_menu_window_size(int width, int height, int *window_width, int *window_height, bool *two_panes);
// Value text of a row as the ImGui overlay shows it.
void ui_menu_value_text(const OverlayMenu *menu, const OverlayMenuItem *item, char *out, size_t size);
// The real-time notice countdown of one drawn frame (delta seconds).
void ui_menu_notice_tick(OverlayMenu *menu, double delta_seconds);
