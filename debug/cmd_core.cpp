// Machine state, memory, event ring and small watch commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/json_text.h"
#include "core/diag/boundary_probe.h"
#include "core/machine/bus.h"
#include "core/diag/call_profile.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/func_hooks.h"
#include "core/exec/dispatch.h"
#include "core/machine/dma.h"
#include "core/diag/event_ring_report.h"
#include "core/machine/extra_memory.h"
#include "core/exec/interp_calls.h"
#include "core/machine/irq.h"
#include "core/diag/lockstep.h"
#include "core/machine/runtime_switches.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "debug/commands.h"
#include "debug/core_watch.h"
#include "debug/dispatch.h"
#include "debug/stub_table.h"
#include "debug/output_file.h"
#include "debug/rings.h"
#include "debug/server.h"

namespace {

// One watched byte. The used flag decides whether the slot is taken, because address 0 is a valid
// address and cannot serve as the empty mark.
struct WatchSlot {
    uint32_t address, value;
    int used;
};

// The window counts as armed while lo is below hi, so the zero defaults mean disarmed.
struct S3Watch {
    uint32_t lo = 0, hi = 0, excl = 0;
};

// The captures the watches report. Nothing in this build records into
// them (no producer watches s3, loads of the return address or the freeze
// target), so they stay zero until a producer fills them; the replies show
// every member so that a reader sees the empty capture as such.
// The snapshot's target is the freeze target it was taken for; before one
// is taken the reply shows the armed target.
struct FreezeSnapshot {
    uint32_t valid = 0, pc = 0, insn = 0, tcb = 0, target = 0;
    uint32_t regs[32] = {};
};
struct S3Capture {
    uint32_t valid = 0, pc = 0, insn = 0, s3_old = 0, s3_new = 0, call_target = 0, frame = 0;
};
struct LoadCapture {
    uint32_t valid = 0, load_pc = 0, insn = 0, before_ra = 0, src_addr = 0;
    uint32_t regs[32] = {};
};

// What the memory and watch commands keep between requests. Emulation
// thread only (debug requests); dbg_core_watch_reset starts it over.
struct DbgCoreWatchState {
    // The search in the watch command uses this length as a literal 8, and its error text names it
    // too; change the three together.
    WatchSlot watch_table[8] = {};
    // The freeze target (the count and the flag live in the core's record).
    uint32_t freeze_target = 0;
    uint32_t gate_lo = 0, gate_hi = 0;
    S3Watch s3watch;
    uint32_t ra_watch_value = 0;
    int reset_on_load = 0;
    FreezeSnapshot snapshot;
    S3Capture s3_capture;
    LoadCapture load_capture;
    // Instructions logged by the freeze's instruction log (none is kept).
    uint64_t insn_log_seq = 0;
};
DbgCoreWatchState dbg_core_watch;

// The quotes are part of the result, so callers insert it straight into JSON without adding their
// own.
std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "\"0x%08X\"", v);
    return b;
}

// Compares as signed before converting, so a negative request ends at the lower bound instead of
// turning into a huge count: -5 within 1 to 256 gives 1.
uint32_t clamp_u(int32_t v, int32_t lo, int32_t hi) { return uint32_t(v < lo ? lo : (v > hi ? hi : v)); }

// {"zero":"0x%08X",...,"ra":"0x%08X"}
std::string regs_object(const uint32_t *regs) {
    // The position is the MIPS register number, which is also the index into regs, so the order
    // must not change.
    static const char *const names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                          "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                          "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    std::string out = "{";
    char b[32];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(b, sizeof b, "%s\"%s\":\"0x%08X\"", i ? "," : "", names[i], regs[i]);
        out += b;
    }
    return out + "}";
}

}  // namespace

// Assigning a fresh object restores every default at once, and a member added to the struct is
// covered without further work. The freeze address, counters and flag and the call-return window
// live in the core and are not touched here.
void dbg_core_watch_reset() { dbg_core_watch = DbgCoreWatchState{}; }

// A null input is written as an empty string. The size is that of the whole output buffer, which
// must allow for bytes that grow when escaped.
void dbg_json_escape(const char *in, char *out, unsigned long out_size) {
    json_escape_into(out, out_size, in ? in : "", JsonControlBytes::unicode);
}

DBG_CMD(ping) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%u,"
              "\"segment_miss_total\":%llu}",
              id, (unsigned long long)host_frame_counter, (unsigned long long)dbg_unknown_dispatch_total(),
              dbg_unknown_dispatch_unique(), (unsigned long long)cpu_dispatch_miss_total());
}

