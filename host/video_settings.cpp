// Renderer choice and internal-resolution decisions.
#include "host/video_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"

int host_renderer_kind = 0;

namespace {

struct ResName {
    const char *text;
    int32_t value;
    const char *label;
};

std::string lower(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

const ResName kNames[] = {
    {"native", 1, "Native"},     {"720p", 720, "720p"},   {"1080p", 1080, "1080p"}, {"1440p", 1440, "1440p"},
    {"4k", 2160, "4K"},          {"5k", 2880, "5K"},      {"8k", 4320, "8K"},       {"display", -1, "Match display"},
    {"auto", -2, "Auto"},
};

}  // namespace

std::optional<int32_t> host_parse_internal_resolution(const std::string &text) {
    std::string t = lower(text);
    for (int n = 1; n <= 32; n++)
        if (t == std::to_string(n) + "x") return -(100 + n);
    for (const ResName &r : kNames)
        if (t == r.text) return r.value;
    if (t.empty() || t.size() > 4) return std::nullopt;
    for (char c : t)
        if (c < '0' || c > '9') return std::nullopt;
    int v = std::atoi(t.c_str());
    if (v < 2 || v > 8640) return std::nullopt;
    return v;
}

const char *host_internal_resolution_label(int32_t value) {
    static char scale[8];
    if (value <= -101 && value >= -132) {
        if (value == -101) return "1x (Native)";
        std::snprintf(scale, sizeof scale, "%dx", -(value + 100));
        return scale;
    }
    for (const ResName &r : kNames)
        if (r.value == value) return r.label;
    return nullptr;
}

uint32_t host_parse_supersample(const std::string &text) {
    size_t i = 0;
    uint32_t whole = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        whole = whole * 10 + uint32_t(text[i] - '0');
        if (whole > 100) return 0;
        i++, digits++;
    }
    if (digits == 0) return 0;
    uint32_t frac = 0, scale = 100;
    if (i < text.size() && text[i] == '.') {
        i++;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (scale > 0) frac += uint32_t(text[i] - '0') * scale;
            scale /= 10;
            i++;
        }
    }
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) i++;
    if (i != text.size()) return 0;
    uint32_t v = whole * 1000 + frac;
    return (v >= 1000 && v <= 4000) ? v : 0;
}

HostVideoChoice host_video_decide(int requested, bool hidden_gl, bool headless) {
    HostVideoChoice c;
    int kind = hidden_gl ? 1 : requested;
    if (kind == 2) {
        std::printf("quorvanix: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL "
                    "instead.\n");
        kind = 1;
    }
    int backend = (headless && !hidden_gl) ? 0 : (kind == 1 ? 1 : 0);
    rb_select_backend(backend);
    c.renderer_kind = rb_backend_kind();
    host_renderer_kind = c.renderer_kind;
    const char *suffix = hidden_gl ? " (hidden context)" : (headless && kind != 0) ? " (headless)" : "";
    std::printf("quorvanix: renderer backend requested: %s%s\n", backend == 1 ? "opengl" : "software", suffix);
    gpu_reset_with_standard();

    if (const char *v = std::getenv("PSX_INTERNAL_RESOLUTION")) {
        if (auto r = host_parse_internal_resolution(v)) c.internal_resolution = *r;
        else
            std::printf("quorvanix: PSX_INTERNAL_RESOLUTION=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, "
                        "8k, display, or lines)\n",
                        v);
    }
    if (const char *v = std::getenv("PSX_SUPERSAMPLE")) {
        if (uint32_t f = host_parse_supersample(v)) c.supersample = f;
        else std::printf("quorvanix: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    }
    if (const char *v = std::getenv("PSX_AA_MODE")) {
        if (!std::strcmp(v, "off")) c.aa_mode = 0;
        else if (!std::strcmp(v, "fxaa")) c.aa_mode = 1;
        else if (!std::strcmp(v, "fxaa_hq")) c.aa_mode = 2;
        else std::printf("quorvanix: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
    }
    if (c.supersample != 1000)
        std::printf("quorvanix: supersample %.3gx on the internal-resolution target\n", c.supersample / 1000.0);
    if (const char *v = std::getenv("PSX_DYNRES")) c.dynamic_resolution = !(v[0] == '\0' || v[0] == '0');
    return c;
}
