// Colour emoji in launcher texts. The UI library draws text from a
// monochrome atlas with 16-bit characters, so each distinct emoji sequence
// found in a text is rendered once into an RGBA bitmap, placed into the
// atlas as a coloured glyph under a private-use placeholder (U+E000 on,
// U+F8FF at most) and the sequence is replaced by its placeholder before the
// text is drawn. Text that leaves the launcher gets its sequences back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t LAUNCHER_EMOJI_FIRST = 0xE000;
constexpr int LAUNCHER_EMOJI_MAX = 1024;
constexpr size_t LAUNCHER_EMOJI_BYTES_MAX = 8388608;

// One to four bytes; a bad or cut sequence gives U+FFFD and one byte; 0 for
// an empty input.
size_t launcher_utf8_decode(const char *bytes, size_t length, uint32_t *cp);
size_t launcher_utf8_encode(uint32_t cp, char out[4]);
bool launcher_emoji_presentation(uint32_t cp);
bool launcher_emoji_text_default(uint32_t cp);
// Bytes of the emoji cluster that starts at `bytes`, or 0.
size_t launcher_emoji_cluster_length(const char *bytes, size_t length);
// The next sequence (clusters joined by U+200D) at or after `from`.
bool launcher_emoji_find(const char *text, size_t length, size_t from, size_t *start, size_t *out_length);

struct LauncherEmojiBitmap {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // RGBA, straight alpha, rows top first
};
// Renders one sequence at a pixel size; false when it cannot.
using LauncherEmojiRasterizer = bool (*)(const char *sequence, size_t length, int pixel_size, LauncherEmojiBitmap *out);
void launcher_emoji_set_rasterizer(LauncherEmojiRasterizer fn, const char *name);
const char *launcher_emoji_backend_name();

// Country flags from a sheet image: a 26 by 26 grid of cells, the row the
// first letter of the region code ('A' row 0), the column the second.
// Loaded once at start; a flag the sheet holds is drawn from it, any other
// flag pair goes to the rasteriser.
bool launcher_flag_sheet_load(const char *path);
bool launcher_flag_sheet_loaded();
bool launcher_flag_sheet_has(char letter1, char letter2);
// The cell resampled to `pixel_size` rows (its width keeps the cell's shape).
bool launcher_flag_sheet_render(char letter1, char letter2, int pixel_size, LauncherEmojiBitmap *out);
// The two letters of an 8-byte pair of regional indicators.
bool launcher_flag_pair_letters(const char *sequence, size_t length, char *letter1, char *letter2);
void launcher_flag_sheet_forget();  // tests
// A sequence's bitmap: a flag the sheet holds from the sheet, else the
// rasteriser's.
bool launcher_emoji_render(const char *sequence, size_t length, int pixel_size, LauncherEmojiBitmap *out);

struct LauncherEmojiGlyph {
    std::vector<char> sequence;
    uint32_t code_point;
    LauncherEmojiBitmap bitmap;
    bool has_bitmap;
    int atlas_rect;  // -1 none
};

// The placeholder of a sequence (registering it), or 0 when it has none.
uint32_t launcher_emoji_glyph(const char *sequence, size_t length);
// Copies with sequences replaced by placeholders / placeholders by their
// sequences; always terminated, never split a placeholder.
void launcher_emoji_text(const char *text, char *out, size_t out_size);
void launcher_emoji_text_restore(const char *text, char *out, size_t out_size);

// The registry, for the atlas steps of the font rebuild.
std::vector<LauncherEmojiGlyph> &launcher_emoji_glyphs();
// Renders every glyph again at `size` when it changed (within the byte limit).
void launcher_emoji_render_all(int size);
bool launcher_emoji_fonts_dirty();
void launcher_emoji_clear_dirty();
void launcher_emoji_reset();  // tests
