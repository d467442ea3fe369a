// Netplay session settings.
#include "host/netplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/env_switch.h"
#include "host/shutdown.h"
#include "input/host_input.h"
#include "input/pad.h"

namespace {

// Picks the lookup: the caller's getter when one is given, else the process environment. A
// variable that is set but empty gives null, the same as an unset one, so callers test a single
// pointer.
const char *env(HostEnvGetter get, const char *name) {
    const char *v = get ? get(name) : env_raw(name);
    return (v && *v) ? v : nullptr;  // set and not empty
}

// Only the first character counts: "0" and "01" are off, while "1", "yes" and even "no" are on.
// Null is off.
bool on(const char *v) { return v && v[0] != '0'; }

// Cuts the text to size - 1 characters. strncpy writes no terminator when the text fills the room,
// so the last byte is set by hand: with size 64, 63 characters survive. A null or zero-sized
// buffer is left alone.
void copy_text(char *out, size_t size, const char *text) {
    if (!out || size == 0) return;
    std::strncpy(out, text, size - 1);
    out[size - 1] = '\0';
}

}  // namespace

// Clears the whole struct first, so each field not named below starts at zero and both text fields
// start as empty strings. Any earlier contents are lost, so this has to run before
// host_netplay_env lays its overrides on top.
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

// Null text empties the field. The array parameter is really a pointer, so the 64 is a promise by
// the caller and not something the compiler checks.
void host_netplay_set_text(char field[64], const char *text) { copy_text(field, 64, text ? text : ""); }

// Overrides only what the environment names; a field whose variable is unset or empty keeps its
// value. The numbers go through strtol or strtoul in base 10 with no error check, so "abc" reads
// as 0 and "3x" as 3.
void host_netplay_env(HostNetplaySettings *s, HostEnvGetter get, bool rollback_allowed) {
    if (!s) return;
    const char *v;
    // This switch can only turn the session on: "0" does not clear an `enabled` that was set
    // earlier. PSX_NET_FORCE_TURN works the same way, while the host-spectates and guest-memcard
    // variables can set either value.
    if (on(env(get, "PSX_NETPLAY"))) s->enabled = 1;
    if ((v = env(get, "PSX_NET_SLOT"))) s->slot = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env(get, "PSX_NET_HOST_SPECTATES"))) s->host_spectates = v[0] == '0' ? 0 : 1;
    if ((v = env(get, "PSX_NET_SLOTS"))) s->slot_count = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env(get, "PSX_NET_INPUT_PLAYER"))) s->input_player = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env(get, "PSX_NET_DELAY"))) s->delay = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env(get, "PSX_NET_PREDICTION"))) s->prediction = int32_t(std::strtol(v, nullptr, 10));
    if (on(env(get, "PSX_NET_FORCE_TURN"))) s->force_turn = 1;
    // A word that is neither of the two, such as "Ice" in mixed case, leaves the transport as it
    // was. The mode below treats unknown words alike.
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
    // Comes last so that it beats both PSX_NET_MODE and a mode already in the struct.
    if (!rollback_allowed) s->mode = 0;
}

// The error code is ignored: each one gets the same text.
void host_netplay_error_text(int, char *out, size_t size) {
    copy_text(out, size, "This build has no netplay: it was built without the netplay library.");
}

const char *host_netplay_reason_text(const char *tag) { return host_exit_reason_message(tag); }

void host_netplay_transport_name(char *buffer, size_t size) { copy_text(buffer, size, "off"); }

// ---- pad frames ----

namespace {

// The range 0x69 to 0x97 lies 23 steps either side of 0x80. Values outside pass unscaled, so the
// output jumps at the edge: 0x97 gives 0x80, but 0x98 stays 0x98.
uint8_t dead_zone(uint8_t v) { return v >= 0x69 && v <= 0x97 ? 0x80 : v; }

}  // namespace

// Edits the frame in place. The mode is brought into range first because the choice of stick
// handling below depends on it: a mode of 7 becomes 0 and its sticks are centred.
void host_netplay_pad_normalize(PadFrame *f) {
    if (!f) return;
    f->valid = 1;
    if (f->mode > 3) f->mode = 0;
    if (f->mode == 0) {
        f->lx = f->ly = f->rx = f->ry = 0x80;
    } else if (f->mode == 3) {
        // In mode 3 only this byte is a stick position. The other three carry button values, which
        // a dead zone would distort, so they pass untouched.
        f->lx = dead_zone(f->lx);
    } else {
        f->lx = dead_zone(f->lx);
        f->ly = dead_zone(f->ly);
        f->rx = dead_zone(f->rx);
        f->ry = dead_zone(f->ry);
    }
}

// Ports other than 0 and null frames are dropped silently. This and host_netplay_pad_apply_state
// differ only in the last argument, which decides whether the frame's mode is left alone.
void host_netplay_pad_apply(int port, const PadFrame *f) {
    if (port != 0 || !f) return;
    input_apply_pad_frame(port, *f, false);
}

void host_netplay_pad_apply_state(int port, const PadFrame *f) {
    if (port != 0 || !f) return;
    input_apply_pad_frame(port, *f, true);
}

// ---- Start diagnostics ----

