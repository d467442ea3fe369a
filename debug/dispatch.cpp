// Request dispatch, argument extraction and reply building.
#include "debug/dispatch.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/diag/lockstep.h"
#include "debug/server.h"
#include "base/json_text.h"
#include "base/number_text.h"

// Takes one request line from the server's slot, runs the matching handler and leaves a
// single-line reply in the shared dbg_reply_buffer. dbg_poll fetches the line and announces the
// reply, while dbg_dispatch_line does the work between: it empties the buffer, finds name and id,
// calls the handler and joins the appended pieces. The reply functions add text only while
// dbg_in_dispatch is set, so the flag must be raised before a handler runs. Handlers get the raw
// request line and pull their own arguments out of it.
int dbg_in_dispatch = 0;
// Set by dbg_poll around the dispatch; a direct call of dbg_dispatch_line leaves it untouched.
uint64_t dbg_current_generation = 0;
void (*dbg_exit_hook)(int status) = [](int status) { std::exit(status); };
// The default does nothing, so it can be called before a host has installed its own.
void (*dbg_exit_origin_hook)(const char *origin) = [](const char *) {};

namespace {

// Capacity doubles from 65536, and ten doublings land exactly on this limit, so the whole of it
// can be used.
constexpr uint64_t kReplyLimit = 67108864;  // 64 MiB

// Position just after "key" (with its quotes), or null.
const char *find_key(const char *request, const char *key) {
    // The longest key looked up has 77 characters; a longer one counts as absent.
    if (std::strlen(key) + 3 > 80) return nullptr;
    return json_find_key(request, key);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits of a \u escape, or -1.
long read_u16(const char *p) {
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hex_digit(p[i]);
        // The terminating zero is not a hex digit either, so a cut escape stops here before
        // anything past the end of the text is read.
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Decodes one escape at `p` (just after the backslash) into `out` (up to 4
// bytes of UTF-8). Returns the characters consumed after the backslash and
// the bytes produced; 0 consumed for a sequence that is not a valid escape,
// which is then kept as written. \u0000 is refused: it would cut the text.
size_t decode_escape(const char *p, char *out, size_t *produced) {
    *produced = 1;
    switch (*p) {
    case '"': out[0] = '"'; return 1;
    case '\\': out[0] = '\\'; return 1;
    case '/': out[0] = '/'; return 1;
    case 'b': out[0] = '\b'; return 1;
    case 'f': out[0] = '\f'; return 1;
    case 'n': out[0] = '\n'; return 1;
    case 'r': out[0] = '\r'; return 1;
    case 't': out[0] = '\t'; return 1;
    case 'u': break;
    default: return 0;
    }
    long cp = read_u16(p + 1);
    // The letter u and its four digits.
    size_t used = 5;
    // Covers both a malformed escape (-1) and the refused zero.
    if (cp <= 0) return 0;
    // A low surrogate is valid only as the second half of a pair, which is consumed below.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return 0;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (p[5] != '\\' || p[6] != 'u') return 0;
        long low = read_u16(p + 7);
        if (low < 0xDC00 || low > 0xDFFF) return 0;
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        used = 11;
    }
    if (cp < 0x80) {
        out[0] = char(cp);
    } else if (cp < 0x800) {
        // The lead byte tells the length and each following byte carries six bits: U+00E9 becomes
        // C3 A9.
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        *produced = 2;
    } else if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        *produced = 3;
    } else {
        out[0] = char(0xF0 | (cp >> 18));
        out[1] = char(0x80 | ((cp >> 12) & 0x3F));
        out[2] = char(0x80 | ((cp >> 6) & 0x3F));
        out[3] = char(0x80 | (cp & 0x3F));
        *produced = 4;
    }
    return used;
}

// Signed number with the base taken from its prefix, saturated to 32 bits.
int32_t read_int(const char *p) {
    errno = 0;
    // Base 0 reads 0x10 as 16 and 010 as 8. Values too large for 32 bits stop at the limits, so
    // 99999999999 gives 2147483647.
    long long v = std::strtoll(p, nullptr, 0);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// Adds one piece and a line feed, growing the buffer when needed. On failure it returns false and
// leaves the earlier pieces as they were.
bool append(const char *text, size_t length) {
    DbgReplyBuffer &b = dbg_reply_buffer;
    // The two extra bytes are the line feed and the closing zero. `used` counts only the line
    // feed, so the next piece overwrites the zero.
    uint64_t need = b.used + length + 2;
    if (need > b.capacity) {
        uint64_t cap = b.capacity ? b.capacity : 65536;
        while (cap < need) cap *= 2;
        if (cap > kReplyLimit) return false;
        // Kept in a separate pointer because a failed realloc leaves the old block valid, and
        // b.data must still refer to it.
        char *grown = static_cast<char *>(std::realloc(b.data, cap));
        if (!grown) return false;
        b.data = grown;
        b.capacity = cap;
    }
    std::memcpy(b.data + b.used, text, length);
    b.data[b.used + length] = '\n';
    b.data[b.used + length + 1] = '\0';
    b.used += length + 1;
    return true;
}

// Joins the pieces a handler appended into one line: handlers build long
// replies from many appended pieces, each ended by a line feed, but a
// reply goes out as a single line. A line feed between two tokens that
// would otherwise run together becomes a space; every other one goes, and
// the reply ends with exactly one line feed.
void join_reply_lines() {
    DbgReplyBuffer &b = dbg_reply_buffer;
    if (!b.data || b.used == 0) return;
    auto structural = [](char c) {
        return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == ' ' || c == '\n';
    };
    // The text is packed in place; the write position never passes the read position, so no unread
    // character is lost.
    uint64_t out = 0;
    for (uint64_t i = 0; i < b.used; ++i) {
        const char c = b.data[i];
        if (c != '\n') {
            b.data[out++] = c;
            continue;
        }
        uint64_t next = i + 1;
        while (next < b.used && b.data[next] == '\n') ++next;
        if (out == 0 || next >= b.used) continue;
        // In a run of line feeds only the first can add a space: that space is itself structural,
        // so the rest add nothing. Pieces ending in 1 and starting with 2 become "1 2", while a
        // comma joins directly.
        if (!structural(b.data[out - 1]) && !structural(b.data[next])) b.data[out++] = ' ';
    }
    if (out == 0) {
        b.used = 0;
        b.data[0] = '\0';
        return;
    }
    if (out + 2 <= b.capacity) b.data[out++] = '\n';
    b.data[out] = '\0';
    b.used = out;
}

}  // namespace

int32_t dbg_arg_int(const char *request, const char *key, int32_t fallback) {
    const char *p = find_key(request, key);
    if (!p) return fallback;
    while (*p == ' ' || *p == ':') ++p;
    // An opening quote is skipped, so "12" and 12 read alike.
    if (*p == '"') ++p;
    // Words give the fallback too, so a flag must be sent as a number: a bare true is not read as
    // 1.
    if (*p != '-' && (*p < '0' || *p > '9')) return fallback;
    return read_int(p);
}

char *dbg_arg_str(const char *request, const char *key, char *out, size_t out_size) {
    if (!out || out_size == 0) return nullptr;
    const char *p = find_key(request, key);
    if (!p) return nullptr;
    while (*p == ' ' || *p == ':') ++p;
    size_t n = 0;
    // The key is there but nothing follows it: the result is empty text, not null, so callers can
    // tell this from an absent key.
    if (*p == '\0') {
        out[0] = '\0';
        return out;
    }
    if (*p == '"') {
        // A JSON string: escapes are decoded; a character (or escape) that
        // does not fit whole is left out with everything after it.
        ++p;
        while (*p && *p != '"') {
            char bytes[4];
            size_t produced = 1, used = 1;
            bytes[0] = *p;
            if (*p == '\\') {
                size_t taken = decode_escape(p + 1, bytes, &produced);
                // When nothing was decoded, only the backslash is copied here, and the next pass
                // copies the character after it as plain text.
                if (taken) used = taken + 1;
                else bytes[0] = '\\';
            }
            // Tested for the whole decoded character plus the closing zero, so a UTF-8 sequence is
            // never split.
            if (n + produced + 1 > out_size) break;
            std::memcpy(out + n, bytes, produced);
            n += produced;
            p += used;
        }
        out[n] = '\0';
        return out;
    }
    while (p[n] && p[n] != ' ' && p[n] != ',' && p[n] != '}' && n + 1 < out_size) {
        out[n] = p[n];
        ++n;
    }
    out[n] = '\0';
    bool digits = n > 0;
    for (size_t i = 0; i < n; ++i)
        if (out[i] < '0' || out[i] > '9') digits = false;
    // Only a bare value made wholly of digits is rewritten, 4096 to "0x1000". Quoted strings have
    // already returned, and a sign or letter leaves the text as it is.
    if (digits) {
        errno = 0;
        unsigned long long v = std::strtoull(out, nullptr, 10);
        std::snprintf(out, out_size, "0x%llX", v);
    }
    return out;
}

bool dbg_arg_hex(const char *request, const char *key, uint32_t *out) {
    char text[32];
    return dbg_arg_str(request, key, text, sizeof text) && host_parse_hex32(text, out);
}

void dbg_request_name(const char *line, char *out, size_t out_size) {
    if (!out || out_size == 0) return;
    if (dbg_arg_str(line, "cmd", out, out_size)) return;
    // Without a "cmd" key the line itself is the name, cut to 63 characters and stripped of
    // trailing spaces and carriage returns, so a command can be typed without JSON.
    size_t limit = out_size - 1 < 63 ? out_size - 1 : 63;
    size_t n = 0;
    while (line[n] && n < limit) {
        out[n] = line[n];
        ++n;
    }
    while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == ' ')) --n;
    out[n] = '\0';
}

