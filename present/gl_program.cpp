#include "present/gl_program.h"

#include <vector>

const char kPresentFullscreenVertex[] = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    vec2 s = p * 0.5 + 0.5;
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, s.x), mix(u_uv_rect.w, u_uv_rect.y, s.y));
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

namespace {

GLuint compile(GLenum kind, const char *src, std::string *error) {
    GLuint sh = gl_fn.glCreateShader(kind);
    gl_fn.glShaderSource(sh, 1, &src, nullptr);
    gl_fn.glCompileShader(sh);
    GLint ok = 0;
    gl_fn.glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        gl_fn.glGetShaderiv(sh, GL_INFO_LOG_LENGTH, &len);
        std::vector<char> log(size_t(len > 1 ? len : 1), '\0');
        gl_fn.glGetShaderInfoLog(sh, GLsizei(log.size()), nullptr, log.data());
        if (error) *error = log.data();
        gl_fn.glDeleteShader(sh);
        return 0;
    }
    return sh;
}

GLuint g_vao = 0;

}  // namespace

GLuint present_gl_program(const char *vertex, const char *fragment, std::string *error) {
    GLuint vs = compile(GL_VERTEX_SHADER, vertex, error);
    if (!vs) return 0;
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, error);
    if (!fs) {
        gl_fn.glDeleteShader(vs);
        return 0;
    }
    GLuint prog = gl_fn.glCreateProgram();
    gl_fn.glAttachShader(prog, vs);
    gl_fn.glAttachShader(prog, fs);
    gl_fn.glLinkProgram(prog);
    gl_fn.glDeleteShader(vs);
    gl_fn.glDeleteShader(fs);
    GLint ok = 0;
    gl_fn.glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        gl_fn.glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &len);
        std::vector<char> log(size_t(len > 1 ? len : 1), '\0');
        gl_fn.glGetProgramInfoLog(prog, GLsizei(log.size()), nullptr, log.data());
        if (error) *error = log.data();
        if (gl_fn.glDeleteProgram) gl_fn.glDeleteProgram(prog);
        return 0;
    }
    return prog;
}

GLuint present_gl_empty_vao() {
    if (!g_vao) gl_fn.glGenVertexArrays(1, &g_vao);
    return g_vao;
}

void present_gl_forget_vao() { g_vao = 0; }
