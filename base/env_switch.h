// Environment switches (names beginning with "PSX_"): each is read once on
// first use and cached, so hot paths may test them freely.
//
//   static EnvSwitch force_interp{"PSX_FORCE_INTERP", EnvSwitch::OptIn};
//   if (force_interp.on()) ...
//
// Opt-in switches are on when the variable is set, non-empty and does not
// start with '0'; opt-out switches are on unless the value starts with '0'.
// Numbers are decimal or 0x-hexadecimal. A few switches keep a rule of
// their own: on when the value begins with '1' (FirstIs1), or only when it
// is exactly "1" (Exactly1). This file is the one reader of the process
// environment above the platform layer.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

struct EnvSwitch {
    enum Kind : uint8_t { OptIn, OptOut, FirstIs1, Exactly1 };
    const char *name;
    Kind kind;
    // -1 not read yet, otherwise 0/1.
    mutable std::atomic<int8_t> cached{-1};

    constexpr EnvSwitch(const char *n, Kind k) : name(n), kind(k) {}
    bool on() const {
        int8_t v = cached.load(std::memory_order_relaxed);
        if (v < 0) {
            v = env_switch_evaluate(name, kind) ? 1 : 0;
            cached.store(v, std::memory_order_relaxed);
        }
        return v != 0;
    }
    // Forget the cached value (tests, debug commands that flip a switch).
    void reset() const { cached.store(-1, std::memory_order_relaxed); }

    static bool env_switch_evaluate(const char *name, Kind kind);
};

// Rule applied to a raw value (nullptr when the variable is unset).
bool env_switch_value_on(const char *value, EnvSwitch::Kind kind);

// The switch read now, not cached (switches a caller reads afresh on purpose).
inline bool env_switch_on_now(const char *name, EnvSwitch::Kind kind) {
    return EnvSwitch::env_switch_evaluate(name, kind);
}

// The variable's raw value, or null when unset: for callers that take a
// getter (so tests can stand in for the environment) and for values valid
// only until the environment changes.
const char *env_raw(const char *name);

// Parses decimal or 0x-hexadecimal text (optional leading '-', surrounding
// white space allowed); nothing on empty or malformed text or overflow.
std::optional<int64_t> env_parse_number(const char *text);

// The variable as a number, or `fallback` when unset or malformed.
int64_t env_number(const char *name, int64_t fallback);

// The variable's text, or nothing when unset.
std::optional<std::string> env_text(const char *name);

// A switch that is set but cannot be used says so, rather than acting as if
// it were unset: "quorvanix: NAME=value ignored: why" on stderr, the value
// with its control bytes escaped. Every reader of a switch with a value
// uses this one form.
void env_say_ignored(const char *name, const char *value, const char *why);

// The variable as a number; when it is set but not a number (decimal or
// 0x-hexadecimal), it is said to be ignored and `fallback` is the answer.
int64_t env_number_said(const char *name, int64_t fallback);

// A cached numeric switch.
struct EnvNumber {
    const char *name;
    int64_t fallback;
    mutable std::atomic<bool> read{false};
    mutable std::atomic<int64_t> value{0};

    constexpr EnvNumber(const char *n, int64_t f) : name(n), fallback(f) {}
    int64_t get() const {
        if (!read.load(std::memory_order_acquire)) {
            value.store(env_number(name, fallback), std::memory_order_relaxed);
            read.store(true, std::memory_order_release);
        }
        return value.load(std::memory_order_relaxed);
    }
    void reset() const { read.store(false, std::memory_order_release); }
};
