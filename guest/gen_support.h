// What generated guest code sees of the runtime: the context, the clock,
// the bus helpers, the scheduler entries, plus the few small helpers every
// generated function shares (block charge, exits, reserved instruction).
// Included only by generated translation units.
#pragma once
#include <cstdint>

#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/exec/gen_gates.h"
#include "core/exec/gte_moves.h"
#include "core/exec/gte_ops.h"
#include "core/exec/interp_sites.h"
#include "core/machine/irq.h"
#include "core/exec/nested_run.h"
#include "core/exec/precision_track.h"
#include "core/bios/bios_backend.h"
#include "core/machine/services.h"
#include "core/exec/slice.h"
#include "guest/guest_module.h"
#include "media/bios/cd_read.h"
#include "overlay/overlay_core.h"

// Block charge of n cycles at the current cycle scale (the full path).
__attribute__((always_inline)) static inline void qv_charge(uint32_t n) {
    uint32_t s = cpu_cycle_scale;
    if (__builtin_expect(s == CYCLE_SCALE_ONE, 1)) {
        cpu_add_cycles(n);
        return;
    }
    uint64_t t = (uint64_t)n * s + cpu_cycle_fraction;
    cpu_cycle_fraction = (uint32_t)(t & 0xFFFF);
    uint32_t w = (uint32_t)(t >> 16);
    if (w) cpu_add_cycles(w);
}

// ---- machine state held in locals ----
// Between two calls into the runtime only generated code runs, and it
// changes none of the runtime's mode words, flags, deadlines or interrupt
// lines (the COP0 writes that matter are followed by QV_GATES). So a
// generated function keeps, in host locals:
//   the guest registers it uses (r1..r31, declared by the function),
//   the cycle counter (qv_now) and the quiet-poll allowance (qv_quiet),
//   which it advances itself, and
//   the answers taken from the runtime's words after every call: the charge
//   limit (qv_limit), whether loads and stores must take their entries
//   (qv_lslow, qv_sslow), whether the exit poll needs its full pass
//   (qv_pbusy) and whether the precision shadow follows the CPU (qv_track).
// Each function defines QV_SPILL (write what it may have changed back) and
// QV_RELOAD (read everything again). The runtime always sees a current
// context and clock: a call is wrapped in a spill before and a reload after,
// and every exit spills before its poll. The store count is the one piece
// of advancing state left in memory: a plain store adds one to
// mem_store_count in place, which keeps a callee-saved host register free
// for the guest registers at the cost of nothing the runtime could see (the
// count was written back before every call anyway).

#define QV_GATES_FROM(g)                  \
    do {                                  \
        const CpuGenGates qv_g = (g);     \
        qv_limit = qv_g.limit;            \
        qv_lbound = qv_g.lbound;          \
        qv_sbound = qv_g.sbound;          \
        qv_pbusy = qv_g.pbusy;            \
        qv_quiet = qv_pbusy ? 0 : qv_qreal; \
        qv_ram = qv_g.ram;                \
        qv_mask = qv_g.mask;              \
        qv_track = qv_g.track;            \
    } while (0)
// Inline on entry; after a call, from the one out-of-line reader.
#define QV_GATES() QV_GATES_FROM(cpu_gen_gates_inline(c))
#define QV_GATES_AFTER_CALL() QV_GATES_FROM(cpu_gen_gates(c))
// While the poll is busy its allowance stays in qv_qreal and qv_quiet is 0,
// so every poll takes the full pass; otherwise the quiet polls count down
// qv_quiet.
#define QV_STATE_DECLARE()                                                                  \
    uint64_t qv_now = cpu_cycle_counter, qv_qreal = irq_poll_counts.quiet_left, qv_limit,   \
             qv_pbusy, qv_quiet;                                                            \
    [[maybe_unused]] uint32_t qv_lbound, qv_sbound, qv_mask;                                \
    [[maybe_unused]] uint8_t *qv_ram;                                                       \
    [[maybe_unused]] uint8_t qv_track;                                                      \
    QV_GATES()
#define QV_STATE_STORE()                                                 \
    do {                                                                 \
        cpu_cycle_counter = qv_now;                                      \
        irq_poll_counts.quiet_left = qv_pbusy ? qv_qreal : qv_quiet;     \
    } while (0)
