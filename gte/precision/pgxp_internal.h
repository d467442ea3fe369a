// Shared between the precision sources only.
#pragma once
#include <cstdint>

#include "gte/precision/pgxp.h"

uint64_t *pgxp_counter_array();
void pgxp_revalidate(PgxpShadowEntry &e, uint32_t value);
bool pgxp_entry_live(const PgxpShadowEntry &e);
void pgxp_store_reset_all();
void pgxp_nclip_reset_all();
void gte_screen_table_switch(int on);
void gte_screen_table_advance();
void gte_screen_table_reset_all();
void pgxp_rings_allocate();
void pgxp_rings_reset_all();
uint32_t pgxp_stamp_frame();
uint32_t pgxp_stamp_pc();
void pgxp_note_miss(uint32_t address, uint32_t word, const PgxpShadowEntry *e, uint8_t reason);
void pgxp_note_store(uint32_t address, uint32_t value, uint8_t opcode, uint8_t reg, const PgxpShadowEntry *src,
                     const PgxpShadowEntry *dst);
PgxpTriRecord *pgxp_next_triangle_record();
bool pgxp_shadow_entry_mapped(uint32_t address);

// A register's precise scalar value (CPU mode): usable for a guest value
// only while of the current generation and made for that value.
struct PgxpPrecise {
    double value;
    uint32_t guest;
    uint32_t generation;
};
// The register shadows: CPU (32 general registers, then HI, LO), GTE data
// and control, and the precise values of the same three sets.
struct PgxpRegisterShadows {
    PgxpShadowEntry *cpu, *gte_data, *gte_ctrl;
    PgxpPrecise *cpu_p, *data_p, *ctrl_p;
};
PgxpRegisterShadows pgxp_register_shadows();
// Installs the CPU-mode hooks into the core's service table and the GTE's
// after-command seam while the shadow is active; puts back what was there
// otherwise.
void pgxp_cpu_refresh_hooks();
