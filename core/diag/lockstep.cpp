/*
 * Records the loads and stores of one guest run, then replays them against a second run, which
 * gets the recorded load values while its accesses are compared in order. One shared trace serves
 * both phases; lockstep_mode is 1 while recording and 2 while replaying, and each begin call must
 * be followed by its end call or by a reset before another can start. Function segments have their
 * own state and counters and are armed only while no trace is under way. The JSON writers report
 * the function and block states.
 */
#include "core/diag/lockstep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/mode_words.h"

// Copied at the first divergence, so it must already hold the pc of the access under way when the
// trace functions are called.
uint32_t lockstep_divergence_pc = 0;

namespace {

enum TraceState { TRACE_NONE = 0, TRACE_RECORDING = 1, TRACE_REPLAYING = 2 };

// The ops, the count and the overflow and device flags outlive the end of a recording, because the
// replay is checked and driven by them.
struct MemTrace {
    int state = TRACE_NONE;
    LockstepTraceOp ops[LOCKSTEP_TRACE_MAX];
    uint32_t count = 0;
    uint32_t pos = 0;
    bool overflow = false, device = false, irq = false, diverged = false, exhausted = false;
    int div_kind = 0;  // 1 read address, 2 write address, 3 write value
    uint32_t div_pc = 0, div_actual = 0, div_expected = 0;
};
MemTrace trace;

void note_divergence(int kind, uint32_t expected, uint32_t actual) {
    // Only the first divergence is kept. A mismatched access does not advance the position, so the
    // accesses after it meet the same op and would bury the cause.
    if (trace.diverged) return;
    trace.diverged = true;
    trace.div_kind = kind;
    trace.div_pc = lockstep_divergence_pc;
    trace.div_expected = expected;
    trace.div_actual = actual;
}

void append_op(uint8_t kind, uint32_t width, uint32_t address, uint32_t value) {
    // Further ops are dropped but the run goes on; the flag makes the end call fail and bars a
    // replay.
    if (trace.count >= LOCKSTEP_TRACE_MAX) {
        trace.overflow = true;
        return;
    }
    trace.ops[trace.count++] = LockstepTraceOp{kind, uint8_t(width), address, value};
}

struct FuncLockstep {
    uint32_t first = 0, last = 0;
    int count_only = 0;
    int armed = 0, started = 0, irq_seen = 0;
    uint32_t entry = 0, frame = 0;
    uint64_t segments_checked = 0, skipped_irq = 0, skipped_overflow = 0, skipped_unhandled = 0,
             skipped_conflict = 0, skipped_disabled = 0;
    int found = 0, kind = 0, reg = 0, div_idx = -1;
    uint32_t f_frame = 0, f_entry = 0, f_pc = 0, f_addr = 0, expected = 0, actual = 0;
    uint32_t trace_ops = 0, replay_ops = 0, steps = 0, trace_count = 0;
    LockstepTraceOp trace[48];
};
FuncLockstep func;

struct BlockLockstep {
    uint32_t first = 0, last = 0;
    int flag = 0;
    int found = 0, kind = 0, reg = 0, div_idx = -1;
    uint32_t frame = 0, block = 0, pc = 0, addr = 0, expected = 0, actual = 0;
    uint64_t blocks_checked = 0;
    uint32_t trace_count = 0;
    LockstepTraceOp trace[48];
};
BlockLockstep block;

// Appends formatted text; keeps the buffer terminated and never overruns.
struct Out {
    char *b;
    // n leaves out the terminator, while left() includes the byte it needs.
    size_t size, n = 0;
    void put(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    size_t left() const { return n < size ? size - n : 0; }
};
void Out::put(const char *fmt, ...) {
    // Without room for one character besides the terminator nothing is added.
    if (n + 1 >= size) return;
    va_list a;
    va_start(a, fmt);
    int w = std::vsnprintf(b + n, size - n, fmt, a);
    va_end(a);
    if (w < 0) return;
    // Cut text counts only as far as it was stored, which keeps n below size.
    n += size_t(w) < size - n ? size_t(w) : size - n - 1;
}

void put_trace(Out &o, const LockstepTraceOp *ops, uint32_t count) {
    o.put("\"trace\":[");
    // An entry takes at most 25 characters, so stopping at 48 free bytes leaves room for the
    // closing brackets. A four-byte store of 1 to 1F801070 prints as W4:1F801070=00000001.
    for (uint32_t i = 0; i < count && o.left() > 48; ++i)
        o.put("%s\"%c%d:%08X=%08X\"", i ? "," : "", ops[i].kind ? 'W' : 'R', ops[i].width, ops[i].address,
              ops[i].value);
    o.put("]}");
}

// Indexed by the kind of the function report, whose numbers differ from those of the block table
// below and of div_kind in the trace: 1 is gpr here, reg there and a read address in the trace. A
// new name also needs the bound in the JSON writer raised.
const char *const kFuncKinds[] = {"none", "gpr", "hi", "lo", "pc", "write-val", "read-addr", "write-addr",
                                  "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};
const char *const kBlockKinds[] = {"none", "reg", "hi", "lo", "write-val", "read-addr", "write-addr",
                                   "trace-exhausted", "compiled-extra-ops", "path-cap"};

}  // namespace

int lockstep_record_begin() {
    // Nothing is touched before this test, so a refused call leaves the previous trace usable.
    if (trace.state != TRACE_NONE || lockstep_mode || lockstep_replay || func.armed) return 0;
    trace.state = TRACE_RECORDING;
    trace.count = trace.pos = 0;
    trace.overflow = trace.device = trace.irq = trace.diverged = trace.exhausted = false;
    trace.div_kind = 0;
    trace.div_pc = trace.div_actual = trace.div_expected = 0;
    // Set last, so that accesses are logged only into a cleared trace.
    lockstep_mode = 1;
    return 1;
}

int lockstep_record_end(uint32_t *ops, int *irq) {
    if (trace.state != TRACE_RECORDING) return 0;
    lockstep_mode = 0;
    trace.state = TRACE_NONE;
    if (ops) *ops = trace.count;
    if (irq) *irq = trace.irq ? 1 : 0;
    // An interrupt does not fail the recording; it is reported through irq for the caller to
    // judge.
    return !trace.overflow && !trace.device;
}

int lockstep_replay_begin() {
    // An overflowed trace lacks its last ops and could not be matched to the end, and one marked
    // for device access is refused as well. An empty trace is accepted, and then the first traced
    // access exhausts it.
    if (trace.state != TRACE_NONE || lockstep_mode || lockstep_replay || trace.overflow || trace.device) return 0;
    trace.state = TRACE_REPLAYING;
    trace.pos = 0;
    trace.diverged = trace.exhausted = false;
    trace.div_kind = 0;
    trace.div_pc = trace.div_actual = trace.div_expected = 0;
    lockstep_replay = 1;
    lockstep_mode = 2;
    return 1;
}

int lockstep_replay_end(uint32_t *pos, int *kind, uint32_t *pc, uint32_t *addr, uint32_t *actual,
                        uint32_t *expected) {
    if (trace.state != TRACE_REPLAYING) return 0;
    // The position test catches a run that did too little: 10 recorded ops and 8 replayed fail,
    // although no divergence was noted and kind stays 0.
    bool ok = !trace.diverged && !trace.exhausted && trace.pos == trace.count;
    lockstep_mode = 0;
    lockstep_replay = 0;
    trace.state = TRACE_NONE;
    if (pos) *pos = trace.pos;
    if (kind) *kind = trace.div_kind;
    if (pc) *pc = trace.div_pc;
    if (addr) *addr = trace.div_actual;
    if (actual) *actual = trace.div_actual;
    if (expected) *expected = trace.div_expected;
    return ok ? 1 : 0;
}

// Abandons a recording or replay without a verdict. The ops, the count and the overflow and device
// flags stay until the next recording begins; function segments are not affected.
void lockstep_reset() {
    lockstep_mode = 0;
    lockstep_replay = 0;
    trace.state = TRACE_NONE;
    trace.irq = false;
}

// Recording logs the value and passes it through. Replaying ignores the value given and returns
// the recorded one, so the second run sees what the first one saw even if memory has changed
// since.
uint32_t lockstep_trace_load(uint32_t address, uint32_t width, uint32_t value) {
    if (lockstep_mode == 1) {
        append_op(0, width, address, value);
        return value;
    }
    if (lockstep_mode != 2) return value;
    // More accesses than were recorded: the run gets 0 and is marked exhausted, which fails the
    // replay without a divergence kind.
    if (trace.pos >= trace.count) {
        trace.exhausted = true;
        return 0;
    }
    const LockstepTraceOp &op = trace.ops[trace.pos];
    if (op.kind == 0 && op.width == width && op.address == address) {
        ++trace.pos;
        return op.value;
    }
    // A different width or a store in this place also counts as a read address divergence, so the
    // expected and actual addresses can be equal.
    note_divergence(1, op.address, address);
    return 0;
}

void lockstep_trace_store(uint32_t address, uint32_t width, uint32_t value) {
    if (lockstep_mode == 1) {
        append_op(1, width, address, value);
        return;
    }
    if (lockstep_mode != 2) return;
    if (trace.pos >= trace.count) {
        trace.exhausted = true;
        return;
    }
    const LockstepTraceOp &op = trace.ops[trace.pos];
    if (op.kind == 1 && op.width == width && op.address == address) {
        // The op is consumed before its value is compared, so a wrong value does not shift the
        // matching of later accesses.
        ++trace.pos;
        if (op.value != value) note_divergence(3, op.value, value);
        return;
    }
    note_divergence(2, op.address, address);
}

void lockstep_note_irq() {
    // Recordings and armed function segments are marked independently, each for its own end call
    // to look at.
    if (trace.state == TRACE_RECORDING) trace.irq = true;
    if (func.armed) func.irq_seen = 1;
}

void lockstep_note_device() {
    if (trace.state == TRACE_RECORDING) trace.device = true;
}

void lockstep_func_begin(uint32_t pc, CpuContext *ctx) {
    // A last frame of 0 turns the check off, and a found divergence stops further segments so that
    // the report stays as it is.
    if (func.last == 0 || func.found || !ctx) return;
    // These tests run in order and a call is counted under the first that applies: a call inside a
    // handler during a recording is a conflict, not an interrupt skip.
    if (lockstep_replay || trace.state != TRACE_NONE || lockstep_mode || func.armed) {
        ++func.skipped_conflict;
    } else if (irq_in_handler()) {
        ++func.skipped_irq;
    } else if (host_frame_counter >= func.first && host_frame_counter <= func.last) {
        uint32_t phys = pc & 0x1FFFFFFFu;
        // Code in the first 64 KiB or beyond RAM is passed over without being counted; 0x80010000
        // is the lowest KSEG0 address accepted.
        if (phys < 0x10000 || phys >= mem_ram_size_bytes) return;
        func.armed = 1;
        func.entry = pc;
        func.frame = uint32_t(host_frame_counter);
        func.irq_seen = 0;
        func.started = 0;
    } else {
        ++func.skipped_disabled;
    }
}

void lockstep_func_end(uint32_t pc, CpuContext *ctx, int dispatched) {
    if (!func.armed) return;
    // Tracing stops and the segment is disarmed before the pc is compared, so an end for another
    // function also closes it, as a conflict.
    lockstep_mode = 0;
    func.armed = 0;
    // The first reason that applies wins, so a segment adds to at most one counter.
    if (pc != func.entry) ++func.skipped_conflict;
    else if (!func.started || !dispatched || !ctx) ++func.skipped_unhandled;
    else if (func.irq_seen) ++func.skipped_irq;
    else if (trace.overflow) ++func.skipped_overflow;
    else if (func.count_only) ++func.segments_checked;
}

void lockstep_func_set_window(uint32_t first, uint32_t last) {
    func.first = first;
    func.last = last;
}
void lockstep_func_set_count_only(int on) { func.count_only = on ? 1 : 0; }

LockstepFuncCounters lockstep_func_counters() {
    return LockstepFuncCounters{func.segments_checked, func.skipped_irq,      func.skipped_overflow,
                                func.skipped_unhandled, func.skipped_conflict, func.skipped_disabled,
                                func.first,             func.last,             func.armed};
}

// This also clears the window and the count-only switch, so nothing is armed until a window is set
// again.
void lockstep_func_clear() { func = FuncLockstep{}; }

int lockstep_func_json(char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    Out o{buffer, size};
    // A kind outside the name table prints as none instead of reading past it.
    o.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
          "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
          "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
          "\"div_idx\":%d,",
          func.found, (func.kind >= 0 && func.kind < 12) ? kFuncKinds[func.kind] : "none", func.f_frame, func.f_entry,
          func.f_pc, func.f_addr, func.expected, func.actual, func.reg, (unsigned long long)func.segments_checked,
          (unsigned long long)func.skipped_irq, (unsigned long long)func.skipped_overflow,
          (unsigned long long)func.skipped_unhandled, (unsigned long long)func.skipped_conflict,
          (unsigned long long)func.skipped_disabled, func.first, func.last, func.trace_ops, func.replay_ops,
          func.steps, func.div_idx);
    put_trace(o, func.trace, func.trace_count);
    return int(o.n);
}

void lockstep_block_set_window(uint32_t first, uint32_t last) {
    block.first = first;
    block.last = last;
}
void lockstep_block_set_flag(int on) { block.flag = on; }

int lockstep_block_json(char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    Out o{buffer, size};
    o.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
          "\"window\":[%u,%u],\"div_idx\":%d,",
          block.found, (block.kind >= 0 && block.kind < 10) ? kBlockKinds[block.kind] : "none", block.frame,
          block.block, block.pc, block.addr, block.expected, block.actual, block.reg,
          (unsigned long long)block.blocks_checked, block.first, block.last, block.div_idx);
    // The trace comes last because put_trace also closes the object.
    put_trace(o, block.trace, block.trace_count);
    return int(o.n);
}

void dbg_poll_depth_enter() { ++irq_service_depth; }
void dbg_poll_depth_leave() {
    // An unmatched leave stays at 0 instead of taking the depth below it.
    if (irq_service_depth > 0) --irq_service_depth;
}
