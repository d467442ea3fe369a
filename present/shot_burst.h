// Screenshot bursts: with PSX_PRESENT_SHOT_BURST=N (read once; unset, 0 or
// negative: none; at most 240) a screenshot request captures the next N
// presented frames and writes them as "<base>_<index>_<kind>_f<frame>.png"
// (index from 00, kind 'r' for a real frame or 'g' for a generated one,
// frame the real-frame number). A change of window size ends the burst
// early; the frames captured so far are still written. Main thread (or the
// thread that presents).
#pragma once
#include <cstdint>
#include <string>

// Writes an RGB picture (top row first) as a PNG file that appears whole:
// written beside the path under a temporary name, then renamed over it, so
// a tool watching for the file never reads half of it. False (and no file
// left behind) on failure.
bool present_png_file_write(const std::string &path, const uint8_t *rgb, int w, int h);

// The burst length (0: single screenshots).
int present_shot_burst_length();
bool present_shot_burst_running();
// Starts a burst with `base` as the file-name base for a window of w x h.
void present_shot_burst_start(const std::string &base, int w, int h);
// Adds one captured frame (w x h RGB bytes, top row first; rgb may be null
// when the capture failed). Returns true when the burst ended with this
// frame; `ok` then says whether every frame of the burst was written.
bool present_shot_burst_add(const uint8_t *rgb, int w, int h, char kind, uint64_t real_frame, bool *ok);
// The file name of one frame of a burst.
std::string present_shot_burst_name(const std::string &base, int index, char kind, uint64_t real_frame);
// PSX_PRESENT_SHOT_GENERATED (opt-in, read once): a single screenshot is
// taken only from a generated in-between frame of frame generation, so a
// pending request waits through the real frames for the next generated one.
// Off, every present serves it. Bursts capture every present either way.
bool present_shot_generated_only();
// Forgets the burst and reads the switches again (tests).
void present_shot_burst_reset();
