// The present record ring: one record per present drawn on the GL thread
// (what kind of present, which display area went into which part of the
// window) and, with PSX_GL_PRESENT_PROBE=1, the colour the window shows at
// the viewport centre, the GL error at that moment and, for the scaled
// surface, the surface's own pixel at the display centre. Written by one
// thread without locks; read by the diagnostics after the render thread
// has been drained.
#pragma once
#include <cstdint>

// 36 bytes, fields in this order; readers copy the first nine words.
struct PresentRecord {
    uint32_t frame;       // low 32 bits of host_frame_counter
    uint32_t time_ms;     // platform tick count
    uint8_t kind;         // 0 scaled surface, 1 native-wide, 2 movie / 1x, 3 blank, 4 blended
    uint8_t rgb[3];       // window pixel at the viewport centre (probe only)
    uint16_t gl_error;    // GL error at the probe (probe only)
    int16_t display[4];   // x, y, w, h in VRAM pixels
    int16_t view[4];      // x, y, w, h in window pixels
    uint8_t source_rgb[3];  // source surface at the display centre (kind 0, probe only)
    uint8_t source_sampled;
};
static_assert(sizeof(PresentRecord) == 36, "present records are nine words");

constexpr uint32_t kPresentRecordCapacity = 4096;

// Appends a record (GL thread).
void present_record_append(const PresentRecord &record);
// Records appended so far.
uint64_t present_record_total();
// The record of sequence `seq` while it is among the newest 4096.
bool present_record_get(uint64_t seq, PresentRecord *out);
// Empties the ring (tests, renderer teardown keeps it).
void present_record_reset();

// PSX_GL_PRESENT_PROBE: read once, on when the value starts with '1'.
int present_probe_enabled();
// Forget the cached switch (tests).
void present_probe_switch_reset();

// The renderer's readers: drain the render thread first ("pres_total",
// "pres_get"), then answer. gl_pres_get copies the 36 bytes of the record.
uint64_t gl_pres_total();
int gl_pres_get(uint64_t seq, void *out36);
