// HD texture replacements on the GL side: the provider that answers a
// textured draw with a replacement image (the texture-pack code installs
// it), and the bounded cache that keeps those images as GL textures.
#pragma once
#include <cstdint>

#include "gl/gl_api.h"

// One replacement found for a draw. The pixels belong to the provider until
// the lookup is released.
struct HdtexLookup {
    const uint8_t *pixels; // RGBA8 rows, top row first
    int32_t width, height;
    int32_t stride;        // bytes per row
    uint64_t key_a, key_b; // identity of the image
    int32_t src_x, src_y;  // replaced area in texture-page texels
    uint32_t src_w, src_h;
    int32_t mode;          // sampling mode for the fragment program; 0 none
    void *owner;
};

// What a replacement source offers. Every entry may be null.
struct HdtexProvider {
    // 1 with a replacement for this draw filled into *out.
    int (*draw_lookup)(uint32_t tpage, int clut_x, int clut_y, const int uv_bounds[4], uint32_t texture_window,
                       int semi_transparent, HdtexLookup *out);
    void (*release_lookup)(HdtexLookup *lookup);
    // A GL upload (0) or eviction (1), and a draw served by a replacement.
    void (*count_gl_cache_event)(int evicted);
    void (*count_replaced_draw)();
};

// Installs the provider (null: none; draws keep their native textures).
void gl_set_hdtex_provider(const HdtexProvider *provider);
const HdtexProvider *gl_hdtex_provider();

// Thunks through the provider; the lookup answers 0 without one.
int hdtex_draw_lookup(uint32_t tpage, int clut_x, int clut_y, const int uv_bounds[4], uint32_t texture_window,
                      int semi_transparent, HdtexLookup *out);
void hdtex_release_lookup(HdtexLookup *lookup);

constexpr int GL_HD_CACHE_ENTRIES = 4096;
constexpr int GL_HD_CACHE_SLOTS = 8192;

struct GlHdCacheEntry {
    uint64_t key_a, key_b;
    uint64_t stamp;
    GLuint texture; // 0: free
    int32_t width, height;
    uint64_t bytes;
};

struct GlHdTextureCache {
    GlHdCacheEntry entries[GL_HD_CACHE_ENTRIES];
    int16_t index[GL_HD_CACHE_SLOTS]; // entry + 1, 0 empty
    uint64_t total_bytes;
    uint64_t uses;
    uint64_t uploads, evictions, refusals;
};
extern GlHdTextureCache gl_hd_texture_cache;

// Budget in bytes from a PSX_HD_GL_CACHE_MIB text (null: unset): 2048 MiB
// by default, at least 64 and at most 16384 MiB.
uint64_t gl_hd_cache_budget_from(const char *text);
// The budget of this run (the switch is read once), unless one was set.
uint64_t gl_hd_cache_budget();
// Sets the budget in bytes (0: back to the switch's value).
void gl_hd_cache_set_budget(uint64_t bytes);
// Hash slot of a key pair.
int gl_hd_cache_slot(uint64_t key_a, uint64_t key_b);
// Entry index of a key pair, or -1.
int gl_hd_cache_find(uint64_t key_a, uint64_t key_b);
// The GL texture of a replacement, uploaded on first use; 0 when the image
// is refused (bad size, beyond the GPU's limit or the budget) or GL fails.
GLuint gl_hd_cache_get(const HdtexLookup *lookup);
// 1 with the cached texture's size when the pair is cached.
int gl_hd_cache_entry_size(uint64_t key_a, uint64_t key_b, int *width, int *height);
// The "set_hd_texture_mode" operation: switching on reads newer GPU pixels
// back into the CPU copy first (the CPU copy is authoritative while the mode
// is on); switching off has the tracking rescan VRAM and uploads all of the
// CPU copy again.
void gl_set_hd_texture_mode(int on);
// The "clear_hd_texture_cache" operation: deletes every texture (when a
// context exists) and empties the tables.
void gl_clear_hd_texture_cache();
