// Start-up receipt and the start-up load status it reports.
#include "host/receipt.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/paths.h"
#include "state/state.h"
#include "base/env_switch.h"
#include "host/vr_bridge.h"

// Publishes one JSON line to a new file when start-up is complete or the requested state load has
// failed. A load request, or its immediate error, is recorded with the current boot epoch; the
// save-state status later shows how that load ended. The receipt call is meant to be repeated: it
// arms itself, matches the two sources, and writes once a final answer exists. A new boot epoch
// drops the load's progress and arms again. The records are plain globals without a lock.
uint64_t host_boot_epoch = 0;

namespace {

struct StatusRecord {
    // 0 means that nothing has been recorded yet, so real records skip that value.
    uint64_t sequence = 0;
    uint64_t epoch = 0;
    uint32_t generation = 0;
    int slot = -1;
    std::string error;
    bool has_error = false;
};
StatusRecord status;

struct Receipt {
    bool setup_done = false;
    bool active = false;
    std::filesystem::path path;
    uint64_t armed_epoch = 0;
    uint64_t last_sequence = 0;
    // The save-state generation when the load was requested; only an operation with a higher one
    // can be its result.
    uint32_t baseline_generation = 0;
    bool requested = false;
    bool status_received = false;
    bool done = false;
    bool ok = false;
    int slot = -1;
    std::string error;
    uint64_t setup_epoch = 0;
    // The VR session counters at the last re-arm.
    uint64_t session_generation_seen = 0;
    uint64_t submitted_baseline = 0;
    bool written = false;
    uint64_t next_attempt_ms = 0;
} rc;

uint64_t sdl_ms() { return SDL_GetTicks64(); }
// Replaceable through the reset, so that the retry delay can run on another clock.
uint64_t (*receipt_clock_ms)() = sdl_ms;

// PSX_LOAD_SLOT as a slot: a whole decimal number 0..11, else -1.
int parse_slot(const char *v) {
    if (!v || !*v) return -1;
    int slot = 0;
    for (const char *p = v; *p; p++) {
        if (*p < '0' || *p > '9') return -1;
        slot = slot * 10 + (*p - '0');
        // Leaving here also keeps a long run of digits from overflowing the int. "11" gives 11,
        // while "12" is refused at its second digit.
        if (slot > 11) return -1;
    }
    return slot;
}

HostVrSessionStats vr_snapshot() {
    HostVrState st;
    host_vr_pose_copy(&st);
    return host_vr_session_stats(st);
}

void arm() {
    const HostVrSessionStats vr = vr_snapshot();
    rc.session_generation_seen = vr.session_generation;
    rc.submitted_baseline = vr.submitted;
    rc.armed_epoch = rc.setup_epoch = host_boot_epoch;
    // Recorded sequences are never 0, so a status that was stored for the new epoch before this
    // call is still picked up.
    rc.last_sequence = 0;
    rc.baseline_generation = 0;
    rc.status_received = false;
    rc.ok = false;
    rc.error.clear();
    // Without a requested load there is nothing to wait for. The written flag is not touched here,
    // so a later boot does not publish a second receipt.
    rc.done = !rc.requested;
    // A bad slot value takes the same path as any other load error: the record made here is read
    // later in the same receipt call.
    if (rc.requested && rc.slot < 0) host_startup_state_status(-1, "state_load_request_invalid");
}

void setup() {
    // Set before the checks, so a refused path is reported once and not tried again on each call.
    rc.setup_done = true;
    const char *v = env_raw("PSX_OPENXR_READY_FILE");
    if (!v || !*v) return;
    // The query looks at a link itself and not its target, so a link that points nowhere also
    // counts as existing.
    std::error_code ec;
    std::filesystem::path p(v);
    (void)std::filesystem::symlink_status(p, ec);
    // Only a path that does not exist yet is taken: the receipt never
    // replaces a file, a folder or a link that is already there.
    if (!ec) {
        std::fprintf(stderr, "quorvanix: refusing %s OpenXR readiness path '%s'\n", "existing", v);
        return;
    }
    // Both errors mean that nothing exists at the path. Others, such as a denied permission, leave
    // that open, so the path is refused.
    if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        std::fprintf(stderr, "quorvanix: refusing %s OpenXR readiness path '%s'\n", "unreadable", v);
        return;
    }
    rc.active = true;
    rc.path = p;
    const char *slot = env_raw("PSX_LOAD_SLOT");
    // An empty variable is no request, but an unusable value such as "x" is one, with slot -1, and
    // ends in an error receipt.
    rc.requested = slot && *slot;
    rc.slot = rc.requested ? parse_slot(slot) : -1;
    arm();
}

}  // namespace

