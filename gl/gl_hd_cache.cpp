// The HD replacement cache: replacement images become GL textures on first
// use and stay until the byte budget or the entry table is full, when the
// least recently used one goes. Images come from outside (texture packs), so
// each is checked before anything is allocated for it.
#include "gl/gl_hd_cache.h"
#include "gl/gl_fg.h"
#include "gl/gl_hires.h"
#include "gl/gl_texture_banks.h"
#include "gl/gl_options.h"

#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gpu/backend/renderer.h"
#include "base/env_switch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// All zero is a valid empty cache: no entry has a texture, and an index slot of 0 means nothing is
// noted there.
GlHdTextureCache gl_hd_texture_cache = {};

namespace {
// Borrowed, not copied: the provider must stay alive until another one or null is set.
const HdtexProvider *provider = nullptr;

// Site ids of the flushes an eviction makes.
enum { SITE_HD_EVICT = 40 };

// Refusals are reported by name for the first few images, then counted.
constexpr int REFUSALS_REPORTED = 16;

// Counts each refusal but prints only the first 16; the sixteenth line also says that later ones
// are only counted. This keeps a bad texture pack from flooding the output, as a refused image is
// not remembered and is refused again on its next use.
void refuse(const HdtexLookup *l, const char *why) {
    GlHdTextureCache &c = gl_hd_texture_cache;
    c.refusals++;
    if (c.refusals <= REFUSALS_REPORTED)
        std::printf("quorvanix: GL HD texture %016" PRIx64 ":%016" PRIx64 " refused (%s)%s\n", l->key_a, l->key_b,
                    why, c.refusals == REFUSALS_REPORTED ? "; further refusals are only counted" : "");
}

// 1 reports an eviction, 0 an upload.
void count_event(int evicted) {
    if (provider && provider->count_gl_cache_event)
        provider->count_gl_cache_event(evicted);
}

// Drops only the bookkeeping; the caller deletes the GL texture first, because the name is lost
// here.
void free_entry(int i) {
    GlHdTextureCache &c = gl_hd_texture_cache;
    GlHdCacheEntry &e = c.entries[i];
    const int slot = gl_hd_cache_slot(e.key_a, e.key_b);
    // Two images can share a slot, and the slot may by now point at the other one. It is cleared
    // only if it still names this entry; slots hold the entry number plus 1.
    if (c.index[slot] == i + 1)
        c.index[slot] = 0;
    c.total_bytes -= e.bytes;
    e = GlHdCacheEntry{};
}

// Evicts the live entry used longest ago; its index, or -1 when none lives.
int evict_oldest() {
    GlHdTextureCache &c = gl_hd_texture_cache;
    int oldest = -1;
    for (int i = 0; i < GL_HD_CACHE_ENTRIES; i++)
        if (c.entries[i].texture && (oldest < 0 || c.entries[i].stamp < c.entries[oldest].stamp))
            oldest = i;
    if (oldest < 0)
        return -1;
    // Batched draws may still sample it.
    gl_flush_batches(SITE_HD_EVICT);
    // Deleted before free_entry wipes the name. The returned index is then free for the caller to
    // fill.
    glDeleteTextures(1, &c.entries[oldest].texture);
    c.evictions++;
    count_event(1);
    free_entry(oldest);
    return oldest;
}
} // namespace

void gl_set_hdtex_provider(const HdtexProvider *p) { provider = p; }
const HdtexProvider *gl_hdtex_provider() { return provider; }

// `out` is cleared before anything else, so without a provider the caller still gets an empty
// lookup and not old data.
int hdtex_draw_lookup(uint32_t tpage, int clut_x, int clut_y, const int uv_bounds[4], uint32_t texture_window,
                      int semi_transparent, HdtexLookup *out) {
    if (!out)
        return 0;
    *out = HdtexLookup{};
    if (!provider || !provider->draw_lookup)
        return 0;
    return provider->draw_lookup(tpage, clut_x, clut_y, uv_bounds, texture_window, semi_transparent, out) ? 1 : 0;
}

// Clearing the lookup after the provider has taken it back leaves the caller no pointer to
// released pixels.
void hdtex_release_lookup(HdtexLookup *lookup) {
    if (!lookup)
        return;
    if (provider && provider->release_lookup)
        provider->release_lookup(lookup);
    *lookup = HdtexLookup{};
}

