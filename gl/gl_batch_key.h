// Which pending textured batch a primitive may join: the blend key of the
// batch and whether the primitive must be drawn by itself. Pure; the sprite
// pass asks once per textured primitive.
#pragma once

// Blend keys: -1 blending off, 0..3 the fixed blend state of that
// semi-transparency mode, 4 the shared state under which opaque primitives
// and those of modes 0, 1 and 3 are drawn together (the shader gives each
// primitive its factor).
enum { GL_BATCH_KEY_OPAQUE = -1, GL_BATCH_KEY_SHARED = 4 };

struct TexturedBatchKey {
    int key;
    bool draw_alone;
};

// `mode` the primitive's semi-transparency mode (negative: opaque),
// `check_mask` the GPU's mask-check setting, `allow_sharing` the caller's
// leave for a fixed-state primitive to join a batch of its key; any
// non-zero flag counts as set.
TexturedBatchKey gl_textured_batch_key(int mode, int check_mask, int allow_sharing);
// Answers the shared-state case itself and leaves the rest to the rule.
TexturedBatchKey gl_textured_batch_key_fast(int mode, int check_mask, int allow_sharing);
// Opaque primitives and fixed blend states.
TexturedBatchKey gl_textured_batch_key_rule(int mode, int allow_sharing);
// The name of the textured-batching policy the pipeline set-up prints.
const char *gl_textured_batching_name();
