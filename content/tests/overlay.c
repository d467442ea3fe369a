/* Overlays: two different code blobs linked at one address are read from the
   disc in turn into the same RAM, the instruction cache is flushed, and each
   is called; each calls back into the main program. A is loaded again at the
   end to show that the reloaded code runs, not a stale copy of B. */
#include "content/runtime/kernel.h"
#include "content/runtime/qvrt.h"
#include "content/tests/overlay.h"

static uint32_t mix(uint32_t a, uint32_t b) { return a * 16 + b; }

static OverlayHost host = {mix, 0};

/* Reads a whole overlay file into the overlay area; returns the bytes read. */
static uint32_t load_overlay(const char* name) {
  volatile uint32_t* area = (volatile uint32_t*)OVERLAY_ADDR;
  for (uint32_t i = 0; i < OVERLAY_SIZE / 4; ++i) area[i] = 0;
  int fd = k_open(name, 1);
  if (fd < 0) return 0;
  int got = k_read(fd, (void*)OVERLAY_ADDR, OVERLAY_SIZE);
  k_close(fd);
  k_flush_cache();
  return got < 0 ? 0 : (uint32_t)got;
}

static uint32_t call_overlay(uint32_t x) {
  OverlayEntry entry = (OverlayEntry)OVERLAY_ADDR;
  return entry(&host, x);
}

int main(void) {
  qv_begin("overlay", QV_FOURCC('O', 'V', 'L', '1'), 8);

  qv_check(load_overlay("cdrom:\\OVL_A.BIN;1"), OVERLAY_SIZE);
  qv_check(call_overlay(5), (5 * 3 + 1) * 16 + 0xA);

  qv_check(load_overlay("cdrom:\\OVL_B.BIN;1"), OVERLAY_SIZE);
  qv_check(call_overlay(5), (5 ^ 0x5A5A) * 16 + 0xB);
  qv_check(call_overlay(0x5A5A), 0xB);

  qv_check(load_overlay("cdrom:\\OVL_A.BIN;1"), OVERLAY_SIZE);
  qv_check(call_overlay(7), (7 * 3 + 1) * 16 + 0xA);
  qv_check(host.calls, 1 + 10 + 10 + 1);

  return (int)qv_finish();
}
