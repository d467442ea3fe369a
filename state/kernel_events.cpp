// Kernel event functions run in host code over the guest kernel's own event
// table, the shell skip, and the kernel-call trace ring.
#include "state/kernel_events.h"

#include <cstdlib>

#include "core/bios/bios_backend.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"

namespace {

// Event control blocks as the kernel keeps them: table address and size in
// bytes at 0x120/0x124, 28-byte entries.
constexpr uint32_t kEvTableWord = 0xA0000120u, kEvSizeWord = 0xA0000124u;
// 114715 bytes divide down to 4096 whole entries, while one byte more would make 4097.
constexpr uint32_t kEvEntry = 28, kEvMaxBytes = 114715;
// Byte offsets of the fields within an entry.
constexpr uint32_t kEvClass = 0, kEvStatus = 4, kEvKind = 8, kEvMode = 12, kEvFunc = 16;
constexpr uint32_t kFree = 0, kDisabled = 0x1000, kEnabled = 0x2000, kPending = 0x4000;
// A call-mode event runs its function on delivery. A mark-mode event only turns pending, for
// TestEvent to find.
constexpr uint32_t kModeCall = 0x1000, kModeMark = 0x2000;
constexpr uint32_t kHandleBase = 0xF1000000u;
constexpr uint32_t kPcbWord = 0xA0000108u;

KernelCallTraceEntry *ring;  // allocated at the first record
// Entries ever appended, which is also the next sequence number. Its low bits pick the slot, so
// the capacity must stay a power of two.
uint64_t total;

// Guest cycles for host-served calls, through the cycle scale as the
// generated code's own charges go.
void charge(uint32_t n) {
    // 0x10000 is a scale of one in 16.16 fixed point, where no fraction can arise.
    if (cpu_cycle_scale == 0x10000u) {
        cpu_add_cycles(n);
        return;
    }
    // The part below one cycle is carried to the next charge. At scale 0x8000 a charge of 41 gives
    // 0x148000, so 20 cycles are added and 0x8000 is kept, and the next 41 reaches 0x150000 and
    // adds 21.
    const uint64_t scaled = uint64_t(n) * cpu_cycle_scale + cpu_cycle_fraction;
    cpu_cycle_fraction = uint32_t(scaled & 0xFFFF);
    if (scaled >> 16) cpu_add_cycles(uint32_t(scaled >> 16));
}

uint32_t current_tcb(const CpuContext *ctx) {
    const uint32_t pcb = ctx->read32(kPcbWord);
    // The mask drops the segment bits, so cached and uncached addresses both compare as physical
    // ones against the RAM size.
    if (pcb == 0 || (pcb & 0x1FFFFFFFu) >= mem_ram_size_bytes) return 0;
    return ctx->read32(pcb);
}

// The entry a handle names, or 0 when its index is past the table.
uint32_t entry_of(uint32_t table, uint32_t count, uint32_t handle) {
    // Only the low 16 bits count: 0xF1000003 gives index 3, which is 84 bytes into the table. The
    // upper half is not compared with kHandleBase.
    const uint32_t index = handle & 0xFFFFu;
    return index < count ? table + index * kEvEntry : 0;
}

}  // namespace

