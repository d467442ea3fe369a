/* The bundled demo game, on two discs. After the intro movie (a button
   skips it) comes the title screen with CD audio; START plays the world
   chosen with left and right, collecting the gems of its levels, each an
   overlay loaded from the disc: the first world (two levels) is on disc 1,
   the second (one level) on disc 2, and when the game needs the other disc
   it asks for it and goes on once the disc is changed. The pause menu saves
   the progress to the memory card, and the title loads it. Left alone on
   the title for its wait (fifteen seconds unless the title_wait option
   says otherwise, counted again from every press), the game plays itself
   through the levels of the disc in the drive (the attract mode); START
   there goes back to the title, which waits for the player again.

   The attract mode returns to the title and loops until the player turns
   the console off. A run that asks for it with the attract_runs option
   (demo.h) ends after that many attract runs when nobody has touched the
   pad since power-on: it writes the result block (what the last run did and
   a checksum of every frame drawn) and returns to the shell, which is what
   the headless tests and the benchmarks run. */
#include "demo.h"
#include "movie_expect.h"
#include "content/tests/gte_ops.h"

#define ATTRACT_LEVEL_FRAMES 300
#define CHECKS 10

static Progress progress;

const char demo_controls_line[] = "STICK/ARROWS MOVE  L1/R1 TURN";


typedef struct Attract {
  uint32_t movie_frames, movie_shown, movie_skipped;
  uint32_t cd_sectors_played;
  uint32_t levels; /* levels the attract run played: those on the disc in the drive */
  GameResult level[2];
} Attract;
static Attract run;

static void status_stage(uint32_t stage) { DEMO_STATUS[STATUS_STAGE] = stage; }

/* The world START plays: 0 the first (disc 1), 1 the second (disc 2). */
static uint32_t world;

/* How long the title waits for the player, in frames (the title_wait
   option, demo.h). */
static uint32_t title_wait_frames(void) {
  uint32_t tenths = DEMO_OPTION_TITLE_WAIT;
  if (!tenths) tenths = DEMO_TITLE_WAIT_DEFAULT;
  return tenths * 6u; /* 60 frames a second */
}

/* The title: returns 1 when the player pressed START, 0 when left alone
   for the title's wait (every button held starts it again). */
static uint32_t title_screen(void) {
  status_stage(2);
  cd_play_track(2);
  uint32_t first_position = 0, last_position = 0;
  const uint32_t wait = title_wait_frames();
  uint32_t idle = 0;
  for (uint32_t t = 0;; ++t) {
    pad_poll();
    if (pad1.buttons) idle = 0;
    if (pad1.pressed & PAD_START) {
      sound_sfx(SFX_SELECT);
      cd_stop();
      return 1;
    }
    if (pad1.pressed & (PAD_LEFT | PAD_RIGHT)) {
      world ^= 1;
      sound_sfx(SFX_SELECT);
    }
    if (++idle >= wait) break;
    uint32_t pos = cd_audio_position();
    if (pos == 0xFFFFFFFFu) cd_play_track(2); /* the track ended: again */
    else if (pos) {
      if (!first_position) first_position = pos;
      last_position = pos;
    }
    gfx_begin(0x180808u);
    world_title_scene(t);
    gfx_big_text(160 - 9 * 12, 36, 3, 0xFFE080u, 0x4060FFu, "QUORVANIX");
    gfx_text_centered(70, 0xC0C0C0u, "GEM RUN");
    if ((t / 30) & 1) gfx_text_centered(170, 0xFFFFFFu, "PRESS START");
    gfx_text_centered(154, 0x80C0FFu, world ? "< WORLD 2  DISC 2 >" : "< WORLD 1  DISC 1 >");
    /* What the card holds: the save loaded at power-on or written since. */
    const Progress* saved = card_progress();
    if (saved) {
      char line[40] = "SAVE ON CARD - GEMS ", num[12];
      gfx_number(num, saved->gems, 1);
      uint32_t n = (uint32_t)strlen(line);
      for (uint32_t i = 0; num[i]; ++i) line[n++] = num[i];
      line[n] = 0;
      gfx_text_centered(190, 0x80FF80u, line);
    } else {
      gfx_text_centered(190, 0x808080u, "NO SAVE ON CARD");
    }
    gfx_rect(1, 0, 212, 320, 28, 0x000000u, 1, 0);
    gfx_text_centered(216, 0xA0A0A0u, demo_controls_line);
    gfx_text_centered(226, 0xA0A0A0u, "START PAUSE AND SAVE");
    gfx_end();
    sound_tick();
  }
  cd_stop();
  if (last_position > first_position) run.cd_sectors_played = last_position - first_position;
  return 0;
}