DBG_CMD(frame) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)host_frame_counter);
}

// Works from the context the core has published, and answers with an error as long as there is
// none. The interrupt registers come from their own globals, not from the context.
DBG_CMD(get_registers) {
    (void)request;
    const CpuContext *c = cpu_context_published();
    if (!c) return dbg_reply_error(id, "no cpu");
    std::string gpr = "[";
    for (int i = 0; i < 32; ++i) {
        if (i) gpr += ',';
        gpr += hex32(c->gpr[i]);
    }
    gpr += "]";
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":%s,\"hi\":\"0x%08X\",\"lo\":\"0x%08X\","
              "\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
              "\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
              id, (unsigned long long)host_frame_counter, gpr.c_str(), c->hi, c->lo, c->cop0[COP0_SR],
              c->cop0[COP0_CAUSE], c->cop0[COP0_EPC], irq_stat, irq_mask, c->pc);
}

DBG_CMD(read_ram) {
    uint32_t addr;
    if (!dbg_arg_hex(request, "addr", &addr)) return dbg_reply_error(id, "missing addr");
    int32_t len = dbg_arg_int(request, "len", 1);
    if (len < 1) len = 1;
    // The lower clamp has already run, so the cast cannot turn a negative length into a large one.
    // The upper limit also bounds the allocation below.
    if (uint32_t(len) > mem_ram_size_bytes) len = int32_t(mem_ram_size_bytes);
    // Two digits per byte and the terminator. The nothrow form turns a failed allocation into an
    // error reply instead of an exception that would leave the handler.
    std::unique_ptr<char[]> hex(new (std::nothrow) char[size_t(len) * 2 + 1]);
    if (!hex) return dbg_reply_error(id, "alloc failed");
    static const char digits[] = "0123456789abcdef";
    for (int32_t i = 0; i < len; ++i) {
        uint32_t b = mem_read8(addr + uint32_t(i)) & 0xFF;
        hex[2 * i] = digits[b >> 4];
        hex[2 * i + 1] = digits[b & 15];
    }
    hex[size_t(len) * 2] = '\0';
    dbg_reply("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, addr, len, hex.get());
}

DBG_CMD(write_ram) {
    uint32_t addr, val;
    if (!dbg_arg_hex(request, "addr", &addr)) return dbg_reply_error(id, "missing addr");
    if (!dbg_arg_hex(request, "val", &val)) return dbg_reply_error(id, "missing val");
    // Writes one byte per request, and the higher bits of val are dropped: 0x1FF stores 0xFF.
    mem_host_write8(addr, val & 0xFF);
    dbg_reply_ok(id);
}

DBG_CMD(write_bulk) {
    // The helper returns null on success and otherwise the text of the error, which is passed on
    // to the client.
    if (const char *error = dbg_write_bulk_apply(request)) return dbg_reply_error(id, error);
    dbg_reply_ok(id);
}

DBG_CMD(mem_words) {
    uint32_t addr;
    if (!dbg_arg_hex(request, "addr", &addr)) return dbg_reply_error(id, "missing addr");
    uint32_t count = clamp_u(dbg_arg_int(request, "count", 16), 1, 256);
    std::string s;
    char b[64];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    s = b;
    // Words are read 4 bytes apart, so count 16 covers 64 bytes from addr. Each value is printed
    // as a number, not in memory byte order as read_ram does.
    for (uint32_t i = 0; i < count; ++i) {
        std::snprintf(b, sizeof b, "%s\"0x%08X\"", i ? "," : "", mem_read32(addr + 4 * i));
        s += b;
    }
    s += "]}";
    dbg_reply_raw(s.c_str());
}

// The dump goes to a staging file that is published under the requested name once writing has
// succeeded. A dump that could not be written is discarded, so the requested name is not given a
// half-made file by this path.
DBG_CMD(event_ring_dump) {
    char path[256] = "event_ring.json";
    dbg_arg_str(request, "path", path, sizeof path);
    DbgOutput out;
    const char *refused = nullptr;
    if (!dbg_output_begin(path, "event_ring.json", &out, &refused)) return dbg_reply_error(id, refused);
    long n = cpu_event_ring_dump(out.staging.c_str());
    if (n < 0) {
        dbg_output_discard(&out);
        return dbg_reply_error(id, "event_ring file open failed");
    }
    if (!dbg_output_publish(&out)) return dbg_reply_error(id, "event_ring file write failed");
    // An escaped control byte takes six characters, so a path of 255 bytes needs at most 1530 and
    // the terminator.
    char escaped[1600];
    dbg_json_escape(path, escaped, sizeof escaped);
    dbg_reply("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%ld}", id, escaped, n);
}

DBG_CMD(event_ring_tail) {
    int32_t n = int32_t(clamp_u(dbg_arg_int(request, "n", 64), 1, 4000));
    // Allows 256 bytes per entry with a margin for the frame around them: n 64 gives 66 * 256 +
    // 1024 = 17920 bytes. An entry format that grows must be matched here.
    size_t size = size_t(n + 2) * 256 + 1024;
    std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
    if (!text) return dbg_reply_error(id, "alloc failed");
    cpu_event_ring_tail(text.get(), size, n);
    dbg_reply("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, text.get());
}

DBG_CMD(event_ring_clear) {
    (void)request;
    cpu_event_ring_clear();
    dbg_reply("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

// Takes the first free slot and stores the byte's present value beside the address. An address
// already watched is not looked for, so asking twice takes up two slots.
DBG_CMD(watch) {
    uint32_t addr;
    if (!dbg_arg_hex(request, "addr", &addr)) return dbg_reply_error(id, "missing addr");
    for (int i = 0; i < 8; ++i) {
        if (dbg_core_watch.watch_table[i].used) continue;
        dbg_core_watch.watch_table[i] = WatchSlot{addr, mem_read8(addr) & 0xFF, 1};
        return dbg_reply("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
    }
    dbg_reply_error(id, "all watchpoint slots full (max 8)");
}

DBG_CMD(unwatch) {
    uint32_t addr;
    if (!dbg_arg_hex(request, "addr", &addr)) return dbg_reply_error(id, "missing addr");
    for (WatchSlot &w : dbg_core_watch.watch_table)
        if (w.used && w.address == addr) {
            // Frees the first match and stops. An address that was added twice needs a second
            // request before it is gone.
            w.used = 0;
            return dbg_reply_ok(id);
        }
    dbg_reply_error(id, "watchpoint not found");
}

DBG_CMD(cycles_to_next_event) {
    (void)request;
    // One copy of the mask serves the per-device figures, so they agree with each other and with
    // the i_mask in the reply. Bit 2 enables the CD-ROM and bit 7 the serial port; when its bit is
    // clear a device cannot interrupt, and 0xFFFFFFFF stands for no event.
    uint32_t mask = irq_mask;
    dbg_reply("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
              "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
              id, irq_stat, mask, cpu_cycles_to_next_event(), tmr_next_event(mask),
              (mask & 4) ? core_services.cdrom_cycles_to_event(mask) : 0xFFFFFFFFu, dma_next_event_masked(mask),
              (mask & 0x80) ? core_services.sio_cycles_to_event(mask) : 0xFFFFFFFFu);
}

DBG_CMD(record_frame) {
    int32_t frame = dbg_arg_int(request, "frame", -1);
    // The reply reads the armed frame back from the recorder instead of echoing the argument, so
    // the client sees what was actually stored.
    dbg_record_frame_arm(frame);
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
              (long long)dbg_record_frame_number, (unsigned long long)host_frame_counter);
}

DBG_CMD(record_frame_dump) {
    static const char *const kinds[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    int32_t offset = dbg_arg_int(request, "offset", 0);
    if (offset < 0) offset = 0;
    uint32_t count = clamp_u(dbg_arg_int(request, "count", 1500), 1, 4000);
    int32_t kind = dbg_arg_int(request, "kind", -1);
    char b[256];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%llu,\"offset\":%d,"
                  "\"entries\":[", id, (long long)dbg_record_frame_number, dbg_record_event_count(),
                  (unsigned long long)dbg_record_event_overflow(), offset);
    std::string s = b;
    uint32_t shown = 0;
    // The offset is an index into the recording, counted before the kind filter. To fetch the next
    // page, pass the last listed i plus one: if a page ends at i 4210, ask for offset 4211.
    for (uint32_t i = uint32_t(offset); i < dbg_record_event_count() && shown < count; ++i) {
        const DbgFrameEvent *e = dbg_record_event_at(i);
        if (!e || (kind >= 0 && e->kind != uint32_t(kind))) continue;
        std::snprintf(b, sizeof b,
                      "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                      "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                      shown ? "," : "", i, e->kind <= 4 ? kinds[e->kind] : "?", e->a, e->b, e->c, e->d,
                      (unsigned long long)e->cycle);
        s += b;
        ++shown;
    }
    s += "]}";
    dbg_reply_raw(s.c_str());
}

// Lists the events of kind 3, which record_frame_dump names "mmior". Here offset counts matching
// events rather than positions in the recording, so the next page is the old offset plus the
// number of entries received.
DBG_CMD(record_reads_dump) {
    int32_t offset = dbg_arg_int(request, "offset", 0);
    if (offset < 0) offset = 0;
    uint32_t count = clamp_u(dbg_arg_int(request, "count", 1500), 1, 4000);
    char b[200];
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                  (long long)dbg_record_frame_number, dbg_record_event_count(), offset);
    std::string s = b;
    uint32_t skipped = 0, shown = 0;
    for (uint32_t i = 0; i < dbg_record_event_count() && shown < count; ++i) {
        const DbgFrameEvent *e = dbg_record_event_at(i);
        if (!e || e->kind != 3) continue;
        // Matches ahead of the offset are used up without being printed. With offset 2 and matches
        // at 5, 9 and 12, the first entry listed is i 12.
        if (skipped < uint32_t(offset)) {
            ++skipped;
            continue;
        }
        std::snprintf(b, sizeof b, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                      shown ? "," : "", i, e->a, e->b, e->c);
        s += b;
        ++shown;
    }
    s += "]}";
    dbg_reply_raw(s.c_str());
}

DBG_CMD(frame_fingerprint) {
    // Arming is a request of its own: a nonzero value sets the flag and returns without the
    // fingerprint members.
    if (dbg_arg_int(request, "reset_on_load", 0) != 0) {
        dbg_core_watch.reset_on_load = 1;
        return dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
    }
    // Nothing fills the fingerprint ring in this build.
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, DBG_STUB_MEMBERS(frame_fingerprint));
}

DBG_CMD(dirty_insn_gate) {
    dbg_arg_hex(request, "lo", &dbg_core_watch.gate_lo);
    dbg_arg_hex(request, "hi", &dbg_core_watch.gate_hi);
    dbg_reply("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, dbg_core_watch.gate_lo,
              dbg_core_watch.gate_hi);
}

DBG_CMD(insn_freeze) {
    uint32_t addr;
    CpuInsnFreeze &freeze = cpu_insn_freeze;
    // Masking to 29 bits folds the cached and uncached views of an address together: 0x80012340
    // and 0xA0012340 both become 0x00012340. Without an addr the former address stays in force.
    if (dbg_arg_hex(request, "addr", &addr)) freeze.addr = addr & 0x1FFFFFFFu;
    // Unlike the address, nth goes back to 1 when it is not given. Clearing the count and the flag
    // below makes the hits count from this request, so repeating the command re-arms the same
    // freeze.
    freeze.nth = uint32_t(dbg_arg_int(request, "nth", 1));
    freeze.count = 0;
    freeze.frozen = 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, freeze.addr, freeze.nth);
}

DBG_CMD(insn_freeze_status) {
    (void)request;
    dbg_reply("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
              "\"insn_log_seq\":%llu}",
              id, cpu_insn_freeze.addr, cpu_insn_freeze.nth, cpu_insn_freeze.count, cpu_insn_freeze.frozen,
              (unsigned long long)dbg_core_watch.insn_log_seq);
}

DBG_CMD(insn_freeze_target) {
    dbg_arg_hex(request, "target", &dbg_core_watch.freeze_target);
    // A new target drops the freeze in force and marks the old snapshot invalid, so it cannot be
    // taken for one of the new target. The address freeze's own nth and count are left as they
    // are.
    cpu_insn_freeze.frozen = 0;
    dbg_core_watch.snapshot.valid = 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, dbg_core_watch.freeze_target);
}

