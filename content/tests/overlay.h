/* Interface between the overlay test and its two code blobs. Both blobs are
   linked at OVERLAY_ADDR and start with their entry function; the program
   loads one, calls it, then loads the other over it. */
#ifndef QV_CONTENT_TESTS_OVERLAY_H
#define QV_CONTENT_TESTS_OVERLAY_H

#include <stdint.h>

#define OVERLAY_ADDR 0x80100000u
#define OVERLAY_SIZE 4096u

/* Services the main program lends to an overlay. */
typedef struct OverlayHost {
  uint32_t (*mix)(uint32_t a, uint32_t b); /* returns a * 16 + b */
  uint32_t calls;                          /* bumped by the overlay */
} OverlayHost;

typedef uint32_t (*OverlayEntry)(OverlayHost* host, uint32_t x);

#endif
