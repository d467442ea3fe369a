#include "debug/rings.h"
#include "debug/host_rings.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/env_switch.h"
#include "base/record.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/func_hooks.h"
#include "core/machine/mode_words.h"
#include "core/diag/restore_trace.h"
#include "debug/host_profile.h"
#include "debug/input.h"
#include "debug/probe_state.h"
#include "gpu/core/gpu_packet_ring.h"
#include "debug/wtrace.h"
#include "media/cdrom/diag.h"

namespace {

constexpr uint32_t kUnknownRing = 65536, kCountSlots = 1024;
constexpr uint32_t kDevRing = 1048576;

struct CountSlot {
    uint32_t phys;
    uint64_t count;
};

// The debug server's own trace rings: the unknown-dispatch ring and its
// per-address counts, the device-event ring, the recorded frame's event
// list and the read watch's range. Storage is allocated when a ring is
// first fed or armed. Emulation thread only; dbg_rings_reset starts it over
// and frees the storage.
struct DbgRingsState {
    std::unique_ptr<DbgUnknownDispatch[]> unknown_ring;
    uint64_t unknown_total = 0;
    CountSlot unknown_counts[kCountSlots] = {};
    uint32_t unknown_unique = 0;

    std::unique_ptr<DbgDevEvent[]> dev_ring;
    uint64_t dev_total = 0;
    int dev_armed = 0;

    int64_t record_frame = -1;  // the frame whose events are recorded; negative = off
    std::unique_ptr<DbgFrameEvent[]> frame_events;
    uint32_t frame_event_count = 0;
    uint64_t frame_event_overflow = 0;

    uint32_t read_lo = 0, read_hi = 0;
};
DbgRingsState dbg_rings;

}  // namespace

int64_t &dbg_record_frame_number = dbg_rings.record_frame;

void dbg_rings_reset() {
    record_reset(dbg_rings);
    mem_read_watch_active = 0;
}

namespace {

// Counts one dispatch to `phys` in the per-address table; a full table
// drops the count.
void count_unknown_phys(uint32_t phys) {
    // 0 marks an empty slot, so address 0 is kept as 0xFFFFFFFF.
    const uint32_t key = phys ? phys : 0xFFFFFFFFu;
    uint32_t start = (phys >> 2) % kCountSlots;
    for (uint32_t i = 0; i < kCountSlots; ++i) {
        CountSlot &s = dbg_rings.unknown_counts[(start + i) % kCountSlots];
        if (s.phys == key) {
            ++s.count;
            return;
        }
        if (s.phys == 0) {
            s.phys = key;
            s.count = 1;
            ++dbg_rings.unknown_unique;
            return;
        }
    }
}

}  // namespace

void dbg_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    if (!dbg_rings.unknown_ring) dbg_rings.unknown_ring.reset(new (std::nothrow) DbgUnknownDispatch[kUnknownRing]());
    if (dbg_rings.unknown_ring)
        dbg_rings.unknown_ring[dbg_rings.unknown_total % kUnknownRing] =
            DbgUnknownDispatch{dbg_rings.unknown_total, addr, phys, ra, a0, a1, uint32_t(host_frame_counter)};
    ++dbg_rings.unknown_total;
    count_unknown_phys(phys);
}

uint32_t dbg_unknown_dispatch_summary(uint32_t *phys, uint64_t *counts, uint32_t max) {
    uint32_t n = 0;
    while (n < max) {
        CountSlot *best = nullptr;
        for (CountSlot &s : dbg_rings.unknown_counts)
            if (s.phys != 0 && s.count > 0 && (!best || s.count > best->count)) best = &s;
        if (!best) break;
        phys[n] = best->phys == 0xFFFFFFFFu ? 0 : best->phys;
        counts[n] = best->count;
        best->count = 0;
        ++n;
    }
    // The table starts over from the records the ring still holds.
    for (CountSlot &s : dbg_rings.unknown_counts) s = CountSlot{};
    dbg_rings.unknown_unique = 0;
    const uint64_t total = dbg_rings.unknown_total;
    const uint64_t held = total < kUnknownRing ? total : kUnknownRing;
    if (dbg_rings.unknown_ring)
        for (uint64_t q = total - held; q < total; ++q) count_unknown_phys(dbg_rings.unknown_ring[q % kUnknownRing].phys);
    return n;
}

