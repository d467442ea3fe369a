/* Level 3, the ember forge, the second world on disc 2: cracked basalt
   floors, glowing brick walls, amber gems, and hazards that patrol in
   pairs. */
#include "level_common.h"

static void make_textures(const LevelServices* s, uint32_t floor_x, uint32_t wall_x, uint32_t gem_x) {
  level_seed = 3;
  /* Basalt slabs with thin glowing cracks. */
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      int n = (int)(level_rand() & 3);
      int crack = ((x * 3 + y * 7) % 41) == 0 || ((x * 11 + y * 2) % 53) == 0;
      int seam = (x % 32 == 0) || (y % 32 == 0);
      level_tex[y * 64 + x] = crack ? level_rgb(31, 14 + n, 2) : seam ? level_rgb(4, 3, 3) : level_rgb(8 + n, 7 + n, 7 + n);
    }
  s->upload(floor_x, 0, 64, 64, level_tex);
  /* Bricks lit from within: hot cores, dark mortar. */
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      int row = y / 8, shift = (row & 1) * 8;
      int mortar = (y % 8 == 0) || ((x + shift) % 16 == 0);
      int n = (int)(level_rand() & 3);
      int cx = (x + shift) % 16 - 8, cy = y % 8 - 4;
      int heat = 12 - (cx * cx + cy * cy * 4) / 6;
      if (heat < 0) heat = 0;
      level_tex[y * 64 + x] = mortar ? level_rgb(3, 2, 2) : level_rgb(14 + heat + n, 5 + heat / 2 + n, 3);
    }
  s->upload(wall_x, 0, 64, 64, level_tex);
  level_gem_texture(31, 22, 6);
  s->upload(gem_x, 0, 64, 64, level_tex);
}

static void setup(const LevelServices* s, LevelMap* map) {
  map->sky_rgb = 0x040818;
  map->wall_rgb = 0x7090C0;
  map->gem_rgb = 0x20B0FF;
  map->hud_rgb = 0x60C0FF;
  /* Hazards pair up: two go east-west, two north-south, the pairs in
     opposite phase. */
  for (uint32_t i = 0; i < map->hazard_count; ++i) {
    Hazard* h = &map->hazards[i];
    int32_t speed = (i & 2) ? -8 : 8;
    h->dx = (i & 1) ? 0 : speed;
    h->dz = (i & 1) ? speed : 0;
    h->angle = s->sin((int32_t)i * 1300) & 4095;
  }
}

/* The walls' glow flickers like a forge. */
static void update(const LevelServices* s, LevelMap* map, uint32_t tick) {
  int32_t k = 150 + (s->sin((int32_t)tick * 70) >> 7) + (s->sin((int32_t)tick * 23) >> 8);
  map->wall_rgb = (uint32_t)(k / 2) | (uint32_t)(k * 3 / 4) << 8 | (uint32_t)k << 16;
  level_move_hazards(map);
}

static const LevelApi api = {LEVEL_MAGIC, "EMBER FORGE", "cdrom:\\LEVEL3.DAT;1", 0, make_textures, setup, update};

__attribute__((section(".text.start"))) const LevelApi* level_entry(void) { return &api; }