int32_t dbg_request_id(const char *line) {
    const char *p = find_key(line, "id");
    // Follows the same steps as dbg_arg_int with a fallback of 0, so a request without a usable id
    // is answered with id 0.
    if (!p) return 0;
    while (*p == ' ' || *p == ':') ++p;
    if (*p == '"') ++p;
    if (*p != '-' && (*p < '0' || *p > '9')) return 0;
    return read_int(p);
}

void dbg_reply_raw(const char *text) {
    if (!dbg_in_dispatch || !text) return;
    append(text, std::strlen(text));
}

void dbg_reply(const char *format, ...) {
    char local[65536];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the full length without the closing zero, so a result equal to the buffer
    // size was already cut and needs the heap copy.
    if (size_t(n) >= sizeof local) {
        char *big = static_cast<char *>(std::malloc(size_t(n) + 1));
        if (!big) return;
        // The first pass used up the argument list, so it has to be started again.
        va_start(args, format);
        std::vsnprintf(big, size_t(n) + 1, format, args);
        va_end(args);
        if (dbg_in_dispatch) append(big, size_t(n));
        std::free(big);
        return;
    }
    if (!dbg_in_dispatch) return;
    append(local, size_t(n));
}

void dbg_reply_ok(int32_t id) { dbg_reply("{\"id\":%d,\"ok\":true}", id); }