uint64_t dbg_unknown_dispatch_total() { return dbg_rings.unknown_total; }
uint32_t dbg_unknown_dispatch_unique() { return dbg_rings.unknown_unique; }
DbgUnknownDispatch dbg_unknown_dispatch_get(uint64_t index) {
    return dbg_rings.unknown_ring ? dbg_rings.unknown_ring[index % kUnknownRing] : DbgUnknownDispatch{};
}

void dbg_devtrace_set_enabled(int on) {
    if (on && !dbg_rings.dev_ring) dbg_rings.dev_ring.reset(new (std::nothrow) DbgDevEvent[kDevRing]());
    dbg_rings.dev_armed = on && dbg_rings.dev_ring ? 1 : 0;
}
int dbg_devtrace_enabled() { return dbg_rings.dev_armed; }
uint64_t dbg_devtrace_total() { return dbg_rings.dev_total; }
void dbg_devtrace_reset() {
    dbg_rings.dev_total = 0;
    if (dbg_rings.dev_ring)
        std::memset(static_cast<void *>(dbg_rings.dev_ring.get()), 0, sizeof(DbgDevEvent) * kDevRing);
}
void dbg_devtrace_irq(uint32_t source, uint32_t value) {
    if (!dbg_rings.dev_armed) return;
    dbg_rings.dev_ring[dbg_rings.dev_total % kDevRing] =
        DbgDevEvent{dbg_rings.dev_total, cpu_cycles_now(), uint32_t(host_frame_counter), source, value};
    ++dbg_rings.dev_total;
}
const DbgDevEvent *dbg_devtrace_at(uint64_t seq) {
    if (!dbg_rings.dev_ring || seq >= dbg_rings.dev_total || dbg_rings.dev_total - seq > kDevRing) return nullptr;
    return &dbg_rings.dev_ring[seq % kDevRing];
}

void dbg_record_frame_arm(int64_t frame) {
    dbg_rings.record_frame = frame < 0 ? -1 : frame;
    dbg_rings.frame_event_count = 0;
    dbg_rings.frame_event_overflow = 0;
    if (frame >= 0 && !dbg_rings.frame_events)
        dbg_rings.frame_events.reset(new (std::nothrow) DbgFrameEvent[DBG_FRAME_EVENTS_MAX]);
}

void dbg_record_event(uint32_t kind, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (dbg_rings.record_frame < 0 || uint64_t(dbg_rings.record_frame) != host_frame_counter) return;
    if (!dbg_rings.frame_events || dbg_rings.frame_event_count >= DBG_FRAME_EVENTS_MAX) {
        ++dbg_rings.frame_event_overflow;
        return;
    }
    dbg_rings.frame_events[dbg_rings.frame_event_count++] = DbgFrameEvent{kind, a, b, c, d, cpu_cycles_now()};
}

uint32_t dbg_record_event_count() { return dbg_rings.frame_event_count; }
uint64_t dbg_record_event_overflow() { return dbg_rings.frame_event_overflow; }
const DbgFrameEvent *dbg_record_event_at(uint32_t index) {
    return dbg_rings.frame_events && index < dbg_rings.frame_event_count ? &dbg_rings.frame_events[index] : nullptr;
}

void dbg_read_watch_set(uint32_t lo, uint32_t hi) {
    dbg_rings.read_lo = lo;
    dbg_rings.read_hi = hi;
    mem_read_watch_active = lo < hi ? 1u : 0u;
}

void dbg_read_watch_note(uint32_t ram_offset, uint32_t value) {
    if (ram_offset >= dbg_rings.read_lo && ram_offset < dbg_rings.read_hi)
        dbg_record_event(4, ram_offset, value, last_store_pc, 0);
}

