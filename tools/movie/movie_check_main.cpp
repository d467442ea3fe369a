// movie-check <stream.sec> [--header <out.h> --frames <n,n,...>] [--png <prefix>]
// Plays a movie stream (2336-byte sector records) through the runtime's
// MDEC: prints the frame count and each frame's output checksum, writes a C
// header of the chosen frames' checksums for a guest test, and saves the
// frames as PNG pictures to look at.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/png.h"
#include "tools/elf32.h"
#include "tools/movie/movie_format.h"
#include "tools/movie/movie_play.h"

int main(int argc, char **argv) {
    std::string in, header, png, list;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt.rfind("--", 0) != 0) {
            in = opt;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "movie-check: %s needs a value\n", opt.c_str());
            return 2;
        }
        const char *v = argv[++i];
        if (opt == "--header") header = v;
        else if (opt == "--frames") list = v;
        else if (opt == "--png") png = v;
        else {
            std::fprintf(stderr, "movie-check: unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    if (in.empty()) {
        std::fprintf(stderr, "usage: movie-check <stream.sec> [--header <out.h> --frames <n,...>] [--png <prefix>]\n");
        return 2;
    }
    std::vector<uint8_t> records;
    std::string error;
    if (!tools_read_file(in, records, error)) {
        std::fprintf(stderr, "movie-check: %s\n", error.c_str());
        return 1;
    }
    if (records.size() % MOVIE_RECORD_SIZE) {
        std::fprintf(stderr, "movie-check: %s: not a whole number of sector records\n", in.c_str());
        return 1;
    }
    const size_t count = records.size() / MOVIE_RECORD_SIZE;
    std::vector<uint8_t> sectors(count * 2048);
    for (size_t i = 0; i < count; ++i)
        std::copy_n(records.begin() + i * MOVIE_RECORD_SIZE + 8, 2048, sectors.begin() + i * 2048);
    std::vector<MoviePicture> pictures;
    if (!movie_play_stream(sectors.data(), count, &pictures, &error)) {
        std::fprintf(stderr, "movie-check: %s: %s\n", in.c_str(), error.c_str());
        return 1;
    }
    // Audio records (XA sectors interleaved by movie-encode --audio) are not
    // frames; a player reading with XA-ADPCM on never sees them as data.
    size_t audio_sectors = 0;
    for (size_t i = 0; i < count; ++i) audio_sectors += (records[i * MOVIE_RECORD_SIZE + 2] & 0x04) != 0;
    std::printf("frames %zu\n", pictures.size());
    std::printf("sectors %zu video, %zu audio\n", count - audio_sectors, audio_sectors);
    for (const MoviePicture &p : pictures)
        std::printf("frame %u %ux%u checksum 0x%08X\n", p.number, p.width, p.height,
                    movie_checksum(p.mdec_output.data(), p.mdec_output.size()));
    if (!png.empty()) {
        for (const MoviePicture &p : pictures) {
            const std::string name = png + std::to_string(p.number) + ".png";
            FILE *f = std::fopen(name.c_str(), "wb");
            if (!f || !host_png_write(f, p.rgb.data(), p.width, p.height, 3)) {
                if (f) std::fclose(f);
                std::fprintf(stderr, "movie-check: cannot write %s\n", name.c_str());
                return 1;
            }
            std::fclose(f);
        }
    }
    if (!header.empty()) {
        std::string text = "/* Written by movie-check from " + in + ". */\n";
        text += "#define MOVIE_FRAME_COUNT " + std::to_string(pictures.size()) + "u\n";
        text += "#define MOVIE_VIDEO_SECTORS " + std::to_string(count - audio_sectors) + "u\n";
        text += "#define MOVIE_AUDIO_SECTORS " + std::to_string(audio_sectors) + "u\n";
        if (!pictures.empty()) {
            text += "#define MOVIE_WIDTH " + std::to_string(pictures[0].width) + "u\n";
            text += "#define MOVIE_HEIGHT " + std::to_string(pictures[0].height) + "u\n";
        }
        std::string nums, sums;
        size_t chosen = 0;
        for (size_t at = 0; at < list.size();) {
            size_t comma = list.find(',', at);
            if (comma == std::string::npos) comma = list.size();
            const unsigned long n = std::strtoul(list.substr(at, comma - at).c_str(), nullptr, 10);
            if (n == 0 || n > pictures.size()) {
                std::fprintf(stderr, "movie-check: no frame %lu\n", n);
                return 1;
            }
            const MoviePicture &p = pictures[n - 1];
            char buf[32];
            std::snprintf(buf, sizeof buf, "0x%08Xu, ", movie_checksum(p.mdec_output.data(), p.mdec_output.size()));
            nums += std::to_string(n) + "u, ";
            sums += buf;
            ++chosen;
            at = comma + 1;
        }
        text += "#define MOVIE_CHECKED " + std::to_string(chosen) + "u\n";
        text += "static const unsigned movie_checked_frames[] = {" + nums + "0u};\n";
        text += "static const unsigned movie_checked_sums[] = {" + sums + "0u};\n";
        if (!tools_write_file(header, std::vector<uint8_t>(text.begin(), text.end()), error)) {
            std::fprintf(stderr, "movie-check: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
