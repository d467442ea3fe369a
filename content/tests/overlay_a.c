/* Overlay A: f(x) = mix(3x + 1, 0xA), computed partly in a helper of its own. */
#include "content/tests/overlay.h"

static uint32_t triple_plus_one(uint32_t x) { return x * 3 + 1; }

__attribute__((section(".text.start"))) uint32_t overlay_entry(OverlayHost* host, uint32_t x) {
  host->calls = host->calls + 1;
  return host->mix(triple_plus_one(x), 0xA);
}
