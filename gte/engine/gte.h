// The geometry engine (coprocessor 2): its register moves, its 22 commands
// with the console's fixed-point arithmetic, saturation and FLAG bits, the
// table-driven perspective division and the host hooks on the projection
// path. Everything runs on the emulation thread, on the `gte` block of the
// CpuContext, which always holds the registers in the form the guest reads.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>

#include "core/exec/gte_moves.h"

struct CpuContext;
struct GteRegisters;

// ---- register moves (MFC2/SWC2, CFC2, MTC2/LWC2, CTC2) ----
uint32_t gte_read_data(CpuContext *ctx, uint32_t reg);
uint32_t gte_read_ctrl(CpuContext *ctx, uint32_t reg);
void gte_write_data(CpuContext *ctx, uint32_t reg, uint32_t value);
void gte_write_ctrl(CpuContext *ctx, uint32_t reg, uint32_t value);
// After SWC2 stored data register `reg` at `address`.
void gte_sxy_store_hook(uint32_t address, uint32_t reg);
// Brings every derived register of `regs` into its read form (upper halves,
// sign extensions, SXYP, IRGB/ORGB, LZCR).
void gte_regs_normalize(GteRegisters *regs);
// Called after a save state restored the registers.
void gte_state_loaded(CpuContext *ctx);

// The packed helpers gte_pack_orgb and gte_count_leading, shared with the
// commands and the tests, come from core/exec/gte_moves.h.

// ---- commands ----
// COP2 command entry: runs the command, then issues its busy time.
void gte_command(CpuContext *ctx, uint32_t word);
// The command's arithmetic alone (with the host seams), for callers that
// issue its busy time themselves: returns the command's latency in cycles,
// or 0, having done nothing, for an undefined command number.
uint32_t gte_run(CpuContext *ctx, uint32_t word);
// The entry of command number `number` (0..63): runs that command with the
// word's other fields, without timing, and returns its latency; numbers
// that are not commands answer 0 and change nothing. gte_run is the entry
// of the word's own number.
using GteCommandEntry = uint32_t (*)(CpuContext *ctx, uint32_t word);
GteCommandEntry gte_command_entry(uint32_t number);
// RTPS/RTPT, NCLIP, AVSZ3/AVSZ4 and (on the vector path) the normal-colour
// commands compute on the registers in place while no seam is armed (on by
// default; off forces the work-copy form, which tests compare against).
extern bool gte_direct_forms;
// RTPT in its in-place form takes its three vertices in SSE2 lanes while
// every rotation element is within +-2^14 (on by default; off forces the
// scalar in-place form, which tests compare against).
extern bool gte_vector_projection;
// 1 when RTPT would take the lane form on these registers (no seam armed,
// translation and rotation in range, lanes built in), else 0.
int gte_projection_lanes_eligible(const CpuContext *ctx);
// Runs one command on the registers; `charge` non-zero issues its latency
// through the core's GTE timing step. An undefined command number is a
// fatal guest fault.
void gte_execute(CpuContext *ctx, uint32_t word, int charge);
// 1 when bits 0-5 of `word` name a command.
int gte_command_defined(uint32_t word);
// The normal-colour commands and DPCT use SSE2 lanes when their registers are within
// the bounds that keep every sum in 32 bits (on by default; off forces the
// 64-bit scalar path, which tests compare against).
extern bool gte_vector_lighting;
// DPCT takes the same lanes while the far colour is within +-2^17: 1 when
// it would on these registers (switches on, no command seam armed), else 0.
int gte_depth_cue_vector_eligible(const CpuContext *ctx);
// 1 when the registers are within those bounds, 0 when not, -1 when the
// work-copy check and the in-place check disagree, which registers in read
// form never make them do (exposed for tests).
int gte_lighting_vector_eligible(const CpuContext *ctx);

// ---- perspective division ----
// Entry i (0..256) of the reciprocal table the division starts from.
uint8_t gte_reciprocal_entry(uint32_t i);
// H / SZ3 as the hardware divides (result 0..0x1FFFF, 16 fraction bits);
// *overflow is set when the quotient does not fit (H >= 2 * SZ3).
uint32_t gte_divide(uint32_t h, uint32_t sz3, bool *overflow);

