// HD movie packs in the running program: the OpenGL present path offers
// every 24-bit picture to the HD movie matcher with the stream's facts
// taken from the core, the drive, the MDEC and the save states.
#pragma once
#include <filesystem>

#include "present/gl_entry.h"

// Installs the matcher in the present path; packs are looked for beside
// `exe_dir` (or in PSX_FMV_HD_DIR) at the first 24-bit present.
void host_hd_movies_install(const std::filesystem::path &exe_dir);
// The stream facts of this moment.
GlMovieStreamInfo host_movie_stream_info();
// The matcher as the present path calls it.
int host_hd_movie_substitute(const uint32_t *pixels, int width, int height, int visible_width,
                             const GlMovieStreamInfo &stream, GlMovieFrame *out);
