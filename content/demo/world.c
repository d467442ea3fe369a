/* The game: a level is a 16x16 map of floor, walls and water with gems to
   collect. The level's code is an overlay loaded from the disc at LEVEL_ADDR
   (textures, colours, hazards), its map a data file read through the
   kernel's file calls. Everything is drawn through the geometry engine:
   RTPS/RTPT project the corners, NCLIP drops faces turned away, AVSZ3/AVSZ4
   give the ordering-table depth, NCDS/NCDT light the walls and the models
   (with the depth cue as fog), and the player carries a lamp that lights the
   floor around it. */
#include "demo.h"
#include "content/tests/gte_ops.h"

uint32_t demo_turn_buttons(uint32_t* right) {
  /* The digit after the first "L". The line is defined in another file,
     so it is read from memory as it stands, patched or not. */
  uint32_t pair = 1;
  for (const char* c = demo_controls_line; c[0] && c[1]; ++c)
    if (c[0] == 'L' && c[1] >= '1' && c[1] <= '2') {
      pair = (uint32_t)(c[1] - '0');
      break;
    }
  *right = pair == 2 ? PAD_R2 : PAD_R1;
  return pair == 2 ? PAD_L2 : PAD_L1;
}

#define WALL_H 240
#define PLAYER_R 80
#define GEM_R 140
#define CAM_DIST 1250
#define CAM_HEIGHT 1050
#define CAM_PITCH 450
#define VIEW_CELLS 6
#define FOG_NEAR 1700
#define FOG_FAR 4200
#define CLEAR_HOLD 100
#define Z_FLOOR_BIAS 10

typedef struct Particle {
  int32_t x, y, z, dx, dy, dz;
  uint32_t life;
  uint32_t rgb;
} Particle;

static LevelMap map;
static const LevelApi* api;
static uint8_t data_buf[4096];
static Particle particles[24];

static struct {
  int32_t x, z;
  int32_t heading;
  int32_t speed;
  uint32_t bump_cooldown;
  uint32_t hit_cooldown;
} player;

static int32_t cam_yaw;
static Mat3 view;
static int32_t cam_pos[3];
static uint32_t tick;
static uint32_t gems_taken;

static const LevelServices services = {gfx_upload, fx_sin, fx_cos, qv_print};

/* ---- loading ---- */

static uint32_t load_level(uint32_t index) {
  static const char* const files[LEVEL_COUNT] = {"cdrom:\\LEVEL1.BIN;1", "cdrom:\\LEVEL2.BIN;1",
                                                 "cdrom:\\LEVEL3.BIN;1"};
  memset((void*)LEVEL_ADDR, 0, LEVEL_SIZE);
  uint32_t got = index < LEVEL_COUNT ? cd_read_file(files[index], (void*)LEVEL_ADDR, LEVEL_SIZE) : 0;
  k_flush_cache();
  if (got < 64) return 0;
  api = ((LevelEntry)LEVEL_ADDR)();
  if (!api || api->magic != LEVEL_MAGIC) return 0;
  uint32_t n = cd_read_file(api->data_file, data_buf, sizeof data_buf - 1);
  if (!n) return 0;
  data_buf[n] = 0;
  /* The map: 16 lines of 16 cells. '#' wall, '~' water, '+' lit pad,
     'G' gem, 'S' start, 'H' a hazard's start; anything else is floor. */
  memset(&map, 0, sizeof map);
  uint32_t row = 0, col = 0;
  for (uint32_t i = 0; i < n && row < MAP_H; ++i) {
    char c = (char)data_buf[i];
    if (c == '\r') continue;
    if (c == '\n') {
      if (col) ++row;
      col = 0;
      continue;
    }
    if (c == ';') { /* a comment to the end of the line */
      while (i + 1 < n && data_buf[i + 1] != '\n') ++i;
      continue;
    }
    if (col >= MAP_W) continue;
    uint8_t cell = CELL_FLOOR;
    int32_t cx = (int32_t)col * TILE + TILE / 2, cz = (int32_t)(MAP_H - 1 - row) * TILE + TILE / 2;
    if (c == '#') cell = CELL_WALL;
    else if (c == '~') cell = CELL_WATER;
    else if (c == '+') cell = CELL_PAD;
    else if (c == 'G' && map.gem_count < MAX_GEMS) {
      map.gem_x[map.gem_count] = cx;
      map.gem_z[map.gem_count] = cz;
      ++map.gem_count;
    } else if (c == 'S') {
      map.start_x = cx;
      map.start_z = cz;
    } else if (c == 'H' && map.hazard_count < MAX_HAZARDS) {
      map.hazards[map.hazard_count].x = cx;
      map.hazards[map.hazard_count].z = cz;
      ++map.hazard_count;
    }
    map.cells[MAP_H - 1 - row][col] = cell;
    ++col;
  }
  map.sky_rgb = 0x100804;
  map.hud_rgb = 0x80C0FF;
  api->setup(&services, &map);
  api->make_textures(&services, TEX_FLOOR_X, TEX_WALL_X, TEX_GEM_X);
  return map.gem_count;
}

/* ---- the player's own model texture, drawn once ---- */

static void make_misc_texture(void) {
  static uint16_t tex[64 * 64];
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      /* Top half: a hull plate pattern; bottom half: a soft round glow. */
      uint16_t c;
      if (y < 32) {
        int stripe = ((x + y) >> 2) & 1;
        int r = stripe ? 30 : 24, g = stripe ? 26 : 18, b = stripe ? 10 : 6;
        if ((x & 15) == 0 || (y & 15) == 0) r = 12, g = 8, b = 4;
        c = (uint16_t)(r | g << 5 | b << 10);
      } else if (x < 32) {
        /* A soft round glow, its texels marked for blending. */
        int dx = x * 2 - 31, dy = (y - 32) * 2 - 31;
        int d2 = dx * dx + dy * dy; /* 0 at the centre, 961 at the rim */
        int v = d2 >= 961 ? 0 : 31 - d2 * 31 / 961;
        v = v * v / 31;
        c = (uint16_t)(v ? (v | v << 5 | v << 10 | 0x8000) : 0);
      } else {
        c = 0;
      }
      tex[y * 64 + x] = c;
    }
  gfx_upload(TEX_MISC_X, 0, 64, 64, tex);
  /* A plain faceted gem texture until a level draws its own. */
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      int v = 14 + ((x * 3 + y * 5) & 15);
      tex[y * 64 + x] = (uint16_t)(v / 2 | v << 5 | 31 << 10);
    }
  gfx_upload(TEX_GEM_X, 0, 64, 64, tex);
}

