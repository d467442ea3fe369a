// A bounded text builder for the reports that is safe inside a signal
// handler: fixed storage, no allocation, no stdio.
#pragma once
#include <cstddef>
#include <cstdint>

struct CrashText {
    char *buf;
    size_t cap;
    size_t pos;

    // Appends only when the whole piece fits (a report that overflows loses
    // whole pieces, never half of one).
    void put(const char *s);
    void put_n(const char *s, size_t n);
    void u64(uint64_t v);
    void i64(int64_t v);
    void hex32(uint32_t v);     // "0x%08X" without quotes
    void qhex32(uint32_t v);    // "\"0x%08X\""
    void hex64(uint64_t v);     // "0x" + 16 upper-case digits
    void qhex64(uint64_t v);
    void qhex(uint64_t v);      // "\"0x%llX\"": upper-case digits, no leading zeros
    // A JSON string: quotes and backslashes escaped, control characters
    // dropped (or turned into spaces with `controls_as_spaces`), at most
    // `limit` output bytes.
    void qstr(const char *s, size_t limit = 382, bool controls_as_spaces = false);
    void hexbytes(const uint8_t *p, size_t n);  // lower-case pairs
};

// Writes `n` bytes to `path` through "<path>.tmp" and rename; only
// async-signal-safe calls.
bool crash_write_file(const char *path, const char *data, size_t n);
