// The overlay executor's state record and the steps its files share.
// Internal to overlay/ovl_exec.cpp and overlay/exec/.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "overlay/ovl_cache.h"
#include "overlay/ovl_diag.h"
#include "overlay/ovl_exec.h"

struct CpuContext;

namespace ovl_exec_impl {

struct MissEntry {
    uint32_t pc, dirty, epoch, loader;
};

struct OvlExecState {
    MissEntry miss[16384];
    uint32_t epoch = 1;
    int stack[64];
    int stack_depth = 0;
    int unit_depth = 0;
    uint32_t in_progress = 0;
    OvlFlushFn current = nullptr;
    uint64_t bad_resume_seen = 0;
    bool native_on = true;
    bool direct_on = true;  // JALs between functions of one library call in place
    std::vector<uint32_t> blocked;
    // interrupt rules
    bool unit_defer = false;
    bool suppress = false;
    uint32_t rate = 0, poll_counter = 0;
    bool no_cdrom = false, defer_cdrom = false, post_pump = false;
    uint64_t budget = 0;
    int64_t last_poll = -1;
    // differential mode
    bool diff = false;
    uint32_t diff_target = 0;
    bool in_shadow = false;
    int shadowed = -1;
    bool stop = false;
    uint32_t shadow_delivery = 0;
    // What a comparison run changes, put back when an unwind leaves it
    // in the middle (the run's own host frames are gone then).
    struct EscapeSave {
        bool native_on, suppress;
        uint32_t exec_phase, dispatch_pc, poll_counter;
        int bail;
        uint64_t suppressed;
    } escape_save{};
    bool gte_window = false;
    std::vector<OvlDivergence> divergences;
    std::unordered_map<uint32_t, uint32_t> divergences_per_entry;
    OvlShadowDetail detail{};
    OvlExecStats st{};
    // recent native calls, slot = call number AND (capacity - 1)
    OvlNativeCall ring[OVL_NATIVE_RING_CAP];
    uint64_t ring_seq = 0;
};

extern OvlExecState ovl_exec_state;

// Flushes the cycles of the library that ran last and makes `next` current.
void switch_library(OvlFlushFn next);
// The differential run of candidate `index` at `pc` (overlay/exec/shadow.cpp).
void shadow_compare(CpuContext *ctx, int index, uint32_t pc);

}  // namespace ovl_exec_impl
