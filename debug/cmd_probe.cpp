// Instruments aimed at the guest program that nothing feeds in this build:
// the register trace's ranges, the cycle watch, the pc probe and the
// dirty-break range. Their arming state and ranges are kept and reported;
// their empty stores answer the members of the stub table's members rows
// (hit counts 0, no entries), and what a hit would capture is left out.
// The dumps with nothing to arm (call focus, MMIO, GP1, chain trace) are
// rows of the stub table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/probe_state.h"
#include "debug/stub_table.h"
#include "base/number_text.h"

namespace {

bool arg_hex(const char *request, const char *key, uint32_t *out, size_t size = 32) {
    char text[64];
    if (size > sizeof text) size = sizeof text;
    return dbg_arg_str(request, key, text, size) && host_parse_hex32(text, out);
}

struct Range {
    uint32_t lo, hi;
};

struct CycWatch {
    int armed = 0;
    uint32_t anchor = 0, end = 0;
    uint32_t max_hits = 0;
};

struct PcProbe {
    int armed = 0;
    uint32_t pcs[16] = {};
    int n = 0;
    uint32_t sample_max = 0;
};

struct DirtyBreak {
    int active = 0;
    uint32_t lo = 0, hi = 0;
};

// What the instruments keep between requests: the register trace's ranges,
// the cycle watch, the pc probe and the dirty-break range. Emulation thread
// only (debug requests); dbg_probe_reset starts it over.
struct DbgProbeState {
    Range rtrace_ranges[8] = {};
    int rtrace_count = 0;
    CycWatch cyc;
    PcProbe probe;
    DirtyBreak dirty_break;
};
DbgProbeState dbg_probe;

// The pc probe's preset lists, numbered from 1: game.toml names them
// (physical pcs), as they are addresses of one game's code. Emulation thread.
std::vector<std::vector<uint32_t>> probe_presets;

void probe_add(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys == 0 || dbg_probe.probe.n >= 16) return;
    for (int i = 0; i < dbg_probe.probe.n; ++i)
        if (dbg_probe.probe.pcs[i] == phys) return;
    dbg_probe.probe.pcs[dbg_probe.probe.n++] = phys;
}

}  // namespace

void dbg_probe_reset() { dbg_probe = DbgProbeState{}; }

void dbg_probe_set_presets(const std::vector<std::vector<uint32_t>> &lists) { probe_presets = lists; }

int dbg_pc_probe_arm(int preset, const char *pcs, uint32_t sample_max) {
    dbg_probe.probe = PcProbe{};
    dbg_probe.probe.sample_max = sample_max;
    if (preset != 0) {
        const size_t list = preset >= 2 && preset <= 5 ? size_t(preset) : 1;
        if (list <= probe_presets.size())
            for (uint32_t pc : probe_presets[list - 1]) probe_add(pc);
    }
    // Separated by commas, spaces, tabs, line feeds (or semicolons), each
    // number's base from its prefix.
    for (const char *p = pcs; p && *p && dbg_probe.probe.n < 16;) {
        while (*p == ',' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ';') ++p;
        if (!*p) break;
        char *end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p) break;
        probe_add(uint32_t(v));
        p = end;
    }
    if (dbg_probe.probe.n == 0) {
        dbg_probe.probe = PcProbe{};
        return 0;
    }
    dbg_probe.probe.armed = 1;
    return dbg_probe.probe.n;
}

uint32_t dbg_cyc_watch_arm(uint32_t pc, uint32_t end, int64_t n) {
    n = n < 1 ? 1 : (n > 1024 ? 1024 : n);
    dbg_probe.cyc = CycWatch{1, pc, end, uint32_t(n)};
    return dbg_probe.cyc.max_hits;
}

DBG_CMD(rtrace_arm) {
    if (dbg_probe.rtrace_count >= 8) return dbg_reply_error(id, "max ranges reached");
    uint32_t lo = 0, hi = 0;
    if (!arg_hex(request, "lo", &lo)) return dbg_reply_error(id, "missing lo");
    if (!arg_hex(request, "hi", &hi)) return dbg_reply_error(id, "missing hi");
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    dbg_probe.rtrace_ranges[dbg_probe.rtrace_count] = {lo, hi};
    dbg_reply("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, dbg_probe.rtrace_count++,
              lo, hi);
}

DBG_CMD(rtrace_ranges) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, dbg_probe.rtrace_count);
    for (int i = 0; i < dbg_probe.rtrace_count; ++i) {
        if (i) dbg_reply_raw(",");
        dbg_reply("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, dbg_probe.rtrace_ranges[i].lo,
                  dbg_probe.rtrace_ranges[i].hi);
    }
    dbg_reply("]}");
}

