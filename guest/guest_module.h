// The record a generated game module carries beside its functions: table
// counts, windows and the identity of the image it was generated from. The
// runtime reads these instead of assuming facts about the image.
#pragma once
#include <cstdint>

#include "core/bios/bios_backend.h"
#include "core/exec/dispatch.h"
#include "core/machine/services.h"

// Overlay tables: each row one variant of one guest pc (a function of one
// overlay image), selected by the CRC-32 of the guest bytes of its range.
struct OverlayStaticRow {
    const OverlayRange *ranges;
    uint32_t range_count;
    uint32_t hash;
    GuestFn fn;
};
struct OverlayStaticPc {
    uint32_t addr;      // KSEG0 pc
    uint32_t first;     // first row in the table
    uint32_t variants;  // rows for this pc
};
// The host function of the variant whose code is in RAM now, or null.
GuestFn guest_overlay_pick(const OverlayStaticRow *rows, const OverlayStaticPc *pcs, uint32_t pc_count, uint32_t pc);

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
    uint32_t code_size;                      // bytes of it holding translated code (from image_base)
    GuestFn (*overlay_find)(uint32_t pc);    // null when the game has no overlays
    uint32_t overlay_images;
    // The widescreen sites the generated code asks the runtime about
    // (physical, sorted); a site armed later that is not among them stays
    // vanilla in generated code.
    const uint32_t *ws_sites;
    uint32_t ws_site_count;
};

// Makes a module the game's main executable: its lookup, text window and
// reference image. Call after memory reset (the reference image is part of
// the memory state).
void guest_module_install(const GuestModuleLayout &m);
// Removes the main-executable tables (everything runs in the interpreter).
void guest_module_uninstall();

// The generated BIOS: its static table, the backend record (the built-in
// backend, bundled) and the dispatcher's folding facts of that image. The
// main-text fields of `exec` are not used (the game module sets them).
struct GuestBiosLayout {
    uint32_t codegen_identity;
    const BiosStaticRow *table;
    uint32_t table_rows;
    const BiosBackend *backend;
    ExecLayout exec;
    // Facts of the image for the machine layout record (core/machine/layout.h).
    uint32_t bios_size, reset_vector, exception_vector, shell_base, kernel_copy_base;
};

// Makes a generated BIOS the active backend and its table the dispatcher's.
// Call after the engine reset (which empties the registry).
void guest_bios_install(const GuestBiosLayout &b);
void guest_bios_uninstall();
