/*
 * Reads and writes the lobby address, the advertised address and the port as key=value lines, and
 * works out which local addresses and UDP ports can be offered. network_settings_apply fills the
 * model's lobby state from text and network_settings_text turns it back into the same three keys.
 * local_addresses_refresh prefers the address held in that state, so a saved choice counts only if
 * the settings were read before it. The port helpers at the end use no model: they parse, check
 * and rewrite port text, or test ports by binding a socket.
 */
#include "launcher/netplay_files.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/lobby.h"
#include "launcher/text_file.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kNetplayLineMax = 319;

void copy(char *dst, size_t size, const char *src) { launcher_copy_text(dst, size, src); }

}  // namespace

const char *network_settings_path() { return "saves/netplay/network settings"; }

// Changes just the fields whose key appears with a value; the others keep what they held. Keys
// must match exactly, with no spaces around them.
void network_settings_apply(LauncherModel *m, const std::string &text) {
    if (!m) return;
    LobbyState &l = m->lobby;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // A longer line keeps its first bytes only; the rest of it is not
        // read as a line of its own.
        std::string line = text.substr(at, std::min(end - at, kNetplayLineMax));
        at = end + 1;
        // Cuts the line at a carriage return, so files with Windows line ends do not leave that
        // byte in the value.
        size_t cr = line.find('\r');
        if (cr != std::string::npos) line.resize(cr);
        // The first '=' splits the line, so a lobby address may itself contain '='.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (value.empty()) continue;
        if (key == "lobby_url") {
            copy(l.lobby_server_url, sizeof l.lobby_server_url, value.c_str());
        } else if (key == "preferred_ip") {
            // One key fills two fields: the address shown as advertised, and the preference that
            // local_addresses_refresh looks for.
            copy(l.host_advertised_ip, sizeof l.host_advertised_ip, value.c_str());
            copy(l.preferred_ip, sizeof l.preferred_ip, value.c_str());
        } else if (key == "preferred_port") {
            copy(l.host_port, sizeof l.host_port, value.c_str());
        }
    }
}

bool network_settings_read(LauncherModel *m, std::string *error) {
    if (!m) return false;
    std::string data, why;
    if (!launcher_read_text_file(network_settings_path(), &data, &why)) {
        // An empty reason means the file does not exist, which counts as success. The service is
        // not given a lobby address on this path.
        if (why.empty()) return true;  // no file: the defaults stay
        why = std::string(network_settings_path()) + ": " + why;
        if (error) *error = why;
        std::fprintf(stderr, "[netplay] network settings refused: %s\n", why.c_str());
        return false;
    }
    network_settings_apply(m, data);
    NetplayServiceTable *t = lobby_service(m);
    // The service gets the address from the model, after the copy into its fixed-size field, so
    // both work with the same text.
    if (t && t->lobby_url_set && m->lobby.lobby_server_url[0]) t->lobby_url_set(t->user, m->lobby.lobby_server_url);
    return true;
}

std::string network_settings_text(const LauncherModel *m) {
    const LobbyState &l = m->lobby;
    std::string s;
    s += "lobby_url=" + std::string(l.lobby_server_url) + "\n";
    // Without a preference the advertised address is written, and reading it back then fills both
    // fields.
    s += "preferred_ip=" + std::string(l.preferred_ip[0] ? l.preferred_ip : l.host_advertised_ip) + "\n";
    s += "preferred_port=" + std::string(l.host_port) + "\n";
    return s;
}

bool network_settings_write(LauncherModel *m) {
    if (!m) return false;
    std::error_code ec;
    // create_directory makes one level at a time, so the parent comes first. A directory that
    // already exists is no error, and the error code overload keeps a failure from throwing.
    fs::create_directory("saves", ec);
    fs::create_directory("saves/netplay", ec);
    return launcher_write_text_file(network_settings_path(), network_settings_text(m));
}

// Rebuilds the address list from the service, then chooses the one to advertise. Without a service
// table the model is left as it was.
void local_addresses_refresh(LauncherModel *m) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t) return;
    LobbyState &l = m->lobby;
    l.local_address_count = 0;
    std::memset(l.local_addresses, 0, sizeof l.local_addresses);
    // Skips empty and repeated addresses and stops at the table's size, so the first label given
    // for an address is the one kept.
    auto add = [&](const char *address, const char *label) {
        if (!address[0]) return;
        for (int i = 0; i < l.local_address_count; i++)
            if (std::strcmp(l.local_addresses[i].address, address) == 0) return;
        if (l.local_address_count >= LOBBY_LOCAL_ADDRESSES_MAX) return;
        LocalAddress &e = l.local_addresses[l.local_address_count++];
        copy(e.address, sizeof e.address, address);
        copy(e.label, sizeof e.label, label);
    };
    if (t->local_address_info) {
        for (int i = 0; i < LOBBY_LOCAL_ADDRESSES_MAX; i++) {
            LocalAddress e;
            std::memset(&e, 0, sizeof e);
            if (!t->local_address_info(t->user, i, &e)) break;
            // Ends both texts by force before they are used as strings, in case the service filled
            // them to the last byte.
            e.address[63] = e.label[63] = 0;
            add(e.address, e.label);
        }
    }
    // Asked just when the list is still empty, as a single fallback address.
    if (l.local_address_count == 0 && t->lan_address) {
        char a[64] = {};
        if (t->lan_address(t->user, a, sizeof a) && (a[63] = 0, a[0])) add(a, "Local network");
    }
    if (l.local_address_count == 0) {
        // preferred_ip is left alone here, so an earlier choice can be matched again at a later
        // refresh.
        copy(l.host_advertised_ip, sizeof l.host_advertised_ip, "Unavailable");
        return;
    }
    const char *want = l.preferred_ip[0] ? l.preferred_ip : l.host_advertised_ip;
    // Index 0 stands when the wanted address is not in the list: the first address found then
    // becomes both the advertised and the preferred one.
    int pick = 0;
    for (int i = 0; i < l.local_address_count; i++)
        if (std::strcmp(l.local_addresses[i].address, want) == 0) {
            pick = i;
            break;
        }
    char chosen[64];
    copy(chosen, sizeof chosen, l.local_addresses[pick].address);
    copy(l.host_advertised_ip, sizeof l.host_advertised_ip, chosen);
    copy(l.preferred_ip, sizeof l.preferred_ip, chosen);
}