void host_startup_state_status(int slot, const char *error) {
    SaveStateStatus st{};
    state_status_get(&st);
    status.sequence++;
    if (status.sequence == 0) status.sequence = 1;
    status.epoch = host_boot_epoch;
    status.generation = st.generation;
    status.slot = slot;
    // Kept apart from the text, so an empty error string still counts as a failure.
    status.has_error = error != nullptr;
    status.error = error ? error : "";
}

void host_startup_receipt_line(char *buf, unsigned size, int ready, const char *error, uint64_t frame) {
    if (!buf || size == 0) return;
    char savestate[512];
    // The text is placed between braces below, so it supplies the members without the enclosing
    // object.
    state_status_json(savestate, sizeof savestate);
    // The VR output's session counters (all zero in this build).
    const HostVrSessionStats vr = vr_snapshot();
    std::snprintf(buf, size,
                  "{\"schema\":2,\"ready\":%d,\"error\":\"%s\",\"frame\":%llu,\"openxr\":{\"session_generation\":%llu,"
                  "\"submitted_session_generation\":%llu,\"running\":%u,\"tracking\":%u,\"submitted\":%llu,"
                  "\"empty\":%llu,\"failures\":%llu},\"savestate\":{%s}}\n",
                  ready, error ? error : "", (unsigned long long)frame, (unsigned long long)vr.session_generation,
                  (unsigned long long)vr.submitted_session_generation, vr.running, vr.tracking,
                  (unsigned long long)vr.submitted, (unsigned long long)vr.empty, (unsigned long long)vr.failures,
                  savestate);
}

void host_startup_receipt(uint64_t frame) {
    if (!rc.setup_done) setup();
    if (!rc.active) return;
    if (host_boot_epoch != rc.setup_epoch) arm();  // the guest was booted again
    if (rc.requested && status.epoch == rc.armed_epoch && status.sequence != 0 &&
        status.sequence != rc.last_sequence) {
        rc.last_sequence = status.sequence;
        rc.baseline_generation = status.generation;
        rc.slot = status.slot;
        rc.error = status.error;
        rc.status_received = true;
        // An error given with the request is final. Otherwise the result is awaited from the
        // save-state status below.
        rc.done = status.has_error;
        rc.ok = false;
    }
    const HostVrSessionStats vr = vr_snapshot();
    rc.session_generation_seen = vr.session_generation;
    if (rc.requested && rc.status_received && !rc.done) {
        SaveStateStatus st{};
        state_status_get(&st);
        // All four conditions tie the result to this request. With a baseline of 4 and slot 3, a
        // finished load of slot 3 at generation 5 counts; a save, or a load of another slot, does
        // not.
        if (!st.pending && st.generation > rc.baseline_generation && st.last_op_is_load &&
            int(st.last_slot) == rc.slot) {
            rc.done = true;
            rc.ok = st.last_ok != 0;
        }
    }
    // Checked only after the tracking above, so the load's result is not missed while a retry is
    // waiting.
    if (rc.written || receipt_clock_ms() < rc.next_attempt_ms) return;
    // A failed start-up load, or a start-up that is complete: a running VR
    // session (which this build never has) that submitted a frame of its
    // current session since the request was armed.
    const bool failed = rc.requested && rc.done && !rc.ok;
    // The count must pass the one taken when arming: with a baseline of 10, the eleventh
    // submission is the first that counts.
    const bool ready = !failed && (!rc.requested || (rc.done && rc.ok)) && vr.running && vr.session_generation != 0 &&
                       vr.session_generation == vr.submitted_session_generation && vr.submitted > rc.submitted_baseline;
    if (!failed && !ready) return;
    char line[2048];
    if (failed)
        host_startup_receipt_line(line, sizeof line, 0, rc.error.empty() ? "state_load_failed" : rc.error.c_str(),
                                  frame);
    else
        host_startup_receipt_line(line, sizeof line, 1, "", frame);
    std::string error;
    if (host_atomic_write(rc.path, line, std::strlen(line), &error)) {
        rc.written = true;
    } else {
        std::fprintf(stderr, "quorvanix: cannot publish OpenXR startup receipt '%s': %s\n", rc.path.string().c_str(),
                     error.c_str());
        // Waits a second before the next attempt, so a path that cannot be written does not cause
        // a write and a message on each call.
        rc.next_attempt_ms = receipt_clock_ms() + 1000;
    }
}

void host_startup_receipt_reset(uint64_t (*now_ms)()) {
    // The boot epoch is left alone; the next receipt call reads the environment and arms again.
    rc = Receipt{};
    status = StatusRecord{};
    receipt_clock_ms = now_ms ? now_ms : sdl_ms;
}
