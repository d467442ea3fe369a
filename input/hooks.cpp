// Input hooks and the checks of the mod input extensions.
#include "input/hooks.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "input/host_input.h"
#include "input/keybinds.h"

namespace {

// focus stack
const char *focus[8];
// Number of entries in use, 0 to 8; the top one is focus[depth - 1].
int depth = 0;
bool (*veto_fn)(const char *) = nullptr;

// filter
InputEventFilter filter_fn = nullptr;
void *filter_user = nullptr;

// present overlay: swapped atomically; callers count themselves in first.
struct OverlayRecord {
    InputSizeCallback callback;
    void *user;
};
// Holds a heap record so that callback and user change together in one exchange; null means no
// overlay.
std::atomic<OverlayRecord *> overlay{nullptr};
std::atomic<int> overlay_in_flight{0};
thread_local bool in_overlay = false;

// frame capture: a spin lock guards the pair.
std::atomic<uint8_t> capture_lock{0};
InputSizeCallback capture_fn = nullptr;
void *capture_user = nullptr;
std::atomic<int> capture_in_flight{0};
thread_local bool in_capture = false;

// The acquire pairs with the release in unlock_capture, so the holder sees both values the last
// setter wrote. The lock is not recursive.
void lock_capture() {
    while (capture_lock.exchange(1, std::memory_order_acquire) != 0) std::this_thread::yield();
}
void unlock_capture() { capture_lock.store(0, std::memory_order_release); }

// mod source
ModSourceCallback source_fn = nullptr;
// source_neutral_once asks for one neutral poll after a removal; cache_valid and cache_removed
// describe the answer kept for the rest of the frame.
std::atomic<uint8_t> source_active{0}, source_neutral_once{0}, cache_valid{0}, cache_removed{0};
ModSourceState cache_state;
uint32_t source_invalid = 0;

// mod transform
ModTransformCallback transform_fn = nullptr;
uint32_t transform_mask = 0, transform_mode = 0;
uint8_t transform_active = 0, transform_neutral_once = 0;
uint32_t transform_invalid = 0;

// mod policy
ModPolicyCallback policy_fn = nullptr;
int policy_initial = 1, policy_dualshock = 0;

// Buttons are active low, so 0xFFFF is nothing pressed, and 128 is a centred stick axis.
constexpr ModSourceState neutral_state = {28, 0xFFFF, 128, 128, 128, 128, 1};

// The fields are 32 bits wide but input_update_pads narrows them to 16 and 8 bits, so larger
// values are refused here instead of being cut.
bool state_valid(const ModSourceState &s) {
    return s.size == 28 && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 && s.ry <= 255 &&
           s.analog <= 1;
}

}  // namespace

// Pop only after a push that returned true; otherwise the pop takes off another owner's entry. The
// pointer is stored, not the text, so the string must outlive its entry. A null owner is listed as
// "host".
bool input_focus_push(const char *owner) {
    if (veto_fn && veto_fn(owner)) return false;
    if (depth >= 8) return false;
    focus[depth++] = owner ? owner : "host";
    return true;
}
void input_focus_pop() {
    if (depth > 0) --depth;
}
int input_focus_depth() { return depth; }
const char *input_focus_top() { return depth > 0 ? focus[depth - 1] : nullptr; }
void input_focus_set_veto(bool (*veto)(const char *)) { veto_fn = veto; }

void input_hook_set_event_filter(InputEventFilter filter, void *user) {
    filter_fn = filter;
    filter_user = user;
}
bool input_hook_filter_event(const SDL_Event *event) { return filter_fn && event && filter_fn(event, filter_user); }

// The new record is published first, then the setter waits for the in-flight count to reach zero,
// and only then is the old record freed. A caller that counts itself after the exchange loads the
// new record; one that came earlier is waited for.
void input_hook_set_present_overlay(InputSizeCallback callback, void *user) {
    OverlayRecord *fresh = nullptr;
    if (callback) {
        fresh = static_cast<OverlayRecord *>(std::malloc(sizeof(OverlayRecord)));
        // When memory runs out, the overlay set before stays in place.
        if (!fresh) return;
        fresh->callback = callback;
        fresh->user = user;
    }
    OverlayRecord *old = overlay.exchange(fresh);
    // A callback that replaces itself must not wait for its own call; its
    // old record is then left (a few bytes, once).
    if (in_overlay) return;
    while (overlay_in_flight.load() != 0) std::this_thread::yield();
    std::free(old);
}

