/* Interface between the demo and its level overlays. Every level is a code
   blob linked at LEVEL_ADDR, loaded from the disc over the previous one; its
   first word is the entry function, which returns the level's table. The
   level's map comes from a data file on the disc that the main program reads
   and parses into a LevelMap. */
#ifndef QV_DEMO_LEVEL_API_H
#define QV_DEMO_LEVEL_API_H

#include <stdint.h>

#define LEVEL_ADDR 0x80100000u
#define LEVEL_SIZE 0x4000u
#define LEVEL_MAGIC 0x4C565144u /* "DQVL" */

#define MAP_W 16
#define MAP_H 16
#define TILE 256 /* world units per map cell */
#define MAX_GEMS 16
#define MAX_HAZARDS 6

enum { CELL_FLOOR = 0, CELL_WALL = 1, CELL_WATER = 2, CELL_PAD = 3 };

typedef struct Hazard {
  int32_t x, z;    /* world position */
  int32_t dx, dz;  /* velocity per frame */
  int32_t angle;
} Hazard;

typedef struct LevelMap {
  uint8_t cells[MAP_H][MAP_W];
  uint32_t gem_count;
  int32_t gem_x[MAX_GEMS], gem_z[MAX_GEMS];
  uint8_t gem_taken[MAX_GEMS];
  int32_t start_x, start_z;
  uint32_t hazard_count;
  Hazard hazards[MAX_HAZARDS];
  /* Colours (0xBBGGRR) the level chooses. */
  uint32_t sky_rgb, fog_rgb, wall_rgb, gem_rgb, hud_rgb;
} LevelMap;

/* What the main program lends an overlay. */
typedef struct LevelServices {
  void (*upload)(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* pixels);
  int32_t (*sin)(int32_t angle);
  int32_t (*cos)(int32_t angle);
  void (*print)(const char* text);
} LevelServices;

typedef struct LevelApi {
  uint32_t magic;
  const char* name;      /* shown in the HUD */
  const char* data_file; /* the map, as the kernel's open takes it */
  uint32_t music;        /* which song the level plays */
  /* Draws the level's floor, wall and gem textures into video memory at
     the given x positions (64x64 each, 15-bit, y = 0). */
  void (*make_textures)(const LevelServices* s, uint32_t floor_x, uint32_t wall_x, uint32_t gem_x);
  /* Sets the level's colours and hazards on the parsed map. */
  void (*setup)(const LevelServices* s, LevelMap* map);
  /* Moves the level's hazards one frame. */
  void (*update)(const LevelServices* s, LevelMap* map, uint32_t tick);
} LevelApi;

typedef const LevelApi* (*LevelEntry)(void);

#endif
