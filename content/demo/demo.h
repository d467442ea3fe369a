/* The bundled demo game: shared types, the hardware registers it drives and
   the entry points of its parts (graphics, sound, pads, disc, card, levels). */
#ifndef QV_DEMO_DEMO_H
#define QV_DEMO_DEMO_H

#include <stdint.h>

#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"
#include "level_api.h"

/* ---- registers ---- */
#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define GPUSTAT 0x1F801814u
#define I_STAT 0x1F801070u
#define I_MASK 0x1F801074u
#define DPCR 0x1F8010F0u
#define D0_MADR 0x1F801080u
#define D0_BCR 0x1F801084u
#define D0_CHCR 0x1F801088u
#define D1_MADR 0x1F801090u
#define D1_BCR 0x1F801094u
#define D1_CHCR 0x1F801098u
#define D2_MADR 0x1F8010A0u
#define D2_BCR 0x1F8010A4u
#define D2_CHCR 0x1F8010A8u
#define D4_MADR 0x1F8010C0u
#define D4_BCR 0x1F8010C4u
#define D4_CHCR 0x1F8010C8u
#define D6_MADR 0x1F8010E0u
#define D6_BCR 0x1F8010E4u
#define D6_CHCR 0x1F8010E8u
#define MDEC_DATA 0x1F801820u
#define MDEC_CTRL 0x1F801824u

/* ---- fixed-point helpers (fixmath.c): angles in 1/4096 turns, 4.12 ---- */
int32_t fx_sin(int32_t angle);
int32_t fx_cos(int32_t angle);
typedef struct Mat3 {
  int32_t m[3][3];
} Mat3;
void mat_mul(Mat3* out, const Mat3* a, const Mat3* b);
void mat_rot_y(Mat3* out, int32_t angle);
void mat_rot_x(Mat3* out, int32_t angle);
void mat_apply(const Mat3* m, const int32_t in[3], int32_t out[3]);
uint32_t isqrt32(uint32_t v);

/* ---- graphics (gfx.c) ---- */
#define SCREEN_W 320
#define SCREEN_H 240
#define OT_LEN 1024
#define OT_HUD 0 /* sent last: drawn over everything */

void gfx_init(void);
/* Starts building the next frame: clears its ordering table by DMA, resets
   the packet area, and queues the screen clear in `rgb`. */
void gfx_begin(uint32_t rgb);
/* A packet of `words` GP0 words linked into ordering-table slot `z`;
   returns where its words go (0 when the packet area is full). */
uint32_t* gfx_packet(uint32_t z, uint32_t words);
/* Waits for the VBlank, shows the frame finished last time and sends this
   frame's ordering table by linked-list DMA. Returns the VBlanks waited. */
uint32_t gfx_end(void);
/* The same, running `idle` again and again until the VBlank comes. */
uint32_t gfx_end_polling(void (*idle)(void));
/* Text with the built-in 8x8 font at (x, y); `rgb` tints it. */
void gfx_text(int32_t x, int32_t y, uint32_t rgb, const char* text);
void gfx_text_centered(int32_t y, uint32_t rgb, const char* text);
/* Text `scale` times the font's size, drawn as Gouraud-shaded textured
   quads from `top` to `bottom` colour. */
void gfx_big_text(int32_t x, int32_t y, int32_t scale, uint32_t top, uint32_t bottom, const char* text);
void gfx_number(char* out, uint32_t value, uint32_t digits);
/* A flat rectangle, optionally semi-transparent (mode 0 average, 1 add,
   2 subtract). */
void gfx_rect(uint32_t z, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb, int semi, uint32_t mode);
/* A textured sprite from a 15-bit texture page (tpage word as in E1). */
void gfx_sprite(uint32_t z, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t tpage, uint32_t u, uint32_t v,
                uint32_t rgb, int semi_mode);