DBG_CMD(insn_freeze_snapshot) {
    (void)request;
    const FreezeSnapshot &n = dbg_core_watch.snapshot;
    dbg_reply("{\"id\":%d,\"ok\":true,\"valid\":%u,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
              "\"target\":\"0x%08X\",\"regs\":%s}",
              id, n.valid, n.pc, n.insn, n.tcb, n.valid ? n.target : dbg_core_watch.freeze_target,
              regs_object(n.regs).c_str());
}

DBG_CMD(s3_smear_watch) {
    uint32_t lo;
    S3Watch &w = dbg_core_watch.s3watch;
    // The presence of lo decides between arming and a plain query. A query leaves the window and
    // the capture untouched, so the client can poll with it.
    if (dbg_arg_hex(request, "lo", &lo)) {
        w.lo = lo;
        // A missing bound is set to 0 rather than kept from the last window. Giving lo alone
        // therefore leaves an empty window, and the reply says armed false.
        if (!dbg_arg_hex(request, "hi", &w.hi)) w.hi = 0;
        if (!dbg_arg_hex(request, "excl", &w.excl)) w.excl = 0;
        dbg_core_watch.s3_capture.valid = 0;
    }
    const S3Capture &c = dbg_core_watch.s3_capture;
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
              "\"valid\":%u,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
              "\"call_target\":\"0x%08X\",\"frame\":%u}",
              id, w.lo < w.hi ? "true" : "false", w.lo, w.hi, w.excl, c.valid, c.pc, c.insn, c.s3_old, c.s3_new,
              c.call_target, c.frame);
}

