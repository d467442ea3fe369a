// The last-run report, the process-wide handlers that lead every way out of
// the process to it, and the fatal stop of emulation.
#include "state/crash.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/diag/boundary_probe.h"
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/diag/exec_diag.h"
#include "core/exec/func_hooks.h"
#include "core/exec/interp_runner.h"
#include "core/machine/services.h"
#include "state/crash_json.h"
#include "state/crash_internal.h"

namespace {

// Writes a JSON report of the guest and host state when the process ends by a fatal signal, a
// fatal stop of emulation or a normal exit. crash_install_handlers must run first, as it allocates
// the buffer that crash_write_report fills and registers the signal and exit routes. The first
// fatal reason is kept, and it stops the exit route from writing over the report of the failure.
// Since the same writer runs inside a signal handler, it builds its text in that buffer and uses
// static arrays for its larger tables.
constexpr size_t REPORT_CAP = 8u << 20;
char *report_buf = nullptr;  // allocated at install: never in a handler
// Null until something fatal happens, then set once by compare-exchange. It keeps a pointer, so
// the text must be in static storage, as fatal_text and the handler's own buffer are.
std::atomic<const char *> fatal_reason{nullptr};
const char *exit_origin = "unknown";
std::atomic<int> writing{0};
char report_dir[512] = "";
char fatal_text[400];
bool fatal_entered = false;
char alt_stack[64 * 1024];

// SIGABRT brings abort() here, and with it failed assertions and uncaught C++ exceptions.
const int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void path_in_dir(char *out, size_t cap, const char *name) {
    const size_t d = std::strlen(report_dir);
    const size_t n = std::strlen(name);
    // The 2 stands for the slash and the closing zero: "logs" and "a.json" need 4 + 6 + 2 = 12
    // bytes. A path that does not fit becomes empty rather than cut, since a cut name would point
    // at another file.
    if (d + n + 2 > cap) {
        out[0] = '\0';
        return;
    }
    std::memcpy(out, report_dir, d);
    size_t p = d;
    if (d) out[p++] = '/';
    std::memcpy(out + p, name, n + 1);
}

// UTC "YYYY-MM-DDTHH:MM:SSZ" from the epoch without the C library's time
// conversion (usable in a handler).
void utc_text(int64_t t, char out[21]) {
    int64_t days = t / 86400, rem = t % 86400;
    // Division rounds towards zero, so a time before 1970 needs its remainder brought back into
    // the day: -1 becomes day -1, second 86399, which is 1969-12-31T23:59:59Z.
    if (rem < 0) {
        rem += 86400;
        days--;
    }
    // Civil date from days since 1970-01-01.
    days += 719468;
    // Days now count from 1 March of year 0, in eras of 400 years or 146097 days. Starting the
    // year in March puts the leap day at its end, where it shifts no other month. The subtraction
    // makes the division round down for negative days.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them in a row span 153 days. For 1970-01-01 the
    // year of the era is 369 and the day of the year 306, so mp is 10, the day 1 and the month 10
    // - 9 = 1.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp + (mp < 10 ? 3 : -9);
    // January and February belong to the March-based year before, so the civil year is one more:
    // 1969 becomes 1970 in the example above.
    if (m <= 2) y++;
    const int64_t v[6] = {y, m, d, rem / 3600, rem % 3600 / 60, rem % 60};
    const int w[6] = {4, 2, 2, 2, 2, 2};
    const char sep[6] = {'-', '-', 'T', ':', ':', 'Z'};
    int k = 0;
    for (int i = 0; i < 6; i++) {
        int64_t x = v[i];
        // Digits are filled from the right, which gives leading zeros without a formatting call.
        // 14 digits, 6 separators and the closing zero use exactly the 21 bytes of out.
        for (int j = w[i] - 1; j >= 0; j--) {
            out[k + j] = char('0' + x % 10);
            x /= 10;
        }
        k += w[i];
        out[k++] = sep[i];
    }
    out[k] = '\0';
}

// Writes one memory window as a JSON member. The address is checked against scratchpad and RAM
// before anything is copied; any other address gives len 0 and empty hex instead of a fault inside
// the report. len must not exceed the 1024 bytes of the local buffer.
void peek(CrashText &t, const char *name, uint32_t addr, int len, bool first) {
    uint8_t bytes[1024];
    // Dropping the top three bits makes the cached and uncached views of an address equal:
    // 0x80165000 and 0xA0165000 both become 0x00165000.
    const uint32_t phys = addr & 0x1FFFFFFFu;
    int n = 0;
    if (len > 0 && phys >= 0x1F800000u && phys < 0x1F800400u) {
        // The window is cut at the end of the scratchpad: 64 bytes asked at 0x1F8003F0 give 16.
        n = int(std::min<uint32_t>(uint32_t(len), 0x1F800400u - phys));
        std::memcpy(bytes, mem_scratchpad_base() + (phys - 0x1F800000u), size_t(n));
    } else if (len > 0 && phys < 0x800000u && mem_ram_base()) {
        const uint32_t off = phys & mem_ram_mask;
        // The mask folds the 8 MiB window onto the RAM present, and the copy then stops at the end
        // of that RAM instead of running past the host buffer.
        n = int(std::min<uint32_t>(uint32_t(len), mem_ram_size() - off));
        std::memcpy(bytes, mem_ram_base() + off, size_t(n));
    }
    if (!first) t.put(",");
    t.put("\"");
    t.put(name);
    t.put("\":{\"addr\":");
    t.qhex32(addr);
    t.put(",\"len\":");
    t.i64(n);
    t.put(",\"hex\":\"");
    t.hexbytes(bytes, size_t(n));
    t.put("\"}");
}

}  // namespace