// ---- projection adjustments ----
// The field-of-view and squash ratios (1:1 when off), read by every
// projection; change them only through the setters below.
struct GteProjectionParams {
    int32_t fov_num = 1, fov_den = 1;
    int32_t squash_num = 1, squash_den = 1;
    // The dome: while the squash is off, far vertices (SZ3 at or above the
    // far threshold) are widened by the dome ratio instead. Armed while the
    // dome is on with a ratio other than 1:1, or while its probe records.
    int32_t dome_num = 1, dome_den = 1;
    bool dome_on = false, dome_probe_on = false;
    bool dome_armed = false;
    int32_t far_threshold = 900;
    // Call sites (physical addresses) whose projections keep their X: the
    // caller is known by the return address in r31 when the command runs.
    int unsquash_count = 0;
    uint32_t unsquash[32] = {};
    // Call sites (physical addresses) whose far vertices the dome widens;
    // with none listed it widens every caller's.
    int dome_site_count = 0;
    uint32_t dome_sites[32] = {};
};
extern GteProjectionParams gte_projection_params;
uint32_t gte_projection_distance_scaled(uint32_t h);
// H as projection uses it: the field-of-view ratio applied, in [1, 0xFFFF]
// (0 stays 0).
inline uint32_t gte_projection_distance(uint32_t h) {
    h &= 0xFFFF;
    const GteProjectionParams &p = gte_projection_params;
    if (p.fov_num == p.fov_den || h == 0) return h;
    return gte_projection_distance_scaled(h);
}
void gte_set_fov_ratio(int32_t num, int32_t den);
// The [video] fov_scale of the game's configuration file: 1.0 without the
// file, the table or the key; a value that is not a number in (0, 8], or a
// file that does not parse, is reported on stderr and gives 1.0.
double gte_load_fov_scale(const std::filesystem::path &game_config);
// The host's per-frame hand-over of the settled scale: 1000 : 1000 x scale
// (rounded, at least 1) when the scale is above 0 and not 1, else 1:1.
void gte_apply_fov_scale(double fov_scale);
// Horizontal squash for a target aspect num:den (4:3 or a non-positive
// value switches it off).
void gte_set_aspect(int32_t num, int32_t den);
inline void gte_squash_ratio(int32_t *num, int32_t *den) {
    *num = gte_projection_params.squash_num;
    *den = gte_projection_params.squash_den;
}
// The dome switch and its ratio (3 x num) : (4 x den), kept reduced, when
// num and den are positive and 4 x den < 3 x num, else 1:1.
void gte_set_dome_ratio(int on, int32_t num, int32_t den);
void gte_set_far_threshold(int32_t sz);
int32_t gte_far_threshold();
// The SZ3 statistics of the dome's far test since the last take (min reads
// 0 without samples), then cleared.
void gte_sz_stats_take(int32_t *min, int32_t *max, uint32_t *count, uint32_t *far);
// The dome probe: records, per caller, the vertices projected at or beyond
// its threshold (4000 at start). Switching it on clears its 48 slots; a
// threshold above 0 replaces the stored one.
void gte_dome_probe_set(int on, int32_t threshold);
// The used slots in slot order, at most `capacity`; returns how many.
int gte_dome_probe_list(uint32_t *callers, uint32_t *counts, int32_t *max_sz, int capacity);
// The return address (r31) of the last projecting command outside a shadow
// window: the caller the dome probe records and the unsquash list names.
extern uint32_t gte_caller_ra;
// The call sites excluded from the squash (at most 32 kept, each a physical
// address; a count of 0 or less keeps none).
void gte_set_unsquash_sites(const uint32_t *sites, int count);
// The call sites (the JALs, as game.toml's widescreen.dome.call_sites names
// them) the dome is limited to: at most 32 kept, each a physical address; a
// count of 0 or less keeps none, and the dome then widens every caller.
void gte_set_dome_sites(const uint32_t *sites, int count);

