// Netplay session settings. This build has no netplay transport: the
// settings exist with their defaults and environment overrides, and every
// session start fails with the no-library text.
#pragma once
#include <cstddef>
#include <cstdint>

struct PadFrame;

struct HostNetplaySettings {
    int32_t enabled;  // 1 asked for by the command line or environment, 2 from the launcher
    int32_t slot;
    int32_t host_spectates;
    int32_t slot_count;
    int32_t input_player;
    int32_t delay;
    int32_t prediction;
    int32_t force_turn;
    int32_t transport;  // 0 default, 1 ICE, 2 LAN
    int32_t mode;       // 0 delay, 1 rollback
    int32_t guest_memcard;
    uint32_t session_id;
    char bind[64];
    char peer[64];
    // Filled only for a session the launcher's lobby negotiated.
    uint32_t player_mask;
    int32_t relay_forced;
    int32_t seat_map[9];  // -1: none
    int32_t extra_flag_a, extra_flag_b, extra_flag_c, extra_value;
};

// Environment lookup (std::getenv when null).
using HostEnvGetter = const char *(*)(const char *name);

void host_netplay_defaults(HostNetplaySettings *s);
// `rollback_allowed`: no title netplay profile forbids rollback (start-up
// asks the mod runtime's registered profile).
void host_netplay_env(HostNetplaySettings *s, HostEnvGetter get_env = nullptr, bool rollback_allowed = true);
// Copies at most 63 characters into a 64-byte field.
void host_netplay_set_text(char field[64], const char *text);

// The start-failure text, cut to `size`.
void host_netplay_error_text(int code, char *out, size_t size);
// The message of a reason that ends a match, or null.
const char *host_netplay_reason_text(const char *tag);
// Writes "off" (the transport of this build).
void host_netplay_transport_name(char *buffer, size_t size);

// ---- pad frames exchanged between players ----
// The locally captured frame as it is sent: valid, a known mode (above 3
// becomes digital), sticks centred in digital mode and a dead zone around
// the centre (105..151 reads as 0x80) on the sticks the mode uses (all four
// in modes 1 and 2, the first in mode 3).
void host_netplay_pad_normalize(PadFrame *frame);
// A frame onto the serial-port pad (port 0 only): buttons, sticks, and in
// NeGcon mode (3) the twist on the first stick with its I, II and L
// buttons from the third, fourth and second bytes. _apply also requests
// the frame's mode; _apply_state leaves the mode alone.
void host_netplay_pad_apply(int port, const PadFrame *frame);
void host_netplay_pad_apply_state(int port, const PadFrame *frame);

// ---- Start-button diagnostics (developer switches, each exactly "1") ----
// PSX_START_BISECT: one line per Start sample along the input path. A
// sample below 0 is "na".
bool host_start_bisect_enabled();
void host_start_bisect_log(const char *path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch,
                           int tip_hold, int resim);
// Switches the netplay frame check reads.
bool host_start_bisect_no_gc_update_in_admit();
bool host_start_bisect_no_tiphold_capture();
bool host_start_bisect_spin();
// PSX_START_CONSUMER: the Start bit the game sees per slot (0 and 1), one
// line whenever it or the sim frame changes.
bool host_start_consumer_enabled();
void host_start_consumer_log(int slot, uint32_t sim, uint16_t buttons);
// 0 while off, else a running number from 1.
uint32_t host_start_consumer_seq();
// The pad update's Start diagnostics for one applied frame of the player's
// devices (never a scripted word): the consumer line with its own sequence
// number, and the bisect line on the stage "offline".
void host_start_diag_pad_frame(int port, const PadFrame &frame);
// Forgets the cached switches and counts (tests).
void host_start_diag_reset();
