// The owner of the threads start-up starts: a start-up that ends by a
// return after the debug server started leaves none of its threads behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/machine/services.h"
#include "debug/phase.h"
#include "debug/server.h"
#include "debug/services.h"
#include "host/startup_threads.h"

namespace {

// Linux lists one directory per live thread under /proc/self/task, so the count includes the
// calling thread. The tests therefore compare two counts and do not expect a fixed number.
size_t thread_count() {
    size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
    return n;
}

// Port 0, left by the zeroed address, makes the kernel pick a free port, which getsockname reads
// back. The socket is closed before returning so that the server can bind the number. A result of
// 0 means that a step failed.
int unused_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// The socket thread's own answer to a quoted ping, or empty when nothing
// listens on `port`.
std::string io_ping(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    std::string reply;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        const char line[] = "{\"cmd\":\"ping\",\"id\":3}\n";
        // The size less one leaves out the string's terminating NUL, so the request ends with its
        // newline.
        if (send(fd, line, sizeof line - 1, 0) == ssize_t(sizeof line - 1)) {
            char b[256];
            // Reads until the peer closes the connection or an error occurs, so a reply split over
            // several reads comes back whole.
            for (ssize_t got; (got = recv(fd, b, sizeof b, 0)) > 0;) reply.append(b, size_t(got));
        }
    }
    if (fd >= 0) close(fd);
    return reply;
}

class StartupThreads : public ::testing::Test {
protected:
    std::string saved_switch;
    // Tells an unset variable from one set to an empty string, so that TearDown can restore either
    // state.
    bool had_switch = false;
    void SetUp() override {
        if (const char *v = std::getenv("PSX_DEBUG_SERVER")) {
            had_switch = true;
            saved_switch = v;
        }
        debug_install_services();
    }
    void TearDown() override {
        // Runs even when an ASSERT ended the test body early, so a server left running does not
        // reach the next test.
        dbg_server_stop();
        if (had_switch) setenv("PSX_DEBUG_SERVER", saved_switch.c_str(), 1);
        else unsetenv("PSX_DEBUG_SERVER");
    }
};

// A stand-in for start-up: starts the debug server, then fails.
int start_then_fail(HostStartupThreads &threads, int port, int *listening_at_failure) {
    threads.debug_server_apply(port);
    // Read before the return, while the caller's object still owns the threads, so it shows the
    // state at the moment of failure.
    core_services.dbg_server_status(listening_at_failure, nullptr, nullptr);
    return 1;
}

TEST_F(StartupThreads, AFailedStartUpAfterTheDebugServerStartedLeavesNoThreadOfIt) {
    setenv("PSX_DEBUG_SERVER", "1", 1);
    const int port = unused_port();
    ASSERT_GT(port, 0);
    const size_t before = thread_count();
    int listening = 0;
    size_t while_up = 0;
    std::string answer;
    {
        // The inner block ends this object's lifetime: the checks after it see what its destructor
        // left, those inside see the running server.
        HostStartupThreads threads;
        EXPECT_EQ(start_then_fail(threads, port, &listening), 1);
        EXPECT_TRUE(threads.debug_server);
        while_up = thread_count();
        answer = io_ping(port);
    }
    EXPECT_EQ(listening, 1);
    EXPECT_NE(answer.find("\"io_thread\":true"), std::string::npos) << answer;
    // The socket thread and the phase sampler ran while the server was up.
    EXPECT_GE(while_up, before + 2);
    // The variable still holds 1 from the failed start, so a 0 here must come from this call.
    core_services.dbg_server_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
    EXPECT_FALSE(dbg_phase_sampler_running());
    EXPECT_EQ(thread_count(), before);
    EXPECT_EQ(io_ping(port), "");
}

TEST_F(StartupThreads, NothingStartedNothingStopped) {
    setenv("PSX_DEBUG_SERVER", "0", 1);
    const size_t before = thread_count();
    {
        HostStartupThreads threads;
        // Starts at -1, so the 0 expected below proves that the status call wrote it.
        int listening = -1;
        EXPECT_EQ(start_then_fail(threads, unused_port(), &listening), 1);
        EXPECT_EQ(listening, 0);
        EXPECT_FALSE(threads.debug_server);
        EXPECT_FALSE(threads.watchdog);
    }
    EXPECT_EQ(thread_count(), before);
}

}  // namespace