// ---- shared with the watchdog ----

uint32_t crash_jal_target(const CpuContext *ctx) {
    // Finds where the last direct call went by reading the instruction that set the return
    // address. The result is 0 when there is no context, the address lies outside RAM, or the word
    // there is not j or jal, as after a call through a register.
    if (!ctx) return 0;
    const uint32_t ra = ctx->gpr[31] & ~3u;
    if (ra < 8 || !mem_ram_base()) return 0;
    // The return address lies after the jump and its delay slot, so the jump itself is 8 bytes
    // back. The check above keeps this from wrapping below zero.
    const uint32_t site = ra - 8;
    const uint32_t phys = site & 0x1FFFFFFFu;
    if (phys >= 0x800000u) return 0;
    uint32_t word;
    std::memcpy(&word, mem_ram_base() + (phys & mem_ram_mask), 4);
    const uint32_t op = word >> 26;
    if (op != 2 && op != 3) return 0;
    // The instruction holds the target's word number in 26 bits, and the top four bits come from
    // the address of the call. The word 0x0C059400 at 0x80012340 gives 0x00165000 and then
    // 0x80165000.
    return ((word << 2) & 0x0FFFFFFFu) | (site & 0xF0000000u);
}

void crash_ram_peeks(CrashText &t, const CpuContext *ctx, bool with_scratchpad) {
    const uint32_t ra = ctx ? ctx->gpr[31] & ~3u : 0;
    const uint32_t s0 = ctx ? ctx->gpr[16] & ~3u : 0;
    // Starts 32 bytes before the return address, so the window shows the call as well as the code
    // after it. An address too low for that is used as it is, because subtracting would wrap
    // around.
    peek(t, "ra", ra >= 32 ? ra - 32 : ra, 64, true);
    peek(t, "s0", s0 >= 16 ? s0 - 16 : s0, 48, false);
    const uint32_t jal = crash_jal_target(ctx);
    // A length of 0 keeps the member in the report but empty when no target was found; address 0
    // would otherwise be dumped from the start of RAM.
    peek(t, "jal_target", jal, jal ? 64 : 0, false);
    peek(t, "overlay_80165000", 0x80165000u, 64, false);
    if (with_scratchpad) peek(t, "scratchpad", 0x1F800000u, 1024, false);
}

