// The trace members of a freeze dump: the newest records of the rings the
// core and the devices keep (thread switches, function entries, the machine
// event timeline, interrupts, DMA, serial-port bytes, the kernel's
// hand-overs to restored contexts, kernel calls), each
// cut to its newest few thousand records so a dump stays readable. Read
// from the watchdog thread without locks: a record being rewritten at that
// moment may come out torn, which a dump tolerates.
#include <cstdio>

#include "core/bios/bios_sched.h"
#include "core/machine/dma.h"
#include "core/diag/event_ring.h"
#include "core/exec/func_hooks.h"
#include "core/diag/restore_trace.h"
#include "input/sio.h"
#include "state/crash_internal.h"
#include "state/kernel_events.h"

namespace {

// Sequence number of the oldest record to print. With total 70000 and cap 65536 it is 4464, and
// with total 100 it is 0. The comparison comes first because these are unsigned, and 100 - 65536
// would wrap to a huge number.
uint64_t first_of(uint64_t total, uint64_t cap) { return total > cap ? total - cap : 0; }

// Writes one named JSON array, a record per line. `get` turns a sequence number into a record
// pointer, or null for one to leave out, and `print` writes that record's object without any
// separator.
template <class Get, class Print>
void ring_member(FILE *f, const char *name, uint64_t total, uint64_t cap, Get get, Print print) {
    std::fprintf(f, "  \"%s\":[", name);
    bool first = true;
    // `total` was taken by value at the call, so records added while the dump runs are not chased
    // and the loop has a fixed end.
    for (uint64_t seq = first_of(total, cap); seq < total; seq++) {
        const auto *r = get(seq);
        // A record left out does not touch `first`, so the commas stay right even when the oldest
        // records have gone.
        if (!r) continue;
        std::fputs(first ? "\n    " : ",\n    ", f);
        print(seq, *r);
        first = false;
    }
    // The array closes with a comma in both cases, so the enclosing object needs a further member
    // after the last one written here. An array without records closes on the line it opened on.
    std::fputs(first ? "],\n" : "\n  ],\n", f);
}

}  // namespace

