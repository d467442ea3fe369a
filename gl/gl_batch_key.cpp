#include "gl/gl_batch_key.h"

TexturedBatchKey gl_textured_batch_key_rule(int mode, int allow_sharing) {
    if (mode < 0)
        return {GL_BATCH_KEY_OPAQUE, false};
    return {mode, allow_sharing == 0};
}

TexturedBatchKey gl_textured_batch_key_fast(int mode, int check_mask, int allow_sharing) {
    // Without the mask check every mode but subtraction blends correctly
    // under the shared state: only B - F needs its own equation.
    if (check_mask == 0 && mode != 2)
        return {GL_BATCH_KEY_SHARED, false};
    return gl_textured_batch_key_rule(mode, allow_sharing);
}

TexturedBatchKey gl_textured_batch_key(int mode, int check_mask, int allow_sharing) {
    return gl_textured_batch_key_fast(mode, check_mask, allow_sharing);
}

const char *gl_textured_batching_name() { return "HLE"; }
