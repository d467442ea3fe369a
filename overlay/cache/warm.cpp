// Warm preload of the overlay cache's small libraries.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "overlay/cache/cache_state.h"
#include "platform/dynlib.h"
#include "platform/thread_name.h"
#include "platform/thread_priority.h"
#include "base/env_switch.h"

using namespace ovl_cache_impl;

namespace {

// Warm preload: a background thread maps a small class of libraries ahead
// of their real load on the emulation thread, which then finds the file
// already mapped. One slot per cache index entry; the thread and the loader
// share only these slots (compare-and-swap on the state; the module is
// written before the state becomes WARM and read only in that state).
enum WarmState : int { WARM_IDLE = 0, WARM_QUEUED = 1, WARM_HELD = 2, WARM_CANCELLED = 3, WARM_FAILED = -1 };
// The emulation side moves a slot from idle to queued or from queued to cancelled; the thread
// turns queued into held or failed and cancelled back into idle. Releasing a held module makes the
// slot idle again.
struct WarmSlot {
    std::atomic<int> state{WARM_IDLE};
    std::atomic<void *> module{nullptr};
};
WarmSlot warm_slots[OVL_INDEX_CAP];
// warm_loaded counts successful warm loads and does not fall on release; warm_pending counts
// queued items the thread has not dealt with yet.
std::atomic<int> warm_loaded{0}, warm_pending{0};
std::atomic<bool> warm_stopped{false};
bool warm_enabled = true;
std::chrono::steady_clock::time_point warm_start;
int warm_delay_ms = 5000;

// Carries a copy of the path so that the thread need not read the index, whose entries may move
// meanwhile.
struct WarmItem {
    int entry;
    std::string path;
};

// The arguments are taken by value because the thread is detached and outlives the call that
// started it.
void warm_thread(std::vector<WarmItem> items, std::chrono::steady_clock::time_point start) {
    platform_thread_set_name("ovl-warm");
    platform_thread_set_background();
    std::this_thread::sleep_until(start);
    for (const WarmItem &it : items) {
        WarmSlot &slot = warm_slots[it.entry];
        if (slot.state.load() == WARM_QUEUED) {
            std::string err;
            void *mod = platform_lib_open(it.path, &err);
            slot.module.store(mod);
            int expected = WARM_QUEUED;
            // The exchange fails if warm_cancel stepped in while the library was being opened; the
            // module is then still the thread's to close.
            if (slot.state.compare_exchange_strong(expected, mod ? WARM_HELD : WARM_FAILED)) {
                if (mod) ++warm_loaded;
            } else {
                // cancelled meanwhile: the real load took over
                slot.module.store(nullptr);
                if (mod) platform_lib_close(mod);
                slot.state.store(WARM_IDLE);
            }
        } else {
            // Cancelled before its turn: the thread returns the slot to idle, which allows it to
            // be queued again.
            int cancelled = WARM_CANCELLED;
            slot.state.compare_exchange_strong(cancelled, WARM_IDLE);
        }
        --warm_pending;
    }
}

}  // namespace

namespace ovl_cache_impl {

// Affects a queued slot only. A module already held needs ovl_warm_release, which is why callers
// use the two together.
void warm_cancel(int i) {
    if (i < 0 || i >= OVL_INDEX_CAP) return;
    int expected = WARM_QUEUED;
    warm_slots[i].state.compare_exchange_strong(expected, WARM_CANCELLED);
}

void warm_stop_all() {
    for (int i = 0; i < OVL_INDEX_CAP; ++i) {
        // Cancel comes before release: in the reverse order the thread could finish in between,
        // and its held module would be left over.
        warm_cancel(i);
        ovl_warm_release(i);
    }
    warm_stopped.store(true);
}

bool warm_stopped_now() { return warm_stopped.load(); }

void warm_configure() {
    const char *w = env_raw("PSX_OVERLAY_IMAGE_WARM");
    // On unless the value begins with 0, N or n: "no" switches it off, "1" leaves it on.
    warm_enabled = !(w && (w[0] == '0' || w[0] == 'N' || w[0] == 'n'));
    warm_start = std::chrono::steady_clock::now() + std::chrono::milliseconds(warm_delay_ms);
}

void warm_reset() {
    for (int i = 0; i < OVL_INDEX_CAP; ++i) {
        warm_cancel(i);
        ovl_warm_release(i);
        // Failed slots become idle so that a later preload may try them again.
        int failed = WARM_FAILED;
        warm_slots[i].state.compare_exchange_strong(failed, WARM_IDLE);
    }
    warm_stopped.store(false);
}

}  // namespace ovl_cache_impl

void ovl_warm_preload_start() {
    if (!warm_enabled || warm_stopped.load() || ovl_loader.candidates >= OVL_CANDIDATE_CAP) return;
    std::vector<WarmItem> items;
    const int n = std::min(static_cast<int>(ovl_loader.index.size()), OVL_INDEX_CAP);
    for (int i = 0; i < n; ++i) {
        const OvlIndexEntry &e = ovl_loader.index[i];
        // Takes libraries of region 0x00010000 with 1 to 8 functions that are not suppressed.
        if (e.region != 0x00010000u || e.suppressed || e.function_count < 1 || e.function_count > 8) continue;
        int expected = WARM_IDLE;
        // Slots that are queued, held, cancelled or failed are left alone, so a repeated start
        // does not queue an entry twice.
        if (!warm_slots[i].state.compare_exchange_strong(expected, WARM_QUEUED)) continue;
        items.push_back({i, e.path});
        // Counted before the thread exists, so its decrements cannot take the count below zero.
        ++warm_pending;
    }
    if (items.empty()) return;
    try {
        std::thread(warm_thread, items, warm_start).detach();
    } catch (...) {
        // If the thread cannot be created, the count and the slots are put back, or the entries
        // would stay queued with nobody to serve them.
        for (const WarmItem &it : items) {
            --warm_pending;
            warm_slots[it.entry].state.store(WARM_IDLE);
        }
    }
}

void ovl_warm_release(int entry) {
    if (entry < 0 || entry >= OVL_INDEX_CAP) return;
    WarmSlot &slot = warm_slots[entry];
    // Once a slot is held the thread no longer touches it, so the module can be taken out and
    // closed here. Other states are left as they are.
    if (slot.state.load() != WARM_HELD) return;
    void *mod = slot.module.exchange(nullptr);
    slot.state.store(WARM_IDLE);
    if (mod) platform_lib_close(mod);
}

// The values are read one after another, so while the thread runs they may stem from slightly
// different moments.
OvlWarmStats ovl_warm_stats() {
    OvlWarmStats w{};
    w.loaded = warm_loaded.load();
    w.pending = warm_pending.load();
    w.enabled = warm_enabled ? 1 : 0;
    w.stopped = warm_stopped.load() ? 1 : 0;
    return w;
}

int ovl_warm_state(int entry) { return entry >= 0 && entry < OVL_INDEX_CAP ? warm_slots[entry].state.load() : 0; }

// Takes effect at the next warm_configure, which computes the start time from it. Negative delays
// count as 0.
void ovl_warm_delay_set_ms(int ms) { warm_delay_ms = ms < 0 ? 0 : ms; }