void dbg_reply_error(int32_t id, const char *message) {
    // The message is inserted as written, so it must not contain quotes or backslashes.
    dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, message);
}

const DbgCommandEntry *dbg_command_find(const char *name) {
    for (const DbgCommandEntry *e = dbg_command_table; e->name; ++e)
        if (std::strcmp(e->name, name) == 0) return e;
    return nullptr;
}

void dbg_dispatch_line(const char *line) {
    // Only the length is reset; the allocation stays for the next reply.
    dbg_reply_buffer.used = 0;
    if (dbg_reply_buffer.data) dbg_reply_buffer.data[0] = '\0';
    // An empty line is answered with an empty buffer.
    if (!line[0]) return;
    // The earlier value is put back at the end instead of 0, so a call made while a request is
    // being served does not clear the flag for the outer one.
    int was = dbg_in_dispatch;
    dbg_in_dispatch = 1;
    char name[64];
    dbg_request_name(line, name, sizeof name);
    int32_t id = dbg_request_id(line);
    if (const DbgCommandEntry *e = dbg_command_find(name)) {
        dbg_poll_depth_enter();
        e->handler(id, line);
        dbg_poll_depth_leave();
    } else {
        dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "unknown command");
    }
    // Runs after the handler has added its last piece, and also covers the unknown-command reply.
    join_reply_lines();
    dbg_in_dispatch = was;
}

void dbg_poll() {
    // A handler that reaches the polling point again returns here, so no second request can
    // overwrite the reply being built.
    if (!dbg_slot_exists() || dbg_in_dispatch) return;
    char line[DBG_LINE_MAX + 1];
    uint64_t generation = dbg_slot_take(line);
    if (!generation) return;
    dbg_current_generation = generation;
    dbg_dispatch_line(line);
    dbg_current_generation = 0;
    // Announced last, when the buffer holds the joined reply. The local copy of the generation is
    // passed, since the global one is already back to 0.
    dbg_slot_reply_ready(generation);
}
