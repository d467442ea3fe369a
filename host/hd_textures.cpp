#include "host/hd_textures.h"

#include <cstdio>
#include <cstdlib>

#include "base/env_switch.h"
#include "gl/gl_hd_cache.h"
#include "gl/gl_render_thread.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "state/state.h"
#include "replace/hdtex_lookup.h"
#include "replace/hdtex_residency.h"
#include "replace/hdtex_session.h"

namespace fs = std::filesystem;

namespace {

// Texture dumping from the start of the run: writes the game's textures
// into the pack's "dumps" folder under the names a pack uses.
const EnvSwitch dump_switch{"PSX_HD_TEXTURE_DUMP", EnvSwitch::OptIn};

// The run's texture pack: the planned root and whether it has started, and
// the pack a mod's HD texture plugin chose for this session with whether
// its replacements show. Main thread only; host_hd_textures_reset starts
// it over.
struct HostHdTexturesState {
    std::string planned_root;
    bool started = false;
    std::string mod_root;
    bool replacements_shown = true;
};
HostHdTexturesState host_hd_tex;

int draw_lookup(uint32_t tpage, int clut_x, int clut_y, const int bounds[4], uint32_t window, int semi,
                HdtexLookup *out) {
    HdTexLookupResult r;
    if (!hdtex_session_draw_lookup(tpage, clut_x, clut_y, bounds, window, semi != 0, &r))
        return 0;
    out->pixels = r.pixels;
    out->width = int32_t(r.width);
    out->height = int32_t(r.height);
    out->stride = int32_t(r.stride);
    out->key_a = r.key;
    out->key_b = r.generation;
    out->src_x = r.origin_u;
    out->src_y = r.origin_v;
    out->src_w = r.span_u;
    out->src_h = r.span_v;
    out->mode = int32_t(r.kind);
    out->owner = r.holder;
    return 1;
}

void release_lookup(HdtexLookup *l) {
    HdTexLookupResult r{};
    r.holder = static_cast<HdTexLookupHolder *>(l->owner);
    hdtex_release_result(&r);
}

void gl_cache_event(int evicted) { hdtex_count_gl_texture(evicted != 0); }
void replaced_draw() { hdtex_count_applied_draw(); }

const HdtexProvider provider = {draw_lookup, release_lookup, gl_cache_event, replaced_draw};

int cache_entry_size(uint64_t key, uint64_t generation, int *w, int *h) {
    return gl_hd_cache_entry_size(key, generation, w, h);
}

const HdTexRendererServices services = {gl_set_hd_texture_mode, gl_clear_hd_texture_cache, cache_entry_size,
                                        gl_render_sync};

} // namespace

std::string host_hd_texture_root(const fs::path &exe_dir) {
    if (const char *v = env_raw("QUORVANIX_HD_TEXTURE_ROOT"); v && *v)
        return v;
    std::error_code ec;
    const fs::path p = exe_dir / HOST_TEXTURE_PACK_DIR;
    return fs::is_directory(p, ec) ? p.string() : std::string();
}

void host_hd_textures_connect() {
    gl_set_hdtex_provider(&provider);
    hdtex_set_renderer_services(&services);
    RendererHdtexHooks h{};
    h.active = [] { return hdtex_active() ? 1 : 0; };
    h.dump_enabled = [] { return hdtex_dump_enabled() ? 1 : 0; };
    h.attach_vram = [](uint16_t *vram) { hdtex_renderer_init_vram(vram); };
    h.set_vram = [](uint16_t *vram) { hdtex_set_vram(vram); };
    h.note_vram_write = hdtex_note_vram_write;
    h.track_upload = hdtex_track_upload;
    h.note_vram_copy = hdtex_note_vram_copy;
    h.flush_pending_copy = hdtex_flush_pending_copy;
    h.dump_texture_draw = [](int tpage, int clut_x, int clut_y, const int uv[4], uint32_t window, int semi) {
        hdtex_dump_texture_draw(uint32_t(tpage), clut_x, clut_y, uv, window, semi != 0);
    };
    h.rescan_vram = hdtex_rescan_vram;
    h.set_dump_suppressed = [](int on) { hdtex_set_dump_suppressed(on != 0); };
    rb_hdtex_hooks = h;
    // Save states carry the session's residency record beside each slot.
    // The tracking lives on the render thread while it runs: each of these
    // takes the context (and so the tracking) for the main thread first.
    state_set_hdtex_residency({[](uint8_t **record, size_t *size) {
                                   gl_acquire("hd_residency");
                                   return hdtex_state_save(record, size);
                               },
                               [](const uint8_t *record, size_t size) {
                                   gl_acquire("hd_residency");
                                   return hdtex_state_load(record, size);
                               },
                               [] {
                                   gl_acquire("hd_residency");
                                   hdtex_rescan_vram();
                               }});
}

bool host_hd_textures_set_mod_pack(const std::string &root, bool replacements) {
    if (!host_hd_tex.mod_root.empty() && host_hd_tex.mod_root != root) return false;
    host_hd_tex.mod_root = root;
    host_hd_tex.replacements_shown = replacements;
    return true;
}

void host_hd_textures_forget_mod_pack() {
    host_hd_tex.mod_root.clear();
    host_hd_tex.replacements_shown = true;
}

bool host_hd_textures_show_replacements(bool on) {
    if (host_hd_tex.planned_root.empty()) return false;
    host_hd_tex.replacements_shown = on;
    // Before the pack starts the choice waits for it; afterwards the pack is
    // loaded again with the replacements on or off.
    if (!host_hd_tex.started) return true;
    char error[1024] = {};
    if (!hdtex_session_reload(host_hd_tex.planned_root.c_str(), on, dump_switch.on(), error, sizeof error)) {
        std::fprintf(stderr, "quorvanix: texture pack '%s' not reloaded: %s\n", host_hd_tex.planned_root.c_str(),
                     error);
        return false;
    }
    return true;
}

void host_hd_textures_plan(const fs::path &exe_dir, bool start_now) {
    // The developer's switch first, then a mod's pack, then the player's
    // folder beside the executable.
    const char *v = env_raw("QUORVANIX_HD_TEXTURE_ROOT");
    HostHdTexturesState &h = host_hd_tex;
    h.planned_root = (v && *v) || h.mod_root.empty() ? host_hd_texture_root(exe_dir) : h.mod_root;
    host_hd_tex.started = false;
    if (!host_hd_tex.planned_root.empty() && start_now)
        host_hd_textures_start();
}

bool host_hd_textures_planned() { return !host_hd_tex.planned_root.empty(); }

void host_hd_textures_reset() { host_hd_tex = HostHdTexturesState{}; }

void host_hd_textures_start() {
    if (host_hd_tex.started || host_hd_tex.planned_root.empty())
        return;
    host_hd_tex.started = true;
    host_hd_textures_connect();
    hdtex_set_vram(gpu_vram());
    char error[1024] = {};
    if (!hdtex_session_reload(host_hd_tex.planned_root.c_str(), host_hd_tex.replacements_shown, dump_switch.on(), error,
                              sizeof error))
        std::fprintf(stderr, "quorvanix: texture pack '%s' not loaded: %s\n", host_hd_tex.planned_root.c_str(), error);
}