static void play_game(void) {
  for (uint32_t level = world ? 2 : 0; level < LEVEL_COUNT; ++level) {
    status_stage(10 + level);
    GameResult r = game_play_level(level, 0, &progress);
    if (r.quit || !r.cleared) break;
  }
  sound_music(-1);
}

static void attract(void) {
  const uint32_t first = world_disc_in_drive() == 2 ? 2 : 0, count = first ? 1 : 2;
  run.levels = 0;
  for (uint32_t i = 0; i < count; ++i) {
    status_stage(20 + first + i);
    run.level[i] = game_play_level(first + i, ATTRACT_LEVEL_FRAMES, 0);
    ++run.levels;
    if (run.level[i].quit) break;
  }
  sound_music(-1);
}

static void report(void) {
  qv_check(run.movie_frames, MOVIE_FRAME_COUNT);
  /* Nobody skipped the intro: every frame of it was decoded and shown. */
  qv_check(run.movie_skipped == 0 && run.movie_shown == MOVIE_FRAME_COUNT, 1);
  qv_check(run.cd_sectors_played > 60, 1); /* the title's CD audio advanced */
  /* Disc 2 holds one level: the attract run played it alone. */
  const GameResult* second = run.levels > 1 ? &run.level[1] : &run.level[0];
  qv_check(run.level[0].quit | second->quit, 0);
  /* Each level ran until its time was up or its gems were all found. */
  qv_check(run.level[0].frames > 120 && run.level[0].frames <= ATTRACT_LEVEL_FRAMES, 1);
  qv_check(second->frames > 120 && second->frames <= ATTRACT_LEVEL_FRAMES, 1);
  qv_check(run.level[0].gems > 0 && second->gems > 0, 1);
  qv_check(gfx_polys_max() >= 150, 1); /* a few hundred polygons a frame */
  qv_check(sound_notes() > 100, 1);
  qv_check(gfx_frames_drawn() > run.levels * ATTRACT_LEVEL_FRAMES, 1);
  qv_print("demo: attract run done, gems ");
  qv_print_dec(run.level[0].gems);
  if (run.levels > 1) {
    qv_print("+");
    qv_print_dec(run.level[1].gems);
  }
  qv_print(", frames ");
  qv_print_dec(gfx_frames_drawn());
  qv_print(", up to ");
  qv_print_dec(gfx_polys_max());
  qv_print(" polygons a frame, checksum ");
  qv_print_hex(gfx_frame_sum());
  qv_print("\n");
}

int main(void) {
  qv_begin("demo", QV_FOURCC('D', 'E', 'M', 'O'), CHECKS);
  qv_print("quorvanix demo\n");
  gte_enable();
  gfx_init();
  sound_init();
  pad_init();
  status_stage(1);
  run.movie_frames = movie_play(&run.movie_skipped, &run.movie_shown);
  /* The frame checksum starts after the movie. */
  gfx_restart_checksum();
  card_load(&progress);
  status_progress(&progress);
  for (uint32_t runs = 0;;) {
    if (title_screen()) {
      play_game();
      continue;
    }
    attract();
    ++runs;
    qv_print("demo: attract run ");
    qv_print_dec(runs);
    qv_print(" over\n");
    const uint32_t limit = DEMO_OPTION_ATTRACT_RUNS;
    if (limit && runs >= limit && !pad1.ever_touched) break;
  }
  report();
  status_stage(99);
  return (int)qv_finish();
}
