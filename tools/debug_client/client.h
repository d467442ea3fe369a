// Client of the loopback debug server: one request line per connection,
// the reply read until the server closes the connection.
#pragma once
#include <string>

// Sends `line` (a line feed is added when missing) to 127.0.0.1:port and
// reads the whole reply. False with `error` set when the connection fails
// or the reply does not arrive within timeout_ms.
bool dbg_client_request(int port, const std::string &line, int timeout_ms, std::string *reply, std::string *error);

// The value of the first member `name` in a one-line JSON reply: a string's
// text without its quotes, or the literal text of a number, true or false.
// Empty when the reply has no such member.
std::string dbg_json_member(const std::string &json, const std::string &name);

// A loopback port nobody holds or answers on, for a child process's debug
// server.
// `salt` spreads the guesses of concurrent test processes apart.
int dbg_client_unused_port(unsigned salt);
