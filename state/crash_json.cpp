/*
 * Builds report text in a caller-owned buffer and writes finished bytes to disk, using stack
 * arrays and plain system calls so that a signal handler can run it. Every formatter ends in
 * put_n, the one place that checks the room left and moves pos. crash_write_file takes plain bytes
 * and does not depend on the builder.
 */
#include "state/crash_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The extra byte is for the terminator: with cap 8 and pos 5, a 2-byte piece fits and a 3-byte one
// is dropped with pos unchanged.
void CrashText::put_n(const char *s, size_t n) {
    if (pos + n + 1 > cap) return;
    std::memcpy(buf + pos, s, n);
    pos += n;
    buf[pos] = '\0';
}

void CrashText::put(const char *s) { put_n(s, std::strlen(s)); }

void CrashText::u64(uint64_t v) {
    char t[24];
    int i = 23;
    t[i] = '\0';
    do {
        t[--i] = char('0' + v % 10);
        v /= 10;
    } while (v);
    put(t + i);
}

void CrashText::i64(int64_t v) {
    if (v < 0) {
        put("-");
        // Subtracting as unsigned also handles INT64_MIN, whose magnitude has no int64_t form.
        u64(uint64_t(0) - uint64_t(v));
    } else {
        u64(uint64_t(v));
    }
}

static void hex_digits(char *out, uint64_t v, int digits) {
    static const char h[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; i--) {
        out[i] = h[v & 15];
        v >>= 4;
    }
}

void CrashText::hex32(uint32_t v) {
    char t[11] = "0x";
    hex_digits(t + 2, v, 8);
    put_n(t, 10);
}
void CrashText::qhex32(uint32_t v) {
    char t[13] = "\"0x";
    hex_digits(t + 3, v, 8);
    t[11] = '"';
    put_n(t, 12);
}
void CrashText::hex64(uint64_t v) {
    char t[19] = "0x";
    hex_digits(t + 2, v, 16);
    put_n(t, 18);
}
void CrashText::qhex64(uint64_t v) {
    put("\"");
    hex64(v);
    put("\"");
}

// 0x1F gives two digits and six characters with the quotes; zero keeps one digit, and the 16-digit
// bound avoids a shift by 64.
void CrashText::qhex(uint64_t v) {
    int digits = 1;
    while (digits < 16 && (v >> (4 * digits)) != 0) digits++;
    char t[21] = "\"0x";
    hex_digits(t + 3, v, digits);
    t[3 + digits] = '"';
    put_n(t, size_t(4 + digits));
}

void CrashText::qstr(const char *s, size_t limit, bool controls_as_spaces) {
    char t[1100];
    size_t n = 0;
    t[n++] = '"';
    // The margin of 3 leaves room for an escaped pair and the closing quote; a null s yields an
    // empty JSON string.
    for (; s && *s && n - 1 < limit && n + 3 < sizeof t; s++) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x20) {
            if (controls_as_spaces) t[n++] = ' ';
            continue;
        }
        if (c == '"' || c == '\\') t[n++] = '\\';
        t[n++] = char(c);
    }
    t[n++] = '"';
    put_n(t, n);
}

void CrashText::hexbytes(const uint8_t *p, size_t n) {
    static const char h[] = "0123456789abcdef";
    char t[64];
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        t[k++] = h[p[i] >> 4];
        t[k++] = h[p[i] & 15];
        if (k == sizeof t) {
            put_n(t, k);
            k = 0;
        }
    }
    if (k) put_n(t, k);
}

bool crash_write_file(const char *path, const char *data, size_t n) {
    char tmp[1100];
    const size_t len = std::strlen(path);
    if (len + 5 > sizeof tmp) return false;
    std::memcpy(tmp, path, len);
    std::memcpy(tmp + len, ".tmp", 5);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < n) {
        ssize_t w = write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        done += size_t(w);
    }
    if (close(fd) != 0) ok = false;
    // Renaming after a complete write and close means that a failed write leaves an earlier file
    // at path untouched.
    if (!ok || rename(tmp, path) != 0) {
        unlink(tmp);
        return false;
    }
    return true;
}