// Fills out with the IPv4 addresses of interfaces that are up, at most max, and returns their
// number. Loopback is not filtered out, and an interface with several addresses gives several
// entries.
int netplay_interface_addresses(LocalAddress *out, int max) {
    if (!out || max <= 0) return 0;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    int n = 0;
    for (ifaddrs *i = list; i && n < max; i = i->ifa_next) {
        // ifa_addr can be null for an interface without an address, so it is tested before its
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const sockaddr_in *a = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
        if (!inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) continue;
        std::memset(&out[n], 0, sizeof out[n]);
        copy(out[n].address, sizeof out[n].address, text);
        copy(out[n].label, sizeof out[n].label, i->ifa_name ? i->ifa_name : "");
        n++;
    }
    freeifaddrs(list);
    return n;
}

// Takes the number after the last ':' and falls back to the default port when it is missing or out
// of range. "host:7000" gives 7000; "host:" and "host:70000" give the default. Text after the
// digits is ignored.
int port_from_address(const char *text) {
    if (!text || !text[0]) return NETPLAY_DEFAULT_PORT;
    const char *colon = std::strrchr(text, ':');
    if (!colon || !colon[1]) return NETPLAY_DEFAULT_PORT;
    char *end = nullptr;
    long v = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || v < 1 || v > 65535) return NETPLAY_DEFAULT_PORT;
    return int(v);
}

// Stricter than port_from_address: digits only, at most five. The length limit also keeps strtol
// from overflowing; "65535" passes, "65536" and "0" fail the range check.
bool netplay_port_text_valid(const char *text) {
    if (!text || !text[0] || std::strlen(text) > 5) return false;
    for (const char *c = text; *c; c++)
        if (*c < '0' || *c > '9') return false;
    long v = std::strtol(text, nullptr, 10);
    return v >= 1 && v <= 65535;
}

int address_set_port(char *text, size_t size, int port) {
    if (!text || size <= 3 || port < 1 || port > 65535) return -1;
    // The host part is copied out first because snprintf below writes into text, and its source
    // must not overlap its output. With port 7001, "lan:7000" becomes "lan:7001".
    char host[64];
    const char *colon = std::strrchr(text, ':');
    size_t n = colon ? size_t(colon - text) : std::strlen(text);
    if (n > 63) n = 63;
    std::memcpy(host, text, n);
    host[n] = 0;
    // An empty text, or one that starts with its only ':', gets the wildcard address as its host.
    if (!host[0]) copy(host, sizeof host, "0.0.0.0");
    int w = std::snprintf(text, size, "%s:%d", host, port);
    // When the result does not fit, -1 is returned but text already holds the cut version.
    return (w >= 0 && size_t(w) < size) ? 0 : -1;
}

// Any failure to create or bind the socket counts as not free, including a port the process may
// not use. Nothing stays reserved: the answer describes the moment of the call.
bool udp_port_free(int port) {
    if (port < 1 || port > 65535) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    // The wildcard address, as a match binds it: a port another program
    // holds on any one address of this PC is not free. The socket is closed
    // at once, so nothing is ever received on it.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

int find_free_udp_port(int start, int count) {
    if (start < 1 || start > 65535) start = NETPLAY_DEFAULT_PORT;
    if (count <= 0) count = NETPLAY_PORT_SEARCH;
    // The search ends at 65535 even if count allows more: from 65530 with a count of 20, six ports
    // are tried.
    for (int off = 0; off < count && start + off <= 65535; off++)
        if (udp_port_free(start + off)) return start + off;
    return -1;
}

int free_udp_bind_text(char *out, size_t size) {
    // The longest result, with a five-digit port, takes 14 bytes with its terminator, so a buffer
    // that passes this check holds any port.
    if (!out || size <= 15) return -1;
    int port = find_free_udp_port(NETPLAY_JOIN_FIRST_PORT, NETPLAY_PORT_SEARCH);
    if (port < 0) return -1;
    int w = std::snprintf(out, size, "0.0.0.0:%d", port);
    return (w >= 0 && size_t(w) < size) ? 0 : -1;
}
