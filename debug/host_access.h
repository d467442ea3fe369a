// Host-side state the debug commands read or drive: the published CPU
// context, the present-screenshot request, the VRAM hash and the PNG writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CpuContext;

void dbg_set_cpu_context(CpuContext *ctx);
uint32_t dbg_cpu_ra();

// Present screenshot request (the presenter takes and completes it).
// `presenter_available` is set by the host when frames are presented.
extern int dbg_present_available;
int dbg_present_shot_request(const char *path);
int dbg_present_shot_take(char *path, size_t size);
void dbg_present_shot_complete(int ok);
int dbg_present_shot_last_ok();
uint32_t dbg_present_shot_seq();

// 64-bit FNV-style hash of VRAM rows 0..511, columns 0..1023, low byte first.
uint64_t dbg_vram_hash();
int dbg_png_write(FILE *file, const uint8_t *pixels, uint32_t width, uint32_t height, int bytes_per_pixel);
// Writes the displayed frame at the renderer's wide resolution (native-wide
// surface, internal scale) as an RGB PNG; null, or an error text.
const char *dbg_wide_shot(const char *path, int *width, int *height);
