// The VR output interface. This build has no VR runtime: every operation
// exists, reports that VR is not ready and keeps zeroed state, so callers
// need no special case.
#pragma once
#include <cstdint>

struct HostVrPose {
    uint32_t size;        // must be sizeof(HostVrPose) (240)
    uint32_t generation;
    int32_t tracking_index;  // -1: nothing tracked
    uint32_t valid;
    float data[56];
};
static_assert(sizeof(HostVrPose) == 240);

struct HostVrState {
    int32_t ready[4];
    const char *status;
    uint8_t blocks[6][128];
    uint8_t words[6][16];
};
extern HostVrState host_vr_state;

// The session counters of a VR output, kept at the start of the state's
// first block (its 64-byte statistics area): what the start-up receipt
// reports and waits for. All zero in this build.
struct HostVrSessionStats {
    uint64_t session_generation;
    uint64_t submitted_session_generation;
    uint64_t submitted;
    uint64_t empty;
    uint64_t failures;
    uint32_t running;
    uint32_t tracking;
};
static_assert(sizeof(HostVrSessionStats) <= 64);
HostVrSessionStats host_vr_session_stats(const HostVrState &snapshot);
void host_vr_session_stats_store(HostVrState *state, const HostVrSessionStats &stats);

int host_vr_enable(int on);  // 1 when switched off, 0 when asked to switch on
void host_vr_reset();
void host_vr_recenter();
bool host_vr_ready();
void host_vr_pose_copy(HostVrState *out);
int host_vr_hands_copy(HostVrPose *out);
void host_vr_input_copy(uint8_t out[6][16]);
void host_vr_frame_submitted(uint32_t frame);
// The neutral pose as last rebuilt (tests).
const HostVrPose &host_vr_neutral_pose();
