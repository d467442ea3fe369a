/* The kernel's CdReadSector (A0h:A5h) with interrupts off: sectors read at
   the start of the volume (the primary volume descriptor at 16), a read at
   the disc's first sector, a read that runs past the end of the volume (the
   sectors before the end arrive, the call answers -1), one with no buffer
   (refused, -1) and a plain read afterwards that still works. Checksums of
   what arrived go into the result block. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"
#include "content/runtime/result.h"

int cr_read_sector(int count, int sector, void* buffer); /* A0h:A5h, cdread_calls.S */

static uint8_t buf[8 * 2048] __attribute__((aligned(4)));

static uint32_t le32(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

static uint32_t sum(const uint8_t* p, uint32_t n) {
  uint32_t s = 0;
  for (uint32_t i = 0; i < n; i++) s = s * 31u + p[i];
  return s;
}

static int all_bytes(const uint8_t* p, uint32_t n, uint8_t v) {
  for (uint32_t i = 0; i < n; i++)
    if (p[i] != v) return 0;
  return 1;
}

int main(void) {
  qv_begin("cdread", QV_FOURCC('C', 'D', 'R', 'S'), 11);
  k_enter_critical_section();

  /* The volume descriptor and the three sectors after it. */
  qv_check((uint32_t)cr_read_sector(4, 16, buf), 4);
  qv_check(buf[0] == 1 && buf[1] == 'C' && buf[2] == 'D' && buf[3] == '0' && buf[4] == '0' && buf[5] == '1', 1);
  uint32_t volume = le32(buf + 80);
  qv_check(volume > 20 && volume < 400000, 1);
  qv_check(buf[2048] == 2 || buf[2048] == 255 || buf[2048] == 0, 1); /* the set terminator or a path table */
  QV_RESULT->reserved[0] = sum(buf, 4 * 2048);

  /* Sector 0 (the system area) is sought at 00:02:00. */
  for (uint32_t i = 0; i < 2048; i++) buf[i] = 0xEE;
  qv_check((uint32_t)cr_read_sector(1, 0, buf), 1);
  qv_check(!all_bytes(buf, 2048, 0xEE), 1);
  QV_RESULT->reserved[1] = sum(buf, 2048);

  /* Past the end: the last three sectors arrive, the rest does not. */
  for (uint32_t i = 0; i < sizeof buf; i++) buf[i] = 0xEE;
  qv_check((uint32_t)cr_read_sector(8, (int)volume - 3, buf), 0xFFFFFFFFu);
  qv_check(!all_bytes(buf + 2 * 2048, 2048, 0xEE) && all_bytes(buf + 3 * 2048, 5 * 2048, 0xEE), 1);
  QV_RESULT->reserved[2] = sum(buf, 3 * 2048);

  /* No buffer: the kernel refuses the read. */
  qv_check((uint32_t)cr_read_sector(1, 16, 0), 0xFFFFFFFFu);

  /* And the drive still reads afterwards. */
  for (uint32_t i = 0; i < 2048; i++) buf[i] = 0;
  qv_check((uint32_t)cr_read_sector(1, 16, buf), 1);
  qv_check(buf[1] == 'C' && le32(buf + 80) == volume, 1);
  QV_RESULT->reserved[3] = volume;

  k_exit_critical_section();
  return (int)qv_finish();
}
