#include "media/bios/cd_read.h"

#include <algorithm>

#include "base/env_switch.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"

namespace {

enum : uint32_t {
    R_A0 = 4, R_A1 = 5, R_A2 = 6, R_T1 = 9, R_S0 = 16, R_S1 = 17, R_S2 = 18, R_S3 = 19, R_S4 = 20,
    R_S5 = 21, R_S6 = 22, R_S7 = 23, R_SP = 29, R_RA = 31, R_V0 = 2,
};
constexpr uint32_t kAttempts = 99999;
constexpr uint32_t kRetries = 10;
constexpr uint32_t kEntryCycles = 32;
constexpr uint32_t kDiskError = 0x44;  // 'D'

BiosCdReadCounters counters;
EnvSwitch sw_native{"PSX_BIOS_NATIVE_CD", EnvSwitch::OptOut};
int forced = -1;  // -1: the switch decides

uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

// The guest's 32-cycle charge per entry, at the cycle scale.
void charge_entry() {
    if (cpu_cycle_scale == CYCLE_SCALE_ONE) {
        cpu_add_cycles(kEntryCycles);
        return;
    }
    uint64_t t = uint64_t(kEntryCycles) * cpu_cycle_scale + cpu_cycle_fraction;
    cpu_cycle_fraction = uint32_t(t & 0xFFFF);
    if (uint32_t w = uint32_t(t >> 16)) cpu_add_cycles(w);
}

// The routine's return with value v: its frame popped, s0-s7 and ra as the
// caller left them.
void bios_native_cd_return(CpuContext *c, uint32_t value) {
    counters.returns++;
    if (value == 0xFFFFFFFFu) counters.failures++;
    const uint32_t sp = c->gpr[R_SP];
    c->gpr[R_RA] = c->read32(sp + 60);
    c->gpr[R_V0] = value;
    for (uint32_t i = 0; i < 8; i++) c->gpr[R_S0 + i] = c->read32(sp + 28 + 4 * i);
    c->gpr[R_SP] = sp + 64;
    c->pc = c->gpr[R_RA];
}

// The kernel's event test still goes the way the image has it.
bool cd_event_test_path_intact(CpuContext *c, const BiosCdReadRoutine *r) {
    for (uint32_t i = 0; i < 3; i++)
        if (c->read32(0xB0 + 4 * i) != r->b0_vector[i]) return false;
    if (phys(c->read32(r->b0_test_slot)) != phys(r->b0_test_fn)) return false;
    for (uint32_t i = 0; i < 8; i++)
        if (c->read32(r->b0_dispatch + 4 * i) != r->b0_dispatch_words[i]) return false;
    return true;
}

// Nothing ended the wait: come back at L, having let the clock run to the
// next event that could end it.
void bios_native_cd_idle(CpuContext *c, const BiosCdReadRoutine *r, BiosCdReadLabel l) {
    c->pc = r->resume[l];
    if (!irq_should_deliver(c)) {
        if (cd_event_test_path_intact(c, r)) {
            const uint32_t d = std::clamp<uint32_t>(cpu_next_irq_event_distance(), 1, 16384);
            counters.idle_skips++;
            counters.skipped_cycles += d;
            cpu_add_cycles(d);
        } else {
            cpu_add_cycles(kEntryCycles);
        }
    }
    cpu_poll_events_at(c, r->resume[l]);
}

struct Step {
    CpuContext *c;
    const BiosCdReadRoutine *r;
    uint32_t &g(uint32_t n) { return c->gpr[n]; }
    uint32_t label(BiosCdReadLabel l) const { return r->resume[l]; }

    // call X(f) -> L
    void call(uint32_t vector, uint32_t fn, BiosCdReadLabel l) {
        g(R_T1) = fn;
        g(R_RA) = label(l);
        c->pc = vector;
    }
    // test E -> L: TestEvent on the handle the kernel keeps in word E.
    void test(int event, BiosCdReadLabel l) {
        g(R_A0) = c->read32(r->events[event]);
        call(0xB0, 0x0B, l);
    }
    // fail code -> L: the kernel's disk-error report.
    void fail(uint32_t code, BiosCdReadLabel l) {
        g(R_A0) = kDiskError;
        g(R_A1) = code;
        call(0xA0, 0xA1, l);
    }
    void finish(uint32_t value) { bios_native_cd_return(c, value); }
    void idle(BiosCdReadLabel l) { bios_native_cd_idle(c, r, l); }