// The number is in MiB, held to 64 to 16384, and 2048 when there is none. "512MB" gives 512, "0"
// and "-5" give 64, "100000" gives 16384 and "abc" gives 2048.
uint64_t gl_hd_cache_budget_from(const char *text) {
    uint64_t mib = 2048;
    if (text && *text) {
        char *end = nullptr;
        const long long v = std::strtoll(text, &end, 10);
        if (end != text) {
            if (v < 64)
                mib = 64;
            else if (v > 16384)
                mib = 16384;
            else
                mib = uint64_t(v);
        }
    }
    return mib * 1048576ull;
}

namespace {
uint64_t budget_set = 0;
}

uint64_t gl_hd_cache_budget() {
    // Worked out once, on the first call; later changes to the environment have no effect. A
    // nonzero gl_hd_cache_set_budget value takes precedence, and setting 0 returns to this one.
    static const uint64_t budget = gl_hd_cache_budget_from(env_raw("PSX_HD_GL_CACHE_MIB"));
    return budget_set ? budget_set : budget;
}

// Evicts nothing by itself; a smaller budget is applied when the next new image is uploaded.
void gl_hd_cache_set_budget(uint64_t bytes) { budget_set = bytes; }

int gl_hd_cache_slot(uint64_t a, uint64_t b) {
    // Keeps the top 13 bits of the 64-bit product, so a slot lies in 0 to 8191. Unsigned overflow
    // in the products is intended and well defined.
    return int(((a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull) >> 51);
}

// The slot is only a hint, so both keys are compared in full. On a miss the table is scanned, and
// a hit there rewrites the slot: two images sharing a slot are both found, with the scan paid when
// they take turns.
int gl_hd_cache_find(uint64_t a, uint64_t b) {
    GlHdTextureCache &c = gl_hd_texture_cache;
    const int slot = gl_hd_cache_slot(a, b);
    const int at = c.index[slot] - 1;
    if (at >= 0 && c.entries[at].texture && c.entries[at].key_a == a && c.entries[at].key_b == b)
        return at;
    for (int i = 0; i < GL_HD_CACHE_ENTRIES; i++) {
        const GlHdCacheEntry &e = c.entries[i];
        if (e.texture && e.key_a == a && e.key_b == b) {
            c.index[slot] = int16_t(i + 1);
            return i;
        }
    }
    return -1;
}

// Returns the cached texture, or uploads the image and returns the new one. 0 means there is no
// replacement to draw with. The result is owned by the cache and may be deleted by a later call
// that evicts.
GLuint gl_hd_cache_get(const HdtexLookup *l) {
    GlHdTextureCache &c = gl_hd_texture_cache;
    if (!l)
        return 0;
    const int found = gl_hd_cache_find(l->key_a, l->key_b);
    if (found >= 0) {
        // The growing use count serves as the clock for eviction: the smallest stamp is the entry
        // used longest ago.
        c.entries[found].stamp = ++c.uses;
        return c.entries[found].texture;
    }
    int free_at = -1;
    for (int i = 0; i < GL_HD_CACHE_ENTRIES && free_at < 0; i++)
        if (!c.entries[i].texture)
            free_at = i;
    // The image is checked before anything is allocated for it.
    if (!l->pixels)
        return refuse(l, "no pixels"), 0;
    if (l->width <= 0 || l->height <= 0)
        return refuse(l, "empty size"), 0;
    if (l->src_w == 0 || l->src_h == 0)
        return refuse(l, "empty source area"), 0;
    // Compared in 64 bits so that a huge width cannot overflow. The upload below reads tightly
    // packed RGBA rows and would misread any other stride.
    if (int64_t(l->stride) != int64_t(l->width) * 4)
        return refuse(l, "row stride is not width x 4"), 0;
    const int limit = gl_renderer_state.gpu_limit;
    if (limit > 0 && (l->width > limit || l->height > limit))
        return refuse(l, "larger than the GPU's texture limit"), 0;
    // Counts the base level, so a 1024 x 1024 image counts as 4194304 bytes.
    const uint64_t bytes = uint64_t(l->height) * uint64_t(l->stride);
    const uint64_t budget = gl_hd_cache_budget();
    if (bytes > budget)
        return refuse(l, "larger than the whole cache budget"), 0;
    // Frees until there is both an entry and room. With a budget of 64 MiB, 60 in use and a 16 MiB
    // image, entries go until at most 48 are left. It ends because the image alone fits the
    // budget, as checked above.
    while (free_at < 0 || c.total_bytes + bytes > budget) {
        const int freed = evict_oldest();
        if (freed < 0)
            return 0;
        if (free_at < 0)
            free_at = freed;
    }
    // Errors left by earlier calls are cleared, so that the check after the upload speaks for this
    // texture alone.
    gl_drain_errors();
    GLuint t = 0;
    gl_fn.glActiveTexture(GL_TEXTURE2);
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The texture-LOD anisotropy, as far as the driver goes.
    if (gl_opts.anisotropy > 1 && gl_driver_max_anisotropy() > 1)
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY,
                        float(std::min(gl_opts.anisotropy, gl_driver_max_anisotropy())));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, l->width, l->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, l->pixels);
    // The minifying filter set above blends between mip levels, so the smaller levels are built
    // from the uploaded one.
    if (gl_fn.glGenerateMipmap)
        gl_fn.glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    // Nothing has been entered in the cache yet, so deleting the texture is enough to undo the
    // upload. Entries evicted to make room stay gone.
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &t);
        gl_drain_errors();
        refuse(l, "the GL upload failed");
        return 0;
    }
    c.total_bytes += bytes;
    GlHdCacheEntry &e = c.entries[free_at];
    e.key_a = l->key_a;
    e.key_b = l->key_b;
    e.stamp = ++c.uses;
    e.texture = t;
    e.width = l->width;
    e.height = l->height;
    e.bytes = bytes;
    c.index[gl_hd_cache_slot(l->key_a, l->key_b)] = int16_t(free_at + 1);
    c.uploads++;
    count_event(0);
    return t;
}