/* ---- geometry engine helpers ---- */

static uint32_t pack(int32_t lo, int32_t hi) { return ((uint32_t)lo & 0xFFFFu) | (uint32_t)hi << 16; }

static void gte_rotation(const Mat3* m) {
  GTE_CTC2(0, pack(m->m[0][0], m->m[0][1]));
  GTE_CTC2(1, pack(m->m[0][2], m->m[1][0]));
  GTE_CTC2(2, pack(m->m[1][1], m->m[1][2]));
  GTE_CTC2(3, pack(m->m[2][0], m->m[2][1]));
  GTE_CTC2(4, (uint32_t)m->m[2][2]);
}

static void gte_translation(const int32_t t[3]) {
  GTE_CTC2(5, (uint32_t)t[0]);
  GTE_CTC2(6, (uint32_t)t[1]);
  GTE_CTC2(7, (uint32_t)t[2]);
}

/* World directions toward the two lights, 4.12. */
static const int32_t light_dir[2][3] = {{-1672, -3344, -1672}, {2580, -1290, 2903}};

/* Lights for a model whose rotation (model to world) is `r`. */
static void gte_lights(const Mat3* r) {
  Mat3 l;
  memset(&l, 0, sizeof l);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      l.m[i][j] = (light_dir[i][0] * r->m[0][j] + light_dir[i][1] * r->m[1][j] + light_dir[i][2] * r->m[2][j]) >> 12;
  GTE_CTC2(8, pack(l.m[0][0], l.m[0][1]));
  GTE_CTC2(9, pack(l.m[0][2], l.m[1][0]));
  GTE_CTC2(10, pack(l.m[1][1], l.m[1][2]));
  GTE_CTC2(11, pack(l.m[2][0], l.m[2][1]));
  GTE_CTC2(12, (uint32_t)l.m[2][2]);
}

static void gte_setup(void) {
  /* Light colours: a warm key light and a cool fill (columns). */
  GTE_CTC2(16, pack(0xE00, 0x380)); /* LR1 LR2 */
  GTE_CTC2(17, pack(0, 0xD00));     /* LR3 LG1 */
  GTE_CTC2(18, pack(0x480, 0));     /* LG2 LG3 */
  GTE_CTC2(19, pack(0xB00, 0x900)); /* LB1 LB2 */
  GTE_CTC2(20, 0);                  /* LB3 */
  GTE_CTC2(13, 0x380);              /* ambient */
  GTE_CTC2(14, 0x380);
  GTE_CTC2(15, 0x400);
  GTE_CTC2(21, 0); /* far colour: the dark of the night */
  GTE_CTC2(22, 0);
  GTE_CTC2(23, 0);
  GTE_CTC2(24, 160u << 16);
  GTE_CTC2(25, 120u << 16);
  GTE_CTC2(26, 256); /* H */
  /* Depth cue 0 at FOG_NEAR, full at FOG_FAR: IR0 = (DQA * H * 65536 / SZ + DQB) / 4096. */
  int32_t q_near = 256 * 65536 / FOG_NEAR, q_far = 256 * 65536 / FOG_FAR;
  int32_t dqa = -(4096 * 4096) / (q_near - q_far);
  GTE_CTC2(27, (uint32_t)dqa & 0xFFFFu);
  GTE_CTC2(28, (uint32_t)(-dqa * q_near));
  GTE_CTC2(29, 4096 / 3); /* ZSF3 */
  GTE_CTC2(30, 4096 / 4); /* ZSF4 */
}

/* The camera: behind the player at cam_yaw, looking down at it. */
static void camera_update(void) {
  Mat3 ry, rx;
  mat_rot_y(&ry, cam_yaw);
  mat_rot_x(&rx, CAM_PITCH);
  mat_mul(&view, &rx, &ry);
  int32_t s = fx_sin(cam_yaw), c = fx_cos(cam_yaw);
  cam_pos[0] = player.x - (s * CAM_DIST >> 12);
  cam_pos[1] = -CAM_HEIGHT - 60;
  cam_pos[2] = player.z - (c * CAM_DIST >> 12);
}

/* Rotation and translation for something at world position p turned by r. */
static void gte_place(const Mat3* r, int32_t px, int32_t py, int32_t pz) {
  Mat3 m;
  if (r) mat_mul(&m, &view, r);
  else m = view;
  gte_rotation(&m);
  int32_t d[3] = {px - cam_pos[0], py - cam_pos[1], pz - cam_pos[2]}, t[3];
  mat_apply(&view, d, t);
  gte_translation(t);
}

static uint32_t ot_slot(uint32_t otz, uint32_t bias) {
  uint32_t z = (otz >> 2) + bias + 2;
  return z >= OT_LEN - 1 ? OT_LEN - 2 : z;
}

static int fits(const uint32_t sxy[], int n) {
  int32_t minx = 4096, maxx = -4096, miny = 4096, maxy = -4096;
  for (int i = 0; i < n; ++i) {
    int32_t x = (int16_t)(sxy[i] & 0xFFFFu), y = (int16_t)(sxy[i] >> 16);
    if (x < minx) minx = x;
    if (x > maxx) maxx = x;
    if (y < miny) miny = y;
    if (y > maxy) maxy = y;
  }
  if (maxx < 0 || minx > SCREEN_W || maxy < 0 || miny > SCREEN_H) return 0;
  return maxx - minx < 1000 && maxy - miny < 500;
}

/* Projects a quad given in world space (Z order: v0 v1 on the far edge as
   seen, v2 v3 on the near). Returns 0 when it is turned away, too near or
   off screen; else the screen positions, the per-corner depth cue and the
   ordering depth. */
typedef struct Projected {
  uint32_t sxy[4];
  int32_t fog[4];
  uint32_t otz;
} Projected;

