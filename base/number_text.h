// Hexadecimal values as requests and configuration files give them
// ("1F801070", "0x1f801070"): the one reader of such text. No state; any
// thread. Decimal-or-hexadecimal numbers of environment switches are
// env_parse_number's (base/env_switch.h).
#pragma once
#include <cstdint>

// An optional "0x" or "0X" prefix, then hexadecimal digits read as strtoull
// reads them (leading blanks and a sign allowed, a value past 64 bits gives
// UINT64_MAX). False when no digit follows; *end (when given) is where the
// digits stop.
bool host_parse_hex(const char *text, uint64_t *out, const char **end = nullptr);

// The same, cut to the low 32 bits (addresses in requests).
bool host_parse_hex32(const char *text, uint32_t *out);
