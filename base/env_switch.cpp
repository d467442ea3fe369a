#include "base/env_switch.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"

bool env_switch_value_on(const char *value, EnvSwitch::Kind kind) {
    switch (kind) {
    case EnvSwitch::OptIn: return value != nullptr && value[0] != '\0' && value[0] != '0';
    case EnvSwitch::OptOut: return value == nullptr || value[0] != '0';
    case EnvSwitch::FirstIs1: return value != nullptr && value[0] == '1';
    case EnvSwitch::Exactly1: return value != nullptr && value[0] == '1' && value[1] == '\0';
    }
    return false;
}

bool EnvSwitch::env_switch_evaluate(const char *name, Kind kind) { return env_switch_value_on(env_raw(name), kind); }

const char *env_raw(const char *name) { return std::getenv(name); }

std::optional<int64_t> env_parse_number(const char *text) {
    if (!text)
        return std::nullopt;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (std::isspace(*p))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    uint64_t acc = 0;
    int digits = 0;
    for (;; ++p) {
        unsigned d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            break;
        if (acc > (UINT64_MAX - d) / base)
            return std::nullopt;
        acc = acc * base + d;
        ++digits;
    }
    while (std::isspace(*p))
        ++p;
    if (digits == 0 || *p != '\0')
        return std::nullopt;
    // Hexadecimal values may use all 64 bits (masks); decimal must fit.
    if (negative) {
        if (acc > uint64_t(INT64_MAX) + 1)
            return std::nullopt;
        return int64_t(0 - acc);
    }
    if (base == 10 && acc > uint64_t(INT64_MAX))
        return std::nullopt;
    return int64_t(acc);
}

int64_t env_number(const char *name, int64_t fallback) {
    auto v = env_parse_number(env_raw(name));
    return v ? *v : fallback;
}

std::optional<std::string> env_text(const char *name) {
    const char *v = env_raw(name);
    if (!v)
        return std::nullopt;
    return std::string(v);
}

void env_say_ignored(const char *name, const char *value, const char *why) {
    std::fprintf(stderr, "quorvanix: %s=%s ignored: %s\n", name, host_escape_controls(value ? value : "").c_str(), why);
}

int64_t env_number_said(const char *name, int64_t fallback) {
    const char *v = env_raw(name);
    if (!v) return fallback;
    if (auto n = env_parse_number(v)) return *n;
    env_say_ignored(name, v, "not a number (decimal or 0x-hexadecimal)");
    return fallback;
}