DBG_CMD(ra_load_watch) {
    // A new value invalidates the capture made for the old one; without a value the command just
    // reports what is held.
    if (dbg_arg_hex(request, "value", &dbg_core_watch.ra_watch_value)) dbg_core_watch.load_capture.valid = 0;
    const LoadCapture &c = dbg_core_watch.load_capture;
    dbg_reply("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%u,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
              "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":%s}",
              id, dbg_core_watch.ra_watch_value, c.valid, c.load_pc, c.insn, c.before_ra, c.src_addr,
              regs_object(c.regs).c_str());
}

// The interpreter's JALR trace: the window and the ring of the last 64
// watched calls live in the core (core/exec/interp_calls.h).
DBG_CMD(callret_watch) {
    char disarm[16];
    // Accepts the word true or a nonzero integer. A disarm of 0 or false falls through to the rest
    // of the command as if it had not been given. This is tested first, so it wins over lo and hi
    // in the same request.
    bool disarm_given = dbg_arg_str(request, "disarm", disarm, sizeof disarm) &&
                        (std::strcmp(disarm, "true") == 0 || dbg_arg_int(request, "disarm", 0) != 0);
    if (disarm_given) {
        callret_lo = callret_hi = 0;
        // The ring is emptied whenever the window changes, which keeps the listed calls and the
        // reported window belonging together.
        callret_ring_clear();
        return dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}", id);
    }
    uint32_t lo, hi;
    bool has_lo = dbg_arg_hex(request, "lo", &lo), has_hi = dbg_arg_hex(request, "hi", &hi);
    // Without lo this is a query, even when hi was passed; hi is then ignored and the window
    // stays.
    if (!has_lo) {
        const uint64_t total = callret_ring_total();
        std::string t;
        char b[1024];
        std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,"
                      "\"entries\":[",
                      id, callret_lo < callret_hi ? "true" : "false", callret_lo, callret_hi, (unsigned long long)total);
        t = b;
        bool first = true;
        // Starts at the oldest of the last 64 calls: total 100 lists 36 to 99. A record the ring
        // cannot return is skipped.
        for (uint64_t seq = total > 64 ? total - 64 : 0; seq < total; ++seq) {
            const CallretRecord *r = callret_ring_at(seq);
            if (!r) continue;
            std::snprintf(b, sizeof b,
                          "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                          "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                          "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,"
                          "\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%llu,\"dblocks\":%llu,\"dexc\":%llu,"
                          "\"last_func\":\"0x%08X\"}",
                          first ? "" : ",", (unsigned long long)r->cycle, r->frame, r->pc, r->target, r->outcome,
                          r->sp_b, r->ra_b, r->s0_b, r->s3_b, r->pc_a, r->ra_a, r->sp_a, r->s0_a, r->s3_a, r->v0_a,
                          r->bail, r->rfe, r->esc, r->in_exc, (unsigned long long)r->dstatic,
                          (unsigned long long)r->dblocks, (unsigned long long)r->dexc, r->last_func);
            t += b;
            first = false;
        }
        t += "]}";
        return dbg_reply_raw(t.c_str());
    }
    if (has_hi) {
        // The bounds are stored even when they describe an empty window. The reply then says armed
        // false and adds the note, so the client does not wait for records that cannot come.
        callret_lo = lo;
        callret_hi = hi;
        callret_ring_clear();
        return dbg_reply("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}", id, lo, hi,
                         lo < hi ? "true" : "false",
                         hi <= lo ? ",\"note\":\"empty window (hi <= lo) - NOT recording\"" : "");
    }
    // From here on lo was given without hi. A nonzero lo is refused and leaves the window and its
    // records alone, while a lo of 0 goes on to disarm below.
    if (lo != 0) {
        return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
                         "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; "
                         "window left unchanged\"}",
                         id, callret_lo < callret_hi ? "true" : "false", callret_lo, callret_hi);
    }
    callret_lo = callret_hi = 0;
    callret_ring_clear();
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"note\":\"disarmed "
              "(legacy lo=0 spelling; prefer disarm=true)\"}",
              id);
}

