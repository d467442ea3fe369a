// In-process runs of guest programs for tests: the project's BIOS boots from
// the reset vector with a disc mounted and runs until the program's result
// block reads done (the run stops at the next dispatch, before any other
// thread runs on) or a guest-cycle budget ends.
#pragma once
#include <cstdint>
#include <string>

#include "content/runtime/result.h"

// The build folder the tests run against (compiled in, tests/support/build_dirs.h).
std::string guest_boot_binary_dir();

// The disc of guest test program `name` from the build's guest manifest
// (empty when the build has no such program).
std::string guest_boot_disc(const std::string &name);

// The program's result block reads magic and state "done".
bool guest_boot_program_done();

// Asks the bundled demo for one attract run, after which it ends (its
// attract_runs option, content/demo/demo.h, which the executable restores
// from the options file): call from guest_boot_run's `install`. Without it
// the demo's attract mode loops until the cycle budget ends.
void guest_boot_demo_single_pass();
// The tests' short title wait, in tenths of a second (the demo's
// title_wait option).
constexpr uint16_t kGuestBootTitleWait = 25;
// Gives the demo's title the tests' short wait (`tenths`; two and a half
// seconds unless a test asks for less) before the attract mode, as every
// in-process run of the demo's attract mode needs (a player's title waits
// fifteen seconds); guest_boot_demo_single_pass includes it.
void guest_boot_demo_short_title(uint16_t tenths = kGuestBootTitleWait);

struct GuestBootRun {
    QvResultBlock block;
    uint64_t cycles;        // guest cycles at the end of the run
    uint64_t interp_insns;  // instructions the interpreter ran
    uint64_t static_hits;   // dispatches served by generated code
};

// Boots `bios` with `disc` mounted. `install`, when given, runs after the
// execution engine is reset and before the CPU context is built (for
// installing generated code). The machine is left as the run ended, apart
// from the unmounted disc and the unpublished context, so callers may read
// guest RAM afterwards.
// `finished`, when given, runs when the run has ended, before the disc is
// unmounted (for reading the drive's state).
GuestBootRun guest_boot_run(const std::string &bios, const std::string &disc, uint64_t budget_cycles,
                            void (*install)() = nullptr, void (*finished)() = nullptr);
