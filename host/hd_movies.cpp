/*
 * Turns the running program's stream facts into what the HD movie matcher asks for, and its answer
 * back into the present path's frame type. Installing stores the executable's folder in the
 * matcher first, then registers the substitute and reset callbacks and the statistics source. The
 * stream facts are gathered separately and passed in by the caller.
 */
#include "host/hd_movies.h"

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "gl/gl_diag.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "replace/fmvhd.h"
#include "state/savestate.h"

GlMovieStreamInfo host_movie_stream_info() {
    GlMovieStreamInfo s;
    s.guest_cycle = cpu_cycles_now();
    s.host_frame = host_frame_counter;
    s.epoch = state_load_epoch;
    s.stream_generation = uint64_t(cdrom_seek_generation());
    s.stream_lba = cdrom_last_lba();
    s.delivered_lba = mdec_picture_lba();
    s.decode_serial = mdec_decode_count();
    return s;
}

// Returns 0 when the matcher has no replacement and leaves `out` untouched, so the caller must
// test the result before reading the frame. The pixels are handed on by pointer, not copied here.
int host_hd_movie_substitute(const uint32_t *pixels, int width, int height, int visible_width,
                             const GlMovieStreamInfo &stream, GlMovieFrame *out) {
    FmvHdStreamInfo in;
    in.guest_cycle = stream.guest_cycle;
    in.host_frame = stream.host_frame;
    in.epoch = stream.epoch;
    in.stream_generation = stream.stream_generation;
    in.stream_lba = stream.stream_lba;
    in.delivered_lba = stream.delivered_lba;
    in.decode_serial = stream.decode_serial;
    FmvHdFrame f;
    if (!fmvhd_substitute_frame(pixels, width, height, visible_width, in, &f)) return 0;
    *out = GlMovieFrame{f.pixels, f.width, f.height, f.serial, f.place_x, f.place_y, f.place_w, f.place_h,
                        f.frame_w, f.frame_h};
    return 1;
}

void host_hd_movies_install(const std::filesystem::path &exe_dir) {
    fmvhd_set_exe_dir(exe_dir.string());
    GlMovieMatcher m;
    m.substitute = host_hd_movie_substitute;
    m.reset = fmvhd_reset_match;
    gl_present_set_movie_matcher(m);
    gl_set_fmv_hd_stats_source(fmvhd_stats_json);
}
