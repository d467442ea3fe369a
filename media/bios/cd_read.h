// The BIOS's CD sector-read routine (CdReadSector) run as a host routine.
// The guest routine seeks, waits on the kernel's CD events, reads, waits
// again and retries, all through kernel calls; the host routine takes the
// same steps with the same frame, registers and calls, so guest memory and
// the drive end up as the guest routine leaves them, but a wait that nothing
// can end before the next device event skips the guest clock ahead instead
// of spinning. Generated BIOS tables send the routine's entry and resume
// addresses here with the record the generator builds from the layout.
#pragma once
#include <cstdint>

#include "core/exec/dispatch.h"

struct CpuContext;

// Resume addresses, in this order, as the layout file lists them.
enum BiosCdReadLabel : uint32_t {
    kCdSeekRet,          // CdAsyncSeekL returned
    kCdSeekDoneRet,      // TestEvent(done) after the seek returned
    kCdSeekFailedRet,    // TestEvent(failed) after the seek returned
    kCdReadRet,          // CdAsyncReadSector returned
    kCdReadDoneRet,      // TestEvent(done) after the read returned
    kCdReadFailedRet,    // TestEvent(failed) after the read returned
    kCdReadEndRet,       // TestEvent(end of data) returned
    kCdFailSeekRet,      // disk error 11 reported: return -1
    kCdFailEndRet,       // disk error 12 (seek failed) or 23 reported: return -1
    kCdFailReadRet,      // disk error 12 (read refused) reported: return -1
    kCdRetryRet,         // disk error 22 reported: retry or give up
    kCdFailRetryRet,     // disk error 12 (out of retries) reported: return -1
    kCdSeekWait,         // test the seek's events again
    kCdReadWait,         // test the read's events again
    kCdLabelCount
};

struct BiosCdReadRoutine {
    uint32_t entry;                     // runtime address of the guest routine
    uint32_t label_delta;               // a table row's resume pc minus this is the runtime address
    uint32_t resume[kCdLabelCount];
    uint32_t events[3];                 // kernel words holding the done, failed and end handles
    // The kernel's TestEvent path as the image has it: the words of the B0
    // vector, the B0 table slot of TestEvent with its value, and the first
    // eight words of the B0 dispatcher. While guest memory still holds these
    // a wait may skip to the next interrupt event.
    uint32_t b0_vector[3];
    uint32_t b0_test_slot, b0_test_fn;
    uint32_t b0_dispatch;
    uint32_t b0_dispatch_words[8];
    GuestFn container;                  // the generated translation of the routine
};

// One step of the routine: reads the resume address from ctx->pc (0 or the
// entry to start) and returns with the next guest address in ctx->pc.
void bios_native_cd_routine(CpuContext *ctx, const BiosCdReadRoutine *r);

struct BiosCdReadCounters {
    uint64_t entries, returns, failures, idle_skips, skipped_cycles;
};
BiosCdReadCounters bios_native_cd_counters();
void bios_native_cd_reset_counters();
// Off: every row goes to the generated translation (the guest routine runs).
// Defaults to on unless PSX_BIOS_NATIVE_CD starts with '0'; tests set it.
void bios_native_cd_set_enabled(bool on);
bool bios_native_cd_enabled();
