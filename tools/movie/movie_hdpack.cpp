#include "tools/movie/movie_hdpack.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "media/disc/image.h"
#include "media/disc/iso9660.h"
#include "tools/elf32.h"
#include "tools/movie/movie_format.h"
#include "tools/movie/movie_play.h"

namespace fs = std::filesystem;

namespace {

void put32(std::string &d, uint32_t v) {
    for (int i = 0; i < 4; i++) d += char(uint8_t(v >> (8 * i)));
}

uint32_t le16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

// Bilinear upscale of RGB rows by an integer factor, sampling at pixel centres.
std::vector<uint8_t> upscale(const uint8_t *src, int w, int h, int k) {
    const int W = w * k, H = h * k;
    std::vector<uint8_t> out(size_t(W) * size_t(H) * 3);
    for (int y = 0; y < H; y++) {
        const double sy = (y + 0.5) / k - 0.5;
        const int y0 = sy < 0 ? 0 : int(sy), y1 = y0 + 1 < h ? y0 + 1 : h - 1;
        const double fy = sy < 0 ? 0 : sy - y0;
        for (int x = 0; x < W; x++) {
            const double sx = (x + 0.5) / k - 0.5;
            const int x0 = sx < 0 ? 0 : int(sx), x1 = x0 + 1 < w ? x0 + 1 : w - 1;
            const double fx = sx < 0 ? 0 : sx - x0;
            for (int c = 0; c < 3; c++) {
                const double a = src[(size_t(y0) * w + x0) * 3 + c], b = src[(size_t(y0) * w + x1) * 3 + c];
                const double d = src[(size_t(y1) * w + x0) * 3 + c], e = src[(size_t(y1) * w + x1) * 3 + c];
                const double v = (a * (1 - fx) + b * fx) * (1 - fy) + (d * (1 - fx) + e * fx) * fy;
                out[(size_t(y) * W + x) * 3 + c] = uint8_t(v + 0.5);
            }
        }
    }
    return out;
}

} // namespace

void movie_hd_signature(const uint8_t *rgb, int w, int h, int gw, int gh, uint8_t *out) {
    for (int r = 0; r < gh; r++)
        for (int s = 0; s < gw; s++) {
            const int y0 = r * h / gh, y1 = (r + 1) * h / gh, x0 = s * w / gw, x1 = (s + 1) * w / gw;
            uint64_t sum = 0, n = 0;
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++) {
                    const uint8_t *p = rgb + (size_t(y) * w + x) * 3;
                    sum += (150u * p[1] + 77u * p[0] + 29u * p[2]) >> 8;
                    n++;
                }
            out[r * gw + s] = uint8_t(n ? sum / n : 0);
        }
}

