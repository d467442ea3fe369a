// Socket side of the debug server: listening socket, the "psx-dbg-io"
// thread, the request slot and the reply hand-over. The socket thread
// serves many connections at once through one poll loop: each has its own
// deadline for its request line, requests take turns in the single slot,
// and a reply is copied out of the slot before it is sent, so neither a
// silent client nor a slow reader holds up other clients or the
// emulation thread.
#include "debug/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "base/record.h"
#include "debug/dispatch.h"
#include "debug/phase.h"
#include "debug/rings.h"
#include "platform/thread_name.h"

DbgReplyBuffer dbg_reply_buffer;

namespace {

constexpr char kIoPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
constexpr char kTooLong[] = "{\"id\":0,\"ok\":false,\"error\":\"request line longer than 8191 bytes\"}\n";
constexpr char kLineTimeout[] = "{\"id\":0,\"ok\":false,\"error\":\"request line not complete in time\"}\n";

// Connections served at once; more wait in the listen backlog.
constexpr int kMaxConnections = 32;
// A line of exactly DBG_LINE_MAX characters may come without a line feed:
// it is taken once no further byte arrives for this long.
constexpr uint64_t kFullLineGraceMs = 200;
// A reply that makes no progress for 2 s, or is not out after 15 s, is dropped.
constexpr uint64_t kSendStallMs = 2000;
constexpr uint64_t kSendTotalMs = 15000;
// After the reply the connection is half-closed and the client's leftovers
// are read (so the close never turns into a reset that loses the reply).
constexpr uint64_t kDrainMs = 1000;

// What the server keeps while it runs and between runs: its sockets, its
// counters and the waits tests shorten. The sockets and `port` are touched
// by whoever starts and stops the server (never both at once) and read by
// the socket thread while it runs; the atomics are read by the socket
// thread and written from any thread. dbg_server_reset stops the server and
// starts the record over.
struct DbgServerState {
    int listen_socket = -1;
    // Written by stop: wakes the socket thread out of its waits at once, so
    // a stop never sits out a poll interval.
    int wake_fd = -1;
    // Written by the emulation thread when a reply is ready.
    int reply_fd = -1;
    int port = DBG_DEFAULT_PORT;
    int last_socket_error = 0;
    std::atomic<int> running{0};
    std::atomic<uint64_t> send_stall_ms{0};
    std::atomic<uint32_t> clients_dropped{0};
    std::atomic<uint32_t> wait_slice_ms{1000};
    std::atomic<uint32_t> wait_limit_ms{30000};
    std::atomic<uint32_t> line_deadline_ms{5000};
};
DbgServerState dbg_server;

// The request slot. `generation` numbers requests so that a reply the
// socket thread stopped waiting for never reaches a later connection.
struct Slot {
    // Guards every member below; held only for copies of the request and
    // state changes, never while a reply is copied out or sent.
    std::mutex mutex;
    std::condition_variable request_cv;
    int state = 0;  // 0 idle, 1 request ready, 3 taken by the dispatcher, 2 reply ready
    uint64_t generation = 0;
    uint64_t wakes = 0;  // dbg_slot_wake calls, so a waiter can tell a wake-up
    char request[DBG_LINE_MAX + 1] = {};
};
// The slot's storage lives as long as the process, so a thread still
// waiting on it while the server stops wakes up instead of touching freed
// memory; `slot` points at it while the server runs.
Slot slot_storage;
std::atomic<Slot *> slot{nullptr};

// The socket thread's owner joins it on every way out: dbg_server_stop
// does, and when the process ends with the server still up (a start-up
// failure returning from main or calling exit after the server started) the
// owner's destructor stops it, where a joinable std::thread destroyed at
// exit would abort the process. Defined after the slot, so that the slot
// outlives it during static destruction.
struct IoThreadOwner {
    std::thread thread;
    IoThreadOwner() = default;
    IoThreadOwner(const IoThreadOwner &) = delete;
    IoThreadOwner &operator=(const IoThreadOwner &) = delete;
    ~IoThreadOwner();
};
IoThreadOwner io_thread;

bool set_blocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

uint64_t now_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void signal_fd(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    ssize_t written = write(fd, &one, sizeof one);
    (void)written;  // a full counter is already a wake-up
}

void drain_fd(int fd) {
    uint64_t value;
    while (read(fd, &value, sizeof value) > 0) {
    }
}

// One client connection, owned by the socket thread.
struct Connection {
    enum Phase { FREE, READING, QUEUED, WAITING, SENDING, DRAINING };
    Phase phase = FREE;
    int fd = -1;
    // The line so far: room for DBG_LINE_MAX characters, a carriage return
    // and a line feed.
    char buffer[DBG_LINE_MAX + 3];
    uint32_t held = 0;
    uint64_t accepted_at = 0, full_since = 0, placed_at = 0, generation = 0;
    uint64_t send_started = 0, last_progress = 0, drain_until = 0;
    std::string out;  // the reply being sent
    size_t sent = 0;
};

void close_connection(Connection &c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    c.phase = Connection::FREE;
    c.held = 0;
    c.out.clear();
    c.out.shrink_to_fit();
    c.sent = 0;
}

void start_send(Connection &c, const char *bytes, size_t length) {
    c.out.assign(bytes, length);
    c.sent = 0;
    c.phase = Connection::SENDING;
    c.send_started = c.last_progress = now_ms();
}

// The reply is out (or there is none): half-close and read what is left.
void finish_send(Connection &c) {
    dbg_server.send_stall_ms.fetch_add(now_ms() - c.send_started, std::memory_order_relaxed);
    shutdown(c.fd, SHUT_WR);
    c.out.clear();
    c.out.shrink_to_fit();
    c.phase = Connection::DRAINING;
    c.drain_until = now_ms() + kDrainMs;
}

// Sends what the socket takes now. False when the connection is dropped.
bool pump_send(Connection &c) {
    while (c.sent < c.out.size()) {
        size_t chunk = c.out.size() - c.sent;
        if (chunk > 1048576) chunk = 1048576;
        ssize_t n = send(c.fd, c.out.data() + c.sent, chunk, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) {
            dbg_server.send_stall_ms.fetch_add(now_ms() - c.send_started, std::memory_order_relaxed);
            dbg_server.clients_dropped.fetch_add(1, std::memory_order_relaxed);
            close_connection(c);
            return false;
        }
        c.sent += size_t(n);
        c.last_progress = now_ms();
    }
    finish_send(c);
    return true;
}

// What the bytes held so far make of the request: 0 not complete yet,
// 1 a line (left NUL-terminated in the buffer), -1 too long.
int take_line(Connection &c, bool grace_over) {
    char *lf = static_cast<char *>(std::memchr(c.buffer, '\n', c.held));
    uint32_t length;
    if (lf) {
        length = uint32_t(lf - c.buffer);
    } else if (c.held > DBG_LINE_MAX && !(c.held == DBG_LINE_MAX + 1 && c.buffer[DBG_LINE_MAX] == '\r')) {
        return -1;
    } else if (c.held >= DBG_LINE_MAX && grace_over) {
        length = c.held;
    } else {
        return 0;
    }
    if (length > 0 && c.buffer[length - 1] == '\r') --length;
    if (length > DBG_LINE_MAX) return -1;
    c.buffer[length] = '\0';
    c.held = length;
    return 1;
}

struct Io {
    Connection conns[kMaxConnections];
    std::deque<int> queue;  // complete requests waiting for the slot, oldest first
    int waiting = -1;       // the connection whose request is in the slot
};

void line_complete(Io &io, int index) {
    Connection &c = io.conns[index];
    if (dbg_request_is_io_ping(c.buffer)) {
        start_send(c, kIoPong, sizeof kIoPong - 1);
        pump_send(c);
        return;
    }
    c.phase = Connection::QUEUED;
    c.placed_at = now_ms();  // waiting for its turn counts towards the reply wait
    io.queue.push_back(index);
}

void read_some(Io &io, int index) {
    Connection &c = io.conns[index];
    const uint32_t room = uint32_t(sizeof c.buffer - 1) - c.held;
    ssize_t n = recv(c.fd, c.buffer + c.held, room, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {  // closed (or failed) before a whole line: no reply
        close_connection(c);
        return;
    }
    c.held += uint32_t(n);
    const int r = take_line(c, false);
    if (r < 0) {
        start_send(c, kTooLong, sizeof kTooLong - 1);
        pump_send(c);
    } else if (r > 0) {
        line_complete(io, index);
    } else if (c.held >= DBG_LINE_MAX && !c.full_since) {
        c.full_since = now_ms();
    }
}

void place_next(Io &io) {
    Slot *const s = slot.load();
    while (io.waiting < 0 && !io.queue.empty() && s) {
        const int index = io.queue.front();
        io.queue.pop_front();
        Connection &c = io.conns[index];
        if (c.phase != Connection::QUEUED) continue;
        std::lock_guard<std::mutex> lock(s->mutex);
        std::memcpy(s->request, c.buffer, c.held + 1);
        s->request[DBG_LINE_MAX] = '\0';
        s->state = 1;
        c.generation = ++s->generation;
        c.phase = Connection::WAITING;
        io.waiting = index;
        s->request_cv.notify_all();
    }
}

// The waiting connection's reply, when the emulation thread has finished
// it: copied out of the reply buffer (which the dispatcher leaves alone
// while the slot says "reply ready"), the slot freed, and only then sent.
void collect_reply(Io &io, bool give_up) {
    if (io.waiting < 0) return;
    Slot *const s = slot.load();
    Connection &c = io.conns[io.waiting];
    bool ready = false;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        ready = s->state == 2 && s->generation == c.generation;
        if (!ready && give_up) {
            // Given up: the request is withdrawn so that it is not served
            // later, and the generation moves on so that the reply of a
            // handler still running is dropped instead of reaching a later
            // client.
            s->state = 0;
            ++s->generation;
        }
    }
    if (!ready && !give_up) return;
    io.waiting = -1;
    if (!ready) {
        start_send(c, kBusy, sizeof kBusy - 1);
    } else {
        start_send(c, dbg_reply_buffer.data ? dbg_reply_buffer.data : "", size_t(dbg_reply_buffer.used));
        std::lock_guard<std::mutex> lock(s->mutex);
        s->state = 0;
    }
    pump_send(c);
}

void accept_some(Io &io) {
    for (;;) {
        int free_index = -1;
        for (int i = 0; i < kMaxConnections && free_index < 0; ++i)
            if (io.conns[i].phase == Connection::FREE) free_index = i;
        if (free_index < 0) return;  // the rest wait in the backlog
        int fd = accept4(dbg_server.listen_socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        Connection &c = io.conns[free_index];
        c.fd = fd;
        c.phase = Connection::READING;
        c.held = 0;
        c.accepted_at = now_ms();
        c.full_since = 0;
    }
}

// Deadlines: the whole line within the line deadline, the grace of a full
// line, the reply wait, the send limits and the drain.
void check_times(Io &io) {
    const uint64_t now = now_ms();
    for (int i = 0; i < kMaxConnections; ++i) {
        Connection &c = io.conns[i];
        switch (c.phase) {
        case Connection::READING:
            if (c.full_since && now - c.full_since >= kFullLineGraceMs && take_line(c, true) > 0) {
                line_complete(io, i);
            } else if (now - c.accepted_at >= dbg_server.line_deadline_ms.load()) {
                dbg_server.clients_dropped.fetch_add(1, std::memory_order_relaxed);
                start_send(c, kLineTimeout, sizeof kLineTimeout - 1);
                pump_send(c);
            }
            break;
        case Connection::QUEUED:
            // Its turn never came (the request ahead of it holds the slot).
            if (now - c.placed_at >= dbg_server.wait_limit_ms.load()) {
                start_send(c, kBusy, sizeof kBusy - 1);
                pump_send(c);
            }
            break;
        case Connection::WAITING:
            if (now - c.placed_at >= dbg_server.wait_limit_ms.load()) collect_reply(io, true);
            break;
        case Connection::SENDING:
            if (now - c.last_progress >= kSendStallMs || now - c.send_started >= kSendTotalMs) {
                dbg_server.send_stall_ms.fetch_add(now - c.send_started, std::memory_order_relaxed);
                dbg_server.clients_dropped.fetch_add(1, std::memory_order_relaxed);
                close_connection(c);
            }
            break;
        case Connection::DRAINING:
            if (now >= c.drain_until) close_connection(c);
            break;
        default:
            break;
        }
    }
}

void drain_some(Connection &c) {
    char scrap[4096];
    for (;;) {
        ssize_t n = recv(c.fd, scrap, sizeof scrap, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        close_connection(c);
        return;
    }
}

// Stopping: a reply that is ready (the "quit" command hands its reply over
// before it stops the server) and replies under way still go out, within
// the send limits; then every connection closes.
void flush_at_stop(Io &io) {
    collect_reply(io, false);
    const uint64_t start = now_ms();
    for (;;) {
        pollfd fds[kMaxConnections];
        int map[kMaxConnections];
        nfds_t n = 0;
        for (int i = 0; i < kMaxConnections; ++i)
            if (io.conns[i].phase == Connection::SENDING) {
                fds[n] = {io.conns[i].fd, POLLOUT, 0};
                map[n++] = i;
            }
        if (n == 0 || now_ms() - start > kSendTotalMs) break;
        poll(fds, n, 100);
        for (nfds_t k = 0; k < n; ++k)
            if (fds[k].revents) pump_send(io.conns[map[k]]);
        check_times(io);
    }
    for (Connection &c : io.conns)
        if (c.phase != Connection::FREE) close_connection(c);
}

void io_main() {
    platform_thread_set_name("psx-dbg-io");
    std::unique_ptr<Io> io(new (std::nothrow) Io);
    if (!io) return;
    pollfd fds[kMaxConnections + 3];
    int map[kMaxConnections + 3];
    while (dbg_server.running.load()) {
        nfds_t n = 0;
        fds[n] = {dbg_server.wake_fd, POLLIN, 0};
        map[n++] = -1;
        fds[n] = {dbg_server.reply_fd, POLLIN, 0};
        map[n++] = -2;
        fds[n] = {dbg_server.listen_socket, POLLIN, 0};
        map[n++] = -3;
        for (int i = 0; i < kMaxConnections; ++i) {
            const Connection &c = io->conns[i];
            short events = 0;
            if (c.phase == Connection::READING || c.phase == Connection::DRAINING) events = POLLIN;
            else if (c.phase == Connection::SENDING) events = POLLOUT;
            if (!events) continue;
            fds[n] = {c.fd, events, 0};
            map[n++] = i;
        }
        const uint32_t slice = dbg_server.wait_slice_ms.load();
        int r = poll(fds, n, int(slice < 100 ? slice : 100));
        if (r < 0 && errno != EINTR && errno != EAGAIN) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        for (nfds_t k = 0; r > 0 && k < n; ++k) {
            if (!fds[k].revents) continue;
            const int m = map[k];
            if (m == -1) {
                break;  // stopping: the loop condition ends it
            } else if (m == -2) {
                drain_fd(dbg_server.reply_fd);
                collect_reply(*io, false);
            } else if (m == -3) {
                accept_some(*io);
            } else {
                Connection &c = io->conns[m];
                if (c.fd != fds[k].fd) continue;  // closed and reused meanwhile
                if (c.phase == Connection::READING) read_some(*io, m);
                else if (c.phase == Connection::SENDING) pump_send(c);
                else if (c.phase == Connection::DRAINING) drain_some(c);
            }
        }
        collect_reply(*io, false);  // a wake-up may come before the request's placing is seen
        check_times(*io);
        place_next(*io);
    }
    flush_at_stop(*io);
}

IoThreadOwner::~IoThreadOwner() {
    if (thread.joinable()) dbg_server_stop();
}

}  // namespace

bool dbg_request_is_io_ping(const char *line) {
    const char *p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '{') return false;
    char name[64];
    return dbg_arg_str(line, "cmd", name, sizeof name) && std::strcmp(name, "ping") == 0;
}

int dbg_server_start(int port) {
    if (dbg_server.listen_socket != -1) return 0;
    if (port > 0) dbg_server.port = port;
    dbg_rings_read_start_switches();
    dbg_server.last_socket_error = 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        dbg_server.last_socket_error = errno;
        std::printf("quorvanix: debug server socket() FAILED\n");
        std::fflush(stdout);
        dbg_server_stop();
        return -1;
    }
    // SO_REUSEADDR lets a relaunched program take its port back while the
    // connections of the run before it sit in TIME_WAIT; on Linux a port
    // another socket listens on or holds without the option still makes
    // bind fail.
    const int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(dbg_server.port));
    if (dbg_server.port > 65535 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        dbg_server.last_socket_error = dbg_server.port > 65535 ? EINVAL : errno;
        std::printf("quorvanix: debug server bind(%d) FAILED\n", dbg_server.port);
        std::fflush(stdout);
        close(fd);
        dbg_server_stop();
        return -1;
    }
    if (listen(fd, 16) != 0 || !set_blocking(fd, false)) {
        dbg_server.last_socket_error = errno;
        close(fd);
        return -1;
    }
    dbg_server.listen_socket = fd;
    std::printf("quorvanix: debug server LISTENING on 127.0.0.1:%d\n", dbg_server.port);
    std::fflush(stdout);
    dbg_phase_sampler_start();

    {
        std::lock_guard<std::mutex> lock(slot_storage.mutex);
        slot_storage.state = 0;
        slot_storage.request[0] = '\0';
    }
    slot.store(&slot_storage);
    dbg_server.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    dbg_server.reply_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::free(dbg_reply_buffer.data);  // a buffer grown before the server started
    dbg_reply_buffer.data = static_cast<char *>(std::malloc(65536));
    if (dbg_reply_buffer.data && dbg_server.wake_fd >= 0 && dbg_server.reply_fd >= 0) {
        dbg_reply_buffer.data[0] = '\0';
        dbg_reply_buffer.used = 0;
        dbg_reply_buffer.capacity = 65536;
        dbg_server.running.store(1);
        try {
            io_thread.thread = std::thread(io_main);
        } catch (...) {
            dbg_server.running.store(0);
        }
    }
    if (!io_thread.thread.joinable()) {
        dbg_server_stop();
        return -1;
    }
    dbg_rings_allocate_and_arm();
    return 0;
}

