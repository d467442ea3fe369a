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
