/* Fixed-point helpers: sine and cosine of angles in 1/4096 turns with 4.12
   results, 3x3 matrices in 4.12, integer square root. */
#include "demo.h"

/* 4096 * sin(i * pi / 128) for the first quarter turn. */
static const int16_t quarter_sine[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189,
    1285, 1380, 1474, 1567, 1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359,
    2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967, 3035, 3102, 3166, 3229, 3290,
    3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857, 3889,
    3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096,
};

static int32_t table_sine(uint32_t step) {
  step &= 255;
  if (step < 64) return quarter_sine[step];
  if (step < 128) return quarter_sine[128 - step];
  if (step < 192) return -quarter_sine[step - 128];
  return -quarter_sine[256 - step];
}

/* The table has 256 steps a turn; angles between steps are interpolated. */
int32_t fx_sin(int32_t angle) {
  uint32_t a = (uint32_t)angle & 4095u;
  uint32_t step = a >> 4, frac = a & 15u;
  int32_t s0 = table_sine(step), s1 = table_sine(step + 1);
  return s0 + ((s1 - s0) * (int32_t)frac) / 16;
}

int32_t fx_cos(int32_t angle) { return fx_sin(angle + 1024); }

void mat_mul(Mat3* out, const Mat3* a, const Mat3* b) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[i][j] = (a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j]) >> 12;
  *out = r;
}

/* Turn about the vertical axis; with y pointing down, positive angles turn
   the view to the right. */
void mat_rot_y(Mat3* out, int32_t angle) {
  int32_t c = fx_cos(angle), s = fx_sin(angle);
  Mat3 r = {{{c, 0, -s}, {0, 4096, 0}, {s, 0, c}}};
  *out = r;
}

/* Tilt about the x axis; positive angles look down. */
void mat_rot_x(Mat3* out, int32_t angle) {
  int32_t c = fx_cos(angle), s = fx_sin(angle);
  Mat3 r = {{{4096, 0, 0}, {0, c, -s}, {0, s, c}}};
  *out = r;
}

void mat_apply(const Mat3* m, const int32_t in[3], int32_t out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = (m->m[i][0] * in[0] + m->m[i][1] * in[1] + m->m[i][2] * in[2]) >> 12;
}

uint32_t isqrt32(uint32_t v) {
  uint32_t r = 0, bit = 1u << 30;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}
