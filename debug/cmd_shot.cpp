// Screenshot and capture commands over the software display area.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/png.h"
#include "core/machine/cpu_context.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/host_access.h"
#include "debug/output_file.h"
#include "gl/gl_backend.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"

namespace {

uint32_t freeze_frame = 0;

// Writes `info`'s area (cut to max_w x max_h) as an RGB PNG. Null or an error.
const char *write_display(const char *path, const GpuDisplayInfo &info, int max_w, int max_h, uint32_t *w_out,
                          uint32_t *h_out, bool open_first) {
    uint32_t w = uint32_t(info.width < max_w ? info.width : max_w);
    uint32_t h = uint32_t(info.height < max_h ? info.height : max_h);
    DbgOutput out;
    const char *refused = nullptr;
    if (!dbg_output_begin(path, nullptr, &out, &refused)) return refused;
    FILE *f = nullptr;
    if (open_first && !(f = std::fopen(out.staging.c_str(), "wb"))) {
        dbg_output_discard(&out);
        return "cannot open file";
    }
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[size_t(w) * h * 3]);
    if (!rgb) {
        if (f) std::fclose(f);
        dbg_output_discard(&out);
        return "alloc failed";
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
            gpu_display_pixel_get(&info, int(x), int(y), &p[0], &p[1], &p[2]);
        }
    if (!f && !(f = std::fopen(out.staging.c_str(), "wb"))) {
        dbg_output_discard(&out);
        return "cannot open file";
    }
    bool ok = dbg_png_write(f, rgb.get(), w, h, 3);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        dbg_output_discard(&out);
        return "png encode failed";
    }
    if (!dbg_output_publish(&out)) return "write failed";
    *w_out = w;
    *h_out = h;
    return nullptr;
}

}  // namespace

DBG_CMD(screenshot_file) {
    char path[512] = "psx_screenshot.png";
    dbg_arg_str(request, "path", path, sizeof path);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) return dbg_reply_error(id, "display disabled");
    // The OpenGL renderer draws into its own surface; while it is the one
    // drawing, the CPU copy of video memory the picture is read from is
    // brought up to date first (a 24-bit display is only ever written by the
    // CPU). With the software renderer the CPU copy is the picture, and a
    // surface left from an earlier OpenGL run must not overwrite it.
    if (!info.depth24 && rb_backend_kind() == RB_KIND_OPENGL) gl_sync_cpu();
    uint32_t w = 0, h = 0;
    if (const char *error = write_display(path, info, 640, 512, &w, &h, true)) return dbg_reply_error(id, error);
    char escaped[1600];
    dbg_json_escape(path, escaped, sizeof escaped);
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, escaped, w, h);
}

DBG_CMD(wide_shot);

// The composed wide frame while native-wide drawing is engaged, else the
// native-resolution shot.
DBG_CMD(screenshot) {
    if (rb_has_wide_display() && ws_margin_px2() > 0) return dbg_cmd_wide_shot(id, request);
    dbg_cmd_screenshot_file(id, request);
}

DBG_CMD(dump_buffer) {
    char path[512] = "psx_buffer.png";
    dbg_arg_str(request, "path", path, sizeof path);
    int32_t y = dbg_arg_int(request, "y", 0);
    if (y < 0) y = 0;
    if (y > 511) y = 511;
    GpuDisplayInfo info{};
    info.x = 0;
    info.y = y;
    info.width = 512;
    info.height = 240;
    info.full_height = 240;
    uint32_t w = 0, h = 0;
    if (const char *error = write_display(path, info, 512, 240, &w, &h, true)) return dbg_reply_error(id, error);
    char escaped[1600];
    dbg_json_escape(path, escaped, sizeof escaped);
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, escaped, y);
}

DBG_CMD(present_shot) {
    char path[512] = "psx_present_shot.png";
    dbg_arg_str(request, "path", path, sizeof path);
    // The present thread writes this one later: only the place is checked here.
    DbgOutput out;
    const char *refused = nullptr;
    if (!dbg_output_begin(path, nullptr, &out, &refused)) return dbg_reply_error(id, refused);
    dbg_output_discard(&out);
    if (!dbg_present_shot_request(out.path.c_str()))
        return dbg_reply_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present "
                                   "readback)");
    char escaped[1600];
    dbg_json_escape(path, escaped, sizeof escaped);
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, escaped,
              int(dbg_present_shot_seq()));
}

DBG_CMD(present_shot_seq) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, int(dbg_present_shot_seq()),
              dbg_present_shot_last_ok());
}

DBG_CMD(capture_freeze) {
    int32_t frame = dbg_arg_int(request, "frame", -1);
    if (frame >= 0) freeze_frame = uint32_t(frame);
    uint32_t cur = uint32_t(host_frame_counter);
    dbg_reply("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id, freeze_frame, cur,
              freeze_frame != 0 && cur >= freeze_frame ? 1 : 0);
}

DBG_CMD(vram_peek) {
    int32_t x = dbg_arg_int(request, "x", 0), y = dbg_arg_int(request, "y", 0);
    int32_t w = dbg_arg_int(request, "w", 8), h = dbg_arg_int(request, "h", 1);
    w = w < 1 ? 1 : (w > 128 ? 128 : w);
    h = h < 1 ? 1 : (h > 128 ? 128 : h);
    std::unique_ptr<char[]> hex(new (std::nothrow) char[size_t(w) * size_t(h) * 4 + 1]);
    if (!hex) return dbg_reply_error(id, "alloc failed");
    size_t n = 0;
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            // Coordinates outside 1024 x 512 (or overflowing) read as 0.
            int64_t px = int64_t(x) + i, py = int64_t(y) + j;
            uint16_t v = (px >= 0 && px < 1024 && py >= 0 && py < 512) ? gpu_vram_peek(int(px), int(py)) : 0;
            std::snprintf(&hex[n], 5, "%04x", v);
            n += 4;
        }
    hex[n] = '\0';
    dbg_reply("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, x, y, w, h, hex.get());
}
