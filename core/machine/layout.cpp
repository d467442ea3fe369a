/*
 * Builds the default table of guest addresses and sizes, used both to initialise the shared
 * guest_layout and to restore it on reset, so the two cannot drift apart. Interrupt delivery reads
 * its vector, boot handler and sentinel from that global each time.
 */
#include "core/machine/layout.h"

GuestLayout guest_layout_defaults() {
    GuestLayout g{};
    g.ram_size = 0x200000;
    g.bios_size = 0x80000;
    g.reset_vector = 0xBFC00000;
    g.exception_vector = 0x80000080;
    g.boot_exception_handler = 0xBFC00180;
    g.epc_sentinel = 0x80000048;
    g.shell_base = 0x80030000;
    g.kernel_copy_base = 0x500;

    g.bios_store_guards = 0;
    g.low16_site = {0x00000F00, 0xBFC10A00};
    const uint32_t zero_pcs[] = {0xBFC04EF0, 0x80012434, 0x800125AC, 0xBFC04E90, 0xBFC05164, 0xBFC0D634};
    // The count and the loop bound must both match the list above when an entry is added.
    g.zero_store_pc_count = 6;
    for (uint32_t i = 0; i < 6; ++i) g.zero_store_pcs[i] = zero_pcs[i];
    const GuestStoreSite zero_sites[] = {
        {0x80056EB4, 0xBFC3EEB4}, {0x800585E4, 0xBFC405E4}, {0x80058788, 0xBFC40788}, {0x80059C50, 0xBFC41C50}};
    g.zero_store_site_count = 4;
    for (uint32_t i = 0; i < 4; ++i) g.zero_store_sites[i] = zero_sites[i];
    g.memcard_evcb_guard = 0;
    g.memcard_evcb_site = {0x00001CE4, 0xBFC117E4};

    g.gp0_shell_site_enabled = 0;
    g.gp0_shell_site = {0x80050B1C, 0xBFC38B1C};

    g.d44_watch_enabled = 0;
    g.d44_watch_offset = 0x79D44;
    return g;
}

GuestLayout guest_layout = guest_layout_defaults();

void guest_layout_reset() { guest_layout = guest_layout_defaults(); }
