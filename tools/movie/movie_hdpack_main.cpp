// movie-hdpack --stream M.sec --disc D.cue --out ROOT --name NAME [--file MOVIE.STR]
//              [--scale 4] [--grid 16x10] [--rate 15] [--reference 320x240] [--quality 92]
//              [source pictures, one per frame...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/movie/movie_hdpack.h"

int main(int argc, char **argv) {
    MovieHdPackRequest request;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto next = [&](const char *what) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "movie-hdpack: %s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--stream") request.stream = next("--stream");
        else if (a == "--disc") request.disc = next("--disc");
        else if (a == "--file") request.file = next("--file");
        else if (a == "--out") request.out_root = next("--out");
        else if (a == "--name") request.name = next("--name");
        else if (a == "--scale") request.scale = std::atoi(next("--scale"));
        else if (a == "--rate") request.rate_num = std::atoi(next("--rate"));
        else if (a == "--quality") request.jpeg_quality = std::atoi(next("--quality"));
        else if (a == "--grid") std::sscanf(next("--grid"), "%dx%d", &request.grid_w, &request.grid_h);
        else if (a == "--reference") std::sscanf(next("--reference"), "%dx%d", &request.ref_w, &request.ref_h);
        else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "movie-hdpack: unknown option %s\n", a.c_str());
            return 2;
        } else request.sources.push_back(a);
    }
    if (request.stream.empty() || request.disc.empty() || request.out_root.empty() || request.name.empty() || request.scale < 1 ||
        request.scale > 8 || request.grid_w < 1 || request.grid_w > 64 || request.grid_h < 1 || request.grid_h > 64) {
        std::fprintf(stderr, "usage: movie-hdpack --stream M.sec --disc D.cue --out ROOT --name NAME [--file F]"
                             " [--scale 1..8] [--grid WxH] [--rate N] [--reference WxH] [pictures...]\n");
        return 2;
    }
    std::string error;
    if (!movie_hd_pack_make(request, &error)) {
        std::fprintf(stderr, "movie-hdpack: %s\n", error.c_str());
        return 1;
    }
    std::printf("movie-hdpack: %s/%s at %dx\n", request.out_root.c_str(), request.name.c_str(), request.scale);
    return 0;
}
