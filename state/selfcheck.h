// The determinism self-check: a window of frames is recorded with per-frame
// digests of every part of the machine, then replayed from an in-memory
// snapshot several times with the recorded pad input; the digests of the
// replays must match frame by frame, and a mismatch names the part.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

// ---- digests ----
struct SelfcheckDigestSet {
    uint32_t cpu, clk, tim, ram, dirty, mod, core, av, aux, cd, spad, dma, sioR, sioP, sioM, sioT;
};
static_assert(sizeof(SelfcheckDigestSet) == 64);

struct SelfcheckPadFrame {
    uint16_t buttons;
    uint8_t axis0, axis1, axis2, axis3;
    uint8_t mode;
    uint8_t present;
};
static_assert(sizeof(SelfcheckPadFrame) == 8);

struct SelfcheckFrameRecord {
    SelfcheckPadFrame pads[8];
    SelfcheckDigestSet digests;
};

// Digests of the current machine, computed from `ctx` (its pc is ignored).
void selfcheck_digest_parts(const CpuContext *ctx, SelfcheckDigestSet *out);
// Names of the differing digests, comma-separated, in a fixed order; the
// number of differences (mod and core are not compared on their own).
int selfcheck_digest_detail(const SelfcheckDigestSet &a, const SelfcheckDigestSet &b, char *text, size_t size);
// CRC-32 of the displayed picture as a person sees it (RGB of every
// display pixel, then its size).
uint32_t selfcheck_display_digest();
// Prints one line of the current digests and the picture's
// (PSX_DIGEST_AT_FRAME).
void selfcheck_print_digests(uint64_t frame);
// Forget the cached PSX_RB_SPU_DIG_REGS_ONLY (tests).
void selfcheck_digest_reread_switches();

// A test hook: when set, called on the digest set right after it is
// computed (a deliberate one-device difference for the tests).
extern void (*selfcheck_digest_tamper)(SelfcheckDigestSet *set);

// ---- the check ----
enum SelfcheckState : uint32_t {
    SC_OFF = 0,
    SC_WAITING = 1,
    SC_SNAPSHOT_PENDING = 2,
    SC_RECORDING = 3,
    SC_LOAD_PENDING = 4,
    SC_REPLAYING = 5,
};

void selfcheck_init_from_env(CpuContext *ctx, uint32_t bios_id, uint32_t entry_id);
void selfcheck_frame_tick(int hold);
void selfcheck_present_anchor();
void selfcheck_snapshot_at_boundary(CpuContext *ctx, uint32_t hint);
int selfcheck_active();
int selfcheck_replaying();
int selfcheck_input_owned();
void selfcheck_record_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, uint8_t mode);
int selfcheck_mash_input(uint16_t *out);
// 1 while the check waits for a safe point for its snapshot.
int selfcheck_wants_safe_point();
SelfcheckState selfcheck_state();
// Windows passed and failed since arming.
void selfcheck_totals(uint32_t *passed, uint32_t *failed);
// 1 once as many windows were reported (passed or failed) as
// PSX_RB_SELFCHECK_STOP_AFTER asks, after which the host ends the run in
// order; 0 while the check goes on, and always without the switch.
int selfcheck_finished();
// Where recorded pad frames are applied during a replay (the host's pad
// path); null applies nothing.
extern void (*selfcheck_apply_pad_hook)(int port, const SelfcheckPadFrame &frame);
// Moves the first window (tests; arming puts it at boundary 900).
void selfcheck_set_next_window(uint32_t boundary);
// Back to Off (tests).
void selfcheck_reset();