void input_hook_run_present_overlay(int width, int height) {
    if (width <= 0 || height <= 0) return;
    // Counting must come before the load: the other way round, a setter could see zero and free
    // the record between the two.
    overlay_in_flight.fetch_add(1);
    OverlayRecord *r = overlay.load();
    if (r && r->callback) {
        in_overlay = true;
        r->callback(width, height, r->user);
        in_overlay = false;
    }
    overlay_in_flight.fetch_sub(1);
}

void input_hook_set_frame_capture(InputSizeCallback callback, void *user) {
    lock_capture();
    capture_user = user;
    capture_fn = callback;
    unlock_capture();
    if (in_capture) return;
    while (capture_in_flight.load() != 0) std::this_thread::yield();
}

void input_hook_run_frame_capture(int width, int height) {
    if (width <= 0 || height <= 0) return;
    lock_capture();
    InputSizeCallback fn = capture_fn;
    void *user = capture_user;
    // Counted while the lock is still held, so a setter that takes the lock next finds this call
    // in the count and waits for it.
    capture_in_flight.fetch_add(1);
    // Released before the call, so that the callback may itself set a new capture without spinning
    // on this lock.
    unlock_capture();
    if (fn) {
        in_capture = true;
        fn(width, height, user);
        in_capture = false;
    }
    capture_in_flight.fetch_sub(1);
}

const UiProvider *input_hook_menu_provider() { return nullptr; }

// ---- source ----

void mod_controller_source_install(ModSourceCallback callback, bool active) {
    if (!callback) {
        mod_controller_source_clear();
        return;
    }
    source_fn = callback;
    source_active = active ? 1 : 0;
    source_neutral_once = 0;
    // Drops an answer cached earlier in this frame, so the next poll asks the new source.
    cache_valid = 0;
    // The invalid-state count (and with it the message cadence) is this source's own.
    source_invalid = 0;
}
bool mod_controller_source_present(int port) { return port == 0 && source_fn; }
bool mod_controller_source_active(int port) { return port == 0 && source_fn && source_active; }

// Only the removal of an installed source arms the neutral answer, which the next poll delivers
// with removed set to true. input_update_pads uses that to restore the port's own configuration.
void mod_controller_source_clear() {
    if (source_fn) source_neutral_once = 1;
    source_fn = nullptr;
    source_active = 0;
    cache_valid = 0;
}

void mod_controller_source_new_frame() { cache_valid = 0; }

// Repeated polls in a frame get the same answer: the first asks the source and caches the result
// until mod_controller_source_new_frame. False means no source has a say; a source that returns
// false or an invalid state still yields true with the neutral state.
bool mod_controller_source_poll(int port, ModSourceState *state, bool *removed) {
    if (removed) *removed = false;
    if (port >= 1 || port < 0 || !state) return false;
    if (!source_fn && !source_neutral_once && !cache_valid) return false;
    if (cache_valid) {
        *state = cache_state;
        if (removed) *removed = cache_removed != 0;
        return true;
    }
    ModSourceState s = neutral_state;
    bool gone = false;
    if (source_neutral_once) {
        source_neutral_once = 0;
        gone = true;
    } else if (source_fn) {
        ModSourceState got = neutral_state;
        if (source_fn(&got)) {
            if (state_valid(got)) {
                s = got;
                if (!s.analog) s.lx = s.ly = s.rx = s.ry = 128;
            } else {
                // Reports failures 1, 601, 1201 and so on, so a source that fails on every frame
                // does not flood the log.
                if (source_invalid % 600 == 0)
                    std::fprintf(stderr,
                                 "quorvanix: mod controller source (player %u) returned an invalid state (struct_size "
                                 "%u, expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral "
                                 "(%u so far)\n",
                                 unsigned(port), got.size, 28u, got.buttons, got.lx, got.ly, got.rx, got.ry, got.analog,
                                 source_invalid + 1);
                ++source_invalid;
            }
        }
    }
    cache_state = s;
    cache_removed = gone ? 1 : 0;
    cache_valid = 1;
    *state = s;
    if (removed) *removed = gone;
    return true;
}

// ---- transform ----

void mod_pad_transform_install(ModTransformCallback callback, uint32_t allowed, uint32_t mode) {
    if (!callback) {
        mod_pad_transform_clear();
        return;
    }
    transform_fn = callback;
    transform_mask = allowed;
    transform_mode = mode;
    transform_active = 1;
    transform_neutral_once = 0;
    transform_invalid = 0;  // this transform's own count
}

