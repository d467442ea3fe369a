// VR bridge stubs.
#include "host/vr_bridge.h"

#include <cstring>

#include "present/gl_blend.h"

// Has static storage, so before host_vr_enable runs the ready flags are zero and status is null.
HostVrState host_vr_state;

namespace {

HostVrPose live_pose;
HostVrPose neutral_pose;
uint32_t pose_generation;
uint8_t input_block[6][16];
uint32_t frame_state, frame_counters[2], last_frame;

void rebuild_neutral() {
    std::memset(&neutral_pose, 0, sizeof neutral_pose);
    neutral_pose.size = sizeof(HostVrPose);
    // Pre-increment makes the first rebuilt pose generation 1; 0 means none was built yet. Enable,
    // reset and recenter each advance it.
    neutral_pose.generation = ++pose_generation;
    neutral_pose.tracking_index = -1;
}

void clear_frames() {
    frame_state = 0;
    frame_counters[0] = frame_counters[1] = 0;
    last_frame = 0;
    std::memset(input_block, 0, sizeof input_block);
}

}  // namespace

int host_vr_enable(int on) {
    clear_frames();
    rebuild_neutral();
    live_pose.valid = 0;
    std::memset(&host_vr_state, 0, sizeof host_vr_state);
    // Must follow the memset, which would wipe the pointer.
    host_vr_state.status = "not_compiled";
    return on ? 0 : 1;
}

void host_vr_reset() {
    clear_frames();
    // Clearing one flag is enough, since host_vr_ready needs all four; the other flags and status
    // survive a reset.
    host_vr_state.ready[1] = 0;
    std::memset(host_vr_state.blocks[0], 0, 64);
    rebuild_neutral();
    std::memset(&live_pose, 0, sizeof live_pose);
}

void host_vr_recenter() { rebuild_neutral(); }

bool host_vr_ready() {
    const int32_t *r = host_vr_state.ready;
    return r[0] && r[1] && r[2] && r[3];
}

// Temporal blending stands aside while VR output is ready.
namespace {
// The comma expression installs the hook during static initialisation, with no call needed.
[[maybe_unused]] const bool kBlendAsksVr = (gl_blend_vr_ready = host_vr_ready, true);
}  // namespace

void host_vr_pose_copy(HostVrState *out) {
    if (out) *out = host_vr_state;
}

int host_vr_hands_copy(HostVrPose *out) {
    // The caller must fill in size before the call; a mismatch leaves its pose untouched.
    if (!out || out->size != sizeof(HostVrPose)) return 0;
    if (live_pose.valid) {
        *out = live_pose;
    } else {
        *out = neutral_pose;
        // Before the first rebuild neutral_pose is all zero, so these two fields are set again
        // here.
        out->size = sizeof(HostVrPose);
        out->tracking_index = -1;
    }
    return 1;
}

void host_vr_input_copy(uint8_t out[6][16]) {
    // Here out is only a pointer, so the length comes from input_block: 6 * 16 = 96 bytes.
    if (out) std::memcpy(out, input_block, sizeof input_block);
}

void host_vr_frame_submitted(uint32_t frame) {
    frame_state = 2;
    frame_counters[0] = frame_counters[1] = 0;
    last_frame = frame;
}

HostVrSessionStats host_vr_session_stats(const HostVrState &snapshot) {
    HostVrSessionStats st;
    std::memcpy(&st, snapshot.blocks[0], sizeof st);
    return st;
}

void host_vr_session_stats_store(HostVrState *state, const HostVrSessionStats &stats) {
    if (state) std::memcpy(state->blocks[0], &stats, sizeof stats);
}

// A reference to the live object: a later recenter changes what the holder sees.
const HostVrPose &host_vr_neutral_pose() { return neutral_pose; }