/* Copies a rectangle of 16-bit pixels into video memory. */
void gfx_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* pixels);
/* The same by DMA channel 2 in blocks (w * h a multiple of 32). */
void gfx_upload_dma(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t* words);
/* The frame checksum: every packet word sent so far folded in. */
uint32_t gfx_frame_sum(void);
/* Starts the checksum, the frame count and the polygon high mark again. */
void gfx_restart_checksum(void);
uint32_t gfx_frames_drawn(void);
uint32_t gfx_polys_last_frame(void);
uint32_t gfx_polys_max(void); /* the most drawn in one frame */
void gfx_count_poly(void);
extern uint32_t gfx_vblank_event;
/* The drawing offset of the buffer being built (for packets with absolute
   positions such as fills). */
uint32_t gfx_draw_y(void);
/* Display in 24-bit / 15-bit mode at a given VRAM place (the movie). */
void gfx_display_raw(uint32_t x, uint32_t y, int depth24, uint32_t width);
void gfx_display_normal(void);
/* Moves the raw display's top-left corner (the next frame shows from it). */
void gfx_display_at(uint32_t x, uint32_t y);
/* A rectangle of VRAM filled with one colour (x and w in 16-pixel steps). */
void gfx_fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rgb);
/* Waits for the VBlank without drawing a frame, calling idle meanwhile. */
void gfx_wait_vblank_polling(void (*idle)(void));

/* Texture pages the demo uses: 15-bit textures at x = 640, 704, 768, 832;
   the font and CLUTs below the display buffers. */
#define TEX_FLOOR_X 640
#define TEX_WALL_X 704
#define TEX_GEM_X 768
#define TEX_MISC_X 832
#define TPAGE15(x, semi) (((x) / 64) | ((semi) & 3u) << 5 | 2u << 7)

/* ---- pads (pad.c) ---- */
#define PAD_SELECT 0x0001u
#define PAD_L3 0x0002u
#define PAD_R3 0x0004u
#define PAD_START 0x0008u
#define PAD_UP 0x0010u
#define PAD_RIGHT 0x0020u
#define PAD_DOWN 0x0040u
#define PAD_LEFT 0x0080u
#define PAD_L2 0x0100u
#define PAD_R2 0x0200u
#define PAD_L1 0x0400u
#define PAD_R1 0x0800u
#define PAD_TRIANGLE 0x1000u
#define PAD_CIRCLE 0x2000u
#define PAD_CROSS 0x4000u
#define PAD_SQUARE 0x8000u

typedef struct Pad {
  uint32_t connected;
  uint32_t analog;  /* the pad answered in analog mode */
  uint32_t buttons; /* pressed = 1 */
  uint32_t pressed; /* newly pressed this frame */
  int32_t lx, ly, rx, ry; /* sticks, -128..127, 0 centred */
  uint32_t rumble_frames;
  uint32_t ever_touched; /* any button or stick since power-on */
} Pad;
extern Pad pad1;

/* The title's control line. It is also where the game reads which pair of
   shoulder buttons turns the camera: the digit after its "L" (1 for L1/R1,
   2 for L2/R2), so a patch of the text that names other buttons moves the
   turning to them and the line always tells the truth. */
extern const char demo_controls_line[];
uint32_t demo_turn_buttons(uint32_t* right);
void pad_init(void);
void pad_poll(void);
void pad_rumble(uint32_t frames);

/* ---- sound (sound.c) ---- */
void sound_init(void);
void sound_music(int song); /* -1 stops */
void sound_tick(void);      /* once per frame */
enum { SFX_GEM, SFX_BUMP, SFX_CLEAR, SFX_SELECT, SFX_SAVE };
void sound_sfx(int which);
void sound_cd_volume(uint32_t on);
uint32_t sound_ticks(void);
uint32_t sound_notes(void);

/* ---- disc (cdrom.c) ---- */
uint32_t cd_find_file(const char* name, uint32_t* size);
uint32_t cd_play_track(uint32_t track);
void cd_stop(void);
uint32_t cd_audio_position(void); /* the last reported absolute sector, 0 if none */
/* Streaming: starts ReadS at `lba` in `mode`; cd_stream_poll copies one
   delivered sector to `dst` and returns 1. */
uint32_t cd_stream_start(uint32_t lba, uint8_t mode);
uint32_t cd_stream_poll(uint8_t* dst);
void cd_release(void);
uint32_t cd_read_file(const char* path, void* dst, uint32_t max); /* through the kernel */
/* Disc changes: the drive's status, which disc is in (1, 2, or 0 when none
   can be read), and the restart of the kernel's driver after a change. */
