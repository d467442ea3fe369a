// HD movie packs made from a movie stream on a disc: each frame's
// brightness grid from the stream as the runtime's MDEC decodes it, the
// sector each frame starts at from the disc, and HD pictures from the
// movie's own source pictures (or its decoded frames) scaled up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct MovieHdPackRequest {
    std::string stream;                // the movie's sector records (2336 bytes each)
    std::string disc;                  // the disc image that carries it
    std::string file = "MOVIE.STR";    // its name on the disc
    std::vector<std::string> sources;  // one picture per frame; empty: the decoded frames
    std::string out_root, name;        // <out_root>/<name>/, added to <out_root>/liste.txt
    int scale = 4, grid_w = 16, grid_h = 10, rate_num = 15, jpeg_quality = 92;
    int ref_w = 320, ref_h = 240;      // the display the movie is centred in
    // Sectors past the file's end the drive may still read before the
    // player stops it; the pack's range covers them.
    int tail_sectors = 150;
};

// Writes the pack; false with the reason.
bool movie_hd_pack_make(const MovieHdPackRequest &request, std::string *error);
// The brightness grid of an RGB picture (rows of w * 3 bytes): gw x gh
// cells, each the mean of (150 G + 77 R + 29 B) >> 8 over its pixels.
void movie_hd_signature(const uint8_t *rgb, int w, int h, int gw, int gh, uint8_t *out);
