// Diagnostic records of execution that the reports copy: the keys of the
// dispatch bails (a called guest function that came back with another
// return address or stack pointer than its caller expected), the first
// bail of the run, and the newest block the interpreter ran from modified
// or uncompiled RAM. Emulation thread writes; the freeze watchdog reads the
// words without locks (a torn value only affects one sample).
#pragma once
#include <cstdint>

struct CpuContext;

// One bail: the return its caller expected (site ra, site sp) and where the
// function really went (wild pc, guest sp).
void cpu_bail_note(uint32_t site_ra, uint32_t wild_pc, uint32_t site_sp, uint32_t guest_sp);
// The most frequent bail key and the number of distinct keys (all 0 before
// the first bail).
void cpu_bail_stats(uint32_t *site_ra, uint32_t *wild_pc, uint32_t *site_sp, uint32_t *guest_sp, uint64_t *count,
                    uint32_t *distinct);
struct CpuFirstBail {
    uint32_t site_ra, wild_pc, frame, in_exc;
    uint32_t seen;  // 1 once a bail happened
};
extern CpuFirstBail cpu_first_bail;

// The return-address tripwire: latched by the first bail whose new return
// address cannot be guest code (address 0, misaligned, outside the RAM and BIOS
// windows or in the kernel-only segment), with where it was caught (site 1:
// a dispatched function's return), the address it went to, the return
// address its caller expected, the frame, the in-handler flag and the guest
// stack pointer. Every such bail is counted in `bail_anomaly`.
struct CpuRaTripwire {
    uint32_t latched, site, pc, prev_ra, frame, in_exc, sp;
};
extern CpuRaTripwire cpu_ra_tripwire;
extern uint64_t bail_anomaly;
// 1 when `addr` may hold guest code (RAM or its mirrors other than address
// 0, the BIOS ROM, in KUSEG, KSEG0 or KSEG1, word aligned).
int cpu_plausible_code_address(uint32_t addr);
// Checks a bail's new return address: counts and, the first time, latches
// an implausible one. Returns 1 when it was implausible.
int cpu_ra_tripwire_check(uint32_t site, uint32_t new_ra, uint32_t expected_ra, uint32_t guest_sp);

// The newest block run by the interpreter from modified RAM or from an
// address outside the compiled text, with the registers at its entry.
struct CpuDirtyBlockRecord {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, sp, t0, t1, t2, frame;
};
extern uint64_t cpu_dirty_block_total;
extern CpuDirtyBlockRecord cpu_dirty_block_last;
void cpu_dirty_block_note(const CpuContext *ctx, uint32_t target);

// Back to the start state (guest reset, tests).
void cpu_exec_diag_reset();