void dbg_server_stop() {
    dbg_server.running.store(0);
    signal_fd(dbg_server.wake_fd);
    if (io_thread.thread.joinable()) io_thread.thread.join();
    dbg_phase_sampler_stop();
    if (dbg_server.wake_fd >= 0) {
        close(dbg_server.wake_fd);
        dbg_server.wake_fd = -1;
    }
    if (dbg_server.reply_fd >= 0) {
        close(dbg_server.reply_fd);
        dbg_server.reply_fd = -1;
    }
    if (dbg_server.listen_socket != -1) {
        close(dbg_server.listen_socket);
        dbg_server.listen_socket = -1;
    }
    if (slot.exchange(nullptr)) {
        // Anyone waiting for a request gives up now.
        std::lock_guard<std::mutex> lock(slot_storage.mutex);
        slot_storage.state = 0;
        ++slot_storage.wakes;
        slot_storage.request_cv.notify_all();
    }
    std::free(dbg_reply_buffer.data);
    dbg_reply_buffer = DbgReplyBuffer{};
}

void dbg_server_reset() {
    dbg_server_stop();
    record_reset(dbg_server);
}

void dbg_server_status(int *listening, int *port, int *last_error) {
    if (listening) *listening = dbg_server.listen_socket != -1 ? 1 : 0;
    if (port) *port = dbg_server.port;
    if (last_error) *last_error = dbg_server.last_socket_error;
}

