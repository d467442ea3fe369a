#include "tools/debug_client/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

bool dbg_client_request(int port, const std::string &line, int timeout_ms, std::string *reply, std::string *error) {
    auto fail = [&](const std::string &text) {
        if (error) *error = text;
        return false;
    };
    if (port <= 0 || port > 65535) return fail("port out of range");
    Fd s{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    if (connect(s.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return fail(std::string("connect: ") + std::strerror(errno));
    std::string text = line;
    if (text.empty() || text.back() != '\n') text += '\n';
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(s.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return fail(std::string("send: ") + std::strerror(errno));
        sent += size_t(n);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out;
    char buf[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail("timed out waiting for the reply");
        pollfd p{s.fd, POLLIN, 0};
        int r = poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        ssize_t n = recv(s.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::string("recv: ") + std::strerror(errno));
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    if (reply) *reply = out;
    return true;
}

std::string dbg_json_member(const std::string &json, const std::string &name) {
    const std::string key = "\"" + name + "\":";
    size_t at = json.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    if (at < json.size() && json[at] == '"') {
        size_t end = json.find('"', at + 1);
        return end == std::string::npos ? "" : json.substr(at + 1, end - at - 1);
    }
    size_t end = json.find_first_of(",}]", at);
    return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

namespace {

// Whether a loopback port can be bound now (nobody holds it, listening or
// not): the check the server's own bind makes, without SO_REUSEADDR so a
// port a closing connection still holds is passed over too.
bool port_free(int port) {
    Fd s{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

// The ports the system hands out to outgoing connections start here; a port
// guessed from that range may be taken by some connection between the guess
// and the child's bind, so guesses stay below it.
unsigned ephemeral_start() {
    unsigned lo = 32768, hi = 60999;
    if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%u %u", &lo, &hi) != 2) lo = 32768;
        std::fclose(f);
    }
    return lo > 22000 && lo <= 65535 ? lo : 32768;
}

}  // namespace

int dbg_client_unused_port(unsigned salt) {
    const unsigned span = ephemeral_start() - 20000;
    for (unsigned attempt = 0; attempt < 20; ++attempt) {
        int port = 20000 + int((unsigned(getpid()) * 7919u + attempt * 104729u + salt) % span);
        std::string reply, error;
        if (port_free(port) && !dbg_client_request(port, "ping", 200, &reply, &error)) return port;
    }
    return 20000 + int(salt % 1000u);
}
