/* Progress on the memory card in slot 1, through the kernel's "bu00:" file
   system: one block holding the title frame (the name the card manager
   shows, in Shift-JIS), a 16x16 icon with its palette, and the progress
   record. */
#include "demo.h"
#include "content/tests/kcalls_io.h"

#define SAVE_NAME "bu00:BASLUS-99001QVDEMO"
#define SAVE_BYTES 1024u
#define DATA_AT 0x200u

static uint8_t image[SAVE_BYTES] __attribute__((aligned(4)));
/* The progress the card holds as far as this run knows: what the last
   load read or the last save wrote. */
static Progress on_card;
static uint32_t have_on_card;

static uint32_t progress_sum(const Progress* p) {
  const uint32_t* w = (const uint32_t*)p;
  uint32_t h = 0x811C9DC5u;
  for (uint32_t i = 0; i < sizeof *p / 4 - 1; ++i) h = (h ^ w[i]) * 0x01000193u;
  return h;
}

/* ASCII to full-width Shift-JIS for the card's title. */
static uint32_t put_sjis(uint8_t* out, const char* text, uint32_t max_chars) {
  uint32_t n = 0;
  for (; *text && n < max_chars; ++text, ++n) {
    char c = *text;
    uint8_t hi = 0x81, lo = 0x40;
    if (c >= 'A' && c <= 'Z') hi = 0x82, lo = (uint8_t)(0x60 + (c - 'A'));
    else if (c >= '0' && c <= '9') hi = 0x82, lo = (uint8_t)(0x4F + (c - '0'));
    else if (c == '-') lo = 0x7C;
    else if (c == ':') lo = 0x46;
    else if (c == '/') lo = 0x5E;
    out[2 * n] = hi;
    out[2 * n + 1] = lo;
  }
  return n;
}

static void build_header(const Progress* p) {
  memset(image, 0, sizeof image);
  image[0] = 'S';
  image[1] = 'C';
  image[2] = 0x11; /* one icon frame */
  image[3] = 1;    /* blocks */
  char title[32] = "QUORVANIX DEMO GEMS ";
  char num[12];
  gfx_number(num, p->gems, 1);
  uint32_t len = (uint32_t)strlen(title);
  for (uint32_t i = 0; num[i] && len < 30; ++i) title[len++] = num[i];
  title[len] = 0;
  put_sjis(image + 4, title, 31);
  /* The icon's palette and a cut gem on it. */
  static const uint16_t clut[16] = {0x0000, 0x2440, 0x4E60, 0x7F20, 0x7FFF, 0x1400, 0x7E80};
  memcpy(image + 0x60, clut, sizeof clut);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      int dx = x * 2 - 15, dy = y * 2 - 15;
      int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
      uint8_t c = 0;
      if (ax + ay <= 15) c = (uint8_t)(dy < -5 ? (dx < 0 ? 4 : 3) : (dx < 0 ? 2 : 1));
      if (ax + ay > 12 && ax + ay <= 15) c = 6;
      uint8_t* b = &image[0x80 + y * 8 + x / 2];
      *b = (uint8_t)(*b | c << ((x & 1) * 4));
    }
}

uint32_t card_save(const Progress* p) {
  if (!pad1.connected) return 0; /* no serial port: no card either */
  Progress copy = *p;
  copy.magic = PROGRESS_MAGIC;
  copy.checksum = progress_sum(&copy);
  build_header(&copy);
  memcpy(image + DATA_AT, &copy, sizeof copy);
  cd_release();
  int fd = kio_open(SAVE_NAME, KIO_O_CREATE | KIO_BLOCKS(1));
  if (fd < 0) fd = kio_open(SAVE_NAME, KIO_O_WRITE);
  if (fd < 0) return 0;
  int wrote = kio_write(fd, image, SAVE_BYTES);
  kio_close(fd);
  qv_print(wrote == (int)SAVE_BYTES ? "demo: progress saved\n" : "demo: card write failed\n");
  if (wrote != (int)SAVE_BYTES) return 0;
  on_card = copy;
  have_on_card = 1;
  return 1;
}

uint32_t card_load(Progress* p) {
  if (!pad1.connected) return 0;
  cd_release();
  int fd = kio_open(SAVE_NAME, KIO_O_READ);
  if (fd < 0) return 0;
  int got = kio_read(fd, image, SAVE_BYTES);
  kio_close(fd);
  if (got != (int)SAVE_BYTES || image[0] != 'S' || image[1] != 'C') return 0;
  Progress loaded;
  memcpy(&loaded, image + DATA_AT, sizeof loaded);
  if (loaded.magic != PROGRESS_MAGIC || loaded.checksum != progress_sum(&loaded)) return 0;
  *p = loaded;
  on_card = loaded;
  have_on_card = 1;
  qv_print("demo: progress loaded\n");
  return 1;
}

const Progress* card_progress(void) { return have_on_card ? &on_card : 0; }
