// Text translation: TOML tables in a "translations" folder replace the
// game's Shift-JIS strings while it runs. A source string is found by the
// key of its exact bytes in guest RAM; its replacement is written in
// full-width characters below the stack and the argument register is
// pointed there at the entry of the function that prints it. Glyph labels,
// in-place messages and separators are written at fixed guest addresses
// once their source bytes appear, and VRAM glyph patches after uploads.
// The "xlate" debug command reports and drives all of it.
//
// Everything runs on the thread that runs the guest, the GPU and the debug
// commands; the tables are still guarded by one lock (see xlate_state.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The key of a source string: FNV-1a 64 from the program's basis.
uint64_t xlate_hash(const void *bytes, size_t length);

// Hexadecimal text: digit pairs, no separators, a trailing single digit
// ignored; any other character gives an empty result. Words are two bytes,
// the first low; an odd byte count gives none.
std::vector<uint8_t> xlate_hex_bytes(const std::string &text);
std::vector<uint16_t> xlate_hex_words(const std::string &text);

// What the hook needs of the machine, installed by the host: guest RAM and
// its mirror mask, the reference text image, and single VRAM pixels
// through the renderer backend. Null members switch that part off.
struct XlateMachine {
    uint8_t *ram = nullptr;
    const uint32_t *ram_mask = nullptr;  // read at each access (the RAM size may change)
    // A byte stored into guest RAM as every host writer stores it (the
    // store count, watches and the code epoch move); null writes `ram`
    // directly (tests without a machine).
    void (*ram_write8)(uint32_t address, uint8_t value) = nullptr;
    void (*text_image_patch)(uint32_t address, const uint8_t *bytes, uint32_t length) = nullptr;
    uint16_t (*vram_read)(int x, int y) = nullptr;
    void (*vram_write)(int x, int y, uint16_t pixel) = nullptr;
};
void xlate_set_machine(const XlateMachine &machine);

// Start-up: the language (PSX_LANG, else `default_language` when not
// empty), the folder `base_folder`/translations, the capture switch
// (PSX_XLATE_CAPTURE), then the tables.
void xlate_init(const std::string &base_folder, const std::string &default_language);
// The language once the player's choices are settled (PSX_LANG still
// wins); the tables are reloaded when it changed. Null counts as empty.
void xlate_set_language(const char *language);

// The function-entry hook: `gpr` is the guest's register file (a0..a3 are
// looked at and may be pointed at a replacement; sp and ra are read).
void xlate_on_function_entry(uint32_t *gpr, uint32_t function_address);
// After a CPU-to-VRAM transfer: patches inside the rectangle are written.
void xlate_on_vram_upload(int x, int y, int w, int h);
// Writes the patches inside the rectangle (every patch with force) whose
// source pixels are in place; the number written.
uint32_t xlate_apply_vram_patches(int x, int y, int w, int h, bool force);

// The "xlate" debug command: writes a JSON value for the sub-command (null
// means "stats") and returns its length; 0 when text is null or size < 1.
int xlate_command(const char *sub, char *text, size_t size);

// The languages the translation folder `base_folder`/translations has texts
// for: the language keys of its [[entry]] tables (two or three lower-case
// letters with a text), English first and the others by code. Files that cannot be read are
// skipped; no folder gives none.
std::vector<std::string> xlate_folder_languages(const std::string &base_folder);

// Whether the tables apply now, and the language in force.
bool xlate_applying();
std::string xlate_language();
// Back to the state before xlate_init: no folder, no tables, no captures,
// counters 0, capture off, the machine record kept (tests).
void xlate_reset();
// Times the string of `key` was captured (0 when it is not in the list).
uint64_t xlate_captured_count(uint64_t key);
// Capture on or off (tests; the run takes it from PSX_XLATE_CAPTURE).
void xlate_set_capture(bool on);
// Forget the cached PSX_XLATE_LE and PSX_XLATE_ALLOW_NUL values (tests).
void xlate_forget_switches();
