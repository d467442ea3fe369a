// The launcher's font atlas and its UI style from the palette, rebuilt when
// the display scale changes.
#pragma once
#include <string>

#include "launcher/palette.h"

// Font arguments are file paths; a missing main font selects the UI
// library's built-in font, missing merged fonts are skipped.
void launcher_fonts_rebuild(const ThemePalette *palette, float scale, const char *main_font, const char *japanese_font,
                            const char *symbols_font, const char *emoji_font);
bool launcher_fonts_dirty();

// The four fonts of the launcher, by role.
enum LauncherFontRole { LAUNCHER_FONT_MAIN = 0, LAUNCHER_FONT_JAPANESE, LAUNCHER_FONT_SYMBOLS, LAUNCHER_FONT_EMOJI };
// A role's font file: its file in "assets/fonts/" beside the executable
// when that opens, else the system's packaged font of that role (Debian's
// fonts-lato, fonts-noto-cjk, fonts-noto-core, fonts-noto-color-emoji);
// empty when neither is there (the main role then uses the built-in font).
std::string launcher_font_path(LauncherFontRole role);
// Why the UI library must not be given face `face_index` of the font file
// at `path` (empty when it may): not a regular file, empty, a collection
// header or table directory pointing past the file, a table the rasteriser
// needs missing or shorter than its header says, a glyph location outside
// the glyph table, or FreeType unable to read the face or a glyph of
// `ranges` (pairs ending in 0; null for none), e.g. "its table 'glyf' lies
// past the end of the file". Without `atlas` (a font FreeType alone draws)
// only FreeType's reading is checked.
std::string launcher_font_problem(const char *path, int face_index, const unsigned short *ranges, bool atlas = true);
// The same, each file read once (by path, size and time) and a refusal told
// on stderr as "[launcher] font <path> refused: <reason>".
bool launcher_font_usable(const char *path, int face_index, const unsigned short *ranges, bool atlas = true);
void launcher_font_verdicts_reset();
// The face of a font collection whose family name contains `tag` (0 for a
// single font, or when none matches).
int launcher_font_face_index(const char *path, const char *tag);

struct ImGuiInputTextCallbackData;
// The text-field callback (for fields opened with the edit-callback flag)
// that keeps typed emoji as their placeholders, so they draw in colour;
// the cursor stays after what was typed. Returns 0.
int launcher_emoji_input_callback(ImGuiInputTextCallbackData *data);
// Typed text that holds characters above U+FFFF, which the UI library's
// 16-bit characters would turn into U+FFFD (and its text fields refuse the
// private-use placeholders): the window keeps it here instead of handing it
// over, and the focused field (opened with the always-callback flag as well)
// inserts it, as placeholders, at its cursor in this frame. Text typed after
// it in the same turn waits behind it, so the order stays. Main thread.
// True when the event's text was taken.
bool launcher_emoji_take_typed_text(const char *utf8);
// Drops what no field took in the last frame (called once per turn before
// the events are read).
void launcher_emoji_typed_text_clear();
// A two-letter region's flag from the sheet (its code as a tooltip), else
// "[XY]" in the muted colour; nothing for a code that is not two letters.
// The next item follows on the same line.
void launcher_draw_flag(const ThemePalette *palette, const char *code);
