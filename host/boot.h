// The back half of start-up: device resets in their fixed order, the disc
// mount, the CPU context and the BIOS boot tiers, the run of the BIOS
// thread scheduler, and what happens when it returns (exit trace, result
// dump, orderly shutdown).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct CpuContext;

// What the device stage needs from start-up.
struct HostBootPlan {
    std::filesystem::path disc;  // image to mount; empty: no disc
    bool disc_named = false;     // a disc was selected (a drive that is not ready is then fatal)
    std::string disc_speed;      // [runtime] disc_speed
    uint32_t instant_max_per_frame = 0;
    uint32_t entry_pc = 0;       // [game] entry address, 0 when not set
    bool fast_boot = false;
    bool bios_hle = false;
    bool bios_hle_keep_intro = false;
    std::string bios_image_name;  // for the boot-tier line
    std::filesystem::path card_dir;  // memory cards' folder ("card1.mcd", "card2.mcd")
    std::filesystem::path card1, card2;  // a card's own file when set
    bool card1_enabled = true, card2_enabled = true;
    bool enhanced_audio = false;  // the SPU's float-shadow mixer ([audio] spu_hq, Enhanced Audio)
    struct WarmRoute {
        int32_t arm_lba;
        std::vector<int32_t> lbas;
        int32_t sectors_per_frame;
    };
    std::vector<WarmRoute> warm_routes;  // [runtime] warm CD routes
};

// Device resets, CD-ROM with the disc, disc region and video standard,
// disc speed. Returns false (after reporting) when the named disc could not
// be mounted.
bool host_boot_devices(const HostBootPlan &plan);

// Zeroes the context and sets the boot values; chooses the BIOS tiers and
// prints the boot lines.
void host_boot_context(CpuContext *ctx, const HostBootPlan &plan);

// The exit trace, written to `path` ("psx_cps_exit_trace.json" in the
// working directory at a normal end). False when it cannot be written.
bool host_write_exit_trace(const CpuContext *ctx, const std::filesystem::path &path);

// PSX_RESULT_DUMP=<file>: the whole guest RAM written to that file when the
// guest returns (off when unset or empty). Used by whole-program tests to
// read the programs' result blocks.
bool host_result_dump(const char *path);

// PSX_LOAD_SLOT (read only when the game's entry address is known): a
// decimal slot 0..11 is staged for the first safe point; anything else is
// ignored with a message; a valid one is staged for the first safe point.
// Returns the slot staged, or -1.
int host_load_slot_request(const char *value);

// Runs the scheduler and the return path; the process exit code.
int host_boot_run(CpuContext *ctx);

struct StartupSettings;
struct GameRuntimeConfig;
// Hands the load-acceleration and idle-skip settings to the core: the cycle
// scale with its gates and the idle-skip detector with its store probe.
void host_apply_load_accel(const StartupSettings &s, const GameRuntimeConfig *rt);
struct VsyncQueryConfig;
// game.toml's [load_accel.vsync_query] to the core: the VSync-wait routine
// with its counter and register-pointer addresses (none when func is 0),
// and the horizon caller lists.
void host_apply_vsync_query(const VsyncQueryConfig &query, const std::vector<uint32_t> &horizon_sites,
                            const std::vector<uint32_t> &extra_sites);
