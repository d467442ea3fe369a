#include "gl/gl_texture_banks.h"

#include <memory>

#include "gl/gl_api.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"

namespace {

GlTextureBankSource source = nullptr;
GlTextureBankDrawRule draw_rule = nullptr;
GlTextureBankDualRule dual_rule = nullptr;
// Index 0 is never used; made on the first bank texture.
std::unique_ptr<GLuint[]> textures;
uint32_t current = 0;
int live_clut = 0;
int texture_count = 0;

GLuint make_texture(uint32_t index) {
    int32_t w = 0, h = 0;
    const uint16_t *texels = source ? source(index, &w, &h) : nullptr;
    if (!texels || w < 1 || h < 1 || w > 1024 || h > 512) return 0;
    gl_drain_errors();
    GLint alignment = 4, row_length = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    GLuint t = gl_texture_create(GL_R16UI, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, texels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &t);
        return 0;
    }
    return t;
}

bool dual_raster_blocks() { return gl_settings.dual_raster != 0 && !(dual_rule && dual_rule()); }

// The batch-site number of the flush before bank textures are dropped.
constexpr int kSiteBankForget = 42;

}  // namespace

void gl_set_texture_bank_source(GlTextureBankSource s) { source = s; }
void gl_set_texture_bank_draw_rule(GlTextureBankDrawRule rule) { draw_rule = rule; }
void gl_set_texture_bank_dual_rule(GlTextureBankDualRule rule) { dual_rule = rule; }

int gl_select_texture_bank(uint32_t index) {
    gl_render_sync("select_texture_bank");
    live_clut = 0;
    index &= 0xFFFFu;
    if (index == 0) {
        current = 0;
        return 1;
    }
    GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active || !g.context || g.hd_texture_mode || dual_raster_blocks()) return 0;
    if (!textures) textures = std::make_unique<GLuint[]>(65536);
    if (!textures[index]) {
        textures[index] = make_texture(index);
        if (!textures[index]) return 0;
        ++texture_count;
    }
    // Draws batched so far sampled another texture.
    if (current != index) gl_flush_textured_batch();
    current = index;
    return 1;
}

int gl_select_texture_bank_live_clut(int index) {
    if (!gl_select_texture_bank(uint32_t(index))) return 0;
    live_clut = (uint32_t(index) & 0xFFFFu) != 0 ? 1 : 0;
    return 1;
}

void gl_forget_texture_bank_range(uint32_t first, uint32_t count) {
    if ((first & 0xFFFFu) == 0 || count == 0 || uint64_t(first) + count > 65536) return;
    gl_render_sync("forget_texture_bank_range");
    GlRendererState &g = gl_renderer_state;
    if (g.context && g.pipeline_active) gl_flush_batches(kSiteBankForget);
    if (!textures) return;
    for (uint32_t i = first; i < first + count; ++i) {
        if (!textures[i]) continue;
        if (current == i) {
            current = 0;
            live_clut = 0;
        }
        if (g.context) glDeleteTextures(1, &textures[i]);
        textures[i] = 0;
        --texture_count;
    }
}

int gl_texture_banks_usable() {
    const GlRendererState &g = gl_renderer_state;
    return g.pipeline_active && !g.hd_texture_mode && !dual_raster_blocks() ? 1 : 0;
}

unsigned gl_texture_bank_for_draw(int filter) {
    if (!current || !textures || !textures[current]) return 0;
    if (draw_rule && !draw_rule(1, gl_renderer_state.hd_texture_mode, uint32_t(filter))) return 0;
    return textures[current];
}

int gl_texture_bank_live_clut() { return live_clut; }
int gl_texture_bank_texture_count() { return texture_count; }
