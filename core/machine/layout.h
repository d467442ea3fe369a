// Facts of the guest images the runtime depends on (address windows,
// placements, identity values and the guest addresses used by guards).
// The defaults are the values of the original machine images; the generator
// fills this record from the images it translated. Guards that watch
// addresses of one particular game or BIOS are off until configured.
#pragma once
#include <cstdint>

struct GuestStoreSite {
    uint32_t pc;   // guest pc of the store instruction
    uint32_t rom;  // ROM address whose word the RAM copy must still match
};

struct GuestLayout {
    // ---- memory ----
    uint32_t ram_size;            // 0x200000 (2 MiB)
    uint32_t bios_size;           // 0x80000
    uint32_t reset_vector;        // 0xBFC00000
    uint32_t exception_vector;    // 0x80000080 (LUI/ADDIU pair read at delivery)
    uint32_t boot_exception_handler;  // 0xBFC00180 while SR.BEV is set
    uint32_t epc_sentinel;        // 0x80000048
    uint32_t shell_base;          // 0x80030000
    uint32_t kernel_copy_base;    // 0x500

    // ---- BIOS word-store guards (only once the game has started) ----
    uint32_t bios_store_guards;   // 0 off (default), 1 on
    GuestStoreSite low16_site;    // drops stores into RAM bytes 0..15
    uint32_t zero_store_pc_count;
    uint32_t zero_store_pcs[8];   // stores at these pcs to word 0 are dropped
    uint32_t zero_store_site_count;
    GuestStoreSite zero_store_sites[8];
    // Memory-card event guard (also needs PSX_CRELL_CARD_EVCB_PROTECT=1...).
    uint32_t memcard_evcb_guard;  // 0 off (default)
    GuestStoreSite memcard_evcb_site;

    // ---- GP0 store of the shell whose packet source is a0 - 4 ----
    uint32_t gp0_shell_site_enabled;  // 0 off (default)
    GuestStoreSite gp0_shell_site;

    // ---- ring of word stores to one RAM word ----
    uint32_t d44_watch_enabled;   // 0 off (default)
    uint32_t d44_watch_offset;    // RAM offset watched
};

extern GuestLayout guest_layout;

// The defaults above (tests restore them).
GuestLayout guest_layout_defaults();
void guest_layout_reset();
