// Small services of the netplay pages that work with or without a netplay
// service: the network settings file (lobby server URL, the address and
// port the player hosts on), this PC's local addresses offered when
// hosting, and the UDP port probes that find a free port before a join or
// a new lobby. Main thread only.
#pragma once
#include <cstddef>
#include <string>

#include "launcher/launcher_types.h"

constexpr int NETPLAY_DEFAULT_PORT = 7777;
constexpr int NETPLAY_JOIN_FIRST_PORT = 7778;
constexpr int NETPLAY_PORT_SEARCH = 32;

// "saves/netplay/network settings" under the current directory.
const char *network_settings_path();
// Applies the file; a missing one changes nothing. False with the reason
// in `error` (naming the file) when it is refused: too large, not a
// regular file, unreadable or holding binary data (the launcher's text
// file rules); the model is unchanged.
bool network_settings_read(LauncherModel *model, std::string *error = nullptr);
// The file's lines applied to the model, by the file's reading rules.
void network_settings_apply(LauncherModel *model, const std::string &text);
// Replaces the file atomically; failures are not reported (false).
bool network_settings_write(LauncherModel *model);
std::string network_settings_text(const LauncherModel *model);

void local_addresses_refresh(LauncherModel *model);
// This PC's IPv4 addresses of interfaces that are up (getifaddrs), labelled
// with the interface name; at most `max`.
int netplay_interface_addresses(LocalAddress *out, int max);

int port_from_address(const char *text);
// A port typed by the player: digits only, 1..65535.
bool netplay_port_text_valid(const char *text);
int address_set_port(char *text, size_t size, int port);
// Probes bind the loopback address and close at once: nothing is held and
// nothing reaches the network.
bool udp_port_free(int port);
int find_free_udp_port(int start, int count);
int free_udp_bind_text(char *out, size_t size);