// Writes members only. The braces around them and the closing of `f` are the caller's business.
void crash_dump_trace_members(FILE *f) {
    ring_member(f, "thread_trace", hle_switch_ring_total(), 65536, hle_switch_ring_at,
                [f](uint64_t seq, const HleSwitchRecord &r) {
                    // Addresses and register values go out as hex strings because JSON has no hex
                    // number form. The casts to unsigned long long match %llu on platforms where
                    // uint64_t is unsigned long.
                    std::fprintf(f,
                                 "{\"seq\":%llu,\"frame\":%u,\"kind\":%u,\"from\":\"0x%08X\",\"to\":\"0x%08X\","
                                 "\"aux\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                                 (unsigned long long)seq, r.frame, r.kind, r.from, r.to, r.aux, r.pc, r.ra, r.sp);
                });
    ring_member(f, "fn_entry", cpu_fntrace_seq(), 65536, cpu_fntrace_at, [f](uint64_t seq, const FnTraceRecord &r) {
        std::fprintf(f,
                     "{\"seq\":%llu,\"frame\":%u,\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                     "\"a1\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                     (unsigned long long)seq, r.frame, r.pc, r.ra, r.a0, r.a1, r.sp);
    });
    // The number printed here is the record's own and not the loop's, so it tells which record the
    // slot held when it was read.
    ring_member(f, "event_ring", cpu_event_total(), 8192, cpu_event_at,
                [f](uint64_t, const CpuEventRecord &r) {
                    std::fprintf(f,
                                 "{\"seq\":%llu,\"cycle\":%llu,\"kind\":%u,\"detail\":%u,\"value\":\"0x%08X\","
                                 "\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"istat\":\"0x%04X\",\"imask\":\"0x%04X\"}",
                                 (unsigned long long)r.seq, (unsigned long long)r.cycle, r.kind, r.detail, r.value,
                                 r.pc, r.func, r.istat, r.imask);
                });
    // Here the loop's number is printed.
    ring_member(f, "irq_trace", cpu_irq_trace_total(), 4096, cpu_irq_trace_at,
                [f](uint64_t seq, const CpuIrqTraceRecord &r) {
                    std::fprintf(f,
                                 "{\"seq\":%llu,\"cycle\":%llu,\"type\":%u,\"source\":%u,\"istat\":\"0x%04X\","
                                 "\"imask\":\"0x%04X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\"}",
                                 (unsigned long long)seq, (unsigned long long)r.cycle, r.type, r.source, r.istat,
                                 r.imask, r.func, r.store_pc);
                });
    ring_member(f, "dma_trace", dma_trace_total(), 4096, dma_trace_get,
                [f](uint64_t, const DmaTraceRecord &r) {
                    std::fprintf(f,
                                 "{\"seq\":%llu,\"frame\":%u,\"kind\":%u,\"channel\":%u,\"value\":\"0x%08X\","
                                 "\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"istat\":\"0x%04X\"}",
                                 (unsigned long long)r.seq, r.frame, r.kind, r.channel, r.value, r.madr, r.bcr,
                                 r.chcr, r.istat_after);
                });
    // Stays 0 unless sio_trace_ring fills it in.
    uint32_t sio_total = 0;
    const SioTraceRecord *sio = sio_trace_ring(nullptr, &sio_total);
    // This ring is indexed directly, so the modulo must match the way its writer wraps. Without a
    // ring the total passed is 0, the loop body never runs and the null pointer is not indexed.
    ring_member(
        f, "sio_trace", sio ? sio_total : 0, SIO_TRACE_CAPACITY,
        [sio](uint64_t seq) { return &sio[seq % SIO_TRACE_CAPACITY]; },
        [f](uint64_t seq, const SioTraceRecord &r) {
            std::fprintf(f, "{\"seq\":%llu,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc\":[%u,%u],\"dev\":[%u,%u],"
                            "\"ctrl\":\"0x%04X\"}",
                         (unsigned long long)seq, r.tx, r.rx, r.mc_pre, r.mc_post, r.dev_pre, r.dev_post, r.ctrl);
        });
    // The restore trace only while it is armed or holds records: left out
    // otherwise rather than printed as an empty list that looks measured.
    if (cpu_restore_trace_armed() || cpu_restore_trace_total() != 0)
        ring_member(f, "restore_trace", cpu_restore_trace_total(), CPU_RESTORE_TRACE_CAPACITY, cpu_restore_trace_at,
                    [f](uint64_t, const CpuRestoreRecord &r) {
                        // The kind's name is put between quotes without escaping, so those names
                        // must stay free of quotes and backslashes.
                        std::fprintf(f,
                                     "{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":\"0x%08X\",\"target\":\"0x%08X\","
                                     "\"cpu_pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
                                     "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
                                     "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                                     (unsigned long long)r.seq, r.kind, cpu_restore_kind_name(r.kind), r.jmp, r.target,
                                     r.cpu_pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.sr, r.epc, r.istat,
                                     r.imask, r.frame, unsigned(r.in_exc));
                    });
    // hle_call_trace_get copies into a buffer instead of handing out a pointer. One buffer serves
    // all records because ring_member prints each before it asks for the next.
    KernelCallTraceEntry kc{};
    // Calls recorded while the dump runs push the oldest entries out of the ring. The getter then
    // returns 0, the lambda returns null and the entry is skipped.
    ring_member(
        f, "kernel_calls", hle_call_trace_total(), HLE_CALL_TRACE_CAPACITY,
        [&kc](uint64_t seq) -> const KernelCallTraceEntry * { return hle_call_trace_get(seq, &kc) ? &kc : nullptr; },
        [f](uint64_t, const KernelCallTraceEntry &e) {
            std::fprintf(f,
                         "{\"seq\":%llu,\"cycle\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
                         "\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,\"route\":%u,\"exc\":%u}",
                         (unsigned long long)e.seq, (unsigned long long)e.cycle, e.vec, e.fn, e.a0, e.ra, e.v0,
                         e.repeat, unsigned(e.route), unsigned(e.exc));
        });
}
