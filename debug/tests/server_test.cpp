// The socket side: requests answered by the socket thread itself, line
// framing, one connection at a time and the busy answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/machine/bus.h"
#include "core/machine/services.h"
#include "debug/dispatch.h"
#include "debug/phase.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "tools/debug_client/client.h"

namespace {

class DebugServer : public ::testing::Test {
protected:
    int port = 0;
    void SetUp() override {
        dbg_server_reset();
        port = free_loopback_port();
        ASSERT_EQ(dbg_server_start(port), 0);
    }
    void TearDown() override { dbg_server_reset(); }
};

std::string frame_line(int id) { return "{\"cmd\":\"frame\",\"id\":" + std::to_string(id) + "}"; }

TEST_F(DebugServer, QuotedPingIsAnsweredWithoutTheEmulationThread) {
    // Nobody polls: only the socket thread can answer.
    std::string reply = raw_exchange(port, "{\"cmd\":\"ping\",\"id\":5}\n");
    EXPECT_EQ(reply, "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    EXPECT_EQ(reply.size(), 48u);
}

TEST_F(DebugServer, BarePingReachesTheEmulationThread) {
    PollThread poller;
    std::string reply = raw_exchange(port, "ping\n");
    EXPECT_EQ(reply.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << reply;
    EXPECT_NE(reply.find("\"dispatch_miss_total\""), std::string::npos);
}

TEST_F(DebugServer, LineFraming) {
    PollThread poller;
    struct Case {
        const char *name;
        std::string bytes;
        std::string expect;
    };
    std::string pad8191 = "{\"cmd\":\"frame\",\"id\":31,\"pad\":\"";
    pad8191 += std::string(8191 - pad8191.size() - 2, 'x') + "\"}";
    ASSERT_EQ(pad8191.size(), 8191u);
    const Case cases[] = {
        {"line feed", frame_line(30) + "\n", "{\"id\":30,\"ok\":true,\"frame\":"},
        {"carriage return and line feed", frame_line(12) + "\r\n", "{\"id\":12,\"ok\":true,\"frame\":"},
        {"8191 characters without a line feed", pad8191, "{\"id\":31,\"ok\":true,\"frame\":"},
        {"8191 characters, carriage return and line feed", pad8191 + "\r\n", "{\"id\":31,\"ok\":true,\"frame\":"},
        {"bare name", "frame\n", "{\"id\":0,\"ok\":true,\"frame\":"},
    };
    for (const Case &c : cases) {
        std::string reply = raw_exchange(port, c.bytes);
        EXPECT_EQ(reply.rfind(c.expect, 0), 0u) << c.name << ": " << reply;
        EXPECT_EQ(reply.find('\n'), reply.size() - 1) << c.name << ": one line";
    }
}

// A line longer than 8191 characters is refused whole: nothing of it runs,
// however it is cut into segments and whether or not a line feed follows.
TEST_F(DebugServer, OverLongLinesAreRefusedWhole) {
    PollThread poller;
    mem_reset_with_rom(nullptr, 0);
    const std::string head = "{\"cmd\":\"write_ram\",\"id\":3,\"addr\":\"0x80001000\",\"val\":\"0x55\",\"pad\":\"";
    const std::string refused = "{\"id\":0,\"ok\":false,\"error\":\"request line longer than 8191 bytes\"}\n";
    std::string exactly8192 = head + std::string(8192 - head.size() - 2, 'y') + "\"}";
    ASSERT_EQ(exactly8192.size(), 8192u);
    const std::string cases[] = {
        head + std::string(9000, 'y') + "\"}\n",
        head + std::string(9000, 'y'),
        exactly8192 + "\n",
        head + std::string(100000, 'y') + "\"}\n",
    };
    for (const std::string &bytes : cases) {
        EXPECT_EQ(raw_exchange(port, bytes), refused) << bytes.size() << " bytes";
        EXPECT_EQ(mem_read8(0x80001000) & 0xFF, 0u) << "the cut prefix ran";
    }
    // The same request within the limit runs.
    EXPECT_EQ(raw_exchange(port, head + "\"}\n"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(mem_read8(0x80001000) & 0xFF, 0x55u);
}

// Only a request whose parsed "cmd" is "ping" is the socket thread's own
// ping: "ping" elsewhere in the line does not make a quit a ping.
TEST_F(DebugServer, APingElsewhereInTheLineIsNoPing) {
    PollThread poller;
    static std::atomic<int> exit_status;
    exit_status = -1;
    void (*const saved_exit)(int) = dbg_exit_hook;
    void (*const saved_stop)() = core_services.dbg_server_stop;
    dbg_exit_hook = [](int status) { exit_status = status; };
    core_services.dbg_server_stop = dbg_server_stop;
    std::string reply = raw_exchange(port, "{\"cmd\":\"quit\",\"note\":\"ping\"}\n");
    // The reply goes out while the server stops, just before the exit.
    for (int i = 0; i < 500 && exit_status.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dbg_exit_hook = saved_exit;
    core_services.dbg_server_stop = saved_stop;
    EXPECT_EQ(reply, "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(exit_status, 0) << "quit did not run";
    int listening = 1;
    dbg_server_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
    port = free_loopback_port();  // the old port's closed connections may still hold it
    ASSERT_EQ(dbg_server_start(port), 0);
    struct Case {
        const char *line;
        bool io_ping;
    } cases[] = {
        {"{\"cmd\":\"ping\",\"id\":5}\n", true},
        {" {\"id\":2,\"cmd\" : \"ping\"}\n", true},
        {"{\"cmd\":\"frame\",\"note\":\"ping\"}\n", false},
        {"{\"cmd\":\"frame\",\"\\\"ping\\\"\":1}\n", false},
        {"{\"cmd\":\"pingx\"}\n", false},
    };
    for (const Case &c : cases) {
        reply = raw_exchange(port, c.line);
        EXPECT_EQ(reply.find("\"io_thread\":true") != std::string::npos, c.io_ping) << c.line << reply;
    }
}

TEST_F(DebugServer, EmptyLineGetsNoReply) {
    PollThread poller;
    EXPECT_EQ(raw_exchange(port, "\n"), "");
    // The server still serves the next request.
    EXPECT_EQ(raw_exchange(port, frame_line(4) + "\n").rfind("{\"id\":4,", 0), 0u);
}

int connect_to(int port, int receive_buffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes the connection (or `timeout_ms`).
std::string read_to_close(int fd, int timeout_ms) {
    std::string out;
    char buf[512];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return out;
        out.append(buf, size_t(n));
    }
    return out + "<still open>";
}

// An idle client, one that stopped half-way through its line and one that
// dribbles a byte at a time hold nothing up: a client beside them is
// served at once, and each of them gets an error line and is closed when
// its line deadline passes.
TEST_F(DebugServer, SilentAndSlowClientsDoNotHoldUpOthers) {
    PollThread poller;
    dbg_server_set_line_deadline(700);
    const int idle = connect_to(port), half = connect_to(port), dribble = connect_to(port);
    ASSERT_GE(idle, 0);
    ASSERT_GE(half, 0);
    ASSERT_GE(dribble, 0);
    send(half, "{\"cmd\":", 7, MSG_NOSIGNAL);
    std::atomic<bool> stop_dribble{false};
    std::thread dribbler([&] {
        const char text[] = "{\"cmd\":\"frame\",\"pad\":\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
        for (size_t i = 0; i < sizeof text - 1 && !stop_dribble.load(); ++i) {
            if (send(dribble, text + i, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        const std::string reply = raw_exchange(port, frame_line(60 + i) + "\n", 1000);
        EXPECT_EQ(reply.rfind("{\"id\":" + std::to_string(60 + i) + ",\"ok\":true", 0), 0u) << reply;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(600));
    // Served while the three were still open, waiting for their lines.
    char probe;
    for (int fd : {idle, half}) {
        errno = 0;
        EXPECT_EQ(recv(fd, &probe, 1, MSG_DONTWAIT), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
    const std::string timed_out = "{\"id\":0,\"ok\":false,\"error\":\"request line not complete in time\"}\n";
    EXPECT_EQ(read_to_close(idle, 5000), timed_out);
    EXPECT_EQ(read_to_close(half, 5000), timed_out);
    EXPECT_EQ(read_to_close(dribble, 5000), timed_out);
    stop_dribble.store(true);
    dribbler.join();
    EXPECT_GE(dbg_tcp_clients_dropped(), 3u);
    close(idle);
    close(half);
    close(dribble);
    dbg_server_set_line_deadline(5000);
}

// A client that does not read its (large) reply stalls neither the
// emulation thread nor the next client.
TEST_F(DebugServer, ASlowReaderStallsNobody) {
    PollThread poller;
    mem_reset_with_rom(nullptr, 0);
    // A small receive window, so the 4 MiB reply cannot all sit in buffers.
    const int slow = connect_to(port, 4096);
    ASSERT_GE(slow, 0);
    const std::string dump = "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"0x80000000\",\"len\":2097152}\n";
    ASSERT_EQ(send(slow, dump.data(), dump.size(), MSG_NOSIGNAL), ssize_t(dump.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t0 = std::chrono::steady_clock::now();
    // A server blocked on the slow reader would leave this exchange without
    // a reply until its 3 s wait ends; the bound below leaves room for a
    // loaded sanitizer build, where the reply alone took a second.
    const std::string reply = raw_exchange(port, frame_line(9) + "\n", 3000);
    EXPECT_EQ(reply.rfind("{\"id\":9,\"ok\":true", 0), 0u) << reply;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    // The slow reader still gets its whole reply when it reads.
    const std::string big = read_to_close(slow, 10000);
    EXPECT_EQ(big.rfind("{\"id\":1,\"ok\":true", 0), 0u) << big.substr(0, 80);
    EXPECT_EQ(big.find('\n'), big.size() - 1);
    EXPECT_GT(big.size(), 4000000u);
    close(slow);
}

TEST_F(DebugServer, SilentEmulationThreadGetsTheBusyAnswer) {
    dbg_server_set_reply_wait(10, 50);
    std::string reply = raw_exchange(port, frame_line(7) + "\n");
    EXPECT_EQ(reply, "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    // The abandoned request is withdrawn: when polling resumes, the next
    // client gets its own reply, not the stale one.
    dbg_server_set_reply_wait(1000, 30000);
    PollThread poller;
    reply = raw_exchange(port, frame_line(8) + "\n");
    EXPECT_EQ(reply.rfind("{\"id\":8,", 0), 0u) << reply;
}

TEST_F(DebugServer, StartTwiceStopTwiceAndStatus) {
    int listening = 0, p = 0, error = -1;
    dbg_server_status(&listening, &p, &error);
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(p, port);
    EXPECT_EQ(dbg_server_start(port + 1), 0);  // already running: nothing changes
    dbg_server_status(nullptr, &p, nullptr);
    EXPECT_EQ(p, port);
    dbg_server_stop();
    dbg_server_stop();
    dbg_server_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
    EXPECT_TRUE(raw_exchange(port, "frame\n", 500).empty());
}

// The reset stops the server and forgets what the run left behind: the
// stored port, the last socket error and the dropped-client count.
TEST_F(DebugServer, ResetForgetsThePortAndTheCounters) {
    dbg_server_set_line_deadline(50);
    const int fd = connect_to(port);  // says nothing: dropped at the deadline
    ASSERT_GE(fd, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dbg_tcp_clients_dropped() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    close(fd);
    EXPECT_GT(dbg_tcp_clients_dropped(), 0u);
    dbg_server_reset();
    int listening = 1, p = 0, error = -1;
    dbg_server_status(&listening, &p, &error);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(p, DBG_DEFAULT_PORT);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(dbg_tcp_clients_dropped(), 0u);
    EXPECT_EQ(dbg_tcp_send_stall_ms(), 0u);
}

// The phase sampler is the server's thread: it samples while the server
// runs and is gone once the server stops.
TEST_F(DebugServer, ThePhaseSamplerRunsOnlyWhileTheServerDoes) {
    EXPECT_TRUE(dbg_phase_sampler_running());
    const uint64_t first = dbg_phase_samples_total();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dbg_phase_samples_total() == first && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(dbg_phase_samples_total(), first);
    dbg_server_stop();
    EXPECT_FALSE(dbg_phase_sampler_running());
    const uint64_t stopped = dbg_phase_samples_total();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dbg_phase_samples_total(), stopped);
    // A second start brings it back.
    ASSERT_EQ(dbg_server_start(port), 0);
    EXPECT_TRUE(dbg_phase_sampler_running());
}

// A relaunched program takes its port back while the connections the run
// before it closed itself still sit in TIME_WAIT.
TEST_F(DebugServer, ThePortIsTakenAgainWhileOldConnectionsWait) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // accepted by the server
    dbg_server_stop();  // the server closes its side first
    close(fd);
    EXPECT_EQ(dbg_server_start(port), 0);
    int listening = 0;
    dbg_server_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 1);
}

TEST(DebugServerBind, PortInUseIsRefused) {
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t len = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len);
    int port = ntohs(a.sin_port);
    testing::internal::CaptureStdout();
    EXPECT_NE(dbg_server_start(port), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("quorvanix: debug server bind(" + std::to_string(port) + ") FAILED"), std::string::npos) << out;
    int listening = 1, error = 0;
    dbg_server_status(&listening, nullptr, &error);
    EXPECT_EQ(listening, 0);
    EXPECT_NE(error, 0);
    close(holder);
}

TEST_F(DebugServer, ClientLibraryRoundTrip) {
    PollThread poller;
    std::string reply, error;
    ASSERT_TRUE(dbg_client_request(port, "{\"cmd\":\"nosuch\",\"id\":-3}", 5000, &reply, &error)) << error;
    EXPECT_EQ(reply, "{\"id\":-3,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_FALSE(dbg_client_request(0, "ping", 100, &reply, &error));
    EXPECT_EQ(error, "port out of range");
}

}  // namespace

namespace {

// The emulation thread can sleep on the slot: the socket thread's placing of
// a request wakes it, and the very next poll answers, with no interval.
TEST_F(DebugServer, AWaitingEmulationThreadIsWokenByTheRequestAndOnePollAnswers) {
    EXPECT_FALSE(dbg_slot_wait(0));  // nothing pending: no wait at all
    auto client = std::async(std::launch::async, [&] { return raw_exchange(port, frame_line(41) + "\n", 60000); });
    ASSERT_TRUE(dbg_slot_wait(60000));
    dbg_poll();
    const std::string reply = client.get();
    EXPECT_EQ(reply.rfind("{\"id\":41,\"ok\":true", 0), 0u) << reply;
    // Answered: nothing is pending any more.
    EXPECT_FALSE(dbg_slot_wait(1));
}

TEST_F(DebugServer, AWaitOnTheSlotEndsWhenWoken) {
    auto waiter = std::async(std::launch::async, [] { return dbg_slot_wait(600000); });
    // The waiter may not be waiting yet when the first wake-up comes: wake
    // until it returns.
    std::future_status status = std::future_status::timeout;
    for (int i = 0; i < 3000 && status != std::future_status::ready; ++i) {
        dbg_slot_wake();
        status = waiter.wait_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_FALSE(waiter.get());  // woken, no request
}

// A stop while a client is half-way through its line closes that connection
// without a reply and leaves the server off.
TEST_F(DebugServer, StopDuringAPartialLineClosesTheConnection) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    const char partial[] = "{\"cmd\":\"fra";
    ASSERT_EQ(send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL), ssize_t(sizeof partial - 1));
    dbg_server_stop();
    char buf[64];
    // Closed (or reset, when the stop came before the accept), never a reply.
    EXPECT_LE(recv(fd, buf, sizeof buf, 0), 0);
    close(fd);
    int listening = 1;
    dbg_server_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
}

}  // namespace

namespace {

// A thread still waiting on the slot when the server stops is released and
// finds no request; nothing it holds goes away under it.
TEST(DebugServerStop, ReleasesAThreadWaitingOnTheSlot) {
    const int port = free_loopback_port();
    ASSERT_EQ(dbg_server_start(port), 0);
    auto waiter = std::async(std::launch::async, [] { return dbg_slot_wait(600000); });
    // Stop only once the waiter is inside its wait: it has not returned yet.
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    dbg_server_stop();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    EXPECT_FALSE(dbg_slot_exists());
    EXPECT_FALSE(dbg_slot_wait(10));
}

}  // namespace
