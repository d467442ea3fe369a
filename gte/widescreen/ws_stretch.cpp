// Backdrop stretch in native-wide mode: a 2D backdrop the game draws over
// the 4:3 picture is drawn onto the wide surface stretched about the
// picture's centre so that it also covers the margins. Which packets are
// backdrops is the packet classification of ws_backdrop.cpp; this file keeps
// the stretch settings both renderers read, hands them over, and counts per
// frame what the renderers stretched.
#include "gpu/soft/soft_raster.h"
#include "gte/widescreen/ws.h"

namespace {

WsStretchSettings settings{1, 0, 24, 1};
void (*listener)(const WsStretchSettings &) = nullptr;

struct FrameCounts {
    uint32_t frame = uint32_t(-1);
    uint64_t counted_packet = ~uint64_t(0);  // ws_packet_key of the last packet counted
    WsStretchStats stats{0, 0, -1, 0, 0, 0};
};
FrameCounts current, last;

// The geometry of the surface the draws go to, for the statistics.
int selected_x = -1;

void push() {
    sw_ws_backdrop_stretch_on = settings.on;
    sw_ws_backdrop_stretch_pct = settings.pct;
    if (listener) listener(settings);
}

// The counts move to `last` when a new frame starts; a frame without any
// stretch question leaves zeros.
void roll(uint32_t f) {
    if (current.frame == f) return;
    if (current.frame != uint32_t(-1) && f - current.frame == 1)
        last = current;
    else
        last = FrameCounts{};
    current = FrameCounts{};
    current.frame = f;
}

}  // namespace

void ws_set_backdrop_stretch(int on, int pct, int thresh, int mode) {
    if (on >= 0) settings.on = on ? 1 : 0;
    if (pct >= 0) settings.pct = pct;
    if (thresh >= 0) settings.thresh = thresh;
    if (mode >= 0) settings.mode = mode;
    push();
}

WsStretchSettings ws_backdrop_stretch_get() { return settings; }

void ws_set_stretch_listener(void (*fn)(const WsStretchSettings &)) {
    listener = fn;
    push();
}

void ws_stretch_reset() {
    settings = WsStretchSettings{1, 0, 24, 1};
    current = last = FrameCounts{};
    selected_x = -1;
    push();
}

void ws_stretch_note_surface(int display_x) { selected_x = display_x; }

int ws_stretch_tag_probe() {
    const int tag = ws_packet_tagged();
    const uint32_t f = ws_frame();
    roll(f);
    WsStretchStats &s = current.stats;
    // A packet drawn as several primitives is asked about for each: it
    // counts once.
    const uint64_t key = ws_packet_key();
    if (current.counted_packet != key) {
        current.counted_packet = key;
        s.prims++;
        if (tag && settings.on) s.applied++;
    }
    s.wide_cur = selected_x;
    s.wide_w = ws_surface_width();
    s.off = ws_side_margin();
    s.base = s.wide_w - 2 * s.off;
    return tag;
}

WsStretchStats ws_stretch_stats() {
    roll(ws_frame());
    return last.stats;
}
