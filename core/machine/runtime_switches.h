// Small switches between start-up, the mod session and the machine: whether
// the debug server runs, the internal-scale override, the runtime override
// block and its callbacks, and the debug server's bulk RAM write.
#pragma once
#include <cstdint>

// Starts or stops the debug server once at start-up: PSX_DEBUG_SERVER "1"
// wants it, "0" does not, anything else follows the configured switch.
void dbg_server_apply(int port);
void dbg_server_set_configured(int on);
int dbg_server_configured();

// The audio-buffer override: while on, the audio output aims at its own
// target (70 ms) instead of the configured one. Switching it off puts the
// target back to 70 ms and clears its ready flag; the mod session start
// switches it off.
void rt_audio_override_set(int on);
int rt_audio_override_ready();
uint32_t rt_audio_target_ms(uint32_t fallback_ms);

uint32_t rt_internal_scale_override();
void rt_internal_scale_override_clear();

constexpr uint32_t RT_SHARED_STATE_SIZE = 4188;
void rt_shared_state_copy(void *destination);
void rt_shared_state_clear();

using RtOverrideHook = void (*)();
void rt_set_override_hook_a(RtOverrideHook hook);
void rt_set_override_hook_b(RtOverrideHook hook);

// Parses {"addr":..., "hex":"..."} and stores the bytes into main RAM as
// host stores. Null on success, else the error text; nothing is written on
// any error.
const char *dbg_write_bulk_apply(const char *request);