void hle_call_trace_record(uint32_t vector, uint32_t function, const CpuContext *ctx, uint32_t result,
                           uint8_t route) {
    if (!ring) {
        ring = static_cast<KernelCallTraceEntry *>(std::calloc(HLE_CALL_TRACE_CAPACITY, sizeof *ring));
        // Without memory the call goes unrecorded, and the next one tries the allocation again.
        if (!ring) return;
    }
    KernelCallTraceEntry e{};
    e.vec = vector;
    e.fn = function;
    e.a0 = ctx->gpr[4];
    e.a1 = ctx->gpr[5];
    e.a2 = ctx->gpr[6];
    e.a3 = ctx->gpr[7];
    e.ra = ctx->gpr[31];
    e.v0 = result;
    e.tcb = current_tcb(ctx);
    e.route = route;
    e.exc = irq_in_handler() ? 1 : 0;
    const uint64_t now = cpu_cycles_now();
    // A polling loop repeats one call: fold it into the entry it repeats.
    const uint64_t look = total < 8 ? total : 8;
    // Looking back over eight entries also folds loops that alternate between a few calls, such as
    // polling two events in turn. `look` never exceeds `total`, so the subtraction cannot wrap.
    for (uint64_t i = 1; i <= look; i++) {
        KernelCallTraceEntry &o = ring[(total - i) & (HLE_CALL_TRACE_CAPACITY - 1)];
        // The result is part of the match, so the poll that finally succeeds gets an entry of its
        // own after the folded failures.
        if (o.vec == e.vec && o.fn == e.fn && o.route == e.route && o.a0 == e.a0 && o.a1 == e.a1 && o.a2 == e.a2 &&
            o.a3 == e.a3 && o.ra == e.ra && o.v0 == e.v0 && o.tcb == e.tcb && o.exc == e.exc) {
            o.repeat++;
            o.cycle_last = now;
            return;
        }
    }
    e.seq = total;
    e.cycle = e.cycle_last = now;
    e.repeat = 1;
    ring[total & (HLE_CALL_TRACE_CAPACITY - 1)] = e;
    total++;
}

uint64_t hle_call_trace_total() { return total; }

int hle_call_trace_get(uint64_t seq, KernelCallTraceEntry *out) {
    // The ring holds the newest 16384 entries. With a total of 20000 the oldest one held is 3616.
    // Testing seq against total first keeps the subtraction from wrapping.
    if (!ring || !out || seq >= total || total - seq > HLE_CALL_TRACE_CAPACITY) return 0;
    *out = ring[seq & (HLE_CALL_TRACE_CAPACITY - 1)];
    return 1;
}

void hle_call_trace_reset() {
    std::free(ring);
    ring = nullptr;
    total = 0;
}

// A handle past the table or a free entry changes nothing, yet the guest still gets 1. A free
// entry must stay free, or OpenEvent could no longer hand it out.
void hle_event_set_status(CpuContext *ctx, uint32_t table, uint32_t status) {
    const uint32_t count = ctx->read32(kEvSizeWord) / kEvEntry;
    if (const uint32_t e = entry_of(table, count, ctx->gpr[4]))
        if (ctx->read32(e + kEvStatus) != kFree) ctx->write32(e + kEvStatus, status);
    ctx->gpr[2] = 1;
}