// The dome decision for one vertex of a projecting command whose squash is
// off: x (IR1 times the quotient) widened when the vertex is far; the ratio
// applied is written back.
int64_t gte_dome_vertex(int64_t x, uint32_t sz3, int32_t *num, int32_t *den);
// Post-effect snapshot of H, OFX, OFY: enabled by the effect chain, read
// from another thread with a sequence counter.
int gte_projection_snapshot_enable(int on);
struct GteProjectionSnapshot {
    uint32_t h;
    int32_t ofx, ofy;
};
int gte_projection_snapshot_read(GteProjectionSnapshot *out);
// Bit 0 set while the snapshot is enabled.
extern std::atomic<uint32_t> gte_snapshot_control;
void gte_projection_publish_slow(uint32_t h, int32_t ofx, int32_t ofy);
// Run once per projecting command outside shadow windows.
inline void gte_projection_publish(uint32_t h, int32_t ofx, int32_t ofy) {
    if (gte_snapshot_control.load(std::memory_order_relaxed) & 1) gte_projection_publish_slow(h, ofx, ofy);
}
// Back to the start-up values (tests, a new session).
void gte_projection_reset();

// ---- shadow-execution window (side-by-side comparison runs) ----
// While open, commands and moves compute the same but no host side effect
// (precision shadow, statistics, snapshot) runs. Does not nest.
int gte_shadow_begin();
void gte_shadow_end();
extern bool gte_shadow_window;
inline bool gte_shadow_window_open() { return gte_shadow_window; }

// A projecting command notes its caller, the return address in r31 (not
// inside a shadow window, which keeps the caller it interrupts).
inline void gte_note_caller(uint32_t ra) {
    if (!gte_shadow_window) gte_caller_ra = ra;
}
// The noted caller's call site (the JAL, 8 bytes before the return address)
// is on the unsquash list: its projections keep their X.
inline bool gte_caller_unsquashed() {
    const GteProjectionParams &p = gte_projection_params;
    if (p.unsquash_count <= 0) return false;
    const uint32_t site = (gte_caller_ra - 8) & 0x1FFFFFFFu;
    for (int i = 0; i < p.unsquash_count; i++)
        if (p.unsquash[i] == site) return true;
    return false;
}
void gte_hook_lists_reset();
void gte_deferred_window_end();

// ---- seams for the precision shadow and widescreen ----
// One projected vertex: index within the command (0..2), its input vector,
// the new screen word (SX low, SY high) and the new SZ3.
struct GteProjectedVertex {
    uint32_t index;
    int16_t vx, vy, vz;
    uint32_t sxy;
    uint32_t sz;
    int32_t squash_num, squash_den;  // ratio applied to X (1:1 when none)
    int64_t x, y;  // the projected position before clamping, 16.16 (offsets and squash included)
    // What the precise projection recomputes from: the three view-space sums
    // before the shift, IR1 and IR2 as written, the projection distance in
    // use, the offsets, the command's shift (12 with sf) and lm.
    int64_t sum[3];
    int16_t ir1, ir2;
    uint32_t hp;
    int32_t ofx, ofy;
    uint8_t shift, lm;
};
struct GteHooks {
    // Before RTPS (1) and RTPT (3).
    void (*note_vertices)(uint32_t count);
    // True while widescreen must not change the picture.
    int (*squash_bypassed)();
    // Each projected vertex, outside shadow windows.
    void (*vertex_projected)(CpuContext *ctx, const GteProjectedVertex *v);
    // After every command, once its results are in the registers; `ir`
    // holds IR0-IR3 as the command read them.
    void (*after_command)(CpuContext *ctx, uint32_t word, const int16_t ir[4]);
    // A move wrote screen register 12-15 (after the write).
    void (*sxy_written)(CpuContext *ctx, uint32_t reg);
    // SWC2 stored screen register 12-15 at `address`.
    void (*sxy_stored)(uint32_t address, uint32_t reg);
    // Save-state load reset of the precision state.
    void (*state_loaded)(CpuContext *ctx);
    // NCLIP's integer MAC0 `v` for the screen words SXY0-SXY2; returns the
    // MAC0 the guest reads.
    int32_t (*nclip)(CpuContext *ctx, const uint32_t sxy[3], int32_t v);
};
// Every member may be null (nothing happens).
extern GteHooks gte_hooks;

// Fills the GTE members of core_services.
void gte_install_services();
