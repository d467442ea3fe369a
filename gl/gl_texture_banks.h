// Mod texture banks on the OpenGL renderer: one R16UI texture per bank id
// (1..65535), made on first use from the texels the mod runtime supplies,
// and the current bank that textured draws sample in place of video
// memory. Each entry syncs with the render thread first; the state is
// read by the draw path on whichever thread draws, between those syncs.
#pragma once
#include <cstdint>

// Where a bank's texels come from (the mod runtime's bank fetch): texels in
// the GPU's video-memory word format, or null.
using GlTextureBankSource = const uint16_t *(*)(uint32_t id, int32_t *width, int32_t *height);
void gl_set_texture_bank_source(GlTextureBankSource source);
// The mod runtime's rule for a draw from the selected bank (state word,
// sampling mode); without one every draw may use it.
using GlTextureBankDrawRule = int (*)(int bank_selected, int32_t state_word, uint32_t mode);
void gl_set_texture_bank_draw_rule(GlTextureBankDrawRule rule);
// Whether banks may be drawn under dual raster: a title profile that is
// active and needs texture banks allows them (the mod runtime's answer;
// without a rule they are refused).
using GlTextureBankDualRule = int (*)();
void gl_set_texture_bank_dual_rule(GlTextureBankDualRule rule);

// Selects bank `index` (low 16 bits) for the next draws, 0 for none: 1 done,
// 0 refused (no pipeline, HD texture mode on, dual raster without a title
// profile that needs banks, no texels, or a GL error making the texture).
int gl_select_texture_bank(uint32_t index);
// The same, marking that the bank carries its own palette rows when the
// index is not 0.
int gl_select_texture_bank_live_clut(int index);
// Drops the textures of banks first..first+count-1 (nothing for first 0,
// count 0, or a range past 65535).
void gl_forget_texture_bank_range(uint32_t first, uint32_t count);
// 1 when banks can be drawn: the pipeline is up, HD texture mode is off
// and dual raster is off or allowed by the title profile.
int gl_texture_banks_usable();
// The current bank's texture for a draw with `filter` (0 when none, or when
// the rule refuses it); whether the current bank has its own palette.
unsigned gl_texture_bank_for_draw(int filter);
int gl_texture_bank_live_clut();
// Number of bank textures held (for reports and tests).
int gl_texture_bank_texture_count();
