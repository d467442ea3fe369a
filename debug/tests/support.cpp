#include "debug/tests/support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "debug/dispatch.h"
#include "debug/server.h"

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
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    close(fd);
    return out;
}

std::string last_reply() {
    return dbg_reply_buffer.data ? std::string(dbg_reply_buffer.data, dbg_reply_buffer.used) : std::string();
}

PollThread::PollThread() {
    thread = std::thread([this] {
        while (!stop.load()) {
            dbg_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

PollThread::~PollThread() {
    stop.store(true);
    thread.join();
}

std::string dispatch_reply(const std::string &line) {
    dbg_dispatch_line(line.c_str());
    return last_reply();
}

std::string reply_member(const std::string &reply, const std::string &key, size_t from) {
    const std::string k = "\"" + key + "\":";
    size_t at = reply.find(k, from);
    if (at == std::string::npos) return "<absent>";
    at += k.size();
    size_t end = at;
    if (at < reply.size() && reply[at] == '"') {
        end = at + 1;
        while (end < reply.size() && reply[end] != '"') end += reply[end] == '\\' ? 2 : 1;
        ++end;
    } else if (at < reply.size() && reply[at] == '[') {
        end = reply.find(']', at);
        end = end == std::string::npos ? reply.size() : end + 1;
    } else {
        while (end < reply.size() && reply[end] != ',' && reply[end] != '}' && reply[end] != ']') ++end;
    }
    return reply.substr(at, std::min(end, reply.size()) - at);
}
