// The emulation thread's side of the debug server: the polling point, the
// command table, the argument helpers every handler uses and the reply
// buffer's append operations.
#pragma once
#include <cstddef>
#include <cstdint>

using DbgHandler = void (*)(int32_t id, const char *request);

struct DbgCommandEntry {
    const char *name;
    DbgHandler handler;
};

// The table, in match order, ended by a row with a null name.
extern const DbgCommandEntry dbg_command_table[];
// Number of named rows.
size_t dbg_command_count();
// First row with exactly this name, or null.
const DbgCommandEntry *dbg_command_find(const char *name);

// Serves one pending request (no-op when none or when already inside one).
void dbg_poll();
// Runs one request line as dbg_poll would, with the reply left in the
// reply buffer (tests, the fuzz target).
void dbg_dispatch_line(const char *line);

// The command name of a request line (64 bytes out) and its id.
void dbg_request_name(const char *line, char *out, size_t out_size);
int32_t dbg_request_id(const char *line);

int32_t dbg_arg_int(const char *request, const char *key, int32_t fallback);
// A record count asked for: at least 1, at most `hi`.
inline int32_t dbg_clamp_count(int32_t v, int32_t hi) { return v <= 0 ? 1 : (v > hi ? hi : v); }
// Null when the key is absent; otherwise `out`.
char *dbg_arg_str(const char *request, const char *key, char *out, size_t out_size);
// A hexadecimal argument ("0x" optional; a bare decimal arrives rewritten
// as hex by dbg_arg_str). False when absent or not a number.
bool dbg_arg_hex(const char *request, const char *key, uint32_t *out);

void dbg_reply(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dbg_reply_raw(const char *text);
void dbg_reply_ok(int32_t id);
void dbg_reply_error(int32_t id, const char *message);

// 1 while a request is being served.
extern int dbg_in_dispatch;
// Generation of the request being served (0 when none).
extern uint64_t dbg_current_generation;

// The process end used by "quit" (tests replace it).
extern void (*dbg_exit_hook)(int status);
// Records the exit origin before "quit" ends the process (host installs it).
extern void (*dbg_exit_origin_hook)(const char *origin);
