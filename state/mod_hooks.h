// What save states ask of the mod runtime: whether its registered entries
// are ready, the fingerprint of the active ones (mixed into the header's
// profile word), and the active-mod-set blob carried as chunk 22. Without
// an installed table nothing is registered: ready, fingerprint 0, no blob,
// a chunk 22 is refused and there is no mod state digest.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateModHooks {
    int (*entries_ready)();
    uint32_t (*fingerprint)();
    // 1 when a file saved with this fingerprint may load into this session.
    int (*fingerprint_accepts)(uint32_t value);
    // 1 with a blob from malloc (the caller frees it), or null and size 0
    // when there is nothing to carry; 0 on failure.
    int (*encode)(uint8_t **blob, size_t *size);
    int (*check)(const uint8_t *blob, size_t size);
    void (*chunk_apply)(const uint8_t *blob, size_t size);
    // After a successful load, with the whole state image.
    void (*loaded_notify)(const uint8_t *image, size_t size);
    // 1 when the active mods offer a digest of their own state, which the
    // self-check folds into its core digest; the digest (0 when none).
    int (*state_digest_active)();
    uint32_t (*state_digest)();
    // 0 while an active title netplay profile forbids save states.
    int (*allows_savestates)();
};

// Null puts the defaults back.
void state_set_mod_hooks(const StateModHooks *hooks);
const StateModHooks &state_mod_hooks();