#define QV_STATE_LOAD()                                 \
    do {                                                \
        qv_now = cpu_cycle_counter;                     \
        qv_qreal = irq_poll_counts.quiet_left;          \
        QV_GATES_AFTER_CALL();                          \
    } while (0)
// After a COP0 write (SR and CAUSE feed the store and poll answers).
#define QV_COP0_WRITTEN()   \
    do {                    \
        QV_SPILL();         \
        QV_RELOAD();        \
    } while (0)

#define QV_CALL(...)        \
    do {                    \
        QV_SPILL();         \
        __VA_ARGS__;        \
        QV_RELOAD();        \
    } while (0)

// ---- shared slow paths ----
// Bringing the context up to date and reading it back costs a store and a
// load of every register the function keeps in locals, so each function
// has one block per kind of slow path (labels qv_x_*, emitted after its
// code, with the QV_SHARED_* bodies below) and a site that leaves its fast
// path jumps there, with its operands in the function's qv_* variables and
// its site number in qv_site. A block that comes back is followed by a
// switch over its own sites that goes on at the site's label (qv_b<site>,
// put right after the site by its macro, or the local block a poll
// continues at). The operands live at function scope so that no jump back
// crosses an initialisation.
#define QV_SLOW_DECLARE()                                                                   \
    [[maybe_unused]] uint32_t qv_a = 0, qv_v = 0, qv_next = 0, qv_epc = 0, qv_sa = 0;      \
    [[maybe_unused]] uint32_t qv_cn = 0, qv_cpc = 0, qv_clen = 0, qv_cok = 0;              \
    [[maybe_unused]] unsigned qv_site = 0
#define QV_SLOW_SHARED(site, kind) \
    do {                           \
        qv_site = (site);          \
        goto qv_x_##kind;          \
    } while (0)
#define QV_SLOW QV_SLOW_SHARED

// The block head: the charge inline, else (the limit reached or a special
// mode) the function's shared charge block with the cycles in qv_cn, which
// comes back right after the site. Main-executable and overlay blocks pass
// their pc, length and whether the precise slice may take the block over
// (in qv_cpc, qv_clen, qv_cok): that block makes the slice check first
// (qv_cok 1), with force for a block selected for a forced slice (3).
#define QV_CHARGE(n, site)                                                \
    do {                                                                  \
        if (__builtin_expect(qv_now + (n) < qv_limit, 1)) {               \
            qv_now += (n);                                                \
        } else {                                                          \
            qv_cn = (n);                                                  \
            QV_SLOW(site, charge);                                        \
        }                                                                 \
    } while (0);                                                          \
    qv_b##site:
#define QV_SHARED_CHARGE()  \
    QV_SPILL();             \
    qv_charge(qv_cn);       \
    QV_RELOAD()
#define QV_CHARGE_SLICE(n, pc, len, cond, site)                           \
    do {                                                                  \
        if (__builtin_expect(qv_now + (n) < qv_limit, 1)) {               \
            qv_now += (n);                                                \
        } else {                                                          \
            qv_cn = (n);                                                  \
            qv_cpc = (pc);                                                \
            qv_clen = (len);                                              \
            qv_cok = (cond);                                              \
            QV_SLOW(site, slice);                                         \
        }                                                                 \
    } while (0);                                                          \
    qv_b##site:
#define QV_SHARED_CHARGE_SLICE()                                                                    \
    QV_SPILL();                                                                                     \
    if (__builtin_expect(slice_mode != 0, 0) && qv_cok && cpu_slice_check(c, qv_cpc, qv_clen, qv_cok >> 1)) return; \
    qv_charge(qv_cn);                                                                               \
    QV_RELOAD()

// RAM loads of qv_v from qv_a inline while the fast path applies (aligned,
// in RAM, no mode word set), else the read entry (which reads the same
// bytes of plain RAM). The tests short-circuit: two compare-and-branch pairs
// cost fewer host instructions than materialising both flags and testing
// them together.
#define QV_RAM_OK(a, w, bound) ((((a) & (0x1F800000u | ((w) - 1))) == 0) && ((a) < (bound)))
#define QV_LOAD8(site)                                                                           \
    do {                                                                                         \
        if (__builtin_expect(QV_RAM_OK(qv_a, 1, qv_lbound), 1)) qv_v = qv_ram[qv_a & qv_mask]; \
        else QV_SLOW(site, read8);                                                               \
    } while (0);                                                                                 \
    qv_b##site:
#define QV_LOAD16(site)                                                    \
    do {                                                                   \
        if (__builtin_expect(QV_RAM_OK(qv_a, 2, qv_lbound), 1)) {          \
            uint16_t qv_h;                                                 \
            __builtin_memcpy(&qv_h, qv_ram + (qv_a & qv_mask), 2);         \
            qv_v = qv_h;                                                   \
        } else {                                                           \
            QV_SLOW(site, read16);                                         \
        }                                                                  \
    } while (0);                                                           \
    qv_b##site:
#define QV_LOAD32(site)                                                                                   \
    do {                                                                                                  \
        if (__builtin_expect(QV_RAM_OK(qv_a, 4, qv_lbound), 1)) __builtin_memcpy(&qv_v, qv_ram + (qv_a & qv_mask), 4); \
        else QV_SLOW(site, read32);                                                                       \
    } while (0);                                                                                          \
    qv_b##site:
#define QV_SHARED_READ(w)                     \
    QV_SPILL();                               \
    qv_v = mem_entry_read##w(c, qv_a);        \
    QV_RELOAD()
// Plain RAM stores of qv_v at qv_a inline (counted in mem_store_count)
// outside the watched chunks, else the write entry.
#define QV_STORE_W(w, site)                                                                       \
    do {                                                                                          \
        const uint64_t qv_o = qv_a & qv_mask;                                                     \
        if (__builtin_expect(QV_RAM_OK(qv_a, w / 8, qv_sbound) &&                                \
                                 (mem_store_watch[qv_o >> MEM_WATCH_SHIFT] == 0), 1)) {           \
            if (w == 8) {                                                                         \
                qv_ram[qv_o] = (uint8_t)qv_v;                                                     \
            } else if (w == 16) {                                                                 \
                const uint16_t qv_h = (uint16_t)qv_v;                                             \
                __builtin_memcpy(qv_ram + qv_o, &qv_h, 2);                                        \
            } else {                                                                              \
                __builtin_memcpy(qv_ram + qv_o, &qv_v, 4);                                        \
            }                                                                                     \
            QV_COUNT_STORE();                                                                     \
        } else {                                                                                  \
            QV_SLOW(site, write##w);                                                              \
        }                                                                                         \
    } while (0);                                                                                  \
    qv_b##site:
#define QV_COUNT_STORE() (++mem_store_count)
#define QV_STORE8(site) QV_STORE_W(8, site)
#define QV_STORE16(site) QV_STORE_W(16, site)
#define QV_STORE32(site) QV_STORE_W(32, site)
#define QV_SHARED_WRITE(w)                 \
    QV_SPILL();                            \
    mem_entry_write##w(c, qv_a, qv_v);     \
    QV_RELOAD()

// BIOS code's misaligned access (fatal): the address and the pc.
#define QV_ADDRESS_ERROR(a, pc) \
    do {                        \
        qv_a = (a);             \
        qv_epc = (pc);          \
        goto qv_x_aerr;         \
    } while (0)
#define QV_SHARED_ADDRESS_ERROR()         \
    QV_SPILL();                           \
    cpu_address_error(c, qv_a, qv_epc);   \
    return

// What the precision shadow's CPU tracking is told after an instruction of
// game code (a member of the service table, with the instruction word and
// the values it used), as the interpreter tells it. The members touch only
// the shadow, so the context need not be current.
#define QV_TRACK(call)                                          \
    do {                                                        \
        if (__builtin_expect(qv_track != 0, 0)) core_services.call; \
    } while (0)

// MULT/DIV issue and the MFHI/MFLO wait. A non-zero charge limit also means
// nothing is deferred, the scale is 1.0 and stepping is normal, which is when
// these are plain arithmetic on the clock; a stall that stays below the
// limit is a plain add too. Anything else is a site of the function's
// shared slow paths (mstart with the latency in qv_v, mwait), so that the
// block makes no call on its fast path and a loop of such blocks can run
// as a loop function.
#define QV_MULDIV_START(site)                                 \
    do {                                                      \
        if (__builtin_expect(qv_limit != 0, 1))               \
            c->muldiv_ready = qv_now + qv_v;                  \
        else                                                  \
            QV_SLOW(site, mstart);                            \
    } while (0);                                              \
    qv_b##site:
#define QV_SHARED_MULDIV_START()              \
    QV_SPILL();                               \
    cpu_muldiv_start_slow(c, qv_v);           \
    QV_RELOAD()
// The four issues: HI and LO at once, the latency into qv_v, then the start.
#define QV_MULDIV_ISSUE_MULT(a, b, site)                                        \
    do {                                                                        \
        const uint64_t qv_m = (uint64_t)((int64_t)(int32_t)(a) * (int64_t)(int32_t)(b)); \
        c->lo = (uint32_t)qv_m;                                                 \
        c->hi = (uint32_t)(qv_m >> 32);                                         \
        qv_v = cpu_mult_latency(a);                                             \
    } while (0);                                                                \
    QV_MULDIV_START(site)
#define QV_MULDIV_ISSUE_MULTU(a, b, site)                      \
    do {                                                       \
        const uint64_t qv_m = (uint64_t)(a) * (uint64_t)(b);   \
        c->lo = (uint32_t)qv_m;                                \
        c->hi = (uint32_t)(qv_m >> 32);                        \
        qv_v = cpu_multu_latency(a);                           \
    } while (0);                                               \
    QV_MULDIV_START(site)
#define QV_MULDIV_ISSUE_DIV(a, b, site) \
    do {                                \
        cpu_div_values(c, (a), (b));    \
        qv_v = CPU_DIV_LATENCY;         \
    } while (0);                        \
    QV_MULDIV_START(site)
#define QV_MULDIV_ISSUE_DIVU(a, b, site) \
    do {                                 \
        cpu_divu_values(c, (a), (b));    \
        qv_v = CPU_DIV_LATENCY;          \
    } while (0);                         \
    QV_MULDIV_START(site)
#define QV_NOW_SET(v) (qv_now = (v))
// A result due exactly one cycle later costs nothing and moves the ready
// cycle one earlier; a later one stalls, shortening the load-delay countdown
// in use by the stall.
#define QV_MULDIV_WAIT(site)                                                                     \
    do {                                                                                         \
        const uint64_t qv_r = c->muldiv_ready;                                                   \
        if (__builtin_expect(qv_r > qv_now, 0)) {                                                \
            if (__builtin_expect(qv_limit != 0 && qv_r < qv_limit, 1)) {                         \
                if (qv_r == qv_now + 1) {                                                        \
                    c->muldiv_ready = qv_r - 1;                                                  \
                } else {                                                                         \
                    const uint64_t qv_d = qv_r - qv_now;                                         \
                    uint8_t &qv_ld = c->load_delay[c->load_use_reg < 33 ? c->load_use_reg : 32]; \
                    qv_ld = qv_ld > qv_d ? (uint8_t)(qv_ld - qv_d) : 0;                          \
                    QV_NOW_SET(qv_r);                                                            \
                }                                                                                \
            } else {                                                                             \
                QV_SLOW(site, mwait);                                                            \
            }                                                                                    \
        }                                                                                        \
    } while (0);                                                                                 \
    qv_b##site:
#define QV_SHARED_MULDIV_WAIT()   \
    QV_SPILL();                   \
    cpu_muldiv_wait_slow(c);      \
    QV_RELOAD()
// GTE result waits: nothing to wait for (the usual case, one compare while
// the clock runs plainly), or a stall below the limit, else the full wait
// (`slow`: the statement that makes it).
#define QV_GTE_STALL_FORM(rec, r, slow)                                      \
    do {                                                                     \
        const uint64_t qv_r = c->gte_ready;                                  \
        if (__builtin_expect(qv_r <= qv_now && qv_limit != 0, 1)) {          \
            if (rec) {                                                       \
                c->last_access_cycles = 0;                                   \
                c->pending_load_reg = (r);                                   \
            }                                                                \
        } else if (qv_limit != 0 && qv_r < qv_limit) {                       \
            if (rec) {                                                       \
                c->last_access_cycles = (uint32_t)(qv_r - qv_now);           \
                c->pending_load_reg = (r);                                   \
            }                                                                \
            QV_NOW_SET(qv_r);                                                \
        } else {                                                             \
            slow;                                                            \
        }                                                                    \
    } while (0)
// The full wait called in place (hand-written callers).
#define QV_GTE_WAIT() QV_GTE_STALL_FORM(0, 0, QV_CALL(cpu_gte_wait(c)))
#define QV_GTE_WAIT_RECORD(r) QV_GTE_STALL_FORM(1, r, QV_CALL(cpu_gte_wait_record(c, (r))))
// Generated code: the full wait is a site of the shared slow paths (gwait,
// gwaitr with the register in qv_v), so that the block makes no call on its
// fast path.
#define QV_GTE_WAIT_AT(site) \
    QV_GTE_STALL_FORM(0, 0, QV_SLOW(site, gwait)); \
    qv_b##site:
#define QV_GTE_WAIT_RECORD_AT(r, site)                     \
    QV_GTE_STALL_FORM(1, r, qv_v = (r); QV_SLOW(site, gwaitr)); \
    qv_b##site:
#define QV_SHARED_GTE_WAIT() \
    QV_SPILL();              \
    cpu_gte_wait(c);         \
    QV_RELOAD()
#define QV_SHARED_GTE_WAIT_RECORD()     \
    QV_SPILL();                         \
    cpu_gte_wait_record(c, qv_v);       \
    QV_RELOAD()
// A GTE command. While the clock runs plainly and the previous result is
// due before the limit, it waits for that result here, runs the command's
// arithmetic through that command's own entry (the word is a constant, so
// is its number; the entry touches only the GTE's registers, so nothing
// needs to be spilled) and sets the ready cycle from the latency it
// returns. Otherwise, and when the entry declines (an undefined command, no
// GTE), the full entry runs with the context current (`slow`).
#define QV_GTE_COMMAND_FORM(w, slow)                                         \
    do {                                                                     \
        const uint64_t qv_r = c->gte_ready;                                  \
        uint32_t qv_l = 0;                                                   \
        if (__builtin_expect(qv_limit != 0 && qv_r < qv_limit, 1)) {         \
            if (qv_r > qv_now) QV_NOW_SET(qv_r);                             \
            qv_l = core_gte_ops[(w) & 0x3Fu](c, (w));                        \
        }                                                                    \
        if (__builtin_expect(qv_l != 0, 1)) c->gte_ready = qv_now + qv_l;    \
        else {                                                               \
            slow;                                                            \
        }                                                                    \
    } while (0)
#define QV_GTE_COMMAND(w) QV_GTE_COMMAND_FORM(w, QV_CALL(core_services.gte_command(c, (w))))
// Generated code: the full entry as a site (gcmd, the word in qv_v).
#define QV_GTE_COMMAND_AT(w, site)                               \
    QV_GTE_COMMAND_FORM(w, qv_v = (w); QV_SLOW(site, gcmd));     \
    qv_b##site:
#define QV_SHARED_GTE_COMMAND()             \
    QV_SPILL();                             \
    core_services.gte_command(c, qv_v);     \
    QV_RELOAD()

// Block exits: fold deferred cycles, poll at the continuation, then leave
// through the dispatcher or continue at a block of the same function. The
// poll takes its full pass whenever cycles are deferred, and that pass folds
// them in before anything else, so the fold needs no test of its own here.
// The quiet poll only counts itself (cpu_poll_quiet). Leaving spills first:
// the poll may not return (a thread switch or an unwind), and the dispatcher
// reads the context.
#define QV_POLL_QUIET() (__builtin_expect(qv_quiet != 0, 1))
// The poll of an exit that leaves the function, at the continuation in
// qv_next, with the context current afterwards: a quiet poll only counts
// itself, the full pass may not return.
#define QV_POLL_SPILL()                       \
    do {                                      \
        if (QV_POLL_QUIET()) {                \
            --qv_quiet;                       \
            QV_SPILL();                       \
        } else {                              \
            QV_SPILL();                       \
            cpu_poll_events_full(c, qv_next); \
        }                                     \
    } while (0)
#define QV_EXIT(T)          \
    do {                    \
        qv_next = (T);      \
        goto qv_x_exit;     \
    } while (0)
#define QV_SHARED_EXIT()    \
    QV_POLL_SPILL();        \
    c->pc = qv_next;        \
    return
// Exit of a jump-buffer return: after the exit, unwind a guest interrupt
// handler running nested on the host stack (returns when there is none).
#define QV_EXIT_UNWIND(T)                     \
    do {                                      \
        uint32_t qv_next = (T);               \
        QV_SPILL();                           \
        cpu_poll_events_at(c, qv_next);       \
        c->pc = qv_next;                      \
        irq_unwind_if_in_handler();           \
        return;                               \
    } while (0)
// A jump to a block of the same function, after the poll (in place, like
// the block charge).
#define QV_EXIT_LOCAL(T, L)                                   \
    do {                                                      \
        if (QV_POLL_QUIET()) --qv_quiet;                      \
        else QV_CALL(cpu_poll_events_full(c, (T)));           \
        goto L;                                               \
    } while (0)

// Native overlay libraries: a JAL to a function of the same library. The
// exit poll is the one the call's exit would make; then the callee runs as a
// host call when its checks pass (else the exit goes on to the dispatcher),
// and when it comes back to the return address and this function still
// holds its bytes, the code goes on at the return label without a second
// poll (the callee's return exit made it). Otherwise the callee's exit
// stands: pc already holds where the dispatcher goes on.
#define QV_CALL_DIRECT(T, FN, CALLEE, SELF, RET, L)  \
    do {                                             \
        qv_next = (T);                               \
        QV_POLL_SPILL();                             \
        if (!ovl_direct_enter(&(CALLEE))) {          \
            c->pc = qv_next;                         \
            return;                                  \
        }                                            \
        c->pc = 0;                                   \
        FN(c);                                       \
        if (!ovl_direct_leave(c, (RET), &(SELF))) return; \
        QV_RELOAD();                                 \
        goto L;                                      \
    } while (0)

// ---- loops as functions of their own ----
// A loop whose blocks make no call on their fast paths also runs as a host
// function of its own (qv_loop_*), whose few locals the host compiler keeps
// in registers. The function's code enters it at a local jump into one of
// its blocks while tracking is off (QV_EXIT_LOCAL_LOOP, to a stub that fills
// a QvLoopState and calls it). It runs the same block text with its own
// copies of the registers and state; a slow path (QV_SLOW as QV_SLOW_LEAVE)
// or an exit that leaves the loop or needs the poll's full pass
// (QV_LOOP_LEAVE, QV_LOOP_NEXT) returns a code with everything written back,
// and the stub goes on with that site's shared slow path or that exit's
// statement in the function, exactly where the function's own copy of the
// block would have been.
struct QvLoopState {
    uint32_t r[32];
    uint64_t now, quiet, limit;
    uint32_t mask;
    uint8_t *ram;
    uint32_t a, v, cn, cpc, clen, cok, t;
    int cond;
};
// The loop function is entered only while the plain modes hold (charges
// inline, loads and stores on the inline RAM path, tracking off), so that
// it takes the bounds as constants; otherwise the function's own copy runs.
#define QV_EXIT_LOCAL_LOOP(T, L, E)                                                              \
    do {                                                                                         \
        if (QV_POLL_QUIET()) --qv_quiet;                                                         \
        else QV_CALL(cpu_poll_events_full(c, (T)));                                              \
        if (__builtin_expect(qv_track == 0 && qv_limit != 0 && (qv_lbound & qv_sbound) != 0, 1)) \
            goto E;                                                                              \
        goto L;                                                                                  \
    } while (0)
// A slow path hands back, on its own path, only the operands its kind's
// shared block reads (so that no other value is kept alive to the exit);
// one inside a delay slot also hands back the pending transfer's condition
// and target (QV_SLOW_LEAVE_PEND, which the generator selects around slots).
#define QV_LEAVE_OPS_read8() qv_s->a = qv_a
#define QV_LEAVE_OPS_read16() qv_s->a = qv_a
#define QV_LEAVE_OPS_read32() qv_s->a = qv_a
#define QV_LEAVE_OPS_write8() (qv_s->a = qv_a, qv_s->v = qv_v)
#define QV_LEAVE_OPS_write16() (qv_s->a = qv_a, qv_s->v = qv_v)
#define QV_LEAVE_OPS_write32() (qv_s->a = qv_a, qv_s->v = qv_v)
#define QV_LEAVE_OPS_charge() qv_s->cn = qv_cn
#define QV_LEAVE_OPS_slice() (qv_s->cn = qv_cn, qv_s->cpc = qv_cpc, qv_s->clen = qv_clen, qv_s->cok = qv_cok)
#define QV_LEAVE_OPS_mstart() qv_s->v = qv_v
#define QV_LEAVE_OPS_mwait() (void)0
#define QV_LEAVE_OPS_gwait() (void)0
#define QV_LEAVE_OPS_gwaitr() qv_s->v = qv_v
#define QV_LEAVE_OPS_gcmd() qv_s->v = qv_v
#define QV_SLOW_LEAVE(site, kind) \
    do {                          \
        QV_LEAVE_OPS_##kind();    \
        qv_ret = (site);          \
        goto qv_leave;            \
    } while (0)
#define QV_SLOW_LEAVE_PEND(site, kind) \
    do {                               \
        QV_LEAVE_OPS_##kind();         \
        qv_s->t = qv_t;                \
        qv_s->cond = qv_cond;          \
        qv_ret = (site);               \
        goto qv_leave;                 \
    } while (0)
#define QV_LOOP_LEAVE(code) \
    do {                    \
        qv_ret = (code);    \
        goto qv_leave;      \
    } while (0)
// A jump to a block of the same loop: the quiet poll in place (the
// allowance counts down as a signed count, one subtract and a sign test),
// else back to the function for the full pass.
#define QV_LOOP_NEXT(L, code)                        \
    do {                                             \
        if (__builtin_expect(--qv_quiet >= 0, 1)) goto L; \
        qv_quiet = 0;                                \
        qv_ret = (code);                             \
        goto qv_leave;                               \
    } while (0)
// Inside the loop function: its state from qv_s, and back. The clock runs
// as a room count, the cycles a block may still charge before the limit
// less one (-1 when the limit is reached or there is none; at most 2^62),
// so that a block's charge is a subtract and a sign test; the cycle count
// is the entry's count plus what the room went down by (QV_LOOP_NOW, which
// the generator names qv_now inside the function, with QV_NOW_SET and the
// charges as QV_LOOP_*). The quiet-poll allowance counts down the same
// way, as a signed count of at most 2^62 (the allowance handed back is
// the one taken less what was used). Plain stores are counted in qv_stores and added to
// mem_store_count on the way out.
#define QV_LOOP_STATE_IN()                                                                              \
    const uint64_t qv_now0 = qv_s->now;                                                                 \
    const int64_t qv_quiet0 = qv_s->quiet > (1ull << 62) ? (int64_t)(1ull << 62) : (int64_t)qv_s->quiet; \
    int64_t qv_quiet = qv_quiet0;                                                                       \
    [[maybe_unused]] const uint64_t qv_limit = qv_s->limit;                                             \
    int64_t qv_room = qv_now0 >= qv_limit ? -1                                                          \
                      : qv_limit - qv_now0 - 1 > (1ull << 62) ? (int64_t)(1ull << 62)                  \
                                                              : (int64_t)(qv_limit - qv_now0 - 1);     \
    const uint64_t qv_base = qv_now0 + (uint64_t)qv_room;                                               \
    uint64_t qv_stores = 0;                                                                             \
    [[maybe_unused]] constexpr uint32_t qv_lbound = CPU_GEN_RAM_BOUND, qv_sbound = CPU_GEN_RAM_BOUND;  \
    [[maybe_unused]] const uint32_t qv_mask = qv_s->mask;                                               \
    [[maybe_unused]] uint8_t *const qv_ram = qv_s->ram;                                                 \
    [[maybe_unused]] uint32_t qv_a = 0, qv_v = 0, qv_cn = 0, qv_cpc = 0, qv_clen = 0, qv_cok = 0;      \
    [[maybe_unused]] uint32_t qv_t = qv_s->t;                                                           \
    [[maybe_unused]] int qv_cond = qv_s->cond;                                                          \
    unsigned qv_ret = 0
#define QV_LOOP_NOW() (qv_base - (uint64_t)qv_room)
#define QV_LOOP_NOW_SET(v) (qv_room = (int64_t)(qv_base - (v)))
#define QV_LOOP_COUNT_STORE() (++qv_stores)
#define QV_LOOP_CHARGE(n, site)                                           \
    do {                                                                  \
        qv_room -= (int64_t)(n);                                          \
        if (__builtin_expect(qv_room < 0, 0)) {                           \
            qv_room += (int64_t)(n);                                      \
            qv_cn = (n);                                                  \
            QV_SLOW(site, charge);                                        \
        }                                                                 \
    } while (0);                                                          \
    qv_b##site:
#define QV_LOOP_CHARGE_SLICE(n, pc, len, cond, site)                      \
    do {                                                                  \
        qv_room -= (int64_t)(n);                                          \
        if (__builtin_expect(qv_room < 0, 0)) {                           \
            qv_room += (int64_t)(n);                                      \
            qv_cn = (n);                                                  \
            qv_cpc = (pc);                                                \
            qv_clen = (len);                                              \
            qv_cok = (cond);                                              \
            QV_SLOW(site, slice);                                         \
        }                                                                 \
    } while (0);                                                          \
    qv_b##site:
#define QV_LOOP_STATE_OUT()              \
    do {                                 \
        qv_s->now = QV_LOOP_NOW();       \
        qv_s->quiet -= (uint64_t)(qv_quiet0 - qv_quiet); \
        mem_store_count += qv_stores;    \
    } while (0)
// In the function's stub: the state into qv_ls before the call, back after.
#define QV_LOOP_STATE_STORE()       \
    do {                            \
        qv_ls.now = qv_now;         \
        qv_ls.quiet = qv_quiet;     \
        qv_ls.limit = qv_limit;     \
        qv_ls.mask = qv_mask;       \
        qv_ls.ram = qv_ram;         \
        qv_ls.t = qv_t;             \
        qv_ls.cond = qv_cond;       \
    } while (0)
#define QV_LOOP_STATE_LOAD()        \
    do {                            \
        qv_now = qv_ls.now;         \
        qv_quiet = qv_ls.quiet;     \
    } while (0)
// Before a slow path the loop function left at: the operands its kind's
// leave handed back, and the pending transfer's condition and target (the
// values the stub put in, unless a leave inside a delay slot replaced them).
#define QV_ENTER_OPS_read8() qv_a = qv_ls.a
#define QV_ENTER_OPS_read16() qv_a = qv_ls.a
#define QV_ENTER_OPS_read32() qv_a = qv_ls.a
#define QV_ENTER_OPS_write8() (qv_a = qv_ls.a, qv_v = qv_ls.v)
#define QV_ENTER_OPS_write16() (qv_a = qv_ls.a, qv_v = qv_ls.v)
#define QV_ENTER_OPS_write32() (qv_a = qv_ls.a, qv_v = qv_ls.v)
#define QV_ENTER_OPS_charge() qv_cn = qv_ls.cn
#define QV_ENTER_OPS_slice() (qv_cn = qv_ls.cn, qv_cpc = qv_ls.cpc, qv_clen = qv_ls.clen, qv_cok = qv_ls.cok)
#define QV_ENTER_OPS_mstart() qv_v = qv_ls.v
#define QV_ENTER_OPS_mwait() (void)0
#define QV_ENTER_OPS_gwait() (void)0
#define QV_ENTER_OPS_gwaitr() qv_v = qv_ls.v
#define QV_ENTER_OPS_gcmd() qv_v = qv_ls.v
#define QV_LOOP_SLOW_OPERANDS(kind) \
    do {                            \
        QV_ENTER_OPS_##kind();      \
        qv_t = qv_ls.t;             \
        qv_cond = qv_ls.cond;       \
    } while (0)

// Reserved instruction: the guest's exception, raised in place.
static inline void qv_reserved(CpuContext *c, uint32_t p) {
    uint32_t sr = c->cop0[COP0_SR];
    c->cop0[COP0_EPC] = p;
    c->cop0[COP0_CAUSE] = (c->cop0[COP0_CAUSE] & 0x7FFFFF83u) | 0x28u;
    c->cop0[COP0_SR] = (sr & ~0x3Fu) | ((sr & 0x0Fu) << 2);
    c->pc = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
}