DBG_CMD(lockstep) {
    int32_t lo = dbg_arg_int(request, "lo", -1), hi = dbg_arg_int(request, "hi", -1);
    int32_t record_only = dbg_arg_int(request, "record_only", -1);
    // A value of -1 stands for an argument not given, and a window is set just when both bounds
    // are present. The state is formatted after these changes, so a request without arguments is a
    // pure status query.
    if (record_only >= 0) lockstep_block_set_flag(record_only);
    if (lo >= 0 && hi >= 0) lockstep_block_set_window(uint32_t(lo), uint32_t(hi));
    char text[4096];
    lockstep_block_json(text, sizeof text);
    dbg_reply("{\"id\":%d,\"ok\":true,\"lockstep\":%s}", id, text);
}

DBG_CMD(lockstep_func) {
    int32_t lo = dbg_arg_int(request, "lo", -1), hi = dbg_arg_int(request, "hi", -1);
    int32_t record_only = dbg_arg_int(request, "record_only", -1);
    if (record_only >= 0) lockstep_func_set_count_only(record_only);
    if (lo >= 0 && hi >= 0) lockstep_func_set_window(uint32_t(lo), uint32_t(hi));
    // The report is formatted into a local buffer and then placed in the reply unquoted, so it has
    // to be a complete JSON value.
    char text[8192];
    lockstep_func_json(text, sizeof text);
    dbg_reply("{\"id\":%d,\"ok\":true,\"lockstep_func\":%s}", id, text);
}

