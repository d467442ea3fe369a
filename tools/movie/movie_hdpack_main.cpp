// movie-hdpack --stream M.sec --disc D.cue --out ROOT --name NAME [--file MOVIE.STR]
//              [--scale 4] [--grid 16x10] [--rate 15] [--reference 320x240] [--quality 92]
//              [source pictures, one per frame...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/movie/movie_hdpack.h"

int main(int argc, char **argv) {
    MovieHdPackSpec spec;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto next = [&](const char *what) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "movie-hdpack: %s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--stream") spec.stream = next("--stream");
        else if (a == "--disc") spec.disc = next("--disc");
        else if (a == "--file") spec.file = next("--file");
        else if (a == "--out") spec.out_root = next("--out");
        else if (a == "--name") spec.name = next("--name");
        else if (a == "--scale") spec.scale = std::atoi(next("--scale"));
        else if (a == "--rate") spec.rate_num = std::atoi(next("--rate"));
        else if (a == "--quality") spec.jpeg_quality = std::atoi(next("--quality"));
        else if (a == "--grid") std::sscanf(next("--grid"), "%dx%d", &spec.grid_w, &spec.grid_h);
        else if (a == "--reference") std::sscanf(next("--reference"), "%dx%d", &spec.ref_w, &spec.ref_h);
        else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "movie-hdpack: unknown option %s\n", a.c_str());
            return 2;
        } else spec.sources.push_back(a);
    }
    if (spec.stream.empty() || spec.disc.empty() || spec.out_root.empty() || spec.name.empty() || spec.scale < 1 ||
        spec.scale > 8 || spec.grid_w < 1 || spec.grid_w > 64 || spec.grid_h < 1 || spec.grid_h > 64) {
        std::fprintf(stderr, "usage: movie-hdpack --stream M.sec --disc D.cue --out ROOT --name NAME [--file F]"
                             " [--scale 1..8] [--grid WxH] [--rate N] [--reference WxH] [pictures...]\n");
        return 2;
    }
    std::string error;
    if (!movie_hd_pack_make(spec, &error)) {
        std::fprintf(stderr, "movie-hdpack: %s\n", error.c_str());
        return 1;
    }
    std::printf("movie-hdpack: %s/%s at %dx\n", spec.out_root.c_str(), spec.name.c_str(), spec.scale);
    return 0;
}
