// Kernel calls for tests: a backend of the tests' own, activated with the
// kernel-call tier on, so that calls made through the A0/B0/C0 vectors
// (dispatch_kernel_tier_cb) are recorded in the ring and counted.
#pragma once
#include "core/bios/bios_backend.h"
#include "core/exec/dispatch.h"

// Resets the backend registry, then registers and activates the test
// backend and turns the tier on. False when any step did not take.
inline bool kernel_call_tier_start() {
    bios_backend_registry_reset();
    static BiosModuleDescriptor d = {0x500, 0x6000, 0x10000, 0x30000, 0, 0x80000, 5, 0, "", "KCALLS", 0, 0};
    static BiosBackend b{&d, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0};
    if (bios_backend_register(&b) != 1 || bios_backend_activate(&b) != 1) return false;
    bios_tier_apply(0, 1);
    return dispatch_kernel_tier_cb != nullptr;
}