DBG_CMD(xprobe) {
    (void)request;
    std::unique_ptr<char[]> text(new (std::nothrow) char[56000]);
    if (!text) return dbg_reply_error(id, "oom");
    // The size passed here must equal the allocation above; both are written as literals.
    cpu_xprobe_json(text.get(), 56000);
    dbg_reply("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, text.get());
}

DBG_CMD(xprobe_arm) {
    int32_t f = dbg_arg_int(request, "frame_trip", 0), s = dbg_arg_int(request, "stk_kb", 0),
            w = dbg_arg_int(request, "warmup", 0);
    // The three settings are replaced as a set. One that the request omits becomes 0, so a client
    // that wants to change a single value must send the other two again.
    xprobe_arm(f, s, w);
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, f, s, w);
}

DBG_CMD(xprobe_watch) {
    char targets[512];
    // Without targets the present list is kept and reported. The list below is read back from the
    // core, so it shows what was accepted rather than the text that was sent.
    if (dbg_arg_str(request, "targets", targets, sizeof targets)) xprobe_set_watch(targets);
    std::string list;
    int n = xprobe_watch_count();
    for (int i = 0; i < n; ++i) {
        uint32_t a = 0;
        xprobe_watch_get(i, &a);
        char b[24];
        std::snprintf(b, sizeof b, "%s\"0x%08X\"", i ? "," : "", a);
        // Keeps the list within 744 characters. The first address takes 12 and each later one 13,
        // so 57 fit in 740; count still gives the full number being watched.
        if (list.size() + std::strlen(b) > 744) break;
        list += b;
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, n, list.c_str(),
              n ? ""
                : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what the game "
                  "calls; pass targets=0x... to watch\"");
}

