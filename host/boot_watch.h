// A disc that cannot start its program (the disc check's boot verdict: no
// PlayStation data disc, no boot file, an executable the BIOS refuses)
// leaves the console on its shell's screen for ever, which from outside
// looks like a program that does nothing. The boot watch is armed at start
// with that verdict. The boot has stalled once the console has tried the
// drive and then left it alone for the freeze watchdog's window (as wall
// time and as guest frames at 60 per second) with the game not started;
// the host then says what the check found: a headless run ends with code 1,
// a window shows it on screen. Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "media/disc/check.h"

// Arms the watch for a disc whose verdict is not ok (other verdicts disarm
// it). `window_ms` is how long the boot may stall.
void host_boot_watch_arm(const DiscCheckReport &check, uint32_t window_ms);
void host_boot_watch_disarm();

enum HostBootWatchStep { kBootWatchIdle = 0, kBootWatchStalled = 1 };
// Once per host frame, with the wall clock, the guest frame number, a
// count that moves with every drive command and data sector, and whether
// the game has started. kBootWatchStalled on the one call at which the
// stall is established; a game that starts disarms the watch.
int host_boot_watch_frame(uint64_t now_ms, uint64_t frame, uint64_t drive_activity, bool game_started);
// True from the stall on.
bool host_boot_watch_stalled();
// The line for the log, e.g. "the disc did not boot: no boot file
// (SYSTEM.CNF names cdrom:\MAIN.EXE;1, which is not on the disc)".
const std::string &host_boot_watch_message();
// The short form for the screen: two lines, at most 63 characters.
const std::string &host_boot_watch_notice();