#define CD_LID_ERROR 0x100u
#define CD_NO_ANSWER 0x200u
uint32_t cd_status(void);
uint32_t cd_disc_number(void);
uint32_t cd_disc_changed(void);

/* ---- movie (movie.c) ---- */
/* Plays the intro; returns the frames that arrived whole (0 when one could
   not be decoded), with the frames decoded and shown in *shown (each frame
   as it arrives, in order; one is lost only when the decoding falls two
   frames behind the drive, which the closing line on the TTY counts) and
   *skipped set when a button ended it. */
uint32_t movie_play(uint32_t* skipped, uint32_t* shown);

/* ---- memory card (card.c) ---- */
typedef struct Progress {
  uint32_t magic;
  uint32_t levels_cleared; /* bit per level */
  uint32_t gems;           /* gems collected over all runs */
  uint32_t best_frames[2]; /* fastest clear per level, 0 = none */
  uint32_t saves;
  uint32_t checksum;
} Progress;
#define PROGRESS_MAGIC 0x31565144u /* "DQV1" */
uint32_t card_save(const Progress* p);
uint32_t card_load(Progress* p);
/* The progress on the card as the last load or save left it, 0 when this
   run has neither read nor written one. */
const Progress* card_progress(void);

/* ---- the game (world.c) ---- */
typedef struct GameResult {
  uint32_t gems;
  uint32_t frames;
  uint32_t cleared;
  uint32_t quit;
} GameResult;
/* Loads level `index` (overlay and data file), plays it, returns how it
   went. `attract_frames` > 0 plays it by itself for at most that long.
   When the level is on the other disc the player is asked for it (the
   attract mode gives up instead, with quit set). */
#define LEVEL_COUNT 3
GameResult game_play_level(uint32_t index, uint32_t attract_frames, Progress* progress);
/* The disc level `index` is on (1 or 2), and the disc in the drive (0 when
   none can be read). */
uint32_t world_level_disc(uint32_t index);
uint32_t world_disc_in_drive(void);

/* The title screen's 3D scene for tick t. */
void world_title_scene(uint32_t t);

/* The demo's own options, in RAM above the result block where neither the
   program nor its stack reaches: the runtime keeps them as game options
   (game_options.toml beside game.toml) and puts the saved values back
   before the program starts.
   attract_runs: how many attract runs, when nobody has touched the pad, end
   the program (0, the default, never: the attract mode returns to the title
   and loops, as a console game does). Tests and benchmarks that want one
   pass set it to 1.
   title_wait: how long the title waits, in tenths of a second, with
   nobody touching the pad before the attract mode starts; every press
   starts the wait again (0, the default, fifteen seconds). The tests and
   benchmarks that run the attract mode ask for a shorter wait.
*/
#define DEMO_OPTIONS_ADDR 0x801F0100u
#define DEMO_OPTION_ATTRACT_RUNS (*(volatile uint8_t*)DEMO_OPTIONS_ADDR)
#define DEMO_OPTION_TITLE_WAIT (*(volatile uint16_t*)(DEMO_OPTIONS_ADDR + 2u))
#define DEMO_TITLE_WAIT_DEFAULT 150u /* tenths of a second */

/* Result words the tests read (the result block's reserved words). */
#define DEMO_STATUS ((volatile uint32_t*)(QV_RESULT_ADDR + 0x30u))
enum { STATUS_STAGE = 0, STATUS_PROGRESS = 1, STATUS_FRAME_SUM = 2, STATUS_FRAMES = 3, STATUS_CAMERA = 4 };
/* Stages: 1 movie, 2 title, 10/11/12 playing level 1/2/3, 20/21/22
   attract level 1/2/3, 31/32 asking for disc 1/2, 99 done. Progress: gems |
   saves << 8 | levels cleared << 16. Camera: the level camera's heading
   (0..4095). */
static inline void status_progress(const Progress* p) {
  DEMO_STATUS[STATUS_PROGRESS] = (p->gems & 0xFFu) | (p->saves & 0xFFu) << 8 | (p->levels_cleared & 0xFFu) << 16;
}

#endif
