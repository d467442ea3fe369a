// Socket side of the debug server: listening socket, the "psx-dbg-io"
// thread, the request slot and the reply hand-over.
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
#include <mutex>
#include <thread>

#include "debug/phase.h"
#include "debug/rings.h"
#include "platform/thread_name.h"

DbgReplyBuffer dbg_reply_buffer;

namespace {

constexpr char kIoPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

int listen_socket = -1;
// Written by stop: wakes the socket thread out of its waits at once, so a
// stop never sits out a poll interval.
int wake_fd = -1;
int server_port = DBG_DEFAULT_PORT;
int last_socket_error = 0;
std::atomic<int> running{0};
std::atomic<uint64_t> send_stall_ms{0};
uint32_t clients_dropped = 0;
std::atomic<uint32_t> wait_slice_ms{1000};
std::atomic<uint32_t> wait_limit_ms{30000};

// The request slot. `generation` numbers requests so that a reply the
// socket thread stopped waiting for never reaches a later connection.
struct Slot {
    std::mutex mutex;
    std::condition_variable request_cv;
    std::condition_variable reply_cv;
    int state = 0;  // 0 idle, 1 request ready, 2 reply ready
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

// Sends every byte: 2 s per blocked send, 15 s in total. 0 or -1.
int send_all(int fd, const char *bytes, uint64_t length) {
    uint64_t start = now_ms();
    set_blocking(fd, true);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int result = 0;
    while (length > 0) {
        if (now_ms() - start > 15000) {
            result = -1;
            break;
        }
        size_t chunk = length > 1048576 ? 1048576 : size_t(length);
        ssize_t n = send(fd, bytes, chunk, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            result = -1;
            break;
        }
        bytes += n;
        length -= uint64_t(n);
    }
    set_blocking(fd, false);
    send_stall_ms.fetch_add(now_ms() - start, std::memory_order_relaxed);
    return result;
}

// 1 readable, 0 time-out (or interrupted), -1 error, -2 woken by stop.
int wait_readable(int fd, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const nfds_t n = wake_fd >= 0 ? 2 : 1;
    int r = poll(fds, n, timeout_ms);
    if (r < 0) return (errno == EINTR || errno == EAGAIN) ? 0 : -1;
    if (r == 0) return 0;
    if (n == 2 && (fds[1].revents & POLLIN)) return -2;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return 1;
    return fds[0].revents & POLLNVAL ? -1 : 0;
}

// Reads one request line; false when the connection closes without one.
bool read_line(int fd, char *line) {
    char buf[DBG_LINE_MAX + 1];
    uint32_t held = 0;
    while (running.load() && held < DBG_LINE_MAX) {
        int r = wait_readable(fd, 200);
        if (r < 0) return false;  // error, or the server stops
        if (r == 0) continue;
        ssize_t n = recv(fd, buf + held, DBG_LINE_MAX - held, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        held += uint32_t(n);
        buf[held] = '\0';
        if (char *lf = static_cast<char *>(std::memchr(buf, '\n', held))) {
            *lf = '\0';
            held = uint32_t(lf - buf);
            if (held > 0 && buf[held - 1] == '\r') buf[--held] = '\0';
            std::memcpy(line, buf, held + 1);
            return running.load() != 0;
        }
    }
    if (!running.load()) return false;
    buf[held] = '\0';
    if (held > 0 && buf[held - 1] == '\r') buf[--held] = '\0';
    std::memcpy(line, buf, held + 1);
    return true;
}

void serve_connection(int fd) {
    Slot *const slot = ::slot.load();
    char line[DBG_LINE_MAX + 1];
    if (!read_line(fd, line)) return;
    if (std::strstr(line, "\"ping\"")) {
        send_all(fd, kIoPong, sizeof kIoPong - 1);
        return;
    }
    std::unique_lock<std::mutex> lock(slot->mutex);
    std::memcpy(slot->request, line, DBG_LINE_MAX + 1);
    slot->request[DBG_LINE_MAX] = '\0';
    slot->state = 1;
    uint64_t generation = ++slot->generation;
    slot->request_cv.notify_all();
    uint32_t waited = 0;
    uint32_t slice = wait_slice_ms.load(), limit = wait_limit_ms.load();
    while (slot->state != 2 && running.load()) {
        if (slot->reply_cv.wait_for(lock, std::chrono::milliseconds(slice)) == std::cv_status::timeout) {
            waited += slice;
            if (waited >= limit) break;
        }
    }
    if (slot->state == 2 && slot->generation == generation) {
        if (dbg_reply_buffer.used > 0) send_all(fd, dbg_reply_buffer.data, dbg_reply_buffer.used);
        slot->state = 0;
    } else {
        // Given up (or stopping): the request is withdrawn so that it is not
        // served later, and the generation moves on so that the reply of a
        // handler still running is dropped instead of reaching a later client.
        slot->state = 0;
        ++slot->generation;
        send_all(fd, kBusy, sizeof kBusy - 1);
    }
}

void io_main() {
    platform_thread_set_name("psx-dbg-io");
    while (running.load()) {
        int r = wait_readable(listen_socket, 200);
        if (r == 0 || r == -2) continue;  // -2: stopping, the loop ends
        if (r < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        int fd = accept(listen_socket, nullptr, nullptr);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (!set_blocking(fd, true)) {
            close(fd);
            continue;
        }
        serve_connection(fd);
        close(fd);
    }
}

IoThreadOwner::~IoThreadOwner() {
    if (thread.joinable()) dbg_server_stop();
}

}  // namespace

int dbg_server_start(int port) {
    if (listen_socket != -1) return 0;
    if (port > 0) server_port = port;
    dbg_rings_read_start_switches();
    last_socket_error = 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        last_socket_error = errno;
        std::printf("quorvanix: debug server socket() FAILED\n");
        std::fflush(stdout);
        dbg_server_stop();
        return -1;
    }
    // No SO_REUSEADDR: a port another process holds makes bind fail.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(server_port));
    if (server_port > 65535 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        last_socket_error = server_port > 65535 ? EINVAL : errno;
        std::printf("quorvanix: debug server bind(%d) FAILED\n", server_port);
        std::fflush(stdout);
        close(fd);
        dbg_server_stop();
        return -1;
    }
    if (listen(fd, 16) != 0 || !set_blocking(fd, false)) {
        last_socket_error = errno;
        close(fd);
        return -1;
    }
    listen_socket = fd;
    std::printf("quorvanix: debug server LISTENING on 127.0.0.1:%d\n", server_port);
    std::fflush(stdout);
    dbg_phase_sampler_start();

    {
        std::lock_guard<std::mutex> lock(slot_storage.mutex);
        slot_storage.state = 0;
        slot_storage.request[0] = '\0';
    }
    slot.store(&slot_storage);
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::free(dbg_reply_buffer.data);  // a buffer grown before the server started
    dbg_reply_buffer.data = static_cast<char *>(std::malloc(65536));
    if (dbg_reply_buffer.data && wake_fd >= 0) {
        dbg_reply_buffer.data[0] = '\0';
        dbg_reply_buffer.used = 0;
        dbg_reply_buffer.capacity = 65536;
        running.store(1);
        try {
            io_thread.thread = std::thread(io_main);
        } catch (...) {
            running.store(0);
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
    running.store(0);
    if (wake_fd >= 0) {
        const uint64_t one = 1;
        ssize_t written = write(wake_fd, &one, sizeof one);
        (void)written;  // a full counter is already a wake-up
    }
    if (io_thread.thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(slot_storage.mutex);
            slot_storage.reply_cv.notify_all();
        }
        io_thread.thread.join();
    }
    if (wake_fd >= 0) {
        close(wake_fd);
        wake_fd = -1;
    }
    if (listen_socket != -1) {
        close(listen_socket);
        listen_socket = -1;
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

void dbg_server_status(int *listening, int *port, int *last_error) {
    if (listening) *listening = listen_socket != -1 ? 1 : 0;
    if (port) *port = server_port;
    if (last_error) *last_error = last_socket_error;
}

uint64_t dbg_tcp_send_stall_ms() { return send_stall_ms.load(std::memory_order_relaxed); }
uint32_t dbg_tcp_clients_dropped() { return clients_dropped; }

void dbg_server_set_reply_wait(uint32_t slice_ms, uint32_t limit_ms) {
    wait_slice_ms.store(slice_ms ? slice_ms : 1);
    wait_limit_ms.store(limit_ms ? limit_ms : 1);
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
        slot->reply_cv.notify_all();
    }
}
