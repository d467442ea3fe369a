/*
 * Drives the debug server from tests by two routes and picks its replies apart as plain text.
 * dispatch_reply runs a line on the calling thread and reads the shared reply buffer, while the
 * socket helpers need a started server and a PollThread to carry out the requests. The reply
 * readers search for quoted keys and do not parse JSON, so they suit the compact form the server
 * writes. Linking this code also registers a test environment that sets the output folder before
 * the first test runs.
 */
#include "debug/tests/support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "debug/dispatch.h"
#include "debug/output_file.h"
#include "debug/server.h"
#include "tools/debug_client/client.h"

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning, so the port is free but not reserved, and the caller should start its
// server promptly.
int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

std::string raw_exchange(int port, const std::string &bytes, int timeout_ms) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return "";
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test program.
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop look at the deadline again even when the
        // server stays silent.
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Zero means the server closed and a negative value is an error. Both end the read with
        // what has arrived so far, as the deadline does.
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    close(fd);
    return out;
}

std::string last_reply() {
    // The length comes from `used`, so the buffer needs no terminator. A null buffer is caught
    // because a string cannot be built from a null pointer.
    return dbg_reply_buffer.data ? std::string(dbg_reply_buffer.data, dbg_reply_buffer.used) : std::string();
}

PollThread::PollThread() {
    // Started in the body, when `stop` is already initialised, because the new thread reads it at
    // once.
    thread = std::thread([this] {
        // Sleeps until the socket thread places a request, like a halted
        // machine does; the short time-out covers a server started later.
        while (!stop.load()) {
            dbg_poll();
            if (!dbg_slot_exists()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else dbg_slot_wait(20);
        }
    });
}

PollThread::~PollThread() {
    // The flag goes up before the wake, so the woken thread finds it set and leaves its loop. The
    // join must finish before the members are destroyed, since the thread uses them.
    stop.store(true);
    dbg_slot_wake();
    thread.join();
}

std::string dispatch_reply(const std::string &line) {
    dbg_dispatch_line(line.c_str());
    return last_reply();
}

std::string reply_error(const std::string &reply, const char *key) {
    const std::string k = std::string("\"") + key + "\":\"";
    size_t at = reply.find(k);
    if (at == std::string::npos) return "";
    at += k.size();
    // The text ends at the next quote, even an escaped one. Without a closing quote the length is
    // huge and substr cuts it to the rest of the reply.
    return reply.substr(at, reply.find('"', at) - at);
}

std::string reply_member(const std::string &reply, const std::string &key, size_t from) {
    const std::string k = "\"" + key + "\":";
    size_t at = reply.find(k, from);
    if (at == std::string::npos) return "<absent>";
    at += k.size();
    size_t end = at;
    if (at < reply.size() && reply[at] == '"') {
        // Starts behind the opening quote. A backslash steps over two characters, so an escaped
        // quote does not end the value.
        end = at + 1;
        while (end < reply.size() && reply[end] != '"') end += reply[end] == '\\' ? 2 : 1;
        ++end;
    } else if (at < reply.size() && reply[at] == '[') {
        end = reply.find(']', at);
        end = end == std::string::npos ? reply.size() : end + 1;
    } else {
        while (end < reply.size() && reply[end] != ',' && reply[end] != '}' && reply[end] != ']') ++end;
    }
    // An unterminated string can push `end` past the text, hence the min.
    return reply.substr(at, std::min(end, reply.size()) - at);
}

std::string loopback_ask(int port, const std::string &line) {
    std::string reply, error;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(dbg_client_request(port, line, 20000, &reply, &error)) << line << ": " << error;
    return reply;
}

// Braces and brackets are counted separately, so this compares their numbers and not how they
// nest.
bool json_balanced(const std::string &text) {
    int brace = 0, bracket = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{') ++brace;
        else if (c == '}') --brace;
        else if (c == '[') ++bracket;
        else if (c == ']') --bracket;
        // Stops at a closer without an opener; otherwise "}{" would come out even at the end.
        if (brace < 0 || bracket < 0) return false;
        if ((c == '}' || c == ']') && i > 0) {
            // Steps back over spaces and line feeds, so "[1, ]" is refused just like "[1,]".
            size_t j = i - 1;
            while (j > 0 && (text[j] == '\n' || text[j] == ' ')) --j;
            if (text[j] == ',') return false;
        }
    }
    return brace == 0 && bracket == 0 && !in_string;
}

size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

namespace {

// Debug commands write only inside their diagnostics folder: in these tests
// that is the system's temporary folder, where each test keeps its own
// folder or file names.
struct DebugOutputFolder : ::testing::Environment {
    void SetUp() override { dbg_output_dir_set(std::filesystem::temp_directory_path().string()); }
};
// The pointer exists so that its initialiser registers the environment before main runs the tests.
// GoogleTest owns the object and deletes it.
[[maybe_unused]] ::testing::Environment *const debug_output_folder =
    ::testing::AddGlobalTestEnvironment(new DebugOutputFolder);

}  // namespace
