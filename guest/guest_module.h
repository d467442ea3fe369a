// The record a generated game module carries beside its functions: table
// counts, windows and the identity of the image it was generated from. The
// runtime reads these instead of assuming facts about the image.
#pragma once
#include <cstdint>

#include "core/dispatch.h"

struct GuestModuleLayout {
    uint32_t codegen_identity;   // generator version and options
    uint32_t row_count, entry_rows, label_rows;
    uint32_t index_first_pc, index_last_pc;  // KSEG0, inclusive
    uint32_t text_phys_lo, text_span;        // phys - lo <= span is game text
    uint32_t image_base, image_size;         // the image as loaded (KSEG0, bytes)
    uint32_t crc32, word_sum;
    const char *sha256;                      // 64 lower-case hexadecimal characters
    const MainExeRow *rows;
    const MainExeRow *(*find)(uint32_t pc);
    uint8_t *image;                          // reference copy of the loaded image
};

// Makes a module the game's main executable: its lookup, text window and
// reference image. Call after memory reset (the reference image is part of
// the memory state).
void guest_module_install(const GuestModuleLayout &m);
// Removes the main-executable tables (everything runs in the interpreter).
void guest_module_uninstall();
