// The GL passes of a batch: blending, the mask-bit stencil, the 3D bloom
// source marks, and the textured batch's opaque and semi-transparent parts.
#include "gl/gl_batch_key.h"
#include "gl/gl_depth.h"
#include "gl/gl_draw_internal.h"
#include "gl/gl_state.h"
#include "gl/gl_texture_banks.h"
#include "gl/gl_exact.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_project.h"
#include "gl/gl_hd_cache.h"
#include "gl/gl_hires.h"
#include "gl/gl_options.h"
#include "gl/gl_render_thread.h"
#include "gpu/backend/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace gl_draw_impl;

namespace {

enum { KEY_MIXED = GL_BATCH_KEY_SHARED };

// Bloom-source passes write stencil bit 1 only: value 2 where the program
// keeps a fragment as a source (tag), 0 where it keeps it as a non-source
// (clear).
void bloom_stencil_begin() {
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

// An untextured batch's bloom passes: an opaque batch clears the mark under
// 2D primitives and sets it under 3D ones; a semi-transparent batch leaves
// what is under it, marking only 3D primitives and additive modes (1, 3).
void untextured_bloom(int semi, int bloom, int first, int count, GLenum prim) {
    bloom_stencil_begin();
    if (semi < 0 && bloom == 0) {
        glStencilFunc(GL_ALWAYS, 0, 2);
        gl_fn.glUniform1i(gl_uni.untex_bcls, 2);
    } else {
        glStencilFunc(GL_ALWAYS, 2, 2);
        gl_fn.glUniform1i(gl_uni.untex_bcls, 1);
        gl_fn.glUniform1i(gl_uni.untex_badd, semi == 1 || semi == 3 ? 1 : 0);
    }
    glDrawArrays(prim, first, count);
}

// A textured batch's bloom passes. The clear pass drops the STP texels of
// semi-transparent primitives (the mark under them stays), so a batch of 2D
// primitives clears under its opaque texels; the tag pass then marks 3D
// triangles and the STP texels of additive modes.
void textured_bloom(int count, int key, int bloom) {
    bloom_stencil_begin();
    gl_fn.glUniform1i(gl_uni.tex_semipass, 0);
    if (bloom == 0) {
        glStencilFunc(GL_ALWAYS, 0, 2);
        gl_fn.glUniform1i(gl_uni.tex_bcls, 2);
        glDrawArrays(GL_TRIANGLES, 0, count);
    }
    if (bloom == 1 || key != -1) {
        glStencilFunc(GL_ALWAYS, 2, 2);
        gl_fn.glUniform1i(gl_uni.tex_bcls, 1);
        glDrawArrays(GL_TRIANGLES, 0, count);
    }
    gl_fn.glUniform1i(gl_uni.tex_bcls, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(1);
}

void textured_main_passes(int count, int key, int set_mask, int check_mask) {
    GlRendererState &g = gl_renderer_state;
    const GLint semipass = gl_uni.tex_semipass;
    gl_fn.glUniform1i(gl_uni.tex_semimode, key < 0 ? 0 : key);
    if (key == -1) {
        glDisable(GL_BLEND);
        gl_mask_stencil(set_mask, check_mask);
        gl_fn.glUniform1i(semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
        if (check_mask) {
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glStencilMask(1);
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            gl_fn.glUniform1i(semipass, 2);
            glDrawArrays(GL_TRIANGLES, 0, count);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!set_mask) {
            g.stencil_consistent = 0;
        }
        return;
    }
    if (key == KEY_MIXED) {
        glEnable(GL_BLEND);
        gl_fn.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        gl_fn.glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (set_mask) {
            glEnable(GL_STENCIL_TEST);
            glStencilMask(1);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        } else {
            glDisable(GL_STENCIL_TEST);
            g.stencil_consistent = 0;
        }
        gl_fn.glUniform1i(semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
        return;
    }
    // One semi-transparency mode of its own: opaque texels, then blended ones.
    glDisable(GL_BLEND);
    gl_mask_stencil(set_mask, check_mask);
    gl_fn.glUniform1i(semipass, 1);
    glDrawArrays(GL_TRIANGLES, 0, count);
    gl_set_blend_mode(key);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (check_mask) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    } else {
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
    gl_fn.glUniform1i(semipass, 2);
    glDrawArrays(GL_TRIANGLES, 0, count);
}

} // namespace

namespace gl_draw_impl {

// The bloom tagging of a batch: its class (1 3D sources, 0 none), or -1 when
// nothing is tagged (tagging off, a depth clear, an in-between frame).
int bloom_class(int batch_bloom, int depth_mode) {
    if (!gl_bloom_tagging() || depth_mode == 2 || gl_renderer_state.generating)
        return -1;
    return batch_bloom ? 1 : 0;
}

void untextured_passes(int semi, int set_mask, int first, int count, GLenum prim, int depth_mode,
                       int check_mask, int bloom) {
    if (semi >= 0)
        gl_set_blend_mode(semi);
    else
        glDisable(GL_BLEND);
    gl_mask_stencil(set_mask, check_mask);
    gl_depth_begin(depth_mode, 0, count);
    glDrawArrays(prim, first, count);
    if (bloom >= 0) {
        untextured_bloom(semi, bloom, first, count, prim);
        gl_bloom_pass_end(semi, set_mask, check_mask);
    }
    gl_depth_end(depth_mode, 0, count);
}

void textured_passes(int count, int key, int set_mask, int check_mask, int bloom) {
    textured_main_passes(count, key, set_mask, check_mask);
    if (bloom >= 0)
        textured_bloom(count, key, bloom);
}

} // namespace gl_draw_impl

void gl_draw_untextured_passes(int semi, int set_mask, int check_mask, int count, GLenum prim, int depth_mode) {
    untextured_passes(semi, set_mask, 0, count, prim, depth_mode, check_mask);
}

void gl_draw_textured_passes(int count, int key, int set_mask, int check_mask) {
    textured_passes(count, key, set_mask, check_mask);
}

void gl_set_blend_mode(int mode) {
    const int m = mode & 3;
    glEnable(GL_BLEND);
    gl_fn.glBlendEquationSeparate(m == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
    const float k = gl_settings.accurate_blending ? 128.0f / 255.0f : 0.5f;
    switch (m) {
    case 0:
        gl_fn.glBlendColor(k, k, k, k);
        gl_fn.glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        break;
    case 1:
    case 2: gl_fn.glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO); break;
    default: {
        const float q = gl_settings.accurate_blending ? 64.0f / 255.0f : 0.25f;
        gl_fn.glBlendColor(q, q, q, q);
        gl_fn.glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
    }
}

void gl_bloom_pass_end(int mode, int set_mask, int check_mask) {
    gl_fn.glUniform1i(gl_uni.untex_bcls, 0);
    gl_fn.glUniform1i(gl_uni.untex_badd, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (mode >= 0)
        gl_set_blend_mode(mode);
    else
        glDisable(GL_BLEND);
    gl_mask_stencil(set_mask, check_mask);
}

void gl_mask_stencil(int set_mask, int check_mask) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (check_mask) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, set_mask ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, set_mask ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}