// Three replies over the same ring: a path writes the samples in the frame window to a CSV file, a
// key sums their weight per address, and neither gives the ring's summary alone. The path is
// tested first, so it wins when both are present.
DBG_CMD(gcp_ring) {
    int32_t frame_lo = dbg_arg_int(request, "frame_lo", 0);
    if (frame_lo < 0) frame_lo = 0;
    int32_t frame_hi = dbg_arg_int(request, "frame_hi", -1);
    char path[512] = "", key[16] = "";
    dbg_arg_str(request, "path", path, sizeof path);
    dbg_arg_str(request, "key", key, sizeof key);
    uint64_t total = cpu_gcp_ring_total(), first = cpu_gcp_ring_first();
    GcpRecord oldest{}, newest{};
    // An empty ring leaves both records zeroed. The test is needed because total - 1 would wrap to
    // the largest number.
    if (total) {
        cpu_gcp_ring_get(first, &oldest);
        cpu_gcp_ring_get(total - 1, &newest);
    }
    // Holds members without braces, since the three replies below each wrap them in an object of
    // their own.
    char header[400];
    std::snprintf(header, sizeof header,
                  "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                  "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  id, cpu_gcp_period(), (unsigned long long)total, unsigned(GCP_RING_SIZE), oldest.frame, newest.frame,
                  (unsigned long long)oldest.cycle, (unsigned long long)newest.cycle);
    // A negative frame_hi means no upper limit, and the largest frame number lets the later
    // comparisons work without a special case.
    uint32_t hi = frame_hi < 0 ? 0xFFFFFFFFu : uint32_t(frame_hi);
    if (path[0]) {
        uint64_t rows = 0, weight = 0;
        DbgOutput out;
        const char *refused = nullptr;
        if (!dbg_output_begin(path, nullptr, &out, &refused)) return dbg_reply_error(id, refused);
        if (!cpu_gcp_export_csv(out.staging.c_str(), uint32_t(frame_lo), hi, &rows, &weight)) {
            dbg_output_discard(&out);
            return dbg_reply_error(id, "cannot open path");
        }
        if (!dbg_output_publish(&out)) return dbg_reply_error(id, "write failed");
        return dbg_reply("{%s,\"rows\":%llu,\"weight\":%llu}", header, (unsigned long long)rows,
                         (unsigned long long)weight);
    }
    if (key[0]) {
        // Aggregates weight per address of one column, chosen by the key's
        // first letter: block, ra, native, disp, else the function.
        const char k = key[0];
        int top = int(clamp_u(dbg_arg_int(request, "top", 32), 1, 256));
        constexpr uint32_t kSlots = 16384;
        // The used mark is separate from the value because address 0 can be a real key.
        struct Slot {
            uint32_t value;
            uint32_t used;
            uint64_t weight;
        };
        // The trailing parentheses zero the table, so the slots start out unused. At 16384 slots
        // it is kept on the heap rather than on the handler's stack.
        std::unique_ptr<Slot[]> table(new (std::nothrow) Slot[kSlots]());
        if (!table) return dbg_reply_error(id, "oom");
        uint64_t rows = 0, weight = 0, drops = 0;
        for (uint64_t s = first; s < total; ++s) {
            GcpRecord r;
            if (!cpu_gcp_ring_get(s, &r) || r.frame < uint32_t(frame_lo) || r.frame > hi) continue;
            ++rows;
            weight += r.weight;
            const uint32_t a = k == 'b' ? r.block : k == 'r' ? r.ra : k == 'n' ? r.native : k == 'd' ? r.disp : r.fn;
            bool placed = false;
            for (uint32_t probe = 0; probe < 64 && !placed; ++probe) {
                // The two low bits of an aligned address carry nothing, so they are shifted out
                // before hashing. The unsigned result may wrap, which does no harm because 16384
                // divides 2^32: address 4 starts at (0 - 1615) mod 16384 = 14769 and probes 14770
                // next. The factor is odd, so aligned addresses within one 64 KiB span start in
                // different slots.
                Slot &slot = table[(probe - (a >> 2) * 1615u) % kSlots];
                // A free slot is claimed with weight 0 and one holding the same address is reused;
                // both go on to the addition below. Slots are never freed while the table fills,
                // so reaching a free one proves that the address is not stored further along.
                if (!slot.used) slot = Slot{a, 1, 0};
                else if (slot.value != a) continue;
                slot.weight += r.weight;
                placed = true;
            }
            // After 64 occupied slots the sample is given up and its weight goes to drops. It was
            // already added to weight, so the shares stay relative to everything in the window.
            if (!placed) drops += r.weight;
        }
        std::string s;
        char b[160];
        // Picks the heaviest slot by a full scan on each pass, which keeps the code simple at up
        // to 256 scans of 16384 slots. Equal weights go to the lower slot, because the comparison
        // is strict.
        for (int t = 0; t < top; ++t) {
            uint32_t best = kSlots;
            for (uint32_t i = 0; i < kSlots; ++i)
                if (table[i].used && (best == kSlots || table[i].weight > table[best].weight)) best = i;
            if (best == kSlots) break;
            std::snprintf(b, sizeof b, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", t ? "," : "",
                          table[best].value, (unsigned long long)table[best].weight,
                          weight ? double(table[best].weight) / double(weight) : 0.0);
            s += b;
            // Marking the winner unused makes the next pass find the runner-up. This breaks the
            // probe chains, so nothing may be added to the table after this point.
            table[best].used = 0;
        }
        return dbg_reply("{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[%s]}", header,
                         key, (unsigned long long)rows, (unsigned long long)weight, (unsigned long long)drops,
                         s.c_str());
    }
    dbg_reply("{%s}", header);
}