int mod_pad_transform_mode(int port) { return port == 0 && transform_active ? int(transform_mode) : -1; }

void mod_pad_transform_clear() {
    if (transform_active) transform_neutral_once = 1;
    transform_active = 0;
    transform_fn = nullptr;
}

// The callback edits a copy of the default output. When it returns false its edits are dropped and
// the default is used; when the result fails the checks, the frame becomes neutral. The function
// returns false, with out untouched, for bad arguments or when no transform is active and no
// neutral frame is due.
bool mod_pad_transform_apply(int port, const ModTransformFrame *frame, const ModTransformOutput *def,
                             ModTransformOutput *out) {
    if (port >= 1 || port < 0 || !frame || !out) return false;
    const ModTransformOutput neutral = {40, 0xFFFF, frame->mode, 128, 128, 128, 128, 0, 0, 0};
    if (!transform_active) {
        if (!transform_neutral_once) return false;
        transform_neutral_once = 0;
        *out = neutral;
        return true;
    }
    ModTransformOutput start = def ? *def
                                   : ModTransformOutput{40, frame->buttons, frame->mode, frame->lx, frame->ly,
                                                        frame->rx, frame->ry, 0, 0, 0};
    ModTransformOutput work = start;
    if (!transform_fn(frame, &work)) {
        *out = start;
        return true;
    }
    // The mask has one bit per pad type: type 2 needs the bit of value 4, so an allowed mask of 3
    // refuses it and one of 7 accepts it.
    bool ok = work.size == 40 && work.buttons <= 0xFFFF && work.type <= 3 && ((transform_mask >> work.type) & 1) &&
              work.lx <= 255 && work.ly <= 255 && work.rx <= 255 && work.ry <= 255 && work.negcon_i <= 255 &&
              work.negcon_ii <= 255 && work.negcon_l <= 255;
    if (ok) {
        *out = work;
        return true;
    }
    if (transform_invalid % 600 == 0)
        std::fprintf(stderr,
                     "quorvanix: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     unsigned(port), work.size, work.type, work.buttons, transform_invalid + 1);
    ++transform_invalid;
    *out = neutral;
    return true;
}

// ---- policy ----

void mod_controller_policy_install(ModPolicyCallback callback, int initial_mode, int dualshock) {
    policy_fn = callback;
    policy_initial = callback ? initial_mode : 1;
    policy_dualshock = callback ? dualshock : 0;
}
bool mod_controller_policy_installed() { return policy_fn != nullptr; }
int mod_controller_policy_initial_mode() { return policy_initial; }
int mod_controller_policy_dualshock() { return policy_dualshock; }

int input_mod_controller_policy(int port, int player, int mode, uint16_t buttons, const uint8_t sticks[4],
                                bool stick_moved, bool dpad_held) {
    if (!policy_fn) return mode;
    ModPolicyRecord r = {48,
                         uint32_t(player),
                         uint32_t(port),
                         uint32_t(mode),
                         uint32_t(mode),
                         stick_moved ? 1u : 0u,
                         dpad_held ? 1u : 0u,
                         buttons,
                         sticks ? sticks[0] : 128u,
                         sticks ? sticks[1] : 128u,
                         sticks ? sticks[2] : 128u,
                         sticks ? sticks[3] : 128u};
    uint32_t got = policy_fn(&r);
    if (got == 1 || got == 2) return int(got);
    std::fprintf(stderr, "quorvanix: mod controller policy returned invalid mode %u (player %u)\n", got,
                 unsigned(player));
    return mode;
}

// The clears can each leave a neutral frame pending, so the two flags are reset after them, not
// before; a new game then starts without a leftover frame.
void input_hooks_game_start() {
    mod_controller_policy_install(nullptr, 1, 0);
    mod_controller_source_clear();
    source_neutral_once = 0;
    mod_pad_transform_clear();
    transform_neutral_once = 0;
    input_hook_set_frame_capture(nullptr, nullptr);
    input_mouse_reset();
}

int vk_perf_empty_list(char *buffer, size_t size) {
    // Three bytes are the two brackets and the terminating zero; the returned length leaves out
    // the zero.
    if (!buffer || size < 3) return 0;
    std::memcpy(buffer, "[]", 3);
    return 2;
}