namespace {

// Each switch is read once; the counts run for the process. Main thread
// only (the frame hook and the netplay frame check).
struct StartDiag {
    // -1 means not read yet; cached() replaces it with 0 or 1 on the first query.
    int bisect = -1, no_gc_update = -1, no_tiphold = -1, spin = -1, consumer = -1;
    uint32_t bisect_count = 0, consumer_count = 0, consumer_seq = 0;
    // The last line logged per slot, which host_start_consumer_log compares with to drop repeats
    // and find edges. The other two arrays mean nothing until `seen` is true.
    bool seen[2] = {false, false};
    int last_start[2] = {0, 0};
    uint32_t last_sim[2] = {0, 0};
} g_diag;

bool exactly_one(const char *name) {
    const char *v = env_raw(name);
    return v && std::strcmp(v, "1") == 0;
}

// Reads the variable on the first call only and keeps the answer in `slot`, so a later change to
// the environment goes unnoticed until host_start_diag_reset. The banner is printed once, at that
// first read, and only when the switch is on.
bool cached(int &slot, const char *name, const char *banner) {
    if (slot < 0) {
        slot = exactly_one(name) ? 1 : 0;
        if (slot && banner) {
            std::fprintf(stderr, "%s\n", banner);
            std::fflush(stderr);
        }
    }
    return slot == 1;
}

const char *sample(int v) { return v < 0 ? "na" : v ? "1" : "0"; }

}  // namespace

bool host_start_bisect_enabled() {
    return cached(g_diag.bisect, "PSX_START_BISECT",
                  "quorvanix: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; "
                  "hold Start 1s offline + online; compare streams)");
}

bool host_start_bisect_no_gc_update_in_admit() {
    return cached(g_diag.no_gc_update, "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                  "quorvanix: start-bisect NO GameControllerUpdate in admit spin");
}

bool host_start_bisect_no_tiphold_capture() {
    return cached(g_diag.no_tiphold, "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
                  "quorvanix: start-bisect NO TipHold capture refresh");
}

bool host_start_bisect_spin() { return cached(g_diag.spin, "PSX_START_BISECT_SPIN", nullptr); }

void host_start_bisect_log(const char *path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch,
                           int tip_hold, int resim) {
    // Returns before the counter moves, so n numbers the printed lines without gaps.
    if (!host_start_bisect_enabled()) return;
    std::fprintf(stderr,
                 "quorvanix: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s "
                 "latch=%d tip_hold=%d resim=%d\n",
                 ++g_diag.bisect_count, "offline", path ? path : "?", unsigned(host_clock_ms()), sim, sample(sdl),
                 sample(cap), sample(deb), sample(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
    std::fflush(stderr);
}

bool host_start_consumer_enabled() {
    return cached(g_diag.consumer, "PSX_START_CONSUMER",
                  "quorvanix: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; "
                  "hold Start offline + online; compare game-visible timelines)");
}

// The slot range is checked first because it indexes two-element arrays. Null or repeated samples
// cost nothing more than the cached switch test.
void host_start_consumer_log(int slot, uint32_t sim, uint16_t buttons) {
    if (slot < 0 || slot > 1 || !host_start_consumer_enabled()) return;
    // Start is bit 3 of the active-low word.
    const int start = (buttons & 0x0008) == 0 ? 1 : 0;
    // Drops a sample only when both sim and Start match the last line of this slot. A held button
    // therefore still gives one line for each new sim number.
    if (g_diag.seen[slot] && g_diag.last_sim[slot] == sim && g_diag.last_start[slot] == start) return;
    // A slot's first line has nothing to compare with and shows "-", even when Start is already
    // down.
    const char *edge = g_diag.seen[slot] && start != g_diag.last_start[slot] ? (start ? "\xE2\x86\x93" : "\xE2\x86\x91")
                                                                             : "-";
    std::fprintf(stderr,
                 "quorvanix: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 ++g_diag.consumer_count, "offline", sim, slot, start, edge, unsigned(buttons),
                 unsigned(host_clock_ms()), 0);
    std::fflush(stderr);
    g_diag.seen[slot] = true;
    g_diag.last_start[slot] = start;
    g_diag.last_sim[slot] = sim;
}

// Each call uses up a number, so call it once per frame and pass the result on.
uint32_t host_start_consumer_seq() { return host_start_consumer_enabled() ? ++g_diag.consumer_seq : 0; }

// A fresh struct puts the switches back to -1, so the next query reads the environment and prints
// the banners again.
void host_start_diag_reset() { g_diag = StartDiag{}; }

// Takes one sequence number and gives it to both logs, so their lines can be matched. With only
// the bisect switch on, that number stays 0.
void host_start_diag_pad_frame(int port, const PadFrame &f) {
    if (port != 0) return;
    const bool consumer = host_start_consumer_enabled(), bisect = host_start_bisect_enabled();
    if (!consumer && !bisect) return;
    // Start is bit 3 of the active-low words.
    const uint32_t seq = consumer ? host_start_consumer_seq() : 0;
    if (consumer) host_start_consumer_log(0, seq, f.buttons);
    if (bisect) {
        const int pressed = (f.buttons & 0x0008) == 0 ? 1 : 0;
        // Read from the serial-port pad rather than from the frame, so the line can show the two
        // disagreeing.
        const int sio = (sio_pad_buttons(0) & 0x0008) == 0 ? 1 : 0;
        host_start_bisect_log("offline", seq, input_start_held(0) ? 1 : 0, pressed, pressed, sio, 1, 0, 0);
    }
}