// Each path that returns 0 does so before any guest register or memory is written, so the BIOS can
// run the call from its start. Each served call sets r2 and charges cycles.
int hle_event_call(CpuContext *ctx, uint32_t function) {
    const uint32_t table = ctx->read32(kEvTableWord);
    if (table == 0) return 0;
    const uint32_t size = ctx->read32(kEvSizeWord);
    if (size < kEvEntry || size > kEvMaxBytes) return 0;
    const uint32_t count = size / kEvEntry;
    switch (function) {
        case 0x07: {  // DeliverEvent(class, kind)
            // Copied out before the loop because a handler run below may change the argument
            // registers.
            const uint32_t cls = ctx->gpr[4], kind = ctx->gpr[5];
            const uint32_t anchor = bios_active_descriptor.deliver_event_ret;
            for (uint32_t i = 0; i < count; i++) {
                const uint32_t e = table + i * kEvEntry;
                // An event already pending is not enabled, so a second delivery passes it by until
                // TestEvent arms it again.
                if (ctx->read32(e + kEvStatus) != kEnabled || ctx->read32(e + kEvClass) != cls ||
                    ctx->read32(e + kEvKind) != kind)
                    continue;
                const uint32_t mode = ctx->read32(e + kEvMode);
                if (mode == kModeMark) {
                    ctx->write32(e + kEvStatus, kPending);
                } else if (mode == kModeCall && anchor != 0) {
                    const uint32_t fn = ctx->read32(e + kEvFunc);
                    if (fn == 0) continue;
                    // The handler runs nested and returns to the kernel's own
                    // DeliverEvent return point, where the run stops.
                    const uint32_t ra = ctx->gpr[31], phase = cpu_exec_phase;
                    // The handler returns through r31, so it must hold the stop address during the
                    // run and get the caller's value back afterwards.
                    ctx->gpr[31] = anchor;
                    cpu_exec_phase = 3;
                    cpu_dispatch_until(ctx, fn, anchor);
                    cpu_exec_phase = phase;
                    ctx->gpr[31] = ra;
                }
            }
            // Set after the loop, since handlers may leave their own values in r2.
            ctx->gpr[2] = 0;
            // The cost follows the table's size: 16 entries charge 12 * 16 + 36 = 228 cycles.
            charge(12 * count + 36);
            return 1;
        }
        case 0x08: {  // OpenEvent(class, kind, mode, function)
            for (uint32_t i = 0; i < count; i++) {
                const uint32_t e = table + i * kEvEntry;
                if (ctx->read32(e + kEvStatus) != kFree) continue;
                ctx->write32(e + kEvClass, ctx->gpr[4]);
                ctx->write32(e + kEvKind, ctx->gpr[5]);
                ctx->write32(e + kEvMode, ctx->gpr[6]);
                ctx->write32(e + kEvFunc, ctx->gpr[7]);
                // A new event starts disabled and receives no delivery before EnableEvent.
                ctx->write32(e + kEvStatus, kDisabled);
                ctx->gpr[2] = kHandleBase | i;
                // Charged by entries looked at: finding index 3 free costs 6 * 4 + 40 = 64.
                charge(6 * (i + 1) + 40);
                return 1;
            }
            // No free entry: the guest gets -1 in place of a handle.
            ctx->gpr[2] = 0xFFFFFFFFu;
            charge(6 * count + 40);
            return 1;
        }
        case 0x09:  // CloseEvent(handle)
            if (const uint32_t e = entry_of(table, count, ctx->gpr[4])) ctx->write32(e + kEvStatus, kFree);
            ctx->gpr[2] = 1;
            charge(36);
            return 1;
        case 0x0B: {  // TestEvent(handle)
            const uint32_t e = entry_of(table, count, ctx->gpr[4]);
            if (e && ctx->read32(e + kEvStatus) == kPending) {
                // Reading a pending event uses it up, so one delivery answers 1 to one test.
                ctx->write32(e + kEvStatus, kEnabled);
                ctx->gpr[2] = 1;
            } else {
                ctx->gpr[2] = 0;
            }
            charge(40);
            return 1;
        }
        case 0x0C:  // EnableEvent(handle)
            hle_event_set_status(ctx, table, kEnabled);
            charge(40);
            return 1;
        case 0x0D:  // DisableEvent(handle)
            hle_event_set_status(ctx, table, kDisabled);
            charge(40);
            return 1;
        default:  // WaitEvent and the rest stay with the BIOS
            return 0;
    }
}

int hle_kernel_call_hook(CpuContext *ctx, uint32_t pc) {
    if (pc == 0xB0) {
        // Read before the call is served, because a nested handler may overwrite r9.
        const uint32_t function = ctx->gpr[9];
        const int handled = bios_tier_events_on() ? hle_event_call(ctx, function) : 0;
        // Recorded after serving, so that the entry can carry the result.
        hle_call_trace_record(0xB0, function, ctx, handled ? ctx->gpr[2] : 0,
                              handled ? HLE_ROUTE_HOST : HLE_ROUTE_BIOS);
        return handled;
    }
    if (pc == 0xA0 || pc == 0xC0) {
        // The A0 and C0 calls are only traced and still run in the BIOS.
        hle_call_trace_record(pc, ctx->gpr[9], ctx, 0, HLE_ROUTE_BIOS);
        return 0;
    }
    // The claim is asked only for addresses that are none of the three call vectors.
    if (bios_tier_shell_skip_claim(pc)) {
        ctx->gpr[2] = 0;
        hle_call_trace_record(pc, 0, ctx, 0, HLE_ROUTE_SHELL_SKIP);
        return 1;
    }
    return 0;
}
