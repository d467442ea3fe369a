/*
 * Keeps a few start-up and override settings in variables private to this code and hands them out
 * through small setters and getters. For the debug server, the configured switch is stored first;
 * dbg_server_apply then weighs it against the environment and the server's present state and acts
 * through core_services. The bulk write runs in one direction: json_find_key locates the two keys,
 * quoted_after and hex_digit turn their text into an address and bytes, and mem_host_write8 stores
 * them once the checks have passed.
 */
#include "core/machine/runtime_switches.h"

#include <cstdlib>
#include <cstring>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/services.h"
#include "base/env_switch.h"
#include "base/json_text.h"

namespace {

uint32_t configured = 0;
constexpr uint32_t kAudioOverrideTargetMs = 70;
uint32_t audio_override_ready = 0;  // nothing in this system sets it
uint32_t audio_override_target_ms = kAudioOverrideTargetMs;
uint32_t scale_override = 0;
uint8_t shared_state[RT_SHARED_STATE_SIZE];
RtOverrideHook hook_a = nullptr, hook_b = nullptr;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// NUL does not count as white space, so the scan also stops at the end of the text.
const char *skip_space(const char *p) {
    while (is_space(*p)) ++p;
    return p;
}
// A result of -1 marks a character that is not a digit, so callers test the sign before combining
// digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A quoted value after "key" (skipping white space around ':'): start and
// length, or false when it is missing, unterminated or holds a control
// character or a backslash.
bool quoted_after(const char *key_at, const char **start, size_t *length) {
    const char *p = skip_space(key_at);
    if (*p != ':') return false;
    p = skip_space(p + 1);
    if (*p != '"') return false;
    ++p;
    const char *q = p;
    while (*q && *q != '"') {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters. Backslashes are refused because the result points straight into the
        // request and no escape is decoded.
        if (static_cast<unsigned char>(*q) < 0x20 || *q == '\\') return false;
        ++q;
    }
    if (*q != '"') return false;
    *start = p;
    *length = size_t(q - p);
    return true;
}

}  // namespace

void dbg_server_set_configured(int on) { configured = on ? 1 : 0; }
int dbg_server_configured() { return int(configured); }

void dbg_server_apply(int port) {
    int listening = 0;
    core_services.dbg_server_status(&listening, nullptr, nullptr);
    const char *env = env_raw("PSX_DEBUG_SERVER");
    bool wanted;
    if (env && std::strcmp(env, "1") == 0) wanted = true;
    else if (env && std::strcmp(env, "0") == 0) wanted = false;
    else wanted = configured != 0;
    // Acts only when wish and state differ, so a server that is already listening is not restarted
    // and keeps its port.
    if (!wanted && listening) core_services.dbg_server_stop();
    else if (wanted && !listening) core_services.dbg_server_start(port);
}

void rt_audio_override_set(int on) {
    rt_audio_override_flag = on != 0;
    if (!rt_audio_override_flag) {
        audio_override_target_ms = kAudioOverrideTargetMs;
        audio_override_ready = 0;
    }
}
int rt_audio_override_ready() { return rt_audio_override_flag && audio_override_ready ? 1 : 0; }
uint32_t rt_audio_target_ms(uint32_t fallback_ms) {
    return rt_audio_override_flag ? audio_override_target_ms : fallback_ms;
}

uint32_t rt_internal_scale_override() { return scale_override; }
void rt_internal_scale_override_clear() { scale_override = 0; }

void rt_shared_state_copy(void *destination) {
    if (destination) std::memcpy(destination, shared_state, sizeof shared_state);
}
void rt_shared_state_clear() { std::memset(shared_state, 0, sizeof shared_state); }

void rt_set_override_hook_a(RtOverrideHook hook) { hook_a = hook; }
void rt_set_override_hook_b(RtOverrideHook hook) { hook_b = hook; }

const char *dbg_write_bulk_apply(const char *request) {
    // The keys are found as members of the request, never inside a string
    // value; "hex" is checked before "addr".
    const char *hex_key = json_find_key(request, "hex");
    const char *hex = nullptr;
    size_t hex_length = 0;
    if (!hex_key || !quoted_after(hex_key, &hex, &hex_length)) return "missing or invalid hex string";
    // Address.
    uint64_t address = 0;
    const char *key = json_find_key(request, "addr");
    if (!key) return "missing or invalid addr";
    const char *text = nullptr;
    size_t length = 0;
    const char *after = skip_space(key);
    if (*after == ':' && *skip_space(after + 1) == '"') {
        if (!quoted_after(key, &text, &length)) return "missing or invalid addr";
        // A quoted address is hexadecimal with or without the prefix: "10" means 16, while a bare
        // 10 is read as ten. "0x" alone leaves no digits and fails the length test.
        if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            text += 2;
            length -= 2;
        }
        if (length < 1 || length > 8) return "bad addr";
        for (size_t i = 0; i < length; ++i) {
            int d = hex_digit(text[i]);
            if (d < 0) return "bad addr";
            address = address * 16 + uint64_t(d);
        }
    } else {
        if (*after != ':') return "missing or invalid addr";
        const char *p = skip_space(after + 1);
        if (*p < '0' || *p > '9') return "missing or invalid addr";
        if (*p == '0' && p[1] >= '0' && p[1] <= '9') return "bad addr";
        while (*p >= '0' && *p <= '9') {
            address = address * 10 + uint64_t(*p - '0');
            // Testing after each digit keeps the 64-bit sum from wrapping: it is at most
            // 0xFFFFFFFF * 10 + 9.
            if (address > 0xFFFFFFFFull) return "bad addr";
            ++p;
        }
        // Refuses numbers such as 1.5 or 12ab, and a request that ends right after the digits.
        if (!(is_space(*p) || *p == ',' || *p == '}')) return "bad addr";
    }
    // Bytes.
    if (hex_length == 0 || hex_length % 2 != 0 || hex_length > 2048) return "hex must contain 1 to 1024 complete bytes";
    uint32_t count = uint32_t(hex_length / 2);
    uint32_t physical = uint32_t(address) & 0x1FFFFFFFu;
    // The mask drops the segment bits, so 0x80010000 and 0xA0010000 both give 0x10000. Comparing
    // the room left with count avoids an overflowing sum: with 2 MiB of RAM, offset 0x1FFFFF has
    // room for 1 byte, so 2 are refused.
    if (physical >= 0x800000u || mem_ram_size_bytes - (physical & mem_ram_mask) < count)
        return "write outside contiguous main RAM";
    uint8_t bytes[1024];
    for (uint32_t i = 0; i < count; ++i) {
        int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return "bad hex";
        bytes[i] = uint8_t(hi * 16 + lo);
    }
    // Storing waits for its own loop so that a bad digit late in the text cannot leave half a
    // write behind.
    for (uint32_t i = 0; i < count; ++i) mem_host_write8(uint32_t(address) + i, bytes[i]);
    return nullptr;
}
