// The nearest-only textured program. A software rasteriser (llvmpipe) runs
// every path of a fragment program whatever its branches decide, so the full
// textured program pays for its filters, replacement images and level of
// detail on every fragment. Batches that use none of those draw with a
// variant built without them; its results are the same.
//
// The variant keeps the full program's uniforms active, and is used only when
// each of them has the same location in both programs, so every setter that
// addresses the full program's locations addresses the variant alike. Uniform
// values belong to each program: the full program's are copied over before
// each use.
#include "gl/gl_shaders.h"
#include "gl/gl_state.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Mirror {
    GLint location;
    int components; // 1..4
    bool integer;   // int, bool or sampler: copied as integers
};
std::vector<Mirror> mirrors;

bool describe(GLenum type, Mirror *m) {
    switch (type) {
    case GL_FLOAT: m->components = 1, m->integer = false; return true;
    case GL_FLOAT_VEC2: m->components = 2, m->integer = false; return true;
    case GL_FLOAT_VEC3: m->components = 3, m->integer = false; return true;
    case GL_FLOAT_VEC4: m->components = 4, m->integer = false; return true;
    case GL_INT:
    case GL_BOOL:
    case GL_SAMPLER_2D:
    case GL_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_2D:
    case GL_SAMPLER_BUFFER:
    case GL_INT_SAMPLER_BUFFER:
    case GL_UNSIGNED_INT_SAMPLER_BUFFER: m->components = 1, m->integer = true; return true;
    case GL_INT_VEC2: m->components = 2, m->integer = true; return true;
    case GL_INT_VEC4: m->components = 4, m->integer = true; return true;
    default: return false;
    }
}

// Every active uniform of the full program, with its place in the variant;
// false when one cannot be copied or sits elsewhere.
bool build_mirrors(GLuint full, GLuint nearest) {
    mirrors.clear();
    GLint count = 0;
    gl_fn.glGetProgramiv(full, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; i++) {
        char name[128];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        gl_fn.glGetActiveUniform(full, GLuint(i), GLsizei(sizeof name), &length, &size, &type, name);
        Mirror m{};
        if (length <= 0 || length >= GLsizei(sizeof name) - 1 || size != 1 || !describe(type, &m))
            return false;
        m.location = gl_fn.glGetUniformLocation(full, name);
        if (m.location < 0)
            continue; // a built-in
        if (gl_fn.glGetUniformLocation(nearest, name) != m.location)
            return false;
        mirrors.push_back(m);
    }
    return true;
}

} // namespace

void gl_tex_nearest_setup() {
    GlRendererState &g = gl_renderer_state;
    gl_tex_nearest_forget();
    if (!g.prog_tex || !gl_fn.glGetActiveUniform || !gl_fn.glGetUniformfv || !gl_fn.glGetUniformiv)
        return;
    // The full source with the variant's switch after its version line.
    std::string source = gl_fs_textured;
    const size_t line = source.find('\n');
    if (line == std::string::npos)
        return;
    source.insert(line + 1, "#define QV_NEAREST_ONLY 1\n");
    g.prog_tex_nearest = gl_link_program(gl_vs_textured, source.c_str(), 1);
    if (g.prog_tex_nearest && !build_mirrors(g.prog_tex, g.prog_tex_nearest)) {
        std::printf("quorvanix: GL nearest-texel program not used (its uniforms are placed differently)\n");
        gl_tex_nearest_forget();
    }
}

void gl_tex_nearest_forget() {
    GlRendererState &g = gl_renderer_state;
    if (g.prog_tex_nearest && g.context && gl_fn.glDeleteProgram)
        gl_fn.glDeleteProgram(g.prog_tex_nearest);
    g.prog_tex_nearest = 0;
    mirrors.clear();
}

void gl_tex_nearest_use() {
    GlRendererState &g = gl_renderer_state;
    gl_fn.glUseProgram(g.prog_tex_nearest);
    for (const Mirror &m : mirrors) {
        if (m.integer) {
            GLint v[4] = {};
            gl_fn.glGetUniformiv(g.prog_tex, m.location, v);
            switch (m.components) {
            case 1: gl_fn.glUniform1i(m.location, v[0]); break;
            case 2: gl_fn.glUniform2i(m.location, v[0], v[1]); break;
            default: gl_fn.glUniform4i(m.location, v[0], v[1], v[2], v[3]); break;
            }
        } else {
            GLfloat v[4] = {};
            gl_fn.glGetUniformfv(g.prog_tex, m.location, v);
            switch (m.components) {
            case 1: gl_fn.glUniform1f(m.location, v[0]); break;
            case 2: gl_fn.glUniform2f(m.location, v[0], v[1]); break;
            case 3: gl_fn.glUniform3f(m.location, v[0], v[1], v[2]); break;
            default: gl_fn.glUniform4f(m.location, v[0], v[1], v[2], v[3]); break;
            }
        }
    }
}