    void seek_fresh() {
        g(R_S1) = kAttempts;
        seek();
    }
    void seek() {
        g(R_A0) = g(R_SP) + 16;
        call(0xA0, 0x78, kCdSeekRet);
    }
    void read() {
        g(R_A0) = g(R_S0);
        g(R_A1) = c->read32(g(R_SP) + 72);
        g(R_A2) = 0x80;
        call(0xA0, 0x7E, kCdReadRet);
    }

    void enter() {
        const uint32_t sp = g(R_SP);
        const uint32_t n = g(R_A1) + 150;
        c->write32(sp - 4, g(R_RA));
        for (uint32_t i = 0; i < 8; i++) c->write32(sp - 36 + 4 * i, g(R_S0 + i));
        c->write32(sp + 8, g(R_A2));
        const uint32_t msf[3] = {n / 4500, (n % 4500) / 75, n % 75};
        for (uint32_t i = 0; i < 3; i++) c->write8(sp - 48 + i, (msf[i] + msf[i] / 10 * 6) & 0xFF);
        g(R_SP) = sp - 64;
        g(R_S0) = g(R_A0);
        g(R_S2) = kRetries;
        g(R_S3) = 0xA0;
        g(R_S4) = 0x10000;
        seek_fresh();
    }

    void resume(BiosCdReadLabel l) {
        const uint32_t v0 = g(R_V0);
        switch (l) {
        case kCdSeekRet:
            if (v0 == 0) {
                if (--g(R_S1) != 0) seek();
                else fail(11, kCdFailSeekRet);
            } else {
                g(R_S1) = 0xB0;
                g(R_S5) = 0;
                g(R_S6) = 0;
                test(0, kCdSeekDoneRet);
            }
            break;
        case kCdSeekWait: test(0, kCdSeekDoneRet); break;
        case kCdSeekDoneRet:
            if (v0 == 0) {
                test(1, kCdSeekFailedRet);
            } else {
                g(R_S1) = kAttempts;
                g(R_S6) = 0xA0;
                read();
            }
            break;
        case kCdReadRet:
            if (v0 == 0) {
                if (--g(R_S1) != 0) read();
                else fail(12, kCdFailReadRet);
            } else {
                g(R_S1) = 0xB0;
                g(R_S6) = 0;
                g(R_S7) = 0;
                test(0, kCdReadDoneRet);
            }
            break;
        case kCdReadWait: test(0, kCdReadDoneRet); break;
        case kCdReadDoneRet:
            if (v0 != 0) finish(g(R_S0));
            else test(1, kCdReadFailedRet);
            break;
        case kCdReadFailedRet:
            if (v0 != 0) {
                g(R_S2)--;
                fail(22, kCdRetryRet);
            } else {
                test(2, kCdReadEndRet);
            }
            break;
        case kCdReadEndRet:
            if (v0 != 0) fail(23, kCdFailEndRet);
            else idle(kCdReadWait);
            break;
        case kCdSeekFailedRet:
            if (v0 != 0) fail(12, kCdFailEndRet);
            else idle(kCdSeekWait);
            break;
        case kCdRetryRet:
            if (g(R_S2) != 0) seek_fresh();
            else fail(12, kCdFailRetryRet);
            break;
        case kCdFailSeekRet:
        case kCdFailEndRet:
        case kCdFailReadRet:
        case kCdFailRetryRet: finish(0xFFFFFFFFu); break;
        case kCdLabelCount: break;
        }
    }
};

}  // namespace

void bios_native_cd_routine(CpuContext *c, const BiosCdReadRoutine *r) {
    const uint32_t pc = c->pc;
    if (!bios_native_cd_enabled()) {
        r->container(c);
        return;
    }
    Step s{c, r};
    if (pc == 0 || phys(pc - r->label_delta) == phys(r->entry)) {
        // Sectors so far out that the seek position would wrap are the
        // guest routine's business.
        if (c->gpr[R_A1] > 0x7FFFFF69u) {
            c->pc = 0;
            r->container(c);
            return;
        }
        counters.entries++;
        charge_entry();
        s.enter();
        return;
    }
    const uint32_t at = phys(pc - r->label_delta);
    for (uint32_t l = 0; l < kCdLabelCount; l++) {
        if (phys(r->resume[l]) != at) continue;
        counters.entries++;
        charge_entry();
        s.resume(BiosCdReadLabel(l));
        return;
    }
    r->container(c);
}

BiosCdReadCounters bios_native_cd_counters() { return counters; }
void bios_native_cd_reset_counters() { counters = {}; }
void bios_native_cd_set_enabled(bool on) { forced = on ? 1 : 0; }
bool bios_native_cd_enabled() { return forced >= 0 ? forced == 1 : sw_native.on(); }
