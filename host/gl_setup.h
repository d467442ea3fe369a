// The OpenGL renderer in the run: brought up once at start-up when the
// renderer choice is OpenGL, stepped at each guest frame (the render
// thread's hand-over), and torn down at exit.
#pragma once

// Whether the settings ask for the render thread, and how many frames it may
// run behind the guest.
extern bool host_gl_render_thread_wanted;
extern int host_gl_frames_in_flight;

// Creates the renderer's context (offscreen, EGL surfaceless) and its
// pipeline at the given internal scale, once per run. 1 when the OpenGL
// tables can be selected; 0 after one line saying why OpenGL is unavailable.
int host_gl_bring_up(int scale);
// The guest-frame step: starts the render thread once when wanted, then
// hands a taken context back and ends the frame in the render ring.
void host_gl_frame_step();
// Brings the CPU copy of VRAM up to date for the software present.
void host_gl_sync_for_present();
// Stops the render thread and closes the context.
void host_gl_shutdown();
