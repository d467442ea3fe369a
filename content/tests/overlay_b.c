/* Overlay B: f(x) = mix(x XOR 0x5A5A, 0xB), with a small table in its data. */
#include "content/tests/overlay.h"

static const uint32_t keys[2] = {0x5A5A, 0x0B};

__attribute__((section(".text.start"))) uint32_t overlay_entry(OverlayHost* host, uint32_t x) {
  host->calls = host->calls + 10;
  return host->mix(x ^ keys[0], keys[1]);
}
