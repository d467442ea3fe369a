// Small GLSL program builder for presentation: compiles a vertex and a
// fragment stage, links them and reports the first error in a text.
#pragma once
#include <string>

#include "gl/gl_api.h"

// 0 on failure (the log goes into `error` when given).
GLuint present_gl_program(const char *vertex, const char *fragment, std::string *error);
// The vertex stage every full-viewport pass shares: one triangle from the
// vertex index, v_uv running over u_uv_rect (x0..x1 left to right, y0 at
// the top of the viewport, y1 at the bottom).
extern const char kPresentFullscreenVertex[];
// An empty vertex array object for attribute-less draws (created once per
// context; forgotten by present_gl_forget).
GLuint present_gl_empty_vao();
void present_gl_forget_vao();
