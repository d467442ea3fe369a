/* Level 1, the moss garden: grassy flagstones, mossy stone walls, emerald
   gems, no hazards. */
#include "level_common.h"

static void make_textures(const LevelServices* s, uint32_t floor_x, uint32_t wall_x, uint32_t gem_x) {
  level_seed = 1;
  /* Flagstones of four sizes with moss in the joints. */
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      int joint = (x % 32 == 0) || (y % 32 == 0) || ((y / 32) == 0 && x % 32 == 16 && y % 32 > 8);
      int n = (int)(level_rand() & 7);
      level_tex[y * 64 + x] = joint ? level_rgb(6 + n / 2, 14 + n, 4) : level_rgb(15 + n, 17 + n, 12 + n / 2);
    }
  s->upload(floor_x, 0, 64, 64, level_tex);
  /* Stone courses, offset every other row, with green streaks. */
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      int row = y / 16, shift = (row & 1) * 16;
      int mortar = (y % 16 == 0) || ((x + shift) % 32 == 0);
      int n = (int)(level_rand() & 7);
      int moss = ((x * 7 + y * 3) % 23) < 3;
      level_tex[y * 64 + x] =
          mortar ? level_rgb(8, 9, 7) : moss ? level_rgb(8 + n, 18 + n, 6) : level_rgb(17 + n, 17 + n, 15 + n);
    }
  s->upload(wall_x, 0, 64, 64, level_tex);
  level_gem_texture(6, 31, 12);
  s->upload(gem_x, 0, 64, 64, level_tex);
}

static void setup(const LevelServices* s, LevelMap* map) {
  (void)s;
  map->sky_rgb = 0x101808;
  map->wall_rgb = 0x90A890;
  map->gem_rgb = 0x40FF60;
  map->hud_rgb = 0x80FF80;
}

/* The gems' glow breathes between emerald and a paler green. */
static void update(const LevelServices* s, LevelMap* map, uint32_t tick) {
  int32_t k = 160 + (s->sin((int32_t)tick * 24) >> 6);
  map->gem_rgb = 0x40u | (uint32_t)(k + 60) << 8 | (uint32_t)(k / 2) << 16;
  level_move_hazards(map);
}

static const LevelApi api = {LEVEL_MAGIC, "MOSS GARDEN", "cdrom:\\LEVEL1.DAT;1", 0, make_textures, setup, update};

__attribute__((section(".text.start"))) const LevelApi* level_entry(void) { return &api; }
