// The launcher's main screen: header with the game's title and the view
// buttons, the body of the current view (the dashboard with the game page,
// the players' controller cards and the memory-card tiles; the settings,
// controller, mods and credits views), the footer with PLAY, and the
// dialogs. Drawn every frame from the model.
#pragma once
#include <string>
#include <vector>

#include "launcher/launcher_types.h"
#include "launcher/palette.h"
#include "launcher/ui/window.h"

struct LauncherCoverCache {
    std::string key;
    std::vector<LauncherTexture> textures;
    std::vector<std::string> paths;
    int index = 0;
    bool enlarged = false;
};

struct LauncherImages {
    LauncherTexture boxart{}, pad{}, brand{}, memcard{};
    LauncherTexture verdict[4]{};  // ok, warn, bad, none
    LauncherCoverCache covers;
};

void launcher_images_load(LauncherImages *images, const LauncherModel *model);
void launcher_images_free(LauncherImages *images);

void launcher_main_screen(LauncherModel *model, const ThemePalette *palette, LauncherImages *images, float width,
                          float height);

// One page of the page table.
struct LauncherSection {
    const char *name;
    int view;
    int column;  // 0 left, 1 right, 2 full width
    bool (*visible)(const LauncherModel *model);
    void (*draw)(LauncherModel *model, const ThemePalette *palette, LauncherImages *images, bool flag);
};
extern const LauncherSection g_launcher_pages[];
extern const int g_launcher_page_count;
const LauncherSection *launcher_find_section(const LauncherModel *model, const char *name);

// Where the controls were drawn in the last frame, by label (the text
// before any "##"), in logical units; the test script's "press:" uses it.
bool launcher_ui_item_center(const char *label, float *x, float *y);
// The rectangle (x0, y0, x1, y1) of a control drawn last frame and the right
// edge of the content region of the window or panel it was drawn in.
bool launcher_ui_item_rect(const char *label, float rect[4], float *content_right);
// Records the last drawn control under `label` for "press:" (the text
// before "##", or the id after a leading "##").
void launcher_ui_note_item(const char *label);

void launcher_section_header(const char *title, const ThemePalette *palette);
const char *launcher_ellipsize(const char *text, float width, char *out, size_t out_size);