uint64_t dbg_tcp_send_stall_ms() { return dbg_server.send_stall_ms.load(std::memory_order_relaxed); }
uint32_t dbg_tcp_clients_dropped() { return dbg_server.clients_dropped.load(std::memory_order_relaxed); }

void dbg_server_set_line_deadline(uint32_t ms) { dbg_server.line_deadline_ms.store(ms ? ms : 1); }

void dbg_server_set_reply_wait(uint32_t slice_ms, uint32_t limit_ms) {
    dbg_server.wait_slice_ms.store(slice_ms ? slice_ms : 1);
    dbg_server.wait_limit_ms.store(limit_ms ? limit_ms : 1);
}

bool dbg_slot_exists() { return slot.load() != nullptr; }

uint64_t dbg_slot_take(char *out) {
    Slot *const slot = ::slot.load();
    if (!slot) return 0;
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (slot->state != 1) return 0;
    std::memcpy(out, slot->request, DBG_LINE_MAX + 1);
    out[DBG_LINE_MAX] = '\0';
    // Taken: a later poll must not serve the same request again.
    slot->state = 3;
    return slot->generation;
}

bool dbg_slot_wait(int timeout_ms) {
    Slot *const slot = ::slot.load();
    if (!slot) return false;
    std::unique_lock<std::mutex> lock(slot->mutex);
    const uint64_t wakes = slot->wakes;
    if (slot->state != 1 && timeout_ms > 0)
        slot->request_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [slot, wakes] { return slot->state == 1 || slot->wakes != wakes; });
    return slot->state == 1;
}

void dbg_slot_wake() {
    Slot *const slot = ::slot.load();
    if (!slot) return;
    std::lock_guard<std::mutex> lock(slot->mutex);
    ++slot->wakes;
    slot->request_cv.notify_all();
}

void dbg_slot_reply_ready(uint64_t generation) {
    Slot *const slot = ::slot.load();
    if (!slot) return;
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (slot->state == 3 && slot->generation == generation) {
        slot->state = 2;
        signal_fd(dbg_server.reply_fd);
    }
}
