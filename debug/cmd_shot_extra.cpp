// More screenshot commands: the displayed area at the internal scale, the
// composed wide frame and the whole widened surface, the host's on-screen text layer and the host
// overlay panels.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/host_access.h"
#include "debug/host_hooks.h"
#include "core/machine/cpu_context.h"
#include "gl/gl_backend.h"
#include "gl/gl_render_thread.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"
#include "present/telemetry.h"
#include "debug/output_file.h"
#include "debug/stub_table.h"
#include "gpu/core/gpu_packet_ring.h"
#include "state/menu.h"

namespace {

// Writes `count` 0x00RRGGBB words (or their alpha as grey) as an RGB PNG
// of w x h; null or an error text.
const char *write_words(const char *path, const uint32_t *words, int w, int h, bool alpha_as_grey,
                        const char *open_error, const char *write_error) {
    // The conversion to 3 bytes per pixel happens before any output is begun, so a failed
    // allocation returns with nothing to discard.
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 3]);
    // This exact text is also matched by overlay_image, which replaces it with its own wording, so
    // the two must change together.
    if (!rgb) return "alloc failed";
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        const uint32_t p = words[i];
        uint8_t *o = &rgb[i * 3];
        if (alpha_as_grey) {
            // The top byte is written to all three channels, so 0x80FF0000 becomes the mid grey
            // 128,128,128 and its colour is ignored.
            o[0] = o[1] = o[2] = uint8_t(p >> 24);
        } else {
            // 0x00RRGGBB is taken apart by shifts, red first: 0x00102030 gives the bytes 0x10,
            // 0x20, 0x30 in the order the PNG writer takes them.
            o[0] = uint8_t(p >> 16);
            o[1] = uint8_t(p >> 8);
            o[2] = uint8_t(p);
        }
    }
    // The picture goes to the staging path first and takes its final place only through
    // dbg_output_publish. From here on, each failure after a successful begin has to discard the
    // output before it returns.
    DbgOutput out;
    const char *refused = nullptr;
    if (!dbg_output_begin(path, nullptr, &out, &refused)) return refused;
    FILE *f = std::fopen(out.staging.c_str(), "wb");
    if (!f) {
        dbg_output_discard(&out);
        return open_error;
    }
    bool ok = dbg_png_write(f, rgb.get(), uint32_t(w), uint32_t(h), 3);
    // fclose stands on the left of && so that the file is closed even when encoding has already
    // failed. Its result counts too, because buffered data may only reach the disk, and fail
    // there, at the close.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        dbg_output_discard(&out);
        return write_error;
    }
    return dbg_output_publish(&out) ? nullptr : write_error;
}

}  // namespace

// Tries up to three sources for the same area, best first: the OpenGL surface, the renderer's
// scaled display, and the renderer's display at native size. The reply carries the scale that was
// really used, which can be 1 although a larger one is set.
DBG_CMD(screenshot_hires) {
    char path[512] = "psx_screenshot_hires.png";
    dbg_arg_str(request, "path", path, sizeof path);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) return dbg_reply_error(id, "display disabled");
    if (info.depth24) return dbg_reply_error(id, "24bpp scanout (unsupported)");
    // A scale below 1 is raised to 1, because it multiplies each buffer size and row length below.
    int scale = rb_get_scale();
    if (scale < 1) scale = 1;
    const int w = info.width < 640 ? info.width : 640;
    const int h = info.height < 512 ? info.height : 512;
    // Sized for the scaled picture, so the native fallback fits as well. A 320 x 240 display at
    // scale 4 needs 1280 x 960 = 1228800 words.
    std::unique_ptr<uint32_t[]> words(new (std::nothrow) uint32_t[size_t(scale * w) * size_t(scale * h)]);
    if (!words) return dbg_reply_error(id, "alloc failed");
    int got = 0;
    if (rb_backend_kind() == RB_KIND_OPENGL && scale > 1) {
        int ow = 0, oh = 0;
        got = gl_read_display_hires(info.x, info.y, w, h, words.get(), scale * w * scale * h, &ow, &oh);
        // A result of any size other than the expected one counts as none, since write_words later
        // reads the buffer as rows of exactly scale * w pixels.
        if (got <= 0 || ow != scale * w || oh != scale * h) got = 0;
    }
    // The third argument is the row length in bytes, 4 for each pixel, while the OpenGL reader
    // above takes the buffer's capacity in pixels.
    if (got == 0) got = rb_render_display_hires(words.get(), scale * w * 4, info.x, info.y, w, h);
    // Too few pixels from the scaled sources means starting again at native size. Setting scale to
    // 1 here also corrects the picture size and the reply, which are both worked out from it
    // afterwards.
    if (got < scale * w * scale * h) {
        scale = 1;
        got = rb_render_display(words.get(), w * 4, info.x, info.y, w, h);
        if (got < w * h) return dbg_reply_error(id, "no display surface");
    }
    if (const char *error = write_words(path, words.get(), scale * w, scale * h, false, "cannot open file",
                                        "png encode failed"))
        return dbg_reply_error(id, error);
    char escaped[1600];
    dbg_json_escape(path, escaped, sizeof escaped);
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id, escaped,
              unsigned(scale * w), unsigned(scale * h), scale);
}