DBG_CMD(guest_tty_dump) {
    // The newest `tail` bytes the guest wrote to its TTY, as hexadecimal.
    int32_t tail = dbg_arg_int(request, "tail", 4096);
    if (tail < 0) tail = 0;
    if (tail > 65536) tail = 65536;
    std::unique_ptr<char[]> raw(new (std::nothrow) char[size_t(tail) + 1]);
    std::unique_ptr<char[]> hex(new (std::nothrow) char[size_t(tail) * 2 + 1]);
    if (!raw || !hex) return dbg_reply_error(id, "oom");
    uint64_t total = 0;
    // Returns the number of bytes actually copied, which may be below tail when the guest has
    // written less; the reply's "tail" gives this number.
    const size_t n = bios_tty_ring_copy(raw.get(), size_t(tail), &total);
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        // Going through unsigned char matters for bytes from 0x80 up, which could be negative as
        // plain char and would then index in front of the digits.
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        hex[2 * i] = digits[c >> 4];
        hex[2 * i + 1] = digits[c & 15];
    }
    hex[2 * n] = '\0';
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%zu,\"hex\":\"%s\"}", id, (unsigned long long)total,
              n, hex.get());
}

DBG_CMD(unknown_dispatch_log) {
    const int32_t tail = dbg_arg_int(request, "tail", 0);
    const uint64_t total = dbg_unknown_dispatch_total();
    char b[256];
    std::string s;
    if (tail <= 0) {
        // The addresses counted since the last summary, most first; the
        // table is then rebuilt from the ring.
        const uint32_t unique = dbg_unknown_dispatch_unique();
        uint32_t phys[200];
        uint64_t counts[200];
        // This comes after unique was read, since the rebuild may change what that number counts.
        // At most 200 addresses come back, so unique can be larger than the number listed.
        const uint32_t n = dbg_unknown_dispatch_summary(phys, counts, 200);
        std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"summary\":[", id,
                      (unsigned long long)total, unique);
        s = b;
        for (uint32_t i = 0; i < n; ++i) {
            std::snprintf(b, sizeof b, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", i ? "," : "", phys[i],
                          (unsigned long long)counts[i]);
            s += b;
        }
        s += "]}";
        return dbg_reply_raw(s.c_str());
    }
    const uint64_t held = total < 65536 ? total : 65536;
    // The tail is limited to what the ring can hold: total 70000 with tail 100 starts at 69900,
    // and a tail larger than held starts at the oldest record.
    const uint64_t n = uint64_t(tail) < held ? uint64_t(tail) : held;
    std::snprintf(b, sizeof b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"tail\":%llu,\"entries\":[", id,
                  (unsigned long long)total, dbg_unknown_dispatch_unique(), (unsigned long long)n);
    s = b;
    for (uint64_t q = total - n; q < total && s.size() < 0x1FFF00; ++q) {
        DbgUnknownDispatch r = dbg_unknown_dispatch_get(q);
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                      "\"a1\":\"0x%08X\",\"frame\":%u}",
                      q == total - n ? "" : ",", (unsigned long long)r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
        s += b;
    }
    s += "]}";
    dbg_reply_raw(s.c_str());
}

// The order matters: the reply is written, the exit's origin is noted, the reply is handed over,
// the server is stopped, and the exit hook comes last. Moving the exit or the stop ahead of the
// hand-over could leave the client without its answer.
DBG_CMD(quit) {
    (void)request;
    dbg_reply_ok(id);
    dbg_exit_origin_hook("tcp_quit");
    // Hand the reply over first so that the socket thread sends it before it ends.
    dbg_slot_reply_ready(dbg_current_generation);
    core_services.dbg_server_stop();
    dbg_exit_hook(0);
}
