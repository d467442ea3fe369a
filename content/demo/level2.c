/* Level 2, the crystal cavern: dark slate tiles, violet crystal walls, ice
   blue gems, and spiked hazards that patrol back and forth. */
#include "level_common.h"

static void make_textures(const LevelServices* s, uint32_t floor_x, uint32_t wall_x, uint32_t gem_x) {
  level_seed = 2;
  /* Slate tiles with bevelled edges. */
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      int ex = x % 16, ey = y % 16;
      int n = (int)(level_rand() & 3);
      int edge = ex == 0 || ey == 0 ? -5 : ex == 15 || ey == 15 ? -3 : ex == 1 || ey == 1 ? 4 : 0;
      level_tex[y * 64 + x] = level_rgb(9 + n + edge, 11 + n + edge, 16 + n + edge);
    }
  s->upload(floor_x, 0, 64, 64, level_tex);
  /* Crystal: diagonal bands of violet with bright veins. */
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      int band = ((x + 2 * y) / 8) & 3;
      int vein = ((x * 5 + y * 9) % 37) < 2;
      int n = (int)(level_rand() & 3);
      level_tex[y * 64 + x] = vein ? level_rgb(28, 24, 31) : level_rgb(12 + band * 3 + n, 6 + band + n, 20 + band * 2);
    }
  s->upload(wall_x, 0, 64, 64, level_tex);
  level_gem_texture(12, 26, 31);
  s->upload(gem_x, 0, 64, 64, level_tex);
}

static void setup(const LevelServices* s, LevelMap* map) {
  map->sky_rgb = 0x180808;
  map->wall_rgb = 0xB07090;
  map->gem_rgb = 0xFFC040;
  map->hud_rgb = 0xFFB0C0;
  /* Hazards alternate between east-west and north-south patrols, each
     starting at its own point of a slow swing. */
  for (uint32_t i = 0; i < map->hazard_count; ++i) {
    Hazard* h = &map->hazards[i];
    h->dx = (i & 1) ? 0 : 9;
    h->dz = (i & 1) ? 9 : 0;
    h->angle = s->sin((int32_t)i * 900) & 4095;
  }
}

static void update(const LevelServices* s, LevelMap* map, uint32_t tick) {
  (void)s;
  (void)tick;
  level_move_hazards(map);
}

static const LevelApi api = {LEVEL_MAGIC, "CRYSTAL CAVERN", "cdrom:\\LEVEL2.DAT;1", 1, make_textures, setup, update};

__attribute__((section(".text.start"))) const LevelApi* level_entry(void) { return &api; }