namespace {

// `text` cut at every one of `separators`, empty words dropped.
std::vector<std::string> split_words(const char *text, const char *separators) {
    std::vector<std::string> out;
    std::string word;
    for (const char *p = text;; ++p) {
        if (!*p || std::strchr(separators, *p)) {
            if (!word.empty()) out.push_back(word);
            word.clear();
            if (!*p) break;
        } else {
            word += *p;
        }
    }
    return out;
}

// "A" or "A<sep>B" with A and B 32-bit addresses (decimal or 0x-hex, white
// space around each allowed); B may be left out only when `end_optional`.
bool read_range(const char *text, const char *separators, bool end_optional, uint32_t *a, uint32_t *b) {
    const std::string s = text;
    // The separator is looked for after the first character, so a "-" that
    // begins the text is not taken as one.
    const size_t cut = s.size() > 1 ? s.find_first_of(separators, 1) : std::string::npos;
    const std::string first = s.substr(0, cut);
    const auto fits = [](const std::optional<int64_t> &v) { return v && *v >= 0 && *v <= 0xFFFFFFFFll; };
    const std::optional<int64_t> x = env_parse_number(first.c_str());
    if (!fits(x)) return false;
    *a = uint32_t(*x);
    *b = 0;
    if (cut == std::string::npos) return end_optional;
    const std::optional<int64_t> y = env_parse_number(s.substr(cut + 1).c_str());
    if (!fits(y)) return false;
    *b = uint32_t(*y);
    return true;
}

// The pc probe, the cycle watch and the function-trace filter from the
// start's environment; the filter is none unless PSX_FN_FILTER names one.
void read_probe_switches() {
    if (const char *t = env_raw("PSX_ND_INTRO_PROBE"); t && *t && std::strcmp(t, "0") != 0) {
        const std::optional<int64_t> v = env_parse_number(t);
        const int list = v && *v >= 1 && *v <= 5 ? int(*v) : 1;
        if (const int n = dbg_pc_probe_arm(list, nullptr, 48)) std::printf("quorvanix: pc_probe armed (%d pcs)\n", n);
    }
    if (const char *t = env_raw("PSX_PC_PROBE"); t && *t) {
        // Words separated by commas, semicolons or white space; a word that
        // is not an address is named and left out.
        std::string readable, bad;
        int words = 0;
        for (const std::string &w : split_words(t, ",; \t\r\n")) {
            const std::optional<int64_t> v = env_parse_number(w.c_str());
            if (v && *v >= 0 && *v <= 0xFFFFFFFFll) {
                if (++words > 16) continue;
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%X ", unsigned(*v));
                readable += hex;
            } else {
                bad += bad.empty() ? "\"" + w + "\"" : ", \"" + w + "\"";
            }
        }
        if (!bad.empty())
            env_say_ignored("PSX_PC_PROBE", t, (bad + (readable.empty() ? " is" : " left out:") +
                                                " not an address (decimal or 0x-hexadecimal)")
                                                   .c_str());
        if (words > 16) env_say_ignored("PSX_PC_PROBE", t, "in part: only the first 16 addresses are probed");
        if (const int n = dbg_pc_probe_arm(0, readable.c_str(), 48))
            std::printf("quorvanix: pc_probe armed (%d pcs)\n", n);
    }
    if (const char *t = env_raw("PSX_CYC_WATCH"); t && *t) {
        uint32_t pc = 0, stop = 0;
        if (!read_range(t, "-", true, &pc, &stop)) {
            env_say_ignored("PSX_CYC_WATCH", t, "not an address or address-end (decimal or 0x-hexadecimal)");
        } else {
            const uint32_t n = dbg_cyc_watch_arm(pc, stop, env_number_said("PSX_CYC_WATCH_N", 16));
            std::printf("quorvanix: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", pc, stop, n);
        }
    }
    dbg_fn_filter_set(0, 0xFFFFFFFFu, 0);
    if (const char *t = env_raw("PSX_FN_FILTER"); t && *t) {
        uint32_t lo = 0, hi = 0;
        if (!read_range(t, ",-:;", false, &lo, &hi))
            env_say_ignored("PSX_FN_FILTER", t, "not a range LO,HI of two addresses (decimal or 0x-hexadecimal)");
        else if (lo >= hi)
            env_say_ignored("PSX_FN_FILTER", t, "the range's end is not above its start");
        else
            dbg_fn_filter_set(lo, hi, 1);
    }
}

}  // namespace

