#include "content/demo/texpack/demo_pack.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "base/png.h"
#include "content/runtime/result.h"
#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "guest/guest_builtin.h"
#include "guest/guest_module.h"
#include "replace/hdtex_draw_key.h"
#include "replace/hdtex_keys.h"
#include "replace/hashed_match.h"
#include "replace/numeric_pack.h"
#include "tests/support/guest_boot.h"

namespace fs = std::filesystem;

namespace {

// The demo reaches its second level at this count of frames drawn; every
// texture it has has been drawn by then.
constexpr uint32_t kFrames = 700;

struct Upload {
    int x, y, w, h;
    std::vector<uint16_t> words;
    bool alive = true;
};

struct Use {
    size_t upload;
    int mode;
    int clut_x, clut_y;
    std::vector<uint16_t> palette; // the palette's words (16 or 256; none for 15-bit)
};

struct Capture {
    const uint16_t *vram = nullptr;
    std::vector<Upload> uploads;
    std::map<std::pair<uint32_t, uint32_t>, Use> uses; // (data crc, clut crc)
};
Capture cap;

bool overlaps(const Upload &u, int x, int y, int w, int h) {
    return u.x < x + w && x < u.x + u.w && u.y < y + h && y < u.y + u.h;
}

void note_write(int x, int y, int w, int h) {
    for (Upload &u : cap.uploads)
        if (u.alive && overlaps(u, x, y, w, h))
            u.alive = false;
}

void track_upload(int x, int y, int w, int h) {
    if (!cap.vram || w < 1 || h < 1 || x < 0 || y < 0 || x + w > 1024 || y + h > 512 || (w == 1024 && h == 512))
        return;
    note_write(x, y, w, h);
    Upload u{x, y, w, h, std::vector<uint16_t>(size_t(w) * size_t(h))};
    for (int r = 0; r < h; r++)
        std::memcpy(&u.words[size_t(r) * size_t(w)], cap.vram + size_t(y + r) * 1024 + size_t(x), size_t(w) * 2);
    cap.uploads.push_back(std::move(u));
}

void textured_draw(int tpage, int clut_x, int clut_y, const int uv[4], uint32_t window, int) {
    HdTexDrawKey key;
    uint32_t rect[4];
    if (!hdtex_make_draw_key(cap.vram, uint32_t(tpage), clut_x, clut_y, uv, window, &key) ||
        !hdtex_draw_rect(key, rect))
        return;
    for (size_t i = cap.uploads.size(); i-- > 0;) {
        const Upload &u = cap.uploads[i];
        if (!u.alive || int(rect[0]) < u.x || int(rect[1]) < u.y || int(rect[0] + rect[2]) > u.x + u.w ||
            int(rect[1] + rect[3]) > u.y + u.h)
            continue;
        Use use{i, key.mode, clut_x, clut_y, {}};
        uint32_t clut_crc = 0;
        if (key.mode < 2) {
            const int n = key.mode == 0 ? 16 : 256;
            if (clut_x % 16 || clut_x + n > 1024)
                return;
            use.palette.assign(cap.vram + size_t(clut_y) * 1024 + size_t(clut_x),
                               cap.vram + size_t(clut_y) * 1024 + size_t(clut_x + n));
            clut_crc = hdtex_vram_crc32(use.palette.data(), use.palette.size());
        }
        const uint32_t data_crc = hdtex_vram_crc32(u.words.data(), u.words.size());
        cap.uses.emplace(std::make_pair(data_crc, clut_crc), std::move(use));
        return;
    }
}

uint32_t status(int i) {
    uint32_t v = 0;
    std::memcpy(&v, mem_ram_base() + QV_RESULT_PHYS + offsetof(QvResultBlock, reserved) + 4 * i, 4);
    return v;
}

void frame_hook() {
    if (status(3) >= kFrames)
        hle_request_stop();
}

uint8_t expand5(uint32_t v) { return uint8_t((v * 255 + 15) / 31); }

// The texture as the game's texels, scaled 4x and recoloured.
std::vector<uint8_t> replacement(const Upload &u, const Use &use, uint32_t *width, uint32_t *height) {
    const int tpw = use.mode == 0 ? 4 : use.mode == 1 ? 2 : 1;
    const uint32_t w = uint32_t(u.w * tpw), h = uint32_t(u.h);
    std::vector<uint8_t> out(size_t(w) * 4 * h * 4 * 4);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint16_t t = u.words[size_t(y) * size_t(u.w) + x / uint32_t(tpw)];
            if (use.mode == 0)
                t = use.palette[(t >> (4 * (x % 4))) & 15];
            else if (use.mode == 1)
                t = use.palette[(t >> (8 * (x % 2))) & 255];
            const uint8_t r = expand5(t & 31), g = expand5((t >> 5) & 31), b = expand5((t >> 10) & 31);
            const uint8_t a = t == 0 ? 0 : 255;
            for (uint32_t dy = 0; dy < 4; dy++)
                for (uint32_t dx = 0; dx < 4; dx++) {
                    uint8_t *p = &out[((size_t(y) * 4 + dy) * w * 4 + size_t(x) * 4 + dx) * 4];
                    const int shade = dx == 0 && dy == 0 ? 3 : 4; // the corner mark: three quarters bright
                    p[0] = uint8_t(b * shade / 4);
                    p[1] = uint8_t(r * shade / 4);
                    p[2] = uint8_t(g * shade / 4);
                    p[3] = a;
                }
        }
    *width = w * 4;
    *height = h * 4;
    return out;
}

