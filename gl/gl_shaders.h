// GLSL 330 sources of the renderer's drawing programs.
#pragma once

extern const char *const gl_vs_untextured;
extern const char *const gl_fs_untextured;
extern const char *const gl_vs_textured;
extern const char *const gl_fs_textured;
extern const char *const gl_vs_upload;
extern const char *const gl_fs_upload;
extern const char *const gl_vs_fullscreen;
extern const char *const gl_fs_readback;
extern const char *const gl_fs_stencil_from_alpha;
extern const char *const gl_fs_downsample;
extern const char *const gl_fs_upsample;
extern const char *const gl_fs_resample;
