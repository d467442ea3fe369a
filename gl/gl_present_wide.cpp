/*
 * Keeps one installed set of presentation callbacks, all null until set.
 */
#include "gl/gl_present_wide.h"

namespace {
GlWidePresentSource source;
}

void gl_set_wide_present_source(const GlWidePresentSource &s) { source = s; }
const GlWidePresentSource &gl_wide_present_source() { return source; }
