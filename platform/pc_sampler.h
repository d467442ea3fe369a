// Sampling where a thread's code runs: a timer interrupts the thread that
// starts the sampler at a fixed period and hands its program counter to a
// sink, and the loaded images are looked up to name the code a sample fell
// in. One sampler per process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Called inside a signal handler on the sampled thread: only
// async-signal-safe work (plain stores, atomics).
using PlatformPcSink = void (*)(uintptr_t pc);

// Starts sampling the calling thread every `period_us` microseconds (at
// least 100). False with the reason in `error` when the system refuses.
bool platform_pc_sampler_start(uint32_t period_us, PlatformPcSink sink, std::string *error);
// Stops the timer; samples already taken stay with the sink's owner.
void platform_pc_sampler_stop();
bool platform_pc_sampler_running();

// The address the main program is loaded at.
uintptr_t platform_image_base();
// The image holding `address`: "(exe)" for the main program, else the
// library's file name without its folder. False when no image holds it.
bool platform_image_name_of(uintptr_t address, char *name, size_t size);