void dbg_rings_read_start_switches() {
    if (const char *t = env_raw("PSX_DEBUG_INITIAL_PAD_TYPE"); t && *t) {
        const std::optional<int64_t> v = env_parse_number(t);
        if (v && *v >= 0 && *v <= 2) {
            dbg_input_initial_pad(int(*v));
            std::printf("quorvanix: debug cold-boot pad type=%d\n", int(*v));
        } else {
            std::fprintf(stderr, "quorvanix: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", t);
        }
    }
    // The boot and transition write-trace ranges are read once per process.
    static bool wtrace_env_read = false;
    if (!wtrace_env_read) {
        wtrace_env_read = true;
        dbg_wtrace_apply_env(env_raw("PSX_WTRACE_BOOT_RANGES"));
    }
    // The write-trace ranges game.toml names, at every start.
    dbg_wtrace_apply_start_ranges();
    // Every guest RAM store into the all-writes trace (128 MiB, allocated now).
    static const EnvSwitch wtrace_all{"PSX_WTRACE_ALL", EnvSwitch::OptIn};
    if (wtrace_all.on() && !dbg_wtrace_all_armed()) {
        if (dbg_wtrace_all_set_armed(true))
            std::printf("quorvanix: all-writes trace armed (%u records)\n", DBG_WTRACE_ALL_CAPACITY);
        else
            std::fprintf(stderr, "quorvanix: PSX_WTRACE_ALL: no memory for the all-writes trace\n");
    }
    // The kernel's hand-overs to restored contexts (about 6.5 MiB, allocated now).
    if (!cpu_restore_trace_armed() && cpu_restore_trace_arm_from_env()) {
        if (cpu_restore_trace_armed())
            std::printf("quorvanix: restore trace armed (%u records)\n", CPU_RESTORE_TRACE_CAPACITY);
        else
            std::fprintf(stderr, "quorvanix: PSX_RESTORE_TRACE: no memory for the restore trace\n");
    }
    // The host pc sampler on this (the emulation) thread, every millisecond.
    static const EnvSwitch host_profile{"PSX_HOST_PROFILE", EnvSwitch::OptIn};
    if (host_profile.on() && !dbg_host_profile_supported()) {
        std::string why;
        if (dbg_host_profile_set_armed(true, &why))
            std::printf("quorvanix: host pc sampler armed (1 ms, %u records)\n", DBG_HOST_PROFILE_CAPACITY);
        else
            std::fprintf(stderr, "quorvanix: PSX_HOST_PROFILE: %s\n", why.c_str());
    }
    // The GP0 packet ring behind gpu_ring_stats and gpu_frame_dump.
    static const EnvSwitch packet_ring{"PSX_GPU_PACKET_RING", EnvSwitch::OptIn};
    if (packet_ring.on() && !gpu_packet_ring_enabled() && !gpu_packet_ring_set_enabled(true))
        std::fprintf(stderr, "quorvanix: PSX_GPU_PACKET_RING: no memory for the packet ring\n");
    if (const std::optional<int64_t> frame = env_parse_number(env_raw("PSX_RECORD_FRAME"))) dbg_record_frame_arm(*frame);
    read_probe_switches();
    if (const char *t = env_raw("PSX_READ_WATCH"); t && *t) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", t);
        char *end = nullptr;
        unsigned long lo = std::strtoul(text, &end, 0);
        if (end && *end == ',') {
            unsigned long hi = std::strtoul(end + 1, nullptr, 0);
            if (lo < hi) dbg_read_watch_set(uint32_t(lo), uint32_t(hi));
        }
    }
}

void dbg_rings_allocate_and_arm() {
    cpu_fntrace_arm_from_env("PSX_FNTRACE_ARM");
    cdrom_register_trace_arm(true);  // "cdrom_trace_dump" lists register accesses
    dbg_host_rings_allocate();
}
