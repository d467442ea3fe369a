// Netplay session settings. This build has no netplay transport: the
// settings exist with their defaults and environment overrides, and every
// session start fails with the no-library text.
#pragma once
#include <cstddef>
#include <cstdint>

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
