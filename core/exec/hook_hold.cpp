// The instructions of armed hooks that keep compiled code off the native
// path (see hook_hold.h).
#include "core/exec/hook_hold.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/exec/code_pages.h"
#include "core/machine/bus.h"
#include "core/machine/services.h"

uint32_t cpu_hook_hold_count = 0;

namespace {

struct HookHoldState {
    std::vector<CpuHookHold> held;  // physical addresses, ascending, then by word
    uint64_t refusals = 0;
};
HookHoldState hook_hold;

bool hold_before(const CpuHookHold &a, const CpuHookHold &b) {
    return a.address != b.address ? a.address < b.address : a.word < b.word;
}
bool hold_equal(const CpuHookHold &a, const CpuHookHold &b) { return a.address == b.address && a.word == b.word; }

}  // namespace

void cpu_hook_hold_set(const CpuHookHold *holds, uint32_t count) {
    std::vector<CpuHookHold> next;
    next.reserve(count);
    for (uint32_t i = 0; i < count; ++i) next.push_back({holds[i].address & 0x1FFFFFFFu, holds[i].word});
    std::sort(next.begin(), next.end(), hold_before);
    next.erase(std::unique(next.begin(), next.end(), hold_equal), next.end());
    if (next.size() == hook_hold.held.size() && std::equal(next.begin(), next.end(), hook_hold.held.begin(), hold_equal))
        return;
    const bool released =
        !std::includes(next.begin(), next.end(), hook_hold.held.begin(), hook_hold.held.end(), hold_before);
    hook_hold.held = std::move(next);
    cpu_hook_hold_count = static_cast<uint32_t>(hook_hold.held.size());
    // Native library functions checked before are checked again (and
    // refused where held); lookups refused while an instruction that is
    // now released was held must not stay remembered as misses.
    if (core_services.ovl_code_epoch_bump) core_services.ovl_code_epoch_bump();
    if (released && core_services.ovl_loader_generation_bump) core_services.ovl_loader_generation_bump();
}

bool cpu_hook_held(uint32_t start, uint32_t length) {
    if (cpu_hook_hold_count == 0) return false;
    const uint32_t s = start & 0x1FFFFFFFu;
    auto it = std::lower_bound(hook_hold.held.begin(), hook_hold.held.end(), s,
                               [](const CpuHookHold &h, uint32_t a) { return h.address < a; });
    for (; it != hook_hold.held.end() && it->address - s < length; ++it) {
        uint32_t word = 0;
        if (mem_peek32(it->address, &word) && word == it->word) return true;
    }
    return false;
}

namespace {

// Whether any of a function's `count` ranges (`range(i)` gives the i-th as
// start and length) is held; a held one counts as a refusal.
template <class Range>
bool held_in(uint32_t count, Range range) {
    for (uint32_t i = 0; i < count; ++i) {
        const auto [start, length] = range(i);
        if (cpu_hook_held(start, length)) {
            ++hook_hold.refusals;
            return true;
        }
    }
    return false;
}

}  // namespace

bool cpu_hook_held_code(const CodeRange *ranges, uint32_t count) {
    return held_in(count, [&](uint32_t i) { return std::pair{ranges[i].address, ranges[i].length}; });
}

bool cpu_hook_held_overlay(const OverlayRange *ranges, uint32_t count) {
    return held_in(count, [&](uint32_t i) { return std::pair{ranges[i].start, ranges[i].length}; });
}

bool cpu_hook_held_pairs(const uint32_t *starts, const uint32_t *lengths, int count) {
    return held_in(count < 0 ? 0u : uint32_t(count), [&](uint32_t i) { return std::pair{starts[i], lengths[i]}; });
}

uint64_t cpu_hook_hold_refusals() { return hook_hold.refusals; }

void cpu_hook_hold_reset() {
    hook_hold = HookHoldState{};
    cpu_hook_hold_count = 0;
}