// Without a context every register is written as 0, so the shape of the object stays the same. It
// ends without a comma, which the caller adds.
void crash_cpu_members(CrashText &t, const CpuContext *ctx) {
    t.put("\"cpu\":{\"pc\":");
    t.qhex32(ctx ? ctx->pc : 0);
    t.put(",\"hi\":");
    t.qhex32(ctx ? ctx->hi : 0);
    t.put(",\"lo\":");
    t.qhex32(ctx ? ctx->lo : 0);
    t.put(",\"sr\":");
    t.qhex32(ctx ? ctx->cop0[12] : 0);
    t.put(",\"cause\":");
    t.qhex32(ctx ? ctx->cop0[13] : 0);
    t.put(",\"epc\":");
    t.qhex32(ctx ? ctx->cop0[14] : 0);
    t.put(",\"iec\":");
    t.u64(ctx ? ctx->cop0[12] & 1 : 0);
    t.put(",\"im2\":");
    t.u64(ctx ? (ctx->cop0[12] >> 10) & 1 : 0);
    t.put(",\"gpr\":[");
    for (int i = 0; i < 32; i++) {
        if (i) t.put(",");
        t.qhex32(ctx ? ctx->gpr[i] : 0);
    }
    t.put("]}");
}

const char *crash_fatal_reason() { return fatal_reason.load(); }
void crash_set_exit_origin(const char *tag) {
    // The pointer is kept, not the text, so the tag must live until the process ends; a string
    // literal does.
    if (tag) exit_origin = tag;
}
namespace {
// Functions supplied by the host. A null pointer leaves its part out of the report; the others are
// called from crash_write_report, and so possibly inside a signal handler.
CrashOverlayProbe overlay_probe;
CrashReportSources report_sources;

// A producer that writes one JSON object straight into the report buffer,
// given at most `limit` bytes: the member is kept only when it wrote text.
void profile_member(CrashText &t, const char *name, size_t limit, size_t (*write)(char *, size_t)) {
    if (!write) return;
    const size_t mark = t.pos;
    t.put("  \"");
    t.put(name);
    t.put("\": ");
    const size_t at = t.pos;
    if (at + 4 >= t.cap) {
        t.pos = mark;
        t.buf[mark] = '\0';
        return;
    }
    // The four bytes held back leave room for the comma, the line feed and the closing zero after
    // the object.
    const size_t room = std::min(limit, t.cap - at - 4);
    const size_t n = write(t.buf + at, room);
    // A result that fills the room may have been cut, so the name is taken back together with it.
    // With a limit of 24576 bytes, 24575 are kept and 24576 are dropped.
    if (n == 0 || n >= room) {
        t.pos = mark;
        t.buf[mark] = '\0';
        return;
    }
    t.pos = at + n;
    t.buf[t.pos] = '\0';
    t.put(",\n");
}

size_t xprobe_text(char *buffer, size_t size) {
    const int n = cpu_xprobe_json(buffer, size);
    // Turns an error or an empty result into 0, on which profile_member drops the member.
    return n > 0 ? size_t(n) : 0;
}

}  // namespace

void crash_set_overlay_probe(const CrashOverlayProbe &probe) { overlay_probe = probe; }
void crash_set_report_sources(const CrashReportSources &sources) { report_sources = sources; }

void crash_set_report_dir(const char *dir) {
    // The array starts zeroed and its last byte is not written, so a longer name is cut at 511
    // characters and still ends properly. An empty directory makes report paths relative to the
    // working directory.
    std::strncpy(report_dir, dir ? dir : "", sizeof report_dir - 1);
}
void crash_report_path(char *out, size_t cap, const char *name) { path_in_dir(out, cap, name); }

