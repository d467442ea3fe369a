// The present program's own calls for the composition (the draws and
// settings the other present code uses are declared in present/gl_compose.h,
// which lists what each does).
#pragma once
#include "gl/gl_api.h"
#include "gl/gl_state.h"

// Builds the plain variant the first time; 0 when it does not build.
int gl_present_program_init();
// Forgets every variant and the bezel (the GL context is gone).
void gl_present_program_forget();

// Draws go to the window's framebuffer.
inline void gl_present_bind_window() { gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0); }