static int project_quad(const int16_t v[4][3], Projected* out, int cull) {
  for (int i = 0; i < 3; ++i) {
    GTE_MTC2(0, pack(v[i][0], v[i][1]));
    GTE_MTC2(1, (uint32_t)v[i][2]);
    GTE_CMD(0x180001); /* RTPS */
    out->fog[i] = (int32_t)GTE_MFC2(8);
  }
  if (cull) {
    GTE_CMD(0x1400006); /* NCLIP */
    if ((int32_t)GTE_MFC2(24) <= 0) return 0;
  }
  out->sxy[0] = GTE_MFC2(12);
  GTE_MTC2(0, pack(v[3][0], v[3][1]));
  GTE_MTC2(1, (uint32_t)v[3][2]);
  GTE_CMD(0x180001);
  out->fog[3] = (int32_t)GTE_MFC2(8);
  out->sxy[1] = GTE_MFC2(12);
  out->sxy[2] = GTE_MFC2(13);
  out->sxy[3] = GTE_MFC2(14);
  if (GTE_MFC2(16) < 120 || GTE_MFC2(17) < 120 || GTE_MFC2(18) < 120 || GTE_MFC2(19) < 120) return 0;
  GTE_CMD(0x168002E); /* AVSZ4 */
  out->otz = GTE_MFC2(7);
  return fits(out->sxy, 4);
}

static uint32_t scale_rgb(uint32_t rgb, int32_t k /* 0..4096 */) {
  if (k < 0) k = 0;
  uint32_t r = (uint32_t)(((int32_t)(rgb & 0xFF) * k) >> 12), g = (uint32_t)(((int32_t)(rgb >> 8 & 0xFF) * k) >> 12),
           b = (uint32_t)(((int32_t)(rgb >> 16 & 0xFF) * k) >> 12);
  if (r > 255) r = 255;
  if (g > 255) g = 255;
  if (b > 255) b = 255;
  return r | g << 8 | b << 16;
}

static void emit_gt4(uint32_t slot, const Projected* p, const uint32_t rgb[4], uint32_t tpage, int semi,
                     uint32_t v_off) {
  uint32_t* k = gfx_packet(slot, 12);
  if (!k) return;
  k[1] = (semi ? 0x3E000000u : 0x3C000000u) | rgb[0];
  k[2] = p->sxy[0];
  k[3] = (0u + v_off) << 8 | 0u;
  k[4] = rgb[1];
  k[5] = p->sxy[1];
  k[6] = tpage << 16 | (0u + v_off) << 8 | 63u;
  k[7] = rgb[2];
  k[8] = p->sxy[2];
  k[9] = (63u + v_off) << 8 | 0u;
  k[10] = rgb[3];
  k[11] = p->sxy[3];
  k[12] = (63u + v_off) << 8 | 63u;
  gfx_count_poly();
}

/* ---- the map ---- */

static int cell_at(int32_t cx, int32_t cz) {
  if (cx < 0 || cz < 0 || cx >= MAP_W || cz >= MAP_H) return CELL_WALL;
  return map.cells[cz][cx];
}

static int blocked(int32_t x, int32_t z) {
  int32_t x0 = (x - PLAYER_R) / TILE, x1 = (x + PLAYER_R) / TILE;
  int32_t z0 = (z - PLAYER_R) / TILE, z1 = (z + PLAYER_R) / TILE;
  if (x - PLAYER_R < 0 || z - PLAYER_R < 0) return 1;
  for (int32_t cz = z0; cz <= z1; ++cz)
    for (int32_t cx = x0; cx <= x1; ++cx) {
      int c = cell_at(cx, cz);
      if (c == CELL_WALL || c == CELL_WATER) return 1;
    }
  return 0;
}

/* The lamp: full light at the player, fading out over four cells. */
static int32_t lamp(int32_t x, int32_t z) {
  int32_t dx = (x - player.x) >> 4, dz = (z - player.z) >> 4;
  uint32_t d2 = (uint32_t)(dx * dx + dz * dz);
  const uint32_t reach = 64 * 64; /* 1024 units */
  if (d2 >= reach) return 0;
  return (int32_t)(2600 - d2 * 2600 / reach);
}