// signal_info and uctx come from a signal handler and are null on the other routes, which leaves
// the signal member out. Members go out in a fixed order, each section closing with its own comma.
void crash_write_report(const char *reason, const void *signal_info, const void *uctx) {
    // One writer at a time; a second (another thread crashing at the same
    // moment) skips its report rather than share the buffer.
    int expected = 0;
    // Before installation there is no buffer and the call does nothing. The flag also covers a
    // fault raised while a report is being built: the handler's own call returns here, and a first
    // write already made stays on disk.
    if (!report_buf || !writing.compare_exchange_strong(expected, 1)) return;
    CrashText t{report_buf, REPORT_CAP, 0};
    report_buf[0] = '\0';
    char path[1100];
    path_in_dir(path, sizeof path, "psx_last_run_report.json");
    const CpuContext *ctx = cpu_context_published();
    char when[24];
    utc_text(int64_t(time(nullptr)), when);

    t.put("{\n  \"reason\": ");
    t.qstr(reason && *reason ? reason : "(unknown)");
    t.put(",\n  \"exit_origin\": ");
    t.qstr(exit_origin);
    if (overlay_probe.degraded_reason) {
        const char *why = overlay_probe.degraded_reason();
        t.put(",\n  \"autocompile_degraded\": ");
        t.u64(why ? 1 : 0);
        t.put(",\n  \"autocompile_degraded_reason\": ");
        t.qstr(why ? why : "", 638, true);
    }
    t.put(",\n  \"build\": ");
    t.qstr("quorvanix linux-x64 " __DATE__ " " __TIME__);
    t.put(",\n  \"timestamp\": \"");
    t.put(when);
    t.put("\",\n  \"frame\": ");
    t.u64(host_frame_counter);
    t.put(",\n  \"dispatch_depth\": ");
    t.i64(cpu_dispatch_depth);
    t.put(",\n  \"last_func_addr\": ");
    t.qhex32(cpu_dispatch_pc);
    t.put(",\n  \"last_store_pc\": ");
    t.qhex32(last_store_pc);
    {
        // The last instruction the interpreter could not run.
        const InterpAbortLatch &a = interp_abort_latch;
        t.put(",\n  \"interp_unsupported\": {\"midblock_count\": ");
        t.u64(a.count);
        t.put(", \"pc\": ");
        t.qhex32(a.last_pc);
        t.put(", \"insn\": ");
        t.qhex32(a.last_word);
        t.put(", \"reason\": ");
        t.qstr(a.reason && *a.reason ? a.reason : "(none)");
        t.put(", \"block_entry\": ");
        t.qhex32(a.entry_pc);
        t.put(", \"entry_ra\": ");
        t.qhex32(a.ra);
        t.put(", \"entry_sp\": ");
        t.qhex32(a.sp);
        t.put("},\n");
    }

    if (signal_info) {
        const siginfo_t *si = static_cast<const siginfo_t *>(signal_info);
        const ucontext_t *uc = static_cast<const ucontext_t *>(uctx);
        const greg_t *g = uc ? uc->uc_mcontext.gregs : nullptr;
        const uint64_t rip = g ? uint64_t(g[REG_RIP]) : 0;
        t.put("  \"signal\": {\"number\": ");
        t.i64(si->si_signo);
        t.put(", \"code\": ");
        t.i64(si->si_code);
        t.put(", \"address\": ");
        t.qhex64(rip);
        // A signal another process sent (kill, tgkill, sigqueue: a code of 0
        // or below) is no fault: it has no access and no fault address, and
        // the report names the sender instead.
        const bool sent = si->si_code <= 0;
        t.put(", \"access\": \"");
        // On x86-64 the page fault's error code has bit 1 set for a write and bit 4 for an
        // instruction fetch; with neither, the access was a read.
        if (!sent && (si->si_signo == SIGSEGV || si->si_signo == SIGBUS))
            t.put(g ? ((g[REG_ERR] & 2) ? "write" : ((g[REG_ERR] & 16) ? "execute" : "read")) : "?");
        else
            t.put("?");
        t.put("\", \"fault_addr\": ");
        // For a sent signal the sender's ids share storage with si_addr, so reading an address
        // there would give nonsense. abort() counts as sent too: its code is negative and the
        // sender is this process.
        t.qhex64(sent ? 0 : uint64_t(reinterpret_cast<uintptr_t>(si->si_addr)));
        t.put(", \"sent_by\": ");
        if (sent) {
            t.put("{\"pid\": ");
            t.i64(si->si_pid);
            t.put(", \"uid\": ");
            t.i64(long(si->si_uid));
            t.put("}");
        } else {
            t.put("null");
        }
        t.put(", \"rip\": ");
        t.qhex64(rip);
        t.put(", \"rsp\": ");
        t.qhex64(g ? uint64_t(g[REG_RSP]) : 0);
        t.put(", \"thread_id\": ");
        t.i64(long(syscall(SYS_gettid)));
        t.put(",\n    \"registers\": {\"rax\": ");
        t.qhex64(g ? uint64_t(g[REG_RAX]) : 0);
        t.put(", \"rcx\": ");
        t.qhex64(g ? uint64_t(g[REG_RCX]) : 0);
        t.put(", \"rdx\": ");
        t.qhex64(g ? uint64_t(g[REG_RDX]) : 0);
        t.put(", \"r8\": ");
        t.qhex64(g ? uint64_t(g[REG_R8]) : 0);
        t.put(", \"r9\": ");
        t.qhex64(g ? uint64_t(g[REG_R9]) : 0);
        t.put("},\n    ");
        crash_module_members(t, rip);
        t.put(",\n    ");
        crash_stack_members(t, g ? uint64_t(g[REG_RSP]) : 0);
        t.put("\n  },\n");
    }
    t.put("  ");
    // Before the guest starts (or after it is gone) there are no registers.
    if (ctx)
        crash_cpu_members(t, ctx);
    else
        t.put("\"cpu\": null");
    t.put(",\n  \"ram_peeks\": {");
    crash_ram_peeks(t, ctx, true);
    t.put("},\n");
    if (overlay_probe.loader) {
        CrashOverlayLoader o{};
        overlay_probe.loader(&o);
        t.put("  \"overlay_loader\": {\"inprogress\": ");
        t.qhex32(o.inprogress);
        t.put(", \"load_freeze\": ");
        t.i64(o.load_freeze);
        // No netplay resimulation runs in this system.
        t.put(", \"resimulating\": 0, \"loads_allowed\": ");
        // Loading counts as allowed only when no load is in progress and no freeze is held.
        t.u64(o.inprogress == 0 && o.load_freeze == 0 ? 1 : 0);
        const struct {
            const char *name;
            int64_t value;
        } ints[] = {{"active", o.active}, {"valid_count", o.valid_count}, {"regions_checked", o.regions_checked}};
        for (const auto &m : ints) {
            t.put(", \"");
            t.put(m.name);
            t.put("\": ");
            t.i64(m.value);
        }
        t.put(", \"last_crc\": ");
        t.qhex32(o.last_crc);
        const struct {
            const char *name;
            uint64_t value;
        } counts[] = {{"last_file_found", uint64_t(o.last_file_found)},
                      {"registered", uint64_t(o.registered)},
                      {"loads", uint64_t(o.loads)},
                      {"invalidations", o.invalidations},
                      {"revalidations", o.revalidations},
                      {"stale_blocked", o.stale_blocked},
                      {"disp_native", o.disp_native},
                      {"disp_interp", o.disp_interp}};
        for (const auto &m : counts) {
            t.put(", \"");
            t.put(m.name);
            t.put("\": ");
            t.u64(m.value);
        }
        t.put("},\n");
    }
    // The function that tripped the recursion guard, and the newest entries
    // of the function-entry ring, oldest first.
    t.put("  \"recursion_func\": ");
    t.qhex32(cpu_recursion_trip_pc);
    t.put(",\n  \"recent_fn\": {\"total\": ");
    const uint64_t recent_total = cpu_recent_entry_total();
    // At most the last 64 entries are listed, by absolute index: a total of 100 reads 36 to 99, a
    // total of 10 reads 0 to 9.
    const uint64_t recent_count = recent_total < 64 ? recent_total : 64;
    t.u64(recent_total);
    t.put(", \"count\": ");
    t.u64(recent_count);
    t.put(", \"addrs\": [");
    for (uint64_t i = 0; i < recent_count; i++) {
        CpuRecentEntry e{};
        cpu_recent_entry_get(recent_total - recent_count + i, &e);
        if (i) t.put(",");
        t.qhex32(e.target);
    }
    t.put("]},\n");

    // The per-frame watch counters of guest addresses, each only once it
    // has counted a call.
    for (const ReentryCounter *c : {&reentry_interp_a954, &reentry_dispatch_a954, &reentry_dispatch_46264}) {
        // Each counter is formatted straight into the buffer and may use up to 4096 bytes, so it
        // is skipped when less than that is left.
        if (c->cur_frame < 0 || t.pos + 4096 >= t.cap) continue;
        const int n = reentry_json(t.buf + t.pos, 4096, c->name, c);
        if (n > 0 && size_t(n) < 4096) {
            t.pos += size_t(n);
        } else {
            // The output failed or was cut. The position has not moved, so putting the closing
            // zero back discards the partial text.
            t.buf[t.pos] = '\0';
        }
    }
    profile_member(t, "stack_profile", 24u << 10, report_sources.stack_profile);
    profile_member(t, "xprobe", 1u << 20, xprobe_text);
    profile_member(t, "ce_profile", 48u << 10, report_sources.ce_profile);

    // First write: complete JSON even if the stack section below fails.
    const size_t mark = t.pos;
    t.put("  \"native_stack\": null\n}\n");
    crash_write_file(path, report_buf, t.pos);
    // Goes back over the provisional ending, so the real stack and the remaining sections continue
    // the same object. The second write goes to the same path.
    t.pos = mark;
    report_buf[mark] = '\0';

    // From the faulting stack pointer in a handler, else from here.
    const ucontext_t *uc = static_cast<const ucontext_t *>(uctx);
    crash_native_stack_members(t, uc ? uint64_t(uc->uc_mcontext.gregs[REG_RSP]) : 0, signal_info != nullptr);
    t.put("  \"dispatch_tail\": {\"total\": ");
    const uint64_t total = core_services.dbg_dispatch_tail_total();
    // The last 256 dispatches at most, read oldest first in the same way as the function entries
    // above.
    const uint64_t count = total < 256 ? total : 256;
    t.u64(total);
    t.put(", \"count\": ");
    t.u64(count);
    t.put(", \"addrs\": [");
    for (uint64_t i = 0; i < count; i++) {
        if (i) t.put(",");
        t.qhex32(core_services.dbg_dispatch_tail_get(total - count + i));
    }
    t.put("]\n  },\n");
    if (report_sources.unknown_dispatch_total && report_sources.unknown_dispatch_get) {
        // The newest dispatch targets that had no code, oldest first.
        const uint64_t utotal = report_sources.unknown_dispatch_total();
        const uint64_t ucount = utotal < 50 ? utotal : 50;
        t.put("  \"unknown_dispatch_tail\": {\"total\": ");
        t.u64(utotal);
        t.put(", \"count\": ");
        t.u64(ucount);
        t.put(", \"entries\": [");
        for (uint64_t i = 0; i < ucount; i++) {
            const CrashUnknownDispatch u = report_sources.unknown_dispatch_get(utotal - ucount + i);
            t.put(i ? ",{\"seq\":" : "{\"seq\":");
            t.u64(u.seq);
            t.put(",\"addr\":");
            t.qhex32(u.addr);
            t.put(",\"phys\":");
            t.qhex32(u.phys);
            t.put(",\"ra\":");
            t.qhex32(u.ra);
            t.put(",\"a0\":");
            t.qhex32(u.a0);
            t.put(",\"a1\":");
            t.qhex32(u.a1);
            t.put(",\"frame\":");
            t.u64(u.frame);
            t.put("}");
        }
        t.put("]\n  },\n");
    }
    t.put("  \"segment_misses\": {\"total\": ");
    {
        // Static: the report may run in a signal handler with little stack.
        static uint32_t pcs[50], homes[50], kinds[50];
        static uint64_t counts[50];
        // These arrays are shared between calls, which works only because the writing flag admits
        // one writer at a time. n tells how many rows were filled, and the rest may hold values of
        // an earlier report.
        const uint32_t n = cpu_dispatch_miss_top(pcs, homes, counts, kinds, 50);
        t.u64(cpu_dispatch_miss_total());
        t.put(", \"unique\": ");
        t.u64(cpu_dispatch_miss_unique());
        t.put(", \"top\": [");
        for (uint32_t i = 0; i < n; i++) {
            t.put(i ? ",{\"pc\":" : "{\"pc\":");
            t.qhex32(pcs[i]);
            t.put(",\"home\":");
            t.qhex32(homes[i]);
            t.put(",\"count\":");
            t.u64(counts[i]);
            t.put(",\"kind\":");
            t.qstr(cpu_space_name(kinds[i]));
            t.put("}");
        }
    }
    // The newest block the interpreter ran from modified or uncompiled RAM.
    t.put("]\n  },\n  \"dirty_block_tail\": {\"total\": ");
    const uint64_t dtotal = cpu_dirty_block_total;
    t.u64(dtotal);
    t.put(", \"count\": ");
    t.u64(dtotal ? 1 : 0);
    t.put(", \"entries\": [");
    // With no block counted yet the record holds nothing, so the list stays empty and count is 0.
    if (dtotal) {
        const CpuDirtyBlockRecord d = cpu_dirty_block_last;
        t.put("{\"seq\":");
        t.u64(d.seq);
        t.put(",\"target\":");
        t.qhex32(d.target);
        t.put(",\"ra\":");
        t.qhex32(d.ra);
        t.put(",\"a0\":");
        t.qhex32(d.a0);
        t.put(",\"a1\":");
        t.qhex32(d.a1);
        t.put(",\"frame\":");
        t.u64(d.frame);
        t.put("}");
    }
    // Closes the last section and the whole object without a comma; a new section belongs before
    // this one and must end with its own comma.
    t.put("]\n  }\n}\n");
    crash_write_file(path, report_buf, t.pos);
    // Lets a later route report again, such as the exit route after a report that set no fatal
    // reason.
    writing.store(0);
}