bool write_png(const fs::path &path, const std::vector<uint8_t> &rgba, uint32_t w, uint32_t h) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = host_png_write(f, rgba.data(), w, h, 4);
    return std::fclose(f) == 0 && ok;
}

} // namespace

DemoPackResult demo_texture_pack_make(const std::string &bios, const std::string &disc, const std::string &out) {
    DemoPackResult result;
    cap = Capture{};
    const RendererHdtexHooks saved = rb_hdtex_hooks;
    RendererHdtexHooks h{};
    h.active = [] { return 1; };
    h.dump_enabled = [] { return 1; };
    h.attach_vram = [](uint16_t *vram) { cap.vram = vram; };
    h.note_vram_write = note_write;
    h.track_upload = track_upload;
    h.note_vram_copy = [](int, int, int dx, int dy, int w, int hh) { note_write(dx, dy, w, hh); };
    h.dump_texture_draw = textured_draw;
    rb_hdtex_hooks = h;
    rb_select_backend(RB_KIND_SOFTWARE);
    cap.vram = gpu_vram();
    gpu_set_frame_hook(frame_hook);
    guest_boot_run(bios, disc, 33868800ull * 60, [] {
        guest_bios_install(guest_builtin_bios());
        guest_module_install(guest_builtin_game());
        // The title's short wait, so the attract mode's levels come within
        // the frames counted above.
        guest_boot_demo_short_title();
    });
    gpu_set_frame_hook(nullptr);
    guest_module_uninstall();
    guest_bios_uninstall();
    rb_hdtex_hooks = saved;
    if (cap.uses.empty()) {
        result.error = "the demo drew no textures";
        return result;
    }
    const fs::path root(out);
    const fs::path numeric = root / "numeric", numeric_images = numeric / "demo-texture-replacements";
    const fs::path hashed = root / "hashed", hashed_images = hashed / "replacements";
    std::error_code ec;
    fs::remove_all(numeric, ec);
    fs::remove_all(hashed, ec);
    fs::create_directories(numeric_images, ec);
    fs::create_directories(hashed_images, ec);
    if (ec) {
        result.error = "cannot create " + root.string() + ": " + ec.message();
        return result;
    }
    std::ofstream ini(numeric / "Hashes.ini");
    ini << "# The bundled demo's textures, upscaled 4x and recoloured.\n[hashes]\n";
    for (const auto &[crcs, use] : cap.uses) {
        const Upload &u = cap.uploads[use.upload];
        uint32_t w = 0, hh = 0;
        const std::vector<uint8_t> img = replacement(u, use, &w, &hh);
        char name[192];
        std::snprintf(name, sizeof name, "%08X-%08X", crcs.first, crcs.second);
        ini << name << " = upload " << u.w << "x" << u.h << " at " << u.x << "," << u.y << "\n";
        if (!write_png(numeric_images / (std::string(name) + ".png"), img, w, hh)) {
            result.error = "cannot write " + (numeric_images / name).string();
            return result;
        }
        HdTexKey key;
        key.kind = 0;
        key.format = uint8_t(use.mode);
        key.hash = hdtex_hash_words(u.words.data(), u.words.size());
        key.src_w = uint16_t(u.w);
        key.src_h = uint16_t(u.h);
        key.w = uint16_t(u.w * (use.mode == 0 ? 4 : use.mode == 1 ? 2 : 1));
        key.h = uint16_t(u.h);
        if (use.mode < 2) {
            key.pal_max = use.mode == 0 ? 15 : 255;
            key.palette_hash = hdtex_hash_words(use.palette.data(), use.palette.size());
        }
        if (!hdtex_format_file_key(key, name, sizeof name) ||
            !write_png(hashed_images / (std::string(name) + ".png"), img, w, hh)) {
            result.error = "cannot write the hashed image of " + std::to_string(crcs.first);
            return result;
        }
        result.textures++;
    }
    std::ofstream(hashed / "texture-pack.toml") << "# The bundled demo's example pack.\ngame_ids = [\"QUORVANIX-DEMO\"]\n";
    return result;
}
