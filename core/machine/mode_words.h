// The memory-mode words every guest load and store tests (all 0 in normal
// play). They live together so the fast paths test them with a few wide
// loads; each keeps its own name through a reference.
#pragma once
#include <cstdint>
#include <cstring>

// The eight bytes at p as one number: packed flag words tested at once.
inline uint64_t core_load_u64(const void *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

struct MemModeWords {
    uint32_t lockstep_mode;               // 0 off, 1 record, 2 replay (owned by the lockstep checker)
    uint32_t lockstep_replay;             // set while a replay re-executes code
    uint32_t state_shard_capture_active;  // a data-shard capture is armed
    uint32_t mem_read_watch_active;       // the guest read watch is armed
    int32_t dma_step_depth;               // nesting of DMA transfer processing
    int32_t host_store_depth;             // nesting of stores made by the host
    uint32_t gl_render_pass_active;       // stores are redirected to the render pass
    uint32_t unused;                      // stays 0
};
static_assert(sizeof(MemModeWords) == 32, "tested as four words");
extern MemModeWords mem_mode_words;

inline uint32_t &lockstep_mode = mem_mode_words.lockstep_mode;
inline uint32_t &lockstep_replay = mem_mode_words.lockstep_replay;
inline uint32_t &state_shard_capture_active = mem_mode_words.state_shard_capture_active;
inline uint32_t &mem_read_watch_active = mem_mode_words.mem_read_watch_active;
inline int32_t &dma_step_depth = mem_mode_words.dma_step_depth;
inline int32_t &host_store_depth = mem_mode_words.host_store_depth;
inline uint32_t &gl_render_pass_active = mem_mode_words.gl_render_pass_active;

// Non-zero when any word a fast RAM load depends on is set (the lockstep
// words, a capture, the read watch or a DMA step; a host store too, which
// only sends the load to its entry, where it reads the same bytes).
inline uint64_t mem_mode_pair(uint32_t i) {
    return core_load_u64(reinterpret_cast<const char *>(&mem_mode_words) + 8 * i);
}
inline uint64_t mem_load_modes() { return mem_mode_pair(0) | mem_mode_pair(1) | mem_mode_pair(2); }
// Non-zero when any of them is set.
inline uint64_t mem_any_modes() { return mem_load_modes() | mem_mode_pair(3); }