namespace {

void on_fatal_signal(int sig, siginfo_t *info, void *uctx) {
    static volatile sig_atomic_t in_handler = 0;
    // Only the first fatal signal is reported. Another one, from a fault in the report itself or
    // from a second thread, goes straight to the default action below instead of looping.
    if (!in_handler) {
        in_handler = 1;
        // "signal_%d" without snprintf.
        static char reason[24] = "signal_";
        // k starts after the seven characters of "signal_". Digits come out lowest first and are
        // copied back in reverse, so SIGSEGV, 11 on Linux, gives "signal_11". The buffer is static
        // because fatal_reason keeps pointing to it.
        int n = sig, k = 7;
        char d[8];
        int m = 0;
        do {
            d[m++] = char('0' + n % 10);
            n /= 10;
        } while (n && m < 7);
        while (m) reason[k++] = d[--m];
        reason[k] = '\0';
        crash_write_report(reason, info, uctx);
        const char *none = nullptr;
        fatal_reason.compare_exchange_strong(none, reason);
        // No freeze dump here: it needs stdio, which a handler must not use.
    }
    // The default action ends the process (with a core file where enabled).
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // The signal is blocked while its handler runs, so the raised one takes effect on return. The
    // process then ends by the original signal, and its parent sees the true cause.
    raise(sig);
}

void on_atexit() {
    // After a fatal stop the exit still passes through here, and writing again would replace the
    // report of the failure with one that says "atexit".
    if (!fatal_reason.load()) crash_write_report("atexit", nullptr, nullptr);
}

}  // namespace