// Dumps the whole surface without looking at the display's state, so it also works while the
// display is disabled. A nonzero "alpha" writes the alpha channel as grey in place of the colours.
DBG_CMD(wide_full) {
    const int32_t base_x = dbg_arg_int(request, "base_x", 0);
    const bool alpha = dbg_arg_int(request, "alpha", 0) != 0;
    char path[512] = "psx_wide_full.png";
    dbg_arg_str(request, "path", path, sizeof path);
    gl_sync_cpu();
    // Capacity in pixels, not bytes: 4194304 words take 16 MiB, enough for a surface of 2048 x
    // 2048.
    constexpr int kCapacity = 4194304;
    std::unique_ptr<uint32_t[]> words(new (std::nothrow) uint32_t[kCapacity]);
    if (!words) return dbg_reply_error(id, "alloc failed");
    int w = 0, h = 0;
    // The product is formed in 64 bits so that large reported sizes cannot overflow before the
    // comparison. A surface bigger than the buffer is refused, as write_words would read past its
    // end.
    if (rb_wide_dump_full(words.get(), kCapacity, &w, &h, base_x) <= 0 || w <= 0 || h <= 0 ||
        int64_t(w) * h > kCapacity)
        return dbg_reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
    if (const char *error = write_words(path, words.get(), w, h, alpha, "cannot open file", "png encode failed"))
        return dbg_reply_error(id, error);
    char escaped[1600];
    dbg_json_escape(path, escaped, sizeof escaped);
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, escaped, w, h);
}

