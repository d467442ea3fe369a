// qv-debug: sends one request to a running quorvanix debug server and
// prints the reply.
//   qv-debug [--port N] [--timeout-ms N] '{"cmd":"ping","id":1}'
// Without a request argument, every line of standard input is sent as its
// own request. The exit status is 0 when every reply arrived.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/debug_client/client.h"
#include "base/env_switch.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: qv-debug [--port N] [--timeout-ms N] [request-json]\n");
    return 2;
}

bool number(const char *text, long lo, long hi, long *out) {
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    long port = 4370, timeout = 35000;
    if (const char *env = env_raw("QV_DEBUG_PORT"))
        if (!number(env, 1, 65535, &port)) return usage();
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            if (!number(argv[++i], 1, 65535, &port)) return usage();
        } else if (std::strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc) {
            if (!number(argv[++i], 1, 3600000, &timeout)) return usage();
        } else if (std::strcmp(argv[i], "--help") == 0) {
            return usage();
        } else {
            break;
        }
    }
    auto run = [&](const std::string &line) {
        std::string reply, error;
        if (!dbg_client_request(int(port), line, int(timeout), &reply, &error)) {
            std::fprintf(stderr, "qv-debug: %s\n", error.c_str());
            return false;
        }
        std::fwrite(reply.data(), 1, reply.size(), stdout);
        std::fflush(stdout);
        return true;
    };
    if (i < argc) {
        if (i + 1 != argc) return usage();
        return run(argv[i]) ? 0 : 1;
    }
    bool ok = true;
    std::string line;
    while (std::getline(std::cin, line))
        if (!line.empty()) ok = run(line) && ok;
    return ok ? 0 : 1;
}
