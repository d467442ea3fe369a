// Native-wide pictures kept by the software rasteriser, shown through the
// OpenGL present: the surface of a display position is read back from the
// rasteriser and uploaded into a texture the wide compose samples. Used
// where the rasteriser draws the wide surfaces (and by tests); the GL
// native-wide layer installs its own source for its GPU surfaces.
#pragma once

// Installs the source. `wide_width` answers the surfaces' width in native
// pixels, as the widescreen layer gave it to the rasteriser (null: the
// widescreen layer's current surface width).
void present_gl_wide_soft_install(int (*wide_width)());
// Removes it (when installed) and forgets its GL objects.
void present_gl_wide_soft_uninstall();
