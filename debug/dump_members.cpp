// The debug server's trace members of a freeze dump: the newest records of
// the main write trace and of the per-frame history, written by the
// watchdog thread without locks (a record being rewritten may come out
// torn, which a dump tolerates).
#include "debug/dump_members.h"

#include <cstdio>

#include "core/diag/exception_stack.h"
#include "debug/commands.h"
#include "debug/history.h"
#include "debug/host_hooks.h"
#include "debug/rings.h"
#include "debug/wtrace.h"
#include "state/crash.h"

namespace {

uint64_t first_of(uint64_t total, uint64_t cap) { return total > cap ? total - cap : 0; }

}  // namespace

void dbg_wtrace_json(FILE *f, uint32_t cap) {
    std::fputc('[', f);
    bool first = true;
    const uint64_t total = dbg_wtrace_total();
    for (uint64_t seq = first_of(total, cap); seq < total; seq++) {
        const DbgWtraceRecord *r = dbg_wtrace_record(seq);
        if (!r) continue;
        std::fprintf(f,
                     "%s{\"seq\":%llu,\"frame\":%u,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\","
                     "\"width\":%u,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"dma\":%d}",
                     first ? "\n    " : ",\n    ", (unsigned long long)r->seq, r->frame, r->addr, r->old_value,
                     r->new_value, unsigned(r->width), r->pc, r->func, r->ra, r->sp, int(r->dma_channel));
        first = false;
    }
    std::fputs(first ? "]" : "\n  ]", f);
}

void dbg_wtrace_all_json(FILE *f, uint32_t cap) {
    std::fputc('[', f);
    bool first = true;
    const uint64_t total = dbg_wtrace_all_total();
    for (uint64_t seq = first_of(total, cap); seq < total; seq++) {
        const DbgWtraceAllRecord *r = dbg_wtrace_all_record(seq);
        if (!r) continue;
        std::fprintf(f,
                     "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                     "\"frame\":%u,\"w\":%u}",
                     first ? "\n    " : ",\n    ", (unsigned long long)r->seq, r->addr, r->new_value, r->pc, r->ra,
                     r->frame, r->width);
        first = false;
    }
    std::fputs(first ? "]" : "\n  ]", f);
}

void dbg_frame_history_json(FILE *f, uint32_t cap) {
    std::fputc('[', f);
    bool first = true;
    const uint64_t total = dbg_history_count();
    for (uint64_t frame = first_of(total, cap); frame < total; frame++) {
        const DbgFrameRecord *r = dbg_history_get(frame);
        if (!r) continue;
        char func[80];
        char name[sizeof r->last_func + 1];
        for (size_t i = 0; i < sizeof r->last_func; i++) name[i] = r->last_func[i];
        name[sizeof r->last_func] = '\0';
        dbg_json_escape(name, func, sizeof func);
        std::fprintf(f,
                     "%s{\"frame\":%u,\"epc\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"ra\":\"0x%08X\","
                     "\"sp\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\","
                     "\"dispatch_count\":%u,\"total_dispatches\":%llu,\"last_func\":\"%s\"}",
                     first ? "\n    " : ",\n    ", r->frame, r->epc, r->sr, r->cause, r->gpr[31], r->gpr[29],
                     r->i_stat, r->i_mask, unsigned(r->pad), r->dispatch_count,
                     (unsigned long long)r->total_dispatches, func);
        first = false;
    }
    std::fputs(first ? "]" : "\n  ]", f);
}

namespace {

CrashUnknownDispatch unknown_dispatch_at(uint64_t seq) {
    const DbgUnknownDispatch r = dbg_unknown_dispatch_get(seq);
    return CrashUnknownDispatch{r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame};
}

}  // namespace

void dbg_install_dump_members() {
    CrashTraceWriters w{};
    w.wtrace_all = dbg_wtrace_all_json;
    w.wtrace = dbg_wtrace_json;
    w.frame_history = dbg_frame_history_json;
    crash_set_trace_writers(w);
    CrashReportSources r{};
    r.unknown_dispatch_total = dbg_unknown_dispatch_total;
    r.unknown_dispatch_get = unknown_dispatch_at;
    r.stack_profile = dbg_stack_profile_json;
    // The exception-entry stack profile, once an exception was entered.
    r.ce_profile = cpu_ce_profile_json;
    crash_set_report_sources(r);
}