DBG_CMD(rtrace_stats) {
    (void)request;
    // Nothing records register accesses: the store's counts are 0, its
    // capacity the one the trace would have.
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%d}",
              id, dbg_probe.rtrace_count);
}

DBG_CMD(cyc_watch) {
    uint32_t pc = 0, end = 0;
    if (!arg_hex(request, "pc", &pc, 64)) return dbg_reply_error(id, "cyc_watch requires pc");
    arg_hex(request, "end", &end, 64);
    dbg_cyc_watch_arm(pc, end, dbg_arg_int(request, "n", 16));
    dbg_reply("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
              "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
              id, pc, pc & 0x1FFFFFFFu, end, end & 0x1FFFFFFFu, (end & 0x1FFFFFFFu) != 0, dbg_probe.cyc.max_hits);
}

DBG_CMD(cyc_watch_dump) {
    (void)request;
    dbg_reply(
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
        "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,%s}",
        id, dbg_probe.cyc.anchor, dbg_probe.cyc.anchor & 0x1FFFFFFFu, dbg_probe.cyc.end,
        dbg_probe.cyc.end & 0x1FFFFFFFu, (dbg_probe.cyc.end & 0x1FFFFFFFu) != 0, dbg_probe.cyc.armed,
        dbg_probe.cyc.max_hits, DBG_STUB_MEMBERS(cyc_watch_dump));
}

DBG_CMD(cyc_watch_clear) {
    (void)request;
    dbg_probe.cyc = CycWatch{};
    dbg_reply_ok(id);
}

DBG_CMD(pc_probe_arm) {
    int32_t n = dbg_arg_int(request, "n", 32);
    n = n < 1 ? 1 : (n > 64 ? 64 : n);
    const int32_t preset = dbg_arg_int(request, "nd_intro", 0);
    char pcs[512];
    const bool have_pcs = dbg_arg_str(request, "pcs", pcs, sizeof pcs);
    if (dbg_pc_probe_arm(preset, have_pcs ? pcs : nullptr, uint32_t(n)) == 0)
        return dbg_reply_error(id, "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"nd_intro\":%d}", id,
              dbg_probe.probe.n, dbg_probe.probe.sample_max, preset);
}

DBG_CMD(pc_probe_dump) {
    (void)request;
    // Nothing samples the probed pcs here: each slot's counts and last
    // registers read 0 and the sample list is empty.
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":0,\"slots\":[", id,
              dbg_probe.probe.armed, dbg_probe.probe.n, dbg_probe.probe.sample_max);
    for (int i = 0; i < dbg_probe.probe.n; ++i)
        dbg_reply("%s{\"pc\":\"0x%08X\",\"count\":0,\"t0_zero\":0,\"t0_nonzero\":0,\"last_t0\":\"0x00000000\","
                  "\"last_fp\":\"0x00000000\",\"last_v0\":\"0x00000000\",\"last_mode\":\"0x00000000\","
                  "\"last_depth\":\"0x00000000\",\"last_ot_base\":\"0x00000000\",\"last_ot_index\":\"0x00000000\","
                  "\"last_frame\":0}",
                  i ? "," : "", dbg_probe.probe.pcs[i]);
    dbg_reply("],\"samples\":[]}");
}

DBG_CMD(pc_probe_clear) {
    (void)request;
    dbg_probe.probe = PcProbe{};
    dbg_reply_ok(id);
}

DBG_CMD(dirty_break_range) {
    uint32_t lo = 0, hi = 0;
    if (!arg_hex(request, "lo", &lo)) return dbg_reply_error(id, "missing lo");
    if (!arg_hex(request, "hi", &hi)) return dbg_reply_error(id, "missing hi");
    if (lo >= hi) return dbg_reply_error(id, "invalid range");
    dbg_probe.dirty_break = DirtyBreak{1, lo, hi};
    dbg_reply("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

DBG_CMD(dirty_break_clear) {
    (void)request;
    dbg_probe.dirty_break.active = 0;
    dbg_reply_ok(id);
}

DBG_CMD(dirty_break_state) {
    (void)request;
    // No hit is ever captured here: the hit count, the registers and the
    // frame of one read 0.
    dbg_reply("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":0,"
              "\"target\":\"0x00000000\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
              "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x00000000\",\"frame\":0,\"paused\":false}",
              id, dbg_probe.dirty_break.active ? "true" : "false", dbg_probe.dirty_break.lo, dbg_probe.dirty_break.hi);
}
