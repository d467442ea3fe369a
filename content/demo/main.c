/* The bundled demo, first version: sets up the display, spins a shaded
   triangle for a few seconds (one step per VBlank), reports on the TTY and
   through the result block, and returns to the shell. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"

#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define GPUSTAT 0x1F801814u
#define FRAMES 150

/* 4096 * sin(i * pi / 128) for the first quarter turn. */
static const int16_t quarter_sine[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189,
    1285, 1380, 1474, 1567, 1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359,
    2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967, 3035, 3102, 3166, 3229, 3290,
    3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857, 3889,
    3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096,
};

/* Sine in 1/4096 units of an angle in 1/256 turns. */
static int32_t sine(uint32_t angle) {
  angle &= 255;
  if (angle < 64) return quarter_sine[angle];
  if (angle < 128) return quarter_sine[128 - angle];
  if (angle < 192) return -quarter_sine[angle - 128];
  return -quarter_sine[256 - angle];
}
static int32_t cosine(uint32_t angle) { return sine(angle + 64); }

static void gp0(uint32_t word) {
  for (uint32_t i = 0; i < 100000 && !(QV_IO32(GPUSTAT) & 0x04000000u); ++i) {
  }
  QV_IO32(GP0) = word;
}

static uint32_t vertex(int32_t x, int32_t y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

/* Rotated corner k of the triangle around the screen centre. */
static uint32_t corner(uint32_t angle, int k) {
  uint32_t a = angle + (uint32_t)k * 85;
  int32_t x = 160 + (90 * cosine(a)) / 4096;
  int32_t y = 120 + (90 * sine(a)) / 4096;
  return vertex(x, y);
}

static void draw_frame(uint32_t angle) {
  gp0(0x02200808u); /* clear to a dark blue */
  gp0(0);
  gp0(0x00F00140u);
  gp0(0x300000FFu); /* shaded triangle: red, green, blue corners */
  gp0(corner(angle, 0));
  gp0(0x0000FF00u);
  gp0(corner(angle, 1));
  gp0(0x00FF0000u);
  gp0(corner(angle, 2));
}

static void display_setup(void) {
  QV_IO32(GP1) = 0x00000000u; /* reset */
  QV_IO32(GP1) = 0x08000001u; /* 320x240, NTSC, 15-bit */
  QV_IO32(GP1) = 0x06C60260u; /* horizontal display range */
  QV_IO32(GP1) = 0x07040010u; /* vertical display range */
  QV_IO32(GP1) = 0x05000000u; /* display starts at VRAM (0,0) */
  gp0(0xE1000400u);           /* drawing to the displayed area allowed */
  gp0(0xE3000000u);           /* drawing area (0,0)..(319,239) */
  gp0(0xE403BD3Fu);
  gp0(0xE5000000u);           /* drawing offset (0,0) */
  QV_IO32(GP1) = 0x03000000u; /* display on */
}

int main(void) {
  qv_begin("demo", QV_FOURCC('D', 'E', 'M', 'O'), 7);
  qv_print("quorvanix demo\n");

  qv_check((uint32_t)sine(0), 0);
  qv_check((uint32_t)sine(64), 4096);
  qv_check((uint32_t)sine(128), 0);
  qv_check((uint32_t)sine(192), (uint32_t)-4096);
  qv_check((uint32_t)cosine(32), (uint32_t)sine(32));
  qv_check(corner(256, 0), corner(0, 0));

  display_setup();
  k_enter_critical_section();
  uint32_t vblank = k_open_event(K_EV_CLASS_VBLANK, K_EV_SPEC_INTERRUPT, K_EV_MODE_READY, 0);
  k_enable_event(vblank);
  k_exit_critical_section();

  uint32_t frames = 0;
  for (uint32_t angle = 0; angle < FRAMES; ++angle) {
    draw_frame(angle);
    k_wait_event(vblank);
    ++frames;
  }

  k_enter_critical_section();
  k_disable_event(vblank);
  k_close_event(vblank);
  k_exit_critical_section();
  qv_check(frames, FRAMES);

  qv_print("demo: ");
  qv_print_dec(frames);
  qv_print(" frames shown\n");
  return (int)qv_finish();
}
