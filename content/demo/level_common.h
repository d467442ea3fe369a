/* Helpers the level overlays share (each overlay carries its own copy):
   a small random generator and a 64x64 texture buffer. */
#ifndef QV_DEMO_LEVEL_COMMON_H
#define QV_DEMO_LEVEL_COMMON_H

#include "level_api.h"

static uint16_t level_tex[64 * 64];
static uint32_t level_seed;

static inline uint32_t level_rand(void) {
  level_seed = level_seed * 1103515245u + 12345u;
  return level_seed >> 16;
}

static inline uint16_t level_rgb(int r, int g, int b) {
  if (r < 0) r = 0;
  if (g < 0) g = 0;
  if (b < 0) b = 0;
  if (r > 31) r = 31;
  if (g > 31) g = 31;
  if (b > 31) b = 31;
  uint16_t c = (uint16_t)(r | g << 5 | b << 10);
  return c ? c : 0x0421; /* 0 would be transparent */
}

/* A gem texture: bright facets radiating from the centre in the given
   colour. */
static inline void level_gem_texture(int r, int g, int b) {
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      int dx = x - 32, dy = y - 32;
      int facet = ((dx > 0) ^ (dy > 0)) + 2 * ((dx > 0 ? dx : -dx) > (dy > 0 ? dy : -dy));
      int k = 10 + facet * 5 + (int)(level_rand() & 3);
      level_tex[y * 64 + x] = (uint16_t)(level_rgb(r * k / 24, g * k / 24, b * k / 24) | 0x8000u);
    }
}

/* Hazards bounce off walls and water along their axis. */
static inline void level_move_hazards(LevelMap* map) {
  for (uint32_t i = 0; i < map->hazard_count; ++i) {
    Hazard* h = &map->hazards[i];
    int32_t nx = h->x + h->dx, nz = h->z + h->dz;
    int32_t lead_x = nx + (h->dx > 0 ? 110 : h->dx < 0 ? -110 : 0);
    int32_t lead_z = nz + (h->dz > 0 ? 110 : h->dz < 0 ? -110 : 0);
    int32_t cx = lead_x / TILE, cz = lead_z / TILE;
    if (lead_x < 0 || lead_z < 0 || cx >= MAP_W || cz >= MAP_H || map->cells[cz][cx] == CELL_WALL ||
        map->cells[cz][cx] == CELL_WATER) {
      h->dx = -h->dx;
      h->dz = -h->dz;
    } else {
      h->x = nx;
      h->z = nz;
    }
    h->angle += 90;
  }
}

#endif