// Unlike the other shots this one has no default file name, and a missing or empty path is an
// error.
DBG_CMD(host_osd_shot) {
    char path[512];
    if (!dbg_arg_str(request, "path", path, sizeof path) || !path[0]) return dbg_reply_error(id, "need path");
    const uint32_t *pixels = nullptr;
    int w = 0, h = 0;
    // The hook is optional, so its pointer is tested before the call, and the image it hands out
    // is tested before use. The pixels belong to the host: they are only read here and not freed.
    if (!dbg_host_hooks.osd_text_image || !dbg_host_hooks.osd_text_image(&pixels, &w, &h) || !pixels || w <= 0 || h <= 0)
        return dbg_reply_error(id, "no host OSD text image");
    if (const char *error = write_words(path, pixels, w, h, false, "png write failed", "png write failed"))
        return dbg_reply_error(id, error);
    dbg_reply("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

DBG_CMD(overlay_image) {
    char panel[32], path[1024];
    if (!dbg_arg_str(request, "panel", panel, sizeof panel) || !dbg_arg_str(request, "path", path, sizeof path) ||
        !panel[0] || !path[0])
        return dbg_reply_error(id, "panel and path required");
    // Only two panel names are accepted. An unknown name gets its own error, so it can be told
    // apart from a panel that merely has no image.
    const bool saves = std::strcmp(panel, "save_states") == 0;
    if (!saves && std::strcmp(panel, "rewind") != 0) return dbg_reply_error(id, "panel must be save_states or rewind");
    // The rewind panel never has an image in this build.
    const uint32_t *pixels = nullptr;
    int w = 0, h = 0;
    // The short circuit on `saves` keeps a "rewind" request from being answered with the save
    // state menu's image. The limit of 2048 a side holds the RGB copy in write_words to 12 MiB.
    if (!saves || !state_menu_image_get(&pixels, &w, &h) || !pixels || w < 1 || h < 1 || w > 2048 || h > 2048)
        return dbg_reply_error(id, "overlay is not open");
    const char *error = write_words(path, pixels, w, h, false, "overlay PNG write failed", "overlay PNG write failed");
    if (error && std::strcmp(error, "alloc failed") == 0) return dbg_reply_error(id, "overlay allocation failed");
    if (error) return dbg_reply_error(id, error);
    dbg_reply("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

// Shared by wide_shot and by capture_mark, which passes null for both sizes. Returns null on
// success or an error text, and the sizes are written only once the file has been published.
const char *dbg_wide_shot(const char *path, int *width_out, int *height_out) {
    gl_sync_cpu();
    if (!rb_has_wide_display()) return "active backend has no wide compositor";
    if (ws_margin_px2() <= 0) return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) return "display disabled";
    int scale = rb_get_scale();
    if (scale < 1) scale = 1;
    // The width comes from the widened surface and the height from the display, both at the
    // internal scale: a 426 pixel surface over a 240 line display at scale 2 gives 852 x 480.
    const int w = ws_surface_width() * scale, h = info.height * scale;
    if (w <= 0 || h <= 0) return "no wide surface for displayed buffer";
    std::unique_ptr<uint32_t[]> words(new (std::nothrow) uint32_t[size_t(w) * size_t(h)]);
    if (!words) return "alloc failed";
    // The position and height are passed unscaled, whereas the row length is that of the scaled
    // picture, in bytes.
    if (rb_render_wide_display(words.get(), w * 4, info.x, info.y, info.height) <= 0)
        return "no wide surface for displayed buffer";
    if (const char *error = write_words(path, words.get(), w, h, false, "cannot open file", "png encode failed"))
        return error;
    if (width_out) *width_out = w;
    if (height_out) *height_out = h;
    return nullptr;
}

DBG_CMD(wide_shot) {
    char path[512] = "psx_wide.png";
    dbg_arg_str(request, "path", path, sizeof path);
    int w = 0, h = 0;
    if (const char *error = dbg_wide_shot(path, &w, &h)) return dbg_reply_error(id, error);
    char escaped[1600];
    dbg_json_escape(path, escaped, sizeof escaped);
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, escaped, w, h);
}

namespace {

// The last mark: frozen flag, count, frame, its wide shot and whether that
// shot was written.
struct CaptureMark {
    int frozen = 0;
    uint64_t count = 0, frame = 0;
    char wide_path[512] = "";
    int wide_ok = 0;
};
// Lives between commands, so "status" can report a mark made earlier. "release" clears only the
// frozen flag and leaves the count, frame and path of the last mark readable.
CaptureMark capture_mark_state;

}  // namespace

// A mark writes a wide shot and holds the GPU timeline (this build keeps no
// presented-image or display ring) until "release".
DBG_CMD(capture_mark) {
    char op[16] = "status";
    dbg_arg_str(request, "op", op, sizeof op);
    CaptureMark &m = capture_mark_state;
    if (std::strcmp(op, "mark") == 0) {
        // A second "mark" before a "release" changes nothing and answers with the first mark's
        // data, so the held frame and its picture stay together.
        if (!m.frozen) {
            ++m.count;
            m.frame = host_frame_counter;
            // The frame number makes the name. Marking again after a release on the same frame
            // therefore uses the same file name.
            std::snprintf(m.wide_path, sizeof m.wide_path, "capture_mark_%llu_wide.png", (unsigned long long)m.frame);
            // A failed shot does not cancel the mark. It is only noted in wide_ok, and the
            // timeline is held all the same.
            m.wide_ok = dbg_wide_shot(m.wide_path, nullptr, nullptr) == nullptr ? 1 : 0;
            m.frozen = 1;
            gl_acquire("capture_mark");
            present_gpu_timeline_pause(true);
        }
    } else if (std::strcmp(op, "release") == 0) {
        m.frozen = 0;
        present_gpu_timeline_pause(false);
    } else if (std::strcmp(op, "status") != 0) {
        return dbg_reply_error(id, "op must be status|mark|release");
    }
    char escaped[1600];
    dbg_json_escape(m.wide_path, escaped, sizeof escaped);
    // gp0_ring: the frames the GP0 packet ring holds, left out while it
    // holds nothing; the display ring is a stub row (its members row).
    char gp0[64] = "";
    const uint64_t total = gpu_packet_ring_total(), capacity = gpu_packet_ring_capacity();
    // The ring's records are numbered from 0 and the last `held` remain: with 5000 written and
    // room for 4096, those are 904 to 4999. When nothing is held neither end is looked up, as
    // total - 1 would wrap around.
    const uint64_t held = total < capacity ? total : capacity;
    const GpuPacketRecord *oldest = held ? gpu_packet_ring_at(total - held) : nullptr;
    const GpuPacketRecord *newest = held ? gpu_packet_ring_at(total - 1) : nullptr;
    // The text ends in its own comma, so the reply is valid JSON both with this member and with
    // the string left empty.
    if (oldest && newest) std::snprintf(gp0, sizeof gp0, "\"gp0_ring\":[%u,%u],", oldest->frame, newest->frame);
    dbg_reply("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\",\"wide_ok\":%d,"
              "%s\"frame\":%llu,%s}",
              id, m.frozen, (unsigned long long)m.frame, (unsigned long long)m.count, escaped, m.wide_ok, gp0,
              (unsigned long long)host_frame_counter, DBG_STUB_MEMBERS(capture_mark));
}

// The display's band of the widened surface at the internal scale.
DBG_CMD(screenshot_wide_hires) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // The display's own x is the default here, while wide_full starts from 0, so the display area
    // has to be queried before the arguments are read.
    const int32_t base_x = dbg_arg_int(request, "base_x", info.x);
    char path[512] = "psx_screenshot_wide_hires.png";
    dbg_arg_str(request, "path", path, sizeof path);
    if (info.disabled || info.height <= 0) return dbg_reply_error(id, "display disabled");
    int scale = rb_get_scale();
    if (scale < 1) scale = 1;
    // Room for the surface down to the display's last row, at least 64 Mi
    // pixels and below 256 Mi.
    int64_t budget = int64_t(ws_surface_width()) * (info.y + info.height) * scale * scale;
    // A computed size outside the range falls back to 64 Mi pixels. For example 512 x 480 at scale
    // 4 is 3932160, so the minimum is used. The upper bound also keeps the value within the int
    // that the dump call takes.
    if (budget <= 67108864 || budget >= 268435456) budget = 67108864;
    std::unique_ptr<uint32_t[]> words(new (std::nothrow) uint32_t[size_t(budget)]);
    if (!words) return dbg_reply_error(id, "alloc failed");
    int w = 0, h = 0;
    if (rb_wide_dump_full(words.get(), int(budget), &w, &h, base_x) <= 0 || w <= 0 || h <= 0)
        return dbg_reply_error(id, "no wide surface (native-wide not engaged?)");
    // Cuts the display's rows out of the full dump. With y 240, height 240 and scale 2 the band
    // starts at row 480 and has 480 rows; if the surface had only 512 rows, 32 would be left.
    const int first = info.y * scale > 0 ? info.y * scale : 0;
    int rows = info.height * scale;
    if (first + rows > h) rows = h - first;
    if (rows <= 0) return dbg_reply_error(id, "display band outside the surface");
    // Rows in the dump are w pixels long without padding, so skipping `first` whole rows is enough
    // to reach the band, and no second buffer is needed.
    if (const char *error = write_words(path, words.get() + size_t(first) * size_t(w), w, rows, false,
                                        "cannot open file", "png encode failed"))
        return dbg_reply_error(id, error);
    char escaped[1600];
    dbg_json_escape(path, escaped, sizeof escaped);
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id, escaped, w, rows,
              scale);
}
