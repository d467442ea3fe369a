// Save-state slots and requests: where the slot files live and what they are
// called, requests staged by the player, the debug server or start-up, and
// their service at the next interrupt safe point on the emulation thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct CpuContext;

constexpr int STATE_QUICK_SLOT = 12;
constexpr int STATE_THUMB_W = 128;
constexpr int STATE_THUMB_H = 96;

// ---- directory, names, thumbnails ----
// Called once by start-up. An empty root keeps files in the current folder.
void state_configure(const std::string &saves_root, uint32_t bios_id, uint32_t entry_id,
                     const std::string &bios_folder, uint32_t openbios_id);
// Removes the slot files' temporaries left by runs killed mid-write in the
// saves root and each folder directly inside it (one per BIOS), whichever
// BIOS this run uses and before any launcher: called by start-up. Each
// folder with removals is named on stdout. The total removed.
int state_sweep_all_temporaries(const std::string &saves_root);
// "_disc<n>" in every name for n >= 1, nothing for 0.
void state_set_disc_token(int disc);
// Empty: no mods; 64 lower-case hex digits: a verified content plan; any
// other text disables save states. Returns the enabled flag. A change
// cancels staged requests.
int state_set_mods_token(const char *digest);
bool state_configured();
bool state_enabled();
uint32_t state_bios_id();
uint32_t state_entry_id();
// The path of a slot's file with extension "pst", "thumb" or "hdres"; empty
// when not configured, the slot is above 12 or the name does not fit.
std::string state_slot_path(int slot, const char *ext);
int state_slot_exists(int slot);
int state_slot_mtime(int slot, int64_t *out);
bool state_write_thumbnail(int slot);

// The HD texture residency side file of each slot ("hdres"): the texture
// session's record of which uploads its replacements belong to, written
// after a save and given back after a load. Every entry may be null (no
// session: a save removes the slot's old side file).
struct StateHdtexResidency {
    int (*save)(uint8_t **record, size_t *size); // the record from the C allocator
    int (*load)(const uint8_t *record, size_t size);
    void (*rescan)();                             // after the loaded VRAM is in place
};
void state_set_hdtex_residency(const StateHdtexResidency &residency);
// Writes the slot's side file from the residency record, or removes it when
// there is none; false when writing failed.
bool state_write_hdtex_residency(int slot);
// Gives the slot's side file to the session after a load: 1 restored, 0 no
// side file, -1 unreadable (not a regular file, empty or above 64 MiB), -2
// refused by the session (another pack, other VRAM, a damaged record).
int state_read_hdtex_residency(int slot);
bool state_read_thumbnail(int slot, uint32_t *pixels, int width, int height);
// Forgets the configuration (tests).
void state_slots_reset();

// ---- requests ----
struct SaveStateStatus {
    uint32_t generation, pending, last_ok, last_op_is_load, last_slot;
};
int state_request_save(int slot);
int state_request_load(int slot);
int state_stage_save(int slot);
int state_stage_load(int slot);
int state_refusal_check(int is_load, int slot);
void state_poll_safe_point(CpuContext *ctx, uint32_t hint);
// After each load the machine from just before it is kept for 120 frames:
// a fatal guest fault in that time (`state_fatal_rollback`), or the whole
// time without one safe point (`state_frame_check`, at every VBlank), puts
// it back and restarts the scheduler there. Neither returns then.
void state_frame_check(CpuContext *ctx);
void state_fatal_rollback(const char *text);
int state_probation_active();
// No interrupt hold-off or pending switch: a state taken now resumes the
// same way after a load.
bool state_delivery_settled();
uint32_t state_pick_resume_pc(const CpuContext *ctx, uint32_t hint);
bool state_resume_pc_ok(uint32_t pc);
void state_cancel_pending();
void state_set_game_mode_block(int flag);
int state_game_mode_blocked();
int state_has_pending();
// A request is staged or a load is on probation: the safe points must call in.
int state_wants_safe_point();
void state_status_get(SaveStateStatus *out);
// The JSON members (no braces) of the "savestate_status" debug reply.
void state_status_json(char *buf, size_t size);
// Resets the request state (tests).
void state_requests_reset();
// The pc the last successful save resumes at (0 after a failure).
uint32_t state_last_saved_pc();

// Where the toasts of the save-state requests go (the host's on-screen
// messages); null prints nothing.
using StateToastSink = void (*)(const char *text, int ms);
void state_set_toast_sink(StateToastSink sink);
// A message through the sink.
void state_toast(const char *text, int ms);
void state_toast_result(int is_load, int slot, int ok);
void state_toast_refusal(int is_load, int slot, const char *text);

// Host resets after a load and after a self-check replay; the host fills
// the presentation part (frame pacing, held frames).
extern void (*state_host_after_load_hook)();
// A player's load arms the CD-ROM's post-load boost (shorter drive waits
// for a few seconds), on purpose unlike the run that was saved; tests that
// compare a load with the saved run's own continuation turn it off.
extern bool state_cd_boost_after_load;
void state_after_load_host_reset();
void state_after_replay_host_reset();

// Per frame from the host's frame end: developer switches PSX_SAVE_AT_FRAME
// ("frame" or "frame:slot") stages a save once the frame count reaches it;
// PSX_DIGEST_AT_FRAME ("frame,frame,...") prints the machine's digests and
// the displayed picture's at those frames.
void state_frame_tick(uint64_t frame);
// Forget the cached switches (tests).
void state_frame_tick_reset();
