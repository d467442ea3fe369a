// The host's own "Game menu" of a multi-disc game: a disc chooser with an
// insert action and a resume action, drawn by the software menu into a
// 640x480 picture over the game. It serves when the in-game menu provider
// is not attached (no OpenGL, software renderer); the provider switches it
// off while attached. Opened by the OpenLauncher hotkey, the pad combo and
// the debug server; while open the frame end runs the Game menu loop.
// Main thread only.
#pragma once
#include <cstdint>

// Builds the menu once the disc roster is known (none for fewer than two
// discs); an earlier menu is destroyed first.
void host_media_menu_build();
// Whether the menu exists and is open.
bool host_game_menu_open();
// Opens it on the current disc; false when there is no menu, it is
// disabled or a netplay session runs.
bool host_media_open_game_menu();
void host_media_close_game_menu();
// Actions 1 back, 2 up, 3 down, 4 left, 5 right, 6 activate; others ignored.
void host_media_menu_input(int action, int repeat);
void host_media_enable_game_menu(int on);
// The insert action of the debug server: 1 on success, 0 otherwise (also
// when the menu is closed).
int host_media_menu_insert();
// The pointer, at (x, y) of the 640x480 picture: a click on a section
// opens it; on a row it takes the focus and acts as Enter does, except the
// disc chooser's row, which steps to the next disc (after the last, the
// first). 1 when the click landed on a line. The wheel moves the focus up
// (steps above 0) or down.
int host_media_menu_click(int x, int y);
void host_media_menu_wheel(int steps);
// The selection as the menu sets it: 1 when accepted.
int host_media_menu_select(int disc);
int host_media_menu_selection();
// While open: the 640x480 picture of the menu (0xAARRGGBB); else 0.
int host_media_menu_image(const uint32_t **pixels, int *width, int *height);
// The notice and caption shown (tests, the debug server).
const char *host_media_menu_notice();
const char *host_media_menu_caption();
// Forgets the menu (tests).
void host_media_menu_reset();
