// Helpers of the debug server tests: a free loopback port, raw socket
// exchanges, and a stand-in emulation thread that polls.
#pragma once
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

int free_loopback_port();
// Connects, sends `bytes` as they are (no line feed added), and reads until
// the server closes. Empty on connection failure.
std::string raw_exchange(int port, const std::string &bytes, int timeout_ms = 10000);
// Runs the reply text of the last dispatch (after dbg_dispatch_line).
std::string last_reply();
// Dispatches one request line and gives back its reply.
std::string dispatch_reply(const std::string &line);
// The raw text of member `key` of a reply, searched from `from`: a string
// with its quotes, an array with its brackets, or a number or literal;
// "<absent>" when the reply has no such member.
std::string reply_member(const std::string &reply, const std::string &key, size_t from = 0);
// The text of string member `key` of a reply without its quotes; empty when
// the reply has no such member.
std::string reply_error(const std::string &reply, const char *key = "error");

// Sends one request line to the server on `port` and gives back its reply
// (a failed exchange is a test failure).
std::string loopback_ask(int port, const std::string &line);
// Brackets and braces balance outside strings and no list ends in a comma:
// a cheap structural check of replies built from pieces.
bool json_balanced(const std::string &text);
// How many times `needle` occurs in `text`.
size_t count_of(const std::string &text, const std::string &needle);

struct PollThread {
    std::atomic<bool> stop{false};
    std::thread thread;
    PollThread();
    ~PollThread();
};
