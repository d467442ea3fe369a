// The HD texture session: at most one texture pack in use (numeric-name,
// hashed, or both layouts), the switches for replacing and dumping, the
// cache of composed images and the counters the debug server reports. The
// renderer reports VRAM changes to it and asks it for each textured draw's
// replacement; the host starts it once the renderer exists.
#pragma once
#include <cstddef>
#include <deque>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "replace/numeric_pack.h"

struct HashedPack;

// What the session needs of the renderer; installed by the host. Every
// entry may be null.
struct HdTexRendererServices {
    void (*set_hd_texture_mode)(int on);
    void (*clear_hd_texture_cache)();
    // 1 with the size of a cached GL texture of (key, generation).
    int (*cache_entry_size)(uint64_t key, uint64_t generation, int *width, int *height);
    // Waits for the render thread to finish what it has queued.
    void (*drain)(const char *reason);
};
void hdtex_set_renderer_services(const HdTexRendererServices *services);
// The renderer's cached texture size of (key, generation); 0 when not cached.
int hdtex_renderer_cache_entry_size(uint64_t key, uint64_t generation, int *width, int *height);

struct Composition {
    std::vector<uint64_t> identity;
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
    uint64_t id = 0;
    uint64_t last_use = 0;
    uint64_t mask = 0;
};

struct HdRemembered {
    uint16_t x, y, w, h;
};

struct HdTexSession {
    std::string root;
    NumericPack *numeric_pack = nullptr;
    HashedPack *hashed_pack = nullptr;
    bool replace = false;
    bool dump = false;
    bool dump_failed = false;
    bool copy_pending = false;
    int32_t preload_failed = 0;  // images of the pack the preload could not decode
    std::vector<std::shared_ptr<Composition>> compositions;
    uint64_t composition_bytes = 0;
    uint64_t use_clock = 0;
    std::string last_error;
    std::deque<std::string> diag_history; // entries never move: handed-out texts stay valid
    std::vector<HdRemembered> remembered_uploads;
    uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0, composition_hits = 0,
             composition_builds = 0, composition_pixels = 0, gl_uploads = 0, gl_evictions = 0;
};

extern HdTexSession *g_hdtex_session;
extern const uint16_t *g_hdtex_vram;
extern uint64_t hdtex_generation;
extern bool hdtex_dump_suppressed;

struct HdTexDiag {
    const char *root;
    uint32_t active, replacements, dump;
    int32_t format;
    uint64_t draw_queries, matched_draws, ready_draws, applied_draws, dumped_textures, replacement_count;
    const char *diagnostic;
    uint64_t pending_dump_sources, composition_hits, composition_builds, composition_pixels, gl_uploads,
        gl_evictions, decoded_images, decode_evictions, decoded_bytes;
};

// Renderer entry points.
void hdtex_set_vram(const uint16_t *vram);
void hdtex_renderer_init_vram(const uint16_t *vram);
bool hdtex_active();
void hdtex_track_upload(int x, int y, int w, int h);
void hdtex_note_vram_write(int x, int y, int w, int h);
void hdtex_note_vram_copy(int sx, int sy, int dx, int dy, int w, int h);
void hdtex_flush_pending_copy();
void hdtex_reset_tracking();
void hdtex_rescan_vram();
bool hdtex_dump_enabled();
void hdtex_set_dump_suppressed(bool flag);

// Session control.
int hdtex_session_reload(const char *root, bool replace, bool dump, char *error, size_t error_size);
int hdtex_session_reload_current(char *error, size_t error_size);
void hdtex_set_dump(bool on);
void hdtex_session_destroy();
void hdtex_diag(HdTexDiag *d);
int hdtex_uploads_at(int x, int y, char *text, size_t size);
bool hdtex_is_numeric_layout(const std::string &root);