// Does not touch the stamp, so asking for a size does not keep an entry from being evicted.
int gl_hd_cache_entry_size(uint64_t a, uint64_t b, int *width, int *height) {
    const int i = gl_hd_cache_find(a, b);
    if (i < 0)
        return 0;
    if (width)
        *width = gl_hd_texture_cache.entries[i].width;
    if (height)
        *height = gl_hd_texture_cache.entries[i].height;
    return 1;
}

// Without a context the texture names are simply forgotten, as there is nothing to delete them
// with. The memset also zeroes the counters, so refusals are reported by name again.
void gl_clear_hd_texture_cache() {
    GlHdTextureCache &c = gl_hd_texture_cache;
    if (gl_renderer_state.context) {
        if (gl_renderer_state.pipeline_active)
            gl_flush_batches(SITE_HD_EVICT);
        for (GlHdCacheEntry &e : c.entries)
            if (e.texture)
                glDeleteTextures(1, &e.texture);
    }
    std::memset(&c, 0, sizeof c);
}

void gl_set_hd_texture_mode(int on) {
    GlRendererState &g = gl_renderer_state;
    gl_named_op("set_hd_texture_mode");
    // The latest call wins: switching off while a switch on is still waiting cancels the waiting
    // one, even though the mode itself does not change.
    g.hd_mode_deferred = 0;
    on = on ? 1 : 0;
    if (on == g.hd_texture_mode)
        return;
    // Switching on in the middle of a CPU transfer would read back a VRAM
    // copy the transfer is still writing: the switch waits for its end.
    if (on && g.hd_upload_active && g.pipeline_active) {
        g.hd_mode_deferred = 1;
        return;
    }
    if (g.pipeline_active) {
        // Uploads, batches and deferred work all reach the GPU surface first, so that the readback
        // below copies a complete picture.
        gl_flush_pending();
        gl_flush_batches(SITE_HD_EVICT);
        gl_hires_replay_deferred();
        if (on) {
            gl_vram_readback();
            g.hd_texture_mode = 1;
        } else {
            // The GPU surface is made again from the CPU copy, which HD
            // texture mode kept as the truth.
            gl_restage_vram_after_savestate();
            g.hd_texture_mode = 0;
        }
    } else {
        // With no pipeline up there are no surfaces to bring into line, so the flag alone changes.
        g.hd_texture_mode = on;
    }
    // The surfaces changed under the recorded frames; banks are not drawn
    // in HD texture mode.
    gl_fg_request_reset();
    // Each switch starts with no record of the GPU being ahead of the CPU copy; with the pipeline
    // up, the branch above has just copied one to the other.
    g.gpu_newer = 0;
    g.readback.valid = 0;
    if (on)
        gl_select_texture_bank(0);
}