static void draw_floor_cell(int32_t cx, int32_t cz, int cell) {
  int32_t x0 = cx * TILE, x1 = x0 + TILE, z0 = cz * TILE, z1 = z0 + TILE;
  int16_t y = cell == CELL_WATER ? 64 : 0;
  const int16_t v[4][3] = {{(int16_t)x0, y, (int16_t)z1}, {(int16_t)x1, y, (int16_t)z1},
                           {(int16_t)x0, y, (int16_t)z0}, {(int16_t)x1, y, (int16_t)z0}};
  Projected p;
  if (!project_quad(v, &p, 1)) return;
  static const int8_t corner[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
  uint32_t base = cell == CELL_PAD ? 0x70A0A0u : cell == CELL_WATER ? 0x503020u : 0x808080u;
  uint32_t rgb[4];
  for (int i = 0; i < 4; ++i) {
    int32_t light = 1500 + lamp(corner[i][0] ? x1 : x0, corner[i][1] ? z1 : z0);
    if (cell == CELL_PAD) light += 600 + (fx_sin((int32_t)tick * 64) >> 3);
    rgb[i] = scale_rgb(base, (light * (4096 - p.fog[i])) >> 12);
  }
  emit_gt4(ot_slot(p.otz, Z_FLOOR_BIAS), &p, rgb, TPAGE15(TEX_FLOOR_X, 0), 0, 0);
  if (cell == CELL_WATER) {
    /* The water surface: semi-transparent, its ripples moving. */
    int16_t w[4][3];
    for (int i = 0; i < 4; ++i) {
      w[i][0] = v[i][0];
      w[i][1] = 8;
      w[i][2] = v[i][2];
    }
    Projected s;
    if (!project_quad(w, &s, 1)) return;
    for (int i = 0; i < 4; ++i) {
      int32_t ripple = fx_sin((int32_t)tick * 40 + (cx + corner[i][0]) * 900 + (cz + corner[i][1]) * 700) >> 3;
      rgb[i] = scale_rgb(0xF0A060u, ((3600 + ripple) * (4096 - s.fog[i])) >> 12);
    }
    emit_gt4(ot_slot(s.otz, Z_FLOOR_BIAS - 4), &s, rgb, TPAGE15(TEX_GEM_X, 0), 1, 0);
  }
}

static void draw_wall_cell(int32_t cx, int32_t cz) {
  const int16_t x0 = (int16_t)(cx * TILE), x1 = (int16_t)(x0 + TILE), z0 = (int16_t)(cz * TILE),
                z1 = (int16_t)(z0 + TILE), h = -WALL_H;
  /* Top, south, north, west, east; each in Z order seen from outside,
     with its outward normal. */
  const int16_t faces[5][4][3] = {
      {{x0, h, z1}, {x1, h, z1}, {x0, h, z0}, {x1, h, z0}},
      {{x0, h, z0}, {x1, h, z0}, {x0, 0, z0}, {x1, 0, z0}},
      {{x1, h, z1}, {x0, h, z1}, {x1, 0, z1}, {x0, 0, z1}},
      {{x0, h, z1}, {x0, h, z0}, {x0, 0, z1}, {x0, 0, z0}},
      {{x1, h, z0}, {x1, h, z1}, {x1, 0, z0}, {x1, 0, z1}},
  };
  static const int16_t normals[5][3] = {{0, -4096, 0}, {0, 0, -4096}, {0, 0, 4096}, {-4096, 0, 0}, {4096, 0, 0}};
  static const int8_t next[5][2] = {{0, 0}, {0, -1}, {0, 1}, {-1, 0}, {1, 0}};
  for (int f = 0; f < 5; ++f) {
    if (f && cell_at(cx + next[f][0], cz + next[f][1]) == CELL_WALL) continue;
    Projected p;
    if (!project_quad(faces[f], &p, 1)) continue;
    /* The face's light with the depth cue of its last corner. */
    GTE_MTC2(0, pack(normals[f][0], normals[f][1]));
    GTE_MTC2(1, (uint32_t)normals[f][2]);
    GTE_MTC2(6, map.wall_rgb);
    GTE_CMD(0x0E80413); /* NCDS */
    uint32_t lit = GTE_MFC2(22) & 0xFFFFFFu;
    int32_t glow = lamp(x0 + TILE / 2, z0 + TILE / 2) >> 2;
    uint32_t top = scale_rgb(lit, 4096 + glow), bottom = scale_rgb(lit, 2300 + glow);
    uint32_t rgb[4] = {top, top, f ? bottom : top, f ? bottom : top};
    emit_gt4(ot_slot(p.otz, 0), &p, rgb, TPAGE15(TEX_WALL_X, 0), 0, 0);
  }
}

/* ---- models ---- */

/* A model: vertices and normals in model space, triangles (three vertex
   indices, clockwise seen from outside) with texture corners. */
typedef struct Model {
  uint32_t nv, nt;
  const int16_t (*v)[3];
  const int16_t (*n)[3];
  const uint8_t (*t)[3];
  const uint8_t (*uv)[6];
} Model;

/* Gem: an octahedron with pointed ends. */
static const int16_t gem_v[6][3] = {{0, -120, 0}, {70, 0, 0}, {0, 0, 70}, {-70, 0, 0}, {0, 0, -70}, {0, 120, 0}};
static const int16_t gem_n[6][3] = {{0, -4096, 0}, {4096, 0, 0}, {0, 0, 4096}, {-4096, 0, 0}, {0, 0, -4096}, {0, 4096, 0}};
static const uint8_t gem_t[8][3] = {{0, 2, 1}, {0, 3, 2}, {0, 4, 3}, {0, 1, 4}, {5, 1, 2}, {5, 2, 3}, {5, 3, 4}, {5, 4, 1}};
static const uint8_t gem_uv[8][6] = {{32, 0, 0, 63, 63, 63}, {32, 0, 0, 63, 63, 63}, {32, 0, 0, 63, 63, 63},
                                     {32, 0, 0, 63, 63, 63}, {32, 63, 63, 0, 0, 0},  {32, 63, 63, 0, 0, 0},
                                     {32, 63, 63, 0, 0, 0},  {32, 63, 63, 0, 0, 0}};
static const Model gem_model = {6, 8, gem_v, gem_n, gem_t, gem_uv};

/* Player: a rover, a six-sided hull with a raised cabin, nose toward +z. */
static const int16_t rover_v[14][3] = {
    {0, -40, 150},   {90, -40, 60},   {90, -40, -110}, {0, -40, -140}, {-90, -40, -110}, {-90, -40, 60},
    {0, -10, 160},   {100, -10, 60},  {100, -10, -120}, {0, -10, -150}, {-100, -10, -120}, {-100, -10, 60},
    {0, -110, -10},  {0, -40, -10}};
static const int16_t rover_n[14][3] = {
    {0, -2896, 2896},  {2365, -2365, 2365}, {2365, -2365, -2365}, {0, -2896, -2896}, {-2365, -2365, -2365},
    {-2365, -2365, 2365}, {0, 0, 4096},   {4096, 0, 1000},   {3500, 0, -2000}, {0, 0, -4096},
    {-3500, 0, -2000}, {-4096, 0, 1000},  {0, -4096, 0},     {0, -4096, 0}};
static const uint8_t rover_t[24][3] = {
    /* cabin: a low pyramid on the deck */
    {12, 0, 1}, {12, 1, 2}, {12, 2, 3}, {12, 3, 4}, {12, 4, 5}, {12, 5, 0},
    /* sides: deck edge down to the skirt */
    {0, 6, 1}, {1, 6, 7}, {1, 7, 2}, {2, 7, 8}, {2, 8, 3}, {3, 8, 9},
    {3, 9, 4}, {4, 9, 10}, {4, 10, 5}, {5, 10, 11}, {5, 11, 0}, {0, 11, 6},
    /* unused slots keep the table square */
    {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
static const uint8_t rover_uv[24][6] = {
    {16, 0, 31, 31, 0, 31}, {16, 0, 31, 31, 0, 31}, {16, 0, 31, 31, 0, 31}, {16, 0, 31, 31, 0, 31},
    {16, 0, 31, 31, 0, 31}, {16, 0, 31, 31, 0, 31}, {0, 0, 31, 0, 0, 15},  {31, 0, 31, 15, 0, 15},
    {0, 0, 31, 0, 0, 15},  {31, 0, 31, 15, 0, 15}, {0, 0, 31, 0, 0, 15},  {31, 0, 31, 15, 0, 15},
    {0, 0, 31, 0, 0, 15},  {31, 0, 31, 15, 0, 15}, {0, 0, 31, 0, 0, 15},  {31, 0, 31, 15, 0, 15},
    {0, 0, 31, 0, 0, 15},  {31, 0, 31, 15, 0, 15}};
static const Model rover_model = {14, 18, rover_v, rover_n, rover_t, rover_uv};

/* Draws a model at world position p turned by yaw (and spun by `r` when
   given): RTPT, NCLIP, AVSZ3 and NCDT per triangle into textured Gouraud
   triangles. */
static void draw_model(const Model* m, int32_t px, int32_t py, int32_t pz, int32_t yaw, uint32_t rgb, uint32_t tex_x,
                       int semi) {
  Mat3 r;
  mat_rot_y(&r, -yaw);
  gte_place(&r, px, py, pz);
  gte_lights(&r);
  const uint32_t tpage = TPAGE15(tex_x, semi ? 1 : 0);
  for (uint32_t t = 0; t < m->nt; ++t) {
    const uint8_t* tri = m->t[t];
    for (int k = 0; k < 3; ++k) {
      const int16_t* v = m->v[tri[k]];
      if (k == 0) {
        GTE_MTC2(0, pack(v[0], v[1]));
        GTE_MTC2(1, (uint32_t)v[2]);
      } else if (k == 1) {
        GTE_MTC2(2, pack(v[0], v[1]));
        GTE_MTC2(3, (uint32_t)v[2]);
      } else {
        GTE_MTC2(4, pack(v[0], v[1]));
        GTE_MTC2(5, (uint32_t)v[2]);
      }
    }
    GTE_CMD(0x0280030); /* RTPT */
    GTE_CMD(0x1400006); /* NCLIP */
    if ((int32_t)GTE_MFC2(24) <= 0) continue;
    uint32_t sxy[3] = {GTE_MFC2(12), GTE_MFC2(13), GTE_MFC2(14)};
    if (GTE_MFC2(17) < 120 || GTE_MFC2(18) < 120 || GTE_MFC2(19) < 120 || !fits(sxy, 3)) continue;
    GTE_CMD(0x158002D); /* AVSZ3 */
    uint32_t otz = GTE_MFC2(7);
    for (int k = 0; k < 3; ++k) {
      const int16_t* n = m->n[tri[k]];
      if (k == 0) {
        GTE_MTC2(0, pack(n[0], n[1]));
        GTE_MTC2(1, (uint32_t)n[2]);
      } else if (k == 1) {
        GTE_MTC2(2, pack(n[0], n[1]));
        GTE_MTC2(3, (uint32_t)n[2]);
      } else {
        GTE_MTC2(4, pack(n[0], n[1]));
        GTE_MTC2(5, (uint32_t)n[2]);
      }
    }
    GTE_MTC2(6, rgb);
    GTE_CMD(0x0F80416); /* NCDT */
    uint32_t* k = gfx_packet(ot_slot(otz, 0), 9);
    if (!k) return;
    const uint8_t* uv = m->uv[t];
    k[1] = (semi ? 0x36000000u : 0x34000000u) | (GTE_MFC2(20) & 0xFFFFFFu);
    k[2] = sxy[0];
    k[3] = (uint32_t)uv[1] << 8 | uv[0];
    k[4] = GTE_MFC2(21) & 0xFFFFFFu;
    k[5] = sxy[1];
    k[6] = tpage << 16 | (uint32_t)uv[3] << 8 | uv[2];
    k[7] = GTE_MFC2(22) & 0xFFFFFFu;
    k[8] = sxy[2];
    k[9] = (uint32_t)uv[5] << 8 | uv[4];
    gfx_count_poly();
  }
}

/* A glow: an additive sprite centred on a world point, sized by distance. */
static void draw_glow(int32_t px, int32_t py, int32_t pz, int32_t size, uint32_t rgb) {
  gte_place(0, px, py, pz);
  GTE_MTC2(0, 0);
  GTE_MTC2(1, 0);
  GTE_CMD(0x180001); /* RTPS */
  uint32_t sz = GTE_MFC2(19);
  if (sz < 150) return;
  uint32_t sxy = GTE_MFC2(14);
  int32_t sx = (int16_t)(sxy & 0xFFFFu), sy = (int16_t)(sxy >> 16);
  int32_t w = size * 256 / (int32_t)sz;
  if (w < 4) return;
  if (w > 160) w = 160;
  int32_t fog = (int32_t)GTE_MFC2(8);
  /* Just in front of what sits at the same depth; a scaled quad, added. */
  uint32_t slot = ot_slot(sz, 0);
  uint32_t* k = gfx_packet(slot > 3 ? slot - 2 : 2, 9);
  if (!k) return;
  int32_t x0 = sx - w / 2, y0 = sy - w / 2, x1 = x0 + w, y1 = y0 + w;
  k[1] = 0x2E000000u | scale_rgb(rgb, 4096 - fog);
  k[2] = pack(x0, y0);
  k[3] = 32u << 8 | 0u;
  k[4] = pack(x1, y0);
  k[5] = TPAGE15(TEX_MISC_X, 1) << 16 | 32u << 8 | 31u;
  k[6] = pack(x0, y1);
  k[7] = 63u << 8 | 0u;
  k[8] = pack(x1, y1);
  k[9] = 63u << 8 | 31u;
  gfx_count_poly();
}

/* The player's shadow: a dark quad on the floor, subtracted. */
static void draw_shadow(void) {
  gte_place(0, 0, 0, 0);
  const int16_t s = 110;
  const int16_t v[4][3] = {{(int16_t)(player.x - s), -2, (int16_t)(player.z + s)},
                           {(int16_t)(player.x + s), -2, (int16_t)(player.z + s)},
                           {(int16_t)(player.x - s), -2, (int16_t)(player.z - s)},
                           {(int16_t)(player.x + s), -2, (int16_t)(player.z - s)}};
  Projected p;
  if (!project_quad(v, &p, 0)) return;
  uint32_t* k = gfx_packet(ot_slot(p.otz, Z_FLOOR_BIAS - 6), 6);
  if (!k) return;
  k[1] = 0xE1000400u | 2u << 5; /* subtract */
  k[2] = 0x2A000000u | 0x303030u;
  k[3] = p.sxy[0];
  k[4] = p.sxy[1];
  k[5] = p.sxy[2];
  k[6] = p.sxy[3];
  gfx_count_poly();
}

static void draw_world(void) {
  camera_update();
  gte_place(0, 0, 0, 0);
  /* The cells around a point ahead of the player. */
  int32_t ax = player.x + (fx_sin(cam_yaw) * 700 >> 12), az = player.z + (fx_cos(cam_yaw) * 700 >> 12);
  int32_t ccx = ax / TILE, ccz = az / TILE;
  for (int32_t cz = ccz - VIEW_CELLS; cz <= ccz + VIEW_CELLS; ++cz)
    for (int32_t cx = ccx - VIEW_CELLS; cx <= ccx + VIEW_CELLS; ++cx) {
      if (cx < 0 || cz < 0 || cx >= MAP_W || cz >= MAP_H) continue;
      int c = map.cells[cz][cx];
      if (c == CELL_WALL) {
        draw_wall_cell(cx, cz);
      } else {
        draw_floor_cell(cx, cz, c);
      }
    }
  draw_shadow();
  /* Gems: spinning, bobbing, glowing. */
  for (uint32_t i = 0; i < map.gem_count; ++i) {
    if (map.gem_taken[i]) continue;
    int32_t bob = fx_sin((int32_t)(tick * 48 + i * 500)) >> 6;
    int32_t y = -170 + bob;
    draw_model(&gem_model, map.gem_x[i], y, map.gem_z[i], (int32_t)(tick * 40 + i * 300), 0x808080u, TEX_GEM_X, 0);
    draw_glow(map.gem_x[i], y, map.gem_z[i], 300, map.gem_rgb);
  }
  /* Hazards: red spinning spikes. */
  for (uint32_t i = 0; i < map.hazard_count; ++i) {
    const Hazard* h = &map.hazards[i];
    draw_model(&gem_model, h->x, -130, h->z, h->angle, 0x4040C0u, TEX_GEM_X, 0);
    draw_glow(h->x, -130, h->z, 360, 0x2020E0u);
  }
  draw_model(&rover_model, player.x, 0, player.z, player.heading, 0x808080u, TEX_MISC_X, 0);
  draw_glow(player.x, -60, player.z, 260, 0x206080u);
  /* Sparks of collected gems. */
  for (uint32_t i = 0; i < sizeof particles / sizeof particles[0]; ++i) {
    Particle* p = &particles[i];
    if (!p->life) continue;
    draw_glow(p->x, p->y, p->z, 90 + (int32_t)p->life * 3, p->rgb);
  }
}

/* ---- play ---- */

static void burst(int32_t x, int32_t z, uint32_t rgb) {
  for (uint32_t i = 0; i < sizeof particles / sizeof particles[0]; ++i) {
    Particle* p = &particles[i];
    int32_t a = (int32_t)(i * 4096 / 24);
    p->x = x;
    p->z = z;
    p->y = -170;
    p->dx = fx_cos(a) * 14 >> 12;
    p->dz = fx_sin(a) * 14 >> 12;
    p->dy = -16 - (int32_t)(i & 3) * 3;
    p->life = 40;
    p->rgb = rgb;
  }
}

static void particles_step(void) {
  for (uint32_t i = 0; i < sizeof particles / sizeof particles[0]; ++i) {
    Particle* p = &particles[i];
    if (!p->life) continue;
    --p->life;
    p->x += p->dx;
    p->y += p->dy;
    p->z += p->dz;
    p->dy += 1;
  }
}

/* The autopilot of the attract mode: a breadth-first walk over the map to
   the nearest gem left; returns the world direction to the next cell. */
static int autopilot(int32_t* dx, int32_t* dz) {
  static int16_t from[MAP_H * MAP_W];
  static uint8_t queue[MAP_H * MAP_W];
  int32_t start = (player.z / TILE) * MAP_W + player.x / TILE;
  for (int i = 0; i < MAP_H * MAP_W; ++i) from[i] = -1;
  uint32_t head = 0, tail = 0;
  queue[tail++] = (uint8_t)start;
  from[start] = (int16_t)start;
  int32_t goal = -1;
  while (head < tail && goal < 0) {
    int32_t c = queue[head++];
    int32_t cx = c % MAP_W, cz = c / MAP_W;
    for (uint32_t g = 0; g < map.gem_count; ++g)
      if (!map.gem_taken[g] && map.gem_x[g] / TILE == cx && map.gem_z[g] / TILE == cz) goal = c;
    static const int8_t steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int s = 0; s < 4 && goal < 0; ++s) {
      int32_t nx = cx + steps[s][0], nz = cz + steps[s][1];
      if (cell_at(nx, nz) == CELL_WALL || cell_at(nx, nz) == CELL_WATER) continue;
      int32_t n = nz * MAP_W + nx;
      if (from[n] >= 0) continue;
      from[n] = (int16_t)c;
      queue[tail++] = (uint8_t)n;
    }
  }
  if (goal < 0) return 0;
  int32_t step = goal;
  while (from[step] != start && step != start) step = from[step];
  int32_t tx = (step % MAP_W) * TILE + TILE / 2, tz = (step / MAP_W) * TILE + TILE / 2;
  if (step == start) {
    for (uint32_t g = 0; g < map.gem_count; ++g)
      if (!map.gem_taken[g] && map.gem_x[g] / TILE == step % MAP_W && map.gem_z[g] / TILE == step / MAP_W) {
        tx = map.gem_x[g];
        tz = map.gem_z[g];
      }
  }
  *dx = tx - player.x;
  *dz = tz - player.z;
  return 1;
}

static int32_t angle_diff(int32_t a, int32_t b) { return (((a - b) + 2048) & 4095) - 2048; }

/* Moves the player by the wanted world direction (length up to 4096). */
static void player_move(int32_t wx, int32_t wz, int32_t strength) {
  int32_t len = (int32_t)isqrt32((uint32_t)(wx * wx + wz * wz));
  int32_t target_speed = len ? 26 * strength >> 12 : 0;
  player.speed += (target_speed - player.speed) / 4;
  if (len) {
    /* Turn the nose toward the wanted direction: the cross product is
       minus the sine of the angle still to turn. */
    int32_t sn = fx_sin(player.heading), cs = fx_cos(player.heading);
    int32_t cross = (sn * wz - cs * wx) / len, dot = (sn * wx + cs * wz) / len;
    int32_t turn = dot < 0 ? (cross > 0 ? -160 : 160) : -cross / 8;
    if (turn > 160) turn = 160;
    if (turn < -160) turn = -160;
    player.heading = (player.heading + turn) & 4095;
  }
  int32_t mx = len ? wx * player.speed / len : 0, mz = len ? wz * player.speed / len : 0;
  int bumped = 0;
  if (mx && !blocked(player.x + mx, player.z)) player.x += mx;
  else if (mx) bumped = 1;
  if (mz && !blocked(player.x, player.z + mz)) player.z += mz;
  else if (mz) bumped = 1;
  if (player.bump_cooldown) --player.bump_cooldown;
  if (bumped && player.speed > 14 && !player.bump_cooldown) {
    sound_sfx(SFX_BUMP);
    pad_rumble(6);
    player.bump_cooldown = 30;
  }
}

static void hud(uint32_t frames, uint32_t attract, uint32_t clear_timer) {
  char line[48], num[12];
  gfx_rect(1, 0, 0, 320, 20, 0x200808u, 1, 2); /* a darkened band */
  gfx_text(8, 6, map.hud_rgb, api->name);
  {
    char* o = line;
    const char* g = "GEMS ";
    while (*g) *o++ = *g++;
    gfx_number(num, gems_taken, 1);
    for (char* q = num; *q;) *o++ = *q++;
    *o++ = '/';
    gfx_number(num, map.gem_count, 1);
    for (char* q = num; *q;) *o++ = *q++;
    *o = 0;
    gfx_text(320 - 8 - (int32_t)strlen(line) * 8, 6, 0x60E0FFu, line);
  }
  {
    uint32_t secs = frames / 60;
    char* o = line;
    const char* t = "TIME ";
    while (*t) *o++ = *t++;
    gfx_number(num, secs / 60, 2);
    for (char* q = num; *q;) *o++ = *q++;
    *o++ = ':';
    gfx_number(num, secs % 60, 2);
    for (char* q = num; *q;) *o++ = *q++;
    *o = 0;
    gfx_text(8, 224, 0xC0C0C0u, line);
  }
  if (attract) {
    if ((frames / 30) & 1) gfx_text_centered(200, 0x40C0FFu, "DEMO PLAY - PRESS START");
  } else if (!pad1.analog) {
    gfx_text(232, 224, 0x808080u, "DIGITAL");
  } else {
    gfx_text(240, 224, 0x80FF80u, "ANALOG");
  }
  if (clear_timer) {
    gfx_rect(1, 60, 100, 200, 36, 0x402010u, 1, 0);
    gfx_text_centered(108, 0x40FFFFu, "LEVEL CLEAR!");
    gfx_text_centered(120, 0xFFFFFFu, "ALL GEMS FOUND");
  }
}

static uint32_t pause_menu(Progress* progress, uint32_t frames) {
  uint32_t message = 0;
  const char* text = "";
  for (;;) {
    pad_poll();
    gfx_begin(map.sky_rgb);
    draw_world();
    hud(frames, 0, 0);
    gfx_rect(1, 70, 80, 180, 84, 0x101010u, 1, 2);
    gfx_text_centered(90, 0xFFFFFFu, "PAUSED");
    gfx_text_centered(110, 0xC0C0C0u, "X     SAVE TO CARD");
    gfx_text_centered(122, 0xC0C0C0u, "START RESUME");
    gfx_text_centered(134, 0xC0C0C0u, "SELECT QUIT");
    if (message) {
      --message;
      gfx_text_centered(150, 0x80FFFFu, text);
    }
    gfx_end();
    sound_tick();
    if (pad1.pressed & PAD_START) return 0;
    if (pad1.pressed & PAD_SELECT) return 1;
    if (pad1.pressed & PAD_CROSS) {
      progress->gems += gems_taken;
      gems_taken = 0;
      for (uint32_t g = 0; g < map.gem_count; ++g)
        if (map.gem_taken[g]) map.gem_taken[g] = 2; /* counted */
      ++progress->saves;
      uint32_t ok = card_save(progress);
      sound_sfx(ok ? SFX_SAVE : SFX_BUMP);
      text = ok ? "SAVED TO MEMORY CARD" : "NO MEMORY CARD";
      message = 120;
      status_progress(progress);
    }
  }
}

/* ---- discs ---- */

/* The disc each level is on: the first world on disc 1, the second on
   disc 2. */
static const uint8_t level_disc[LEVEL_COUNT] = {1, 1, 2};
static uint32_t disc_in_drive;

uint32_t world_level_disc(uint32_t index) { return index < LEVEL_COUNT ? level_disc[index] : 0; }

uint32_t world_disc_in_drive(void) {
  uint32_t n = cd_disc_number();
  if (n && disc_in_drive && n != disc_in_drive) cd_disc_changed();
  if (n) disc_in_drive = n;
  return n;
}

/* The screen of a disc change, as the console's games ask for one: the
   request stays up until the drive holds the wanted disc (looked at once
   the lid has opened and closed again, and once a second besides), or
   until the player goes back to the title with SELECT. */
static uint32_t insert_disc(uint32_t want) {
  const uint32_t stage = DEMO_STATUS[STATUS_STAGE];
  DEMO_STATUS[STATUS_STAGE] = 30 + want;
  qv_print("demo: please insert disc ");
  qv_print_dec(want);
  qv_print("\n");
  char line[24] = "PLEASE INSERT DISC ";
  uint32_t n = (uint32_t)strlen(line);
  line[n] = (char)('0' + want);
  line[n + 1] = 0;
  uint32_t lid_moved = 0, wrong = 0, got = 0;
  for (uint32_t t = 0;; ++t) {
    pad_poll();
    if (pad1.pressed & PAD_SELECT) break;
    uint32_t st = cd_status();
    if (st == CD_LID_ERROR || (st < 0x100u && (st & 0x10u))) {
      lid_moved = 1;
    } else if (st < 0x100u && (st & 0x02u) && (lid_moved || t % 60 == 59)) {
      uint32_t disc = cd_disc_number();
      if (disc == want) {
        cd_disc_changed();
        disc_in_drive = want;
        got = 1;
        break;
      }
      if (disc && lid_moved) wrong = 90;
      lid_moved = 0;
    }
    gfx_begin(0x100808u);
    world_title_scene(t);
    gfx_rect(1, 30, 84, 260, 72, 0x201008u, 1, 0);
    gfx_big_text(160 - (int32_t)strlen(line) * 4, 96, 1, 0xFFE080u, 0x4060FFu, line);
    gfx_text_centered(116, 0xC0C0C0u, "OPEN THE DISC COVER");
    gfx_text_centered(128, 0xC0C0C0u, "AND CHANGE DISCS");
    if (wrong) {
      --wrong;
      gfx_text_centered(142, 0x4040FFu, "THAT IS NOT THE RIGHT DISC");
    }
    gfx_text_centered(216, 0xA0A0A0u, "SELECT BACK TO TITLE");
    gfx_end();
    sound_tick();
  }
  if (got) {
    qv_print("demo: disc ");
    qv_print_dec(want);
    qv_print(" in the drive\n");
  }
  DEMO_STATUS[STATUS_STAGE] = stage;
  return got;
}

GameResult game_play_level(uint32_t index, uint32_t attract_frames, Progress* progress) {
  GameResult result = {0, 0, 0, 0};
  static uint32_t textures_made;
  if (!textures_made) {
    make_misc_texture();
    textures_made = 1;
  }
  /* The player is asked for the level's disc; the attract mode plays only
     the levels on the disc in the drive. */
  const uint32_t want = world_level_disc(index);
  if (want && world_disc_in_drive() != want && (attract_frames || !insert_disc(want))) {
    result.quit = 1;
    return result;
  }
  if (!load_level(index)) {
    qv_print("demo: level failed to load\n");
    result.quit = 1;
    return result;
  }
  qv_print("demo: level ");
  qv_print(api->name);
  qv_print("\n");
  gte_setup();
  memset(particles, 0, sizeof particles);
  player.x = map.start_x;
  player.z = map.start_z;
  player.heading = 0;
  player.speed = 0;
  player.bump_cooldown = player.hit_cooldown = 0;
  cam_yaw = 0;
  gems_taken = 0;
  tick = 0;
  sound_music((int)api->music);
  uint32_t clear_timer = 0, frames = 0;
  for (;;) {
    pad_poll();
    if (attract_frames && (pad1.pressed & (PAD_START | PAD_CROSS))) {
      result.quit = 1;
      break;
    }
    /* Input: the stick or the pad's arrows relative to the camera, or the
       autopilot. */
    int32_t ix = 0, iz = 0, wx = 0, wz = 0, strength = 4096;
    if (attract_frames) {
      if (!clear_timer && autopilot(&wx, &wz)) {
        int32_t len = (int32_t)isqrt32((uint32_t)(wx * wx + wz * wz));
        strength = len > 200 ? 4096 : 2600;
      }
      int32_t d = angle_diff(player.heading, cam_yaw);
      cam_yaw = (cam_yaw + d / 24) & 4095;
    } else if (!clear_timer) {
      if (pad1.lx || pad1.ly) {
        ix = pad1.lx * 32;
        iz = -pad1.ly * 32;
      } else {
        if (pad1.buttons & PAD_UP) iz += 4096;
        if (pad1.buttons & PAD_DOWN) iz -= 4096;
        if (pad1.buttons & PAD_LEFT) ix -= 4096;
        if (pad1.buttons & PAD_RIGHT) ix += 4096;
      }
      int32_t s = fx_sin(cam_yaw), c = fx_cos(cam_yaw);
      wx = (ix * c + iz * s) >> 12;
      wz = (-ix * s + iz * c) >> 12;
      int32_t turn = pad1.rx / 4;
      uint32_t turn_right;
      const uint32_t turn_left = demo_turn_buttons(&turn_right);
      if (pad1.buttons & turn_left) turn -= 40;
      if (pad1.buttons & turn_right) turn += 40;
      cam_yaw = (cam_yaw + turn) & 4095;
      DEMO_STATUS[STATUS_CAMERA] = (uint32_t)cam_yaw;
      if (pad1.pressed & PAD_START) {
        if (pause_menu(progress, frames)) {
          result.quit = 1;
          break;
        }
      }
    }
    player_move(wx, wz, strength);
    /* Gems and hazards. */
    for (uint32_t g = 0; g < map.gem_count; ++g) {
      if (map.gem_taken[g]) continue;
      int32_t dx = map.gem_x[g] - player.x, dz = map.gem_z[g] - player.z;
      if (dx * dx + dz * dz < GEM_R * GEM_R) {
        map.gem_taken[g] = 1;
        ++gems_taken;
        ++result.gems;
        sound_sfx(SFX_GEM);
        pad_rumble(4);
        burst(map.gem_x[g], map.gem_z[g], map.gem_rgb);
      }
    }
    api->update(&services, &map, tick);
    if (player.hit_cooldown) --player.hit_cooldown;
    for (uint32_t h = 0; h < map.hazard_count; ++h) {
      int32_t dx = map.hazards[h].x - player.x, dz = map.hazards[h].z - player.z;
      if (dx * dx + dz * dz < 150 * 150 && !player.hit_cooldown) {
        sound_sfx(SFX_BUMP);
        pad_rumble(20);
        player.hit_cooldown = 60;
        player.speed = 0;
      }
    }
    particles_step();
    uint32_t left = 0;
    for (uint32_t g = 0; g < map.gem_count; ++g) left += !map.gem_taken[g];
    if (!left && !clear_timer) {
      clear_timer = CLEAR_HOLD;
      sound_sfx(SFX_CLEAR);
      pad_rumble(12);
      result.cleared = 1;
    }
    gfx_begin(map.sky_rgb);
    draw_world();
    hud(frames, attract_frames != 0, clear_timer);
    gfx_end();
    sound_tick();
    ++tick;
    ++frames;
    if (clear_timer && --clear_timer == 0) break;
    if (attract_frames && frames >= attract_frames) break;
  }
  result.frames = frames;
  if (result.cleared && !attract_frames && progress) {
    progress->levels_cleared |= 1u << index;
    if (index < 2 && (!progress->best_frames[index] || frames < progress->best_frames[index]))
      progress->best_frames[index] = frames;
  }
  return result;
}

/* ---- the title's scene: the rover turning on a lit pad, gems around it ---- */

void world_title_scene(uint32_t t) {
  static uint32_t ready;
  if (!ready) {
    make_misc_texture();
    ready = 1;
  }
  gte_setup();
  memset(&map, 0, sizeof map);
  player.x = 0;
  player.z = 0;
  cam_yaw = (int32_t)(t * 6) & 4095;
  camera_update();
  for (uint32_t i = 0; i < 6; ++i) {
    int32_t a = (int32_t)(i * 4096 / 6 + t * 10);
    int32_t x = fx_sin(a) * 420 >> 12, z = fx_cos(a) * 420 >> 12;
    int32_t y = -200 + (fx_sin((int32_t)(t * 50 + i * 700)) >> 6);
    draw_model(&gem_model, x, y, z, (int32_t)(t * 50 + i * 300), 0x808080u, TEX_GEM_X, 0);
    draw_glow(x, y, z, 320, i & 1 ? 0x40A0FFu : 0xFF8040u);
  }
  draw_model(&rover_model, 0, 0, 0, (int32_t)(t * 16), 0x808080u, TEX_MISC_X, 0);
  draw_glow(0, -60, 0, 420, 0x206080u);
}
