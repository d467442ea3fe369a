// Netplay session settings.
#include "host/netplay.h"

#include <cstdlib>
#include <cstring>

#include "host/shutdown.h"
#include "base/env_switch.h"

namespace {

const char *env(HostEnvGetter get, const char *name) {
    const char *v = get ? get(name) : env_raw(name);
    return (v && *v) ? v : nullptr;  // set and not empty
}

bool on(const char *v) { return v && v[0] != '0'; }

void copy_text(char *out, size_t size, const char *text) {
    if (!out || size == 0) return;
    std::strncpy(out, text, size - 1);
    out[size - 1] = '\0';
}

}  // namespace

void host_netplay_defaults(HostNetplaySettings *s) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    s->slot_count = 2;
    s->input_player = -1;
    s->delay = 2;
    s->prediction = 4;
    s->session_id = 1;
    host_netplay_set_text(s->bind, "0.0.0.0:7777");
}

void host_netplay_set_text(char field[64], const char *text) { copy_text(field, 64, text ? text : ""); }

void host_netplay_env(HostNetplaySettings *s, HostEnvGetter get, bool rollback_allowed) {
    if (!s) return;
    const char *v;
    if (on(env(get, "PSX_NETPLAY"))) s->enabled = 1;
    if ((v = env(get, "PSX_NET_SLOT"))) s->slot = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env(get, "PSX_NET_HOST_SPECTATES"))) s->host_spectates = v[0] == '0' ? 0 : 1;
    if ((v = env(get, "PSX_NET_SLOTS"))) s->slot_count = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env(get, "PSX_NET_INPUT_PLAYER"))) s->input_player = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env(get, "PSX_NET_DELAY"))) s->delay = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env(get, "PSX_NET_PREDICTION"))) s->prediction = int32_t(std::strtol(v, nullptr, 10));
    if (on(env(get, "PSX_NET_FORCE_TURN"))) s->force_turn = 1;
    if ((v = env(get, "PSX_NET_TRANSPORT"))) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) s->transport = 1;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) s->transport = 2;
    }
    if ((v = env(get, "PSX_NET_MODE"))) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) s->mode = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) s->mode = 0;
    }
    if ((v = env(get, "PSX_NET_GUEST_MEMCARD"))) s->guest_memcard = v[0] == '0' ? 0 : 1;
    if ((v = env(get, "PSX_NET_SESSION_ID"))) s->session_id = uint32_t(std::strtoul(v, nullptr, 10));
    if ((v = env(get, "PSX_NET_BIND"))) host_netplay_set_text(s->bind, v);
    if ((v = env(get, "PSX_NET_PEER"))) host_netplay_set_text(s->peer, v);
    if (!rollback_allowed) s->mode = 0;
}

void host_netplay_error_text(int, char *out, size_t size) {
    copy_text(out, size, "This build has no netplay: it was built without the netplay library.");
}

const char *host_netplay_reason_text(const char *tag) { return host_exit_reason_message(tag); }

void host_netplay_transport_name(char *buffer, size_t size) { copy_text(buffer, size, "off"); }
