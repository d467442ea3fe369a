// The socket side: requests answered by the socket thread itself, line
// framing, one connection at a time and the busy answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "debug/dispatch.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "tools/debug_client/client.h"

namespace {

class DebugServer : public ::testing::Test {
protected:
    int port = 0;
    void SetUp() override {
        port = free_loopback_port();
        dbg_server_set_reply_wait(1000, 30000);
        ASSERT_EQ(dbg_server_start(port), 0);
    }
    void TearDown() override {
        dbg_server_stop();
        dbg_server_set_reply_wait(1000, 30000);
    }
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
    // Longer than a line: cut at 8191 characters; the id still comes first.
    std::string pad9000 = "{\"cmd\":\"frame\",\"id\":32,\"pad\":\"" + std::string(9000, 'y');
    const Case cases[] = {
        {"line feed", frame_line(30) + "\n", "{\"id\":30,\"ok\":true,\"frame\":"},
        {"carriage return and line feed", frame_line(12) + "\r\n", "{\"id\":12,\"ok\":true,\"frame\":"},
        {"8191 characters without a line feed", pad8191, "{\"id\":31,\"ok\":true,\"frame\":"},
        {"over-long line", pad9000, "{\"id\":32,\"ok\":true,\"frame\":"},
        {"bare name", "frame\n", "{\"id\":0,\"ok\":true,\"frame\":"},
    };
    for (const Case &c : cases) {
        std::string reply = raw_exchange(port, c.bytes);
        EXPECT_EQ(reply.rfind(c.expect, 0), 0u) << c.name << ": " << reply;
        EXPECT_EQ(reply.back(), '\n') << c.name;
    }
}

TEST_F(DebugServer, EmptyLineGetsNoReply) {
    PollThread poller;
    EXPECT_EQ(raw_exchange(port, "\n"), "");
    // The server still serves the next request.
    EXPECT_EQ(raw_exchange(port, frame_line(4) + "\n").rfind("{\"id\":4,", 0), 0u);
}

TEST_F(DebugServer, SecondConnectionWaitsForTheFirst) {
    PollThread poller;
    int first = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    ASSERT_EQ(connect(first, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    send(first, "{\"cmd\":", 7, MSG_NOSIGNAL);  // no line feed yet: the socket thread keeps reading
    auto second = std::async(std::launch::async, [&] { return raw_exchange(port, frame_line(2) + "\n"); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(600)), std::future_status::timeout)
        << "the second client was served while the first was still open";
    close(first);
    std::string reply = second.get();
    EXPECT_EQ(reply.rfind("{\"id\":2,", 0), 0u) << reply;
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