bool movie_hd_pack_make(const MovieHdPackRequest &request, std::string *error) {
    std::vector<uint8_t> records;
    if (!tools_read_file(request.stream, records, *error)) return false;
    if (records.empty() || records.size() % MOVIE_RECORD_SIZE) {
        *error = request.stream + ": not a whole number of sector records";
        return false;
    }
    const size_t count = records.size() / MOVIE_RECORD_SIZE;
    // Where each frame starts in the stream: its sector 0 (frame numbers from 1).
    std::vector<uint32_t> first_record;
    std::vector<uint8_t> sectors(count * 2048);
    for (size_t i = 0; i < count; i++) {
        const uint8_t *rec = &records[i * MOVIE_RECORD_SIZE];
        std::memcpy(&sectors[i * 2048], rec + 8, 2048);
        if (rec[2] & 0x04) continue;  // sound
        const uint8_t *d = rec + 8;
        if (le16(d) != 0x0160 || le16(d + 2) != 0x8001 || le16(d + 4) != 0) continue;
        const uint32_t number = le32(d + 8);
        if (number == first_record.size() + 1) first_record.push_back(uint32_t(i));
    }
    std::vector<MoviePicture> pictures;
    if (!movie_play_stream(sectors.data(), count, &pictures, error)) return false;
    if (pictures.empty() || pictures.size() != first_record.size()) {
        *error = "the stream's frames and their first sectors do not agree";
        return false;
    }
    if (!request.sources.empty() && request.sources.size() != pictures.size()) {
        *error = "the stream has " + std::to_string(pictures.size()) + " frames, " +
                 std::to_string(request.sources.size()) + " source pictures given";
        return false;
    }
    // The movie's place on the disc.
    DiscImage *disc = disc_image_open_path(request.disc);
    if (!disc) {
        *error = request.disc + ": not a disc image";
        return false;
    }
    DiscIsoEntry entry;
    const bool found = disc_iso_find(disc, request.file, &entry);
    disc_image_free(disc);
    if (!found) {
        *error = request.disc + ": no " + request.file;
        return false;
    }
    const uint32_t w = pictures[0].width, h = pictures[0].height;
    const fs::path folder = fs::path(request.out_root) / request.name;
    std::error_code ec;
    fs::create_directories(folder / "frames", ec);
    if (ec) {
        *error = folder.string() + ": " + ec.message();
        return false;
    }
    std::string index = "FMVHD003";
    const int32_t first = int32_t(entry.lba), last = int32_t(entry.lba + count - 1 + request.tail_sectors);
    for (uint32_t v : {uint32_t(pictures.size()), uint32_t(request.grid_w), uint32_t(request.grid_h), 1u,
                       uint32_t(request.rate_num), 1u, w, h, uint32_t(request.ref_w), uint32_t(request.ref_h)})
        put32(index, v);
    put32(index, uint32_t(-1));
    put32(index, uint32_t(-1));
    put32(index, uint32_t(first));
    put32(index, uint32_t(last));
    std::vector<uint8_t> grid(size_t(request.grid_w) * size_t(request.grid_h));
    for (const MoviePicture &p : pictures) {
        if (p.width != w || p.height != h) {
            *error = "the frames differ in size";
            return false;
        }
        movie_hd_signature(p.rgb.data(), int(w), int(h), request.grid_w, request.grid_h, grid.data());
        index.append(grid.begin(), grid.end());
    }
    for (uint32_t r : first_record) put32(index, entry.lba + r);
    // The HD pictures: each frame's own source picture, scaled.
    for (size_t f = 0; f < pictures.size(); f++) {
        int sw = 0, sh = 0, sc = 0;
        std::vector<uint8_t> rgb;
        if (!request.sources.empty()) {
            stbi_uc *px = stbi_load(request.sources[f].c_str(), &sw, &sh, &sc, 3);
            if (!px) {
                *error = request.sources[f] + ": not a picture";
                return false;
            }
            rgb.assign(px, px + size_t(sw) * size_t(sh) * 3);
            stbi_image_free(px);
        } else {
            sw = int(w);
            sh = int(h);
            rgb = pictures[f].rgb;
        }
        const std::vector<uint8_t> big = upscale(rgb.data(), sw, sh, request.scale);
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.jpg", f);
        const std::string path = (folder / "frames" / name).string();
        if (!stbi_write_jpg(path.c_str(), sw * request.scale, sh * request.scale, 3, big.data(), request.jpeg_quality)) {
            *error = path + ": cannot be written";
            return false;
        }
    }
    std::ofstream(folder / "index.bin", std::ios::binary) << index;
    if (!fs::exists(folder / "index.bin")) {
        *error = (folder / "index.bin").string() + ": cannot be written";
        return false;
    }
    // The list names the pack once, after the packs already listed.
    const fs::path list = fs::path(request.out_root) / "liste.txt";
    std::ifstream in(list);
    std::string line, text;
    bool listed = false;
    while (std::getline(in, line)) {
        listed = listed || line == request.name;
        text += line + "\n";
    }
    if (!listed) text += request.name + "\n";
    std::ofstream(list, std::ios::binary) << text;
    return true;
}
