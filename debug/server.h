// Loopback debug server: one request line per TCP connection on 127.0.0.1.
// The socket thread "psx-dbg-io" reads lines from up to 32 connections at
// once and hands them, one at a time, to the emulation thread through a
// single request slot; the emulation thread answers at its next polling
// point (dbg_poll) and the socket thread sends the reply (one line) and
// closes the connection. A line must be complete within the line deadline
// (5 s from the connect) and at most DBG_LINE_MAX characters long; a
// request is answered by the socket thread itself when its "cmd" is "ping".
#pragma once
#include <cstdint>

constexpr int DBG_DEFAULT_PORT = 4370;
constexpr uint32_t DBG_LINE_MAX = 8191;  // characters of a request line

// Starts the server (nothing when it already listens). A port above 0
// replaces the stored one. Returns 0 when the server listens afterwards.
int dbg_server_start(int port);
// Stops the server and frees its slot and reply buffer; harmless twice.
void dbg_server_stop();
// Stops the server and puts its stored port, counters and waits back to
// their first values (test fixtures call it).
void dbg_server_reset();
// Null outs are skipped.
void dbg_server_status(int *listening, int *port, int *last_error);

// True when the socket thread answers `line` itself: a JSON object whose
// "cmd" member is exactly "ping" (a bare ping line, or "ping" in another
// member, goes to the emulation thread).
bool dbg_request_is_io_ping(const char *line);

// Watchdog counters.
uint64_t dbg_tcp_send_stall_ms();
uint32_t dbg_tcp_clients_dropped();

// How long the socket thread waits for the emulation thread: `limit_ms`
// in waits of `slice_ms` (30000 in 1000 ms waits normally). Tests shorten it.
void dbg_server_set_reply_wait(uint32_t slice_ms, uint32_t limit_ms);
// How long a client may take from its connect to the end of its request
// line (5000 ms normally); later it gets an error line and is closed.
// Tests shorten it.
void dbg_server_set_line_deadline(uint32_t ms);

// ---- the slot, shared with the dispatcher (debug/dispatch.cpp) ----
struct DbgSlotAccess;
// Copies a pending request into `out` (DBG_LINE_MAX + 1 bytes) and returns
// its generation, or 0 when nothing is pending / the server is not running.
uint64_t dbg_slot_take(char *out);
// Marks the reply of request `generation` ready, unless the socket thread
// gave that request up meanwhile (then the reply is dropped).
void dbg_slot_reply_ready(uint64_t generation);
// Emulation thread, when it has nothing else to do (a halted machine, a
// test's stand-in loop): sleeps until a request is placed or `timeout_ms`
// passes; true when a request is pending. The socket thread signals the
// placement, so the next dbg_poll answers it without a poll interval.
bool dbg_slot_wait(int timeout_ms);
// Wakes a dbg_slot_wait early (the waiter rechecks its own stop flag).
void dbg_slot_wake();
// True while the slot exists (server started).
bool dbg_slot_exists();

// The reply buffer (owned by the dispatcher, sent by the socket thread).
struct DbgReplyBuffer {
    char *data = nullptr;
    uint64_t used = 0;
    uint64_t capacity = 0;
};
extern DbgReplyBuffer dbg_reply_buffer;