// Later calls do nothing, so the buffer is allocated and the exit handler registered only once.
void crash_install_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    report_buf = static_cast<char *>(std::malloc(REPORT_CAP));
    crash_native_prepare();
    stack_t ss;
    std::memset(&ss, 0, sizeof ss);
    // The handler gets a stack of its own because after a stack overflow the normal one has no
    // room left for its frame. sigaltstack applies to the calling thread.
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fatal_signal;
    // SA_SIGINFO passes the handler the signal details and registers the report prints; SA_ONSTACK
    // makes it use the stack set above.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int s : fatal_signals) sigaction(s, &sa, nullptr);
    std::atexit(on_atexit);
}

void crash_note_fatal(const char *text) {
    // Only the first fatal text is recorded. A second call, even one made while the first is still
    // reporting, returns at once.
    if (fatal_entered) return;
    fatal_entered = true;
    // Copied because the caller's text may be gone by the time the reason is read again. At most
    // 399 characters are kept, and the last byte stays zero.
    std::strncpy(fatal_text, text ? text : "(fatal)", sizeof fatal_text - 1);
    if (!text) std::strcpy(fatal_text, "(fatal)");
    const char *none = nullptr;
    fatal_reason.compare_exchange_strong(none, fatal_text);
    crash_write_report(fatal_text, nullptr, nullptr);
    crash_freeze_dump_on_fatal(fatal_text);
}

// Does not return, so the guest code that called it cannot continue. Without a listening debug
// server the process exits with status 1; with one, this thread stays in the loop below.
void crash_fatal_halt(const char *text) {
    crash_note_fatal(text);
    int listening = 0, port = 0;
    core_services.dbg_server_status(&listening, &port, nullptr);
    if (!listening) std::exit(1);
    std::fprintf(stderr,
                 "FATAL: %s — emulation halted; TCP debug server stays live on port %d for post-mortem ring "
                 "queries.\n",
                 crash_fatal_reason(), port);
    std::fflush(stderr);
    for (;;) {
        // The server is polled from this thread, so the loop has to go on calling it for queries
        // to be answered. The pause of one millisecond keeps the wait from using a whole core.
        core_services.dbg_poll();
        usleep(1000);
    }
}
