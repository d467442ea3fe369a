// The record the start-up stages hand along and the stages that bring the
// machine up (host/startup_machine.cpp), for host_main in host/startup.cpp.
// Internal to those two files.
#pragma once
#include <filesystem>

#include "config/command_line.h"
#include "config/game_config.h"
#include "config/startup_settings.h"
#include "config/user_settings.h"
#include "host/boot.h"
#include "host/netplay.h"
#include "host/startup_threads.h"

// What one start-up has settled so far, handed from stage to stage.
struct HostStartup {
    int argc = 0;
    char **argv = nullptr;
    const char *argv0 = nullptr;
    std::filesystem::path exe_dir;
    HostNetplaySettings netplay;
    CommandLine cl;
    std::filesystem::path game_path;
    StartupSettings s;
    GameConfig game;
    bool have_game = false;
    std::filesystem::path settings_file;
    UserSettings user;
    std::filesystem::path state_dir;
    bool mods_ready = false;
    std::filesystem::path disc;
    std::filesystem::path bios;
    HostBootPlan plan;
    // The threads started on the way, stopped when host_main returns.
    HostStartupThreads threads;
};

// A stage's answer when start-up goes on; any other value ends it with
// that exit code.
constexpr int kGoOn = -1;

// The machine's services, the BIOS, the disc layout check and the overlay
// cache.
int host_stage_bios(HostStartup &st);
// Renderer and video decisions, and the settled values the core reads
// while the guest runs.
int host_stage_video(HostStartup &st);
// Devices, disc and memory cards.
int host_stage_devices(HostStartup &st);
// The debug server, the exit handlers, the freeze watchdog and host input.
int host_stage_services(HostStartup &st);
// The front end (a headless run has no window, audio or pads), the frame
// hook and the exit signals.
int host_stage_front_end(HostStartup &st);
// A netplay session's checks of its disc and address.
int host_stage_netplay(HostStartup &st);
// The CPU context, a requested save-state slot, and the run.
int host_stage_run(HostStartup &st);
